// The nvm module: the type of microcontroller.nvm.
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/nvm/ByteArray.h"

// Publishes the ByteArray type under the module's name through a constant globals dictionary;
// constinit makes the compiler reject any initialiser that would have to run at start-up.
static const ky_rom_map_elem_t nvm_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_nvm)},
    {KY_ROM_QSTR(KY_QSTR_ByteArray), KY_ROM_PTR(&nvm_bytearray_type)},
};
static KY_DEFINE_CONST_DICT(nvm_module_globals, nvm_module_globals_table);

extern const ky_obj_module_t nvm_module;
constinit const ky_obj_module_t nvm_module = {{&ky_type_module}, const_cast<ky_obj_dict_t *>(&nvm_module_globals)};
