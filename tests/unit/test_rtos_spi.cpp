// The SPI controller: the rates it makes, the transfers it refuses without a
// callback, completion after the wire time in interrupt context or before
// return, chip-select nets picking the targets; and the loopback and
// register-file models on it.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "rtos/kernel.h"
#include "rtos/nets.h"
#include "rtos/parts/spi_devices.h"
#include "rtos/spi.h"

namespace {

const device *spi0 = &rtos_spi_controllers[0];

struct completion {
    int calls = 0;
    int result = 1;
    bool in_isr = false;
    int64_t t_ns = -1;
};

void on_done(const device *dev, int result, void *userdata) {
    (void)dev;
    completion *c = (completion *)userdata;
    c->calls++;
    c->result = result;
    c->in_isr = k_is_in_isr();
    c->t_ns = rtos_now();
}

// A test drive on a board net, for chip selects.
struct drive {
    net_driver d;
    void attach(int net) { net_driver_attach(&d, net, net_driver_kind::test, nullptr); }
    void set(bool high) { net_driver_set(&d, true, high ? NET_VDD : 0.0, NET_TEST_STRONG_OHMS); }
};

class Spi : public ::testing::Test {
protected:
    void SetUp() override {
        rtos_kernel_reset_for_test();
        nets_reset();
        rtos_spi_reset_for_test();
    }
    void declare(bool immediate) { rtos_spi_declare(0, rtos_spi_setup{true, immediate, "spi0"}); }
    int transfer(const uint8_t *tx, uint8_t *rx, size_t n, uint32_t hz, spi_operation_t op, completion *c) {
        config = {hz, op, 0, {}, 0};
        txb = {(void *)tx, n};
        rxb = {rx, n};
        txs = {&txb, 1};
        rxs = {&rxb, 1};
        return spi_transceive_cb(spi0, &config, tx != nullptr ? &txs : nullptr, rx != nullptr ? &rxs : nullptr,
                                 on_done, c);
    }
    // Lets simulated time pass until [c] completed (or 1 s).
    void settle(completion *c) {
        for (int i = 0; i < 10000 && c->calls == 0; i++) {
            k_busy_wait(100);
        }
    }
    spi_config config;
    spi_buf txb, rxb;
    spi_buf_set txs, rxs;
};

TEST_F(Spi, RatesArePowersOfTwoOf125kHzAtOrBelowTheRequest) {
    struct {
        uint32_t asked, made;
    } cases[] = {
        {0, 125000},         {100000, 125000},    {125000, 125000},     {249999, 125000},
        {250000, 250000},    {1000000, 1000000},  {7999999, 4000000},   {8000000, 8000000},
        {31999999, 16000000}, {32000000, 32000000}, {100000000, 32000000}, {4294967295u, 32000000},
    };
    for (auto c : cases) {
        EXPECT_EQ(rtos_spi_rate(c.asked), c.made) << c.asked;
    }
}

TEST_F(Spi, RefusedTransfersGetNoCallback) {
    uint8_t tx[4] = {1, 2, 3, 4}, rx[4];
    completion c;
    EXPECT_EQ(transfer(tx, rx, 4, 1000000, SPI_WORD_SET(8), &c), -ENODEV);  // not declared
    declare(false);
    EXPECT_EQ(transfer(tx, rx, 4, 1000000, SPI_WORD_SET(9), &c), -ENOTSUP);
    EXPECT_EQ(transfer(tx, rx, 4, 1000000, SPI_WORD_SET(16), &c), -ENOTSUP);
    EXPECT_EQ(transfer(tx, rx, 4, 1000000, SPI_WORD_SET(8) | SPI_TRANSFER_LSB, &c), -ENOTSUP);
    settle(&c);
    EXPECT_EQ(c.calls, 0);
    rtos_spi_log_entry e[4];
    size_t n = rtos_spi_log_read(0, e, 4, false);
    EXPECT_EQ(n, 0u);  // nothing reached the wire
}

TEST_F(Spi, InterruptCompletionComesAfterTheWireTime) {
    declare(false);
    uint8_t tx[100] = {}, rx[100];
    completion c;
    int64_t t0 = rtos_now();
    ASSERT_EQ(transfer(tx, rx, 100, 1000000, SPI_WORD_SET(8), &c), 0);
    EXPECT_EQ(c.calls, 0);  // returned before completion
    settle(&c);
    ASSERT_EQ(c.calls, 1);
    EXPECT_EQ(c.result, 0);
    EXPECT_TRUE(c.in_isr);
    // 800 bits at 1 MHz: 800 us, seen at the first yield point after it.
    EXPECT_GE(c.t_ns - t0, 800000);
    EXPECT_LT(c.t_ns - t0, 800000 + 100000);
}

TEST_F(Spi, ImmediateCompletionBusyWaitsBeforeReturning) {
    declare(true);
    uint8_t tx[64] = {}, rx[64];
    completion c;
    int64_t t0 = rtos_now();
    ASSERT_EQ(transfer(tx, rx, 64, 32000000, SPI_WORD_SET(8), &c), 0);
    EXPECT_EQ(c.calls, 1);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.t_ns - t0, 64 * 250);  // 250 ns a byte at 32 MHz
}

