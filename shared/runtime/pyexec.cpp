// Running code: the executor that lexes, parses, compiles and runs source
// text and turns the way it ended into a result code. The REPL here is a
// stand-in line reader that only knows how to leave (Ctrl-D on an empty
// line) and Ctrl-C.
#include <string.h>

#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "py/reader.h"
#include "supervisor/port.h"

#include "py/kyprint.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/serial.h"

pyexec_mode_kind_t pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;

int pyexec_handle_uncaught_exception(ky_obj_t exc, pyexec_result_t *result) {
    int ret;
    if (ky_obj_exception_match(exc, &ky_type_SystemExit)) {
        ky_obj_t value = ky_obj_exception_get_value(exc);
        ky_int_t code = 0;
        if (value == ky_const_none) {
            code = 0;
        } else if (ky_obj_get_int_maybe(value, &code)) {
            // taken as it is
        } else {
            ky_obj_print_helper(&ky_plat_print, value, PRINT_STR);
            ky_print_str(&ky_plat_print, "\n");
            code = 1;
        }
        // Only the low 8 bits reach the result code, so an exit value can
        // never look like a reload.
        ret = PYEXEC_RESULT_EXIT | (int)(code & 0xff);
    } else if (exc == ky_obj_from_ptr(&KY_STATE_VM(ky_reload_exception))) {
        ret = PYEXEC_RESULT_RELOAD;
    } else {
        ky_obj_print_exception(&ky_plat_print, exc);
        ret = ky_obj_exception_match(exc, &ky_type_KeyboardInterrupt) ? 130 : 1;
    }
    if (result != nullptr) {
        result->return_code = ret;
        result->exception = ret == 0 ? KY_OBJ_NULL : exc;
        result->exception_line = -1;
        result->exception_filename[0] = '\0';
        size_t n;
        size_t *values;
        if (ky_obj_is_exception_instance(exc)) {
            ky_obj_exception_get_traceback(exc, &n, &values);
            if (n >= 3) {
                const char *file = qstr_str(values[0]);
                strncpy(result->exception_filename, file, sizeof(result->exception_filename) - 1);
                result->exception_filename[sizeof(result->exception_filename) - 1] = '\0';
                result->exception_line = (int)values[1];
            }
        }
    }
    return ret;
}

// Where the source text comes from.
struct pyexec_source_t {
    const char *filename;  // a file on the drive
    vstr_t *text;          // text in memory
    ky_reader_t *reader;   // a byte reader
    qstr source_name;      // name used in tracebacks for text and reader input
};

static int parse_compile_execute(const pyexec_source_t *source, ky_parse_input_kind_t input_kind, int exec_flags,
                                 pyexec_result_t *result) {
    int ret;
    nlr_buf_t nlr;
    ky_hal_set_interrupt_char(-1);
    if (nlr_push(&nlr) == 0) {
        ky_lexer_t *lex;
        qstr source_name;
        if (exec_flags & PYEXEC_FLAG_SOURCE_IS_VSTR) {
            source_name = source->source_name;
            lex = ky_lexer_new_from_str_len(source_name, source->text->buf, source->text->len, 0);
        } else if (exec_flags & PYEXEC_FLAG_SOURCE_IS_READER) {
            source_name = source->source_name;
            lex = ky_lexer_new(source_name, *source->reader);
        } else {
            source_name = qstr_from_str(source->filename);
            lex = ky_lexer_new_from_file(source_name);
        }
        if (input_kind == KY_PARSE_FILE_INPUT) {
            ky_store_global(KY_QSTR___file__, ky_obj_new_qstr(source_name));
        }
        ky_parse_tree_t tree = ky_parse(lex, input_kind);
        ky_obj_t module_fun = ky_compile(&tree, source_name, (exec_flags & PYEXEC_FLAG_IS_REPL) != 0);
        if (input_kind == KY_PARSE_FILE_INPUT) {
            // The parse tree is garbage now.
            gc_collect();
        }
        if (!(exec_flags & PYEXEC_FLAG_NO_INTERRUPT)) {
            ky_hal_set_interrupt_char(CHAR_CTRL_C);
        }
        ky_call_function_0(module_fun);
        ky_hal_set_interrupt_char(-1);
        ky_handle_pending(true);
        nlr_pop();
        ret = 0;
        if (exec_flags & PYEXEC_FLAG_PRINT_EOF) {
            ky_hal_stdout_tx_strn("\x04", 1);
        }
        if (result != nullptr) {
            result->return_code = 0;
            result->exception = KY_OBJ_NULL;
            result->exception_line = -1;
            result->exception_filename[0] = '\0';
        }
        return ret;
    }
    // The code ended with an exception.
    ky_hal_set_interrupt_char(-1);
    ky_handle_pending(false);
    if ((exec_flags & PYEXEC_FLAG_SOURCE_IS_READER) && source->reader->close != nullptr) {
        source->reader->close(source->reader->data);
    }
    if (exec_flags & PYEXEC_FLAG_PRINT_EOF) {
        ky_hal_stdout_tx_strn("\x04", 1);
    }
    ret = pyexec_handle_uncaught_exception((ky_obj_t)nlr.ret_val, result);
    if (exec_flags & PYEXEC_FLAG_PRINT_EOF) {
        ky_hal_stdout_tx_strn("\x04", 1);
    }
    return ret;
}

int pyexec_file(const char *filename, pyexec_result_t *result) {
    pyexec_source_t source = {filename, nullptr, nullptr, KY_QSTR__lt_stdin_gt_};
    return parse_compile_execute(&source, KY_PARSE_FILE_INPUT, PYEXEC_FLAG_SOURCE_IS_FILENAME, result);
}

int pyexec_vstr(vstr_t *text, qstr source_name, int exec_flags, pyexec_result_t *result) {
    pyexec_source_t source = {nullptr, text, nullptr, source_name};
    return parse_compile_execute(&source, (exec_flags & PYEXEC_FLAG_IS_REPL) ? KY_PARSE_SINGLE_INPUT
                                                                             : KY_PARSE_FILE_INPUT,
                                 exec_flags | PYEXEC_FLAG_SOURCE_IS_VSTR, result);
}

int pyexec_friendly_repl(void) {
    size_t line_len = 0;
    serial_write(">>> ");
    for (;;) {
        int c = ky_hal_stdin_rx_chr();
        if (c == 4 && line_len == 0) {
            // Ctrl-D on an empty line: soft reboot.
            serial_write("\r\n");
            return PYEXEC_RESULT_EXIT;
        } else if (c == 3) {
            serial_write("\r\n>>> ");
            line_len = 0;
        } else if (c == '\r' || c == '\n') {
            serial_write("\r\n>>> ");
            line_len = 0;
        } else if (c >= 32 && c < 127) {
            char s[2] = {(char)c, 0};
            serial_write(s);
            line_len++;
        }
    }
}

int pyexec_raw_repl(void) {
    pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
    return 0;
}

int pyexec_host_file(const char *path, pyexec_result_t *result) {
    vstr_t text;
    vstr_init(&text, 256);
    if (!port_host_file_read(path, &text)) {
        vstr_clear(&text);
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            ky_raise_OSError(2);  // ENOENT
        }
        return pyexec_handle_uncaught_exception((ky_obj_t)nlr.ret_val, result);
    }
    return pyexec_vstr(&text, qstr_from_str(path), 0, result);
}
