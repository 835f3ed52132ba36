// The GPIO controllers: configuration words and what they put on the net,
// the port switches, callbacks once per edge in edge order and never after
// removal, interrupts held off by the lock, call costs, the call log and
// injected faults.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rtos/gpio.h"
#include "rtos/kernel.h"
#include "rtos/nets.h"

namespace {

const device *const gpio0 = &rtos_gpio_ports[0];
const device *const gpio1 = &rtos_gpio_ports[1];
const device *const gpio2 = &rtos_gpio_ports[2];

struct call {
    const device *port;
    gpio_callback *cb;
    gpio_port_pins_t pins;
    int64_t t;
    bool in_isr;
};
std::vector<call> g_calls;

void record(const device *port, gpio_callback *cb, gpio_port_pins_t pins) {
    g_calls.push_back({port, cb, pins, rtos_now(), k_is_in_isr()});
}

// A test's drive on a line's net.
net_driver g_test;

class Gpio : public testing::Test {
protected:
    void SetUp() override {
        rtos_kernel_reset_for_test();
        rtos_gpio_reset_for_test();
        g_calls.clear();
    }
    void drive(int port, int line, int level) {
        int n = net_of_line(port, line);
        if (g_test.net != n || !attached_) {
            net_driver_attach(&g_test, n, net_driver_kind::test, nullptr);
            attached_ = true;
        }
        net_driver_set(&g_test, true, level ? NET_VDD : 0.0, NET_TEST_STRONG_OHMS);
    }
    bool attached_ = false;
};

TEST_F(Gpio, ControllersInTheDeviceTable) {
    EXPECT_EQ(device_get_binding("gpio1"), gpio1);
    EXPECT_EQ(rtos_gpio_port_index(gpio2), 2);
    EXPECT_TRUE(device_is_ready(gpio0));
    // Lines beyond each port's count are refused.
    EXPECT_EQ(gpio_pin_configure(gpio0, 9, GPIO_INPUT), 0);
    EXPECT_EQ(gpio_pin_configure(gpio0, 10, GPIO_INPUT), -EINVAL);
    EXPECT_EQ(gpio_pin_configure(gpio1, 31, GPIO_INPUT), 0);
    EXPECT_EQ(gpio_pin_set(gpio2, 11, 1), -EINVAL);
    EXPECT_EQ(gpio_pin_get(gpio2, 10), 0);
    EXPECT_EQ(gpio_pin_get(device_get_binding(DT_NODE_FLASH), 0), -EINVAL);
}

// A driver's first ask in a fresh process (nothing here set up yet) finds
// the controllers ready, and they stay so; a fresh child process is the only
// way to see that start state.
TEST(GpioStart, FirstAskIsDeviceIsReady) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool first = device_is_ready(gpio1);
            bool again = device_is_ready(gpio1);
            bool other = device_is_ready(gpio0);
            int r = gpio_pin_configure(gpio1, 4, GPIO_OUTPUT_HIGH);
            std::fprintf(stderr, "ready %d %d %d configure %d level %d\n", first, again, other, r,
                         net_level(net_of_line(1, 4)));
            std::exit(0);
        },
        testing::ExitedWithCode(0), "ready 1 1 1 configure 0 level 1");
}

