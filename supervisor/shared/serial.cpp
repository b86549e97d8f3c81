// The console's output and input paths.
//
// Output goes to the USB serial port (once it is started) and, while
// boot.py runs, into the boot-output buffer. Input arrives in interrupt
// context from the serial driver into a 128-byte queue; the interrupt
// character empties the queue and schedules a KeyboardInterrupt. While the
// queue is full, reception is turned off and the host's bytes wait in the
// driver and on the host (whose USB link is flow-controlled) until the
// program reads again: nothing is dropped. (The port's UART engine does
// this; see shared-bindings/busio/UART.h.)
#include <string.h>

#include "os/kernel.h"
#include "os/uart.h"
#include "py/kyhal.h"
#include "py/kyprint.h"
#include "py/runtime.h"
#include "supervisor/background_callback.h"
#include "supervisor/port.h"
#include "shared-bindings/usb_cdc/Serial.h"
#include "supervisor/serial.h"
#include "supervisor/shared/translate/compressed_string.h"

vstr_t *boot_output = nullptr;
int ky_interrupt_char = -1;

static bool _serial_console_early_inited = false;
static bool _serial_console_write_disabled = false;
static bool _serial_display_write_disabled = false;

// The console: the USB console port (usb_cdc.console), taken at
// serial_init; NULL when boot.py disabled it. Its receive side queues bytes
// in interrupt context and turns the interrupt character into a
// KeyboardInterrupt.
static usb_cdc_serial_obj_t *usb_console = nullptr;

// boot_out.txt holds at most this many bytes, the marker included.
#define BOOT_OUTPUT_LIMIT 512
static const char boot_output_truncated[] = "[truncated due to length]\n";

void serial_early_init(void) {
    if (_serial_console_early_inited) {
        return;
    }
    _serial_console_early_inited = true;
}

void serial_init(void) {
    serial_early_init();
    usb_console = usb_cdc_serial_get_console();
}

// With the console interface present the console counts as connected; the
// device stops being ready when its host side goes away (the simulated
// board's pseudo-terminal with nothing attached).
bool serial_connected(void) {
    return usb_console != nullptr && !common_hal_busio_uart_deinited(usb_console);
}

uint32_t serial_bytes_available(void) {
    if (usb_console == nullptr) {
        return 0;
    }
    return common_hal_busio_uart_rx_characters_available(usb_console);
}

// How often a host attached to or left the console (the supervisor shows
// its status again to a new host).
uint32_t serial_connection_changes(void) {
    return usb_console != nullptr ? usb_console->host_changes : 0;
}

// One byte without waiting, or 0xff. While the queue is full the host is
// held back; taking a byte lets it go on.
char serial_read(void) {
    uint8_t c = 0xff;
    if (usb_console == nullptr || !common_hal_busio_uart_read_nowait(usb_console, &c)) {
        c = 0xff;
    }
    return (char)c;
}

void serial_write_substring(const char *text, uint32_t len) {
    if (len == 0) {
        return;
    }
    // The display terminal would be written here; this build has none.
    // The console flag gates output at any time, not only at USB start.
    if (_serial_console_write_disabled || !usb_cdc_console_is_enabled() || usb_console == nullptr) {
        return;
    }
    common_hal_busio_uart_write(usb_console, (const uint8_t *)text, len);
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
    if (usb_console != nullptr) {
        common_hal_busio_uart_set_wanted_char(usb_console, c);
    }
}

static void plat_print_strn(void *env, const char *str, size_t len) {
    (void)env;
    ky_hal_stdout_tx_strn_cooked(str, len);
}

constinit const ky_print_t ky_plat_print = {nullptr, plat_print_strn};
