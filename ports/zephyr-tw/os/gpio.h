// The GPIO driver calls the port uses for pins, digital I/O and the rotary
// encoder. Pin-change callbacks run in interrupt context.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct device;

typedef uint8_t gpio_pin_t;
typedef uint32_t gpio_flags_t;
typedef uint32_t gpio_port_pins_t;
typedef uint32_t gpio_port_value_t;

// Configuration flags.
#define GPIO_ACTIVE_LOW (1u << 0)
#define GPIO_SINGLE_ENDED (1u << 1)
#define GPIO_LINE_OPEN_DRAIN (1u << 2)
#define GPIO_OPEN_DRAIN (GPIO_SINGLE_ENDED | GPIO_LINE_OPEN_DRAIN)
#define GPIO_PULL_UP (1u << 4)
#define GPIO_PULL_DOWN (1u << 5)
#define GPIO_INPUT (1u << 16)
#define GPIO_OUTPUT (1u << 17)

// Pin interrupt modes.
#define GPIO_INT_DISABLE (1u << 21)
#define GPIO_INT_ENABLE (1u << 24)
#define GPIO_INT_EDGE (1u << 25)
#define GPIO_INT_LOW_0 (1u << 26)
#define GPIO_INT_HIGH_1 (1u << 27)
#define GPIO_INT_EDGE_BOTH (GPIO_INT_ENABLE | GPIO_INT_EDGE | GPIO_INT_LOW_0 | GPIO_INT_HIGH_1)

// Error numbers of the target for the GPIO calls.
#define KY_OS_ENODEV (19)
#define KY_OS_ENOSYS (88)

struct gpio_callback;
typedef void (*gpio_callback_handler_t)(const device *port, gpio_callback *cb, gpio_port_pins_t pins);

// A callback record the caller owns; the driver links it into its list
// while it is added.
struct gpio_callback {
    gpio_callback *next;
    gpio_callback_handler_t handler;
    gpio_port_pins_t pin_mask;
};

// The chip's one GPIO controller, "gpio-port@0" (pins 0-29).
extern const device os_gpio_port0;

// 0, or a negative error number.
int gpio_pin_configure(const device *port, gpio_pin_t pin, gpio_flags_t flags);
int gpio_port_set_bits(const device *port, gpio_port_pins_t pins);
int gpio_port_clear_bits(const device *port, gpio_port_pins_t pins);
// Reads the levels of all pins (active-low pins inverted).
int gpio_port_get(const device *port, gpio_port_value_t *value);
int gpio_pin_interrupt_configure(const device *port, gpio_pin_t pin, gpio_flags_t flags);

void gpio_init_callback(gpio_callback *callback, gpio_callback_handler_t handler, gpio_port_pins_t pin_mask);
// -ENOSYS when the controller has no callback support.
int gpio_add_callback(const device *port, gpio_callback *callback);
int gpio_remove_callback(const device *port, gpio_callback *callback);

// The RTOS's microsecond busy-wait.
void k_busy_wait(uint32_t usec);
