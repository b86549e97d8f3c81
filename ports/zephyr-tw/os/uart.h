// The UART driver calls the port uses for the USB serial console and the
// board's UART. Receive callbacks run in interrupt context.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct device;
typedef void (*uart_irq_callback_user_data_t)(const device *dev, void *user_data);

const device *device_get_binding(const char *name);
bool device_is_ready(const device *dev);

int uart_irq_callback_user_data_set(const device *dev, uart_irq_callback_user_data_t cb, void *user_data);
void uart_irq_rx_enable(const device *dev);
void uart_irq_rx_disable(const device *dev);
int uart_irq_update(const device *dev);
int uart_irq_rx_ready(const device *dev);
int uart_fifo_read(const device *dev, uint8_t *buf, int size);
// The byte (0-255, or -1 for none) that the receiver lets through while
// reception is off, as USB serial stacks watch for a wanted character in
// what they hold back; everything before it in the held bytes is dropped.
void uart_irq_rx_wanted_char_set(const device *dev, int c);
// Sets the line speed (0, or a negative error).
int uart_configure_baudrate(const device *dev, uint32_t baudrate);
// Blocking single-byte output.
void uart_poll_out(const device *dev, unsigned char c);
