// The supervisor tick: an OS timer that, while enabled, fires every
// millisecond and hands the periodic work to the main thread.

#include "supervisor/shared/tick.h"

#include "shared-bindings/microcontroller/__init__.h"
#include "shared-module/displayio/background.h"
#include "supervisor/background_callback.h"
#include "supervisor/filesystem.h"
#include "supervisor/port.h"

static background_callback_t tick_callback;
static int tick_enable_count;
// Port ticks at the end of the last completed background tick.
static volatile uint64_t last_finished_tick;

void supervisor_background_tick(void *data) {
    (void)data;
    port_start_background_tick();
    displayio_background();
    filesystem_background();
    port_background_tick();
    last_finished_tick = port_get_raw_ticks(nullptr);
    port_finish_background_tick();
}

void supervisor_tick(void) {
    filesystem_tick();
    background_callback_add(&tick_callback, supervisor_background_tick, nullptr);
}

void supervisor_enable_tick(void) {
    // The count and the timer change together under the lock, so that
    // enables and disables from different threads cannot interleave between
    // the test and the start or stop.
    common_hal_mcu_disable_interrupts();
    if (tick_enable_count == 0) {
        port_enable_tick();
    }
    tick_enable_count++;
    common_hal_mcu_enable_interrupts();
}

void supervisor_disable_tick(void) {
    common_hal_mcu_disable_interrupts();
    if (tick_enable_count > 0) {
        tick_enable_count--;
        if (tick_enable_count == 0) {
            port_disable_tick();
        }
    }
    common_hal_mcu_enable_interrupts();
}

uint64_t supervisor_ticks_ms64(void) {
    uint64_t ticks = port_get_raw_ticks(nullptr);
    return ticks * 1000 / 1024;
}

uint32_t supervisor_ticks_ms32(void) {
    return (uint32_t)supervisor_ticks_ms64();
}
