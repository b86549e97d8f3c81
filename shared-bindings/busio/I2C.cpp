// busio.I2C: the board's I2C bus (made by board.I2C()).
#include "shared-bindings/busio/I2C.h"

#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "shared-bindings/busio/buffer_slice.h"
#include "shared-bindings/microcontroller/Pin.h"

// Gives scripts locked, bounds-checked access to an I2C bus that the board code has set up from an
// OS device. Calling the type itself only checks the arguments and pins and then always raises, as
// buses are defined in the device tree. Each transfer follows one path: parse the arguments,
// require the lock, validate the address, cut the buffer slices, call the port function, and turn
// a nonzero result into an OSError. A script must therefore succeed with try_lock before it
// probes, scans or transfers, and call unlock afterwards.
static ky_obj_t busio_i2c_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    (void)type;
    enum { ARG_scl, ARG_sda, ARG_frequency, ARG_timeout };
    static const ky_arg_t allowed_args[] = {
        {KY_QSTR_scl, KY_ARG_REQUIRED | KY_ARG_OBJ, {.u_obj = KY_OBJ_NULL}},
        {KY_QSTR_sda, KY_ARG_REQUIRED | KY_ARG_OBJ, {.u_obj = KY_OBJ_NULL}},
        {KY_QSTR_frequency, KY_ARG_KW_ONLY | KY_ARG_INT, {.u_int = 100000}},
        {KY_QSTR_timeout, KY_ARG_KW_ONLY | KY_ARG_INT, {.u_int = 255}},
    };
    ky_arg_val_t vals[KY_ARRAY_SIZE(allowed_args)];
    ky_arg_parse_all_kw_array(n_args, n_kw, args, KY_ARRAY_SIZE(allowed_args), allowed_args, vals);
    validate_obj_is_free_pin(vals[ARG_scl].u_obj, KY_QSTR_scl);
    validate_obj_is_free_pin(vals[ARG_sda].u_obj, KY_QSTR_sda);
    ky_raise_NotImplementedError_varg(KY_ERROR_TEXT("Use device tree to define %q devices"), (qstr)KY_QSTR_I2C);
}

static busio_i2c_obj_t *native(ky_obj_t self_in) { return ky_obj_to_ptr<busio_i2c_obj_t>(self_in); }

// Called right after the arguments are parsed, so a missing lock is reported ahead of a bad
// address or buffer range.
static void check_lock(busio_i2c_obj_t *self) {
    if (!common_hal_busio_i2c_has_lock(self)) {
        ky_raise_RuntimeError(KY_ERROR_TEXT("Function requires lock"));
    }
}

// Accepts the 7-bit range only; 0x80 raises. The wider return type matches the address parameter
// of the port's transfer functions.
static uint16_t validate_address(ky_int_t address) {
    return (uint16_t)ky_arg_validate_int_range(address, 0, 0x7F, KY_QSTR_address);
}

// Passes the port's error number on unchanged, so the script can read it from the OSError.
static void check_result(int err) {
    if (err != 0) {
        ky_raise_OSError(err);
    }
}

