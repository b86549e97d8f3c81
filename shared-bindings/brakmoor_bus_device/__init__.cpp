// brakmoor_bus_device: a bus and a device address (I2C) or chip select (SPI)
// wrapped in a device object used with `with`. The bus may be any object
// with the busio methods; they are called by name.
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/busio/buffer_slice.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-bindings/util/util.h"
#include "supervisor/background_callback.h"

// ---- Shared ----

// Calls bus.NAME(positional..., keyword=value...).
static ky_obj_t call_bus(ky_obj_t bus, qstr name, size_t n_pos, const ky_obj_t *pos, size_t n_kw,
                         const ky_obj_t *kw) {
    // ky_load_method fills the first two slots with the method and its self value; the rest holds
    // up to three positionals and six name and value pairs. Nothing checks the counts, so a caller
    // that needs more must enlarge this array first.
    ky_obj_t args[2 + 3 + 2 * 6];
    ky_load_method(bus, name, args);
    for (size_t i = 0; i < n_pos; i++) {
        args[2 + i] = pos[i];
    }
    // Here n_kw counts pairs while kw is a flat list of name, value, name, value. With n_pos 2 and
    // n_kw 1, the name lands in args[4] and its value in args[5], straight after the positionals,
    // as the call expects.
    for (size_t i = 0; i < 2 * n_kw; i++) {
        args[2 + n_pos + i] = kw[i];
    }
    return ky_call_method_n_kw(n_pos, n_kw, args);
}

// Calls bus.try_lock() until it answers true, running background tasks in
// between; a pending exception (Ctrl-C) ends the wait by being raised.
static void lock_bus(ky_obj_t bus) {
    for (;;) {
        // The lock is tried before any background work, so a free bus is taken at once. An
        // exception raised in this loop leaves without the lock having been taken here, which is
        // why callers place lock_bus outside their own protected sections and do not unlock when
        // it fails.
        if (ky_obj_is_true(call_bus(bus, KY_QSTR_try_lock, 0, nullptr, 0, nullptr))) {
            return;
        }
        background_callback_run_all();
        ky_handle_pending(true);
    }
}

static void unlock_bus(ky_obj_t bus) { call_bus(bus, KY_QSTR_unlock, 0, nullptr, 0, nullptr); }

// Appends "start"/"end"-style keywords: start always, end only when it is
// not the default maximum.
static size_t add_range(ky_obj_t *kw, size_t n_kw, qstr start_name, ky_int_t start, qstr end_name, ky_int_t end) {
    // Writes pair number n_kw, so kw needs room for two more pairs. Called with n_kw 1 and both
    // values given, it fills kw[2] to kw[5] and returns 3.
    kw[2 * n_kw] = ky_obj_new_qstr(start_name);
    kw[2 * n_kw + 1] = ky_obj_new_int(start);
    n_kw++;
    // Leaving out the default end lets the bus method apply its own default, so a bus object that
    // is not a busio one never has to understand this constant.
    if (end != BUS_SLICE_END_MAX) {
        kw[2 * n_kw] = ky_obj_new_qstr(end_name);
        kw[2 * n_kw + 1] = ky_obj_new_int(end);
        n_kw++;
    }
    // The result is the new number of pairs, not slots, ready to be passed to another add_range or
    // to call_bus.
    return n_kw;
}

// ---- I2CDevice ----

struct i2cdevice_obj_t {
    ky_obj_base_t base;
    ky_obj_t i2c;
    // Checked against 0 to 0x7F when the object is made, so later uses turn it into a small int
    // without checking again.
    uint8_t device_address;
};

// Declared ahead because the constructor needs the type's address, while the type's definition
// further down needs the constructor.
extern const ky_obj_type_t i2cdevice_type;

