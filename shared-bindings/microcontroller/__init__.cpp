// The microcontroller module: the chip's pins, the processor, resets and the
// interrupt lock.
#include "shared-bindings/microcontroller/__init__.h"

#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/microcontroller/Processor.h"
#include "shared-bindings/nvm/ByteArray.h"
#include "shared-bindings/util/enum.h"

// microcontroller.delay_us(n): busy-waits n microseconds; nothing else runs.
static ky_obj_t mcu_delay_us(ky_obj_t delay_obj) {
    ky_int_t us = ky_obj_get_int(delay_obj);
    common_hal_mcu_delay_us(us > 0 ? (uint32_t)us : 0);
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_1(mcu_delay_us_obj, mcu_delay_us);

static ky_obj_t mcu_disable_interrupts(void) {
    common_hal_mcu_disable_interrupts();
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_0(mcu_disable_interrupts_obj, mcu_disable_interrupts);

static ky_obj_t mcu_enable_interrupts(void) {
    common_hal_mcu_enable_interrupts();
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_0(mcu_enable_interrupts_obj, mcu_enable_interrupts);

// microcontroller.on_next_reset(run_mode): a RunMode member.
static ky_obj_t mcu_on_next_reset(ky_obj_t run_mode_obj) {
    int mode = enum_value_of(run_mode_obj, &mcu_runmode_type);
    if (mode < 0) {
        ky_arg_error_invalid(KY_QSTR_run_mode);
    }
    common_hal_mcu_on_next_reset((mcu_runmode_t)mode);
    return ky_const_none;
}
static KY_DEFINE_CONST_FUN_OBJ_1(mcu_on_next_reset_obj, mcu_on_next_reset);

static ky_obj_t mcu_reset(void) {
    common_hal_mcu_reset();
}
static KY_DEFINE_CONST_FUN_OBJ_0(mcu_reset_obj, mcu_reset);

// microcontroller.pin: P_00 ... P_29.
#define MCU_PIN(n, name) {KY_ROM_QSTR(name), KY_ROM_PTR(&PIN_P(n))}
constinit const ky_rom_map_elem_t mcu_pin_globals_table[] = {
    MCU_PIN(0, KY_QSTR_P_00), MCU_PIN(1, KY_QSTR_P_01), MCU_PIN(2, KY_QSTR_P_02), MCU_PIN(3, KY_QSTR_P_03), MCU_PIN(4, KY_QSTR_P_04),
    MCU_PIN(5, KY_QSTR_P_05), MCU_PIN(6, KY_QSTR_P_06), MCU_PIN(7, KY_QSTR_P_07), MCU_PIN(8, KY_QSTR_P_08), MCU_PIN(9, KY_QSTR_P_09),
    MCU_PIN(10, KY_QSTR_P_10), MCU_PIN(11, KY_QSTR_P_11), MCU_PIN(12, KY_QSTR_P_12), MCU_PIN(13, KY_QSTR_P_13), MCU_PIN(14, KY_QSTR_P_14),
    MCU_PIN(15, KY_QSTR_P_15), MCU_PIN(16, KY_QSTR_P_16), MCU_PIN(17, KY_QSTR_P_17), MCU_PIN(18, KY_QSTR_P_18), MCU_PIN(19, KY_QSTR_P_19),
    MCU_PIN(20, KY_QSTR_P_20), MCU_PIN(21, KY_QSTR_P_21), MCU_PIN(22, KY_QSTR_P_22), MCU_PIN(23, KY_QSTR_P_23), MCU_PIN(24, KY_QSTR_P_24),
    MCU_PIN(25, KY_QSTR_P_25), MCU_PIN(26, KY_QSTR_P_26), MCU_PIN(27, KY_QSTR_P_27), MCU_PIN(28, KY_QSTR_P_28), MCU_PIN(29, KY_QSTR_P_29),
};
constinit const size_t mcu_pin_globals_count = KY_ARRAY_SIZE(mcu_pin_globals_table);
static_assert(KY_ARRAY_SIZE(mcu_pin_globals_table) == MCU_PIN_COUNT);

static KY_DEFINE_CONST_DICT(mcu_pin_globals, mcu_pin_globals_table);
constinit const ky_obj_module_t mcu_pin_module = {{&ky_type_module}, const_cast<ky_obj_dict_t *>(&mcu_pin_globals)};

static const ky_rom_map_elem_t mcu_module_globals_table[] = {
    {KY_ROM_QSTR(KY_QSTR___name__), KY_ROM_QSTR(KY_QSTR_microcontroller)},
    {KY_ROM_QSTR(KY_QSTR_cpu), KY_ROM_PTR(&common_hal_mcu_processor_obj)},
    {KY_ROM_QSTR(KY_QSTR_delay_us), KY_ROM_PTR(&mcu_delay_us_obj)},
    {KY_ROM_QSTR(KY_QSTR_disable_interrupts), KY_ROM_PTR(&mcu_disable_interrupts_obj)},
    {KY_ROM_QSTR(KY_QSTR_enable_interrupts), KY_ROM_PTR(&mcu_enable_interrupts_obj)},
    {KY_ROM_QSTR(KY_QSTR_on_next_reset), KY_ROM_PTR(&mcu_on_next_reset_obj)},
    {KY_ROM_QSTR(KY_QSTR_reset), KY_ROM_PTR(&mcu_reset_obj)},
    {KY_ROM_QSTR(KY_QSTR_nvm), KY_ROM_PTR(&common_hal_mcu_nvm_obj)},
    {KY_ROM_QSTR(KY_QSTR_watchdog), ky_const_none},
    {KY_ROM_QSTR(KY_QSTR_ResetReason), KY_ROM_PTR(&mcu_reset_reason_type)},
    {KY_ROM_QSTR(KY_QSTR_RunMode), KY_ROM_PTR(&mcu_runmode_type)},
    {KY_ROM_QSTR(KY_QSTR_Pin), KY_ROM_PTR(&mcu_pin_type)},
    {KY_ROM_QSTR(KY_QSTR_pin), KY_ROM_PTR(&mcu_pin_module)},
    {KY_ROM_QSTR(KY_QSTR_Processor), KY_ROM_PTR(&mcu_processor_type)},
};
static KY_DEFINE_CONST_DICT(mcu_module_globals, mcu_module_globals_table);

extern const ky_obj_module_t microcontroller_module;
constinit const ky_obj_module_t microcontroller_module = {{&ky_type_module},
                                                          const_cast<ky_obj_dict_t *>(&mcu_module_globals)};
