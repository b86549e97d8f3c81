// A UART as a busio.UART object: the board's UART and the engine behind the
// USB serial objects.
#pragma once

#include "os/kernel.h"
#include "py/obj.h"

struct device;

struct busio_uart_obj_t {
    ky_obj_base_t base;
    const device *uart_device;
    k_msgq msgq;           // received bytes, filled by the receive interrupt
    k_timeout_t timeout;   // per byte read
    k_timeout_t write_timeout;
    volatile bool rx_paused;  // the queue filled up: reception is held back
    bool is_console;       // the interrupt character is looked for here only
    uint32_t baudrate;
};
