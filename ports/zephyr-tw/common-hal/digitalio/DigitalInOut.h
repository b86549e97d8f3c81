// A pin driven or read through the GPIO driver. The object keeps the pin's
// mode so that properties are answered without asking the hardware.
#pragma once

#include <stdint.h>

#include "ports/zephyr-tw/common-hal/microcontroller/Pin.h"
#include "py/obj.h"

struct digitalio_digitalinout_obj_t {
    ky_obj_base_t base;
    const mcu_pin_obj_t *pin;  // NULL once deinitialised
    uint8_t direction;         // digitalio_direction_t
    bool value;                // the last level written
    uint8_t drive_mode;        // digitalio_drive_mode_t
    uint8_t pull;              // digitalio_pull_t
};
