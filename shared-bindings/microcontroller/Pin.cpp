// Pin objects: printing and the checks hardware classes apply to their pin
// arguments.
#include "shared-bindings/microcontroller/Pin.h"

#include "py/objfun.h"
#include "py/runtime.h"
#include "shared-bindings/board/__init__.h"

// Only the leading entries of the board's table name pins and buses.
static constexpr size_t BOARD_NAMES_SEARCHED = 35;

static bool find_in_table(const ky_rom_map_elem_t *table, size_t count, ky_obj_t obj, qstr *name) {
    for (size_t i = 0; i < count; i++) {
        if (table[i].value == obj && ky_obj_is_qstr(table[i].key)) {
            *name = ky_obj_qstr_value(table[i].key);
            return true;
        }
    }
    return false;
}

void shared_bindings_microcontroller_pin_qstr(const mcu_pin_obj_t *pin, qstr *package, qstr *module, qstr *name) {
    ky_obj_t obj = ky_obj_from_ptr(pin);
    size_t n = board_module_globals_count < BOARD_NAMES_SEARCHED ? board_module_globals_count : BOARD_NAMES_SEARCHED;
    if (find_in_table(board_module_globals_table, n, obj, name)) {
        *package = KY_QSTR_NULL;
        *module = KY_QSTR_board;
        return;
    }
    *package = KY_QSTR_microcontroller;
    *module = KY_QSTR_pin;
    if (!find_in_table(mcu_pin_globals_table, mcu_pin_globals_count, obj, name)) {
        *name = KY_QSTR_NULL;
    }
}

static void mcu_pin_print(const ky_print_t *print, ky_obj_t self_in, ky_print_kind_t kind) {
    (void)kind;
    qstr package, module, name;
    shared_bindings_microcontroller_pin_qstr(ky_obj_to_ptr<const mcu_pin_obj_t>(self_in), &package, &module, &name);
    if (package != KY_QSTR_NULL) {
        ky_printf(print, "%q.%q.%q", package, module, name);
    } else {
        ky_printf(print, "%q.%q", module, name);
    }
}

KY_DEFINE_CONST_OBJ_TYPE(mcu_pin_type, KY_QSTR_Pin, KY_TYPE_FLAG_NONE, KY_SLOT(print, mcu_pin_print));

const mcu_pin_obj_t *validate_obj_is_pin(ky_obj_t obj, qstr arg_name) {
    ky_arg_validate_type(obj, &mcu_pin_type, arg_name);
    return ky_obj_to_ptr<const mcu_pin_obj_t>(obj);
}

void assert_pin_free(const mcu_pin_obj_t *pin) {
    if (pin != nullptr && !common_hal_mcu_pin_is_free(pin)) {
        qstr package, module, name;
        shared_bindings_microcontroller_pin_qstr(pin, &package, &module, &name);
        ky_raise_ValueError_varg(KY_ERROR_TEXT("%q in use"), name);
    }
}

const mcu_pin_obj_t *validate_obj_is_free_pin(ky_obj_t obj, qstr arg_name) {
    const mcu_pin_obj_t *pin = validate_obj_is_pin(obj, arg_name);
    assert_pin_free(pin);
    return pin;
}

const mcu_pin_obj_t *validate_obj_is_free_pin_or_none(ky_obj_t obj, qstr arg_name) {
    if (obj == ky_const_none) {
        return nullptr;
    }
    return validate_obj_is_free_pin(obj, arg_name);
}
