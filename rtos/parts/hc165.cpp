// Model "74hc165": an 8-bit parallel-in, serial-out shift register. Nets:
// "pl" (parallel load, active low), "cp" (clock), "q7" (serial output; its
// own net NAME.Q7 when absent), "ds" (serial input: a net, "gnd" (default)
// or "vdd"), and the parallel inputs
// NAME.D0 ... NAME.D7 of its own, each pulled up by 10 kohm (a pressed
// "input" ties it to ground through 1 ohm). With PL low the register follows
// D0-D7 (a floating PL reads 0, so it loads until the board drives it); with
// PL high each rising CP edge shifts it towards Q7, DS coming in at D0. Q7
// shows D7 first, push-pull, 25 ns after the change that moves it; chips
// chain through "ds": {"ds": "U2.Q7"} takes U2's output, U2 standing first
// in the file. The clock-inhibit input is
// tied low. State: the register, the bytes latched at each rise of PL (time,
// byte; the last 256) and the count of shifts.
#include <deque>
#include <string>

#include "rtos/nets.h"
#include "rtos/parts/part.h"
#include "rtos/parts/schedule.h"

namespace {

const char *const fields[] = {"pl", "cp", "q7", "ds", nullptr};
constexpr int INPUTS = 8;
constexpr double PULL_UP_OHMS = 10000.0;
constexpr double CONTACT_OHMS = 1.0;
constexpr double OUTPUT_OHMS = 50.0;
constexpr int64_t PROPAGATION_NS = 25;
constexpr size_t LOG_SIZE = 256;

struct hc165 : hw_part {
    int pl, cp, q7;
    hw_end ds;
    int d[INPUTS];
    net_driver pull[INPUTS], key[INPUTS], out;
    bool pressed[INPUTS] = {};
    uint8_t reg = 0;
    int cp_level = 0;
    uint64_t shifts = 0;
    std::deque<std::pair<int64_t, uint8_t>> loads;

    uint8_t inputs() const {
        uint8_t v = 0;
        for (int i = 0; i < INPUTS; i++) {
            v = (uint8_t)(v | (net_level(d[i]) << i));
        }
        return v;
    }

    // Q7 follows bit 7 after the propagation delay.
    void output_later(int64_t t) {
        hw_schedule_at(t + PROPAGATION_NS,
                       [this] { net_driver_set(&out, true, (reg & 0x80) != 0 ? NET_VDD : 0.0, OUTPUT_OHMS); });
    }

    static void on_edge(void *ctx, int net, int level, int64_t t) {
        hc165 *h = (hc165 *)ctx;
        if (net == h->pl) {
            if (level == 0) {
                h->reg = h->inputs();
                h->output_later(t);
            } else {
                h->loads.emplace_back(t, h->reg);
                if (h->loads.size() > LOG_SIZE) {
                    h->loads.pop_front();
                }
            }
        }
        if (net == h->cp) {
            bool rising = level == 1 && h->cp_level == 0;
            h->cp_level = level;
            if (rising && net_level(h->pl) == 1) {
                int in = h->ds.rail ? (h->ds.volts > NET_VDD / 2) : net_level(h->ds.net);
                h->reg = (uint8_t)((h->reg << 1) | in);
                h->shifts++;
                h->output_later(t);
            }
        }
        // An input change while loading reaches the register at once.
        if (net != h->pl && net != h->cp && net_level(h->pl) == 0) {
            h->reg = h->inputs();
            h->output_later(t);
        }
    }

    bool press_request(const hw_json &req, bool on, bool apply, std::string *error) override {
        auto it = req.find("input");
        if (req.contains("key") || req.contains("row") || req.contains("column") || it == req.end() ||
            !it->is_number_integer() || *it < 0 || *it >= INPUTS) {
            *error = "input: an integer from 0 to 7 is expected (74hc165 inputs D0 to D7)";
            return false;
        }
        int input = it->get<int>();
        hw_bounce b;
        if (!hw_read_bounce(req, &b, error)) {
            return false;
        }
        if (apply) {
            hw_bounce_contact(nets_change_time(), on, b, [this, input](bool closed) {
                pressed[input] = closed;
                net_driver_set(&key[input], closed, 0.0, CONTACT_OHMS);
            });
        }
        return true;
    }

    void report(hw_json &out_json) const override {
        hw_json log = hw_json::array();
        for (const auto &l : loads) {
            log.push_back({{"t_ns", l.first}, {"byte", l.second}});
        }
        hw_json keys = hw_json::array();
        for (int i = 0; i < INPUTS; i++) {
            if (pressed[i]) {
                keys.push_back(i);
            }
        }
        out_json["register"] = reg;
        out_json["loads"] = std::move(log);
        out_json["shifts"] = shifts;
        out_json["pressed"] = std::move(keys);
    }
};

hw_part *create(hw_entry &e) {
    int pl, cp, q7;
    hw_end ds;
    if (!e.net("pl", &pl) || !e.net("cp", &cp) || !e.end("ds", &ds, "gnd")) {
        return nullptr;
    }
    if (e.has("q7")) {
        if (!e.net("q7", &q7)) {
            return nullptr;
        }
    } else if ((q7 = net_add((std::string(e.owner()) + ".Q7").c_str())) < 0) {
        return e.fail("net " + hw_quoted(std::string(e.owner()) + ".Q7") + " exists already"), nullptr;
    }
    int d[INPUTS];
    for (int i = 0; i < INPUTS; i++) {
        std::string net = std::string(e.owner()) + ".D" + std::to_string(i);
        d[i] = net_add(net.c_str());
        if (d[i] < 0) {
            e.fail("net " + hw_quoted(net) + " exists already");
            return nullptr;
        }
    }
    auto *h = new hc165;
    h->pl = pl, h->cp = cp, h->q7 = q7, h->ds = ds;
    for (int i = 0; i < INPUTS; i++) {
        h->d[i] = d[i];
        net_driver_attach(&h->pull[i], d[i], net_driver_kind::part, e.owner());
        net_driver_set(&h->pull[i], true, NET_VDD, PULL_UP_OHMS);
        net_driver_attach(&h->key[i], d[i], net_driver_kind::part, e.owner());
        net_watch(d[i], hc165::on_edge, h);
    }
    net_driver_attach(&h->out, q7, net_driver_kind::part, e.owner());
    h->cp_level = net_level(cp);
    net_watch(pl, hc165::on_edge, h);
    net_watch(cp, hc165::on_edge, h);
    if (net_level(pl) == 0) {
        h->reg = h->inputs();
    }
    net_driver_set(&h->out, true, (h->reg & 0x80) != 0 ? NET_VDD : 0.0, OUTPUT_OHMS);
    return h;
}

}  // namespace

extern const hw_model hw_model_74hc165 = {"74hc165", fields, create};
