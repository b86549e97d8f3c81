// The block-device protocol: how a volume reads and writes its blocks,
// either through native functions (the internal flash, SD cards) or through
// the readblocks/writeblocks/ioctl methods of a Python object.
#include <string.h>

#include "extmod/vfs.h"
#include "py/objarray.h"
#include "py/objint.h"
#include "py/runtime.h"

// Binds a device object to a volume, then forwards block reads, writes and control requests to it.
// Init must run first, because it fills the method slots and sets the flags that the other
// functions branch on. For a native device, word 2 of a slot is a C function pointer and word 1
// its first argument. For a Python device, words 0 and 1 hold the loaded method and words 2 and 3
// receive the arguments of each call. The ioctl slot shares a union with the older sync and count
// slots, so BLOCKDEV_FLAG_HAVE_IOCTL tells which member is valid.
void ky_vfs_blockdev_init(ky_vfs_blockdev_t *self, ky_obj_t bdev) {
    const ky_vfs_blockdev_p_t *native =
        static_cast<const ky_vfs_blockdev_p_t *>(ky_proto_get(KY_VFS_BLOCKDEV_PROTOCOL_NAME, bdev));
    if (native != nullptr) {
        // Word 0 keeps the device object reachable from the volume.
        self->flags |= BLOCKDEV_FLAG_NATIVE | BLOCKDEV_FLAG_HAVE_IOCTL;
        self->readblocks[0] = bdev;
        self->readblocks[1] = bdev;
        self->readblocks[2] = (ky_obj_t)(uintptr_t)native->readblocks;
        self->writeblocks[0] = bdev;
        self->writeblocks[1] = bdev;
        self->writeblocks[2] = (ky_obj_t)(uintptr_t)native->writeblocks;
        self->u.ioctl[0] = bdev;
        self->u.ioctl[1] = bdev;
        self->u.ioctl[2] = (ky_obj_t)(uintptr_t)native->ioctl;
        return;
    }
    ky_load_method(bdev, KY_QSTR_readblocks, self->readblocks);
    // A missing writeblocks leaves word 0 null, which ky_vfs_blockdev_write later reports as a
    // read-only device.
    ky_load_method_maybe(bdev, KY_QSTR_writeblocks, self->writeblocks);
    ky_load_method_maybe(bdev, KY_QSTR_ioctl, self->u.ioctl);
    if (self->u.ioctl[0] != KY_OBJ_NULL) {
        self->flags |= BLOCKDEV_FLAG_HAVE_IOCTL;
    } else {
        ky_load_method_maybe(bdev, KY_QSTR_sync, self->u.old.sync);
        // Without ioctl, count is the only source of the device's size, so it is required here
        // while sync stays optional.
        ky_load_method(bdev, KY_QSTR_count, self->u.old.count);
    }
}

// A Python device's answer to readblocks/writeblocks: None or True is
// success, False an I/O error, 0 or a negative int is passed back (a
// negative errno), anything else is an invalid answer.
static int rw_result(ky_obj_t ret) {
    if (ret == ky_const_none || ret == ky_const_true) {
        return 0;
    }
    if (ret == ky_const_false) {
        return -KY_EIO;
    }
    if (ky_obj_is_small_int(ret) || ky_obj_is_type(ret, &ky_type_int)) {
        ky_int_t v = ky_obj_get_int(ret);
        // Zero stays the only success value: 0 gives 0, -5 gives -5, and 3 becomes -KY_EINVAL.
        return v <= 0 ? (int)v : -KY_EINVAL;
    }
    return -KY_EINVAL;
}

static int python_rw(ky_obj_t *meth, size_t block_num, size_t num_blocks, size_t block_size, uint8_t *buf) {
    size_t len;
    // A wrapped product would give the device a buffer length that does not match the blocks asked
    // for.
    if (__builtin_mul_overflow(num_blocks, block_size, &len)) {
        return -KY_EINVAL;
    }
    meth[2] = ky_obj_new_int_from_uint(block_num);
    // The bytearray refers to buf itself, so a device's readblocks fills the caller's memory with
    // no copy back.
    meth[3] = ky_obj_new_bytearray_by_ref(len, buf);
    return rw_result(ky_call_method_n_kw(2, 0, meth));
}

int ky_vfs_blockdev_read(ky_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, uint8_t *buf) {
    if (self->flags & BLOCKDEV_FLAG_NATIVE) {
        ky_vfs_native_rw_t f = reinterpret_cast<ky_vfs_native_rw_t>(self->readblocks[2]);
        return f(reinterpret_cast<void *>(self->readblocks[1]), buf, (uint32_t)block_num, (uint32_t)num_blocks);
    }
    return python_rw(self->readblocks, block_num, num_blocks, self->block_size, buf);
}

int ky_vfs_blockdev_write(ky_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, const uint8_t *buf) {
    if (self->writeblocks[0] == KY_OBJ_NULL) {
        return -KY_EROFS;
    }
    if (self->flags & BLOCKDEV_FLAG_NATIVE) {
        ky_vfs_native_rw_t f = reinterpret_cast<ky_vfs_native_rw_t>(self->writeblocks[2]);
        return f(reinterpret_cast<void *>(self->writeblocks[1]), const_cast<uint8_t *>(buf), (uint32_t)block_num,
                 (uint32_t)num_blocks);
    }
    return python_rw(self->writeblocks, block_num, num_blocks, self->block_size, const_cast<uint8_t *>(buf));
}

ky_obj_t ky_vfs_blockdev_ioctl(ky_vfs_blockdev_t *self, uintptr_t cmd, uintptr_t arg) {
    if (self->flags & BLOCKDEV_FLAG_HAVE_IOCTL) {
        if (self->flags & BLOCKDEV_FLAG_NATIVE) {
            ky_vfs_native_ioctl_t f = reinterpret_cast<ky_vfs_native_ioctl_t>(self->u.ioctl[2]);
            uint32_t out = 0;
            // A true result means out holds an answer, which becomes an int; false becomes None,
            // the same reply a Python device gives for a request it does not handle.
            if (f(reinterpret_cast<void *>(self->u.ioctl[1]), (uint32_t)cmd, (uint32_t)arg, &out)) {
                return ky_obj_new_int_from_uint(out);
            }
            return ky_const_none;
        }
        self->u.ioctl[2] = ky_obj_new_small_int((ky_int_t)cmd);
        self->u.ioctl[3] = ky_obj_new_int_from_uint(arg);
        return ky_call_method_n_kw(2, 0, self->u.ioctl);
    }
    // Devices without ioctl get a small emulation. Requests other than sync and block count yield
    // None, which the disk layer takes as success for init and as 512 bytes for the block size.
    switch (cmd) {
        case KY_BLOCKDEV_IOCTL_SYNC:
            if (self->u.old.sync[0] != KY_OBJ_NULL) {
                ky_call_method_n_kw(0, 0, self->u.old.sync);
            }
            return ky_const_none;
        case KY_BLOCKDEV_IOCTL_BLOCK_COUNT:
            return ky_call_method_n_kw(0, 0, self->u.old.count);
        default:
            return ky_const_none;
    }
}
