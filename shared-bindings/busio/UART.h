// The UART engine of this port: an OS UART device with an interrupt-driven
// receive queue and blocking byte output. It serves the USB serial objects
// (usb_cdc.Serial: the console and the data port) and the board's UART.
//
// The object lives wherever its owner keeps it (the port heap for the USB
// serial objects, static storage for the board's UART); the receive buffer
// is the caller's and must outlive the object.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "os/kernel.h"
#include "py/obj.h"

struct device;

struct busio_uart_obj_t {
    ky_obj_base_t base;
    const device *uart_device;
    k_msgq msgq;              // received bytes, one per message
    k_timeout_t timeout;      // per byte of a read (K_FOREVER: no limit)
    k_timeout_t write_timeout;  // stored and reported; writes do not use it
    // The queue filled up: with hold_back, receiving is paused (the bytes
    // wait in the driver and with the host) until a read makes room;
    // otherwise bytes are dropped until a read.
    volatile bool rx_paused;
    // The interrupt character (Ctrl-C) is looked for on this port: set for
    // the console only, so binary data on other ports reaches the program.
    // While receiving is paused the driver still lets it through.
    bool interrupt_char;
    // A full queue holds the sender back instead of dropping bytes: for a
    // USB serial port, whose host waits while the device does not take its
    // packets.
    bool hold_back;
    // A byte read just before the queue was found full, waiting for room.
    volatile bool has_held;
    uint8_t held;
    // The console: whether the port had a host when the receive interrupt
    // last looked, and how often that changed (the driver interrupts when a
    // host attaches or detaches).
    volatile bool host_seen;
    volatile uint32_t host_changes;
    uint32_t baudrate;  // the line speed (the board UART's; USB ports ignore it)
};

extern const ky_obj_type_t busio_uart_type;
// The engine's stream operations and reset_input_buffer, for every type
// built on it (busio.UART, usb_cdc.Serial).
struct ky_stream_p_t;
struct ky_obj_fun_builtin_fixed_t;
extern const ky_stream_p_t busio_uart_stream_p;
extern const ky_obj_fun_builtin_fixed_t busio_uart_reset_input_buffer_obj;

// Binds `self` to `dev`: registers the receive call-back, sets up the queue
// over `receiver_buffer` (`receiver_buffer_size` one-byte messages), both
// timeouts to no limit, and enables the receive interrupt. The caller sets
// interrupt_char and hold_back first.
void common_hal_busio_uart_construct_from_device(busio_uart_obj_t *self, const device *dev,
                                                 size_t receiver_buffer_size, uint8_t *receiver_buffer);
// One byte without waiting: true when there was one.
bool common_hal_busio_uart_read_nowait(busio_uart_obj_t *self, uint8_t *c);
// Sets the byte the driver lets through while receiving is paused (-1:
// none); the console's interrupt character.
void common_hal_busio_uart_set_wanted_char(busio_uart_obj_t *self, int c);
// Up to `len` bytes, each waited for at most the read timeout; stops at the
// first time-out or when an exception (Ctrl-C) is pending. Returns the count.
size_t common_hal_busio_uart_read(busio_uart_obj_t *self, uint8_t *data, size_t len);
// Sends every byte with the driver's blocking output; returns `len`.
size_t common_hal_busio_uart_write(busio_uart_obj_t *self, const uint8_t *data, size_t len);
uint32_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self);
void common_hal_busio_uart_clear_rx_buffer(busio_uart_obj_t *self);
// Timeouts in seconds; a negative value means no limit (None in Python).
float common_hal_busio_uart_get_timeout(busio_uart_obj_t *self);
void common_hal_busio_uart_set_timeout(busio_uart_obj_t *self, float seconds);
float common_hal_busio_uart_get_write_timeout(busio_uart_obj_t *self);
void common_hal_busio_uart_set_write_timeout(busio_uart_obj_t *self, float seconds);
// True when the OS device is not ready (no host on a USB serial port).
bool common_hal_busio_uart_deinited(busio_uart_obj_t *self);
uint32_t common_hal_busio_uart_get_baudrate(busio_uart_obj_t *self);
void common_hal_busio_uart_set_baudrate(busio_uart_obj_t *self, uint32_t baudrate);
