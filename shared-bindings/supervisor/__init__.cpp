// The supervisor module as programs see it.
#include "shared-bindings/supervisor/__init__.h"

#include "py/objfun.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/settings.h"

// supervisor.reload(): the running program stops and starts again at once.
static ky_obj_t supervisor_reload(void) {
    // The reason given here sets this reload apart from one started by auto-reload or from the
    // REPL.
    reload_initiate(RUN_REASON_SUPERVISOR_RELOAD);
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_0(supervisor_reload_obj, supervisor_reload);

// Checks the arguments, packs the five flags into one byte and hands the lot to the shared module,
// which does the storing.
static ky_obj_t supervisor_set_next_code_file(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args) {
    // These are indexes into vals, so their order must match the rows of allowed_args below.
    enum {
        ARG_filename,
        ARG_working_directory,
        ARG_reload_on_success,
        ARG_reload_on_error,
        ARG_sticky_on_success,
        ARG_sticky_on_error,
        ARG_sticky_on_reload,
    };
    // Only filename may be given by position; the other arguments are keyword-only, which keeps a
    // row of bare booleans out of calls. Flags left out count as false.
    static const ky_arg_t allowed_args[] = {
        {KY_QSTR_filename, KY_ARG_OBJ | KY_ARG_REQUIRED, {.u_obj = ky_const_none}},
        {KY_QSTR_working_directory, KY_ARG_OBJ | KY_ARG_KW_ONLY, {.u_obj = ky_const_none}},
        {KY_QSTR_reload_on_success, KY_ARG_BOOL | KY_ARG_KW_ONLY, {.u_bool = false}},
        {KY_QSTR_reload_on_error, KY_ARG_BOOL | KY_ARG_KW_ONLY, {.u_bool = false}},
        {KY_QSTR_sticky_on_success, KY_ARG_BOOL | KY_ARG_KW_ONLY, {.u_bool = false}},
        {KY_QSTR_sticky_on_error, KY_ARG_BOOL | KY_ARG_KW_ONLY, {.u_bool = false}},
        {KY_QSTR_sticky_on_reload, KY_ARG_BOOL | KY_ARG_KW_ONLY, {.u_bool = false}},
    };
    ky_arg_val_t vals[KY_ARRAY_SIZE(allowed_args)];
    ky_arg_parse_all(n_args, args, kw_args, KY_ARRAY_SIZE(allowed_args), allowed_args, vals);
    // None is accepted for both names, and any other type than str raises. Both checks come before
    // the shared module is called, so a bad argument leaves the earlier choice in place.
    ky_obj_t filename = ky_arg_validate_type_or_none(vals[ARG_filename].u_obj, &ky_type_str, KY_QSTR_filename);
    ky_obj_t working_directory = ky_arg_validate_type_or_none(vals[ARG_working_directory].u_obj, &ky_type_str,
                                                              KY_QSTR_working_directory);
    // One bit per flag, in the order of the enum above. For example, reload_on_error with
    // sticky_on_reload gives 2 + 16 = 18. The code that reads the byte must use the same bit
    // values.
    uint8_t options = 0;
    options |= vals[ARG_reload_on_success].u_bool ? 1 : 0;
    options |= vals[ARG_reload_on_error].u_bool ? 2 : 0;
    options |= vals[ARG_sticky_on_success].u_bool ? 4 : 0;
    options |= vals[ARG_sticky_on_error].u_bool ? 8 : 0;
    options |= vals[ARG_sticky_on_reload].u_bool ? 16 : 0;
    shared_module_supervisor_set_next_code_file(filename, working_directory, options);
    return ky_const_none;
}
// The minimum of 0 positional arguments lets filename be passed by keyword; the argument parser
// enforces that it is present.
static KY_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_next_code_file_obj, 0, supervisor_set_next_code_file);

// supervisor.ticks_ms(): a 29-bit millisecond counter that wraps for the
// first time 65.536 s after boot, so that programs meet the wrap early.
static ky_obj_t supervisor_ticks_ms(void) {
    // Because of the wrap, programs should take differences modulo 2^29. From 536870900 to 100,
    // for example, is (100 - 536870900) mod 536870912 = 112 ms.
    return ky_obj_new_int_from_uint(shared_module_supervisor_ticks_ms());
}
static KY_DEFINE_CONST_FUN_OBJ_0(supervisor_ticks_ms_obj, supervisor_ticks_ms);

