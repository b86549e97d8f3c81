// The rotary encoder on the GPIO driver's pin-change callbacks.
#include "shared-bindings/rotaryio/IncrementalEncoder.h"

#include "os/kernel.h"
#include "os/uart.h"

// Follows a two-pin rotary encoder by interrupt: an edge on either pin runs one handler, which
// samples the levels into a two-bit state (A high and B low gives 2) and hands it to the shared
// step function. Construction claims the pins, prepares both callback records, configures each pin
// and then turns the edge interrupts on; teardown uses one helper to undo this for each pin. A
// null pin_a marks the object as torn down, and both the handler and the teardown test it before
// they do any work.
static bool read_state(rotaryio_incrementalencoder_obj_t *self, uint8_t *state) {
    gpio_port_value_t levels;
    if (gpio_port_get(self->pin_a->port, &levels) != 0) {
        return false;
    }
    bool a = (levels >> self->pin_a->number) & 1;
    bool b = (levels >> self->pin_b->number) & 1;
    *state = (uint8_t)(a * 2 + b);
    return true;
}

// Interrupt context: one edge on either pin.
static void encoder_pin_changed(const device *port, gpio_callback *cb, gpio_port_pins_t pins) {
    (void)port;
    (void)pins;
    // The cast is valid only because callback is the first member of the record, so both have the
    // same address; it must stay first.
    rotaryio_incrementalencoder_obj_t *self = reinterpret_cast<rotaryio_encoder_callback_t *>(cb)->encoder;
    if (self == nullptr || self->pin_a == nullptr) {
        return;
    }
    uint8_t state;
    if (read_state(self, &state)) {
        shared_module_rotaryio_incrementalencoder_step(self, state);
    }
}

// Expects the negative codes the OS calls return, so -KY_OS_EINVAL is negated and matches its
// case. Other codes are printed as they came.
static void log_error(int err) {
    switch (-err) {
        case KY_OS_ENODEV: printk("ENODEV\n"); break;
        case KY_OS_ENOSYS: printk("ENOSYS\n"); break;
        case KY_OS_EINVAL: printk("EINVAL\n"); break;
        case KY_OS_EBUSY: printk("EBUSY\n"); break;
        case KY_OS_ENOTSUP: printk("ENOTSUP\n"); break;
        default: printk("Zephyr error %d\n", err); break;
    }
}

// Undoes the set-up of one pin; safe on a pin that was never set up.
static void release_pin(const mcu_pin_obj_t *pin, rotaryio_encoder_callback_t *cb) {
    // The interrupt is turned off before the callback is removed, so no new edge is raised for a
    // record being taken out.
    gpio_pin_interrupt_configure(pin->port, pin->number, GPIO_INT_DISABLE);
    gpio_remove_callback(pin->port, &cb->callback);
    cb->encoder = nullptr;
    reset_pin(pin);
}

// Leaves the edge interrupt off; the constructor enables it only after both pins have their
// callbacks.
static int setup_pin(rotaryio_incrementalencoder_obj_t *self, const mcu_pin_obj_t *pin,
                     rotaryio_encoder_callback_t *cb) {
    int err = gpio_pin_configure(pin->port, pin->number, GPIO_INPUT | GPIO_PULL_UP);
    if (err != 0) {
        return err;
    }
    // Set before the callback is added, since the handler finds its encoder through this field.
    cb->encoder = self;
    // The mask selects one bit of the port: pin 5 gives 0x20.
    gpio_init_callback(&cb->callback, encoder_pin_changed, 1u << pin->number);
    return gpio_add_callback(pin->port, &cb->callback);
}

int common_hal_rotaryio_incrementalencoder_construct(rotaryio_incrementalencoder_obj_t *self,
                                                     const mcu_pin_obj_t *pin_a, const mcu_pin_obj_t *pin_b) {
    claim_pin(pin_a);
    claim_pin(pin_b);
    self->pin_a = pin_a;
    self->pin_b = pin_b;
    self->divisor = 4;
    self->sub_count = 0;
    self->position = 0;
    self->state = 0;
    self->callback_a.encoder = nullptr;
    self->callback_b.encoder = nullptr;
    // Both records are made valid with an empty pin mask before anything can fail, because the
    // error path hands both to gpio_remove_callback, even for a pin that was not reached.
    gpio_init_callback(&self->callback_a.callback, encoder_pin_changed, 0);
    gpio_init_callback(&self->callback_b.callback, encoder_pin_changed, 0);
    int err = 0;
    uint8_t state = 0;
    if (!device_is_ready(pin_a->port) || !device_is_ready(pin_b->port)) {
        err = -KY_OS_ENODEV;
    }
    if (err == 0) {
        err = setup_pin(self, pin_a, &self->callback_a);
    }
    if (err == 0) {
        err = setup_pin(self, pin_b, &self->callback_b);
    }
    if (err == 0) {
        err = gpio_pin_interrupt_configure(pin_a->port, pin_a->number, GPIO_INT_EDGE_BOTH);
    }
    if (err == 0) {
        err = gpio_pin_interrupt_configure(pin_b->port, pin_b->number, GPIO_INT_EDGE_BOTH);
    }
    if (err == 0 && !read_state(self, &state)) {
        err = -KY_OS_EINVAL;
    }
    if (err != 0) {
        log_error(err);
        common_hal_rotaryio_incrementalencoder_deinit(self);
        return err;
    }
    self->state = state;
    return 0;
}

bool common_hal_rotaryio_incrementalencoder_deinited(rotaryio_incrementalencoder_obj_t *self) {
    return self->pin_a == nullptr;
}

void common_hal_rotaryio_incrementalencoder_deinit(rotaryio_incrementalencoder_obj_t *self) {
    if (common_hal_rotaryio_incrementalencoder_deinited(self)) {
        return;
    }
    const mcu_pin_obj_t *pin_a = self->pin_a;
    // Cleared before the pins are released, so an edge that arrives during teardown returns early
    // and a second call does nothing.
    self->pin_a = nullptr;
    release_pin(pin_a, &self->callback_a);
    release_pin(self->pin_b, &self->callback_b);
    self->pin_b = nullptr;
}

ky_int_t common_hal_rotaryio_incrementalencoder_get_position(rotaryio_incrementalencoder_obj_t *self) {
    return self->position;
}

void common_hal_rotaryio_incrementalencoder_set_position(rotaryio_incrementalencoder_obj_t *self,
                                                         ky_int_t position) {
    // Only the position changes; quarter steps already gathered in sub_count are kept.
    self->position = position;
}

ky_int_t common_hal_rotaryio_incrementalencoder_get_divisor(rotaryio_incrementalencoder_obj_t *self) {
    return self->divisor;
}

void common_hal_rotaryio_incrementalencoder_set_divisor(rotaryio_incrementalencoder_obj_t *self, ky_int_t divisor) {
    self->divisor = (int8_t)divisor;
}
