// microcontroller.Processor: read-only properties of the chip.
#include "shared-bindings/microcontroller/Processor.h"

#include <math.h>

#include "py/objint.h"
#include "py/objstr.h"
#include "py/objstrinternal.h"
#include "py/runtime.h"

static ky_obj_t float_or_none(float f) {
    return isnan(f) ? ky_const_none : ky_obj_new_float(f);
}

static void mcu_processor_attr(ky_obj_t self_in, qstr attr, ky_obj_t *dest) {
    (void)self_in;
    if (dest[0] != KY_OBJ_NULL) {
        // All properties are read-only.
        return;
    }
    if (attr == KY_QSTR_frequency) {
        dest[0] = ky_obj_new_int_from_uint(common_hal_mcu_processor_get_frequency());
    } else if (attr == KY_QSTR_voltage) {
        dest[0] = float_or_none(common_hal_mcu_processor_get_voltage());
    } else if (attr == KY_QSTR_temperature) {
        dest[0] = float_or_none(common_hal_mcu_processor_get_temperature());
    } else if (attr == KY_QSTR_uid) {
        uint8_t raw[MCU_PROCESSOR_UID_LENGTH];
        common_hal_mcu_processor_get_uid(raw);
        ky_obj_t bytes = ky_obj_new_bytes(raw, sizeof(raw));
        if (&ky_type_bytearray != nullptr) {
            const ky_obj_type_t *t = &ky_type_bytearray;
            bytes = KY_OBJ_TYPE_GET_SLOT(t, make_new)(t, 1, 0, &bytes);
        }
        dest[0] = bytes;
    } else if (attr == KY_QSTR_reset_reason) {
        dest[0] = mcu_reset_reason_obj(common_hal_mcu_processor_get_reset_reason());
    }
}

KY_DEFINE_CONST_OBJ_TYPE(mcu_processor_type, KY_QSTR_Processor, KY_TYPE_FLAG_NONE, KY_SLOT(attr, mcu_processor_attr));

constinit const mcu_processor_obj_t common_hal_mcu_processor_obj = {{&mcu_processor_type}};
