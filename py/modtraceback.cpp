// The traceback module: printing and formatting exceptions with their
// tracebacks (the functions themselves live with the exception objects).
#include "py/builtin.h"
#include "py/runtime.h"

static const ky_rom_map_elem_t traceback_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_traceback)},
    {KY_ROM_QSTR(KY_QSTR_format_exception), KY_ROM_PTR(&ky_traceback_format_exception_obj)},
    {KY_ROM_QSTR(KY_QSTR_print_exception), KY_ROM_PTR(&ky_traceback_print_exception_obj)},
};
static KY_DEFINE_CONST_DICT(traceback_module_globals, traceback_module_globals_table);

constinit const ky_obj_module_t ky_module_traceback = {
    {&ky_type_module}, const_cast<ky_obj_dict_t *>(&traceback_module_globals)};
