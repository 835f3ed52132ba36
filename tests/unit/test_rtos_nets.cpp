// The net model: thresholds with hold, the nodal solution across resistors,
// contention, wired-AND through a join, charge shared when nets join, and RC
// crossings at the times the formula gives.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "rtos/gpio.h"
#include "rtos/kernel.h"
#include "rtos/nets.h"

namespace {

struct level_change {
    int net, level;
    int64_t t;
};
std::vector<level_change> g_changes;
std::string g_shown;

void record_shown(int, char shown, int64_t) { g_shown += shown; }

class Nets : public testing::Test {
protected:
    void SetUp() override {
        rtos_kernel_reset_for_test();
        nets_reset();
        nets_set_level_hook([](int net, int level, int64_t t) { g_changes.push_back({net, level, t}); });
        nets_set_shown_hook(record_shown);
        g_changes.clear();
        g_shown.clear();
    }
    void TearDown() override {
        nets_set_level_hook(nullptr);
        nets_set_shown_hook(nullptr);
        rtos_gpio_reset_for_test();  // the board's own hooks and drivers back
    }
    int net(const char *name) {
        int n = net_find(name);
        EXPECT_GE(n, 0) << name;
        return n;
    }
};

TEST_F(Nets, BoardPinsAreNamedNetsInPortOrder) {
    EXPECT_EQ(nets_count(), NET_BOARD_PINS);
    EXPECT_STREQ(net_name(0), "P0_00");
    EXPECT_STREQ(net_name(net_of_line(1, 5)), "P1_05");
    EXPECT_STREQ(net_name(NET_BOARD_PINS - 1), "P2_10");
    EXPECT_EQ(net_of_line(0, 10), -1);
    EXPECT_EQ(net_of_line(2, 11), -1);
    int port, line;
    ASSERT_TRUE(net_line(net("P2_03"), &port, &line));
    EXPECT_EQ(port * 100 + line, 203);
    EXPECT_EQ(net_add("P1_05"), -1);  // names are unique
}

TEST_F(Nets, ThresholdsReadWithHoldBetween) {
    int n = net("P1_00");
    static net_driver d;
    net_driver_attach(&d, n, net_driver_kind::test, nullptr);
    EXPECT_EQ(net_shown(n), 'z');
    // Each row: the voltage driven (strongly) and the level it reads after
    // the rows before it.
    struct row {
        double volts;
        int level;
    } rows[] = {{3.3, 1}, {2.0, 1}, {1.0, 1}, {0.99, 0}, {2.0, 0}, {2.30, 0}, {2.31, 1}, {0.0, 0}};
    for (const row &r : rows) {
        net_driver_set(&d, true, r.volts, NET_TEST_STRONG_OHMS);
        EXPECT_EQ(net_level(n), r.level) << r.volts;
        EXPECT_DOUBLE_EQ(net_volts(n), r.volts);
    }
    // Released: floating, it keeps its charge and its level.
    net_driver_set(&d, true, 3.3, NET_TEST_STRONG_OHMS);
    net_driver_set(&d, false, 0, 0);
    EXPECT_TRUE(net_floating(n));
    EXPECT_EQ(net_shown(n), 'z');
    EXPECT_EQ(net_level(n), 1);
    k_busy_wait(1000);
    EXPECT_EQ(net_level(n), 1);
}

TEST_F(Nets, NodalSolutionAcrossAResistor) {
    // A driven at 3.3 V through 50 ohms, 10 k to B, B pulled to ground by
    // 10 k: hand-solved node voltages.
    int a = net("P1_01"), b = net("P1_02");
    static net_driver drive, pull;
    static net_link r = {a, b, 10000.0, true};
    net_driver_attach(&drive, a, net_driver_kind::test, nullptr);
    net_driver_attach(&pull, b, net_driver_kind::part, "R2");
    net_link_add(&r);
    net_driver_set(&pull, true, 0.0, 10000.0);
    net_driver_set(&drive, true, 3.3, 50.0);
    // Node equations: (va - 3.3)/50 + (va - vb)/1e4 = 0; (vb - va)/1e4 + vb/1e4 = 0.
    // Hence vb = va / 2 and va = 3.3 / (1 + 50 / 2e4).
    double va = 3.3 / (1.0 + 50.0 / 2e4);
    double vb = va / 2.0;
    EXPECT_NEAR(net_volts(a), va, 1e-9);
    EXPECT_NEAR(net_volts(b), vb, 1e-9);
    EXPECT_EQ(net_level(a), 1);
    EXPECT_EQ(net_level(b), 0);  // 1.65 V: between, held at its start level
    EXPECT_FALSE(net_contention(a));
}

TEST_F(Nets, OpposingStrongDriversContendOnce) {
    int n = net("P0_03");
    static net_driver high, low;
    net_driver_attach(&high, n, net_driver_kind::board_output, nullptr);
    net_driver_attach(&low, n, net_driver_kind::test, nullptr);
    testing::internal::CaptureStderr();
    net_driver_set(&high, true, 3.3, NET_BOARD_OUTPUT_OHMS);
    net_driver_set(&low, true, 0.0, NET_TEST_STRONG_OHMS);
    EXPECT_TRUE(net_contention(n));
    EXPECT_EQ(net_shown(n), 'x');
    net_driver_set(&low, true, 0.0, 40.0);  // still contending: no second line
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "nets: contention on P0_03 (opposing drivers below 1000 ohms)\n");
    // 200 ohms against 40: the stronger wins the level.
    EXPECT_NEAR(net_volts(n), 3.3 * (1 / 200.0) / (1 / 200.0 + 1 / 40.0), 1e-9);
    EXPECT_EQ(net_level(n), 0);
    // A weak test drive against the output is no contention.
    net_driver_set(&low, true, 0.0, NET_TEST_WEAK_OHMS);
    EXPECT_FALSE(net_contention(n));
    EXPECT_EQ(net_level(n), 1);
    EXPECT_EQ(g_shown, "1x1");
}

