// The OS disk access layer: a disk driver registers a record with its
// operations under a name, and the OS's users of disks (the USB
// mass-storage class among them) reach it by that name.
//
// The operations run in the caller's thread: for a disk exported over USB,
// that is the mass-storage class thread. Sector numbers and counts are in
// units of the disk's sector size (DISK_IOCTL_GET_SECTOR_SIZE).
#pragma once

#include <stdint.h>

// Status codes of the status operation.
#define DISK_STATUS_OK (0x00)
#define DISK_STATUS_UNINIT (0x01)
#define DISK_STATUS_NOMEDIA (0x02)
#define DISK_STATUS_WR_PROTECT (0x04)

// Control codes of the ioctl operation. GET_SECTOR_COUNT and
// GET_SECTOR_SIZE write a uint32_t to `buf`; CTRL_SYNC takes no argument
// and writes everything cached out to the medium.
#define DISK_IOCTL_GET_SECTOR_COUNT (1)
#define DISK_IOCTL_GET_SECTOR_SIZE (2)
#define DISK_IOCTL_GET_ERASE_BLOCK_SZ (4)
#define DISK_IOCTL_CTRL_SYNC (5)

// Error numbers of the target, returned negated (they differ from the Linux
// host's).
#ifndef KY_OS_ENOENT
#define KY_OS_ENOENT (2)
#endif
#ifndef KY_OS_EIO
#define KY_OS_EIO (5)
#endif
#ifndef KY_OS_ENODEV
#define KY_OS_ENODEV (19)
#endif
#ifndef KY_OS_EINVAL
#define KY_OS_EINVAL (22)
#endif
#ifndef KY_OS_EROFS
#define KY_OS_EROFS (30)
#endif
#ifndef KY_OS_EALREADY
#define KY_OS_EALREADY (120)
#endif
#ifndef KY_OS_ENOTSUP
#define KY_OS_ENOTSUP (134)
#endif

struct disk_info;

// A driver's operations. Each returns 0 or a negated error number, except
// status, which returns one of the DISK_STATUS_ codes.
struct disk_operations {
    int (*init)(struct disk_info *disk);
    int (*status)(struct disk_info *disk);
    int (*read)(struct disk_info *disk, uint8_t *buf, uint32_t start_sector, uint32_t count);
    int (*write)(struct disk_info *disk, const uint8_t *buf, uint32_t start_sector, uint32_t count);
    int (*ioctl)(struct disk_info *disk, uint8_t cmd, void *buf);
};

// A disk: the driver fills in name and ops; the rest belongs to the OS.
struct disk_info {
    const char *name;
    const struct disk_operations *ops;
    struct disk_info *next;  // the OS's list of registered disks
};

// Adds a disk to the OS's list. 0; -EINVAL for a record without a name or
// operations, or when another record already has the name. Registering the
// same record again changes nothing and returns 0.
int disk_access_register(struct disk_info *disk);
// Takes a disk off the list: 0, or -EINVAL when it is not on it.
int disk_access_unregister(struct disk_info *disk);

// Calls a registered disk's operations by name. -ENODEV when no disk has
// the name (for status: DISK_STATUS_NOMEDIA); -ENOTSUP when the driver has
// no such operation.
int disk_access_init(const char *name);
int disk_access_status(const char *name);
int disk_access_read(const char *name, uint8_t *buf, uint32_t start_sector, uint32_t count);
int disk_access_write(const char *name, const uint8_t *buf, uint32_t start_sector, uint32_t count);
int disk_access_ioctl(const char *name, uint8_t cmd, void *buf);
