// The os module as programs see it.
#include "shared-bindings/os/__init__.h"

#include <string.h>

#include "extmod/vfs.h"
#include "py/kyversion.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Converts Python arguments to C values, hands the work to the common_hal_os and shared_module_os
// functions, and returns their object or None. Path and key arguments from the program go through
// str_arg, because the functions below take bare NUL-terminated strings: "a\0b" has length 3 but
// strlen 1, so it raises OSError(EINVAL) instead of silently naming "a". Wrappers are bound to
// function objects that fix how many arguments they accept, and the table at the end publishes
// those objects under their Python names.
static const char *str_arg(ky_obj_t o) {
    size_t len;
    const char *s = ky_obj_str_get_data(o, &len);
    if (strlen(s) != len) {
        ky_raise_OSError(KY_EINVAL);
    }
    return s;
}

// Field names are paired with the values in os_uname by position, so both lists must keep the same
// order and length.
static const qstr os_uname_info_fields[] = {KY_QSTR_sysname, KY_QSTR_nodename, KY_QSTR_release, KY_QSTR_version,
                                            KY_QSTR_machine};
// Adjacent literals are joined by the compiler, so both macros must expand to string literals.
static const char os_uname_version[] = TARNWICK_VERSION " on " TARNWICK_BUILD_DATE;

static ky_obj_t os_uname(void) {
    // The explicit 6 is the length of "rp2040" without its terminator; it must change together
    // with the text.
    ky_obj_t items[5] = {
        ky_obj_new_str("rp2040", 6),
        ky_obj_new_str("rp2040", 6),
        ky_obj_new_str(TARNWICK_VERSION, strlen(TARNWICK_VERSION)),
        ky_obj_new_str(os_uname_version, strlen(os_uname_version)),
        ky_obj_new_str(TARNWICK_MACHINE, strlen(TARNWICK_MACHINE)),
    };
    return ky_obj_new_attrtuple(os_uname_info_fields, 5, items);
}
static KY_DEFINE_CONST_FUN_OBJ_0(os_uname_obj, os_uname);

