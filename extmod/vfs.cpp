// The mount table, path lookup, the call-through to mounted objects, open()
// and the importer's stat.
#include "extmod/vfs.h"

#include <string.h>

#include "extmod/vfs_fat.h"
#include "py/kystate.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Takes an absolute path to the first mount in table order whose name is a whole leading component
// of it, and a relative one to the current mount. Nothing is copied: *path_out points into the
// caller's string or at a literal, so it lives no longer than path does.
ky_vfs_mount_t *ky_vfs_lookup_path(const char *path, const char **path_out) {
    *path_out = path;
    // With no current mount, a relative path falls through and is searched like an absolute one:
    // "sd/a" finds the mount "/sd" just as "/sd/a" does.
    if (*path != '/' && KY_STATE_VM(vfs_cur) != VFS_LOOKUP_ROOT) {
        // A relative path resolves against the current mount.
        *path_out = path;
        return KY_STATE_VM(vfs_cur);
    }
    const char *full = path;
    if (*path == '/') {
        path++;
    }
    if (*path == '\0') {
        *path_out = full;
        return VFS_LOOKUP_ROOT;
    }
    size_t path_len = strlen(path);
    for (ky_vfs_mount_t *vfs = KY_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        // This matches any path and ends the search, so mounts placed after the root mount in the
        // table are not reached.
        if (vfs->len == 1) {
            // The root mount serves everything no other mount serves.
            *path_out = full;
            return vfs;
        }
        // Both sides are compared without their leading slash. For mount "/sd", len is 2:
        // "/sd/lib/a.py" leaves "/lib/a.py" and "/sd" itself leaves "/", while "/sdx" has 'x' at
        // index 2 and the search goes on.
        size_t len = vfs->len - 1;
        if (path_len >= len && strncmp(path, vfs->str + 1, len) == 0) {
            if (path[len] == '/') {
                *path_out = path + len;
                return vfs;
            }
            if (path[len] == '\0') {
                *path_out = "/";
                return vfs;
            }
        }
    }
    return VFS_LOOKUP_NONE;
}

ky_obj_t ky_vfs_proxy_call(ky_vfs_mount_t *vfs, qstr meth_name, size_t n_args, const ky_obj_t *args) {
    if (vfs == VFS_LOOKUP_NONE) {
        ky_raise_OSError(KY_ENODEV);
    }
    if (vfs == VFS_LOOKUP_ROOT) {
        ky_raise_OSError(KY_EPERM);
    }
    // Slots 0 and 1 take the method and its self, and the arguments follow from slot 2, so the
    // count is checked before anything is written.
    ky_obj_t meth[2 + 4];
    if (n_args > 4) {
        ky_raise_OSError(KY_EINVAL);
    }
    ky_load_method(vfs->obj, meth_name, meth);
    for (size_t i = 0; i < n_args; i++) {
        meth[2 + i] = args[i];
    }
    return ky_call_method_n_kw(n_args, 0, meth);
}

void ky_vfs_umount(ky_obj_t mnt_in) {
    // link points at the pointer that leads to the current entry, so unlinking the head needs no
    // special case.
    ky_vfs_mount_t **link = &KY_STATE_VM(vfs_mount_table);
    ky_vfs_mount_t *found = nullptr;
    const char *path = ky_obj_is_str(mnt_in) ? ky_obj_str_get_str(mnt_in) : nullptr;
    for (; *link != nullptr; link = &(*link)->next) {
        ky_vfs_mount_t *vfs = *link;
        if (path != nullptr ? strcmp(path, vfs->str) == 0 : vfs->obj == mnt_in) {
            found = vfs;
            *link = vfs->next;
            break;
        }
    }
    if (found == nullptr) {
        ky_raise_OSError(KY_EINVAL);
    }
    // Relative paths must not keep resolving to a mount that has left the table.
    if (KY_STATE_VM(vfs_cur) == found) {
        KY_STATE_VM(vfs_cur) = VFS_LOOKUP_ROOT;
    }
    // The object's own umount runs last; if it raises, the entry is already unlinked.
    ky_obj_t meth[2];
    ky_load_method(found->obj, KY_QSTR_umount, meth);
    ky_call_method_n_kw(0, 0, meth);
}

