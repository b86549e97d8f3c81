/*
 * Gives the two output drive modes as small integers for the port and as objects for Python.
 */
#pragma once

#include "py/obj.h"
#include "shared-bindings/util/enum.h"

enum digitalio_drive_mode_t : uint8_t {
    DRIVE_MODE_PUSH_PULL = 0,
    DRIVE_MODE_OPEN_DRAIN = 1,
};

extern const ky_obj_type_t digitalio_drive_mode_type;
extern const enum_value_obj_t digitalio_drive_mode_push_pull_obj;
extern const enum_value_obj_t digitalio_drive_mode_open_drain_obj;
