// busio.UART and its port operations (also used by the USB serial objects).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ports/zephyr-tw/common-hal/busio/UART.h"

extern const ky_obj_type_t busio_uart_type;

void common_hal_busio_uart_construct_from_device(busio_uart_obj_t *self, const device *dev,
                                                 uint16_t receiver_buffer_size, uint8_t *receiver_buffer);
bool common_hal_busio_uart_deinited(busio_uart_obj_t *self);
void common_hal_busio_uart_deinit(busio_uart_obj_t *self);
// Only the console's UART treats the interrupt character as Ctrl-C.
void common_hal_busio_uart_set_console(busio_uart_obj_t *self, bool is_console);
// Up to len bytes, the first waited for up to `timeout`, each further one
// up to the object's timeout.
size_t common_hal_busio_uart_read_timeout(busio_uart_obj_t *self, uint8_t *data, size_t len, k_timeout_t timeout);
size_t common_hal_busio_uart_read(busio_uart_obj_t *self, uint8_t *data, size_t len, int *errcode);
size_t common_hal_busio_uart_write(busio_uart_obj_t *self, const uint8_t *data, size_t len, int *errcode);
uint32_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self);
void common_hal_busio_uart_clear_rx_buffer(busio_uart_obj_t *self);
// Timeouts in seconds; negative: wait for ever.
float common_hal_busio_uart_get_timeout(busio_uart_obj_t *self);
void common_hal_busio_uart_set_timeout(busio_uart_obj_t *self, float seconds);
float common_hal_busio_uart_get_write_timeout(busio_uart_obj_t *self);
void common_hal_busio_uart_set_write_timeout(busio_uart_obj_t *self, float seconds);
uint32_t common_hal_busio_uart_get_baudrate(busio_uart_obj_t *self);
void common_hal_busio_uart_set_baudrate(busio_uart_obj_t *self, uint32_t baudrate);
