// The simulated board's free RAM: what the firmware's static data leaves of
// the SRAM on the board, 217,720 bytes, as one static array.
#include <stdint.h>

#include "os/ram.h"
#include "simboard/sim_memory.h"

namespace {
alignas(16) uint8_t sim_ram[SIM_RAM_REGION_SIZE];
size_t sim_ram_size = SIM_RAM_REGION_SIZE;
}  // namespace

void os_ram_region(uint8_t **start, uint8_t **end) {
    *start = sim_ram;
    *end = sim_ram + sim_ram_size;
}

void sim_ram_set_region_size(size_t size) {
    sim_ram_size = size < SIM_RAM_REGION_SIZE ? size : SIM_RAM_REGION_SIZE;
}