// Builds the device and, unless probe is false, asks the bus whether the address answers. The
// probe needs the bus lock, so construction waits for as long as somebody else holds it, and it
// must not be run by code that already holds the lock.
static ky_obj_t i2cdevice_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    (void)type;
    enum { ARG_i2c, ARG_device_address, ARG_probe };
    static const ky_arg_t allowed_args[] = {
        {KY_QSTR_i2c, KY_ARG_REQUIRED | KY_ARG_OBJ, {.u_obj = KY_OBJ_NULL}},
        {KY_QSTR_device_address, KY_ARG_REQUIRED | KY_ARG_INT, {.u_int = 0}},
        {KY_QSTR_probe, KY_ARG_BOOL, {.u_bool = true}},
    };
    ky_arg_val_t a[KY_ARRAY_SIZE(allowed_args)];
    ky_arg_parse_all_kw_array(n_args, n_kw, args, KY_ARRAY_SIZE(allowed_args), allowed_args, a);
    // The range check comes before the cast to uint8_t, so an address such as 0x176 raises instead
    // of being cut down to 0x76.
    ky_int_t address = ky_arg_validate_int_range(a[ARG_device_address].u_int, 0, 0x7F, KY_QSTR_device_address);
    i2cdevice_obj_t *self = ky_obj_malloc(i2cdevice_obj_t, &i2cdevice_type);
    self->i2c = a[ARG_i2c].u_obj;
    self->device_address = (uint8_t)address;
    if (a[ARG_probe].u_bool) {
        lock_bus(self->i2c);
        ky_obj_t addr = ky_obj_new_small_int(address);
        bool found = false;
        nlr_buf_t nlr;
        // nlr_push returns 0 on the first pass and nonzero when an exception jumps back here. Only
        // the probe call is covered: it runs with the lock held, and an exception passing straight
        // through would leave the bus locked for everyone.
        if (nlr_push(&nlr) == 0) {
            found = ky_obj_is_true(call_bus(self->i2c, KY_QSTR_probe, 1, &addr, 0, nullptr));
            // The handler must be removed on the normal path before going on, since it points into
            // this stack frame.
            nlr_pop();
        } else {
            unlock_bus(self->i2c);
            // Raises the same exception again once the lock is released, so the script sees the
            // bus's own error.
            nlr_jump(nlr.ret_val);
        }
        // Unlocking comes before the result is judged, so the ValueError for an absent device also
        // leaves the bus free.
        unlock_bus(self->i2c);
        if (!found) {
            ky_raise_ValueError_varg(KY_ERROR_TEXT("No I2C device at address: 0x%x"), (unsigned)address);
        }
    }
    return ky_obj_from_ptr(self);
}

static i2cdevice_obj_t *i2cdevice(ky_obj_t self_in) { return ky_obj_to_ptr<i2cdevice_obj_t>(self_in); }

// Takes the lock for the whole `with` block and returns the device itself, so transfers inside the
// block go through this object and its stored address. If the wait is interrupted, the block is
// not entered and there is no lock to give back.
static ky_obj_t i2cdevice___enter__(ky_obj_t self_in) {
    lock_bus(i2cdevice(self_in)->i2c);
    return self_in;
}
static KY_DEFINE_CONST_FUN_OBJ_1(i2cdevice___enter___obj, i2cdevice___enter__);

// Receives self plus the three exception values of the `with` protocol. The lock is released
// whether or not the block raised, and returning None lets an exception from the block carry on.
static ky_obj_t i2cdevice___exit__(size_t n_args, const ky_obj_t *args) {
    (void)n_args;
    unlock_bus(i2cdevice(args[0])->i2c);
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(i2cdevice___exit___obj, 4, 4, i2cdevice___exit__);

// Common body of readinto and write; the bus method's name decides the direction. It takes no lock
// itself and relies on the surrounding `with` block: on a busio.I2C bus that nobody has locked,
// the call ends in a RuntimeError.
static ky_obj_t i2cdevice_transfer(qstr bus_method, size_t n_args, const ky_obj_t *pos_args, ky_map_t *kw_args) {
    enum { ARG_buffer, ARG_start, ARG_end };
    static const ky_arg_t allowed_args[] = {
        {KY_QSTR_buffer, KY_ARG_REQUIRED | KY_ARG_OBJ, {.u_obj = KY_OBJ_NULL}},
        {KY_QSTR_start, KY_ARG_KW_ONLY | KY_ARG_INT, {.u_int = 0}},
        {KY_QSTR_end, KY_ARG_KW_ONLY | KY_ARG_INT, {.u_int = BUS_SLICE_END_MAX}},
    };
    i2cdevice_obj_t *self = i2cdevice(pos_args[0]);
    ky_arg_val_t a[KY_ARRAY_SIZE(allowed_args)];
    // The first positional is self, so parsing starts one further on with one argument less.
    ky_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KY_ARRAY_SIZE(allowed_args), allowed_args, a);
    ky_obj_t pos[2] = {ky_obj_new_small_int(self->device_address), a[ARG_buffer].u_obj};
    // Room for two pairs, the most one add_range call writes. For write(buf, end=3) the bus sees
    // writeto(address, buf, start=0, end=3); without end it sees only start=0.
    ky_obj_t kw[4];
    size_t n_kw = add_range(kw, 0, KY_QSTR_start, a[ARG_start].u_int, KY_QSTR_end, a[ARG_end].u_int);
    call_bus(self->i2c, bus_method, 2, pos, n_kw, kw);
    return ky_const_none;
}

