// Board-level hardware words the port layer reads and writes directly.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The saved word: one 32-bit word of RAM that a warm reboot leaves alone (a
// no-init section on the board), used to carry a safe-mode reason across the
// reset. A cold start reads 0.
uint32_t board_saved_word_read(void);
void board_saved_word_write(uint32_t value);

// Copies up to `len` bytes of the processor's unique id into `buf`; returns
// how many bytes the id has there (0 when it cannot be read).
size_t board_unique_id_read(uint8_t *buf, size_t len);

// Why the chip last reset, in the numbering of microcontroller.ResetReason
// (the reset-cause register on the board).
uint8_t board_reset_cause_read(void);
