// The FAT engine's disk layer: each volume's engine state names its VfsFat
// object as the drive, and the block-device protocol does the rest. The
// engine's results become errno values here too.
#include "extmod/vfs_fat.h"
#include "py/nlr.h"
#include "py/runtime.h"

// FAT engine result → errno, in the engine's order of results.
static constexpr uint8_t fresult_errno[] = {
    0,          // FR_OK
    KY_EIO,     // FR_DISK_ERR
    KY_EIO,     // FR_INT_ERR
    KY_EBUSY,   // FR_NOT_READY
    KY_ENOENT,  // FR_NO_FILE
    KY_ENOENT,  // FR_NO_PATH
    KY_EINVAL,  // FR_INVALID_NAME
    KY_EACCES,  // FR_DENIED
    KY_EEXIST,  // FR_EXIST
    KY_EINVAL,  // FR_INVALID_OBJECT
    KY_EROFS,   // FR_WRITE_PROTECTED
    KY_ENODEV,  // FR_INVALID_DRIVE
    KY_ENODEV,  // FR_NOT_ENABLED
    KY_ENODEV,  // FR_NO_FILESYSTEM
    KY_EIO,     // FR_MKFS_ABORTED
    KY_EIO,     // FR_TIMEOUT
    KY_EIO,     // FR_LOCKED
    KY_ENOMEM,  // FR_NOT_ENOUGH_CORE
    KY_EMFILE,  // FR_TOO_MANY_OPEN_FILES
    KY_EINVAL,  // FR_INVALID_PARAMETER
};
// Entries are single bytes, so the size is the number of results. This catches a result added or
// dropped at the end, but not two entries in the wrong order.
static_assert(sizeof(fresult_errno) == FR_INVALID_PARAMETER + 1, "one errno per engine result");

int fresult_to_errno(FRESULT res) {
    // A value beyond the table falls back to EIO instead of reading past its end.
    return res < sizeof(fresult_errno) ? (int)fresult_errno[res] : (int)KY_EIO;
}

void ky_raise_fresult(FRESULT res) {
    ky_raise_OSError(fresult_to_errno(res));
}

// Reverses the assignment in new_volume, where the engine's drv was set to the volume itself.
static fs_user_mount_t *drive(void *drv) {
    return static_cast<fs_user_mount_t *>(drv);
}

// Block I/O and control requests of Python devices run the program's code;
// an exception there is a failed disk operation, not an exit through the
// engine's frames.
static int protected_rw(fs_user_mount_t *vfs, bool write, uint8_t *buf, LBA_t sector, UINT count) {
    if (vfs->blockdev.flags & BLOCKDEV_FLAG_NATIVE) {
        return write ? ky_vfs_blockdev_write(&vfs->blockdev, sector, count, buf)
                     : ky_vfs_blockdev_read(&vfs->blockdev, sector, count, buf);
    }
    // Catching the exception here also keeps the lock balanced: a jump out through fat_call would
    // skip fat_vfs_unlock.
    nlr_buf_t nlr;
    int r;
    if (nlr_push(&nlr) == 0) {
        r = write ? ky_vfs_blockdev_write(&vfs->blockdev, sector, count, buf)
                  : ky_vfs_blockdev_read(&vfs->blockdev, sector, count, buf);
        // Only the normal path pops the handler, because a raise has already removed it by the
        // time the else branch runs.
        nlr_pop();
    } else {
        r = -KY_EIO;
    }
    return r;
}

// Returns false when the device raised; out is then not set, so callers must test the result
// before they read it.
static bool protected_ioctl(fs_user_mount_t *vfs, uintptr_t op, ky_obj_t *out) {
    if (vfs->blockdev.flags & BLOCKDEV_FLAG_NATIVE) {
        *out = ky_vfs_blockdev_ioctl(&vfs->blockdev, op, 0);
        return true;
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        *out = ky_vfs_blockdev_ioctl(&vfs->blockdev, op, 0);
        nlr_pop();
        return true;
    }
    return false;
}

// Tests the type before converting, so None or any other object gives false instead of an
// exception.
static bool int_value(ky_obj_t o, ky_int_t *v) {
    if (ky_obj_is_small_int(o) || ky_obj_is_type(o, &ky_type_int)) {
        *v = ky_obj_get_int(o);
        return true;
    }
    return false;
}

