// Interrupt nesting on top of the OS's interrupt and scheduler locks.

#include "os/kernel.h"
#include "shared-bindings/microcontroller/__init__.h"
#include "supervisor/shared/safe_mode.h"

// Only changed while the lock is held, so no other context sees it change.
static volatile int nesting_count;
// The interrupt state saved by the outermost disable.
static unsigned int _irq_key;
// Whether the outermost disable also locked the scheduler (it does not from
// interrupt context), so that the matching enable undoes exactly that.
static bool _sched_locked;

void common_hal_mcu_disable_interrupts(void) {
    if (nesting_count == 0) {
        bool in_isr = k_is_in_isr();
        if (!in_isr) {
            k_sched_lock();
        }
        _irq_key = irq_lock();
        _sched_locked = !in_isr;
    }
    nesting_count = nesting_count + 1;
}

void common_hal_mcu_enable_interrupts(void) {
    if (nesting_count == 0) {
        // More enables than disables: the caller's bookkeeping is broken and
        // the state it guards cannot be trusted.
        reset_into_safe_mode(SAFE_MODE_INTERRUPT_ERROR);
    }
    nesting_count = nesting_count - 1;
    if (nesting_count == 0) {
        bool unlock_sched = _sched_locked;
        irq_unlock(_irq_key);
        if (unlock_sched) {
            k_sched_unlock();
        }
    }
}
