// The board-level hardware words on the simulated board: the saved word
// lives in the board process's environment across a warm reboot, and the
// unique id comes from the command-line options; the reset cause is the
// one the simulated chip recorded before the reboot.
#include "boards/board_hw.h"
#include "simboard/sim_board.h"

uint32_t board_saved_word_read(void) {
    return sim_saved_word_get();
}

void board_saved_word_write(uint32_t value) {
    sim_saved_word_set(value);
}

size_t board_unique_id_read(uint8_t *buf, size_t len) {
    return sim_unique_id(buf, len);
}

uint8_t board_reset_cause_read(void) {
    return sim_reset_cause();
}
