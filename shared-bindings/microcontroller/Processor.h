// The processor object, microcontroller.cpu.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"
#include "shared-bindings/microcontroller/ResetReason.h"

#define MCU_PROCESSOR_UID_LENGTH (32)

struct mcu_processor_obj_t {
    ky_obj_base_t base;
};

extern const ky_obj_type_t mcu_processor_type;
extern const mcu_processor_obj_t common_hal_mcu_processor_obj;

uint32_t common_hal_mcu_processor_get_frequency(void);
float common_hal_mcu_processor_get_voltage(void);
float common_hal_mcu_processor_get_temperature(void);
// Fills all MCU_PROCESSOR_UID_LENGTH bytes: the id, zero-padded.
void common_hal_mcu_processor_get_uid(uint8_t raw_id[MCU_PROCESSOR_UID_LENGTH]);
mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason(void);
