// Model "74hc138": a 3-to-8 line demultiplexer with its enables tied
// active. Nets: address inputs "a0" (least significant), "a1", "a2", and
// outputs NAME.Y0 ... NAME.Y7 of its own, push-pull. 20 ns after an address
// input changes, the selected output is driven low and the rest high
// ("active_low": false makes it the non-inverting '238: selected high, the
// rest low). State: the address and the log of address changes (time,
// address; the last 256).
#include <deque>
#include <string>

#include "rtos/nets.h"
#include "rtos/parts/part.h"
#include "rtos/parts/schedule.h"

namespace {

const char *const fields[] = {"a0", "a1", "a2", "active_low", nullptr};
constexpr int OUTPUTS = 8;
constexpr double OUTPUT_OHMS = 50.0;
constexpr int64_t PROPAGATION_NS = 20;
constexpr size_t LOG_SIZE = 256;

struct hc138 : hw_part {
    int a[3];
    bool active_low = true;
    net_driver y[OUTPUTS];
    int address = 0;
    std::deque<std::pair<int64_t, int>> changes;

    int inputs() const { return net_level(a[0]) | net_level(a[1]) << 1 | net_level(a[2]) << 2; }

    void drive_outputs() {
        address = inputs();
        for (int i = 0; i < OUTPUTS; i++) {
            bool high = (i == address) != active_low;
            net_driver_stage(&y[i], true, high ? NET_VDD : 0.0, OUTPUT_OHMS);
        }
        for (int i = 0; i < OUTPUTS; i++) {
            net_solve(y[i].net);
        }
    }

    static void on_edge(void *ctx, int net, int level, int64_t t) {
        (void)net, (void)level;
        hc138 *h = (hc138 *)ctx;
        h->changes.emplace_back(t, h->inputs());
        if (h->changes.size() > LOG_SIZE) {
            h->changes.pop_front();
        }
        hw_schedule_at(t + PROPAGATION_NS, [h] { h->drive_outputs(); });
    }

    void report(hw_json &out) const override {
        hw_json log = hw_json::array();
        for (const auto &c : changes) {
            log.push_back({{"t_ns", c.first}, {"address", c.second}});
        }
        out["address"] = address;
        out["changes"] = std::move(log);
    }
};

hw_part *create(hw_entry &e) {
    int a[3];
    bool active_low;
    if (!e.net("a0", &a[0]) || !e.net("a1", &a[1]) || !e.net("a2", &a[2]) ||
        !e.boolean("active_low", &active_low, true)) {
        return nullptr;
    }
    int y[OUTPUTS];
    for (int i = 0; i < OUTPUTS; i++) {
        std::string net = std::string(e.owner()) + ".Y" + std::to_string(i);
        if ((y[i] = net_add(net.c_str())) < 0) {
            e.fail("net " + hw_quoted(net) + " exists already");
            return nullptr;
        }
    }
    auto *h = new hc138;
    h->active_low = active_low;
    for (int i = 0; i < 3; i++) {
        h->a[i] = a[i];
        net_watch(a[i], hc138::on_edge, h);
    }
    for (int i = 0; i < OUTPUTS; i++) {
        net_driver_attach(&h->y[i], y[i], net_driver_kind::part, e.owner());
    }
    h->drive_outputs();
    return h;
}

}  // namespace

extern const hw_model hw_model_74hc138 = {"74hc138", fields, create};