static ky_obj_t i2cdevice_readinto(size_t n_args, const ky_obj_t *pos_args, ky_map_t *kw_args) {
    return i2cdevice_transfer(KY_QSTR_readfrom_into, n_args, pos_args, kw_args);
}
static KY_DEFINE_CONST_FUN_OBJ_KW(i2cdevice_readinto_obj, 1, i2cdevice_readinto);

static ky_obj_t i2cdevice_write(size_t n_args, const ky_obj_t *pos_args, ky_map_t *kw_args) {
    return i2cdevice_transfer(KY_QSTR_writeto, n_args, pos_args, kw_args);
}
static KY_DEFINE_CONST_FUN_OBJ_KW(i2cdevice_write_obj, 1, i2cdevice_write);

// Sends one slice and reads into another through a single bus call, so joining the two halves is
// left to the bus method. As with the single transfers, the caller must already hold the lock.
static ky_obj_t i2cdevice_write_then_readinto(size_t n_args, const ky_obj_t *pos_args, ky_map_t *kw_args) {
    enum { ARG_out_buffer, ARG_in_buffer, ARG_out_start, ARG_out_end, ARG_in_start, ARG_in_end };
    static const ky_arg_t allowed_args[] = {
        {KY_QSTR_out_buffer, KY_ARG_REQUIRED | KY_ARG_OBJ, {.u_obj = KY_OBJ_NULL}},
        {KY_QSTR_in_buffer, KY_ARG_REQUIRED | KY_ARG_OBJ, {.u_obj = KY_OBJ_NULL}},
        {KY_QSTR_out_start, KY_ARG_KW_ONLY | KY_ARG_INT, {.u_int = 0}},
        {KY_QSTR_out_end, KY_ARG_KW_ONLY | KY_ARG_INT, {.u_int = BUS_SLICE_END_MAX}},
        {KY_QSTR_in_start, KY_ARG_KW_ONLY | KY_ARG_INT, {.u_int = 0}},
        {KY_QSTR_in_end, KY_ARG_KW_ONLY | KY_ARG_INT, {.u_int = BUS_SLICE_END_MAX}},
    };
    i2cdevice_obj_t *self = i2cdevice(pos_args[0]);
    ky_arg_val_t a[KY_ARRAY_SIZE(allowed_args)];
    ky_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KY_ARRAY_SIZE(allowed_args), allowed_args, a);
    ky_obj_t pos[3] = {ky_obj_new_small_int(self->device_address), a[ARG_out_buffer].u_obj, a[ARG_in_buffer].u_obj};
    // Four pairs at most: a start and an end for each of the two buffers.
    ky_obj_t kw[8];
    size_t n_kw = add_range(kw, 0, KY_QSTR_out_start, a[ARG_out_start].u_int, KY_QSTR_out_end, a[ARG_out_end].u_int);
    // Continues after the pairs already written. With only in_end given, the first call returns 1,
    // this one fills kw[2] to kw[5], and n_kw ends as 3.
    n_kw = add_range(kw, n_kw, KY_QSTR_in_start, a[ARG_in_start].u_int, KY_QSTR_in_end, a[ARG_in_end].u_int);
    call_bus(self->i2c, KY_QSTR_writeto_then_readfrom, 3, pos, n_kw, kw);
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_KW(i2cdevice_write_then_readinto_obj, 1, i2cdevice_write_then_readinto);

static const ky_rom_map_elem_t i2cdevice_locals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___enter__), KY_ROM_PTR(&i2cdevice___enter___obj)},
    {KY_ROM_QSTR(KY_QSTR___exit__), KY_ROM_PTR(&i2cdevice___exit___obj)},
    {KY_ROM_QSTR(KY_QSTR_readinto), KY_ROM_PTR(&i2cdevice_readinto_obj)},
    {KY_ROM_QSTR(KY_QSTR_write), KY_ROM_PTR(&i2cdevice_write_obj)},
    {KY_ROM_QSTR(KY_QSTR_write_then_readinto), KY_ROM_PTR(&i2cdevice_write_then_readinto_obj)},
};
static KY_DEFINE_CONST_DICT(i2cdevice_locals, i2cdevice_locals_table);

KY_DEFINE_CONST_OBJ_TYPE(i2cdevice_type, KY_QSTR_I2CDevice, KY_TYPE_FLAG_NONE, KY_SLOT(make_new, i2cdevice_make_new),
                         KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&i2cdevice_locals)));

// ---- SPIDevice ----

