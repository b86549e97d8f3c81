// Pins of the chip: one static object per GPIO of the controller.
#pragma once

#include <stdint.h>

#include "os/gpio.h"
#include "py/obj.h"

struct mcu_pin_obj_t {
    ky_obj_base_t base;
    const device *port;
    gpio_pin_t number;
};

#define MCU_PIN_COUNT (30)

// pin_P_00 ... pin_P_29, in GPIO order.
extern const mcu_pin_obj_t mcu_pin_table[MCU_PIN_COUNT];
#define PIN_P(n) (mcu_pin_table[n])

// Every pin not marked never-reset goes back to a plain input without pull
// and without interrupts, so nothing a program drove stays driven.
void reset_all_pins(void);
void reset_pin(const mcu_pin_obj_t *pin);
void claim_pin(const mcu_pin_obj_t *pin);
