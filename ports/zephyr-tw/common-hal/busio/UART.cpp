// The UART engine over the OS UART API: bytes arrive in interrupt context
// into a message queue of one-byte messages; reads take them with the
// object's timeout; writes go out byte by byte with the blocking output.
// When the queue is full, a port that holds back pauses its receive
// interrupt (the sender waits; the driver still lets the interrupt
// character through) and the next read resumes it; other ports drop what
// does not fit until a read.
#include "shared-bindings/busio/UART.h"

#include <math.h>

#include "os/kernel.h"
#include "os/uart.h"
#include "py/kystate.h"
#include "py/runtime.h"
#include "supervisor/port.h"
#include "supervisor/serial.h"

// The driver lacks interrupt call-backs.
static constexpr int UART_ENOSYS = 88;

// Turns receiving back on once the queue has room (interrupts locked, or in
// the interrupt itself).
static void resume_locked(busio_uart_obj_t *self) {
    if (!self->rx_paused) {
        return;
    }
    if (self->has_held) {
        if (k_msgq_put(&self->msgq, &self->held, K_NO_WAIT) != 0) {
            return;
        }
        self->has_held = false;
    }
    self->rx_paused = false;
    if (self->hold_back) {
        uart_irq_rx_enable(self->uart_device);
    }
}

// After a read took a byte: a paused receiver goes on.
static void resume_receiving(busio_uart_obj_t *self) {
    if (self->rx_paused) {
        unsigned int key = irq_lock();
        resume_locked(self);
        irq_unlock(key);
    }
}

static void uart_rx_isr(const device *dev, void *user_data) {
    busio_uart_obj_t *self = static_cast<busio_uart_obj_t *>(user_data);
    if (self->interrupt_char) {
        // The console: a host that came or went wakes the supervisor, which
        // shows its status to a new host.
        bool attached = device_is_ready(dev);
        if (attached != self->host_seen) {
            self->host_seen = attached;
            self->host_changes = self->host_changes + 1;
            port_wake_main_task();
        }
    }
    while (uart_irq_update(dev) && uart_irq_rx_ready(dev)) {
        uint8_t c;
        if (uart_fifo_read(dev, &c, 1) != 1) {
            break;
        }
        if (self->interrupt_char && ky_interrupt_char >= 0 && c == (uint8_t)ky_interrupt_char) {
            // Everything typed before the interrupt is dropped with it.
            k_msgq_purge(&self->msgq);
            self->has_held = false;
            ky_sched_keyboard_interrupt();
            resume_locked(self);
            continue;
        }
        if (!self->rx_paused && k_msgq_put(&self->msgq, &c, K_NO_WAIT) == 0) {
            continue;
        }
        if (!self->hold_back) {
            // No room: the byte is lost, and so is what follows until a read.
            self->rx_paused = true;
            continue;
        }
        // No room: keep this byte and leave the rest with the driver until
        // the program reads. While paused the driver offers only the
        // interrupt character it holds back.
        if (!self->has_held) {
            self->held = c;
            self->has_held = true;
        }
        if (!self->rx_paused) {
            self->rx_paused = true;
            uart_irq_rx_disable(dev);
        }
    }
}

void common_hal_busio_uart_construct_from_device(busio_uart_obj_t *self, const device *dev,
                                                 size_t receiver_buffer_size, uint8_t *receiver_buffer) {
    self->uart_device = dev;
    if (uart_irq_callback_user_data_set(dev, uart_rx_isr, self) != 0) {
        printk("Failed to set UART IRQ callback: %d", -UART_ENOSYS);
    }
    k_msgq_init(&self->msgq, receiver_buffer, 1, (uint32_t)receiver_buffer_size);
    self->timeout = K_FOREVER;
    self->write_timeout = K_FOREVER;
    self->rx_paused = false;
    self->has_held = false;
    self->host_seen = device_is_ready(dev);
    self->host_changes = 0;
    self->baudrate = 115200;
    if (self->interrupt_char) {
        uart_irq_rx_wanted_char_set(dev, ky_interrupt_char);
    }
    uart_irq_rx_enable(dev);
}