TEST_F(Gpio, ConfigurationWordsOnTheNet) {
    int n = net_of_line(1, 5);
    // Each row: a configuration word (then an optional level written), what
    // the net shows and how the board drives it.
    struct row {
        gpio_flags_t flags;
        int set;  // -1: no write
        char shown;
        bool output_active, pull_active;
    } rows[] = {
        {GPIO_OUTPUT_HIGH, -1, '1', true, false},
        {GPIO_OUTPUT_LOW, -1, '0', true, false},
        {GPIO_OUTPUT_LOW, 1, '1', true, false},
        {GPIO_INPUT | GPIO_PULL_UP, -1, '1', false, true},
        {GPIO_INPUT | GPIO_PULL_DOWN, -1, '0', false, true},
        {GPIO_OUTPUT_HIGH | GPIO_OPEN_DRAIN, -1, '0', false, false},  // released: holds its level, floating
        {GPIO_OUTPUT_LOW | GPIO_OPEN_DRAIN, -1, '0', true, false},
        {GPIO_OUTPUT_LOW | GPIO_OPEN_DRAIN | GPIO_PULL_UP, 1, '1', false, true},
        {GPIO_DISCONNECTED, -1, '1', false, false},
    };
    for (const row &r : rows) {
        ASSERT_EQ(gpio_pin_configure(gpio1, 5, r.flags), 0);
        if (r.set >= 0) {
            gpio_pin_set(gpio1, 5, r.set);
        }
        char shown = net_shown(n);
        EXPECT_EQ(shown == 'z' ? (net_level(n) ? '1' : '0') : shown, r.shown) << std::hex << r.flags;
        bool out = false, pull = false;
        for (const net_driver *d = net_drivers(n); d != nullptr; d = d->next) {
            out = out || (d->kind == net_driver_kind::board_output && d->active);
            pull = pull || (d->kind == net_driver_kind::board_pull && d->active);
        }
        EXPECT_EQ(out, r.output_active) << std::hex << r.flags;
        EXPECT_EQ(pull, r.pull_active) << std::hex << r.flags;
    }
    EXPECT_TRUE(net_floating(n));
    // Refused words.
    EXPECT_EQ(gpio_pin_configure(gpio1, 5, GPIO_INPUT | GPIO_PULL_UP | GPIO_PULL_DOWN), -EINVAL);
    EXPECT_EQ(gpio_pin_configure(gpio1, 5, GPIO_OUTPUT | GPIO_OUTPUT_INIT_LOW | GPIO_OUTPUT_INIT_HIGH), -EINVAL);
}

TEST_F(Gpio, OutputHighShowsNoLowFirst) {
    nets_set_shown_hook([](int net, char shown, int64_t) {
        if (net == net_of_line(0, 2)) {
            g_calls.push_back({nullptr, nullptr, (gpio_port_pins_t)shown, 0, false});
        }
    });
    gpio_pin_configure(gpio0, 2, GPIO_INPUT);
    gpio_pin_configure(gpio0, 2, GPIO_OUTPUT_HIGH);
    gpio_pin_set(gpio0, 2, 1);
    nets_set_shown_hook(nullptr);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ((char)g_calls[0].pins, '1');
}

TEST_F(Gpio, PortSwitchesRefuseOpenDrainDisconnectOrReadiness) {
    rtos_gpio_set_port_caps(1, {true, false, false});
    EXPECT_EQ(gpio_pin_configure(gpio1, 3, GPIO_OUTPUT_LOW | GPIO_OPEN_DRAIN), -ENOTSUP);
    EXPECT_EQ(gpio_pin_configure(gpio1, 3, GPIO_DISCONNECTED), -ENOTSUP);
    EXPECT_EQ(gpio_pin_configure(gpio1, 3, GPIO_INPUT), 0);
    EXPECT_EQ(gpio_pin_configure(gpio0, 3, GPIO_DISCONNECTED), 0);  // other ports unchanged
    rtos_gpio_port_caps not_ready = {false, true, true};
    rtos_gpio_set_port_caps(2, not_ready);
    EXPECT_FALSE(device_is_ready(gpio2));
    EXPECT_TRUE(device_is_ready(gpio0));
}

