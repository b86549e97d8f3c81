// The interpreter's time and delay services on this port.

#include "py/kyhal.h"

#include "os/kernel.h"
#include "ports/zephyr-tw/supervisor/port_internal.h"
#include "py/kystate.h"
#include "supervisor/background_callback.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

#define SUBTICKS_PER_SEC (32768)

bool ky_hal_is_interrupted(void) {
    return KY_STATE_THREAD(ky_pending_exception) != KY_OBJ_NULL;
}

ky_uint_t ky_hal_ticks_ms(void) {
    return (ky_uint_t)supervisor_ticks_ms32();
}

void ky_hal_delay_ms(ky_uint_t ms) {
    // 64 bits: ms × 32768 overflows 32 bits for sleeps over about 131 s.
    uint64_t now = port_get_raw_subticks();
    uint64_t deadline = now + (uint64_t)ms * SUBTICKS_PER_SEC / 1000;
    while (now < deadline && !ky_hal_is_interrupted()) {
        background_callback_run_all();
        if (ky_hal_is_interrupted()) {
            break;
        }
        // Sleep until the deadline itself (not just the last whole port
        // tick before it), so the final fraction of a millisecond is slept
        // too rather than spun. Queued callbacks, a reload request and a
        // keyboard interrupt all wake the thread earlier.
        port_interrupt_at_subticks(deadline);
        port_idle_until_interrupt();
        now = port_get_raw_subticks();
    }
}

void ky_hal_delay_us(ky_uint_t us) {
    // Short waits for hardware; whole OS ticks (100 us), rounded up.
    int64_t ticks = ((int64_t)us * KY_OS_TICKS_PER_SEC + 999999) / 1000000;
    if (ticks > 0) {
        k_sleep(K_TICKS(ticks));
    }
}
