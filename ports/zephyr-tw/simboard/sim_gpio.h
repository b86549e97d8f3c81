// The simulated GPIO controller "gpio-port@0": 30 pins, each with its
// configuration, an output latch, the level the outside world drives onto it
// (or none), pulls and open drain, edge interrupts, and a time-stamped trace
// of every level change.
//
// The firmware reaches it through os/gpio.h; the workbench and tests drive
// it from host threads through the calls below. A host-side change that
// makes an edge raises the GPIO interrupt; its handler runs the firmware's
// callbacks on the simulated CPU, once per queued edge, in order.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#define SIM_GPIO_PIN_COUNT (30)
// Interrupt sources of the board's pins and its reset button, taken from
// the top of the range so they stay clear of other devices' numbers.
#define SIM_IRQ_GPIO (30)
#define SIM_IRQ_RESET_BUTTON (29)

// A pin's level: low, high, or not held by anything (floating; reads low).
enum : int8_t { SIM_LEVEL_FLOAT = -1, SIM_LEVEL_LOW = 0, SIM_LEVEL_HIGH = 1 };

struct sim_gpio_pin_info {
    uint32_t flags;    // the last configuration (0: never configured)
    int8_t level;      // what the pad is at
    int8_t external;   // what the outside drives, SIM_LEVEL_FLOAT for nothing
    bool latch;        // the output latch (physical level)
    bool contention;   // the chip drives against the outside
    uint32_t irq_mode; // the interrupt configuration (0: none)
};

struct sim_gpio_event {
    int64_t ticks;  // OS uptime ticks (10,000 per second)
    uint8_t pin;
    int8_t level;
};

sim_gpio_pin_info sim_gpio_pin(int pin);
// Drives a pin from outside (SIM_LEVEL_FLOAT releases it). Raises the
// interrupt for an edge the firmware listens to.
void sim_gpio_drive(int pin, int8_t level);
// Waits until every queued edge has been handed to the firmware's callbacks,
// at most `timeout_ms`; false on time-out.
bool sim_gpio_wait_delivered(int timeout_ms);
// Level changes at or after `since_ticks` on the pins of `mask`, oldest
// first. The trace keeps the most recent changes (a few thousand).
std::vector<sim_gpio_event> sim_gpio_trace(uint32_t mask, int64_t since_ticks);
void sim_gpio_trace_clear(void);
// Whether the controller reports itself ready (it does unless told not to).
void sim_gpio_set_ready(bool ready);
// Back to power-on: nothing configured, nothing driven, no trace. For tests.
void sim_gpio_reset_for_test(void);
// The outside world's drives survive a warm reboot of the board: the button
// is still held. Called just before the process image is replaced.
void sim_gpio_save_for_reboot(void);
