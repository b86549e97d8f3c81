// sdcardio.SDCard: an SD card on an SPI bus, usable as the block device of
// a FAT volume: storage.mount(storage.VfsFat(sd), "/sd").
#include "shared-bindings/sdcardio/SDCard.h"

#include "extmod/vfs.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "shared-bindings/util/util.h"

// Gives one SD card two faces over the same common_hal functions: Python methods, and native
// entries that a FAT volume calls directly. A Python transfer passes through native, block_number
// and block_buffer, which reject a deinitialised card and bad arguments, and check_result then
// turns a negative result into OSError. The native block entries take the card as an untyped
// pointer and return negative errors instead. Both sides count in blocks of 512 bytes. The
// constructor checks the bus and baud rate, gives the object known field values and only then
// starts the card.
static ky_obj_t sdcardio_sdcard_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw,
                                         const ky_obj_t *args) {
    (void)type;
    enum { ARG_spi, ARG_cs, ARG_baudrate };
    static const ky_arg_t allowed_args[] = {
        {KY_QSTR_spi, KY_ARG_REQUIRED | KY_ARG_OBJ, {.u_obj = KY_OBJ_NULL}},
        {KY_QSTR_cs, KY_ARG_REQUIRED | KY_ARG_OBJ, {.u_obj = KY_OBJ_NULL}},
        {KY_QSTR_baudrate, KY_ARG_INT, {.u_int = 8000000}},
    };
    ky_arg_val_t a[KY_ARRAY_SIZE(allowed_args)];
    ky_arg_parse_all_kw_array(n_args, n_kw, args, KY_ARRAY_SIZE(allowed_args), allowed_args, a);
    // The bus must be a busio SPI object, since it is cast to one below; cs is passed on as a
    // plain object for the construct step to interpret.
    ky_obj_t spi = ky_arg_validate_type(a[ARG_spi].u_obj, &busio_spi_type, KY_QSTR_spi);
    ky_int_t baudrate = ky_arg_validate_int_min(a[ARG_baudrate].u_int, 1, KY_QSTR_baudrate);
    sdcardio_sdcard_obj_t *self = ky_obj_malloc_with_finaliser(sdcardio_sdcard_obj_t, &sdcardio_sdcard_type);
    // Construct raises when the card does not answer, and the finaliser can later run deinit on
    // that half-made object. These fields must hold known values before that can happen.
    self->bus = nullptr;
    self->cs = nullptr;
    self->persistent_mount = false;
    common_hal_sdcardio_sdcard_construct(self, ky_obj_to_ptr<busio_spi_obj_t>(spi), a[ARG_cs].u_obj, (int)baudrate);
    return ky_obj_from_ptr(self);
}

