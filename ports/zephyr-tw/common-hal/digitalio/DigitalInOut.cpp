// Digital I/O on the GPIO driver.
#include "shared-bindings/digitalio/DigitalInOut.h"

#include "os/gpio.h"
#include "os/kernel.h"
#include "os/uart.h"

// Drives one GPIO through the port driver and mirrors its mode in the object. Construction starts
// as an input without pull; the switch functions then change direction, and the getters answer
// from the stored fields, except that an input's value is read from the port. Level changes work
// on a port-wide bit mask, while mode changes address the pin by number. Apart from deinit and its
// check, the functions use the pin pointer without testing it, so they must not be called after
// deinit.
static uint32_t pin_bit(const digitalio_digitalinout_obj_t *self) {
    return 1u << self->pin->number;
}

digitalinout_result_t common_hal_digitalio_digitalinout_construct(digitalio_digitalinout_obj_t *self,
                                                                  const mcu_pin_obj_t *pin) {
    claim_pin(pin);
    self->pin = pin;
    self->direction = DIRECTION_INPUT;
    self->value = false;
    self->drive_mode = DRIVE_MODE_PUSH_PULL;
    self->pull = PULL_NONE;
    // The fields already describe a plain input before the hardware is touched. Both a port that
    // is not ready and a refused configuration are reported as a busy pin.
    if (!device_is_ready(pin->port)) {
        printk("Port device not ready\n");
        return DIGITALINOUT_PIN_BUSY;
    }
    if (gpio_pin_configure(pin->port, pin->number, GPIO_INPUT) != 0) {
        return DIGITALINOUT_PIN_BUSY;
    }
    return DIGITALINOUT_OK;
}

bool common_hal_digitalio_digitalinout_deinited(digitalio_digitalinout_obj_t *self) {
    return self->pin == nullptr;
}

void common_hal_digitalio_digitalinout_deinit(digitalio_digitalinout_obj_t *self) {
    if (common_hal_digitalio_digitalinout_deinited(self)) {
        return;
    }
    // Released pins go back to plain inputs, so nothing stays driven.
    reset_pin(self->pin);
    // The null pointer is what marks the object as deinitialised, so a second deinit returns early
    // and does not reset a pin that another object may be using by then.
    self->pin = nullptr;
}

digitalinout_result_t common_hal_digitalio_digitalinout_set_pull(digitalio_digitalinout_obj_t *self,
                                                                 digitalio_pull_t pull) {
    // The input flag is always part of the configuration, so this call suits a pin whose direction
    // is input; the stored direction is not touched here. Any pull other than up or down leaves
    // the pin floating.
    gpio_flags_t flags = GPIO_INPUT;
    if (pull == PULL_UP) {
        flags |= GPIO_PULL_UP;
    } else if (pull == PULL_DOWN) {
        flags |= GPIO_PULL_DOWN;
    }
    if (gpio_pin_configure(self->pin->port, self->pin->number, flags) != 0) {
        return DIGITALINOUT_INVALID_PULL;
    }
    // Stored only after the driver accepted it, so a refused pull leaves the earlier one on
    // record.
    self->pull = pull;
    return DIGITALINOUT_OK;
}

digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_input(digitalio_digitalinout_obj_t *self,
                                                                        digitalio_pull_t pull) {
    self->direction = DIRECTION_INPUT;
    return common_hal_digitalio_digitalinout_set_pull(self, pull);
}

digitalinout_result_t common_hal_digitalio_digitalinout_set_drive_mode(digitalio_digitalinout_obj_t *self,
                                                                       digitalio_drive_mode_t drive_mode) {
    // Configuring as output is what starts the pin driving. No initial level is given in the
    // flags, so the level comes from the output latch, which switch_to_output has set just before.
    gpio_flags_t flags = GPIO_OUTPUT | (drive_mode == DRIVE_MODE_OPEN_DRAIN ? GPIO_OPEN_DRAIN : 0);
    int ret = gpio_pin_configure(self->pin->port, self->pin->number, flags);
    if (ret != 0) {
        printk("Failed to set drive mode %d\n", ret);
        return DIGITALINOUT_PIN_BUSY;
    }
    self->drive_mode = drive_mode;
    return DIGITALINOUT_OK;
}

digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_output(digitalio_digitalinout_obj_t *self,
                                                                         bool value,
                                                                         digitalio_drive_mode_t drive_mode) {
    self->direction = DIRECTION_OUTPUT;
    // The level goes into the output latch first, so the pin starts driving
    // the requested level instead of whatever the latch held before (a
    // short pulse of the wrong level otherwise).
    common_hal_digitalio_digitalinout_set_value(self, value);
    return common_hal_digitalio_digitalinout_set_drive_mode(self, drive_mode);
}

digitalio_direction_t common_hal_digitalio_digitalinout_get_direction(digitalio_digitalinout_obj_t *self) {
    return (digitalio_direction_t)self->direction;
}

void common_hal_digitalio_digitalinout_set_value(digitalio_digitalinout_obj_t *self, bool value) {
    // Set and clear take a mask and affect only the pins in it, so no read-modify-write of the
    // whole port is needed here. Pin 13 gives the mask 1 << 13, which is 8192.
    int ret = value ? gpio_port_set_bits(self->pin->port, pin_bit(self))
                    : gpio_port_clear_bits(self->pin->port, pin_bit(self));
    if (ret != 0) {
        printk("Failed to set value %d\n", ret);
    }
    self->value = value;
}

bool common_hal_digitalio_digitalinout_get_value(digitalio_digitalinout_obj_t *self) {
    if (self->direction == DIRECTION_OUTPUT) {
        // An output answers with the level last written; the pin itself is not sampled.
        return self->value;
    }
    gpio_port_value_t levels;
    if (gpio_port_get(self->pin->port, &levels) != 0) {
        // A failed port read gives the same answer as a low level.
        return false;
    }
    return (levels & pin_bit(self)) != 0;
}

digitalio_drive_mode_t common_hal_digitalio_digitalinout_get_drive_mode(digitalio_digitalinout_obj_t *self) {
    return (digitalio_drive_mode_t)self->drive_mode;
}

digitalio_pull_t common_hal_digitalio_digitalinout_get_pull(digitalio_digitalinout_obj_t *self) {
    return (digitalio_pull_t)self->pull;
}
