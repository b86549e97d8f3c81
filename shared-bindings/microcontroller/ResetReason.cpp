// microcontroller.ResetReason and microcontroller.RunMode.
#include "shared-bindings/microcontroller/ResetReason.h"

#include "py/objdict.h"
#include "shared-bindings/util/enum.h"

static const enum_value_obj_t reset_reason_members[] = {
    ENUM_VALUE(mcu_reset_reason_type, KY_QSTR_microcontroller, KY_QSTR_POWER_ON, RESET_REASON_POWER_ON),
    ENUM_VALUE(mcu_reset_reason_type, KY_QSTR_microcontroller, KY_QSTR_BROWNOUT, RESET_REASON_BROWNOUT),
    ENUM_VALUE(mcu_reset_reason_type, KY_QSTR_microcontroller, KY_QSTR_SOFTWARE, RESET_REASON_SOFTWARE),
    ENUM_VALUE(mcu_reset_reason_type, KY_QSTR_microcontroller, KY_QSTR_DEEP_SLEEP_ALARM, RESET_REASON_DEEP_SLEEP_ALARM),
    ENUM_VALUE(mcu_reset_reason_type, KY_QSTR_microcontroller, KY_QSTR_RESET_PIN, RESET_REASON_RESET_PIN),
    ENUM_VALUE(mcu_reset_reason_type, KY_QSTR_microcontroller, KY_QSTR_WATCHDOG, RESET_REASON_WATCHDOG),
    ENUM_VALUE(mcu_reset_reason_type, KY_QSTR_microcontroller, KY_QSTR_UNKNOWN, RESET_REASON_UNKNOWN),
    ENUM_VALUE(mcu_reset_reason_type, KY_QSTR_microcontroller, KY_QSTR_RESCUE_DEBUG, RESET_REASON_RESCUE_DEBUG),
};

#define MEMBER(array, i, name) {KY_ROM_QSTR(name), KY_ROM_PTR(&array[i])}

static const ky_rom_map_elem_t reset_reason_locals_table[] = {
    MEMBER(reset_reason_members, 0, KY_QSTR_POWER_ON),
    MEMBER(reset_reason_members, 1, KY_QSTR_BROWNOUT),
    MEMBER(reset_reason_members, 2, KY_QSTR_SOFTWARE),
    MEMBER(reset_reason_members, 3, KY_QSTR_DEEP_SLEEP_ALARM),
    MEMBER(reset_reason_members, 4, KY_QSTR_RESET_PIN),
    MEMBER(reset_reason_members, 5, KY_QSTR_WATCHDOG),
    MEMBER(reset_reason_members, 6, KY_QSTR_UNKNOWN),
    MEMBER(reset_reason_members, 7, KY_QSTR_RESCUE_DEBUG),
};
static KY_DEFINE_CONST_DICT(reset_reason_locals, reset_reason_locals_table);

KY_DEFINE_CONST_OBJ_TYPE(mcu_reset_reason_type, KY_QSTR_ResetReason, KY_TYPE_FLAG_NONE,
    KY_SLOT(print, enum_value_print), KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&reset_reason_locals)));

ky_obj_t mcu_reset_reason_obj(mcu_reset_reason_t reason) {
    ky_obj_t o = enum_value_find(reset_reason_members, KY_ARRAY_SIZE(reset_reason_members), reason);
    return o != KY_OBJ_NULL ? o : ky_obj_from_ptr(&reset_reason_members[RESET_REASON_UNKNOWN]);
}

static const enum_value_obj_t runmode_members[] = {
    ENUM_VALUE(mcu_runmode_type, KY_QSTR_microcontroller, KY_QSTR_UF2, RUNMODE_UF2),
    ENUM_VALUE(mcu_runmode_type, KY_QSTR_microcontroller, KY_QSTR_NORMAL, RUNMODE_NORMAL),
    ENUM_VALUE(mcu_runmode_type, KY_QSTR_microcontroller, KY_QSTR_SAFE_MODE, RUNMODE_SAFE_MODE),
    ENUM_VALUE(mcu_runmode_type, KY_QSTR_microcontroller, KY_QSTR_BOOTLOADER, RUNMODE_BOOTLOADER),
};

static const ky_rom_map_elem_t runmode_locals_table[] = {
    MEMBER(runmode_members, 0, KY_QSTR_UF2),
    MEMBER(runmode_members, 1, KY_QSTR_NORMAL),
    MEMBER(runmode_members, 2, KY_QSTR_SAFE_MODE),
    MEMBER(runmode_members, 3, KY_QSTR_BOOTLOADER),
};
static KY_DEFINE_CONST_DICT(runmode_locals, runmode_locals_table);

KY_DEFINE_CONST_OBJ_TYPE(mcu_runmode_type, KY_QSTR_RunMode, KY_TYPE_FLAG_NONE, KY_SLOT(print, enum_value_print),
    KY_SLOT(locals_dict, const_cast<ky_obj_dict_t *>(&runmode_locals)));
