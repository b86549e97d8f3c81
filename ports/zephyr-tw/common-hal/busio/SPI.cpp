// busio.SPI on the OS SPI driver: asynchronous transfers that signal their
// completion, two configuration slots, and a lock flag that a second
// try_lock from the same thread cannot take again.
#include "shared-bindings/busio/SPI.h"

#include "ports/zephyr-tw/common-hal/busio/bus_lock.h"
#include <string.h>

#include "py/gc.h"
#include "py/kystate.h"
#include "py/runtime.h"
#include "supervisor/background_callback.h"
#include "supervisor/port_heap.h"
#include "supervisor/shared/tick.h"

// Runs blocking SPI transfers over a driver call that finishes asynchronously. Construction fills
// both configuration slots and prepares the signal; after that, configure picks the slot and
// write, read and transfer all go through one helper that starts the driver and waits for its
// signal. That signal and the active slot are shared by all transfers of an object, so only one
// may run at a time. Callers hold the lock for this, as the transfer functions do not check it.
static constexpr uint32_t DEFAULT_FREQUENCY = 100000;
// The word size sits from bit 5 upward, so 8 << 5 is 256, with the clock polarity and phase bits
// clear. Configure builds its value the same way, so a request for 8 bits, polarity 0 and phase 0
// matches this default.
static constexpr uint16_t DEFAULT_OPERATION = 8 << 5;

void common_hal_busio_spi_construct_from_device(busio_spi_obj_t *self, const device *dev) {
    self->spi_device = dev;
    k_mutex_init(&self->mutex);
    self->has_lock = false;
    for (spi_config &c : self->config) {
        c.frequency = DEFAULT_FREQUENCY;
        c.operation = DEFAULT_OPERATION;
        c.slave = 0;
    }
    self->active_config = 0;
    k_poll_signal_init(&self->signal);
}

bool common_hal_busio_spi_deinited(busio_spi_obj_t *self) { return self->spi_device == nullptr; }

void common_hal_busio_spi_deinit(busio_spi_obj_t *self) { (void)self; }

void common_hal_busio_spi_never_reset(busio_spi_obj_t *self) { (void)self; }

bool common_hal_busio_spi_configure(busio_spi_obj_t *self, uint32_t baudrate, uint8_t polarity, uint8_t phase,
                                    uint8_t bits) {
    uint16_t operation = (uint16_t)(bits << 5);
    if (polarity) {
        operation |= SPI_MODE_CPOL;
    }
    if (phase) {
        operation |= SPI_MODE_CPHA;
    }
    spi_config *active = &self->config[self->active_config];
    // Equal settings keep the slot, so repeated calls cost no re-configuration. From slot 0 at
    // 100000, a request for 1000000 fills slot 1; the same request again changes nothing; going
    // back to 100000 rewrites slot 0.
    if (active->frequency != baudrate || active->operation != operation) {
        self->active_config ^= 1;
        active = &self->config[self->active_config];
        active->frequency = baudrate;
        active->operation = operation;
    }
    return true;
}

bool common_hal_busio_spi_try_lock(busio_spi_obj_t *self) { return bus_try_lock(&self->mutex, &self->has_lock); }

bool common_hal_busio_spi_has_lock(busio_spi_obj_t *self) { return self->has_lock; }

void common_hal_busio_spi_unlock(busio_spi_obj_t *self) { self->has_lock = false; }

static bool exception_pending(void) { return KY_STATE_THREAD(ky_pending_exception) != KY_OBJ_NULL; }

// The lock is tried before the clock is looked at, so a timeout of 0 still makes one attempt. A
// pending exception ends the wait early with the same false as a timeout.
bool common_hal_busio_spi_wait_for_lock(busio_spi_obj_t *self, uint32_t timeout_ms) {
    uint64_t start = supervisor_ticks_ms64();
    while (!common_hal_busio_spi_try_lock(self)) {
        if (supervisor_ticks_ms64() - start >= timeout_ms || exception_pending()) {
            return false;
        }
        background_callback_run_all();
    }
    return true;
}

// Runs one transfer to its end. The driver uses the caller's buffers until
// it signals completion, so this waits for the signal even when an
// exception became pending meanwhile, and only then reports the failure.
static bool transceive(busio_spi_obj_t *self, const uint8_t *out, size_t out_len, uint8_t *in, size_t in_len) {
    spi_buf tx_buf = {const_cast<uint8_t *>(out), out_len};
    spi_buf rx_buf = {in, in_len};
    spi_buf_set tx = {&tx_buf, 1};
    spi_buf_set rx = {&rx_buf, 1};
    // Must come before the start: a signal still raised by the previous transfer would end the
    // wait below at once, with the driver still using the buffers.
    k_poll_signal_reset(&self->signal);
    // A direction of length 0 is passed as a null set. The descriptors live on this stack frame,
    // which is another reason not to return before completion.
    if (spi_transceive_signal(self->spi_device, &self->config[self->active_config], out_len ? &tx : nullptr,
                              in_len ? &rx : nullptr, &self->signal) != 0) {
        return false;
    }
    bool interrupted = false;
    for (;;) {
        unsigned int signaled = 0;
        int result = 0;
        k_poll_signal_check(&self->signal, &signaled, &result);
        if (signaled) {
            return result == 0 && !interrupted;
        }
        // Remembered once seen, so the transfer reports failure even if a background callback
        // clears the exception before the signal arrives.
        interrupted |= exception_pending();
        background_callback_run_all();
    }
}

bool common_hal_busio_spi_write(busio_spi_obj_t *self, const uint8_t *data, size_t len) {
    if (len == 0) {
        return true;
    }
    return transceive(self, data, len, nullptr, 0);
}

bool common_hal_busio_spi_read(busio_spi_obj_t *self, uint8_t *data, size_t len, uint8_t write_value) {
    if (len == 0) {
        return true;
    }
    // Zero needs no fill buffer: the transfer is started with a receive set only, which also
    // avoids an allocation that could fail.
    if (write_value == 0) {
        return transceive(self, nullptr, 0, data, len);
    }
    // The bytes sent: from the GC heap while the interpreter runs, else
    // from the port heap. Freed only after the transfer has ended.
    bool on_gc = gc_alloc_possible();
    // The choice of heap is kept in on_gc, because the buffer must go back to the allocator it
    // came from even if the interpreter state changes during the transfer.
    uint8_t *fill = on_gc ? static_cast<uint8_t *>(gc_alloc(len, 0)) : static_cast<uint8_t *>(port_malloc(len, true));
    if (fill == nullptr) {
        return false;
    }
    memset(fill, write_value, len);
    bool ok = transceive(self, fill, len, data, len);
    if (on_gc) {
        gc_free(fill);
    } else {
        port_free(fill);
    }
    return ok;
}

bool common_hal_busio_spi_transfer(busio_spi_obj_t *self, const uint8_t *out, uint8_t *in, size_t len) {
    if (len == 0) {
        return true;
    }
    return transceive(self, out, len, in, len);
}

uint32_t common_hal_busio_spi_get_frequency(busio_spi_obj_t *self) {
    return self->config[self->active_config].frequency;
}
