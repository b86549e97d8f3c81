// nvm.ByteArray: a flash partition of its own, seen as a fixed-size array of
// bytes that survives resets and reflashing of the program.
#pragma once

#include <stdint.h>

#include "py/obj.h"

struct nvm_bytearray_obj_t {
    ky_obj_base_t base;
};

extern const ky_obj_type_t nvm_bytearray_type;
// microcontroller.nvm: the board's one NVM array.
extern const nvm_bytearray_obj_t common_hal_mcu_nvm_obj;

// The port layer. The partition is opened on first use; a partition that
// cannot be opened has length 0 and every access fails.
uint32_t common_hal_nvm_bytearray_get_length(const nvm_bytearray_obj_t *self);
// Copies `len` bytes from `start_index` into `values`; false when the flash
// cannot be read (the caller has checked the range).
bool common_hal_nvm_bytearray_get_bytes(const nvm_bytearray_obj_t *self, uint32_t start_index, uint32_t len,
                                        uint8_t *values);
// Writes `len` bytes at `start_index`, erase page by erase page; false when
// the partition cannot be opened, no page buffer can be had or the flash
// fails.
bool common_hal_nvm_bytearray_set_bytes(const nvm_bytearray_obj_t *self, uint32_t start_index,
                                        const uint8_t *values, uint32_t len);
