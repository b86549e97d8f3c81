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

// Pin claiming, for every hardware class that takes pins (digitalio,
// rotaryio, the buses):
//
// - Claims are not tracked on this port: common_hal_mcu_pin_is_free() is
//   always true and claim_pin() does nothing, so two objects may use one
//   pin. Classes still call validate_obj_is_free_pin() and claim_pin() at
//   construction, so tracking can be added here without touching them.
// - What is enforced is the release: at the end of every program run
//   (cleanup after the interpreter) reset_all_pins() sets every pin not
//   marked never-reset back to a plain input without pull and without
//   interrupts, so nothing a program drove stays driven. A class that must
//   keep a pin across program runs (a bus owned by the board, a display's
//   control pins) marks it with common_hal_never_reset_pin(); its own
//   deinit calls common_hal_reset_pin(), which clears the mark and resets
//   the pin at once.
// - The OS device tree fixes the pins of the board's I2C, SPI and UART
//   controllers; bus objects are bound to those OS devices, not to pins.
void reset_all_pins(void);
// Back to a plain input without pull or interrupts (the mark is kept).
void reset_pin(const mcu_pin_obj_t *pin);
void claim_pin(const mcu_pin_obj_t *pin);
