// Devices of the simulated board, found by name through device_get_binding.
// A UART device carries its operations; the os/uart.h calls dispatch to them.
#pragma once

#include "os/uart.h"

struct sim_uart_ops {
    int (*irq_callback_set)(const device *dev, uart_irq_callback_user_data_t cb, void *user_data);
    void (*irq_rx_enable)(const device *dev);
    void (*irq_rx_disable)(const device *dev);
    int (*irq_update)(const device *dev);
    int (*irq_rx_ready)(const device *dev);
    int (*fifo_read)(const device *dev, uint8_t *buf, int size);
    void (*poll_out)(const device *dev, unsigned char c);
    void (*wanted_char_set)(const device *dev, int c);  // may be NULL
    int (*configure_baudrate)(const device *dev, uint32_t baudrate);  // NULL: fixed speed
};

struct device {
    const char *name;
    const sim_uart_ops *uart;  // NULL for a device that is not a UART
    void *data;
    bool (*is_ready)(const device *dev);  // NULL: always ready
};

// Adds a device to the table (at most 16; the console is always there).
void sim_device_register(const device *dev);

extern const device sim_console_device;
extern const device sim_data_device;
