// The time module: the monotonic clock, sleeping and calendar conversions.
// The board has no real-time clock.
#pragma once

#include "py/objmodule.h"

extern const ky_obj_module_t time_module;
extern const ky_obj_type_t time_struct_time_type;