// A wait of at most this long at a time, so that a pending Ctrl-C ends a
// read that has no time limit.
static constexpr int64_t READ_SLICE_TICKS = KY_OS_TICKS_PER_SEC / 100;

static bool take_byte(busio_uart_obj_t *self, uint8_t *c) {
    int64_t left = self->timeout.ticks;  // K_FOREVER: -1
    for (;;) {
        if (k_msgq_get(&self->msgq, c, K_NO_WAIT) == 0) {
            resume_receiving(self);
            return true;
        }
        if (left == 0 || KY_STATE_THREAD(ky_pending_exception) != KY_OBJ_NULL) {
            return false;
        }
        int64_t wait = (left < 0 || left > READ_SLICE_TICKS) ? READ_SLICE_TICKS : left;
        if (k_msgq_get(&self->msgq, c, K_TICKS(wait)) == 0) {
            resume_receiving(self);
            return true;
        }
        if (left > 0) {
            left -= wait;
        }
    }
}

bool common_hal_busio_uart_read_nowait(busio_uart_obj_t *self, uint8_t *c) {
    if (k_msgq_get(&self->msgq, c, K_NO_WAIT) != 0) {
        return false;
    }
    resume_receiving(self);
    return true;
}

void common_hal_busio_uart_set_wanted_char(busio_uart_obj_t *self, int c) {
    uart_irq_rx_wanted_char_set(self->uart_device, c);
}

size_t common_hal_busio_uart_read(busio_uart_obj_t *self, uint8_t *data, size_t len) {
    size_t n = 0;
    while (n < len && take_byte(self, &data[n])) {
        n++;
    }
    return n;
}

size_t common_hal_busio_uart_write(busio_uart_obj_t *self, const uint8_t *data, size_t len) {
    for (size_t i = 0; i < len; i++) {
        uart_poll_out(self->uart_device, data[i]);
    }
    return len;
}

uint32_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self) {
    return k_msgq_num_used_get(&self->msgq);
}

void common_hal_busio_uart_clear_rx_buffer(busio_uart_obj_t *self) {
    unsigned int key = irq_lock();
    k_msgq_purge(&self->msgq);
    self->has_held = false;
    resume_locked(self);
    irq_unlock(key);
}

// Seconds to OS ticks of 100 us, rounded up; negative: no limit.
static k_timeout_t seconds_to_timeout(float seconds) {
    if (seconds < 0 || isnan(seconds)) {
        return K_FOREVER;
    }
    double ticks = ceil((double)seconds * KY_OS_TICKS_PER_SEC);
    return K_TICKS(ticks > 9.0e15 ? 9.0e15 : ticks);
}

static float timeout_to_seconds(k_timeout_t t) {
    return t.ticks < 0 ? -1.0f : (float)((double)t.ticks / KY_OS_TICKS_PER_SEC);
}

float common_hal_busio_uart_get_timeout(busio_uart_obj_t *self) {
    return timeout_to_seconds(self->timeout);
}

void common_hal_busio_uart_set_timeout(busio_uart_obj_t *self, float seconds) {
    self->timeout = seconds_to_timeout(seconds);
}

float common_hal_busio_uart_get_write_timeout(busio_uart_obj_t *self) {
    return timeout_to_seconds(self->write_timeout);
}

void common_hal_busio_uart_set_write_timeout(busio_uart_obj_t *self, float seconds) {
    self->write_timeout = seconds_to_timeout(seconds);
}

bool common_hal_busio_uart_deinited(busio_uart_obj_t *self) {
    return !device_is_ready(self->uart_device);
}

uint32_t common_hal_busio_uart_get_baudrate(busio_uart_obj_t *self) { return self->baudrate; }

void common_hal_busio_uart_set_baudrate(busio_uart_obj_t *self, uint32_t baudrate) {
    self->baudrate = baudrate;
    uart_configure_baudrate(self->uart_device, baudrate);
}
