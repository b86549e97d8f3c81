// Running code: files, the friendly REPL and the raw REPL.
#pragma once

#include "py/obj.h"
#include "shared/readline/readline.h"

struct pyexec_result_t {
    int return_code;
    ky_obj_t exception;
    int exception_line;
    char exception_filename[33];
};

enum pyexec_mode_kind_t : uint8_t {
    PYEXEC_MODE_FRIENDLY_REPL = 0,
    PYEXEC_MODE_RAW_REPL = 1,
};
extern pyexec_mode_kind_t pyexec_mode_kind;

#define PYEXEC_RESULT_EXIT (0x100)
#define PYEXEC_RESULT_RELOAD (0x800)

int pyexec_file(const char *filename, pyexec_result_t *result);
// The REPL for people: line editing, history, completion, paste mode.
int pyexec_friendly_repl(void);
// The REPL for host tools: no echo, framed replies, flow-controlled paste.
int pyexec_raw_repl(void);
// Classifies the exception that ended a run, prints it when it should be
// shown, and fills the result record. Returns the result code.
int pyexec_handle_uncaught_exception(ky_obj_t exc, pyexec_result_t *result);
// Runs a file of the host that started the simulated board.
int pyexec_host_file(const char *path, pyexec_result_t *result);

enum : int {
    PYEXEC_FLAG_PRINT_EOF = 0x01,
    PYEXEC_FLAG_IS_REPL = 0x04,
    PYEXEC_FLAG_SOURCE_IS_KYV = 0x08,  // a precompiled .kyv file held in a vstr
    PYEXEC_FLAG_SOURCE_IS_VSTR = 0x10,
    PYEXEC_FLAG_SOURCE_IS_FILENAME = 0x20,
    PYEXEC_FLAG_SOURCE_IS_READER = 0x40,
    PYEXEC_FLAG_NO_INTERRUPT = 0x80,
};

struct vstr_t;
// Runs source text held in a vstr.
int pyexec_vstr(vstr_t *text, qstr source_name, int exec_flags, pyexec_result_t *result);
