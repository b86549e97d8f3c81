// Port-internal time helpers shared by the port's own files.
#pragma once

#include <stdint.h>

// The time base in 1/32768-second units (port ticks × 32 + sub-ticks).
uint64_t port_get_raw_subticks(void);
// Arms a wake-up at the absolute time `deadline` (1/32768-second units);
// like port_interrupt_after_ticks it keeps the earliest wake-up armed.
void port_interrupt_at_subticks(uint64_t deadline);
