// Pending exceptions: Ctrl-C and the reload request reach a running program
// by setting the pending-exception slot from another context; the program
// raises it at its next check.
#include "py/runtime.h"
#include "shared-bindings/microcontroller/__init__.h"
#include "supervisor/port.h"

void ky_sched_exception(ky_obj_t exc) {
    KY_STATE_THREAD(ky_pending_exception) = exc;
    port_wake_main_task();
}

void ky_sched_keyboard_interrupt(void) {
    // May run in an interrupt handler: only pointer stores, no allocation.
    // The pre-allocated exception is reused, so it starts afresh.
    ky_obj_exception_t *kbd = &KY_STATE_VM(ky_kbd_exception);
    kbd->traceback = const_cast<ky_obj_traceback_t *>(&ky_const_empty_traceback_obj);
    ky_sched_exception(ky_obj_from_ptr(kbd));
}

void ky_handle_pending_internal(ky_handle_pending_behaviour_t behaviour) {
    if (behaviour == KY_HANDLE_PENDING_CALLBACKS_ONLY || KY_STATE_THREAD(ky_pending_exception) == KY_OBJ_NULL) {
        return;
    }
    // Taken with interrupts off so that a request arriving meanwhile is not
    // lost between the read and the clear.
    common_hal_mcu_disable_interrupts();
    ky_obj_t obj = KY_STATE_THREAD(ky_pending_exception);
    KY_STATE_THREAD(ky_pending_exception) = KY_OBJ_NULL;
    common_hal_mcu_enable_interrupts();
    if (obj == KY_OBJ_NULL || behaviour != KY_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS) {
        return;
    }
    if (obj == ky_obj_from_ptr(&KY_STATE_VM(ky_kbd_exception)) ||
        obj == ky_obj_from_ptr(&KY_STATE_VM(ky_reload_exception))) {
        // The pre-allocated exceptions are reused: no stale chain or entries.
        ky_obj_exception_clear_traceback(obj);
    }
    nlr_raise(obj);
}
