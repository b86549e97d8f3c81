// The usb_cdc module: which USB serial ports the board has (decided in
// boot.py) and the port objects.
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/usb_cdc/Serial.h"

// usb_cdc.enable(*, console=True, data=False)
static ky_obj_t usb_cdc_enable_fn(size_t n_args, const ky_obj_t *pos_args, ky_map_t *kw_args) {
    // The order must match the rows of allowed_args, as these index the parsed values.
    enum { ARG_console, ARG_data };
    static const ky_arg_t allowed_args[] = {
        {KY_QSTR_console, KY_ARG_KW_ONLY | KY_ARG_BOOL, {.u_bool = true}},
        {KY_QSTR_data, KY_ARG_KW_ONLY | KY_ARG_BOOL, {.u_bool = false}},
    };
    ky_arg_val_t args[KY_ARRAY_SIZE(allowed_args)];
    ky_arg_parse_all(n_args, pos_args, kw_args, KY_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Both flags are set on every call, so the last call wins: enable(data=True) also turns the
    // console on, through its default, even after a disable().
    usb_cdc_enable(args[ARG_console].u_bool, args[ARG_data].u_bool);
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_KW(usb_cdc_enable_obj, 0, usb_cdc_enable_fn);

static ky_obj_t usb_cdc_disable_fn(void) {
    usb_cdc_enable(false, false);
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_0(usb_cdc_disable_obj, usb_cdc_disable_fn);

// A port that isn't there shows up as None, so a program can test usb_cdc.data before using it.
static ky_obj_t serial_or_none(usb_cdc_serial_obj_t *serial) {
    return serial != nullptr ? ky_obj_from_ptr(serial) : ky_const_none;
}

// usb_cdc.console and usb_cdc.data: looked up each time, since the USB
// device creates the objects after boot.py.
static ky_obj_t usb_cdc_getattr(ky_obj_t name_in) {
    qstr name = ky_obj_qstr_value(name_in);
    if (name == KY_QSTR_console) {
        return serial_or_none(usb_cdc_serial_get_console());
    }
    if (name == KY_QSTR_data) {
        return serial_or_none(usb_cdc_serial_get_data());
    }
    // Any other name must raise here, since this function is the last step of the module's
    // attribute lookup.
    ky_raise_msg_varg(&ky_type_AttributeError, KY_ERROR_TEXT("module '%q' has no attribute '%q'"),
                      (qstr)KY_QSTR_usb_cdc, name);
}
static KY_DEFINE_CONST_FUN_OBJ_1(usb_cdc_getattr_obj, usb_cdc_getattr);

// console and data are left out on purpose: a name found in this table would be answered from it
// and would not reach __getattr__, which fetches the current object.
static const ky_rom_map_elem_t usb_cdc_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_usb_cdc)},
    {KY_ROM_QSTR(KY_QSTR___getattr__), KY_ROM_PTR(&usb_cdc_getattr_obj)},
    {KY_ROM_QSTR(KY_QSTR_Serial), KY_ROM_PTR(&usb_cdc_serial_type)},
    {KY_ROM_QSTR(KY_QSTR_enable), KY_ROM_PTR(&usb_cdc_enable_obj)},
    {KY_ROM_QSTR(KY_QSTR_disable), KY_ROM_PTR(&usb_cdc_disable_obj)},
};
static KY_DEFINE_CONST_DICT(usb_cdc_module_globals, usb_cdc_module_globals_table);

// A const object at file level is private to its file in C++ unless it was first declared extern,
// and no included header is relied on for that here.
extern const ky_obj_module_t usb_cdc_module;
constinit const ky_obj_module_t usb_cdc_module = {{&ky_type_module},
                                                  const_cast<ky_obj_dict_t *>(&usb_cdc_module_globals)};
