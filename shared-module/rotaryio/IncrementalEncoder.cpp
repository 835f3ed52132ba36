// The decoder step, run in interrupt context on every edge of either pin.
//
// The step count is compared with max(divisor, 1): a divisor of 0 or below
// (200 stored reads back -56) would otherwise count +1 at every edge,
// whatever its direction, and at an edge that changes nothing.
#include "shared-module/rotaryio/IncrementalEncoder.h"

#include "ports/zephyr-fl/common-hal/rotaryio/IncrementalEncoder.h"

namespace {

// Quarter steps by old state x 4 + new state (states written A B): the
// sequence 00 10 11 01 counts +1 at each change, its reverse -1, and no
// change or both inputs at once 0.
constexpr int8_t transitions[16] = {
    0, -1, +1, 0,   // from 00
    +1, 0, 0, -1,   // from 01
    -1, 0, 0, +1,   // from 10
    0, +1, -1, 0,   // from 11
};

}  // namespace

void shared_module_softencoder_state_init(rotaryio_incrementalencoder_obj_t *self, uint8_t quiescent_state) {
    self->state = quiescent_state & 3;
    self->sub_count = 0;
    self->position = 0;
}

void shared_module_softencoder_state_update(rotaryio_incrementalencoder_obj_t *self, uint8_t new_state) {
    uint8_t next = new_state & 3;
    uint8_t index = (uint8_t)(self->state * 4 + next);
    self->state = next;
    self->sub_count = (int8_t)(self->sub_count + transitions[index]);
    int divisor = self->divisor < 1 ? 1 : self->divisor;
    if (self->sub_count >= divisor) {
        self->position++;
        self->sub_count = 0;
    } else if (self->sub_count <= -divisor) {
        self->position--;
        self->sub_count = 0;
    }
}
