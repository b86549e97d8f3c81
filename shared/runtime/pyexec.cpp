// Running code: the executor that lexes, parses, compiles and runs source
// text and turns the way it ended into a result code, and the two REPLs in
// front of it: the friendly one for people and the raw one for host tools.
#include <string.h>

#include "py/compile.h"
#include "py/kyvfile.h"
#include "py/objfun.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "py/reader.h"
#include "supervisor/port.h"

#include "py/kyprint.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared/readline/readline.h"
#include "shared/runtime/pyexec.h"
#include "shared/runtime/repl.h"
#include "supervisor/shared/main_loop.h"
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
            // The value's __str__ may raise: its default text then.
            nlr_buf_t nlr;
            if (nlr_push(&nlr) == 0) {
                ky_obj_print_helper(&ky_plat_print, value, PRINT_STR);
                nlr_pop();
            } else {
                ky_printf(&ky_plat_print, "<%q object at %p>", ky_obj_get_type_qstr(value), (void *)value);
            }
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
        ky_lexer_t *lex = nullptr;
        qstr source_name;
        if (exec_flags & PYEXEC_FLAG_SOURCE_IS_KYV) {
            source_name = source->source_name;
        } else if (exec_flags & PYEXEC_FLAG_SOURCE_IS_VSTR) {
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
        ky_obj_t module_fun;
        if (exec_flags & PYEXEC_FLAG_SOURCE_IS_KYV) {
            // A precompiled module: its tables and code come from the file,
            // its namespace is the current one, as for compiled source.
            ky_module_context_t *context = m_new(ky_module_context_t, 1);
            memset(context, 0, sizeof(*context));
            context->module.globals = ky_globals_get();
            ky_compiled_module_t compiled = {context, nullptr};
            ky_raw_code_load_mem(reinterpret_cast<const uint8_t *>(source->text->buf), source->text->len,
                                 &compiled);
            // Everything is copied out of the file's text: the program runs
            // without it.
            vstr_clear(source->text);
            module_fun = ky_make_function_from_proto_fun(compiled.rc, context, nullptr);
        } else {
            ky_parse_tree_t tree = ky_parse(lex, input_kind);
            module_fun = ky_compile(&tree, source_name, (exec_flags & PYEXEC_FLAG_IS_REPL) != 0);
        }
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
    } else {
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
    }
    // The end of the error output, empty or not.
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

// ---- The friendly REPL ----

static void friendly_repl_banner(void) {
    ky_hal_stdout_tx_str("\r\n");
    ky_hal_stdout_tx_str(tarnwick_version_line);
    ky_hal_stdout_tx_str("\r\n");
}

static int pyexec_repl_text(vstr_t *text, ky_parse_input_kind_t input_kind, int exec_flags) {
    pyexec_source_t source = {nullptr, text, nullptr, KY_QSTR__lt_stdin_gt_};
    return parse_compile_execute(&source, input_kind, exec_flags | PYEXEC_FLAG_SOURCE_IS_VSTR, nullptr);
}

// Reads a whole statement: the first line, and continuation lines while the
// text is unfinished. Returns the control code that ended the first line, 0
// for a statement in `line`, or -1 when it was abandoned. An exception while
// reading (an interrupt from a background task, or no memory left for the
// text) is reported, and the text as it stands counts as entered.
static int read_statement(vstr_t *line) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        int ret = readline(line, ">>> ");
        if (ret == 0 && line->len > 0) {
            while (ky_repl_continue_with_input(vstr_null_terminated_str(line))) {
                vstr_add_byte(line, '\n');
                int c = readline(line, "... ");
                if (c == CHAR_CTRL_C) {
                    ky_hal_stdout_tx_str("\r\n");
                    ret = -1;
                    break;
                }
                if (c == CHAR_CTRL_D) {
                    // Ends the statement early.
                    break;
                }
                if (c != 0) {
                    // Another control key on an empty continuation line:
                    // nothing to do, ask for the line again.
                    vstr_cut_tail_bytes(line, 1);
                    ky_hal_stdout_tx_str("\r\n");
                }
            }
        }
        nlr_pop();
        return ret;
    }
    ky_handle_pending(false);
    ky_hal_stdout_tx_str("\r\n");
    ky_obj_print_exception(&ky_plat_print, (ky_obj_t)nlr.ret_val);
    return 0;
}

// Reads and drops console input up to the next Ctrl-C or Ctrl-D.
static void discard_input_until_end(void) {
    for (;;) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            int c;
            do {
                c = ky_hal_stdin_rx_chr();
            } while (c != CHAR_CTRL_C && c != CHAR_CTRL_D);
            nlr_pop();
            return;
        }
        ky_handle_pending(false);
    }
}

