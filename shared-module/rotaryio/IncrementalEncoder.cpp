// The quadrature decoder: each change of the two-bit state A*2+B moves a
// quarter step forward or back (or nowhere, for a repeated state or a jump
// over one state, which cannot tell its direction).
#include "shared-bindings/rotaryio/IncrementalEncoder.h"

static constexpr int8_t transitions[16] = {
    0, -1, +1, 0,  // from 0
    +1, 0, 0, -1,  // from 1
    -1, 0, 0, +1,  // from 2
    0, +1, -1, 0,  // from 3
};

void shared_module_rotaryio_incrementalencoder_step(rotaryio_incrementalencoder_obj_t *self, uint8_t new_state) {
    new_state &= 3;
    int sub_count = self->sub_count + transitions[self->state * 4 + new_state];
    self->state = new_state;
    if (sub_count >= self->divisor) {
        self->position = self->position + 1;
        sub_count = 0;
    } else if (sub_count <= -self->divisor) {
        self->position = self->position - 1;
        sub_count = 0;
    }
    self->sub_count = (int8_t)sub_count;
}
