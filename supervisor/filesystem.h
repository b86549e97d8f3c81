// The supervisor's hooks into the internal file system.
#pragma once

// Called from each supervisor tick (interrupt context): counts down to the
// lazy flush of written data.
void filesystem_tick(void);
// Called from the background tick on the main thread: performs a flush the
// countdown asked for.
void filesystem_background(void);

struct fs_user_mount_t;
// The internal drive, or null when it is absent.
fs_user_mount_t *filesystem_tarnwick(void);
// Links the drive's static mount entry into a fresh interpreter's mount
// table, as the current mount (nothing without a drive).
void filesystem_attach_root(void);
void filesystem_set_writable_by_usb(fs_user_mount_t *vfs, bool usb_writable);
void filesystem_set_concurrent_write_protection(fs_user_mount_t *vfs, bool concurrent_write_protection);
void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool ignore);
// Takes the host's claim on the volume: false when it was taken already.
bool blockdev_lock(fs_user_mount_t *vfs);
void blockdev_unlock(fs_user_mount_t *vfs);
// The volume serving `path` (the drive when no mount matches; null for the
// bare root of several mounts), and the path below its mount point.
fs_user_mount_t *filesystem_for_path(const char *path, const char **path_under_mount);
// Writes the page cache back to flash; false when that failed.
bool supervisor_flash_flush(void);
void supervisor_flash_init_vfs(fs_user_mount_t *vfs);
