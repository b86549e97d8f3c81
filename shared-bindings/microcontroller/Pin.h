// The Pin type and the pin checks every hardware class uses.
#pragma once

#include "ports/zephyr-tw/common-hal/microcontroller/Pin.h"
#include "py/kyprint.h"
#include "py/obj.h"
#include "py/objmodule.h"
#include "py/qstr.h"

extern const ky_obj_type_t mcu_pin_type;

// The argument must be a Pin (else the argument-type error naming arg_name).
const mcu_pin_obj_t *validate_obj_is_pin(ky_obj_t obj, qstr arg_name);
const mcu_pin_obj_t *validate_obj_is_free_pin(ky_obj_t obj, qstr arg_name);
// None gives NULL.
const mcu_pin_obj_t *validate_obj_is_free_pin_or_none(ky_obj_t obj, qstr arg_name);
// ValueError "<name> in use" for a pin that is not free.
void assert_pin_free(const mcu_pin_obj_t *pin);

// The names a pin prints as: board.NAME when the board names it, else
// microcontroller.pin.P_NN.
void shared_bindings_microcontroller_pin_qstr(const mcu_pin_obj_t *pin, qstr *package, qstr *module, qstr *name);

bool common_hal_mcu_pin_is_free(const mcu_pin_obj_t *pin);
void common_hal_reset_pin(const mcu_pin_obj_t *pin);
void common_hal_never_reset_pin(const mcu_pin_obj_t *pin);

extern const ky_obj_module_t mcu_pin_module;
extern const ky_rom_map_elem_t mcu_pin_globals_table[];
extern const size_t mcu_pin_globals_count;
