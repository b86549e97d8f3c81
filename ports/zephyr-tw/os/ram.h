// The RAM the firmware's static data leaves free: from the end of static
// data to the end of SRAM. On the board the linker provides the bounds; on
// the simulated board it is a static array.
#pragma once

#include <stdint.h>

// Sets *start and *end (one past the last byte) of the free RAM region.
void os_ram_region(uint8_t **start, uint8_t **end);
