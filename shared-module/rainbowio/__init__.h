// The colour wheel of the rainbowio module.
#pragma once

#include <stdint.h>

// The colour at pos on a wheel of 256 steps (red, then green, then blue and
// back), as 0xRRGGBB.
uint32_t shared_module_rainbowio_colorwheel(float pos);
