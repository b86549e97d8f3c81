// busio.SPI: the board's SPI bus (made by board.SPI()).
#include "shared-bindings/busio/SPI.h"

#include "py/objfun.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "shared-bindings/busio/buffer_slice.h"
#include "shared-bindings/microcontroller/Pin.h"

// Gives scripts access to an SPI bus that the board code has set up from an OS device. Calling the
// type itself only checks its arguments and then always raises, because buses are defined in the
// device tree. The three transfer methods parse their arguments, require the lock, cut the buffer
// slices and call the port, whose false result becomes an OSError. Scripts normally take the lock,
// call configure to choose clock and mode, transfer, and unlock; SPIDevice runs the same sequence
// around a `with` block.
static ky_obj_t busio_spi_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    (void)type;
    enum { ARG_clock, ARG_MOSI, ARG_MISO, ARG_half_duplex };
    static const ky_arg_t allowed_args[] = {
        {KY_QSTR_clock, KY_ARG_REQUIRED | KY_ARG_OBJ, {.u_obj = KY_OBJ_NULL}},
        {KY_QSTR_MOSI, KY_ARG_OBJ, {.u_rom_obj = ky_const_none}},
        {KY_QSTR_MISO, KY_ARG_OBJ, {.u_rom_obj = ky_const_none}},
        {KY_QSTR_half_duplex, KY_ARG_KW_ONLY | KY_ARG_BOOL, {.u_bool = false}},
    };
    ky_arg_val_t vals[KY_ARRAY_SIZE(allowed_args)];
    ky_arg_parse_all_kw_array(n_args, n_kw, args, KY_ARRAY_SIZE(allowed_args), allowed_args, vals);
    validate_obj_is_free_pin(vals[ARG_clock].u_obj, KY_QSTR_clock);
    const mcu_pin_obj_t *mosi = validate_obj_is_free_pin_or_none(vals[ARG_MOSI].u_obj, KY_QSTR_mosi);
    const mcu_pin_obj_t *miso = validate_obj_is_free_pin_or_none(vals[ARG_MISO].u_obj, KY_QSTR_miso);
    // Either data pin may be None, but a bus with neither could carry no data in any direction.
    if (mosi == nullptr && miso == nullptr) {
        ky_raise_ValueError(KY_ERROR_TEXT("Must provide MISO or MOSI pin"));
    }
    ky_raise_NotImplementedError_varg(KY_ERROR_TEXT("Use device tree to define %q devices"), (qstr)KY_QSTR_SPI);
}

static busio_spi_obj_t *native(ky_obj_t self_in) { return ky_obj_to_ptr<busio_spi_obj_t>(self_in); }

// The transfer methods call this before they look at the buffers, so a missing lock is reported
// ahead of a bad range.
static void check_lock(busio_spi_obj_t *self) {
    if (!common_hal_busio_spi_has_lock(self)) {
        ky_raise_RuntimeError(KY_ERROR_TEXT("Function requires lock"));
    }
}

// The port tells only success or failure, so every failed transfer reaches the script as the same
// error number.
static void check_ok(bool ok) {
    if (!ok) {
        ky_raise_OSError(5);  // EIO
    }
}