// Liveness check for the methods that need a working card; deinit does without it.
static sdcardio_sdcard_obj_t *native(ky_obj_t self_in) {
    sdcardio_sdcard_obj_t *self = ky_obj_to_ptr<sdcardio_sdcard_obj_t>(self_in);
    if (common_hal_sdcardio_sdcard_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

// Zero and positive results pass; -5 becomes OSError(5).
static void check_result(int r) {
    if (r < 0) {
        ky_raise_OSError(-r);
    }
}

static ky_obj_t sdcardio_sdcard_count(ky_obj_t self_in) {
    return ky_obj_new_int_from_uint(common_hal_sdcardio_sdcard_get_blockcount(native(self_in)));
}
static KY_DEFINE_CONST_FUN_OBJ_1(sdcardio_sdcard_count_obj, sdcardio_sdcard_count);

static ky_obj_t sdcardio_sdcard_deinit(ky_obj_t self_in) {
    // No liveness check here: __del__ shares this function and may run after an explicit deinit.
    common_hal_sdcardio_sdcard_deinit(ky_obj_to_ptr<sdcardio_sdcard_obj_t>(self_in));
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_1(sdcardio_sdcard_deinit_obj, sdcardio_sdcard_deinit);

// Gets the caller's memory with the access given in flags and insists on whole blocks. A length of
// 1024 passes; 1000 leaves a remainder of 488 and raises ValueError. A length of 0 also passes, so
// callers handle it themselves.
static ky_buffer_info_t block_buffer(ky_obj_t buf, ky_uint_t flags) {
    ky_buffer_info_t info;
    ky_get_buffer(buf, &info, flags | KY_BUFFER_RAISE_IF_UNSUPPORTED);
    if (info.len % 512 != 0) {
        ky_raise_ValueError_varg(KY_ERROR_TEXT("Buffer must be a multiple of %d bytes"), 512);
    }
    return info;
}

static uint32_t block_number(ky_obj_t n) {
    // Negative numbers must be stopped before the cast, which would turn -1 into block 4294967295.
    return (uint32_t)ky_arg_validate_int_min(ky_obj_get_int(n), 0, KY_QSTR_start_block);
}

static ky_obj_t sdcardio_sdcard_readblocks(ky_obj_t self_in, ky_obj_t start_block, ky_obj_t buf) {
    sdcardio_sdcard_obj_t *self = native(self_in);
    uint32_t start = block_number(start_block);
    // Reading the card writes to the buffer, so it must be writable: a bytearray works, a bytes
    // object raises.
    ky_buffer_info_t info = block_buffer(buf, KY_BUFFER_WRITE);
    // An empty buffer sends nothing to the card, but the card state and both arguments have been
    // checked by now.
    if (info.len > 0) {
        // The block count comes from the buffer length: 1536 bytes read 3 blocks.
        check_result(common_hal_sdcardio_sdcard_readblocks(self, start, static_cast<uint8_t *>(info.buf),
                                                           (uint32_t)(info.len / 512)));
    }
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_3(sdcardio_sdcard_readblocks_obj, sdcardio_sdcard_readblocks);

static ky_obj_t sdcardio_sdcard_writeblocks(ky_obj_t self_in, ky_obj_t start_block, ky_obj_t buf) {
    sdcardio_sdcard_obj_t *self = native(self_in);
    uint32_t start = block_number(start_block);
    // Read access is enough here, so constant data such as a bytes object can be written to the
    // card.
    ky_buffer_info_t info = block_buffer(buf, KY_BUFFER_READ);
    if (info.len > 0) {
        check_result(common_hal_sdcardio_sdcard_writeblocks(self, start, static_cast<const uint8_t *>(info.buf),
                                                            (uint32_t)(info.len / 512)));
    }
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_3(sdcardio_sdcard_writeblocks_obj, sdcardio_sdcard_writeblocks);

static ky_obj_t sdcardio_sdcard_sync(ky_obj_t self_in) {
    check_result(common_hal_sdcardio_sdcard_sync(native(self_in)));
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_1(sdcardio_sdcard_sync_obj, sdcardio_sdcard_sync);

// ---- Native entries for a FAT volume on the card ----

static sdcardio_sdcard_obj_t *volume_card(void *self) { return static_cast<sdcardio_sdcard_obj_t *>(self); }

// The volume passes the buffer before the block number, the reverse of the common_hal order, so
// the arguments are swapped in the call. A deinitialised card gives -EIO, which the file system
// can handle as a failed transfer.
static int native_readblocks(void *self, uint8_t *buf, uint32_t block, uint32_t count) {
    sdcardio_sdcard_obj_t *card = volume_card(self);
    if (common_hal_sdcardio_sdcard_deinited(card)) {
        return -KY_EIO;
    }
    return common_hal_sdcardio_sdcard_readblocks(card, block, buf, count);
}

// The table's signature has a non-const buffer, but the write function takes it as const, so the
// caller's data is not modified.
static int native_writeblocks(void *self, uint8_t *buf, uint32_t block, uint32_t count) {
    sdcardio_sdcard_obj_t *card = volume_card(self);
    if (common_hal_sdcardio_sdcard_deinited(card)) {
        return -KY_EIO;
    }
    return common_hal_sdcardio_sdcard_writeblocks(card, block, buf, count);
}

// Control requests from the volume: the return value says whether the request succeeded, and the
// answer goes through out.
static bool native_ioctl(void *self, uint32_t op, uint32_t arg, uint32_t *out) {
    (void)arg;
    sdcardio_sdcard_obj_t *card = volume_card(self);
    switch (op) {
        // Deinit from the volume only flushes, the same as sync. The card object stays usable, so
        // it can be mounted again or read directly.
        case KY_BLOCKDEV_IOCTL_DEINIT:
        case KY_BLOCKDEV_IOCTL_SYNC:
            *out = 0;
            // The order matters: short-circuiting keeps sync from being called on a deinitialised
            // card.
            return !common_hal_sdcardio_sdcard_deinited(card) && common_hal_sdcardio_sdcard_sync(card) == 0;
        case KY_BLOCKDEV_IOCTL_BLOCK_COUNT:
            *out = common_hal_sdcardio_sdcard_get_blockcount(native(ky_obj_from_ptr(card)));
            return true;
        // Must agree with the 512 used in block_buffer and in the transfer counts.
        case KY_BLOCKDEV_IOCTL_BLOCK_SIZE:
            *out = 512;
            return true;
        // Unknown requests report failure and leave out unwritten, so a caller must not read it
        // after false.
        default:
            return false;
    }
}

// The entries are matched by position: protocol name, read, write, ioctl.
static const ky_vfs_blockdev_p_t sdcard_blockdev_p = {
    KY_VFS_BLOCKDEV_PROTOCOL_NAME, native_readblocks, native_writeblocks, native_ioctl,
};

static const ky_rom_map_elem_t sdcardio_sdcard_locals_table[] = {
    {KY_ROM_QSTR(KY_QSTR_count), KY_ROM_PTR(&sdcardio_sdcard_count_obj)},
    {KY_ROM_QSTR(KY_QSTR_readblocks), KY_ROM_PTR(&sdcardio_sdcard_readblocks_obj)},
    {KY_ROM_QSTR(KY_QSTR_writeblocks), KY_ROM_PTR(&sdcardio_sdcard_writeblocks_obj)},
    {KY_ROM_QSTR(KY_QSTR_sync), KY_ROM_PTR(&sdcardio_sdcard_sync_obj)},
    {KY_ROM_QSTR(KY_QSTR_deinit), KY_ROM_PTR(&sdcardio_sdcard_deinit_obj)},
    {KY_ROM_QSTR(KY_QSTR___del__), KY_ROM_PTR(&sdcardio_sdcard_deinit_obj)},
};
static KY_DEFINE_CONST_DICT(sdcardio_sdcard_locals, sdcardio_sdcard_locals_table);

// The protocol slot is what offers the native entries to C++ code; the locals dictionary serves
// Python programs.
KY_DEFINE_CONST_OBJ_TYPE(sdcardio_sdcard_type, KY_QSTR_SDCard, KY_TYPE_FLAG_NONE,
                         KY_SLOT(make_new, sdcardio_sdcard_make_new), KY_SLOT(protocol, &sdcard_blockdev_p),
                         KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&sdcardio_sdcard_locals)));

static const ky_rom_map_elem_t sdcardio_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_sdcardio)},
    {KY_ROM_QSTR(KY_QSTR_SDCard), KY_ROM_PTR(&sdcardio_sdcard_type)},
};
static KY_DEFINE_CONST_DICT(sdcardio_module_globals, sdcardio_module_globals_table);

extern const ky_obj_module_t sdcardio_module;
constinit const ky_obj_module_t sdcardio_module = {{&ky_type_module},
                                                   const_cast<ky_obj_dict_t *>(&sdcardio_module_globals)};
