// The colour wheel: three ramps between the primary colours.
#include "shared-module/rainbowio/__init__.h"

#include <math.h>

// 3 * p truncated, at most 255.
static uint32_t ramp(float p) {
    float v = 3.0f * p;
    return v >= 255.0f ? 255 : (uint32_t)v;
}

uint32_t shared_module_rainbowio_colorwheel(float pos) {
    // Reduced to [0, 256) the way Python's % does; a NaN gives position 0.
    pos = fmodf(pos, 256.0f);
    if (pos < 0.0f) {
        pos += 256.0f;
    }
    if (!(pos >= 0.0f && pos < 256.0f)) {
        pos = 0.0f;
    }
    if (pos < 85.0f) {
        uint32_t r = ramp(pos);
        return (255 - r) << 16 | r << 8;
    }
    if (pos < 170.0f) {
        uint32_t r = ramp(pos - 85.0f);
        return (255 - r) << 8 | r;
    }
    uint32_t r = ramp(pos - 170.0f);
    return r << 16 | (255 - r);
}
