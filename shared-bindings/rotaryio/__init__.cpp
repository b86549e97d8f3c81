// The rotaryio module.
#include "py/objdict.h"
#include "py/objmodule.h"
#include "shared-bindings/rotaryio/IncrementalEncoder.h"

// Makes the IncrementalEncoder type reachable as an attribute of the rotaryio module, using a
// constant globals table and a module object that needs no code to run at start-up.
static const ky_rom_map_elem_t rotaryio_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_rotaryio)},
    {KY_ROM_QSTR(KY_QSTR_IncrementalEncoder), KY_ROM_PTR(&rotaryio_incrementalencoder_type)},
};
static KY_DEFINE_CONST_DICT(rotaryio_module_globals, rotaryio_module_globals_table);

extern const ky_obj_module_t rotaryio_module;
constinit const ky_obj_module_t rotaryio_module = {{&ky_type_module},
                                                   const_cast<ky_obj_dict_t *>(&rotaryio_module_globals)};
