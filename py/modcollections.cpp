// The collections module.
#include "py/builtin.h"
#include "py/modcollections.h"
#include "py/objdict.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Builds the module as constant data: a name table wrapped in a dict, which the module object
// points to. The const_cast only fits the field's type; the dict is constant and must not be
// written through it.
static const ky_rom_map_elem_t collections_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_collections)},
    {KY_ROM_QSTR(KY_QSTR_OrderedDict), KY_ROM_PTR(&ky_type_ordereddict)},
    {KY_ROM_QSTR(KY_QSTR_deque), KY_ROM_PTR(&ky_type_deque)},
    {KY_ROM_QSTR(KY_QSTR_namedtuple), KY_ROM_PTR(&ky_collections_namedtuple_obj)},
};
static KY_DEFINE_CONST_DICT(collections_module_globals, collections_module_globals_table);

constinit const ky_obj_module_t ky_module_collections = {
    {&ky_type_module}, const_cast<ky_obj_dict_t *>(&collections_module_globals)};
