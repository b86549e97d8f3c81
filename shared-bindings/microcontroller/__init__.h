// The microcontroller module's port operations.
#pragma once

// Interrupt nesting: the outermost disable locks the scheduler (outside
// interrupt context) and masks interrupts; the matching enable restores them.
// Nothing else runs between the two, on any thread. Calls nest; an enable
// without a matching disable resets the board into safe mode.
void common_hal_mcu_disable_interrupts(void);
void common_hal_mcu_enable_interrupts(void);
