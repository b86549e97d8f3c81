// The board-level hardware words on the simulated board: the saved word
// lives in the board process's environment across a warm reboot, and the
// unique id comes from the command-line options.
#include "boards/board_hw.h"
#include "simboard/sim_board.h"

uint32_t board_saved_word_read(void) {
    return sim_saved_word_get();
}

void board_saved_word_write(uint32_t value) {
    sim_saved_word_set(value);
}

uint32_t board_crash_count_read(void) {
    return sim_crash_count_get();
}

void board_crash_count_write(uint32_t value) {
    sim_crash_count_set(value);
}

board_reset_cause_t board_reset_cause_read(void) {
    switch (sim_reset_cause()) {
        case SIM_RESET_POWER_ON: return BOARD_RESET_POWER_ON;
        case SIM_RESET_SOFTWARE: return BOARD_RESET_SOFTWARE;
        case SIM_RESET_PIN: return BOARD_RESET_PIN;
        case SIM_RESET_BROWNOUT: return BOARD_RESET_BROWNOUT;
        case SIM_RESET_WATCHDOG: return BOARD_RESET_WATCHDOG;
    }
    return BOARD_RESET_UNKNOWN;
}

size_t board_unique_id_read(uint8_t *buf, size_t len) {
    return sim_unique_id(buf, len);
}
