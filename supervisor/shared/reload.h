// Auto-reload: restarting the program once the host has finished writing
// files, and reload requests in general.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "supervisor/shared/run_reason.h"

// Reasons to ignore triggers for a while (bit mask).
enum : uint32_t {
    AUTORELOAD_SUSPEND_REPL = 0x1,
    AUTORELOAD_SUSPEND_BLE = 0x2,
    AUTORELOAD_SUSPEND_USB = 0x4,
    AUTORELOAD_SUSPEND_WEB = 0x8,
};

// Quiet time after the last trigger before the program restarts.
#define AUTORELOAD_DELAY_MS (750)

void autoreload_enable(void);
void autoreload_disable(void);
bool autoreload_is_enabled(void);
void autoreload_suspend(uint32_t suspend_reason);
void autoreload_resume(uint32_t suspend_reason);

// Called after the host has written files (any thread). The first trigger
// stops the running program at once; the restart waits for quiet.
void autoreload_trigger(void);
// A trigger is recorded, nothing suspends reloads and the quiet time has
// passed since the last trigger.
bool autoreload_ready(void);
// A trigger is recorded.
bool autoreload_pending(void);
// Milliseconds until a recorded trigger becomes ready (0 when there is no
// trigger or it is ready now), so that a sleeping loop wakes in time.
uint32_t autoreload_ms_until_ready(void);
// Forgets the trigger that autoreload_ready() last reported ready. A trigger
// that arrived after that report is kept, so its reload is not lost; with no
// ready report before it, forgets any trigger.
void autoreload_reset(void);
// autoreload_ready() and autoreload_reset() as one step: true when the
// trigger was ready, and then it has been forgotten.
bool autoreload_take_ready(void);

// Sets the run reason, makes the reload exception pending (a running program
// stops at its next pending check) and wakes the main thread.
void reload_initiate(supervisor_run_reason_t run_reason);
