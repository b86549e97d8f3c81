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
    ky_sched_exception(ky_obj_from_ptr(&KY_STATE_VM(ky_kbd_exception)));
}

void ky_handle_pending(bool raise_exc) {
    if (KY_STATE_THREAD(ky_pending_exception) == KY_OBJ_NULL) {
        return;
    }
    common_hal_mcu_disable_interrupts();
    ky_obj_t obj = KY_STATE_THREAD(ky_pending_exception);
    if (obj != KY_OBJ_NULL) {
        KY_STATE_THREAD(ky_pending_exception) = KY_OBJ_NULL;
    }
    common_hal_mcu_enable_interrupts();
    if (obj != KY_OBJ_NULL && raise_exc) {
        // The pre-allocated exceptions are reused: start them afresh.
        if (obj == ky_obj_from_ptr(&KY_STATE_VM(ky_kbd_exception)) ||
            obj == ky_obj_from_ptr(&KY_STATE_VM(ky_reload_exception))) {
            ky_obj_exception_clear_traceback(obj);
        }
        nlr_raise(obj);
    }
}
