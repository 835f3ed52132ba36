// The quadrature decoder: a transition table over the last and the new
// state of A and B counts quarter steps; every divisor of them in one
// direction moves the position by one.
#pragma once

#include <cstdint>

struct rotaryio_incrementalencoder_obj_t;

// state = [quiescent_state], sub_count and position 0.
void shared_module_softencoder_state_init(rotaryio_incrementalencoder_obj_t *self, uint8_t quiescent_state);
// One decoder step with the inputs [new_state] (A in bit 1, B in bit 0).
void shared_module_softencoder_state_update(rotaryio_incrementalencoder_obj_t *self, uint8_t new_state);