TEST_F(Gpio, CallbacksOncePerEdgeInOrder) {
    static gpio_callback both, rising_only;
    gpio_pin_configure(gpio1, 7, GPIO_INPUT);
    gpio_pin_configure(gpio1, 8, GPIO_INPUT);
    gpio_init_callback(&both, record, 1u << 7);
    gpio_init_callback(&rising_only, record, 1u << 8);
    ASSERT_EQ(gpio_add_callback(gpio1, &both), 0);
    ASSERT_EQ(gpio_add_callback(gpio1, &rising_only), 0);
    ASSERT_EQ(gpio_pin_interrupt_configure(gpio1, 7, GPIO_INT_EDGE_BOTH), 0);
    ASSERT_EQ(gpio_pin_interrupt_configure(gpio1, 8, GPIO_INT_EDGE_RISING), 0);
    EXPECT_EQ(gpio_pin_interrupt_configure(gpio1, 8, GPIO_INT_ENABLE | GPIO_INT_HIGH_1), -ENOTSUP);  // level
    // Edges made with no yield point between them are all delivered, in order.
    static net_driver d7, d8;
    net_driver_attach(&d7, net_of_line(1, 7), net_driver_kind::test, nullptr);
    net_driver_attach(&d8, net_of_line(1, 8), net_driver_kind::test, nullptr);
    net_driver_set(&d7, true, 3.3, 50);  // rise on 7
    net_driver_set(&d8, true, 3.3, 50);  // rise on 8
    net_driver_set(&d7, true, 0.0, 50);  // fall on 7
    net_driver_set(&d8, true, 0.0, 50);  // fall on 8: not wanted
    net_driver_set(&d7, true, 3.3, 50);  // rise on 7
    net_driver_set(&d7, true, 3.3, 10);  // no change of level: no edge
    EXPECT_TRUE(g_calls.empty());        // nothing runs before a yield point
    k_busy_wait(1);
    ASSERT_EQ(g_calls.size(), 4u);
    gpio_port_pins_t pins[] = {1u << 7, 1u << 8, 1u << 7, 1u << 7};
    gpio_callback *cbs[] = {&both, &rising_only, &both, &both};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(g_calls[i].pins, pins[i]) << i;
        EXPECT_EQ(g_calls[i].cb, cbs[i]) << i;
        EXPECT_EQ(g_calls[i].port, gpio1);
        EXPECT_TRUE(g_calls[i].in_isr);
    }
    // Disabled: no more callbacks.
    gpio_pin_interrupt_configure(gpio1, 7, GPIO_INT_MODE_DISABLED);
    net_driver_set(&d7, true, 0.0, 50);
    k_busy_wait(1);
    EXPECT_EQ(g_calls.size(), 4u);
}

TEST_F(Gpio, NoCallbackAfterRemoval) {
    static gpio_callback first, second;
    gpio_pin_configure(gpio0, 4, GPIO_INPUT | GPIO_PULL_DOWN);
    gpio_init_callback(&first, [](const device *port, gpio_callback *cb, gpio_port_pins_t pins) {
        record(port, cb, pins);
        gpio_remove_callback(port, &second);  // removes the one after it, mid-walk
    }, 1u << 4);
    gpio_init_callback(&second, record, 1u << 4);
    gpio_add_callback(gpio0, &first);
    gpio_add_callback(gpio0, &second);
    EXPECT_EQ(gpio_add_callback(gpio0, &second), 0);  // already there: not twice
    gpio_pin_interrupt_configure(gpio0, 4, GPIO_INT_EDGE_BOTH);
    gpio_pin_configure(gpio0, 4, GPIO_INPUT | GPIO_PULL_UP);  // an edge: both would run
    k_busy_wait(1);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].cb, &first);
    // Edges queued, then the callback removed before the yield point.
    g_calls.clear();
    gpio_add_callback(gpio0, &second);
    unsigned int key = irq_lock();
    gpio_pin_configure(gpio0, 4, GPIO_INPUT | GPIO_PULL_DOWN);
    gpio_pin_configure(gpio0, 4, GPIO_INPUT | GPIO_PULL_UP);
    EXPECT_EQ(gpio_remove_callback(gpio0, &first), 0);
    EXPECT_EQ(gpio_remove_callback(gpio0, &first), -EINVAL);
    EXPECT_TRUE(g_calls.empty());  // held off by the lock
    irq_unlock(key);
    ASSERT_EQ(g_calls.size(), 2u);  // the two edges, to the callback still listed
    EXPECT_EQ(g_calls[0].cb, &second);
    EXPECT_EQ(g_calls[1].cb, &second);
}

