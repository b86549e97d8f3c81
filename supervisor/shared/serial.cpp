// The console's output and input paths.
//
// Output goes to the USB serial port (once it is started) and, while
// boot.py runs, into the boot-output buffer. Input arrives in interrupt
// context from the serial driver into a 128-byte queue; the interrupt
// character empties the queue and schedules a KeyboardInterrupt. While the
// queue is full, reception is turned off and the host's bytes wait in the
// driver and on the host (whose USB link is flow-controlled) until the
// program reads again: nothing is dropped.
#include <string.h>

#include "os/kernel.h"
#include "os/uart.h"
#include "py/kyhal.h"
#include "py/kyprint.h"
#include "py/runtime.h"
#include "supervisor/background_callback.h"
#include "supervisor/port.h"
#include "supervisor/serial.h"
#include "supervisor/shared/translate/compressed_string.h"

vstr_t *boot_output = nullptr;
int ky_interrupt_char = -1;

static bool _serial_console_early_inited = false;
static bool _serial_console_write_disabled = false;
static bool _serial_display_write_disabled = false;

// The console's receive side.
#define CONSOLE_RX_QUEUE_SIZE 128
static const device *console_dev = nullptr;
static uint8_t console_rx_buf[CONSOLE_RX_QUEUE_SIZE];
static k_msgq console_rx_queue;
// Reception is off because the queue was full. A byte read just before
// finding that out waits in console_rx_held for the next free place.
static volatile bool console_rx_stopped = false;
static volatile bool console_rx_has_held = false;
static uint8_t console_rx_held;
// Whether the console had a host when the receive interrupt last looked, and
// how often that changed.
static volatile bool console_host_seen = false;
static volatile uint32_t console_host_changes = 0;

// Turns reception back on once the queue has room (interrupts locked, or in
// the interrupt itself).
static void console_rx_resume_locked(void) {
    if (!console_rx_stopped) {
        return;
    }
    if (console_rx_has_held) {
        if (k_msgq_put(&console_rx_queue, &console_rx_held, K_NO_WAIT) != 0) {
            return;
        }
        console_rx_has_held = false;
    }
    console_rx_stopped = false;
    uart_irq_rx_enable(console_dev);
}

// boot_out.txt holds at most this many bytes, the marker included.
#define BOOT_OUTPUT_LIMIT 512
static const char boot_output_truncated[] = "[truncated due to length]\n";

static void console_rx_isr(const device *dev, void *user_data) {
    (void)user_data;
    // The driver also interrupts when the host attaches or detaches.
    bool attached = device_is_ready(dev);
    if (attached != console_host_seen) {
        console_host_seen = attached;
        console_host_changes = console_host_changes + 1;
        port_wake_main_task();
    }
    while (uart_irq_update(dev) && uart_irq_rx_ready(dev)) {
        uint8_t c;
        if (uart_fifo_read(dev, &c, 1) != 1) {
            break;
        }
        if (ky_interrupt_char >= 0 && c == (uint8_t)ky_interrupt_char) {
            // Everything typed before the interrupt is dropped with it.
            k_msgq_purge(&console_rx_queue);
            console_rx_has_held = false;
            ky_sched_keyboard_interrupt();
            console_rx_resume_locked();
            continue;
        }
        if (console_rx_stopped || k_msgq_put(&console_rx_queue, &c, K_NO_WAIT) != 0) {
            // No room: keep this byte and leave the rest with the driver
            // until the program reads. With reception off the driver only
            // offers an interrupt character it holds back.
            if (!console_rx_has_held) {
                console_rx_held = c;
                console_rx_has_held = true;
            }
            if (!console_rx_stopped) {
                console_rx_stopped = true;
                uart_irq_rx_disable(dev);
            }
        }
    }
}

void serial_early_init(void) {
    if (_serial_console_early_inited) {
        return;
    }
    k_msgq_init(&console_rx_queue, console_rx_buf, 1, CONSOLE_RX_QUEUE_SIZE);
    _serial_console_early_inited = true;
}

void serial_init(void) {
    serial_early_init();
    if (console_dev != nullptr) {
        return;
    }
    // The console is taken even while no host is attached: whether one is
    // shows in serial_connected().
    const device *dev = device_get_binding("cdc_acm_0");
    if (dev == nullptr) {
        return;
    }
    console_dev = dev;
    console_host_seen = device_is_ready(dev);
    uart_irq_callback_user_data_set(dev, console_rx_isr, nullptr);
    uart_irq_rx_wanted_char_set(dev, ky_interrupt_char);
    uart_irq_rx_enable(dev);
}

