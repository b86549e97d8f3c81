// Board-level hardware words the port layer reads and writes directly.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The saved word: one 32-bit word of RAM that a warm reboot leaves alone (a
// no-init section on the board), used to carry a safe-mode reason across the
// reset. A cold start reads 0.
uint32_t board_saved_word_read(void);
void board_saved_word_write(uint32_t value);

// A second retained word: how many boots in a row ended in a crash (a fatal
// error, a hard fault, a watchdog expiry). A cold start reads 0.
uint32_t board_crash_count_read(void);
void board_crash_count_write(uint32_t value);

// Why the chip last came out of reset, as the chip's reset controller
// tells it.
enum board_reset_cause_t : uint8_t {
    BOARD_RESET_POWER_ON,
    BOARD_RESET_SOFTWARE,
    BOARD_RESET_PIN,
    BOARD_RESET_BROWNOUT,
    BOARD_RESET_WATCHDOG,
    BOARD_RESET_UNKNOWN,
};
board_reset_cause_t board_reset_cause_read(void);

// Copies up to `len` bytes of the processor's unique id into `buf`; returns
// how many bytes the id has there (0 when it cannot be read).
size_t board_unique_id_read(uint8_t *buf, size_t len);
