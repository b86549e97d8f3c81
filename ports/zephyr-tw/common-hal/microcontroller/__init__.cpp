// The microcontroller module's port operations besides the interrupt lock.
#include "shared-bindings/microcontroller/__init__.h"

#include "os/gpio.h"
#include "supervisor/port.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/supervisor.h"

void common_hal_mcu_delay_us(uint32_t us) {
    k_busy_wait(us);
}

void common_hal_mcu_on_next_reset(mcu_runmode_t runmode) {
    if (runmode == RUNMODE_SAFE_MODE) {
        safe_mode_on_next_reset(SAFE_MODE_PROGRAMMATIC);
    }
    // The normal mode is what a reset brings anyway; this board has no UF2
    // or ROM bootloader mode to ask for.
}

void common_hal_mcu_reset(void) {
    filesystem_flush();
    port_reset();
}