static ky_obj_t supervisor_get_previous_traceback(void) {
    return shared_module_supervisor_get_previous_traceback();
}
static KY_DEFINE_CONST_FUN_OBJ_0(supervisor_get_previous_traceback_obj, supervisor_get_previous_traceback);

// Looks up one key in the settings and falls back to the caller's default, or None, when there is
// nothing to find.
static ky_obj_t supervisor_get_setting(size_t n_args, const ky_obj_t *args) {
    // The key must be known to be a str before its characters are taken below.
    ky_obj_t key = ky_arg_validate_type(args[0], &ky_type_str, KY_QSTR_key);
    ky_obj_t default_value = n_args > 1 ? args[1] : ky_const_none;
    ky_obj_t value;
    // value is filled in by the call and is read in the SETTINGS_OK case alone; in the other cases
    // it must be taken as unset.
    switch (settings_get_obj(ky_obj_str_get_str(key), &value)) {
        case SETTINGS_OK: return value;
        // Settings that can't be opened count the same as a missing key, so a program runs with
        // its defaults on a board that has no settings.
        case SETTINGS_ERR_OPEN:
        case SETTINGS_ERR_NOT_FOUND: return default_value;
        // Any other result raises even if a default was given, so that a bad entry is noticed and
        // not hidden behind the default.
        default: ky_arg_error_invalid(KY_QSTR_value);
    }
}
static KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(supervisor_get_setting_obj, 1, 2, supervisor_get_setting);

static ky_obj_t supervisor_reset_terminal_fun(ky_obj_t x_pixels, ky_obj_t y_pixels) {
    ky_int_t w = ky_arg_validate_type_int(x_pixels, KY_QSTR_x_pixels);
    ky_int_t h = ky_arg_validate_type_int(y_pixels, KY_QSTR_y_pixels);
    supervisor_reset_terminal((uint16_t)w, (uint16_t)h);
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_2(supervisor_reset_terminal_obj, supervisor_reset_terminal_fun);

// This board's USB identity is fixed by the build.
static ky_obj_t supervisor_set_usb_identification(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args) {
    (void)n_args;
    (void)args;
    (void)kw_args;
    // The arguments are not looked at, so a call raises the same error whatever it passes.
    ky_raise_NotImplementedError(nullptr);
}
static KY_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_usb_identification_obj, 0, supervisor_set_usb_identification);

// The table can be constant because runtime and status_bar are single objects whose changing
// values are worked out in their attr handlers, not stored here.
static const ky_rom_map_elem_t supervisor_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_supervisor)},
    {KY_ROM_QSTR(KY_QSTR_runtime), KY_ROM_PTR(&supervisor_runtime_obj)},
    {KY_ROM_QSTR(KY_QSTR_reload), KY_ROM_PTR(&supervisor_reload_obj)},
    {KY_ROM_QSTR(KY_QSTR_RunReason), KY_ROM_PTR(&supervisor_run_reason_type)},
    {KY_ROM_QSTR(KY_QSTR_SafeModeReason), ky_const_none},
    {KY_ROM_QSTR(KY_QSTR_set_next_code_file), KY_ROM_PTR(&supervisor_set_next_code_file_obj)},
    {KY_ROM_QSTR(KY_QSTR_ticks_ms), KY_ROM_PTR(&supervisor_ticks_ms_obj)},
    {KY_ROM_QSTR(KY_QSTR_get_previous_traceback), KY_ROM_PTR(&supervisor_get_previous_traceback_obj)},
    {KY_ROM_QSTR(KY_QSTR_get_setting), KY_ROM_PTR(&supervisor_get_setting_obj)},
    {KY_ROM_QSTR(KY_QSTR_reset_terminal), KY_ROM_PTR(&supervisor_reset_terminal_obj)},
    {KY_ROM_QSTR(KY_QSTR_set_usb_identification), KY_ROM_PTR(&supervisor_set_usb_identification_obj)},
    {KY_ROM_QSTR(KY_QSTR_status_bar), KY_ROM_PTR(&supervisor_status_bar_py_obj)},
};
static KY_DEFINE_CONST_DICT(supervisor_module_globals, supervisor_module_globals_table);

// The cast only fits the constant dictionary to the field's non-const pointer type; the dictionary
// itself must not be written to.
constinit const ky_obj_module_t supervisor_module = {{&ky_type_module},
                                                     const_cast<ky_obj_dict_t *>(&supervisor_module_globals)};