// Paste mode: takes text verbatim up to Ctrl-D (0 = run it) or Ctrl-C (-1 =
// cancelled). Text that does not fit in memory is reported at once; the
// rest of the paste is then dropped up to its Ctrl-D or Ctrl-C, so that it
// does not end up at the prompt line by line.
static int read_paste(vstr_t *line) {
    ky_hal_stdout_tx_str("\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ");
    vstr_reset(line);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        for (;;) {
            int c = ky_hal_stdin_rx_chr();
            if (c == CHAR_CTRL_C) {
                ky_hal_stdout_tx_str("\r\n");
                nlr_pop();
                return -1;
            }
            if (c == CHAR_CTRL_D) {
                ky_hal_stdout_tx_str("\r\n");
                nlr_pop();
                return 0;
            }
            vstr_add_byte(line, (uint8_t)c);
            if (c == '\r') {
                ky_hal_stdout_tx_str("\r\n=== ");
            } else {
                char b = (char)c;
                ky_hal_stdout_tx_strn(&b, 1);
            }
        }
    }
    ky_handle_pending(false);
    vstr_reset(line);
    ky_hal_stdout_tx_str("\r\n");
    ky_obj_print_exception(&ky_plat_print, (ky_obj_t)nlr.ret_val);
    discard_input_until_end();
    return -1;
}

int pyexec_friendly_repl(void) {
    vstr_t line;
    vstr_init(&line, 32);
    friendly_repl_banner();

    for (;;) {
        // A program that ended with the collector locked still gets a
        // working REPL.
        if (KY_STATE_THREAD(gc_lock_depth) != 0) {
            KY_STATE_THREAD(gc_lock_depth) = 0;
        }
        vstr_reset(&line);
        int ret = read_statement(&line);
        if (ret == CHAR_CTRL_A) {
            ky_hal_stdout_tx_str("\r\n");
            vstr_clear(&line);
            pyexec_mode_kind = PYEXEC_MODE_RAW_REPL;
            return 0;
        } else if (ret == CHAR_CTRL_B) {
            ky_hal_stdout_tx_str("\r\n");
            friendly_repl_banner();
            continue;
        } else if (ret == CHAR_CTRL_C) {
            ky_hal_stdout_tx_str("\r\n");
            continue;
        } else if (ret == CHAR_CTRL_D) {
            ky_hal_stdout_tx_str("\r\n");
            vstr_clear(&line);
            return PYEXEC_RESULT_EXIT;
        } else if (ret == CHAR_CTRL_E) {
            if (read_paste(&line) != 0) {
                continue;
            }
            ret = pyexec_repl_text(&line, KY_PARSE_FILE_INPUT, PYEXEC_FLAG_IS_REPL);
        } else if (ret < 0 || line.len == 0) {
            continue;
        } else {
            ret = pyexec_repl_text(&line, KY_PARSE_SINGLE_INPUT, PYEXEC_FLAG_IS_REPL);
        }
        if (ret & (PYEXEC_RESULT_EXIT | PYEXEC_RESULT_RELOAD)) {
            vstr_clear(&line);
            return ret;
        }
    }
}

// ---- The raw REPL ----

// A command being collected. `error` is set when the text could not be
// stored (the heap ran out): the rest of the command is then dropped and
// the error reported in place of running it.
struct raw_command_t {
    vstr_t *line;
    ky_obj_t error;
};

// Collects bytes up to a control byte that acts on the command and returns
// it (1, 2 or 4), or -1 when collecting failed and has to be resumed.
static int raw_read_command(raw_command_t *cmd) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        if (cmd->line->buf == nullptr) {
            vstr_init(cmd->line, 32);
        }
        for (;;) {
            int c = ky_hal_stdin_rx_chr();
            if (c == CHAR_CTRL_A || c == CHAR_CTRL_B || c == CHAR_CTRL_D) {
                nlr_pop();
                return c;
            }
            if (c == CHAR_CTRL_C) {
                vstr_reset(cmd->line);
                cmd->error = KY_OBJ_NULL;
            } else if (cmd->error == KY_OBJ_NULL) {
                vstr_add_byte(cmd->line, (uint8_t)c);
            }
        }
    }
    ky_handle_pending(false);
    if (cmd->error == KY_OBJ_NULL) {
        cmd->error = (ky_obj_t)nlr.ret_val;
    }
    // Give the memory back; the buffer is made again when needed.
    if (cmd->line->buf != nullptr) {
        vstr_clear(cmd->line);
    }
    cmd->line->len = 0;
    cmd->line->alloc = 0;
    return -1;
}

// The raw-paste reader: the host sends at most one window of bytes for
// every 0x01 the board writes, and ends with Ctrl-D (or Ctrl-C to cancel).
#define RAW_PASTE_WINDOW 128

struct raw_paste_reader_t {
    uint8_t eof;
    uint16_t window_max;
    uint16_t window_remain;
};

static void raw_paste_write_byte(uint8_t b) {
    char c = (char)b;
    ky_hal_stdout_tx_strn(&c, 1);
}

