// Model "touch_pad": a capacitive pad on "pin" with its bleed resistor of
// "ohms" (default 1 Mohm) to "to" ("gnd" by default, or "vdd"). The pad adds
// "pad_pf" (default 10 pF) to the net, a finger "finger_pf" more (default
// 20 pF) while touched, so a released pin relaxes towards the rail with the
// time constant ohms x capacitance that a software touch sensor counts.
#include "rtos/parts/part.h"

namespace {

const char *const fields[] = {"pin", "ohms", "to", "pad_pf", "finger_pf", nullptr};
constexpr double DEFAULT_OHMS = 1e6;
constexpr double DEFAULT_PAD_PF = 10.0;
constexpr double DEFAULT_FINGER_PF = 20.0;
constexpr double MAX_OHMS = 1e12;
constexpr double MAX_PF = 1e6;

struct touch_pad : hw_part {
    int pin;
    double finger_pf;
    bool touched = false;
    net_driver bleed;

    bool touch(bool on, bool apply) override {
        if (apply && on != touched) {
            touched = on;
            net_add_capacitance(pin, on ? finger_pf : -finger_pf);
        }
        return true;
    }
    void report(hw_json &out) const override { out["touched"] = touched; }
};

hw_part *create(hw_entry &e) {
    int pin;
    hw_end to;
    double ohms, pad_pf, finger_pf;
    if (!e.net("pin", &pin) || !e.number("ohms", &ohms, 1.0, MAX_OHMS, false, DEFAULT_OHMS) ||
        !e.end("to", &to, "gnd") || !e.number("pad_pf", &pad_pf, 0.0, MAX_PF, false, DEFAULT_PAD_PF) ||
        !e.number("finger_pf", &finger_pf, 0.0, MAX_PF, false, DEFAULT_FINGER_PF)) {
        return nullptr;
    }
    if (!to.rail) {
        e.fail("to: \"gnd\" or \"vdd\" is expected");
        return nullptr;
    }
    auto *t = new touch_pad;
    t->pin = pin;
    t->finger_pf = finger_pf;
    net_add_capacitance(pin, pad_pf);
    net_driver_attach(&t->bleed, pin, net_driver_kind::part, e.owner());
    net_driver_set(&t->bleed, true, to.volts, ohms);
    return t;
}

}  // namespace

extern const hw_model hw_model_touch_pad = {"touch_pad", fields, create};
