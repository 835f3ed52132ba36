// Model "resistor": "ohms" from "pin" to a rail ("vdd", "gnd": a pull on
// the net) or to another net (the two nets are solved together).
#include "rtos/parts/part.h"

namespace {

const char *const fields[] = {"pin", "to", "ohms", nullptr};
// Resistances the model takes: a short is a wire, an open is no part.
constexpr double MIN_OHMS = 1e-3;
constexpr double MAX_OHMS = 1e12;

struct resistor : hw_part {
    net_driver pull;
    net_link link;
};

hw_part *create(hw_entry &e) {
    int pin;
    hw_end to;
    double ohms;
    if (!e.net("pin", &pin) || !e.end("to", &to) || !e.number("ohms", &ohms, MIN_OHMS, MAX_OHMS, true)) {
        return nullptr;
    }
    auto *r = new resistor;
    if (to.rail) {
        net_driver_attach(&r->pull, pin, net_driver_kind::part, e.owner());
        net_driver_set(&r->pull, true, to.volts, ohms);
    } else {
        r->link = {pin, to.net, ohms, true};
        net_link_add(&r->link);
    }
    return r;
}

}  // namespace

extern const hw_model hw_model_resistor = {"resistor", fields, create};