static ky_obj_t busio_i2c_deinit(ky_obj_t self_in) {
    common_hal_busio_i2c_deinit(native(self_in));
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_1(busio_i2c_deinit_obj, busio_i2c_deinit);

// Leaving a `with` block on the bus shuts the bus down; it does not merely unlock it. The
// lock-only behaviour belongs to I2CDevice.
static ky_obj_t busio_i2c___exit__(size_t n_args, const ky_obj_t *args) {
    (void)n_args;
    return busio_i2c_deinit(args[0]);
}
static KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(busio_i2c___exit___obj, 4, 4, busio_i2c___exit__);

// Reports the outcome as a bool and leaves retrying to the caller; I2CDevice calls it in a loop
// until it gets true.
static ky_obj_t busio_i2c_try_lock(ky_obj_t self_in) {
    return ky_obj_new_bool(common_hal_busio_i2c_try_lock(native(self_in)));
}
static KY_DEFINE_CONST_FUN_OBJ_1(busio_i2c_try_lock_obj, busio_i2c_try_lock);

static ky_obj_t busio_i2c_unlock(ky_obj_t self_in) {
    common_hal_busio_i2c_unlock(native(self_in));
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_1(busio_i2c_unlock_obj, busio_i2c_unlock);

// A device that does not answer gives False, not an exception. The address is held to 0x7F first,
// so narrowing it to uint8_t loses nothing.
static ky_obj_t busio_i2c_probe(ky_obj_t self_in, ky_obj_t address) {
    busio_i2c_obj_t *self = native(self_in);
    check_lock(self);
    uint16_t addr = validate_address(ky_obj_get_int(address));
    return ky_obj_new_bool(common_hal_busio_i2c_probe(self, (uint8_t)addr));
}
static KY_DEFINE_CONST_FUN_OBJ_2(busio_i2c_probe_obj, busio_i2c_probe);

static ky_obj_t busio_i2c_scan(ky_obj_t self_in) {
    busio_i2c_obj_t *self = native(self_in);
    check_lock(self);
    // Collects answering addresses in ascending order out of 112 candidates; when nothing answers,
    // the script gets an empty list.
    ky_obj_t list = ky_obj_new_list(0, nullptr);
    // Addresses below 0x08 and above 0x77 are reserved.
    for (int addr = 0x08; addr <= 0x77; addr++) {
        if (common_hal_busio_i2c_probe(self, (uint8_t)addr)) {
            ky_obj_list_append(list, ky_obj_new_small_int(addr));
        }
    }
    return list;
}
static KY_DEFINE_CONST_FUN_OBJ_1(busio_i2c_scan_obj, busio_i2c_scan);

// readfrom_into(address, buffer, *, start=0, end=len) and
// writeto(address, buffer, *, start=0, end=len): one transfer in one
// direction over a slice of the buffer.
static ky_obj_t i2c_transfer(size_t n_args, const ky_obj_t *pos_args, ky_map_t *kw_args, bool read) {
    enum { ARG_address, ARG_buffer, ARG_start, ARG_end };
    static const ky_arg_t allowed_args[] = {
        {KY_QSTR_address, KY_ARG_REQUIRED | KY_ARG_INT, {.u_int = 0}},
        {KY_QSTR_buffer, KY_ARG_REQUIRED | KY_ARG_OBJ, {.u_obj = KY_OBJ_NULL}},
        {KY_QSTR_start, KY_ARG_KW_ONLY | KY_ARG_INT, {.u_int = 0}},
        {KY_QSTR_end, KY_ARG_KW_ONLY | KY_ARG_INT, {.u_int = BUS_SLICE_END_MAX}},
    };
    busio_i2c_obj_t *self = native(pos_args[0]);
    ky_arg_val_t a[KY_ARRAY_SIZE(allowed_args)];
    ky_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KY_ARRAY_SIZE(allowed_args), allowed_args, a);
    // From here on the order is lock, address, buffer, and nothing goes out on the bus until all
    // three have passed.
    check_lock(self);
    uint16_t addr = validate_address(a[ARG_address].u_int);
    // A read stores into the buffer and so asks for a writable one; a write only needs to look at
    // it, so read-only objects such as bytes will do.
    bus_slice_t s = bus_buffer_slice(a[ARG_buffer].u_obj, a[ARG_start].u_int, a[ARG_end].u_int,
                                     read ? KY_BUFFER_WRITE : KY_BUFFER_READ);
    if (read) {
        // Reading into an empty slice is refused, while an empty write goes on to the port with
        // length 0.
        ky_arg_validate_length_min(s.len, 1, KY_QSTR_buffer);
        check_result(common_hal_busio_i2c_read(self, addr, s.buf, s.len));
    } else {
        check_result(common_hal_busio_i2c_write(self, addr, s.buf, s.len));
    }
    return ky_const_none;
}

static ky_obj_t busio_i2c_readfrom_into(size_t n_args, const ky_obj_t *pos_args, ky_map_t *kw_args) {
    return i2c_transfer(n_args, pos_args, kw_args, true);
}
static KY_DEFINE_CONST_FUN_OBJ_KW(busio_i2c_readfrom_into_obj, 1, busio_i2c_readfrom_into);

static ky_obj_t busio_i2c_writeto(size_t n_args, const ky_obj_t *pos_args, ky_map_t *kw_args) {
    return i2c_transfer(n_args, pos_args, kw_args, false);
}
static KY_DEFINE_CONST_FUN_OBJ_KW(busio_i2c_writeto_obj, 1, busio_i2c_writeto);

// Writes one slice and then reads another as a single port operation, with one error result for
// both halves. An empty out slice is not refused here.
static ky_obj_t busio_i2c_writeto_then_readfrom(size_t n_args, const ky_obj_t *pos_args, ky_map_t *kw_args) {
    enum { ARG_address, ARG_out_buffer, ARG_in_buffer, ARG_out_start, ARG_out_end, ARG_in_start, ARG_in_end };
    static const ky_arg_t allowed_args[] = {
        {KY_QSTR_address, KY_ARG_REQUIRED | KY_ARG_INT, {.u_int = 0}},
        {KY_QSTR_out_buffer, KY_ARG_REQUIRED | KY_ARG_OBJ, {.u_obj = KY_OBJ_NULL}},
        {KY_QSTR_in_buffer, KY_ARG_REQUIRED | KY_ARG_OBJ, {.u_obj = KY_OBJ_NULL}},
        {KY_QSTR_out_start, KY_ARG_KW_ONLY | KY_ARG_INT, {.u_int = 0}},
        {KY_QSTR_out_end, KY_ARG_KW_ONLY | KY_ARG_INT, {.u_int = BUS_SLICE_END_MAX}},
        {KY_QSTR_in_start, KY_ARG_KW_ONLY | KY_ARG_INT, {.u_int = 0}},
        {KY_QSTR_in_end, KY_ARG_KW_ONLY | KY_ARG_INT, {.u_int = BUS_SLICE_END_MAX}},
    };
    busio_i2c_obj_t *self = native(pos_args[0]);
    ky_arg_val_t a[KY_ARRAY_SIZE(allowed_args)];
    ky_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KY_ARRAY_SIZE(allowed_args), allowed_args, a);
    check_lock(self);
    uint16_t addr = validate_address(a[ARG_address].u_int);
    // Both slices are worked out before the bus is used, so a bad range for the input buffer
    // raises before any output byte has been sent.
    bus_slice_t out =
        bus_buffer_slice(a[ARG_out_buffer].u_obj, a[ARG_out_start].u_int, a[ARG_out_end].u_int, KY_BUFFER_READ);
    bus_slice_t in =
        bus_buffer_slice(a[ARG_in_buffer].u_obj, a[ARG_in_start].u_int, a[ARG_in_end].u_int, KY_BUFFER_WRITE);
    // Nothing to read back is refused; the message names out_buffer.
    ky_arg_validate_length_min(in.len, 1, KY_QSTR_out_buffer);
    check_result(common_hal_busio_i2c_write_read(self, addr, out.buf, out.len, in.buf, in.len));
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_KW(busio_i2c_writeto_then_readfrom_obj, 1, busio_i2c_writeto_then_readfrom);

// __enter__ hands back the object without taking the lock, so code inside a `with` block must
// still call try_lock. __del__ shares deinit, so a collected object shuts down the same way as an
// explicit call.
static const ky_rom_map_elem_t busio_i2c_locals_table[] = {
    {KY_ROM_QSTR(KY_QSTR_deinit), KY_ROM_PTR(&busio_i2c_deinit_obj)},
    {KY_ROM_QSTR(KY_QSTR___del__), KY_ROM_PTR(&busio_i2c_deinit_obj)},
    {KY_ROM_QSTR(KY_QSTR___enter__), KY_ROM_PTR(&ky_identity_obj)},
    {KY_ROM_QSTR(KY_QSTR___exit__), KY_ROM_PTR(&busio_i2c___exit___obj)},
    {KY_ROM_QSTR(KY_QSTR_try_lock), KY_ROM_PTR(&busio_i2c_try_lock_obj)},
    {KY_ROM_QSTR(KY_QSTR_unlock), KY_ROM_PTR(&busio_i2c_unlock_obj)},
    {KY_ROM_QSTR(KY_QSTR_probe), KY_ROM_PTR(&busio_i2c_probe_obj)},
    {KY_ROM_QSTR(KY_QSTR_scan), KY_ROM_PTR(&busio_i2c_scan_obj)},
    {KY_ROM_QSTR(KY_QSTR_readfrom_into), KY_ROM_PTR(&busio_i2c_readfrom_into_obj)},
    {KY_ROM_QSTR(KY_QSTR_writeto), KY_ROM_PTR(&busio_i2c_writeto_obj)},
    {KY_ROM_QSTR(KY_QSTR_writeto_then_readfrom), KY_ROM_PTR(&busio_i2c_writeto_then_readfrom_obj)},
};
static KY_DEFINE_CONST_DICT(busio_i2c_locals, busio_i2c_locals_table);

KY_DEFINE_CONST_OBJ_TYPE(busio_i2c_type, KY_QSTR_I2C, KY_TYPE_FLAG_NONE, KY_SLOT(make_new, busio_i2c_make_new),
                         KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&busio_i2c_locals)));
