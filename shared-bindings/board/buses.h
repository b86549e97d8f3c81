// The board's bus functions (board.I2C() and its aliases).
#pragma once

#include "py/obj.h"
#include "py/objfun.h"

ky_obj_t board_i2c_get(void);
ky_obj_t board_spi_get(void);
ky_obj_t board_uart_get(void);

extern const ky_obj_fun_builtin_fixed_t board_i2c_obj;
extern const ky_obj_fun_builtin_fixed_t board_spi_obj;
extern const ky_obj_fun_builtin_fixed_t board_uart_obj;
