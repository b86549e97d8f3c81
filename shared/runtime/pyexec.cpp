// Running code. The compiler is not part of the firmware yet: running a file
// raises a clear error, and the REPL is a line reader that only knows how to
// leave (Ctrl-D on an empty line) and Ctrl-C.
#include <string.h>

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

int pyexec_file(const char *filename, pyexec_result_t *result) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ky_raise_msg_varg(&ky_type_NotImplementedError, KY_ERROR_TEXT("can't run %s: no compiler in this firmware"),
                          filename);
    }
    return pyexec_handle_uncaught_exception((ky_obj_t)nlr.ret_val, result);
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
    return pyexec_file(path, result);
}
