// The rainbowio module.
#include "shared-bindings/rainbowio/__init__.h"

#include "py/objint.h"
#include "py/runtime.h"
#include "shared-module/rainbowio/__init__.h"

// colorwheel(pos): the colour at pos (taken modulo 256) as 0xRRGGBB.
static ky_obj_t rainbowio_colorwheel(ky_obj_t pos_in) {
    // Reading the position as a float accepts both integers and fractions. The result is built
    // from an unsigned value, so a colour such as 0xFF0000 arrives as the positive integer
    // 16711680.
    return ky_obj_new_int_from_uint(shared_module_rainbowio_colorwheel(ky_obj_get_float(pos_in)));
}
static KY_DEFINE_CONST_FUN_OBJ_1(rainbowio_colorwheel_obj, rainbowio_colorwheel);

static const ky_rom_map_elem_t rainbowio_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_rainbowio)},
    {KY_ROM_QSTR(KY_QSTR_colorwheel), KY_ROM_PTR(&rainbowio_colorwheel_obj)},
};
static KY_DEFINE_CONST_DICT(rainbowio_module_globals, rainbowio_module_globals_table);

// The cast only fits the constant dictionary to the field's non-const pointer type.
constinit const ky_obj_module_t rainbowio_module = {{&ky_type_module},
                                                    const_cast<ky_obj_dict_t *>(&rainbowio_module_globals)};
