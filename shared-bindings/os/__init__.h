// The os module: paths against the current directory, forwarded to the
// mounted file systems.
#pragma once

#include "py/obj.h"
#include "py/objmodule.h"

extern const ky_obj_module_t os_module;

// A new absolute path string for `path` (see the algorithm in the module).
ky_obj_t common_hal_os_path_abspath(ky_obj_t path);
// Records and enters the directory; false when the mount refused it (the
// supervisor's form). shared_module_os_chdir raises instead.
bool common_hal_os_chdir(const char *path);
void shared_module_os_chdir(const char *path);
ky_obj_t common_hal_os_getcwd(void);
ky_obj_t common_hal_os_getenv(const char *key, ky_obj_t default_val);
ky_obj_t common_hal_os_listdir(const char *path);
void common_hal_os_mkdir(const char *path);
void common_hal_os_remove(const char *path);
void common_hal_os_rename(const char *old_path, const char *new_path);
void common_hal_os_rmdir(const char *path);
ky_obj_t common_hal_os_stat(const char *path);
ky_obj_t common_hal_os_statvfs(const char *path);
void common_hal_os_utime(const char *path, ky_obj_t times);
bool common_hal_os_urandom(uint8_t *buffer, ky_uint_t length);
