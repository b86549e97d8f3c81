// The module type, the modules made at run time, and the tables of modules
// built into the firmware.
#include "py/objmodule.h"

#include "py/bc.h"
#include "py/builtin.h"
#include "py/kyprint.h"
#include "py/kystate.h"
#include "py/modcollections.h"
#include "py/objarray.h"
#include "shared-bindings/os/__init__.h"
#include "shared-bindings/storage/__init__.h"
#include "py/runtime.h"
#include "shared-bindings/rainbowio/__init__.h"
#include "shared-bindings/time/__init__.h"

// Prints modules, serves their attribute reads and writes, creates modules at run time and finds
// built-in ones by name. module_lookup goes straight to a namespace's map, so a missing name comes
// back as null and the fallbacks in module_attr do not run. Those fallbacks, and the split between
// writable and fixed namespaces, all sit in module_attr. The two ways to get a module are
// separate: ky_obj_new_module works on the loaded-modules dict shared through the VM state, while
// ky_module_get_builtin searches the constant tables and does not enter what it finds in that
// dict.
static ky_map_elem_t *module_lookup(const ky_obj_module_t *self, qstr name) {
    return ky_map_lookup(&self->globals->map, ky_obj_new_qstr(name), KY_MAP_LOOKUP);
}

// ---- The module type ----

static void module_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind) {
    (void)kind;
    const ky_obj_module_t *self = ky_obj_to_ptr<const ky_obj_module_t>(self_in);
    // Either name may be missing, since module_attr lets a program delete entries from a writable
    // namespace. Both results are therefore tested before use.
    ky_map_elem_t *name = module_lookup(self, KY_QSTR___name__);
    ky_map_elem_t *file = module_lookup(self, KY_QSTR___file__);
    ky_print_str(print, "<module '");
    if (name != nullptr) {
        ky_obj_print_helper(print, name->value, PRINT_STR);
    }
    // This text closes the quote opened for the name and opens one for the file; the last print
    // closes whichever is open. A module foo with file foo.py gives <module 'foo' from 'foo.py'>,
    // and without a file <module 'foo'>.
    if (file != nullptr) {
        ky_print_str(print, "' from '");
        ky_obj_print_helper(print, file->value, PRINT_STR);
    }
    ky_print_str(print, "'>");
}

