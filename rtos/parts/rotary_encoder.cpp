// Model "rotary_encoder": a mechanical quadrature encoder, two contacts
// from pins "a" and "b" to "common" ("gnd" (default) or "vdd"), 1 ohm when
// closed. Levels are written A B as the board reads them (with common gnd
// a closed contact reads 0). Turning steps through the Gray order 00, 10,
// 11, 01 (A changes first) for positive detents, the reverse for negative
// ones; a detent rests at "detent" "11" (default) or "00" and takes
// "edges_per_detent" 4 (default) or 2 edges. `turn` {"detents": signed,
// "edge_ns": time between edges (default 1 ms), "bounce"} makes the first
// edge at once. State: the phase (index in the Gray order) and the edges made.
#include <string>

#include "rtos/nets.h"
#include "rtos/parts/part.h"
#include "rtos/parts/schedule.h"

namespace {

const char *const fields[] = {"a", "b", "common", "detent", "edges_per_detent", nullptr};
constexpr double CONTACT_OHMS = 1.0;
constexpr int64_t DEFAULT_EDGE_NS = 1000000;
constexpr int64_t MAX_DETENTS = 100000;
// The Gray order of the A B levels.
constexpr int GRAY[4] = {0b00, 0b10, 0b11, 0b01};

struct rotary_encoder : hw_part {
    int a, b;
    hw_end common;
    int edges_per_detent = 4;
    int phase = 0;    // as turned (bounces aside)
    int64_t edges = 0;
    net_driver contact[2];  // A, B

    // Drives the contact of input [i] (0 A, 1 B) to show [level].
    void show(int i, int level) {
        bool closed = level == (common.volts > NET_VDD / 2 ? 1 : 0);
        net_driver_set(&contact[i], closed, common.volts, CONTACT_OHMS);
    }

    bool turn(const hw_json &req, bool apply, std::string *error) override {
        auto d = req.find("detents");
        if (d == req.end() || !d->is_number_integer() || *d < -MAX_DETENTS || *d > MAX_DETENTS) {
            *error = "detents: an integer from -100000 to 100000 is expected";
            return false;
        }
        int64_t edge_ns = DEFAULT_EDGE_NS;
        auto e = req.find("edge_ns");
        if (e != req.end()) {
            if (!e->is_number_integer() || *e < 1 || *e > INT64_C(1000000000000)) {
                *error = "edge_ns: an integer from 1 to 1e12 is expected";
                return false;
            }
            edge_ns = e->get<int64_t>();
        }
        hw_bounce bounce;
        if (!hw_read_bounce(req, &bounce, error)) {
            return false;
        }
        if (!apply) {
            return true;
        }
        int64_t count = d->get<int64_t>() * edges_per_detent;
        int step = count < 0 ? -1 : 1;
        int64_t t0 = nets_change_time();
        for (int64_t i = 0; i < (count < 0 ? -count : count); i++) {
            int before = GRAY[phase];
            phase = (phase + step + 4) % 4;
            int after = GRAY[phase];
            int input = ((before ^ after) & 0b10) != 0 ? 0 : 1;
            int level = input == 0 ? after >> 1 : after & 1;
            hw_schedule_at(t0 + i * edge_ns, [this, input, level, bounce] {
                edges++;
                hw_bounce_contact(nets_change_time(), level != 0, bounce,
                                  [this, input](bool high) { show(input, high ? 1 : 0); });
            });
        }
        return true;
    }

    void report(hw_json &out) const override {
        out["phase"] = phase;
        out["edges"] = edges;
        out["state"] = std::string(1, (char)('0' + (GRAY[phase] >> 1))) + (char)('0' + (GRAY[phase] & 1));
    }
};

hw_part *create(hw_entry &e) {
    int a, b;
    hw_end common;
    std::string detent;
    double edges;
    if (!e.net("a", &a) || !e.net("b", &b) || !e.end("common", &common, "gnd") ||
        !e.choice("detent", &detent, {"11", "00"}, "11") || !e.number("edges_per_detent", &edges, 2, 4, false, 4)) {
        return nullptr;
    }
    if (!common.rail) {
        return e.fail("common: \"gnd\" or \"vdd\" is expected"), nullptr;
    }
    if (edges != 2 && edges != 4) {
        return e.fail("edges_per_detent: 2 or 4 is expected"), nullptr;
    }
    auto *r = new rotary_encoder;
    r->a = a, r->b = b, r->common = common, r->edges_per_detent = (int)edges;
    r->phase = detent == "11" ? 2 : 0;
    net_driver_attach(&r->contact[0], a, net_driver_kind::part, e.owner());
    net_driver_attach(&r->contact[1], b, net_driver_kind::part, e.owner());
    r->show(0, GRAY[r->phase] >> 1);
    r->show(1, GRAY[r->phase] & 1);
    return r;
}

}  // namespace

extern const hw_model hw_model_rotary_encoder = {"rotary_encoder", fields, create};