DRESULT disk_read(void *drv, BYTE *buff, LBA_t sector, UINT count) {
    fs_user_mount_t *vfs = drive(drv);
    if (vfs == nullptr) {
        return RES_NOTRDY;
    }
    return protected_rw(vfs, false, buff, sector, count) == 0 ? RES_OK : RES_ERROR;
}

DRESULT disk_write(void *drv, const BYTE *buff, LBA_t sector, UINT count) {
    fs_user_mount_t *vfs = drive(drv);
    if (vfs == nullptr) {
        return RES_NOTRDY;
    }
    int r = protected_rw(vfs, true, const_cast<BYTE *>(buff), sector, count);
    if (r == 0) {
        return RES_OK;
    }
    // A read-only device is reported apart from a failed write; other errors all become RES_ERROR.
    return r == -KY_EROFS ? RES_WRPRT : RES_ERROR;
}

DRESULT disk_ioctl(void *drv, BYTE cmd, void *buff) {
    fs_user_mount_t *vfs = drive(drv);
    if (vfs == nullptr) {
        return RES_NOTRDY;
    }
    ky_obj_t ret;
    ky_int_t v;
    switch (cmd) {
        case CTRL_SYNC:
            if (!protected_ioctl(vfs, KY_BLOCKDEV_IOCTL_SYNC, &ret)) {
                return RES_ERROR;
            }
            // A device that reports a failed write-back makes the sync fail.
            return ret == ky_const_none || (int_value(ret, &v) && v == 0) ? RES_OK : RES_ERROR;
        case GET_SECTOR_COUNT:
            // The order of the tests matters: ret is set only if the request succeeded, and v only
            // if ret is an int. There is no default size, so None is an error here.
            if (!protected_ioctl(vfs, KY_BLOCKDEV_IOCTL_BLOCK_COUNT, &ret) || !int_value(ret, &v) || v < 0) {
                return RES_ERROR;
            }
            *static_cast<LBA_t *>(buff) = (LBA_t)v;
            return RES_OK;
        case GET_SECTOR_SIZE:
            if (!protected_ioctl(vfs, KY_BLOCKDEV_IOCTL_BLOCK_SIZE, &ret)) {
                return RES_ERROR;
            }
            // None means the device does not answer this request, and 512 is assumed. Other
            // answers must fit the engine's 16-bit sector size.
            if (ret == ky_const_none) {
                v = 512;
            } else if (!int_value(ret, &v) || v <= 0 || v > 0xFFFF) {
                return RES_ERROR;
            }
            *static_cast<WORD *>(buff) = (WORD)v;
            // python_rw sizes its buffers with this value, so it must match what the engine uses:
            // with 4096, two blocks make 8192 bytes.
            vfs->blockdev.block_size = (size_t)v;
            return RES_OK;
        case GET_BLOCK_SIZE:
            *static_cast<DWORD *>(buff) = 1;
            return RES_OK;
        default:
            return RES_PARERR;
    }
}

// None or 0 from the device counts as ready. A ready volume that Python may not write is reported
// as protected, so the engine refuses changes on it.
static DSTATUS status_after(fs_user_mount_t *vfs, bool ok, ky_obj_t ret) {
    ky_int_t v;
    if (ok && (ret == ky_const_none || (int_value(ret, &v) && v == 0))) {
        return filesystem_is_writable_by_python(vfs) ? 0 : STA_PROTECT;
    }
    return STA_NOINIT;
}

DSTATUS disk_initialize(void *drv) {
    fs_user_mount_t *vfs = drive(drv);
    if (vfs == nullptr) {
        return STA_NOINIT;
    }
    ky_obj_t ret = ky_const_none;
    bool ok = true;
    // Devices without ioctl have no init step and count as ready.
    if (vfs->blockdev.flags & BLOCKDEV_FLAG_HAVE_IOCTL) {
        ok = protected_ioctl(vfs, KY_BLOCKDEV_IOCTL_INIT, &ret);
    }
    return status_after(vfs, ok, ret);
}

DSTATUS disk_status(void *drv) {
    fs_user_mount_t *vfs = drive(drv);
    if (vfs == nullptr) {
        return STA_NOINIT;
    }
    // Does not contact the device; it only reflects the current flags, so a changed write right
    // shows at the next status request.
    return status_after(vfs, true, ky_const_none);
}
