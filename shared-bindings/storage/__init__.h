// The storage module: mounting volumes and sharing the drive with the host.
#pragma once

#include "py/obj.h"
#include "py/objmodule.h"

extern const ky_obj_module_t storage_module;

void common_hal_storage_mount(ky_obj_t vfs_obj, const char *path, bool readonly);
void common_hal_storage_umount_object(ky_obj_t vfs_obj);
void common_hal_storage_umount_path(const char *path);
void common_hal_storage_remount(const char *path, bool readonly, bool disable_concurrent_write_protection);
ky_obj_t common_hal_storage_getmount(const char *path);
[[noreturn]] void common_hal_storage_erase_filesystem(bool extended);
