// The virtual file system: one directory tree over the mounted file-system
// objects (the internal drive at "/", and whatever a program mounts), the
// block-device protocol through which a FAT volume reads and writes its
// blocks, and the calls the rest of the firmware uses to reach files.
#pragma once

#include "py/builtin.h"
#include "py/obj.h"
#include "py/stream.h"

// errno values of the file system (the board's, not the host's).
enum : int {
    KY_ENOENT = 2,
    KY_EIO = 5,
    KY_EBADF = 9,
    KY_ENOMEM = 12,
    KY_EACCES = 13,
    KY_EBUSY = 16,
    KY_EEXIST = 17,
    KY_ENODEV = 19,
    KY_ENOTDIR = 20,
    KY_EISDIR = 21,
    KY_EMFILE = 24,
    KY_ENOSPC = 28,
    KY_EROFS = 30,
};

// Block-device control operations (ioctl's first argument).
enum : int {
    KY_BLOCKDEV_IOCTL_INIT = 1,
    KY_BLOCKDEV_IOCTL_DEINIT = 2,
    KY_BLOCKDEV_IOCTL_SYNC = 3,
    KY_BLOCKDEV_IOCTL_BLOCK_COUNT = 4,
    KY_BLOCKDEV_IOCTL_BLOCK_SIZE = 5,
    KY_BLOCKDEV_IOCTL_BLOCK_ERASE = 6,
};

// Flags of ky_vfs_blockdev_t.
enum : uint16_t {
    BLOCKDEV_FLAG_NATIVE = 0x01,
    BLOCKDEV_FLAG_FREE_OBJ = 0x02,
    BLOCKDEV_FLAG_HAVE_IOCTL = 0x04,
    BLOCKDEV_FLAG_NO_FILESYSTEM = 0x08,
    BLOCKDEV_FLAG_USB_WRITABLE = 0x10,
    BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED = 0x20,
    BLOCKDEV_FLAG_LOCKED = 0x40,
    BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION = 0x80,
};

// Native block-device entries: 0 on success, else an error.
typedef int (*ky_vfs_native_rw_t)(void *self, uint8_t *buf, uint32_t block, uint32_t count);
// True when the device handled the operation, with its answer in *out.
typedef bool (*ky_vfs_native_ioctl_t)(void *self, uint32_t op, uint32_t arg, uint32_t *out);

// A type whose objects are native block devices (SD cards) carries this
// protocol record; a volume made on such an object calls the functions
// directly, with the object as their context.
#define KY_VFS_BLOCKDEV_PROTOCOL_NAME ((uint16_t)KY_QSTR_readblocks)
struct ky_vfs_blockdev_p_t {
    uint16_t name;
    ky_vfs_native_rw_t readblocks;
    ky_vfs_native_rw_t writeblocks;
    ky_vfs_native_ioctl_t ioctl;
};

// How a volume reaches its blocks. For a Python object each entry holds a
// bound method (function, self) and the rest is argument space; for a native
// device word 1 is the context and word 2 the function.
struct ky_vfs_blockdev_t {
    uint16_t flags;
    size_t block_size;
    ky_obj_t readblocks[5];
    ky_obj_t writeblocks[5];
    union {
        ky_obj_t ioctl[4];
        struct {
            ky_obj_t sync[2];
            ky_obj_t count[2];
        } old;
    } u;
};

struct ky_vfs_mount_t {
    const char *str;  // mount path, absolute
    size_t len;       // its length (1 for "/")
    ky_obj_t obj;     // the mounted file-system object
    ky_vfs_mount_t *next;
};

#define VFS_LOOKUP_ROOT (reinterpret_cast<ky_vfs_mount_t *>(0))
#define VFS_LOOKUP_NONE (reinterpret_cast<ky_vfs_mount_t *>(1))

// The mount serving `path` (or one of the two pseudo-results), with the path
// below the mount in *path_out.
ky_vfs_mount_t *ky_vfs_lookup_path(const char *path, const char **path_out);
// Calls a method of the object mounted at `vfs`: ENODEV for no mount, EPERM
// for the bare root.
ky_obj_t ky_vfs_proxy_call(ky_vfs_mount_t *vfs, qstr meth_name, size_t n_args, const ky_obj_t *args);
// Unmounts by exact path (a str) or by object: EINVAL when not mounted.
void ky_vfs_umount(ky_obj_t mnt_in);
// The built-in open().
ky_obj_t ky_vfs_open(size_t n_args, const ky_obj_t *args, ky_map_t *kw_args);
extern const ky_obj_fun_builtin_var_t ky_builtin_open_obj;

// Block I/O of a volume (0 or a negative errno) and its control requests
// (the device's answer, or None when it has none).
void ky_vfs_blockdev_init(ky_vfs_blockdev_t *self, ky_obj_t bdev);
int ky_vfs_blockdev_read(ky_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, uint8_t *buf);
int ky_vfs_blockdev_write(ky_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, const uint8_t *buf);
ky_obj_t ky_vfs_blockdev_ioctl(ky_vfs_blockdev_t *self, uintptr_t cmd, uintptr_t arg);
