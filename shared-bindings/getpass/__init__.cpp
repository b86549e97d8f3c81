// The getpass module: a line read from the console without echo.
#include "py/builtin.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/unicode.h"
#include "supervisor/serial.h"

static ky_obj_t getpass_getpass(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args) {
    enum { ARG_prompt, ARG_stream };
    static const ky_arg_t allowed[] = {
        {KY_QSTR_prompt, KY_ARG_OBJ, {.u_rom_obj = ky_const_none}},
        {KY_QSTR_stream, KY_ARG_OBJ, {.u_rom_obj = ky_const_none}},
    };
    ky_arg_val_t vals[KY_ARRAY_SIZE(allowed)];
    ky_arg_parse_all(n_args, args, kw_args, KY_ARRAY_SIZE(allowed), allowed, vals);

    const char *prompt = "Password: ";
    size_t prompt_len = 10;
    if (vals[ARG_prompt].u_obj != ky_const_none) {
        prompt = ky_obj_str_get_data(vals[ARG_prompt].u_obj, &prompt_len);
    }
    ky_obj_t stream = vals[ARG_stream].u_obj;
    if (stream != ky_const_none) {
        ky_get_stream_raise(stream, KY_STREAM_OP_WRITE);
        ky_stream_write_adaptor(reinterpret_cast<void *>(stream), prompt, prompt_len);
    } else {
        ky_hal_stdout_tx_strn(prompt, prompt_len);
    }

    vstr_t line;
    vstr_init(&line, 16);
    for (;;) {
        int c = ky_hal_stdin_rx_chr();
        if (c == 3) {
            vstr_clear(&line);
            nlr_raise(ky_obj_new_exception(&ky_type_KeyboardInterrupt));
        }
        if (c == 4) {
            if (line.len == 0) {
                vstr_clear(&line);
                nlr_raise(ky_obj_new_exception(&ky_type_EOFError));
            }
            continue;
        }
        if (c == 8 || c == 127) {
            // The whole last character goes, continuation bytes included,
            // so what remains is still whole characters.
            while (line.len > 0 && utf8_is_cont((uint8_t)line.buf[--line.len])) {
            }
            continue;
        }
        if (c == '\r') {
            ky_hal_stdout_tx_strn("\r\n", 2);
            return ky_obj_new_str_from_vstr(&line);
        }
        if (c >= 32) {
            vstr_add_byte(&line, (uint8_t)c);
        }
    }
}
static KY_DEFINE_CONST_FUN_OBJ_KW(getpass_getpass_obj, 0, getpass_getpass);

static const ky_rom_map_elem_t getpass_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_getpass)},
    {KY_ROM_QSTR(KY_QSTR_getpass), KY_ROM_PTR(&getpass_getpass_obj)},
};
static KY_DEFINE_CONST_DICT(getpass_module_globals, getpass_module_globals_table);

constinit const ky_obj_module_t ky_module_getpass = {
    {&ky_type_module}, const_cast<ky_obj_dict_t *>(&getpass_module_globals)};
