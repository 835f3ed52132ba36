// Model "led": a light-emitting diode, anode on "pin", cathode on "to" (a
// rail or a net). It is lit while current flows: while its anode is driven
// and stands at least the forward voltage above its cathode. It does not
// load the nets (the model leaves out the diode's own current).
#include "rtos/parts/part.h"

namespace {

const char *const fields[] = {"pin", "to", nullptr};
constexpr double FORWARD_VOLTS = 1.8;

struct led : hw_part {
    int anode;
    hw_end to;

    bool lit() const {
        if (net_floating(anode)) {
            return false;
        }
        double cathode = to.rail ? to.volts : net_volts(to.net);
        return net_volts(anode) - cathode >= FORWARD_VOLTS;
    }
    void report(hw_json &out) const override { out["lit"] = lit(); }
};

hw_part *create(hw_entry &e) {
    int pin;
    hw_end to;
    if (!e.net("pin", &pin) || !e.end("to", &to)) {
        return nullptr;
    }
    auto *l = new led;
    l->anode = pin;
    l->to = to;
    return l;
}

}  // namespace

extern const hw_model hw_model_led = {"led", fields, create};
