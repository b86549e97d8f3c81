// The main loop's shared records.
#pragma once

#include <stdint.h>

#include "py/obj.h"
#include "supervisor/shared/safe_mode.h"

// Declares the main loop's shared state and entry points, including a next-code record whose
// options byte can combine these flags, since each has its own bit.
enum : uint8_t {
    SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS = 1,
    SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR = 2,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS = 4,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR = 8,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD = 16,
    SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET = 32,
};

// Set from Python by supervisor.set_next_code_file; one port-heap block
// holding the record and both strings.
struct supervisor_next_code_info_t {
    uint8_t options;
    const char *working_directory;
    const char *filename;
};
// The size of 12 assumes 4-byte pointers: one options byte, three of padding and two pointers. A
// build with wider pointers stops here.
static_assert(sizeof(supervisor_next_code_info_t) == 12);
extern supervisor_next_code_info_t *next_code_configuration;

extern const char tarnwick_version_line[];
extern char *prev_traceback_string;

bool vm_is_running(void);
void start_ky(safe_mode_t safe_mode);
void cleanup_after_vm(ky_obj_t exception);
void supervisor_execution_status(void);
const char *supervisor_current_executing_filename(void);
int tarnwick_main(void);
int tarnwick_run_file(const char *path);
