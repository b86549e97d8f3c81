// Module objects, the tables of modules built into the firmware, and the
// record a precompiled module is loaded into.
#pragma once

#include "py/map.h"
#include "py/obj.h"

// A module: its type and the dict that is its namespace. Modules made at run
// time are allocated with the size of a module context (py/bc.h), whose first
// member is this record, so that a precompiled module's object can serve as
// its own module context.
struct ky_obj_module_t {
    ky_obj_base_t base;
    ky_obj_dict_t *globals;
};

extern const ky_obj_type_t ky_type_module;

// Built-in modules: those always used in preference to files, and those a
// file of the same name on sys.path replaces.
extern const ky_map_t ky_builtin_module_map;
extern const ky_map_t ky_builtin_extensible_module_map;

// The module of sys.modules registered under name, or a new module whose
// globals hold only __name__, registered there.
ky_obj_t ky_obj_new_module(qstr module_name);

// The built-in module called name from one of the two tables, after running
// its __init__ if it has one; `usys` gives sys. Null when there is none.
ky_obj_t ky_module_get_builtin(qstr module_name, bool extensible);

// Whether a module's namespace is a read-only table built into the firmware.
inline bool ky_obj_module_is_builtin(const ky_obj_module_t *module) {
    return module->globals->map.is_fixed;
}

// The record a precompiled (.kyv) module is loaded into: the caller makes the
// context (with the module's globals); the loader fills in the outer raw code.
struct ky_module_context_t;
struct ky_raw_code_t;
struct ky_compiled_module_t {
    ky_module_context_t *context;
    const ky_raw_code_t *rc;
};

// Loads the precompiled module file called filename; provided by the loader
// of precompiled files.
void ky_raw_code_load_file(qstr filename, ky_compiled_module_t *compiled_module);
