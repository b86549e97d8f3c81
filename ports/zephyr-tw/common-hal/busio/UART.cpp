// busio.UART on the OS UART driver: an interrupt-driven receive queue and
// polled output.
#include "shared-bindings/busio/UART.h"

#include "os/uart.h"
#include "py/runtime.h"

extern int ky_interrupt_char;

static void uart_rx_isr(const device *dev, void *user_data) {
    busio_uart_obj_t *self = static_cast<busio_uart_obj_t *>(user_data);
    while (uart_irq_update(dev) && uart_irq_rx_ready(dev)) {
        if (self->rx_paused) {
            // The queue is full. Bytes are left in the device (whose FIFO
            // then holds the sender back) instead of being dropped; reading
            // the queue starts reception again.
            uart_irq_rx_disable(dev);
            return;
        }
        uint8_t c;
        if (uart_fifo_read(dev, &c, 1) != 1) {
            return;
        }
        if (self->is_console && ky_interrupt_char >= 0 && c == (uint8_t)ky_interrupt_char) {
            k_msgq_purge(&self->msgq);
            ky_sched_keyboard_interrupt();
            continue;
        }
        if (k_msgq_put(&self->msgq, &c, K_NO_WAIT) != 0) {
            self->rx_paused = true;  // cannot happen: room is checked below
        }
        if (k_msgq_num_used_get(&self->msgq) >= self->msgq.max_msgs) {
            self->rx_paused = true;
        }
    }
}

void common_hal_busio_uart_construct_from_device(busio_uart_obj_t *self, const device *dev,
                                                 uint16_t receiver_buffer_size, uint8_t *receiver_buffer) {
    self->uart_device = dev;
    self->timeout = K_FOREVER;
    self->write_timeout = K_FOREVER;
    self->rx_paused = false;
    self->is_console = false;
    self->baudrate = 115200;
    k_msgq_init(&self->msgq, receiver_buffer, 1, receiver_buffer_size);
    int r = uart_irq_callback_user_data_set(dev, uart_rx_isr, self);
    if (r != 0) {
        printk("Failed to set UART IRQ callback: %d", -88);
    }
    uart_irq_rx_enable(dev);
}

bool common_hal_busio_uart_deinited(busio_uart_obj_t *self) { return !device_is_ready(self->uart_device); }

void common_hal_busio_uart_deinit(busio_uart_obj_t *self) { (void)self; }

void common_hal_busio_uart_set_console(busio_uart_obj_t *self, bool is_console) { self->is_console = is_console; }

static void resume_rx(busio_uart_obj_t *self) {
    if (self->rx_paused) {
        unsigned int key = irq_lock();
        self->rx_paused = false;
        irq_unlock(key);
        uart_irq_rx_enable(self->uart_device);
    }
}

size_t common_hal_busio_uart_read_timeout(busio_uart_obj_t *self, uint8_t *data, size_t len, k_timeout_t timeout) {
    size_t n = 0;
    while (n < len) {
        if (k_msgq_get(&self->msgq, &data[n], n == 0 ? timeout : self->timeout) != 0) {
            break;
        }
        n++;
        // Room again: bytes held back in the device may come in.
        resume_rx(self);
    }
    return n;
}

size_t common_hal_busio_uart_read(busio_uart_obj_t *self, uint8_t *data, size_t len, int *errcode) {
    (void)errcode;
    return common_hal_busio_uart_read_timeout(self, data, len, self->timeout);
}

size_t common_hal_busio_uart_write(busio_uart_obj_t *self, const uint8_t *data, size_t len, int *errcode) {
    (void)errcode;
    for (size_t i = 0; i < len; i++) {
        uart_poll_out(self->uart_device, data[i]);
    }
    return len;
}

uint32_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self) {
    return k_msgq_num_used_get(&self->msgq);
}

void common_hal_busio_uart_clear_rx_buffer(busio_uart_obj_t *self) {
    k_msgq_purge(&self->msgq);
    resume_rx(self);
}

// Seconds as OS ticks of 100 us, rounded up; a negative figure waits for ever.
static k_timeout_t seconds_to_timeout(float seconds) {
    if (seconds < 0) {
        return K_FOREVER;
    }
    double ticks = (double)seconds * 1000000.0 / 100.0;
    int64_t t = (int64_t)ticks;
    if ((double)t < ticks) {
        t++;
    }
    return K_TICKS(t);
}

static float timeout_to_seconds(k_timeout_t t) {
    if (t.ticks < 0) {
        return -1.0f;
    }
    return (float)((double)t.ticks * 100.0 / 1000000.0);
}

float common_hal_busio_uart_get_timeout(busio_uart_obj_t *self) { return timeout_to_seconds(self->timeout); }

void common_hal_busio_uart_set_timeout(busio_uart_obj_t *self, float seconds) {
    self->timeout = seconds_to_timeout(seconds);
}

float common_hal_busio_uart_get_write_timeout(busio_uart_obj_t *self) {
    return timeout_to_seconds(self->write_timeout);
}

void common_hal_busio_uart_set_write_timeout(busio_uart_obj_t *self, float seconds) {
    self->write_timeout = seconds_to_timeout(seconds);
}

uint32_t common_hal_busio_uart_get_baudrate(busio_uart_obj_t *self) { return self->baudrate; }

void common_hal_busio_uart_set_baudrate(busio_uart_obj_t *self, uint32_t baudrate) {
    self->baudrate = baudrate;
    uart_configure_baudrate(self->uart_device, baudrate);
}
