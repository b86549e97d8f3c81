// The chip's pins and their release at the end of a program.
//
// Pins are not tracked as claimed: every pin reports free, so two objects
// may use one pin. Releasing is what matters for safety: at teardown every
// pin not marked never-reset is set back to a plain input.
#include "ports/zephyr-tw/common-hal/microcontroller/Pin.h"

#include "shared-bindings/microcontroller/Pin.h"

#define PIN_ENTRY(n) {{&mcu_pin_type}, &os_gpio_port0, (gpio_pin_t)(n)}
// clang-format off
constinit const mcu_pin_obj_t mcu_pin_table[MCU_PIN_COUNT] = {
    PIN_ENTRY(0), PIN_ENTRY(1), PIN_ENTRY(2), PIN_ENTRY(3), PIN_ENTRY(4), PIN_ENTRY(5),
    PIN_ENTRY(6), PIN_ENTRY(7), PIN_ENTRY(8), PIN_ENTRY(9), PIN_ENTRY(10), PIN_ENTRY(11),
    PIN_ENTRY(12), PIN_ENTRY(13), PIN_ENTRY(14), PIN_ENTRY(15), PIN_ENTRY(16), PIN_ENTRY(17),
    PIN_ENTRY(18), PIN_ENTRY(19), PIN_ENTRY(20), PIN_ENTRY(21), PIN_ENTRY(22), PIN_ENTRY(23),
    PIN_ENTRY(24), PIN_ENTRY(25), PIN_ENTRY(26), PIN_ENTRY(27), PIN_ENTRY(28), PIN_ENTRY(29),
};
// clang-format on

// Pins that keep their state across program runs (a bit per GPIO).
static uint32_t never_reset_pins;

void reset_pin(const mcu_pin_obj_t *pin) {
    if (pin == nullptr) {
        return;
    }
    gpio_pin_interrupt_configure(pin->port, pin->number, GPIO_INT_DISABLE);
    gpio_pin_configure(pin->port, pin->number, GPIO_INPUT);
}

void reset_all_pins(void) {
    for (int n = 0; n < MCU_PIN_COUNT; n++) {
        if (!(never_reset_pins & (1u << n))) {
            reset_pin(&PIN_P(n));
        }
    }
}

void claim_pin(const mcu_pin_obj_t *pin) {
    (void)pin;
}

bool common_hal_mcu_pin_is_free(const mcu_pin_obj_t *pin) {
    (void)pin;
    return true;
}

void common_hal_reset_pin(const mcu_pin_obj_t *pin) {
    if (pin != nullptr) {
        never_reset_pins &= ~(1u << pin->number);
        reset_pin(pin);
    }
}

void common_hal_never_reset_pin(const mcu_pin_obj_t *pin) {
    if (pin != nullptr) {
        never_reset_pins |= 1u << pin->number;
    }
}
