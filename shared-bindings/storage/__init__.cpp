// The storage module as programs see it.
#include "shared-bindings/storage/__init__.h"

#include <string.h>

#include "extmod/vfs_fat.h"
#include "py/objstr.h"
#include "py/runtime.h"

// Parses the arguments of the storage functions and passes them to the common_hal_storage layer,
// which does the actual mounting, unmounting and erasing. Arguments are parsed into an array
// indexed by a local enum, so the enum and the allowed_args table in a function must keep the same
// order. The USB drive functions are the exception: they reach no lower layer and just raise. The
// module table also publishes VfsFat, the type whose objects mount accepts.
static ky_obj_t storage_mount(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args) {
    enum { ARG_filesystem, ARG_mount_path, ARG_readonly };
    static const ky_arg_t allowed_args[] = {
        {KY_QSTR_filesystem, KY_ARG_OBJ | KY_ARG_REQUIRED, {.u_obj = KY_OBJ_NULL}},
        {KY_QSTR_mount_path, KY_ARG_OBJ | KY_ARG_REQUIRED, {.u_obj = KY_OBJ_NULL}},
        {KY_QSTR_readonly, KY_ARG_BOOL | KY_ARG_KW_ONLY, {.u_bool = false}},
    };
    ky_arg_val_t vals[KY_ARRAY_SIZE(allowed_args)];
    ky_arg_parse_all(n_args, args, kw_args, KY_ARRAY_SIZE(allowed_args), allowed_args, vals);
    // Only a VfsFat object can be mounted; an SD card, for example, must first be wrapped in one.
    // Any other type raises before the lower layer is called.
    ky_obj_t vfs = ky_arg_validate_type(vals[ARG_filesystem].u_obj, &ky_type_vfs_fat, KY_QSTR_filesystem);
    common_hal_storage_mount(vfs, ky_obj_str_get_str(vals[ARG_mount_path].u_obj), vals[ARG_readonly].u_bool);
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_KW(storage_mount_obj, 2, storage_mount);

static ky_obj_t storage_umount(ky_obj_t mnt) {
    // A string is taken as the mount path; anything else goes on as the mounted object itself,
    // with no type check here.
    if (ky_obj_is_str(mnt)) {
        common_hal_storage_umount_path(ky_obj_str_get_str(mnt));
    } else {
        common_hal_storage_umount_object(mnt);
    }
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_1(storage_umount_obj, storage_umount);

static ky_obj_t storage_remount(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args) {
    enum { ARG_mount_path, ARG_readonly, ARG_disable_concurrent_write_protection };
    // Unlike in mount, readonly may be given by position: remount("/", True). Leaving it out means
    // false, so remount("/") asks for a writable file system rather than keeping the current
    // state.
    static const ky_arg_t allowed_args[] = {
        {KY_QSTR_mount_path, KY_ARG_OBJ | KY_ARG_REQUIRED, {.u_obj = KY_OBJ_NULL}},
        {KY_QSTR_readonly, KY_ARG_BOOL, {.u_bool = false}},
        {KY_QSTR_disable_concurrent_write_protection, KY_ARG_BOOL | KY_ARG_KW_ONLY, {.u_bool = false}},
    };
    ky_arg_val_t vals[KY_ARRAY_SIZE(allowed_args)];
    ky_arg_parse_all(n_args, args, kw_args, KY_ARRAY_SIZE(allowed_args), allowed_args, vals);
    // The two flags are adjacent booleans, so swapping them would compile without complaint;
    // readonly comes first.
    common_hal_storage_remount(ky_obj_str_get_str(vals[ARG_mount_path].u_obj), vals[ARG_readonly].u_bool,
                               vals[ARG_disable_concurrent_write_protection].u_bool);
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_KW(storage_remount_obj, 1, storage_remount);

static ky_obj_t storage_getmount(ky_obj_t path) {
    // The lower layer's result is returned directly.
    return common_hal_storage_getmount(ky_obj_str_get_str(path));
}
static KY_DEFINE_CONST_FUN_OBJ_1(storage_getmount_obj, storage_getmount);

static ky_obj_t storage_erase_filesystem(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args) {
    enum { ARG_extended };
    // extended is taken as an object rather than a boolean so that None can be given explicitly,
    // with the same effect as leaving it out.
    static const ky_arg_t allowed_args[] = {
        {KY_QSTR_extended, KY_ARG_OBJ | KY_ARG_KW_ONLY, {.u_obj = ky_const_none}},
    };
    ky_arg_val_t vals[KY_ARRAY_SIZE(allowed_args)];
    ky_arg_parse_all(n_args, args, kw_args, KY_ARRAY_SIZE(allowed_args), allowed_args, vals);
    // None is tested first and counts as false. Other values go by their truth: 1 selects the
    // extended erase, 0 does not.
    common_hal_storage_erase_filesystem(vals[ARG_extended].u_obj != ky_const_none &&
                                        ky_obj_is_true(vals[ARG_extended].u_obj));
}
static KY_DEFINE_CONST_FUN_OBJ_KW(storage_erase_filesystem_obj, 0, storage_erase_filesystem);

static ky_obj_t storage_usb_drive_unchangeable(void) {
    // The raise does not come back, which is why there is no return value.
    ky_raise_RuntimeError(KY_ERROR_TEXT("Cannot change USB devices now"));
}
// Both names share one body, so enabling and disabling the drive fail with the same RuntimeError.
static KY_DEFINE_CONST_FUN_OBJ_0(storage_disable_usb_drive_obj, storage_usb_drive_unchangeable);
static KY_DEFINE_CONST_FUN_OBJ_0(storage_enable_usb_drive_obj, storage_usb_drive_unchangeable);

static const ky_rom_map_elem_t storage_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_storage)},
    {KY_ROM_QSTR(KY_QSTR_mount), KY_ROM_PTR(&storage_mount_obj)},
    {KY_ROM_QSTR(KY_QSTR_umount), KY_ROM_PTR(&storage_umount_obj)},
    {KY_ROM_QSTR(KY_QSTR_remount), KY_ROM_PTR(&storage_remount_obj)},
    {KY_ROM_QSTR(KY_QSTR_getmount), KY_ROM_PTR(&storage_getmount_obj)},
    {KY_ROM_QSTR(KY_QSTR_erase_filesystem), KY_ROM_PTR(&storage_erase_filesystem_obj)},
    {KY_ROM_QSTR(KY_QSTR_disable_usb_drive), KY_ROM_PTR(&storage_disable_usb_drive_obj)},
    {KY_ROM_QSTR(KY_QSTR_enable_usb_drive), KY_ROM_PTR(&storage_enable_usb_drive_obj)},
    {KY_ROM_QSTR(KY_QSTR_VfsFat), KY_ROM_PTR(&ky_type_vfs_fat)},
};
static KY_DEFINE_CONST_DICT(storage_module_globals, storage_module_globals_table);

// The cast drops const only to fit the field's type; the dictionary itself is constant and must
// not be written through this pointer.
constinit const ky_obj_module_t storage_module = {{&ky_type_module},
                                                  const_cast<ky_obj_dict_t *>(&storage_module_globals)};
