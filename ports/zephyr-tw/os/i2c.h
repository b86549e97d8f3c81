// The I2C controller driver calls the port uses. A transfer is a list of
// messages to one 7-bit address; the last one carries the stop flag.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct device;

#define I2C_MSG_WRITE (0u)
#define I2C_MSG_READ (1u)
#define I2C_MSG_STOP (2u)
#define I2C_MSG_RESTART (4u)

struct i2c_msg {
    uint8_t *buf;
    uint32_t len;
    uint8_t flags;
};

// 0 on success; a negative error: -EIO (no acknowledge or a bus fault),
// -EBUSY (the bus is held by something else), -ENOTSUP.
int i2c_transfer(const device *dev, i2c_msg *msgs, uint8_t num_msgs, uint16_t addr);