struct spidevice_obj_t {
    ky_obj_base_t base;
    ky_obj_t spi;
    ky_obj_t chip_select;  // a DigitalInOut, or None
    // The chip select level that selects the device; leaving the block drives the opposite one.
    // False, the default, means active low.
    bool cs_active_value;
    // Clock rate, polarity and phase are kept here and sent to the bus on each entry, because
    // other users of the same bus may have configured it differently in the meantime.
    ky_int_t baudrate;
    uint8_t polarity;
    uint8_t phase;
    // Number of clocks wanted after deselecting, never negative; they are sent as whole bytes.
    ky_int_t extra_clocks;
};

extern const ky_obj_type_t spidevice_type;

static ky_obj_t spidevice_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    (void)type;
    enum { ARG_spi, ARG_chip_select, ARG_cs_active_value, ARG_baudrate, ARG_polarity, ARG_phase, ARG_extra_clocks };
    static const ky_arg_t allowed_args[] = {
        {KY_QSTR_spi, KY_ARG_REQUIRED | KY_ARG_OBJ, {.u_obj = KY_OBJ_NULL}},
        {KY_QSTR_chip_select, KY_ARG_OBJ, {.u_rom_obj = ky_const_none}},
        {KY_QSTR_cs_active_value, KY_ARG_KW_ONLY | KY_ARG_BOOL, {.u_bool = false}},
        {KY_QSTR_baudrate, KY_ARG_KW_ONLY | KY_ARG_INT, {.u_int = 100000}},
        {KY_QSTR_polarity, KY_ARG_KW_ONLY | KY_ARG_INT, {.u_int = 0}},
        {KY_QSTR_phase, KY_ARG_KW_ONLY | KY_ARG_INT, {.u_int = 0}},
        {KY_QSTR_extra_clocks, KY_ARG_KW_ONLY | KY_ARG_INT, {.u_int = 0}},
    };
    ky_arg_val_t a[KY_ARRAY_SIZE(allowed_args)];
    ky_arg_parse_all_kw_array(n_args, n_kw, args, KY_ARRAY_SIZE(allowed_args), allowed_args, a);
    ky_obj_t cs = ky_arg_validate_type_or_none(a[ARG_chip_select].u_obj, &digitalio_digitalinout_type,
                                               KY_QSTR_chip_select);
    spidevice_obj_t *self = ky_obj_malloc(spidevice_obj_t, &spidevice_type);
    self->spi = a[ARG_spi].u_obj;
    self->chip_select = cs;
    self->cs_active_value = a[ARG_cs_active_value].u_bool;
    // Only stored at this point. A rate the bus refuses is reported when a `with` block is
    // entered, where configure is called.
    self->baudrate = a[ARG_baudrate].u_int;
    self->polarity = (uint8_t)a[ARG_polarity].u_int;
    self->phase = (uint8_t)a[ARG_phase].u_int;
    self->extra_clocks = ky_arg_validate_int_min(a[ARG_extra_clocks].u_int, 0, KY_QSTR_extra_clocks);
    if (cs != ky_const_none) {
        digitalio_digitalinout_obj_t *pin = ky_obj_to_ptr<digitalio_digitalinout_obj_t>(cs);
        // A pin object that has already been released must be refused before it is driven.
        if (common_hal_digitalio_digitalinout_deinited(pin)) {
            raise_deinited_error();
        }
        common_hal_digitalio_digitalinout_switch_to_output(pin, true, DRIVE_MODE_PUSH_PULL);
    }
    return ky_obj_from_ptr(self);
}

static spidevice_obj_t *spidevice(ky_obj_t self_in) { return ky_obj_to_ptr<spidevice_obj_t>(self_in); }

// Does nothing for a device without a chip select, so entry and exit need no test of their own.
static void set_cs(spidevice_obj_t *self, bool level) {
    if (self->chip_select != ky_const_none) {
        common_hal_digitalio_digitalinout_set_value(ky_obj_to_ptr<digitalio_digitalinout_obj_t>(self->chip_select),
                                                    level);
    }
}

// Locks, configures, then selects, in that order: the settings must not change under another
// holder's transfer, and the clock mode must be in place before the device starts listening.
static ky_obj_t spidevice___enter__(ky_obj_t self_in) {
    spidevice_obj_t *self = spidevice(self_in);
    lock_bus(self->spi);
    ky_obj_t kw[8] = {
        ky_obj_new_qstr(KY_QSTR_baudrate), ky_obj_new_int(self->baudrate),
        ky_obj_new_qstr(KY_QSTR_polarity), ky_obj_new_small_int(self->polarity),
        ky_obj_new_qstr(KY_QSTR_phase),    ky_obj_new_small_int(self->phase),
        ky_obj_new_qstr(KY_QSTR_bits),     ky_obj_new_small_int(8),
    };
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        call_bus(self->spi, KY_QSTR_configure, 0, nullptr, 4, kw);
        nlr_pop();
    } else {
        // A configuration the bus refuses leaves it unlocked.
        unlock_bus(self->spi);
        nlr_jump(nlr.ret_val);
    }
    // Reached only when configure succeeded, so a refused configuration never selects the device.
    set_cs(self, self->cs_active_value);
    // Returns the bus, unlike I2CDevice: this type has no transfer methods, so the block calls
    // write or readinto on the bus directly.
    return self->spi;
}
static KY_DEFINE_CONST_FUN_OBJ_1(spidevice___enter___obj, spidevice___enter__);

