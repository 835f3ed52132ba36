// The parts' schedule: a time-ordered list of changes behind one timer,
// which runs in any context (a chip answers a clock edge the board makes
// from its tick handler while that handler runs).
#include "rtos/parts/schedule.h"

#include <map>

#include "rtos/kernel.h"
#include "rtos/nets.h"

namespace {

// Bounces longer than this are refused (a request error, not a board stall).
constexpr int MAX_BOUNCES = 1000;
constexpr int64_t MAX_BOUNCE_NS = 1000000000;

k_timer timer;
bool timer_ready;
std::multimap<int64_t, std::function<void()>> due;

void run_due(k_timer *) {
    while (!due.empty() && due.begin()->first <= rtos_now()) {
        int64_t t = due.begin()->first;
        std::function<void()> fn = std::move(due.begin()->second);
        due.erase(due.begin());
        nets_set_event_time(t);
        fn();
        nets_set_event_time(-1);
    }
    if (!due.empty()) {
        rtos_timer_start_at(&timer, due.begin()->first);
    }
}

}  // namespace

void hw_schedule_at(int64_t t_ns, std::function<void()> fn) {
    if (!timer_ready) {
        rtos_timer_init_any_context(&timer, run_due);
        timer_ready = true;
    }
    due.emplace(t_ns, std::move(fn));
    rtos_timer_start_at(&timer, due.begin()->first);
}

void hw_schedule_reset_for_test() {
    due.clear();
    if (timer_ready && timer.running) {
        k_timer_stop(&timer);
    }
}

bool hw_read_bounce(const hw_json &req, hw_bounce *out, std::string *error) {
    auto it = req.find("bounce");
    *out = hw_bounce();
    if (it == req.end()) {
        return true;
    }
    const hw_json &b = *it;
    auto count = b.is_object() ? b.find("count") : b.end();
    auto ns = b.is_object() ? b.find("ns") : b.end();
    if (!b.is_object() || b.size() != 2 || count == b.end() || ns == b.end() || !count->is_number_integer() ||
        !ns->is_number_integer() || *count < 0 || *count > MAX_BOUNCES || *ns < 1 || *ns > MAX_BOUNCE_NS) {
        *error = "bounce: {\"count\": 0 to 1000, \"ns\": 1 to 1e9} is expected";
        return false;
    }
    out->count = count->get<int>();
    out->ns = ns->get<int64_t>();
    return true;
}

void hw_bounce_contact(int64_t t_ns, bool closed, const hw_bounce &b, std::function<void(bool)> set) {
    set(closed);
    for (int i = 1; i <= 2 * b.count; i++) {
        bool state = (i % 2 == 1) ? !closed : closed;
        hw_schedule_at(t_ns + i * b.ns, [set, state] { set(state); });
    }
}
