// Changes that part models make at later simulated times (a contact's
// bounce, an encoder's edges, a chip's propagation delay), run from one
// kernel timer in time order and dated at their exact times.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "rtos/parts/part.h"

// Runs [fn] at simulated time [t_ns] (at once when it has passed) with the
// nets' event time set to it. Changes due at the same time run in the order
// they were scheduled.
void hw_schedule_at(int64_t t_ns, std::function<void()> fn);
// Forgets every scheduled change (unit tests).
void hw_schedule_reset_for_test();

// A bounce: the contact goes to its new state, then back and forth [count]
// times, [ns] apart, before it settles (2 x count + 1 changes).
struct hw_bounce {
    int count = 0;
    int64_t ns = 0;
};
// Reads the "bounce" field of [req] ({"count": n, "ns": t}); absent: none.
bool hw_read_bounce(const hw_json &req, hw_bounce *out, std::string *error);
// Applies a contact change with its bounce from [t_ns]: set(true/false) is
// called for each state in turn, the last being [closed].
void hw_bounce_contact(int64_t t_ns, bool closed, const hw_bounce &b, std::function<void(bool)> set);
