// FAT volumes as the virtual file system sees them: the VfsFat type, its
// file objects, and the glue between the FAT engine and the block-device
// protocol.
#pragma once

#include "extmod/vfs.h"
#include "lib/fatfs/ff.h"
#include "py/obj.h"

// A FAT volume: the Python object, its block device and the engine's state.
struct fs_user_mount_t {
    ky_obj_base_t base;
    ky_vfs_blockdev_t blockdev;
    FATFS fatfs;
    uint32_t lock_count;
};

extern const ky_obj_type_t ky_type_vfs_fat;
extern const ky_obj_type_t ky_type_vfs_fat_fileio;
extern const ky_obj_type_t ky_type_vfs_fat_textio;

// The errno of an engine result.
int fresult_to_errno(FRESULT res);
[[noreturn]] void ky_raise_fresult(FRESULT res);

// Whether the program (as opposed to the USB host) may write the volume.
bool filesystem_is_writable_by_python(fs_user_mount_t *vfs);
bool filesystem_is_writable_by_usb(fs_user_mount_t *vfs);

ky_import_stat_t fat_vfs_import_stat(fs_user_mount_t *vfs, const char *path);
// VfsFat.open(path, mode) for a volume.
ky_obj_t fat_vfs_open(ky_obj_t vfs, ky_obj_t path, ky_obj_t mode);

// Native file access for the firmware's own reads and writes (the settings
// file, boot_out.txt, fonts, images): the engine's file of a file object.
FIL *ky_vfs_fat_get_fil(ky_obj_t file);

// A volume can be shared with another thread (the internal drive with the
// USB host's): every engine call holds the volume's lock, so the other
// thread never sees the engine's state halfway through a call. The lock may
// be taken again by its holder. Volumes that nobody shares have none.
void fat_vfs_lock(FATFS *fs);
void fat_vfs_unlock(FATFS *fs);

template <typename F, typename... A>
inline auto fat_call(FATFS *fs, F f, A... args) {
    fat_vfs_lock(fs);
    auto r = f(fs, args...);
    fat_vfs_unlock(fs);
    return r;
}

// The same for the engine's calls on an open file or directory.
template <typename O, typename F, typename... A>
inline auto fat_call_obj(O *obj, F f, A... args) {
    FATFS *fs = obj->fs;
    fat_vfs_lock(fs);
    auto r = f(obj, args...);
    fat_vfs_unlock(fs);
    return r;
}
