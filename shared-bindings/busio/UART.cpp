// busio.UART: the board's UART (made by board.UART()), a byte stream with a
// read timeout.
#include "shared-bindings/busio/UART.h"

#include "py/objfloat.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "py/stream.h"

// Calling the type from Python raises NotImplementedError whatever the arguments are, so they are
// not even checked.
static ky_obj_t busio_uart_make_new(const ky_obj_type_t *type, size_t n_args, size_t n_kw, const ky_obj_t *args) {
    (void)type;
    (void)n_args;
    (void)n_kw;
    (void)args;
    ky_raise_NotImplementedError(nullptr);
}

// An unchecked cast: each type that uses the stream operations below must have busio_uart_obj_t as
// its object layout.
static busio_uart_obj_t *native(ky_obj_t self_in) { return ky_obj_to_ptr<busio_uart_obj_t>(self_in); }

// The stream operations of the UART engine, shared with usb_cdc.Serial. The
// engine waits for each byte up to the timeout, in short slices, and stops
// early when Ctrl-C is pending (raised when the read returns).
static ky_uint_t uart_stream_read(ky_obj_t self_in, void *buf, ky_uint_t size, int *errcode) {
    (void)errcode;
    // A read of nothing returns here, so it cannot wait for the timeout or take a byte from the
    // queue.
    if (size == 0) {
        return 0;
    }
    return common_hal_busio_uart_read(native(self_in), static_cast<uint8_t *>(buf), size);
}

static ky_uint_t uart_stream_write(ky_obj_t self_in, const void *buf, ky_uint_t size, int *errcode) {
    (void)errcode;
    // The port call returns the full size once every byte is sent, so a write has no short count
    // and no error code to report.
    return common_hal_busio_uart_write(native(self_in), static_cast<const uint8_t *>(buf), size);
}

static ky_uint_t uart_stream_ioctl(ky_obj_t self_in, ky_uint_t request, uintptr_t arg, int *errcode) {
    busio_uart_obj_t *self = native(self_in);
    // Answers with the subset of the asked events that are ready. With an empty receive queue, a
    // poll for RD and WR gives WR alone; one waiting byte gives both.
    if (request == KY_STREAM_POLL) {
        ky_uint_t ret = 0;
        if ((arg & KY_STREAM_POLL_RD) && common_hal_busio_uart_rx_characters_available(self) > 0) {
            ret |= KY_STREAM_POLL_RD;
        }
        // Writable whenever asked: output blocks until it is sent, so there is no transmit queue
        // here that could be full.
        if (arg & KY_STREAM_POLL_WR) {
            ret |= KY_STREAM_POLL_WR;
        }
        return ret;
    }
    // Both succeed without doing anything. A write has already sent its bytes by the time it
    // returns, and a close leaves the port open.
    if (request == KY_STREAM_FLUSH || request == KY_STREAM_CLOSE) {
        return 0;
    }
    *errcode = KY_EINVAL;
    return KY_STREAM_ERROR;
}

// Reads return bytes; a read without a size takes what is waiting, and a
// time-out gives a short (or empty) result, as with pyserial.
constinit const ky_stream_p_t busio_uart_stream_p = {
    KY_STREAM_PROTOCOL_NAME, uart_stream_read, uart_stream_write, uart_stream_ioctl, 0, 1, 1, 1,
};

