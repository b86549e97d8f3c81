// The internal drive's native block device: the flash blocks behind a
// made-up partition table in block 0, the control requests of the FAT glue,
// and the lazy flush that brings written data to flash about a second after
// the first write.
#include <string.h>

#include "extmod/vfs_fat.h"
#include "supervisor/filesystem.h"
#include "supervisor/internal_flash.h"
#include "supervisor/shared/tick.h"

// Set by the first write after a flush, together with the supervisor tick
// that counts down to the next flush; both change only under the flash lock,
// so the USB thread and the main thread cannot get them out of step.
static bool filesystem_dirty = false;

static void build_partition_table(uint8_t *buf) {
    uint32_t count = supervisor_flash_get_block_count();
    memset(buf, 0, FLASH_BLOCK_SIZE);
    uint8_t chs = count == 0 ? 0x00 : 0xFF;
    buf[446] = 0x00;
    buf[447] = buf[448] = buf[449] = chs;
    buf[450] = 0x06;
    buf[451] = buf[452] = buf[453] = chs;
    buf[454] = 1;
    buf[458] = (uint8_t)count;
    buf[459] = (uint8_t)(count >> 8);
    buf[460] = (uint8_t)(count >> 16);
    buf[461] = (uint8_t)(count >> 24);
    buf[510] = 0x55;
    buf[511] = 0xAA;
}

static int flash_read_blocks(void *self, uint8_t *dest, uint32_t block, uint32_t num_blocks) {
    (void)self;
    if (num_blocks == 0) {
        return 0;
    }
    if (block == 0) {
        build_partition_table(dest);
        if (num_blocks == 1) {
            return 0;
        }
        return supervisor_flash_read_blocks(dest + FLASH_BLOCK_SIZE, 0, num_blocks - 1);
    }
    return supervisor_flash_read_blocks(dest, block - 1, num_blocks);
}

static int flash_write_blocks(void *self, uint8_t *src, uint32_t block, uint32_t num_blocks) {
    (void)self;
    if (num_blocks == 0) {
        return 0;
    }
    if (block == 0) {
        // The partition table is made up on every read: a write of it alone
        // is accepted and changes nothing.
        return num_blocks == 1 ? 0 : 1;
    }
    supervisor_flash_lock();
    if (!filesystem_dirty) {
        filesystem_dirty = true;
        supervisor_enable_tick();
    }
    int r = supervisor_flash_write_blocks(src, block - 1, num_blocks);
    supervisor_flash_unlock();
    return r;
}

bool supervisor_flash_flush(void) {
    supervisor_flash_lock();
    bool ok = port_internal_flash_flush();
    bool was_dirty = filesystem_dirty;
    if (ok) {
        filesystem_dirty = false;
    }
    supervisor_flash_unlock();
    if (ok && was_dirty) {
        supervisor_disable_tick();
    }
    // On failure the data stays dirty and the tick keeps counting, so the
    // next countdown tries the write-back again.
    return ok;
}

static bool flash_ioctl(void *self, uint32_t op, uint32_t arg, uint32_t *out) {
    (void)self;
    (void)arg;
    *out = 0;
    switch (op) {
        case KY_BLOCKDEV_IOCTL_INIT:
            supervisor_flash_init();
            return true;
        case KY_BLOCKDEV_IOCTL_DEINIT:
        case KY_BLOCKDEV_IOCTL_SYNC:
            // A failed write-back is reported, so a sync cannot pass for
            // success while the data is not on flash.
            *out = supervisor_flash_flush() ? 0 : (uint32_t)-KY_EIO;
            return true;
        case KY_BLOCKDEV_IOCTL_BLOCK_COUNT:
            *out = supervisor_flash_get_block_count() + 1;
            return true;
        case KY_BLOCKDEV_IOCTL_BLOCK_SIZE:
            *out = FLASH_BLOCK_SIZE;
            return true;
        default:
            return false;
    }
}

void supervisor_flash_init_vfs(fs_user_mount_t *vfs) {
    vfs->base.type = &ky_type_vfs_fat;
    vfs->blockdev.flags |= BLOCKDEV_FLAG_NATIVE | BLOCKDEV_FLAG_HAVE_IOCTL;
    vfs->blockdev.block_size = FLASH_BLOCK_SIZE;
    vfs->fatfs.drv = vfs;
    vfs->fatfs.part = 1;
    vfs->blockdev.readblocks[0] = KY_OBJ_NULL;
    vfs->blockdev.readblocks[1] = (ky_obj_t)(uintptr_t)&vfs->blockdev;
    vfs->blockdev.readblocks[2] = (ky_obj_t)(uintptr_t)flash_read_blocks;
    vfs->blockdev.writeblocks[0] = (ky_obj_t)(uintptr_t)&vfs->blockdev;
    vfs->blockdev.writeblocks[1] = (ky_obj_t)(uintptr_t)&vfs->blockdev;
    vfs->blockdev.writeblocks[2] = (ky_obj_t)(uintptr_t)flash_write_blocks;
    vfs->blockdev.u.ioctl[0] = KY_OBJ_NULL;
    vfs->blockdev.u.ioctl[1] = (ky_obj_t)(uintptr_t)&vfs->blockdev;
    vfs->blockdev.u.ioctl[2] = (ky_obj_t)(uintptr_t)flash_ioctl;
}
