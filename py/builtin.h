// The language-level built-in modules (builtins, sys, io, kyvern) and the
// pieces of them other parts of the system reach for.
#pragma once

#include "py/map.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objstr.h"

extern const ky_obj_type_t ky_type_module;

extern const ky_obj_module_t ky_module_builtins;
extern const ky_obj_module_t ky_module_sys;
extern const ky_obj_module_t ky_module_io;
extern const ky_obj_module_t ky_module_kyvern;
extern const ky_obj_module_t ky_module_gc;
extern const ky_obj_module_t ky_module_traceback;
extern const ky_obj_module_t ky_module_struct;
extern const ky_obj_module_t ky_module_math;
extern const ky_obj_module_t ky_module_random;
// Data modules.
extern const ky_obj_module_t ky_module_aesio;
extern const ky_obj_module_t ky_module_getpass;
extern const ky_obj_module_t ky_module_hashlib;
extern const ky_obj_module_t ky_module_json;
extern const ky_obj_module_t ky_module_msgpack;
extern const ky_obj_module_t ky_module_warnings;
extern const ky_obj_module_t ky_module_zlib;
extern const ky_obj_module_t ky_module_errno;

// The built-in __import__(name, globals=None, locals=None, fromlist=None,
// level=0).
ky_obj_t ky_builtin___import___default(size_t n_args, const ky_obj_t *args);
extern const ky_obj_fun_builtin_var_t ky_builtin___import___obj;

// What a path names, as the importer asks the file system.
enum ky_import_stat_t : uint8_t {
    KY_IMPORT_STAT_NO_EXIST = 0,
    KY_IMPORT_STAT_DIR = 1,
    KY_IMPORT_STAT_FILE = 2,
};
// Provided by the virtual file system; without one nothing exists.
ky_import_stat_t ky_vfs_import_stat(const char *path);

// The ROM dictionary of the builtins module (also installed as the runtime's
// built-in namespace).
extern const ky_obj_dict_t ky_module_builtins_globals;

// The attributes of sys that live in the interpreter state rather than in
// its ROM table. Load (dest[0] null on entry) or store (dest[0] the
// sentinel, dest[1] the value) with the attribute protocol of the attr
// slot; returns false for any other name.
bool ky_module_sys_attr(qstr attr, ky_obj_t *dest);

// Stores into the writable overlay of the builtins module (made on first
// use), as `builtins.name = value` and the REPL's `_` do; a null value
// deletes.
void ky_builtins_override_store(qstr name, ky_obj_t value);

// The console streams bound to sys.stdin, sys.stdout and sys.stderr.
struct ky_obj_sys_stdio_t {
    ky_obj_base_t base;
    int fd;
};
extern const ky_obj_type_t ky_type_sys_stdio;
extern const ky_obj_sys_stdio_t ky_sys_stdin_obj;
extern const ky_obj_sys_stdio_t ky_sys_stdout_obj;
extern const ky_obj_sys_stdio_t ky_sys_stderr_obj;

// Built-in functions used outside the builtins module.
extern const ky_obj_fun_builtin_var_t ky_builtin_print_obj;
extern const ky_obj_fun_builtin_fixed_t ky_builtin___repl_print___obj;
extern const ky_obj_fun_builtin_var_t ky_builtin_compile_obj;
extern const ky_obj_fun_builtin_var_t ky_builtin_exec_obj;
extern const ky_obj_fun_builtin_var_t ky_builtin_eval_obj;

// A read-only str object over a string literal, its hash computed at build
// time (the hash of interned strings, so the two kinds compare alike).
constexpr size_t ky_rom_str_hash(const char *s, size_t len) {
    uint32_t h = 5381;
    for (size_t i = 0; i < len; ++i) {
        h = (h * 33) ^ (uint8_t)s[i];
    }
    h &= 0xff;
    return h == 0 ? 1 : h;
}
#define KY_DEFINE_ROM_STR(name, text) \
    constinit const ky_obj_str_t name = { \
        {&ky_type_str}, ky_rom_str_hash(text, sizeof(text) - 1), sizeof(text) - 1, (const uint8_t *)(text) \
    }
