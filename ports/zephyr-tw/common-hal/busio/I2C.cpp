// busio.I2C on the OS I2C driver.
#include "shared-bindings/busio/I2C.h"

#include "ports/zephyr-tw/common-hal/busio/bus_lock.h"
#include "os/i2c.h"

// Turns reads, writes and probes into message lists for the OS I2C driver, all sent by one static
// helper that maps driver errors to positive codes. The object must first be bound to a device,
// which also leaves it unlocked. The transfer functions do not check the lock flag, so callers
// take it beforehand and release it afterwards.
void common_hal_busio_i2c_construct_from_device(busio_i2c_obj_t *self, const device *dev) {
    self->i2c_device = dev;
    k_mutex_init(&self->mutex);
    self->has_lock = false;
}

bool common_hal_busio_i2c_deinited(busio_i2c_obj_t *self) { return self->i2c_device == nullptr; }

void common_hal_busio_i2c_deinit(busio_i2c_obj_t *self) {
    // The board's buses live for ever on this port.
    (void)self;
}

void common_hal_busio_i2c_never_reset(busio_i2c_obj_t *self) { (void)self; }

bool common_hal_busio_i2c_try_lock(busio_i2c_obj_t *self) { return bus_try_lock(&self->mutex, &self->has_lock); }

bool common_hal_busio_i2c_has_lock(busio_i2c_obj_t *self) { return self->has_lock; }

void common_hal_busio_i2c_unlock(busio_i2c_obj_t *self) { self->has_lock = false; }

// Returns 0 on success, else a positive error number: busy and unsupported keep their own codes,
// and every other driver failure becomes 5.
static int transfer(busio_i2c_obj_t *self, uint16_t addr, i2c_msg *msgs, uint8_t n) {
    int r = i2c_transfer(self->i2c_device, msgs, n, addr);
    if (r == 0) {
        return 0;
    }
    if (r == -KY_OS_EBUSY) {
        return KY_OS_EBUSY;
    }
    if (r == -KY_OS_ENOTSUP) {
        return 95;  // EOPNOTSUPP
    }
    return 5;  // EIO
}

bool common_hal_busio_i2c_probe(busio_i2c_obj_t *self, uint8_t addr) {
    uint8_t dummy = 0;
    // A write of zero data bytes: only the address goes out, and success means a device
    // acknowledged it.
    i2c_msg msg = {&dummy, 0, I2C_MSG_WRITE | I2C_MSG_STOP};
    return transfer(self, addr, &msg, 1) == 0;
}

int common_hal_busio_i2c_write(busio_i2c_obj_t *self, uint16_t addr, const uint8_t *data, size_t len) {
    i2c_msg msg = {const_cast<uint8_t *>(data), (uint32_t)len, I2C_MSG_WRITE | I2C_MSG_STOP};
    return transfer(self, addr, &msg, 1);
}

int common_hal_busio_i2c_read(busio_i2c_obj_t *self, uint16_t addr, uint8_t *data, size_t len) {
    i2c_msg msg = {data, (uint32_t)len, I2C_MSG_READ | I2C_MSG_STOP};
    return transfer(self, addr, &msg, 1);
}

int common_hal_busio_i2c_write_read(busio_i2c_obj_t *self, uint16_t addr, const uint8_t *out, size_t out_len,
                                    uint8_t *in, size_t in_len) {
    // The first message carries no stop flag, so the bus is held and the read begins with a
    // repeated start.
    i2c_msg msgs[2] = {
        {const_cast<uint8_t *>(out), (uint32_t)out_len, I2C_MSG_WRITE},
        {in, (uint32_t)in_len, I2C_MSG_READ | I2C_MSG_RESTART | I2C_MSG_STOP},
    };
    return transfer(self, addr, msgs, 2);
}