TEST_F(Nets, WiredAndThroughAJoin) {
    int a = net("P1_10"), b = net("P1_11"), c = net("P1_12");
    static net_link w1 = {a, b, 0.0, true}, w2 = {b, c, 0.0, true};
    static net_driver pull, od_b, od_c;
    net_link_add(&w1);
    net_link_add(&w2);
    net_driver_attach(&pull, a, net_driver_kind::part, "RPU");
    net_driver_attach(&od_b, b, net_driver_kind::board_output, nullptr);
    net_driver_attach(&od_c, c, net_driver_kind::board_output, nullptr);
    net_driver_set(&pull, true, 3.3, 4700.0);
    // Rows: which open-drain outputs pull low, and the level all three read.
    struct row {
        bool b_low, c_low;
        int level;
    } rows[] = {{false, false, 1}, {true, false, 0}, {true, true, 0}, {false, true, 0}, {false, false, 1}};
    for (const row &r : rows) {
        net_driver_set(&od_b, r.b_low, 0.0, NET_BOARD_OUTPUT_OHMS);
        net_driver_set(&od_c, r.c_low, 0.0, NET_BOARD_OUTPUT_OHMS);
        k_busy_wait(1);  // the pull-up raises the released net in its RC time
        for (int n : {a, b, c}) {
            EXPECT_EQ(net_level(n), r.level) << r.b_low << r.c_low;
            EXPECT_FALSE(net_contention(n));
        }
    }
}

TEST_F(Nets, JoinedNetsShareTheirCharge) {
    int a = net("P2_00"), b = net("P2_01");
    static net_driver d;
    static net_link sw = {a, b, 0.0, false};
    net_driver_attach(&d, a, net_driver_kind::test, nullptr);
    net_link_add(&sw);
    net_driver_set(&d, true, 3.3, 50.0);
    net_driver_set(&d, false, 0.0, 0.0);  // a holds 3.3 V, b 0 V, both floating
    net_link_set(&sw, true);
    EXPECT_NEAR(net_volts(a), 1.65, 1e-9);
    EXPECT_NEAR(net_volts(b), 1.65, 1e-9);
    EXPECT_EQ(net_level(b), 1);  // between thresholds: the node keeps its lowest net's level
    net_link_set(&sw, false);
    EXPECT_NEAR(net_volts(b), 1.65, 1e-9);
}

TEST_F(Nets, RcCrossingAtTheFormulaTime) {
    // A pad: 1 Mohm to ground and 20 pF beside the net's own 10 pF. Charged
    // by a strong drive, then released: it falls through 0.3 Vdd at
    // tau * ln(Vdd / 0.3 Vdd).
    int n = net("P1_20");
    static net_driver charge, leak;
    net_driver_attach(&charge, n, net_driver_kind::board_output, nullptr);
    net_driver_attach(&leak, n, net_driver_kind::part, "PAD");
    net_add_capacitance(n, 20.0);
    net_driver_set(&leak, true, 0.0, 1e6);
    net_driver_set(&charge, true, 3.3, NET_BOARD_OUTPUT_OHMS);
    ASSERT_EQ(net_level(n), 1);
    g_changes.clear();
    int64_t t0 = rtos_now();
    net_driver_set(&charge, false, 0.0, 0.0);
    double tau_ns = 1e6 * 30e-12 * 1e9;
    double v0 = 3.3 * (1 / 200.0) / (1 / 200.0 + 1e-6);  // the output against the leak
    int64_t crossing = t0 + (int64_t)std::ceil(tau_ns * std::log(v0 / 0.99));
    EXPECT_FALSE(net_floating(n));
    EXPECT_EQ(net_level(n), 1);
    EXPECT_NEAR(net_volts(n), v0, 1e-9);
    // Time passes in steps; the timer reports the edge at its exact time.
    while (rtos_now() < crossing - 1000) {
        k_busy_wait(1);
    }
    EXPECT_EQ(net_level(n), 1);
    EXPECT_TRUE(g_changes.empty());
    k_busy_wait(2);
    ASSERT_EQ(g_changes.size(), 1u);
    EXPECT_EQ(g_changes[0].net, n);
    EXPECT_EQ(g_changes[0].level, 0);
    EXPECT_EQ(g_changes[0].t, crossing);
    EXPECT_EQ(net_level(n), 0);
    EXPECT_NEAR(net_volts(n), v0 * std::exp(-(double)(rtos_now() - t0) / tau_ns), 1e-6);
}

TEST_F(Nets, RelaxationTowardsBetweenNeverCrosses) {
    // A 10 k divider leaves the net at 1.65 V: released from high, it never
    // reaches 0.3 Vdd and keeps reading 1.
    int n = net("P1_21");
    static net_driver up, down, out;
    net_driver_attach(&up, n, net_driver_kind::part, "RU");
    net_driver_attach(&down, n, net_driver_kind::part, "RD");
    net_driver_attach(&out, n, net_driver_kind::board_output, nullptr);
    net_driver_set(&up, true, 3.3, 10000.0);
    net_driver_set(&down, true, 0.0, 10000.0);
    net_driver_set(&out, true, 3.3, NET_BOARD_OUTPUT_OHMS);
    net_driver_set(&out, false, 0.0, 0.0);
    k_busy_wait(1000);
    EXPECT_NEAR(net_volts(n), 1.65, 1e-6);
    EXPECT_EQ(net_level(n), 1);
}

}  // namespace