// Leaves the port as it is, so the object stays usable after deinit() and after a with block.
static ky_obj_t busio_uart_deinit(ky_obj_t self_in) {
    (void)self_in;
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_1(busio_uart_deinit_obj, busio_uart_deinit);

static ky_obj_t busio_uart___exit__(size_t n_args, const ky_obj_t *args) {
    (void)n_args;
    return busio_uart_deinit(args[0]);
}
// Exactly four arguments: self and the three exception values that a with block passes.
static KY_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(busio_uart___exit___obj, 4, 4, busio_uart___exit__);

static ky_obj_t busio_uart_reset_input_buffer(ky_obj_t self_in) {
    common_hal_busio_uart_clear_rx_buffer(native(self_in));
    return ky_const_none;
}
KY_DEFINE_CONST_FUN_OBJ_1(busio_uart_reset_input_buffer_obj, busio_uart_reset_input_buffer);

// Turns the engine's negative "no limit" back into None. Zero stays 0.0, which keeps "do not wait"
// apart from "wait without end".
static ky_obj_t timeout_to_obj(float seconds) {
    return seconds < 0 ? ky_const_none : ky_obj_new_float(seconds);
}

// The inverse of timeout_to_obj: None becomes -1.0 and reads back as None, 2.5 stays 2.5. A
// negative number from Python is refused, so -1.0 can come from None alone.
static float timeout_from_obj(ky_obj_t value, qstr name) {
    if (value == ky_const_none) {
        return -1.0f;
    }
    float t = ky_arg_validate_obj_float_non_negative(value, 0.0f, name);
    // Longer than the OS timeout can count (ticks of 100 us in 32 bits
    // would be plenty; a day is a sane bound).
    if (t > 86400.0f) {
        // Called with a constant that is just out of range, to raise the usual range error; the
        // message is therefore about 86401 and not the value given. Exactly 86400 passes.
        ky_arg_validate_int_range(86401, 0, 86400, name);
    }
    return t;
}

// Serves load, store and delete through dest. A null dest[0] asks for a load, whose result goes to
// dest[0]; otherwise dest[1] holds the value to store, or null for a delete. A store is reported
// as done by setting dest[0] to null.
static void busio_uart_attr(ky_obj_t self_in, qstr attr, ky_obj_t *dest) {
    bool load = dest[0] == KY_OBJ_NULL;
    if (attr != KY_QSTR_timeout && attr != KY_QSTR_write_timeout && attr != KY_QSTR_baudrate &&
        attr != KY_QSTR_in_waiting) {
        if (load) {
            // Sends the lookup on to the locals dict; without it read, write and the other methods
            // would not be found. A store to an unknown name leaves dest untouched, which the
            // runtime takes as a failure.
            dest[1] = KY_OBJ_SENTINEL;
        }
        return;
    }
    if (!load && dest[1] == KY_OBJ_NULL) {
        return;  // deleting is not supported
    }
    busio_uart_obj_t *self = native(self_in);
    // Read-only: a store returns with dest[0] unchanged, so it counts as not handled.
    if (attr == KY_QSTR_in_waiting) {
        if (load) {
            dest[0] = ky_obj_new_int_from_uint(common_hal_busio_uart_rx_characters_available(self));
        }
        return;
    }
    if (attr == KY_QSTR_timeout) {
        if (load) {
            dest[0] = timeout_to_obj(common_hal_busio_uart_get_timeout(self));
            return;
        }
        // The conversion raises before the setter runs, so a refused value leaves the old timeout
        // in place.
        common_hal_busio_uart_set_timeout(self, timeout_from_obj(dest[1], KY_QSTR_timeout));
    } else if (attr == KY_QSTR_write_timeout) {
        if (load) {
            dest[0] = timeout_to_obj(common_hal_busio_uart_get_write_timeout(self));
            return;
        }
        common_hal_busio_uart_set_write_timeout(self, timeout_from_obj(dest[1], KY_QSTR_write_timeout));
    } else {
        if (load) {
            dest[0] = ky_obj_new_int_from_uint(common_hal_busio_uart_get_baudrate(self));
            return;
        }
        // The range check comes before the cast, so a negative or zero rate cannot wrap into a
        // large unsigned one.
        ky_int_t baud = ky_arg_validate_int_range(ky_obj_get_int(dest[1]), 1, 4000000, KY_QSTR_baudrate);
        common_hal_busio_uart_set_baudrate(self, (uint32_t)baud);
    }
    // Reached after a successful store; loads have returned above and refused values have raised.
    dest[0] = KY_OBJ_NULL;
}

static const ky_rom_map_elem_t busio_uart_locals_table[] = {
    {KY_ROM_QSTR(KY_QSTR_deinit), KY_ROM_PTR(&busio_uart_deinit_obj)},
    {KY_ROM_QSTR(KY_QSTR___enter__), KY_ROM_PTR(&ky_identity_obj)},
    {KY_ROM_QSTR(KY_QSTR___exit__), KY_ROM_PTR(&busio_uart___exit___obj)},
    {KY_ROM_QSTR(KY_QSTR_read), KY_ROM_PTR(&ky_stream_read_obj)},
    {KY_ROM_QSTR(KY_QSTR_readinto), KY_ROM_PTR(&ky_stream_readinto_obj)},
    {KY_ROM_QSTR(KY_QSTR_readline), KY_ROM_PTR(&ky_stream_unbuffered_readline_obj)},
    {KY_ROM_QSTR(KY_QSTR_write), KY_ROM_PTR(&ky_stream_write_obj)},
    {KY_ROM_QSTR(KY_QSTR_reset_input_buffer), KY_ROM_PTR(&busio_uart_reset_input_buffer_obj)},
};
static KY_DEFINE_CONST_DICT(busio_uart_locals, busio_uart_locals_table);

// The generic read and write methods in the locals dict find the functions above through the
// protocol slot, so the two must stay together.
KY_DEFINE_CONST_OBJ_TYPE(busio_uart_type, KY_QSTR_UART, KY_TYPE_FLAG_NONE, KY_SLOT(make_new, busio_uart_make_new),
                         KY_SLOT(attr, busio_uart_attr), KY_SLOT(protocol, &busio_uart_stream_p),
                         KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&busio_uart_locals)));
