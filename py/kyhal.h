// What the interpreter core needs from the platform: time, delays and the
// interrupt check.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "py/kyconfig.h"

// Milliseconds since boot (wraps at 32 bits).
ky_uint_t ky_hal_ticks_ms(void);
// Sleeps for `ms` milliseconds, running background callbacks meanwhile.
// Returns early as soon as an exception is pending (Ctrl-C, a reload); the
// caller's next pending-exception check raises it.
void ky_hal_delay_ms(ky_uint_t ms);
// Waits at least `us` microseconds.
void ky_hal_delay_us(ky_uint_t us);
// True while an exception is pending for the interpreter.
bool ky_hal_is_interrupted(void);
// Lets the port run what is waiting for the processor (interrupt handlers,
// higher-priority threads). Called by the interpreter between bytecodes, so
// the port keeps it to one check of a flag when nothing is waiting.
void ky_hal_switch_point(void);