static ky_uint_t raw_paste_readbyte(void *data) {
    raw_paste_reader_t *r = (raw_paste_reader_t *)data;
    if (r->eof) {
        return KY_READER_EOF;
    }
    int c = ky_hal_stdin_rx_chr();
    if (c == CHAR_CTRL_C || c == CHAR_CTRL_D) {
        r->eof = 1;
        raw_paste_write_byte(CHAR_CTRL_D);
        if (c == CHAR_CTRL_C) {
            ky_obj_t kbd = ky_obj_from_ptr(&KY_STATE_VM(ky_kbd_exception));
            ky_obj_exception_clear_traceback(kbd);
            nlr_raise(kbd);
        }
        return KY_READER_EOF;
    }
    if (--r->window_remain == 0) {
        raw_paste_write_byte(0x01);
        r->window_remain = r->window_max;
    }
    return (ky_uint_t)(uint8_t)c;
}

// Compilation or execution gave up before the end of the input: tell the
// host to stop sending and drop what is still on its way.
static void raw_paste_close(void *data) {
    raw_paste_reader_t *r = (raw_paste_reader_t *)data;
    if (r->eof) {
        return;
    }
    r->eof = 1;
    raw_paste_write_byte(CHAR_CTRL_D);
    discard_input_until_end();
}

static int raw_paste_execute(void) {
    raw_paste_reader_t state = {0, RAW_PASTE_WINDOW, RAW_PASTE_WINDOW};
    ky_hal_stdout_tx_strn("R\x01", 2);
    char window[3] = {(char)(RAW_PASTE_WINDOW & 0xff), (char)(RAW_PASTE_WINDOW >> 8), 0x01};
    ky_hal_stdout_tx_strn(window, 3);
    ky_reader_t reader = {&state, raw_paste_readbyte, raw_paste_close};
    pyexec_source_t source = {nullptr, nullptr, &reader, KY_QSTR__lt_stdin_gt_};
    return parse_compile_execute(&source, KY_PARSE_FILE_INPUT, PYEXEC_FLAG_SOURCE_IS_READER | PYEXEC_FLAG_PRINT_EOF,
                                 nullptr);
}

int pyexec_raw_repl(void) {
    vstr_t line;
    vstr_init(&line, 32);
    raw_command_t cmd = {&line, KY_OBJ_NULL};

raw_repl_reset:
    ky_hal_stdout_tx_str("raw REPL; CTRL-B to exit\r\n");

    for (;;) {
        vstr_reset(&line);
        cmd.error = KY_OBJ_NULL;
        ky_hal_stdout_tx_str(">");
        int c;
        for (;;) {
            do {
                c = raw_read_command(&cmd);
            } while (c < 0);
            if (c != CHAR_CTRL_A) {
                break;
            }
            if (line.len == 2 && line.buf[0] == CHAR_CTRL_E) {
                if (line.buf[1] == 'A') {
                    int ret = raw_paste_execute();
                    if (ret & PYEXEC_RESULT_EXIT) {
                        vstr_clear(&line);
                        return ret;
                    }
                } else {
                    ky_hal_stdout_tx_strn("R\x00", 2);
                }
                vstr_reset(&line);
                ky_hal_stdout_tx_str(">");
                continue;
            }
            goto raw_repl_reset;
        }

        if (c == CHAR_CTRL_B) {
            ky_hal_stdout_tx_str("\r\n");
            if (line.buf != nullptr) {
                vstr_clear(&line);
            }
            pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
            return 0;
        }

        // Ctrl-D: run the command.
        ky_hal_stdout_tx_str("OK");
        if (cmd.error != KY_OBJ_NULL) {
            // The command did not fit: report that as its error.
            ky_hal_stdout_tx_strn("\x04", 1);
            ky_obj_print_exception(&ky_plat_print, cmd.error);
            ky_hal_stdout_tx_strn("\x04", 1);
            continue;
        }
        if (line.len == 0) {
            ky_hal_stdout_tx_str("\r\n");
            vstr_clear(&line);
            return PYEXEC_RESULT_EXIT;
        }
        int ret = pyexec_repl_text(&line, KY_PARSE_FILE_INPUT, PYEXEC_FLAG_PRINT_EOF);
        if (ret & (PYEXEC_RESULT_EXIT | PYEXEC_RESULT_RELOAD)) {
            vstr_clear(&line);
            return ret;
        }
    }
}

int pyexec_host_file(const char *path, pyexec_result_t *result) {
    // Reading the file allocates from the heap: a file larger than the board
    // can hold ends in MemoryError like any other allocation, under a
    // handler.
    vstr_t text;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vstr_init(&text, 256);
        if (!port_host_file_read(path, &text)) {
            ky_raise_OSError(2);  // ENOENT
        }
        nlr_pop();
    } else {
        return pyexec_handle_uncaught_exception((ky_obj_t)nlr.ret_val, result);
    }
    // A precompiled file is told from source by its header.
    if (ky_raw_code_is_kyv_header(reinterpret_cast<const uint8_t *>(text.buf), text.len)) {
        pyexec_source_t source = {nullptr, &text, nullptr, qstr_from_str(path)};
        int ret = parse_compile_execute(&source, KY_PARSE_FILE_INPUT, PYEXEC_FLAG_SOURCE_IS_KYV, result);
        vstr_clear(&text);
        return ret;
    }
    return pyexec_vstr(&text, qstr_from_str(path), 0, result);
}
