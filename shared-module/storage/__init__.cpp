// Mounting and unmounting volumes, handing the internal drive between the
// USB host and the program, and re-creating the drive.
#include "shared-bindings/storage/__init__.h"

#include <string.h>

#include "extmod/vfs_fat.h"
#include "os/kernel.h"
#include "py/kyhal.h"
#include "py/kystate.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/os/__init__.h"
#include "supervisor/filesystem.h"
#include "supervisor/port.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/supervisor.h"

// Set when the USB stack is running (after boot.py): from then on the host
// may have the drive mounted.
__attribute__((weak)) bool usb_drive_started(void) {
    return false;
}
__attribute__((weak)) void usb_disconnect(void) {}
// Makes the host see no medium, so it cannot write while the drive is
// re-created.
__attribute__((weak)) void usb_drive_eject(void) {}

// True when os.stat says `path` is a directory; any error says no.
static bool is_directory(const char *path) {
    nlr_buf_t nlr;
    volatile bool is_dir = false;
    if (nlr_push(&nlr) == 0) {
        ky_obj_t st = common_hal_os_stat(path);
        size_t n;
        ky_obj_t *items;
        ky_obj_get_array(st, &n, &items);
        is_dir = n > 0 && (ky_obj_get_int(items[0]) & 0x4000) != 0;
        nlr_pop();
    }
    return is_dir;
}

void common_hal_storage_mount(ky_obj_t vfs_obj, const char *path, bool readonly) {
    ky_obj_t abs = common_hal_os_path_abspath(ky_obj_new_str(path, strlen(path)));
    const char *mnt = ky_obj_str_get_str(abs);
    ky_vfs_mount_t *entry = m_new(ky_vfs_mount_t, 1);
    entry->str = mnt;
    entry->len = strlen(mnt);
    entry->obj = vfs_obj;
    entry->next = nullptr;
    if (strcmp(mnt, "/") != 0) {
        if (!is_directory(mnt)) {
            ky_raise_RuntimeError(KY_ERROR_TEXT("Mount point directory missing"));
        }
    }
    const char *below;
    ky_vfs_mount_t *serving = ky_vfs_lookup_path(mnt, &below);
    bool allowed = serving == VFS_LOOKUP_NONE || (strcmp(mnt, "/") != 0 && serving != VFS_LOOKUP_ROOT &&
                                                  serving->len == 1);
    if (!allowed) {
        ky_raise_OSError(KY_EPERM);
    }
    ky_obj_t meth[4];
    ky_load_method(vfs_obj, KY_QSTR_mount, meth);
    meth[2] = ky_obj_new_bool(readonly);
    meth[3] = ky_const_false;
    ky_call_method_n_kw(2, 0, meth);
    fs_user_mount_t *vfs = ky_obj_to_ptr<fs_user_mount_t>(vfs_obj);
    filesystem_set_writable_by_usb(vfs, readonly);
    filesystem_set_concurrent_write_protection(vfs, true);
    entry->next = KY_STATE_VM(vfs_mount_table);
    KY_STATE_VM(vfs_mount_table) = entry;
}

void common_hal_storage_umount_object(ky_obj_t vfs_obj) {
    ky_vfs_umount(vfs_obj);
}

void common_hal_storage_umount_path(const char *path) {
    ky_obj_t abs = common_hal_os_path_abspath(ky_obj_new_str(path, strlen(path)));
    ky_vfs_umount(abs);
}

ky_obj_t common_hal_storage_getmount(const char *path) {
    ky_obj_t abs = common_hal_os_path_abspath(ky_obj_new_str(path, strlen(path)));
    const char *mnt = ky_obj_str_get_str(abs);
    for (ky_vfs_mount_t *vfs = KY_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        if (strcmp(vfs->str, mnt) == 0) {
            return vfs->obj;
        }
    }
    ky_raise_OSError(KY_EINVAL);
}

void common_hal_storage_remount(const char *path, bool readonly, bool disable_concurrent_write_protection) {
    ky_obj_t abs = common_hal_os_path_abspath(ky_obj_new_str(path, strlen(path)));
    const char *mnt = ky_obj_str_get_str(abs);
    const char *below;
    fs_user_mount_t *vfs = filesystem_for_path(mnt, &below);
    if (vfs == nullptr || !(below[0] == '\0' || strcmp(below, "/") == 0 || strcmp(mnt, "/") == 0)) {
        ky_raise_OSError(KY_EINVAL);
    }
    // Once the host has claimed the drive for writing it may still have it
    // mounted: taking the drive from it then would let both write at once.
    if (usb_drive_started() && (vfs->blockdev.flags & BLOCKDEV_FLAG_LOCKED) &&
        vfs == filesystem_tarnwick()) {
        ky_raise_RuntimeError(KY_ERROR_TEXT("Cannot remount path when visible via USB."));
    }
    filesystem_set_writable_by_usb(vfs, readonly);
    filesystem_set_concurrent_write_protection(vfs, !disable_concurrent_write_protection);
    blockdev_unlock(vfs);
}

void common_hal_storage_erase_filesystem(bool extended) {
    if (extended) {
        ky_raise_NotImplementedError_varg(KY_ERROR_TEXT("%q=%q"), (qstr)KY_QSTR_extended, (qstr)KY_QSTR_True);
    }
    // The host must not write while the drive is re-created: it is told the
    // medium is gone first.
    usb_drive_eject();
    usb_disconnect();
    ky_hal_delay_ms(1000);
    filesystem_init(false, true);
    safe_mode_on_next_reset(SAFE_MODE_NONE);
    port_reset();
}
