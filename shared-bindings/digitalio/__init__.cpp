// The digitalio module.
#include "py/objdict.h"
#include "py/objmodule.h"
#include "shared-bindings/digitalio/DigitalInOut.h"

// The enum types stand beside DigitalInOut because programs need their values to set its
// properties.
static const ky_rom_map_elem_t digitalio_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_digitalio)},
    {KY_ROM_QSTR(KY_QSTR_DigitalInOut), KY_ROM_PTR(&digitalio_digitalinout_type)},
    {KY_ROM_QSTR(KY_QSTR_Direction), KY_ROM_PTR(&digitalio_direction_type)},
    {KY_ROM_QSTR(KY_QSTR_DriveMode), KY_ROM_PTR(&digitalio_drive_mode_type)},
    {KY_ROM_QSTR(KY_QSTR_Pull), KY_ROM_PTR(&digitalio_pull_type)},
};
static KY_DEFINE_CONST_DICT(digitalio_module_globals, digitalio_module_globals_table);

// A const object at namespace scope has internal linkage in C++; this declaration makes the
// definition below visible to other source files.
extern const ky_obj_module_t digitalio_module;
constinit const ky_obj_module_t digitalio_module = {{&ky_type_module},
                                                    const_cast<ky_obj_dict_t *>(&digitalio_module_globals)};
