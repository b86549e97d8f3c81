// The rainbowio module: colours for RGB LEDs.
#pragma once

#include "py/objmodule.h"

extern const ky_obj_module_t rainbowio_module;
