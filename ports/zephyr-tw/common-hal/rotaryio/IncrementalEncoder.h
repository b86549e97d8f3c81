// A quadrature rotary encoder on two pins, counted from pin-change
// interrupts.
#pragma once

#include <stdint.h>

#include "os/gpio.h"
#include "ports/zephyr-tw/common-hal/microcontroller/Pin.h"
#include "py/obj.h"

struct rotaryio_incrementalencoder_obj;

// The driver's callback record with the way back to its encoder.
struct rotaryio_encoder_callback_t {
    gpio_callback callback;
    rotaryio_incrementalencoder_obj *encoder;
};

struct rotaryio_incrementalencoder_obj {
    ky_obj_base_t base;
    const mcu_pin_obj_t *pin_a;  // NULL once deinitialised
    const mcu_pin_obj_t *pin_b;
    rotaryio_encoder_callback_t callback_a;
    rotaryio_encoder_callback_t callback_b;
    // Updated in interrupt context, read by the main thread.
    volatile uint8_t state;      // A * 2 + B
    volatile int8_t sub_count;   // quarter steps since the last counted step
    int8_t divisor;              // quarter steps per counted step
    volatile ky_int_t position;
};
typedef rotaryio_incrementalencoder_obj rotaryio_incrementalencoder_obj_t;