static ky_obj_t busio_spi_deinit(ky_obj_t self_in) {
    common_hal_busio_spi_deinit(native(self_in));
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_1(busio_spi_deinit_obj, busio_spi_deinit);

// Ends the bus through deinit when a `with` block on it is left; merely giving up the lock is the
// job of unlock.
static ky_obj_t busio_spi___exit__(size_t n_args, const ky_obj_t *args) {
    (void)n_args;
    return busio_spi_deinit(args[0]);
}
static KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(busio_spi___exit___obj, 4, 4, busio_spi___exit__);

// Omitted keywords fall back to their defaults, not to the values set earlier:
// configure(baudrate=1000000) also puts polarity and phase at 0 and bits at 8. A caller that needs
// another mode must pass it each time.
static ky_obj_t busio_spi_configure(size_t n_args, const ky_obj_t *pos_args, ky_map_t *kw_args) {
    enum { ARG_baudrate, ARG_polarity, ARG_phase, ARG_bits };
    static const ky_arg_t allowed_args[] = {
        {KY_QSTR_baudrate, KY_ARG_KW_ONLY | KY_ARG_INT, {.u_int = 100000}},
        {KY_QSTR_polarity, KY_ARG_KW_ONLY | KY_ARG_INT, {.u_int = 0}},
        {KY_QSTR_phase, KY_ARG_KW_ONLY | KY_ARG_INT, {.u_int = 0}},
        {KY_QSTR_bits, KY_ARG_KW_ONLY | KY_ARG_INT, {.u_int = 8}},
    };
    busio_spi_obj_t *self = native(pos_args[0]);
    ky_arg_val_t a[KY_ARRAY_SIZE(allowed_args)];
    ky_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KY_ARRAY_SIZE(allowed_args), allowed_args, a);
    // A clock of zero or below has no meaning to the controller.
    ky_int_t baudrate = ky_arg_validate_int_min(a[ARG_baudrate].u_int, 1, KY_QSTR_baudrate);
    // The range checks come before the casts, so a value such as 256 raises instead of wrapping to
    // 0. All four settings are checked before the port call, so one bad value changes nothing on
    // the bus.
    uint8_t polarity = (uint8_t)ky_arg_validate_int_range(a[ARG_polarity].u_int, 0, 1, KY_QSTR_polarity);
    uint8_t phase = (uint8_t)ky_arg_validate_int_range(a[ARG_phase].u_int, 0, 1, KY_QSTR_phase);
    // Words of 8 or 9 bits are the only sizes accepted.
    uint8_t bits = (uint8_t)ky_arg_validate_int_range(a[ARG_bits].u_int, 8, 9, KY_QSTR_bits);
    common_hal_busio_spi_configure(self, (uint32_t)baudrate, polarity, phase, bits);
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_KW(busio_spi_configure_obj, 1, busio_spi_configure);

static ky_obj_t busio_spi_try_lock(ky_obj_t self_in) {
    return ky_obj_new_bool(common_hal_busio_spi_try_lock(native(self_in)));
}
static KY_DEFINE_CONST_FUN_OBJ_1(busio_spi_try_lock_obj, busio_spi_try_lock);

static ky_obj_t busio_spi_unlock(ky_obj_t self_in) {
    common_hal_busio_spi_unlock(native(self_in));
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_1(busio_spi_unlock_obj, busio_spi_unlock);

// Sends a slice and returns nothing of what arrives meanwhile. There is no minimum length, so an
// empty slice is passed to the port with length 0.
static ky_obj_t busio_spi_write(size_t n_args, const ky_obj_t *pos_args, ky_map_t *kw_args) {
    enum { ARG_buffer, ARG_start, ARG_end };
    static const ky_arg_t allowed_args[] = {
        {KY_QSTR_buffer, KY_ARG_REQUIRED | KY_ARG_OBJ, {.u_obj = KY_OBJ_NULL}},
        {KY_QSTR_start, KY_ARG_KW_ONLY | KY_ARG_INT, {.u_int = 0}},
        {KY_QSTR_end, KY_ARG_KW_ONLY | KY_ARG_INT, {.u_int = BUS_SLICE_END_MAX}},
    };
    busio_spi_obj_t *self = native(pos_args[0]);
    ky_arg_val_t a[KY_ARRAY_SIZE(allowed_args)];
    ky_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KY_ARRAY_SIZE(allowed_args), allowed_args, a);
    check_lock(self);
    bus_slice_t s = bus_buffer_slice(a[ARG_buffer].u_obj, a[ARG_start].u_int, a[ARG_end].u_int, KY_BUFFER_READ);
    check_ok(common_hal_busio_spi_write(self, s.buf, s.len));
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_KW(busio_spi_write_obj, 1, busio_spi_write);

// SPI moves data both ways at once, so something must be sent for each byte received; write_value
// is that filler, 0 unless given.
static ky_obj_t busio_spi_readinto(size_t n_args, const ky_obj_t *pos_args, ky_map_t *kw_args) {
    enum { ARG_buffer, ARG_start, ARG_end, ARG_write_value };
    static const ky_arg_t allowed_args[] = {
        {KY_QSTR_buffer, KY_ARG_REQUIRED | KY_ARG_OBJ, {.u_obj = KY_OBJ_NULL}},
        {KY_QSTR_start, KY_ARG_KW_ONLY | KY_ARG_INT, {.u_int = 0}},
        {KY_QSTR_end, KY_ARG_KW_ONLY | KY_ARG_INT, {.u_int = BUS_SLICE_END_MAX}},
        {KY_QSTR_write_value, KY_ARG_KW_ONLY | KY_ARG_INT, {.u_int = 0}},
    };
    busio_spi_obj_t *self = native(pos_args[0]);
    ky_arg_val_t a[KY_ARRAY_SIZE(allowed_args)];
    ky_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KY_ARRAY_SIZE(allowed_args), allowed_args, a);
    check_lock(self);
    bus_slice_t s = bus_buffer_slice(a[ARG_buffer].u_obj, a[ARG_start].u_int, a[ARG_end].u_int, KY_BUFFER_WRITE);
    // Must fit one byte. It is checked before the transfer starts, so a bad value leaves the
    // buffer untouched.
    uint8_t write_value = (uint8_t)ky_arg_validate_int_range(a[ARG_write_value].u_int, 0, 255, KY_QSTR_write_value);
    check_ok(common_hal_busio_spi_read(self, s.buf, s.len, write_value));
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_KW(busio_spi_readinto_obj, 1, busio_spi_readinto);

// Sends one slice while receiving into the other. The two may start at different offsets, but must
// be equally long.
static ky_obj_t busio_spi_write_readinto(size_t n_args, const ky_obj_t *pos_args, ky_map_t *kw_args) {
    enum { ARG_out_buffer, ARG_in_buffer, ARG_out_start, ARG_out_end, ARG_in_start, ARG_in_end };
    static const ky_arg_t allowed_args[] = {
        {KY_QSTR_out_buffer, KY_ARG_REQUIRED | KY_ARG_OBJ, {.u_obj = KY_OBJ_NULL}},
        {KY_QSTR_in_buffer, KY_ARG_REQUIRED | KY_ARG_OBJ, {.u_obj = KY_OBJ_NULL}},
        {KY_QSTR_out_start, KY_ARG_KW_ONLY | KY_ARG_INT, {.u_int = 0}},
        {KY_QSTR_out_end, KY_ARG_KW_ONLY | KY_ARG_INT, {.u_int = BUS_SLICE_END_MAX}},
        {KY_QSTR_in_start, KY_ARG_KW_ONLY | KY_ARG_INT, {.u_int = 0}},
        {KY_QSTR_in_end, KY_ARG_KW_ONLY | KY_ARG_INT, {.u_int = BUS_SLICE_END_MAX}},
    };
    busio_spi_obj_t *self = native(pos_args[0]);
    ky_arg_val_t a[KY_ARRAY_SIZE(allowed_args)];
    ky_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KY_ARRAY_SIZE(allowed_args), allowed_args, a);
    check_lock(self);
    bus_slice_t out =
        bus_buffer_slice(a[ARG_out_buffer].u_obj, a[ARG_out_start].u_int, a[ARG_out_end].u_int, KY_BUFFER_READ);
    bus_slice_t in =
        bus_buffer_slice(a[ARG_in_buffer].u_obj, a[ARG_in_start].u_int, a[ARG_in_end].u_int, KY_BUFFER_WRITE);
    // Each byte sent brings one byte back, so a single length has to serve both. A 4-byte
    // out_buffer with out_start=1 matches a 3-byte in_buffer; without out_start it would be 4
    // against 3 and raise.
    if (out.len != in.len) {
        ky_raise_ValueError(KY_ERROR_TEXT("buffer slices must be of equal length"));
    }
    check_ok(common_hal_busio_spi_transfer(self, out.buf, in.buf, out.len));
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_KW(busio_spi_write_readinto_obj, 1, busio_spi_write_readinto);

// Handles the frequency attribute and leaves other names to the normal lookup. On entry dest[0] is
// KY_OBJ_NULL for a read and something else for a store or delete.
static void busio_spi_attr(ky_obj_t self_in, qstr attr, ky_obj_t *dest) {
    if (attr != KY_QSTR_frequency) {
        if (dest[0] == KY_OBJ_NULL) {
            // Tells the runtime to go on searching in the locals dict; without it, names such as
            // write or try_lock would not be found, since this handler is asked first.
            dest[1] = KY_OBJ_SENTINEL;  // methods are in the locals dict
        }
        return;
    }
    // Only reads are answered. A store leaves dest untouched, which marks it as not handled, so
    // frequency is read-only.
    if (dest[0] == KY_OBJ_NULL) {
        // Asks the port on each read and needs no lock. The unsigned conversion keeps large values
        // from turning negative.
        dest[0] = ky_obj_new_int_from_uint(common_hal_busio_spi_get_frequency(native(self_in)));
    }
}

// __enter__ returns the bus unchanged and does not lock it, so try_lock is still needed inside a
// `with` block.
static const ky_rom_map_elem_t busio_spi_locals_table[] = {
    {KY_ROM_QSTR(KY_QSTR_deinit), KY_ROM_PTR(&busio_spi_deinit_obj)},
    {KY_ROM_QSTR(KY_QSTR___del__), KY_ROM_PTR(&busio_spi_deinit_obj)},
    {KY_ROM_QSTR(KY_QSTR___enter__), KY_ROM_PTR(&ky_identity_obj)},
    {KY_ROM_QSTR(KY_QSTR___exit__), KY_ROM_PTR(&busio_spi___exit___obj)},
    {KY_ROM_QSTR(KY_QSTR_configure), KY_ROM_PTR(&busio_spi_configure_obj)},
    {KY_ROM_QSTR(KY_QSTR_try_lock), KY_ROM_PTR(&busio_spi_try_lock_obj)},
    {KY_ROM_QSTR(KY_QSTR_unlock), KY_ROM_PTR(&busio_spi_unlock_obj)},
    {KY_ROM_QSTR(KY_QSTR_readinto), KY_ROM_PTR(&busio_spi_readinto_obj)},
    {KY_ROM_QSTR(KY_QSTR_write), KY_ROM_PTR(&busio_spi_write_obj)},
    {KY_ROM_QSTR(KY_QSTR_write_readinto), KY_ROM_PTR(&busio_spi_write_readinto_obj)},
};
static KY_DEFINE_CONST_DICT(busio_spi_locals, busio_spi_locals_table);

KY_DEFINE_CONST_OBJ_TYPE(busio_spi_type, KY_QSTR_SPI, KY_TYPE_FLAG_NONE, KY_SLOT(make_new, busio_spi_make_new),
                         KY_SLOT(attr, busio_spi_attr),
                         KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&busio_spi_locals)));
