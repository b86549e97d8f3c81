// busio.I2C and its port operations. Transfers return 0 or a positive errno.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ports/zephyr-tw/common-hal/busio/I2C.h"

// Declares the script-visible I2C type and the port functions its methods call. An object is set
// up from an OS device, locked around its transfers and finally shut down with deinit.
extern const ky_obj_type_t busio_i2c_type;

void common_hal_busio_i2c_construct_from_device(busio_i2c_obj_t *self, const device *dev);
bool common_hal_busio_i2c_deinited(busio_i2c_obj_t *self);
void common_hal_busio_i2c_deinit(busio_i2c_obj_t *self);
void common_hal_busio_i2c_never_reset(busio_i2c_obj_t *self);
bool common_hal_busio_i2c_try_lock(busio_i2c_obj_t *self);
bool common_hal_busio_i2c_has_lock(busio_i2c_obj_t *self);
void common_hal_busio_i2c_unlock(busio_i2c_obj_t *self);
// Answers with a bool, not an error number, and takes a narrower address than the transfers; the
// bindings pass 0x7F at most.
bool common_hal_busio_i2c_probe(busio_i2c_obj_t *self, uint8_t addr);
int common_hal_busio_i2c_write(busio_i2c_obj_t *self, uint16_t addr, const uint8_t *data, size_t len);
int common_hal_busio_i2c_read(busio_i2c_obj_t *self, uint16_t addr, uint8_t *data, size_t len);
int common_hal_busio_i2c_write_read(busio_i2c_obj_t *self, uint16_t addr, const uint8_t *out, size_t out_len,
                                    uint8_t *in, size_t in_len);