TEST_F(Spi, ChipSelectNetsPickTheTargetsAndTwoAtOnceAreLogged) {
    declare(true);
    spi_loopback_model loop;
    spi_regs_model regs;
    regs.regs[3] = 0x5A;
    int cs_loop = net_find("P1_01"), cs_regs = net_find("P1_02");
    drive d1, d2;
    d1.attach(cs_loop);
    d2.attach(cs_regs);
    d1.set(true);
    d2.set(true);
    ASSERT_TRUE(rtos_spi_attach(0, &loop, cs_loop, false, "LOOP"));
    ASSERT_TRUE(rtos_spi_attach(0, &regs, cs_regs, false, "REGS"));
    completion c;
    uint8_t tx[3] = {0x83, 0x00, 0x00}, rx[3];

    // Nobody selected: MISO idles high.
    ASSERT_EQ(transfer(tx, rx, 3, 1000000, SPI_WORD_SET(8), &c), 0);
    EXPECT_EQ(std::vector<uint8_t>(rx, rx + 3), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
    // The loopback alone.
    d1.set(false);
    ASSERT_EQ(transfer(tx, rx, 3, 1000000, SPI_WORD_SET(8), &c), 0);
    EXPECT_EQ(std::vector<uint8_t>(rx, rx + 3), (std::vector<uint8_t>{0x83, 0x00, 0x00}));
    // The register file alone: read from register 3 on.
    d1.set(true);
    d2.set(false);
    regs.regs[4] = 0xA7;
    ASSERT_EQ(transfer(tx, rx, 3, 1000000, SPI_WORD_SET(8), &c), 0);
    EXPECT_EQ(std::vector<uint8_t>(rx, rx + 3), (std::vector<uint8_t>{0xFF, 0x5A, 0xA7}));
    EXPECT_EQ(rtos_spi_multi_select_count(0), 0u);
    // Both: a zero from either wins the line, and it is logged.
    d1.set(false);
    d2.set(true);
    d2.set(false);  // a new transaction for the register file
    ASSERT_EQ(transfer(tx, rx, 3, 1000000, SPI_WORD_SET(8), &c), 0);
    EXPECT_EQ(std::vector<uint8_t>(rx, rx + 3), (std::vector<uint8_t>{0x83, 0x00, 0x00}));
    EXPECT_EQ(rtos_spi_multi_select_count(0), 1u);

    rtos_spi_log_entry e[8];
    size_t n = rtos_spi_log_read(0, e, 8, false);
    ASSERT_EQ(n, 4u);
    EXPECT_EQ(e[0].selected, 0u);
    EXPECT_EQ(e[1].selected, 1u);
    EXPECT_EQ(e[2].selected, 2u);
    EXPECT_EQ(e[3].selected, 3u);
    EXPECT_EQ(e[2].asked_hz, 1000000u);
    EXPECT_EQ(e[2].used_hz, 1000000u);
    EXPECT_EQ(e[2].operation, 0x0100);
    EXPECT_EQ(rtos_spi_log_bytes(0)[e[2].at + e[2].len + 1], 0x5A);  // MISO byte 1
    EXPECT_STREQ(rtos_spi_target_name(0, 1), "REGS");
}

TEST_F(Spi, RegisterFileWritesAutoIncrementsAndAnswersOnlyInItsMode) {
    declare(true);
    spi_regs_model regs;
    regs.mode = 3;
    int cs = net_find("P1_03");
    drive d;
    d.attach(cs);
    d.set(false);
    ASSERT_TRUE(rtos_spi_attach(0, &regs, cs, false, "R"));
    completion c;
    uint8_t w[4] = {0x7F, 0x11, 0x22, 0x33}, rx[4];
    // Mode 0 is not its mode: 0xFF back, nothing written.
    ASSERT_EQ(transfer(w, rx, 4, 1000000, SPI_WORD_SET(8), &c), 0);
    EXPECT_EQ(std::vector<uint8_t>(rx, rx + 4), (std::vector<uint8_t>(4, 0xFF)));
    EXPECT_EQ(regs.regs[0x7F], 0);
    // Mode 3: register 0x7F, then the pointer wraps to 0 and 1.
    spi_operation_t mode3 = SPI_WORD_SET(8) | SPI_MODE_CPOL | SPI_MODE_CPHA;
    ASSERT_EQ(transfer(w, rx, 4, 1000000, mode3, &c), 0);
    EXPECT_EQ(regs.regs[0x7F], 0x11);
    EXPECT_EQ(regs.regs[0], 0x22);
    EXPECT_EQ(regs.regs[1], 0x33);
    // Within one selection the pointer goes on; a new selection starts over.
    d.set(true);
    d.set(false);
    uint8_t r[3] = {0xFF, 0, 0};
    ASSERT_EQ(transfer(r, rx, 3, 1000000, mode3, &c), 0);
    EXPECT_EQ(std::vector<uint8_t>(rx, rx + 3), (std::vector<uint8_t>{0xFF, 0x11, 0x22}));
}

// One buffer for both directions, or two that overlap: the bytes that go out
// are the caller's as they were, whatever comes back over them.
TEST_F(Spi, OneBufferServesBothWays) {
    declare(true);
    spi_loopback_model loop;
    spi_regs_model regs;
    regs.regs[3] = 0x5A;
    regs.regs[4] = 0xA7;
    int cs_loop = net_find("P1_01"), cs_regs = net_find("P1_02");
    drive d1, d2;
    d1.attach(cs_loop);
    d2.attach(cs_regs);
    ASSERT_TRUE(rtos_spi_attach(0, &loop, cs_loop, false, "LOOP"));
    ASSERT_TRUE(rtos_spi_attach(0, &regs, cs_regs, false, "REGS"));
    using bytes = std::vector<uint8_t>;
    struct {
        bool loopback;
        bytes buf;
        size_t tx_at, rx_at, n;
        bytes after;
    } cases[] = {
        {true, {0x11, 0x22, 0x33}, 0, 0, 3, {0x11, 0x22, 0x33}},
        {false, {0x83, 0x00, 0x00}, 0, 0, 3, {0xFF, 0x5A, 0xA7}},
        {true, {1, 2, 3, 4}, 0, 1, 3, {1, 1, 2, 3}},  // what comes in lands ahead of what goes out
        {true, {1, 2, 3, 4}, 1, 0, 3, {2, 3, 4, 4}},
    };
    for (auto &c : cases) {
        d1.set(!c.loopback);
        d2.set(true);
        d2.set(c.loopback);  // each transfer a new selection of the register file
        bytes buf = c.buf;
        completion done;
        ASSERT_EQ(transfer(buf.data() + c.tx_at, buf.data() + c.rx_at, c.n, 1000000, SPI_WORD_SET(8), &done), 0);
        EXPECT_EQ(buf, c.after) << c.loopback << " " << c.tx_at << " " << c.rx_at;
        rtos_spi_log_entry e;
        ASSERT_EQ(rtos_spi_log_read(0, &e, 1, false), 1u);
        const uint8_t *wire = rtos_spi_log_bytes(0) + e.at;
        EXPECT_EQ(bytes(wire, wire + c.n), bytes(c.buf.begin() + c.tx_at, c.buf.begin() + c.tx_at + c.n));
        rtos_spi_log_read(0, &e, 0, true);
    }
}

TEST_F(Spi, InjectedFaultsCompleteWithTheResultAndMoveNoByte) {
    declare(false);
    spi_loopback_model loop;
    int cs = net_find("P1_04");
    drive d;
    d.attach(cs);
    d.set(false);
    ASSERT_TRUE(rtos_spi_attach(0, &loop, cs, false, "L"));
    rtos_spi_inject_fault(0, -EIO, 1);
    uint8_t tx[2] = {1, 2}, rx[2] = {0, 0};
    completion c;
    ASSERT_EQ(transfer(tx, rx, 2, 1000000, SPI_WORD_SET(8), &c), 0);
    settle(&c);
    EXPECT_EQ(c.result, -EIO);
    EXPECT_EQ(loop.bytes, 0u);
    completion c2;
    ASSERT_EQ(transfer(tx, rx, 2, 1000000, SPI_WORD_SET(8), &c2), 0);
    settle(&c2);
    EXPECT_EQ(c2.result, 0);
    EXPECT_EQ(rx[1], 2);
}

}  // namespace
