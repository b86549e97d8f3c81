// Region sizes given on tarnwick-sim's command line.
#include "simboard/sim_board.h"
#include "supervisor/port.h"

long port_heap_size_override(void) {
    return sim_options.heap_size;
}

long port_pystack_size_override(void) {
    return sim_options.pystack_size;
}