TEST_F(Gpio, EdgesOfALineWriteAreServedAtTheEndOfTheCall) {
    // P1_05 drives P0_03 through a wire: a write's edge reaches the other
    // port's callback when the write returns, its cost paid, in interrupt
    // context; a masked write leaves it for the unlock.
    static net_link wire = {net_of_line(1, 5), net_of_line(0, 3), 0.0, true};
    net_link_add(&wire);
    static gpio_callback cb;
    gpio_pin_configure(gpio0, 3, GPIO_INPUT);
    gpio_init_callback(&cb, record, 1u << 3);
    gpio_add_callback(gpio0, &cb);
    gpio_pin_interrupt_configure(gpio0, 3, GPIO_INT_EDGE_BOTH);
    gpio_pin_configure(gpio1, 5, GPIO_OUTPUT_LOW);
    g_calls.clear();
    int64_t t0 = rtos_now();
    gpio_pin_set(gpio1, 5, 1);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].port, gpio0);
    EXPECT_EQ(g_calls[0].pins, 1u << 3);
    EXPECT_EQ(g_calls[0].t, t0 + rtos_gpio_call_cost(rtos_gpio_call::set));
    EXPECT_TRUE(g_calls[0].in_isr);
    unsigned int key = irq_lock();
    gpio_pin_set(gpio1, 5, 0);
    EXPECT_EQ(g_calls.size(), 1u);
    irq_unlock(key);
    EXPECT_EQ(g_calls.size(), 2u);
    // An edge no callback listens to is not queued: a callback added later
    // never hears of it.
    static gpio_callback late;
    gpio_pin_configure(gpio1, 9, GPIO_OUTPUT_LOW);
    gpio_pin_interrupt_configure(gpio1, 9, GPIO_INT_EDGE_BOTH);
    key = irq_lock();
    gpio_pin_set(gpio1, 9, 1);
    gpio_init_callback(&late, record, 1u << 9);
    gpio_add_callback(gpio1, &late);
    irq_unlock(key);
    EXPECT_EQ(g_calls.size(), 2u);
    gpio_pin_set(gpio1, 9, 0);
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[2].cb, &late);
}

TEST_F(Gpio, RcCrossingRaisesTheInterruptAtItsTime) {
    // A pad of 1 Mohm to ground (10 pF net): charged by the output, released
    // to an input, it falls through 0.3 Vdd after tau * ln(1 / 0.3).
    static net_driver leak;
    static gpio_callback cb;
    int n = net_of_line(1, 30);
    net_driver_attach(&leak, n, net_driver_kind::part, "PAD");
    net_driver_set(&leak, true, 0.0, 1e6);
    gpio_init_callback(&cb, record, 1u << 30);
    gpio_add_callback(gpio1, &cb);
    gpio_pin_interrupt_configure(gpio1, 30, GPIO_INT_EDGE_FALLING);
    gpio_pin_configure(gpio1, 30, GPIO_OUTPUT_HIGH);
    gpio_pin_configure(gpio1, 30, GPIO_INPUT);
    int64_t released = rtos_now() - rtos_gpio_call_cost(rtos_gpio_call::configure);
    double v0 = 3.3 * (1 / 200.0) / (1 / 200.0 + 1e-6);  // the output against the leak
    int64_t crossing = released + (int64_t)std::ceil(10000.0 * std::log(v0 / 0.99));
    int reads = 0;
    while (gpio_pin_get(gpio1, 30) == 1) {
        reads++;
    }
    // Reads cost 250 ns each: the count tells the discharge time.
    EXPECT_EQ(reads, (crossing - released - 500 + 249) / 250);
    k_busy_wait(1);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_GE(g_calls[0].t, crossing);
}

TEST_F(Gpio, CallsCostSimulatedTime) {
    int64_t t = rtos_now();
    gpio_pin_configure(gpio0, 0, GPIO_OUTPUT_LOW);
    EXPECT_EQ(rtos_now() - t, 500);
    gpio_pin_set(gpio0, 0, 1);
    gpio_pin_get(gpio0, 0);
    EXPECT_EQ(rtos_now() - t, 1000);
    rtos_gpio_set_call_cost(rtos_gpio_call::get, 2000);
    gpio_pin_get(gpio0, 0);
    EXPECT_EQ(rtos_now() - t, 3000);
}

