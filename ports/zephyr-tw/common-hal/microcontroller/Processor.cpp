// The processor's fixed properties and its unique id on this board.
#include "shared-bindings/microcontroller/Processor.h"

#include <string.h>

#include "boards/board_hw.h"
#include "os/kernel.h"
#include "supervisor/port.h"

// Answers processor queries: clock, voltage and temperature are constants, while the unique id and
// reset reason come from the board layer.
uint32_t common_hal_mcu_processor_get_frequency(void) {
    return 125000000;
}

float common_hal_mcu_processor_get_voltage(void) {
    return 3.3f;
}

float common_hal_mcu_processor_get_temperature(void) {
    return 0.0f;
}

void common_hal_mcu_processor_get_uid(uint8_t raw_id[MCU_PROCESSOR_UID_LENGTH]) {
    // Zeroed first, so a short or unreadable id leaves zeros in the remaining bytes.
    memset(raw_id, 0, MCU_PROCESSOR_UID_LENGTH);
    size_t n = port_get_unique_id(raw_id, MCU_PROCESSOR_UID_LENGTH);
    if (n == 0) {
        printk("UID retrieval failed: %d\n", 0);
    } else if (n < MCU_PROCESSOR_UID_LENGTH) {
        printk("UID shorter %d than defined length %d\n", (int)n, MCU_PROCESSOR_UID_LENGTH);
    }
}

mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason(void) {
    uint8_t cause = board_reset_cause_read();
    // Causes above the last known reason become unknown, so the cast stays within the enumeration.
    return cause <= RESET_REASON_RESCUE_DEBUG ? (mcu_reset_reason_t)cause : RESET_REASON_UNKNOWN;
}