// One entry point for load, store and delete, told apart by dest: dest[0] null on entry means a
// load, otherwise dest[1] tells store from delete. A load that finds nothing leaves dest[0] null.
static void module_attr(ky_obj_t self_in, qstr attr, ky_obj_t *dest) {
    const ky_obj_module_t *self = ky_obj_to_ptr<const ky_obj_module_t>(self_in);
    ky_map_t *map = &self->globals->map;
    if (dest[0] == KY_OBJ_NULL) {
        // Load.
        ky_map_elem_t *elem = ky_map_lookup(map, ky_obj_new_qstr(attr), KY_MAP_LOOKUP);
        // The namespace comes first, so a global that happens to be called __dict__ or that
        // shadows a computed sys attribute wins over the special cases below.
        if (elem != nullptr) {
            dest[0] = elem->value;
            return;
        }
        if (attr == KY_QSTR___dict__) {
            // Hands out the live dict, not a copy, so changes made through it are changes to the
            // module's globals.
            dest[0] = ky_obj_from_ptr(self->globals);
            return;
        }
        // When __getattr__ itself is asked for, the lookup above has already missed, so a second
        // search for the hook would miss too.
        if (attr != KY_QSTR___getattr__) {
            ky_map_elem_t *getattr = module_lookup(self, KY_QSTR___getattr__);
            if (getattr != nullptr) {
                // The hook's result becomes the attribute's value without being stored in the
                // namespace, so the next load of the same name calls the hook again.
                dest[0] = ky_call_function_1(getattr->value, ky_obj_new_qstr(attr));
                return;
            }
        }
        // sys is the one module here with attributes outside its map; the helper is given dest and
        // fills it in itself.
        if (self == &ky_module_sys) {
            ky_module_sys_attr(attr, dest);
        }
        return;
    }

    // Store (dest[1] the value) or delete (dest[1] null). Clearing dest[0]
    // reports success; leaving it makes the runtime raise AttributeError.
    if (!map->is_fixed) {
        if (dest[1] == KY_OBJ_NULL) {
            // Success is reported only if an entry was really removed, so deleting an unknown name
            // ends in an AttributeError.
            if (ky_map_lookup(map, ky_obj_new_qstr(attr), KY_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr) {
                dest[0] = KY_OBJ_NULL;
            }
        } else {
            // The lookup returns the slot of an existing entry or of a newly added one, so a
            // single assignment covers both rebinding and first definition.
            ky_map_lookup(map, ky_obj_new_qstr(attr), KY_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = dest[1];
            dest[0] = KY_OBJ_NULL;
        }
    } else if (self == &ky_module_builtins) {
        // The builtins map is fixed, so the new value is passed to the override store and the map
        // stays as it is. A delete arrives there as a null value.
        ky_builtins_override_store(attr, dest[1]);
        dest[0] = KY_OBJ_NULL;
    } else if (self == &ky_module_sys) {
        // Here dest[0] is left to the helper, which decides whether the store succeeded. Other
        // fixed modules match no branch and so refuse stores.
        ky_module_sys_attr(attr, dest);
    }
}

// There is no make_new slot: module objects come from constant records such as those below or from
// ky_obj_new_module.
KY_DEFINE_CONST_OBJ_TYPE(ky_type_module, KY_QSTR_module, KY_TYPE_FLAG_NONE,
    KY_SLOT(print, module_print),
    KY_SLOT(attr, module_attr));

// ---- Modules made at run time ----

ky_obj_t ky_obj_new_module(qstr module_name) {
    ky_map_t *loaded = &KY_STATE_VM(ky_loaded_modules_dict).map;
    ky_obj_t key = ky_obj_new_qstr(module_name);
    ky_map_elem_t *elem = ky_map_lookup(loaded, key, KY_MAP_LOOKUP);
    // Asking twice for the same name gives the same object, with whatever its globals hold by
    // then.
    if (elem != nullptr) {
        return elem->value;
    }
    // The whole module context is allocated, not just the module record: a
    // precompiled module uses its own object as its context.
    ky_module_context_t *context = ky_obj_malloc(ky_module_context_t, &ky_type_module);
    // These pointers are cleared before the dict is allocated, so the half-built record holds no
    // stray values while that allocation runs.
    context->constants.qstr_table = nullptr;
    context->constants.obj_table = nullptr;
    context->module.globals = nullptr;
    ky_obj_dict_t *globals = ky_obj_to_ptr<ky_obj_dict_t>(ky_obj_new_dict(1));
    // The interned name is used twice: as the value of __name__ here and as the key in the
    // loaded-modules dict below.
    ky_map_lookup(&globals->map, ky_obj_new_qstr(KY_QSTR___name__), KY_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = key;
    context->module.globals = globals;
    // Registered only once it is complete, so that running out of memory
    // above leaves sys.modules as it was.
    ky_obj_t module = ky_obj_from_ptr(&context->module);
    ky_map_lookup(loaded, key, KY_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = module;
    return module;
}

// ---- Modules with nothing but their name ----

static const ky_rom_map_elem_t future_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR___future__)},
    // The features programs name; each is always in effect here.
    {KY_ROM_QSTR(KY_QSTR_absolute_import), ky_const_true},
    {KY_ROM_QSTR(KY_QSTR_annotations), ky_const_true},
    {KY_ROM_QSTR(KY_QSTR_division), ky_const_true},
    {KY_ROM_QSTR(KY_QSTR_generator_stop), ky_const_true},
    {KY_ROM_QSTR(KY_QSTR_generators), ky_const_true},
    {KY_ROM_QSTR(KY_QSTR_nested_scopes), ky_const_true},
    {KY_ROM_QSTR(KY_QSTR_print_function), ky_const_true},
    {KY_ROM_QSTR(KY_QSTR_unicode_literals), ky_const_true},
    {KY_ROM_QSTR(KY_QSTR_with_statement), ky_const_true},
};
static KY_DEFINE_CONST_DICT(future_module_globals, future_module_globals_table);
// The cast is needed because globals is declared as a pointer to a mutable dict. module_attr tests
// is_fixed before it writes through that pointer.
static constinit const ky_obj_module_t future_module = {
    {&ky_type_module}, const_cast<ky_obj_dict_t *>(&future_module_globals)};

// The namespace the REPL and the main program run in.
static constinit const ky_obj_module_t main_module = {{&ky_type_module}, &ky_state_ctx.vm.dict_main};

// ---- The built-in module tables ----
//
// Keys are interned names; a dotted name is the full name of a submodule.
// Modules of the system that are not part of this build are absent.

// Hardware modules.
extern const ky_obj_module_t board_module;
extern const ky_obj_module_t digitalio_module;
extern const ky_obj_module_t microcontroller_module;
extern const ky_obj_module_t nvm_module;
extern const ky_obj_module_t rotaryio_module;
extern const ky_obj_module_t usb_cdc_module;
// Buses, bus devices and SD cards.
extern const ky_obj_module_t brakmoor_bus_device_module;
extern const ky_obj_module_t brakmoor_bus_device_i2c_device_module;
extern const ky_obj_module_t brakmoor_bus_device_spi_device_module;
extern const ky_obj_module_t busio_module;
extern const ky_obj_module_t sdcardio_module;

// Searched when the caller passes extensible as false. A submodule has a row of its own and is
// found by its full name in one lookup, without going through its parent's row. The row for
// __main__ differs from most in leading to a dict kept in the VM state.
static const ky_rom_map_elem_t builtin_module_table[] = {
    {KY_ROM_QSTR(KY_QSTR_aesio), KY_ROM_PTR(&ky_module_aesio)},
    {KY_ROM_QSTR(KY_QSTR_board), KY_ROM_PTR(&board_module)},
    {KY_ROM_QSTR(KY_QSTR_builtins), KY_ROM_PTR(&ky_module_builtins)},
    {KY_ROM_QSTR(KY_QSTR_digitalio), KY_ROM_PTR(&digitalio_module)},
    {KY_ROM_QSTR(KY_QSTR_gc), KY_ROM_PTR(&ky_module_gc)},
    {KY_ROM_QSTR(KY_QSTR_getpass), KY_ROM_PTR(&ky_module_getpass)},
    {KY_ROM_QSTR(KY_QSTR_hashlib), KY_ROM_PTR(&ky_module_hashlib)},
    {KY_ROM_QSTR(KY_QSTR_kyvern), KY_ROM_PTR(&ky_module_kyvern)},
    {KY_ROM_QSTR(KY_QSTR_math), KY_ROM_PTR(&ky_module_math)},
    {KY_ROM_QSTR(KY_QSTR_microcontroller), KY_ROM_PTR(&microcontroller_module)},
    {KY_ROM_QSTR(KY_QSTR_msgpack), KY_ROM_PTR(&ky_module_msgpack)},
    {KY_ROM_QSTR(KY_QSTR_nvm), KY_ROM_PTR(&nvm_module)},
    {KY_ROM_QSTR(KY_QSTR_os), KY_ROM_PTR(&os_module)},
    {KY_ROM_QSTR(KY_QSTR_rainbowio), KY_ROM_PTR(&rainbowio_module)},
    {KY_ROM_QSTR(KY_QSTR_random), KY_ROM_PTR(&ky_module_random)},
    {KY_ROM_QSTR(KY_QSTR_rotaryio), KY_ROM_PTR(&rotaryio_module)},
    {KY_ROM_QSTR(KY_QSTR_storage), KY_ROM_PTR(&storage_module)},
    {KY_ROM_QSTR(KY_QSTR_struct), KY_ROM_PTR(&ky_module_struct)},
    {KY_ROM_QSTR(KY_QSTR_sys), KY_ROM_PTR(&ky_module_sys)},
    {KY_ROM_QSTR(KY_QSTR_time), KY_ROM_PTR(&time_module)},
    {KY_ROM_QSTR(KY_QSTR_traceback), KY_ROM_PTR(&ky_module_traceback)},
    {KY_ROM_QSTR(KY_QSTR_usb_cdc), KY_ROM_PTR(&usb_cdc_module)},
    {KY_ROM_QSTR(KY_QSTR_warnings), KY_ROM_PTR(&ky_module_warnings)},
    {KY_ROM_QSTR(KY_QSTR_zlib), KY_ROM_PTR(&ky_module_zlib)},
    {KY_ROM_QSTR(KY_QSTR___future__), KY_ROM_PTR(&future_module)},
    {KY_ROM_QSTR(KY_QSTR___main__), KY_ROM_PTR(&main_module)},
    {KY_ROM_QSTR(KY_QSTR_brakmoor_bus_device), KY_ROM_PTR(&brakmoor_bus_device_module)},
    {KY_ROM_QSTR(KY_QSTR_brakmoor_bus_device_dot_i2c_device), KY_ROM_PTR(&brakmoor_bus_device_i2c_device_module)},
    {KY_ROM_QSTR(KY_QSTR_brakmoor_bus_device_dot_spi_device), KY_ROM_PTR(&brakmoor_bus_device_spi_device_module)},
    {KY_ROM_QSTR(KY_QSTR_busio), KY_ROM_PTR(&busio_module)},
    {KY_ROM_QSTR(KY_QSTR_sdcardio), KY_ROM_PTR(&sdcardio_module)},
};
KY_DEFINE_CONST_MAP(ky_builtin_module_map, builtin_module_table);

// Searched when extensible is true. A module belongs in one table or the other, as the choice
// decides whether a file can replace it.
static const ky_rom_map_elem_t builtin_extensible_module_table[] = {
    {KY_ROM_QSTR(KY_QSTR_array), KY_ROM_PTR(&ky_module_array)},
    {KY_ROM_QSTR(KY_QSTR_collections), KY_ROM_PTR(&ky_module_collections)},
    {KY_ROM_QSTR(KY_QSTR_errno), KY_ROM_PTR(&ky_module_errno)},
    {KY_ROM_QSTR(KY_QSTR_io), KY_ROM_PTR(&ky_module_io)},
    {KY_ROM_QSTR(KY_QSTR_json), KY_ROM_PTR(&ky_module_json)},
};
KY_DEFINE_CONST_MAP(ky_builtin_extensible_module_map, builtin_extensible_module_table);

// Searches just the table asked for: json gives null with extensible false and the module with
// true, so a caller wanting both must call twice.
ky_obj_t ky_module_get_builtin(qstr module_name, bool extensible) {
    const ky_map_t *table = extensible ? &ky_builtin_extensible_module_map : &ky_builtin_module_map;
    ky_map_elem_t *elem = ky_map_lookup(const_cast<ky_map_t *>(table), ky_obj_new_qstr(module_name), KY_MAP_LOOKUP);
    if (elem == nullptr) {
        // The alias is tried after a miss in either table, so it works with both values of
        // extensible. It returns before the __init__ step below.
        if (module_name == KY_QSTR_usys) {
            return ky_obj_from_ptr(&ky_module_sys);
        }
        return KY_OBJ_NULL;
    }
    // A built-in module may set itself up when it is imported.
    const ky_obj_module_t *module = ky_obj_to_ptr<const ky_obj_module_t>(elem->value);
    ky_map_elem_t *init = module_lookup(module, KY_QSTR___init__);
    if (init != nullptr) {
        // Nothing here records that the call was made, so fetching the module again runs __init__
        // again. The call's result is dropped.
        ky_call_function_0(init->value);
    }
    return elem->value;
}
