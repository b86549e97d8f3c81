// The auto-reload state machine and the run reason.
//
// The trigger state is written from the USB thread and read and reset from
// the main thread, so every access goes through the interrupt-nesting lock.

#include "supervisor/shared/reload.h"

#include "py/kystate.h"
#include "shared-bindings/microcontroller/__init__.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

static supervisor_run_reason_t _run_reason = RUN_REASON_STARTUP;

static bool autoreload_enabled;
static uint32_t autoreload_suspended;
// Milliseconds (32 bits) of the last trigger; 0 means none, so a trigger at
// time 0 is stored as 1.
static uint32_t last_autoreload_trigger;
// Counts stored triggers, so that a reset can tell whether a trigger arrived
// after the ready report it answers.
static uint32_t trigger_sequence;
static uint32_t ready_sequence;
static bool ready_reported;

void supervisor_set_run_reason(supervisor_run_reason_t run_reason) {
    _run_reason = run_reason;
}

supervisor_run_reason_t supervisor_get_run_reason(void) {
    return _run_reason;
}

void reload_initiate(supervisor_run_reason_t run_reason) {
    supervisor_set_run_reason(run_reason);
    KY_STATE_THREAD(ky_pending_exception) = KY_OBJ_FROM_PTR(&KY_STATE_VM(ky_reload_exception));
    port_wake_main_task();
}

static void forget_trigger_locked(void) {
    last_autoreload_trigger = 0;
    ready_reported = false;
}

void autoreload_enable(void) {
    common_hal_mcu_disable_interrupts();
    autoreload_enabled = true;
    forget_trigger_locked();
    common_hal_mcu_enable_interrupts();
}

void autoreload_disable(void) {
    common_hal_mcu_disable_interrupts();
    autoreload_enabled = false;
    common_hal_mcu_enable_interrupts();
}

bool autoreload_is_enabled(void) {
    return autoreload_enabled;
}

void autoreload_suspend(uint32_t suspend_reason) {
    common_hal_mcu_disable_interrupts();
    autoreload_suspended |= suspend_reason;
    common_hal_mcu_enable_interrupts();
}

void autoreload_resume(uint32_t suspend_reason) {
    common_hal_mcu_disable_interrupts();
    autoreload_suspended &= ~suspend_reason;
    common_hal_mcu_enable_interrupts();
}

void autoreload_trigger(void) {
    uint32_t now = supervisor_ticks_ms32();
    common_hal_mcu_disable_interrupts();
    if (!autoreload_enabled || autoreload_suspended != 0) {
        common_hal_mcu_enable_interrupts();
        return;
    }
    uint32_t previous = last_autoreload_trigger;
    last_autoreload_trigger = now != 0 ? now : 1;
    trigger_sequence++;
    common_hal_mcu_enable_interrupts();
    if (previous == 0) {
        reload_initiate(RUN_REASON_AUTO_RELOAD);
    }
}

static bool ready_locked(void) {
    if (last_autoreload_trigger == 0 || autoreload_suspended != 0) {
        return false;
    }
    // Unsigned difference: correct across the 32-bit wrap of the clock.
    return supervisor_ticks_ms32() - last_autoreload_trigger > AUTORELOAD_DELAY_MS;
}

bool autoreload_ready(void) {
    common_hal_mcu_disable_interrupts();
    bool ready = ready_locked();
    if (ready) {
        ready_reported = true;
        ready_sequence = trigger_sequence;
    }
    common_hal_mcu_enable_interrupts();
    return ready;
}

bool autoreload_pending(void) {
    return last_autoreload_trigger != 0;
}

uint32_t autoreload_ms_until_ready(void) {
    common_hal_mcu_disable_interrupts();
    uint32_t wait = 0;
    if (last_autoreload_trigger != 0) {
        uint32_t since = supervisor_ticks_ms32() - last_autoreload_trigger;
        wait = since > AUTORELOAD_DELAY_MS ? 0 : AUTORELOAD_DELAY_MS + 1 - since;
    }
    common_hal_mcu_enable_interrupts();
    return wait;
}

void autoreload_reset(void) {
    common_hal_mcu_disable_interrupts();
    if (!ready_reported || ready_sequence == trigger_sequence) {
        forget_trigger_locked();
    } else {
        // A trigger came in after the ready report: the files it announces
        // were written after the restart was decided, so keep it. The run
        // then waits out its quiet time before starting.
        ready_reported = false;
    }
    common_hal_mcu_enable_interrupts();
}

bool autoreload_take_ready(void) {
    common_hal_mcu_disable_interrupts();
    bool ready = ready_locked();
    if (ready) {
        forget_trigger_locked();
    }
    common_hal_mcu_enable_interrupts();
    return ready;
}
