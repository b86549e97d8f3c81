// busio.SPI and its port operations.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ports/zephyr-tw/common-hal/busio/SPI.h"

extern const ky_obj_type_t busio_spi_type;

void common_hal_busio_spi_construct_from_device(busio_spi_obj_t *self, const device *dev);
bool common_hal_busio_spi_deinited(busio_spi_obj_t *self);
void common_hal_busio_spi_deinit(busio_spi_obj_t *self);
void common_hal_busio_spi_never_reset(busio_spi_obj_t *self);
// Polarity and phase together choose one of the four SPI clock modes: polarity 1 with phase 0 is
// mode 2.
bool common_hal_busio_spi_configure(busio_spi_obj_t *self, uint32_t baudrate, uint8_t polarity, uint8_t phase,
                                    uint8_t bits);
bool common_hal_busio_spi_try_lock(busio_spi_obj_t *self);
bool common_hal_busio_spi_has_lock(busio_spi_obj_t *self);
void common_hal_busio_spi_unlock(busio_spi_obj_t *self);
// Tries the lock until timeout_ms have passed or an exception is pending,
// running background tasks in between.
bool common_hal_busio_spi_wait_for_lock(busio_spi_obj_t *self, uint32_t timeout_ms);
bool common_hal_busio_spi_write(busio_spi_obj_t *self, const uint8_t *data, size_t len);
// SPI shifts a byte out for each byte it shifts in, so a read also needs something to send;
// write_value is that filler.
bool common_hal_busio_spi_read(busio_spi_obj_t *self, uint8_t *data, size_t len, uint8_t write_value);
// One len covers both directions, so out and in must each hold at least len bytes.
bool common_hal_busio_spi_transfer(busio_spi_obj_t *self, const uint8_t *out, uint8_t *in, size_t len);
uint32_t common_hal_busio_spi_get_frequency(busio_spi_obj_t *self);
