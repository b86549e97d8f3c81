// The microcontroller module's port operations.
#pragma once

// Interrupt nesting: the outermost disable locks the scheduler (outside
// interrupt context) and masks interrupts; the matching enable restores them.
// Nothing else runs between the two, on any thread. Calls nest; an enable
// without a matching disable resets the board into safe mode.
void common_hal_mcu_disable_interrupts(void);
void common_hal_mcu_enable_interrupts(void);

#include <stdint.h>

#include "shared-bindings/microcontroller/ResetReason.h"

// A busy-wait of `us` microseconds.
void common_hal_mcu_delay_us(uint32_t us);
// What the next reset should bring up. Only safe mode has an effect here.
void common_hal_mcu_on_next_reset(mcu_runmode_t runmode);
// Flushes the drive and resets the processor.
[[noreturn]] void common_hal_mcu_reset(void);
