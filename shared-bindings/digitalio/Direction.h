/*
 * Gives the two pin directions as small integers for the port and as objects for Python.
 */
#pragma once

#include "py/obj.h"
#include "shared-bindings/util/enum.h"

enum digitalio_direction_t : uint8_t {
    DIRECTION_INPUT = 0,
    DIRECTION_OUTPUT = 1,
};

extern const ky_obj_type_t digitalio_direction_type;
extern const enum_value_obj_t digitalio_direction_input_obj;
extern const enum_value_obj_t digitalio_direction_output_obj;
