// The board's SPI controller as a busio.SPI object.
#pragma once

#include "os/kernel.h"
#include "os/spi.h"
#include "py/obj.h"

struct busio_spi_obj_t {
    ky_obj_base_t base;
    const device *spi_device;
    k_mutex mutex;
    bool has_lock;
    // Two configuration slots: a change goes to the other one, so the
    // driver sees a new configuration object and re-configures.
    spi_config config[2];
    uint8_t active_config;
    k_poll_signal signal;
};