ky_import_stat_t ky_vfs_import_stat(const char *path) {
    const char *path_out;
    ky_vfs_mount_t *vfs = ky_vfs_lookup_path(path, &path_out);
    if (vfs == VFS_LOOKUP_NONE || vfs == VFS_LOOKUP_ROOT) {
        return KY_IMPORT_STAT_NO_EXIST;
    }
    // A FAT volume is asked directly, without a method call or a result tuple.
    if (ky_obj_is_type(vfs->obj, &ky_type_vfs_fat)) {
        return fat_vfs_import_stat(ky_obj_to_ptr<fs_user_mount_t>(vfs->obj), path_out);
    }
    // Any other file-system object: ask its stat() and look at the mode.
    nlr_buf_t nlr;
    ky_int_t mode = 0;
    if (nlr_push(&nlr) == 0) {
        ky_obj_t arg = ky_obj_new_str(path_out, strlen(path_out));
        ky_obj_t st = ky_vfs_proxy_call(vfs, KY_QSTR_stat, 1, &arg);
        size_t n;
        ky_obj_t *items;
        ky_obj_get_array(st, &n, &items);
        mode = n > 0 ? ky_obj_get_int(items[0]) : 0;
        nlr_pop();
    } else {
        // An exception of any type raised by stat() ends here and counts as a missing path.
        return KY_IMPORT_STAT_NO_EXIST;
    }
    // 0x4000 is the directory bit of a POSIX mode: 0x4000 gives a directory, 0x8000 a file.
    return (mode & 0x4000) ? KY_IMPORT_STAT_DIR : KY_IMPORT_STAT_FILE;
}

ky_obj_t ky_vfs_open(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args) {
    // These index vals, so their order must match allowed_args.
    enum { ARG_file, ARG_mode, ARG_buffering, ARG_encoding };
    static const ky_arg_t allowed_args[] = {
        {KY_QSTR_file, KY_ARG_OBJ | KY_ARG_REQUIRED, {.u_obj = KY_OBJ_NULL}},
        {KY_QSTR_mode, KY_ARG_OBJ, {.u_obj = KY_ROM_QSTR(KY_QSTR_r)}},
        {KY_QSTR_buffering, KY_ARG_INT, {.u_int = -1}},
        {KY_QSTR_encoding, KY_ARG_OBJ, {.u_obj = ky_const_none}},
    };
    ky_arg_val_t vals[KY_ARRAY_SIZE(allowed_args)];
    ky_arg_parse_all(n_args, args, kw_args, KY_ARRAY_SIZE(allowed_args), allowed_args, vals);
    ky_obj_t file = vals[ARG_file].u_obj;
    if (!ky_obj_is_str(file)) {
        ky_raise_TypeError_varg(KY_ERROR_TEXT("%q must be of type %q, not %q"), (qstr)KY_QSTR_file,
                                (qstr)KY_QSTR_str, ky_obj_get_type_qstr(file));
    }
    const char *path_out;
    ky_vfs_mount_t *vfs = ky_vfs_lookup_path(ky_obj_str_get_str(file), &path_out);
    // Only the path below the mount and the mode are passed on; buffering and encoding are parsed
    // and then dropped. With a mount at "/sd", open("/sd/a.txt") calls its open("/a.txt", "r").
    ky_obj_t call_args[2] = {ky_obj_new_str(path_out, strlen(path_out)), vals[ARG_mode].u_obj};
    return ky_vfs_proxy_call(vfs, KY_QSTR_open, 2, call_args);
}
KY_DEFINE_CONST_FUN_OBJ_KW(ky_builtin_open_obj, 1, ky_vfs_open);