// With the console interface present the console counts as connected; the
// device stops being ready when its host side goes away (the simulated
// board's pseudo-terminal with nothing attached).
bool serial_connected(void) {
    return console_dev != nullptr && device_is_ready(console_dev);
}

uint32_t serial_connection_changes(void) {
    return console_host_changes;
}

uint32_t serial_bytes_available(void) {
    if (console_dev == nullptr) {
        return 0;
    }
    return k_msgq_num_used_get(&console_rx_queue);
}

char serial_read(void) {
    uint8_t c = 0xff;
    if (console_dev == nullptr) {
        return (char)c;
    }
    if (k_msgq_get(&console_rx_queue, &c, K_NO_WAIT) != 0) {
        c = 0xff;
    }
    if (console_rx_stopped) {
        unsigned int key = irq_lock();
        console_rx_resume_locked();
        irq_unlock(key);
    }
    return (char)c;
}

void serial_write_substring(const char *text, uint32_t len) {
    if (len == 0) {
        return;
    }
    // The display terminal would be written here; this build has none.
    if (_serial_console_write_disabled || console_dev == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < len; i++) {
        uart_poll_out(console_dev, (unsigned char)text[i]);
    }
}

void serial_write(const char *text) {
    serial_write_substring(text, (uint32_t)strlen(text));
}

// Supervisor messages take the same path as a program's print: line ends
// are cooked and, while boot.py runs, they reach boot_out.txt.
void serial_write_compressed(ky_rom_error_text_t message) {
    ky_message_text_t text(message);
    ky_hal_stdout_tx_strn_cooked(text.text, message->byte);
}

bool serial_console_write_disable(bool disabled) {
    bool prev = _serial_console_write_disabled;
    _serial_console_write_disabled = disabled;
    return prev;
}

bool serial_display_write_disable(bool disabled) {
    bool prev = _serial_display_write_disabled;
    _serial_display_write_disabled = disabled;
    return prev;
}

// Appends console output to the boot_out.txt text. Output that would make
// it longer than the limit allows is cut, marked, and ends the capture.
static void boot_output_add(const char *str, size_t len) {
    if (boot_output == nullptr) {
        return;
    }
    const size_t room = BOOT_OUTPUT_LIMIT - (sizeof(boot_output_truncated) - 1);
    if (boot_output->len + len <= room) {
        vstr_add_strn(boot_output, str, len);
        return;
    }
    if (boot_output->len < room) {
        vstr_add_strn(boot_output, str, room - boot_output->len);
    }
    vstr_add_str(boot_output, boot_output_truncated);
    boot_output = nullptr;
}

size_t ky_hal_stdout_tx_strn(const char *str, size_t len) {
    boot_output_add(str, len);
    serial_write_substring(str, (uint32_t)len);
    return len;
}

void ky_hal_stdout_tx_str(const char *str) {
    ky_hal_stdout_tx_strn(str, strlen(str));
}

// A "\n" not directly preceded by "\r" (within this call) is sent as
// "\r\n"; text that already has "\r\n" goes out as it is.
void ky_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    const char *last = str;
    const char *end = str + len;
    for (const char *p = str; p < end; p++) {
        if (*p == '\n' && (p == str || p[-1] != '\r')) {
            if (p > last) {
                ky_hal_stdout_tx_strn(last, (size_t)(p - last));
            }
            ky_hal_stdout_tx_strn("\r\n", 2);
            last = p + 1;
        }
    }
    if (end > last) {
        ky_hal_stdout_tx_strn(last, (size_t)(end - last));
    }
}

int ky_hal_stdin_rx_chr(void) {
    for (;;) {
        background_callback_run_all();
        ky_handle_pending_fast();
        if (serial_bytes_available()) {
            return (uint8_t)serial_read();
        }
        // A byte arriving does not wake the main thread: look again soon.
        port_interrupt_after_ticks(1);
        port_idle_until_interrupt();
    }
}

void ky_hal_set_interrupt_char(int c) {
    ky_interrupt_char = c;
    // While the queue is full the driver holds input back; the interrupt
    // character must still get through.
    if (console_dev != nullptr) {
        uart_irq_rx_wanted_char_set(console_dev, c);
    }
}

static void plat_print_strn(void *env, const char *str, size_t len) {
    (void)env;
    ky_hal_stdout_tx_strn_cooked(str, len);
}

constinit const ky_print_t ky_plat_print = {nullptr, plat_print_strn};
