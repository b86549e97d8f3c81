// The 1 ms supervisor tick and the millisecond time base.
#pragma once

#include <stdint.h>

// The tick timer's expiry, in interrupt context: file-system countdown, then
// queues the background tick for the main thread.
void supervisor_tick(void);
// Reference-counted: the timer runs while at least one user has enabled it.
// Every enable must be paired with exactly one disable.
void supervisor_enable_tick(void);
void supervisor_disable_tick(void);
// The background part of a tick, run on the main thread.
void supervisor_background_tick(void *data);

// Milliseconds since boot.
uint64_t supervisor_ticks_ms64(void);
uint32_t supervisor_ticks_ms32(void);
