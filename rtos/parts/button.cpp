// Model "button": a push button between "pin" and "to" (a rail or a net),
// "pressed" at start (default false). Pressed, it joins the nets, or ties
// the net to the rail through its contact resistance; released, it is open.
// A press or release may bounce: {"count": n, "ns": t} in the request.
#include "rtos/nets.h"
#include "rtos/parts/part.h"
#include "rtos/parts/schedule.h"

namespace {

const char *const fields[] = {"pin", "to", "pressed", nullptr};
// A closed contact to a rail.
constexpr double CONTACT_OHMS = 1.0;

struct button : hw_part {
    hw_end to;
    bool pressed = false;
    net_driver tie;
    net_link link;

    bool press(bool on, bool apply) override {
        if (!apply) {
            return true;
        }
        pressed = on;
        if (to.rail) {
            net_driver_set(&tie, on, to.volts, CONTACT_OHMS);
        } else {
            net_link_set(&link, on);
        }
        return true;
    }
    bool press_request(const hw_json &req, bool on, bool apply, std::string *error) override {
        hw_bounce b;
        if (!hw_read_bounce(req, &b, error)) {
            return false;
        }
        hw_json plain = req;
        plain.erase("bounce");
        if (!hw_part::press_request(plain, on, false, error)) {
            return false;
        }
        if (apply) {
            hw_bounce_contact(nets_change_time(), on, b, [this](bool closed) { press(closed, true); });
        }
        return true;
    }
    void report(hw_json &out) const override { out["pressed"] = pressed; }
};

hw_part *create(hw_entry &e) {
    int pin;
    hw_end to;
    bool pressed;
    if (!e.net("pin", &pin) || !e.end("to", &to) || !e.boolean("pressed", &pressed, false)) {
        return nullptr;
    }
    auto *b = new button;
    b->to = to;
    if (to.rail) {
        net_driver_attach(&b->tie, pin, net_driver_kind::part, e.owner());
    } else {
        b->link = {pin, to.net, 0.0, false};
        net_link_add(&b->link);
    }
    b->press(pressed, true);
    return b;
}

}  // namespace

extern const hw_model hw_model_button = {"button", fields, create};
