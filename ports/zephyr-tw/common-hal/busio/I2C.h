// The board's I2C controller as a busio.I2C object.
#pragma once

#include "os/kernel.h"
#include "py/obj.h"

struct device;

struct busio_i2c_obj_t {
    ky_obj_base_t base;
    const device *i2c_device;
    k_mutex mutex;
    bool has_lock;
};
