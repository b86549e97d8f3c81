// The interpreter's switch point on the simulated board: the simulated CPU
// delivers pending interrupts and switches threads here.
#include "py/kyhal.h"
#include "simboard/sim_board.h"

void ky_hal_switch_point(void) {
    sim_switch_point();
}
