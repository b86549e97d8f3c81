// rotaryio.IncrementalEncoder and its port operations.
#pragma once

#include "ports/zephyr-tw/common-hal/rotaryio/IncrementalEncoder.h"

extern const ky_obj_type_t rotaryio_incrementalencoder_type;

// 0, or the negative OS error that stopped the set-up (everything set up so
// far is undone).
int common_hal_rotaryio_incrementalencoder_construct(rotaryio_incrementalencoder_obj_t *self,
                                                     const mcu_pin_obj_t *pin_a, const mcu_pin_obj_t *pin_b);
void common_hal_rotaryio_incrementalencoder_deinit(rotaryio_incrementalencoder_obj_t *self);
bool common_hal_rotaryio_incrementalencoder_deinited(rotaryio_incrementalencoder_obj_t *self);
ky_int_t common_hal_rotaryio_incrementalencoder_get_position(rotaryio_incrementalencoder_obj_t *self);
void common_hal_rotaryio_incrementalencoder_set_position(rotaryio_incrementalencoder_obj_t *self,
                                                         ky_int_t position);
ky_int_t common_hal_rotaryio_incrementalencoder_get_divisor(rotaryio_incrementalencoder_obj_t *self);
void common_hal_rotaryio_incrementalencoder_set_divisor(rotaryio_incrementalencoder_obj_t *self, ky_int_t divisor);

// The quadrature state machine, shared by the interrupt handler and tests:
// feeds one new A*2+B state.
void shared_module_rotaryio_incrementalencoder_step(rotaryio_incrementalencoder_obj_t *self, uint8_t new_state);