static ky_obj_t os_chdir(ky_obj_t path) {
    // This form raises when the directory is refused. common_hal_os_chdir would only return false,
    // and the failure would be lost here.
    shared_module_os_chdir(str_arg(path));
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_1(os_chdir_obj, os_chdir);

static ky_obj_t os_getcwd(void) {
    return common_hal_os_getcwd();
}
static KY_DEFINE_CONST_FUN_OBJ_0(os_getcwd_obj, os_getcwd);

static ky_obj_t os_getenv(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args) {
    enum { ARG_key, ARG_default };
    static const ky_arg_t allowed_args[] = {
        {KY_QSTR_key, KY_ARG_OBJ | KY_ARG_REQUIRED, {.u_obj = KY_OBJ_NULL}},
        {KY_QSTR_default, KY_ARG_OBJ, {.u_obj = ky_const_none}},
    };
    ky_arg_val_t vals[KY_ARRAY_SIZE(allowed_args)];
    ky_arg_parse_all(n_args, args, kw_args, KY_ARRAY_SIZE(allowed_args), allowed_args, vals);
    // Only the key is checked as a string. The default may be any object and is handed on as it
    // is, None when omitted.
    return common_hal_os_getenv(str_arg(vals[ARG_key].u_obj), vals[ARG_default].u_obj);
}
static KY_DEFINE_CONST_FUN_OBJ_KW(os_getenv_obj, 1, os_getenv);

static ky_obj_t os_listdir(size_t n_args, const ky_obj_t *args) {
    // Without an argument the current directory's own string is listed, so os.listdir() and
    // os.listdir(os.getcwd()) ask for the same path.
    const char *path = n_args == 1 ? str_arg(args[0]) : ky_obj_str_get_str(common_hal_os_getcwd());
    return common_hal_os_listdir(path);
}
static KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(os_listdir_obj, 0, 1, os_listdir);

static ky_obj_t os_mkdir(ky_obj_t path) {
    common_hal_os_mkdir(str_arg(path));
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_1(os_mkdir_obj, os_mkdir);

static ky_obj_t os_remove(ky_obj_t path) {
    common_hal_os_remove(str_arg(path));
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_1(os_remove_obj, os_remove);

static ky_obj_t os_rename(ky_obj_t old_path, ky_obj_t new_path) {
    // Both names are checked before the call, so a bad new name raises before anything is renamed.
    common_hal_os_rename(str_arg(old_path), str_arg(new_path));
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_2(os_rename_obj, os_rename);

static ky_obj_t os_rmdir(ky_obj_t path) {
    common_hal_os_rmdir(str_arg(path));
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_1(os_rmdir_obj, os_rmdir);

static ky_obj_t os_stat(ky_obj_t path) {
    return common_hal_os_stat(str_arg(path));
}
static KY_DEFINE_CONST_FUN_OBJ_1(os_stat_obj, os_stat);

static ky_obj_t os_statvfs(ky_obj_t path) {
    return common_hal_os_statvfs(str_arg(path));
}
static KY_DEFINE_CONST_FUN_OBJ_1(os_statvfs_obj, os_statvfs);

static ky_obj_t os_utime(ky_obj_t path, ky_obj_t times) {
    common_hal_os_utime(str_arg(path), times);
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_2(os_utime_obj, os_utime);

// Declared here because the module's header does not list it; the signature must match the
// definition.
void shared_module_os_sync(void);

static ky_obj_t os_sync(void) {
    shared_module_os_sync();
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_0(os_sync_obj, os_sync);

static ky_obj_t os_urandom(ky_obj_t size_in) {
    // A negative size must be refused before the casts below, which would turn it into a huge
    // unsigned length.
    ky_int_t size = ky_arg_validate_int_min(ky_obj_get_int(size_in), 0, KY_QSTR_size);
    // urandom(0) still allocates one byte so that buf is a real block; the length passed on stays
    // 0 and the result is an empty bytes object.
    uint8_t *buf = (uint8_t *)m_malloc(size > 0 ? (size_t)size : 1);
    // Clearing the block keeps earlier heap contents from reaching the program through it.
    memset(buf, 0, (size_t)size);
    // Without a random source the call raises, so a program never mistakes the zeroed buffer for
    // random data.
    if (!common_hal_os_urandom(buf, (ky_uint_t)size)) {
        ky_raise_NotImplementedError(KY_ERROR_TEXT("No hardware random available"));
    }
    return ky_obj_new_bytes(buf, (size_t)size);
}
static KY_DEFINE_CONST_FUN_OBJ_1(os_urandom_obj, os_urandom);

// unlink and remove share one function object, so a change to os_remove affects both names. sep is
// a plain string, not a function.
static const ky_rom_map_elem_t os_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_os)},
    {KY_ROM_QSTR(KY_QSTR_uname), KY_ROM_PTR(&os_uname_obj)},
    {KY_ROM_QSTR(KY_QSTR_chdir), KY_ROM_PTR(&os_chdir_obj)},
    {KY_ROM_QSTR(KY_QSTR_getcwd), KY_ROM_PTR(&os_getcwd_obj)},
    {KY_ROM_QSTR(KY_QSTR_getenv), KY_ROM_PTR(&os_getenv_obj)},
    {KY_ROM_QSTR(KY_QSTR_listdir), KY_ROM_PTR(&os_listdir_obj)},
    {KY_ROM_QSTR(KY_QSTR_mkdir), KY_ROM_PTR(&os_mkdir_obj)},
    {KY_ROM_QSTR(KY_QSTR_remove), KY_ROM_PTR(&os_remove_obj)},
    {KY_ROM_QSTR(KY_QSTR_rename), KY_ROM_PTR(&os_rename_obj)},
    {KY_ROM_QSTR(KY_QSTR_rmdir), KY_ROM_PTR(&os_rmdir_obj)},
    {KY_ROM_QSTR(KY_QSTR_stat), KY_ROM_PTR(&os_stat_obj)},
    {KY_ROM_QSTR(KY_QSTR_statvfs), KY_ROM_PTR(&os_statvfs_obj)},
    {KY_ROM_QSTR(KY_QSTR_unlink), KY_ROM_PTR(&os_remove_obj)},
    {KY_ROM_QSTR(KY_QSTR_utime), KY_ROM_PTR(&os_utime_obj)},
    {KY_ROM_QSTR(KY_QSTR_sync), KY_ROM_PTR(&os_sync_obj)},
    {KY_ROM_QSTR(KY_QSTR_urandom), KY_ROM_PTR(&os_urandom_obj)},
    {KY_ROM_QSTR(KY_QSTR_sep), KY_ROM_QSTR(KY_QSTR__slash_)},
};
static KY_DEFINE_CONST_DICT(os_module_globals, os_module_globals_table);

constinit const ky_obj_module_t os_module = {{&ky_type_module}, const_cast<ky_obj_dict_t *>(&os_module_globals)};
