// The console: the byte stream to the person or host tool on the USB serial
// port.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/misc.h"
#include "py/vstr.h"

void serial_early_init(void);
void serial_init(void);
// True while the console has a host (or a display terminal runs).
bool serial_connected(void);
// Counts the times the console's host came or went, as the receive
// interrupt saw it (each change also wakes the main loop).
uint32_t serial_connection_changes(void);
uint32_t serial_bytes_available(void);
char serial_read(void);
// Plain console output: no line-end conversion, never captured into
// boot_out.txt. Used for control sequences and the supervisor's own text.
void serial_write(const char *text);
void serial_write_substring(const char *text, uint32_t len);
// A supervisor message, printed like program output (cooked line ends,
// captured while boot.py runs).
void serial_write_compressed(ky_rom_error_text_t message);
// The sink switches; each returns the previous setting.
bool serial_console_write_disable(bool disabled);
bool serial_display_write_disable(bool disabled);

// The interpreter's console calls.
size_t ky_hal_stdout_tx_strn(const char *str, size_t len);
void ky_hal_stdout_tx_str(const char *str);
void ky_hal_stdout_tx_strn_cooked(const char *str, size_t len);
int ky_hal_stdin_rx_chr(void);
void ky_hal_set_interrupt_char(int c);
extern int ky_interrupt_char;

// While boot.py runs: the buffer collecting console output for boot_out.txt.
extern vstr_t *boot_output;