static ky_obj_t spidevice___exit__(size_t n_args, const ky_obj_t *args) {
    (void)n_args;
    spidevice_obj_t *self = spidevice(args[0]);
    // Deselecting comes first, so the extra clocks below reach the bus while this device is no
    // longer selected. The lock is still held for them, as busio.SPI refuses a write without it.
    set_cs(self, !self->cs_active_value);
    if (self->extra_clocks > 0) {
        static const uint8_t ff = 0xFF;
        ky_obj_t one = ky_obj_new_bytes(&ff, 1);
        // Rounds up to whole bytes: 1 to 8 extra clocks send one byte, 9 send two, which is 16
        // clocks. The same one-byte object is reused for each write.
        for (ky_int_t i = 0; i < (self->extra_clocks + 7) / 8; i++) {
            call_bus(self->spi, KY_QSTR_write, 1, &one, 0, nullptr);
        }
    }
    unlock_bus(self->spi);
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(spidevice___exit___obj, 4, 4, spidevice___exit__);

static const ky_rom_map_elem_t spidevice_locals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___enter__), KY_ROM_PTR(&spidevice___enter___obj)},
    {KY_ROM_QSTR(KY_QSTR___exit__), KY_ROM_PTR(&spidevice___exit___obj)},
};
static KY_DEFINE_CONST_DICT(spidevice_locals, spidevice_locals_table);

KY_DEFINE_CONST_OBJ_TYPE(spidevice_type, KY_QSTR_SPIDevice, KY_TYPE_FLAG_NONE, KY_SLOT(make_new, spidevice_make_new),
                         KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&spidevice_locals)));

// ---- The modules ----

static const ky_rom_map_elem_t i2c_device_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_brakmoor_bus_device_dot_i2c_device)},
    {KY_ROM_QSTR(KY_QSTR_I2CDevice), KY_ROM_PTR(&i2cdevice_type)},
};
static KY_DEFINE_CONST_DICT(i2c_device_module_globals, i2c_device_module_globals_table);
// A const object at namespace scope is private to its source file in C++; declaring it extern
// first makes the module visible to the rest of the program.
extern const ky_obj_module_t brakmoor_bus_device_i2c_device_module;
// constinit has the compiler reject any initializer that would need code to run at startup, so the
// module is complete before anything can import it.
constinit const ky_obj_module_t brakmoor_bus_device_i2c_device_module = {
    {&ky_type_module}, const_cast<ky_obj_dict_t *>(&i2c_device_module_globals)};

static const ky_rom_map_elem_t spi_device_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_brakmoor_bus_device_dot_spi_device)},
    {KY_ROM_QSTR(KY_QSTR_SPIDevice), KY_ROM_PTR(&spidevice_type)},
};
static KY_DEFINE_CONST_DICT(spi_device_module_globals, spi_device_module_globals_table);
extern const ky_obj_module_t brakmoor_bus_device_spi_device_module;
constinit const ky_obj_module_t brakmoor_bus_device_spi_device_module = {
    {&ky_type_module}, const_cast<ky_obj_dict_t *>(&spi_device_module_globals)};

// The parent lists both submodules as plain attributes, so each is reached through it by name.
static const ky_rom_map_elem_t brakmoor_bus_device_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_brakmoor_bus_device)},
    {KY_ROM_QSTR(KY_QSTR_i2c_device), KY_ROM_PTR(&brakmoor_bus_device_i2c_device_module)},
    {KY_ROM_QSTR(KY_QSTR_spi_device), KY_ROM_PTR(&brakmoor_bus_device_spi_device_module)},
};
static KY_DEFINE_CONST_DICT(brakmoor_bus_device_module_globals, brakmoor_bus_device_module_globals_table);
extern const ky_obj_module_t brakmoor_bus_device_module;
constinit const ky_obj_module_t brakmoor_bus_device_module = {
    {&ky_type_module}, const_cast<ky_obj_dict_t *>(&brakmoor_bus_device_module_globals)};
