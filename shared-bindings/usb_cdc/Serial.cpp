// usb_cdc.Serial: the UART engine's stream methods, pyserial-style
// timeouts in seconds (None: no limit).
#include "shared-bindings/usb_cdc/Serial.h"

#include "py/objfloat.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "py/stream.h"

// Presents a UART engine object to programs as a USB serial port. Reading and writing go through
// the stream methods in the locals table and the UART's own stream protocol, while serial_attr()
// answers the properties by calling the engine. Timeouts pass through a pair of converters, since
// the engine uses a negative number where programs see None.
static usb_cdc_serial_obj_t *as_serial(ky_obj_t self_in) {
    return ky_obj_to_ptr<usb_cdc_serial_obj_t>(self_in);
}

static ky_obj_t serial_reset_output_buffer(ky_obj_t self_in) {
    (void)self_in;
    // Nothing is discarded here, which agrees with out_waiting reading as 0 below.
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_1(serial_reset_output_buffer_obj, serial_reset_output_buffer);

static ky_obj_t seconds_or_none(float seconds) {
    return seconds < 0 ? ky_const_none : ky_obj_new_float(seconds);
}

static float seconds_from_obj(ky_obj_t value, qstr name) {
    if (value == ky_const_none) {
        return -1.0f;
    }
    float seconds = ky_obj_get_float(value);
    // A negative number must be refused here, as the engine would take it for "no limit", which
    // programs ask for with None.
    if (seconds < 0) {
        ky_raise_ValueError_varg(KY_ERROR_TEXT("%q must be >= %d"), name, 0);
    }
    return seconds;
}

// Sorts the name first, then handles load and store. Names outside the readable set go to the
// ordinary lookup on a load and fail on a store.
static void serial_attr(ky_obj_t self_in, qstr attr, ky_obj_t *dest) {
    bool load = dest[0] == KY_OBJ_NULL;
    usb_cdc_serial_obj_t *self = as_serial(self_in);
    bool writable = attr == KY_QSTR_timeout || attr == KY_QSTR_write_timeout;
    bool readable = writable || attr == KY_QSTR_in_waiting || attr == KY_QSTR_out_waiting || attr == KY_QSTR_connected;
    if (!readable) {
        if (load) {
            dest[1] = KY_OBJ_SENTINEL;  // methods are in the locals dict
        }
        return;
    }
    if (load) {
        if (attr == KY_QSTR_timeout) {
            dest[0] = seconds_or_none(common_hal_busio_uart_get_timeout(self));
        } else if (attr == KY_QSTR_write_timeout) {
            dest[0] = seconds_or_none(common_hal_busio_uart_get_write_timeout(self));
        } else if (attr == KY_QSTR_in_waiting) {
            dest[0] = ky_obj_new_int_from_uint(common_hal_busio_uart_rx_characters_available(self));
        } else if (attr == KY_QSTR_out_waiting) {
            dest[0] = ky_obj_new_small_int(0);
        } else {
            // The port counts as connected for as long as its engine has not been deinitialised.
            dest[0] = ky_obj_new_bool(!common_hal_busio_uart_deinited(self));
        }
        return;
    }
    if (!writable || dest[1] == KY_OBJ_NULL) {
        return;  // read-only, or a deletion: not supported
    }
    // If the conversion raises, the setter is not called and the old timeout stays.
    if (attr == KY_QSTR_timeout) {
        common_hal_busio_uart_set_timeout(self, seconds_from_obj(dest[1], KY_QSTR_timeout));
    } else {
        common_hal_busio_uart_set_write_timeout(self, seconds_from_obj(dest[1], KY_QSTR_write_timeout));
    }
    // Reports the store as done; the early returns above leave dest as it was, so those
    // assignments fail.
    dest[0] = KY_OBJ_NULL;
}

static const ky_rom_map_elem_t serial_locals_table[] = {
    {KY_ROM_QSTR(KY_QSTR_read), KY_ROM_PTR(&ky_stream_read_obj)},
    {KY_ROM_QSTR(KY_QSTR_readinto), KY_ROM_PTR(&ky_stream_readinto_obj)},
    {KY_ROM_QSTR(KY_QSTR_readline), KY_ROM_PTR(&ky_stream_unbuffered_readline_obj)},
    {KY_ROM_QSTR(KY_QSTR_readlines), KY_ROM_PTR(&ky_stream_unbuffered_readlines_obj)},
    {KY_ROM_QSTR(KY_QSTR_write), KY_ROM_PTR(&ky_stream_write_obj)},
    {KY_ROM_QSTR(KY_QSTR_flush), KY_ROM_PTR(&ky_stream_flush_obj)},
    {KY_ROM_QSTR(KY_QSTR_reset_input_buffer), KY_ROM_PTR(&busio_uart_reset_input_buffer_obj)},
    {KY_ROM_QSTR(KY_QSTR_reset_output_buffer), KY_ROM_PTR(&serial_reset_output_buffer_obj)},
};
static KY_DEFINE_CONST_DICT(serial_locals, serial_locals_table);

// The UART's stream protocol can be used unchanged because the object is a busio_uart_obj_t under
// another type. The iterator flag makes a for loop go through the stream line by line.
KY_DEFINE_CONST_OBJ_TYPE(usb_cdc_serial_type, KY_QSTR_Serial, KY_TYPE_FLAG_ITER_IS_STREAM,
    KY_SLOT(attr, serial_attr),
    KY_SLOT(protocol, &busio_uart_stream_p),
    KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&serial_locals)));
