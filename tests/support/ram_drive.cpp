/*
 * Keeps a FAT volume in one byte vector and serves it through callbacks that copy blocks and
 * answer size queries. Mounting sizes the vector, wires the callbacks into the volume, formats it
 * and publishes it to the interpreter. Writing files uses that same static volume, so a successful
 * mount must come first.
 */
#include "tests/support/ram_drive.h"

#include <string.h>

#include <string>
#include <vector>

#include "extmod/vfs_fat.h"
#include "py/kystate.h"

namespace {

constexpr size_t BLOCK = 512;

std::vector<uint8_t> blocks;
fs_user_mount_t volume;
ky_vfs_mount_t mount;

int read_blocks(void *self, uint8_t *buf, uint32_t block, uint32_t count) {
    (void)self;
    // Widening first keeps the sum from wrapping at 32 bits where size_t is 64 bits. On a 64-block
    // drive, block 63 with count 1 gives 64 and passes; count 2 gives 65 and fails before any
    // copy.
    if ((size_t)block + count > blocks.size() / BLOCK) {
        return -KY_EIO;
    }
    memcpy(buf, blocks.data() + (size_t)block * BLOCK, (size_t)count * BLOCK);
    return 0;
}

int write_blocks(void *self, uint8_t *buf, uint32_t block, uint32_t count) {
    (void)self;
    if ((size_t)block + count > blocks.size() / BLOCK) {
        return -KY_EIO;
    }
    memcpy(blocks.data() + (size_t)block * BLOCK, buf, (size_t)count * BLOCK);
    return 0;
}

bool control(void *self, uint32_t op, uint32_t arg, uint32_t *out) {
    (void)self;
    (void)arg;
    *out = 0;
    switch (op) {
        case KY_BLOCKDEV_IOCTL_BLOCK_COUNT:
            *out = (uint32_t)(blocks.size() / BLOCK);
            return true;
        case KY_BLOCKDEV_IOCTL_BLOCK_SIZE:
            *out = BLOCK;
            return true;
        case KY_BLOCKDEV_IOCTL_INIT:
        case KY_BLOCKDEV_IOCTL_DEINIT:
        case KY_BLOCKDEV_IOCTL_SYNC:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool ram_drive_mount(size_t n_blocks) {
    blocks.assign(n_blocks * BLOCK, 0);
    memset(&volume, 0, sizeof(volume));
    volume.base.type = &ky_type_vfs_fat;
    volume.blockdev.flags = BLOCKDEV_FLAG_NATIVE | BLOCKDEV_FLAG_HAVE_IOCTL;
    volume.blockdev.block_size = BLOCK;
    volume.blockdev.readblocks[1] = (ky_obj_t)(uintptr_t)&volume.blockdev;
    volume.blockdev.readblocks[2] = (ky_obj_t)(uintptr_t)read_blocks;
    volume.blockdev.writeblocks[0] = (ky_obj_t)(uintptr_t)&volume.blockdev;
    volume.blockdev.writeblocks[1] = (ky_obj_t)(uintptr_t)&volume.blockdev;
    volume.blockdev.writeblocks[2] = (ky_obj_t)(uintptr_t)write_blocks;
    volume.blockdev.u.ioctl[1] = (ky_obj_t)(uintptr_t)&volume.blockdev;
    volume.blockdev.u.ioctl[2] = (ky_obj_t)(uintptr_t)control;
    volume.fatfs.drv = &volume;
    volume.fatfs.part = 0;
    uint8_t work[FF_SS];
    if (f_mkfs(&volume.fatfs, FM_FAT | FM_SFD, 0, work, sizeof(work)) != FR_OK ||
        f_mount(&volume.fatfs) != FR_OK) {
        return false;
    }
    // Reached only once the volume is formatted and mounted, so a failure leaves the mount table
    // as it was. The table keeps a pointer to this record, hence its static storage.
    mount.str = "/";
    mount.len = 1;
    mount.obj = ky_obj_from_ptr(&volume);
    mount.next = nullptr;
    KY_STATE_VM(vfs_mount_table) = &mount;
    KY_STATE_VM(vfs_cur) = &mount;
    return true;
}

bool ram_drive_write(const char *path, const void *data, size_t len) {
    std::string p = path;
    // Searching from index 1 skips the leading slash: "/lib/a/x.py" makes "/lib", then "/lib/a",
    // and leaves the last name to f_open.
    for (size_t slash = p.find('/', 1); slash != std::string::npos; slash = p.find('/', slash + 1)) {
        FRESULT r = f_mkdir(&volume.fatfs, p.substr(0, slash).c_str());
        if (r != FR_OK && r != FR_EXIST) {
            return false;
        }
    }
    FIL f;
    if (f_open(&volume.fatfs, &f, path, FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) {
        return false;
    }
    UINT n = 0;
    FRESULT r = f_write(&f, data, (UINT)len, &n);
    // Closing comes first so that it happens even after a failed write. A full volume shows up as
    // n < len with FR_OK.
    return f_close(&f) == FR_OK && r == FR_OK && n == len;
}