TEST_F(Gpio, CallLogKeepsEverythingButReads) {
    gpio_pin_configure(gpio2, 3, GPIO_OUTPUT_HIGH);
    gpio_pin_get(gpio2, 3);
    gpio_pin_set(gpio2, 3, 0);
    gpio_pin_configure(gpio2, 3, GPIO_INPUT | GPIO_PULL_UP | GPIO_PULL_DOWN);
    gpio_pin_interrupt_configure(gpio2, 3, GPIO_INT_EDGE_BOTH);
    rtos_gpio_log_entry e[8];
    ASSERT_EQ(rtos_gpio_log_read(e, 8), 4u);
    struct row {
        rtos_gpio_call call;
        uint32_t word;
        int result;
        int64_t t;
    } rows[] = {{rtos_gpio_call::configure, 0xA0000, 0, 0},
                {rtos_gpio_call::set, 0, 0, 750},
                {rtos_gpio_call::configure, 0x10030, -EINVAL, 1000},
                {rtos_gpio_call::interrupt_configure, 0x7400000, 0, 1500}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(e[i].call, rows[i].call) << i;
        EXPECT_EQ(e[i].word, rows[i].word) << i;
        EXPECT_EQ(e[i].result, rows[i].result) << i;
        EXPECT_EQ(e[i].t_ns, rows[i].t) << i;
        EXPECT_EQ(e[i].port, 2);
        EXPECT_EQ(e[i].pin, 3);
    }
    // A ring of the last 4096.
    for (int i = 0; i < 5000; i++) {
        gpio_pin_set(gpio2, 4, i & 1);
    }
    static rtos_gpio_log_entry all[RTOS_GPIO_LOG_SIZE];
    ASSERT_EQ(rtos_gpio_log_read(all, RTOS_GPIO_LOG_SIZE), RTOS_GPIO_LOG_SIZE);
    EXPECT_EQ(all[RTOS_GPIO_LOG_SIZE - 1].word, 1u);  // the 5000th write, of 1
    EXPECT_EQ(all[0].word, (uint32_t)((5000 - 4096) & 1));
    rtos_gpio_log_clear();
    EXPECT_EQ(rtos_gpio_log_read(all, 1), 0u);
}

TEST_F(Gpio, InjectedFaultsAnswerTheirCountAndChangeNothing) {
    rtos_gpio_inject_fault(1, 9, rtos_gpio_call::configure, -EIO, 2);
    EXPECT_EQ(gpio_pin_configure(gpio1, 9, GPIO_OUTPUT_HIGH), -EIO);
    EXPECT_EQ(net_shown(net_of_line(1, 9)), 'z');  // no effect
    EXPECT_EQ(gpio_pin_configure(gpio1, 9, GPIO_OUTPUT_HIGH), -EIO);
    EXPECT_EQ(gpio_pin_configure(gpio1, 9, GPIO_OUTPUT_HIGH), 0);
    EXPECT_EQ(net_shown(net_of_line(1, 9)), '1');
    EXPECT_EQ(gpio_pin_configure(gpio1, 8, GPIO_OUTPUT_HIGH), 0);  // other lines unaffected
    rtos_gpio_inject_fault(1, 9, rtos_gpio_call::get, -EBUSY, -1);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(gpio_pin_get(gpio1, 9), -EBUSY);
    }
    rtos_gpio_inject_fault(1, 9, rtos_gpio_call::get, -EBUSY, 0);
    EXPECT_EQ(gpio_pin_get(gpio1, 9), 1);
    static gpio_callback cb;
    gpio_init_callback(&cb, record, 1u << 9);
    rtos_gpio_inject_fault(1, 9, rtos_gpio_call::add_callback, -ENOMEM, 1);
    EXPECT_EQ(gpio_add_callback(gpio1, &cb), -ENOMEM);
    EXPECT_EQ(gpio_remove_callback(gpio1, &cb), -EINVAL);  // it was not added
    rtos_gpio_log_entry e[8];
    size_t n = rtos_gpio_log_read(e, 8);
    ASSERT_EQ(n, 6u);
    EXPECT_EQ(e[0].result, -EIO);
    EXPECT_EQ(e[4].call, rtos_gpio_call::add_callback);
    EXPECT_EQ(e[4].pin, 9);
    EXPECT_EQ(e[4].result, -ENOMEM);
    rtos_gpio_call c;
    ASSERT_TRUE(rtos_gpio_call_by_name("interrupt_configure", &c));
    EXPECT_EQ(c, rtos_gpio_call::interrupt_configure);
    EXPECT_FALSE(rtos_gpio_call_by_name("toggle", &c));
}

}  // namespace
