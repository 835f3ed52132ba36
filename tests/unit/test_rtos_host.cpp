// The host line under the kernel's quiet passes: the line started on a pipe
// of the test's own, each change that gives a host poll work while the line
// was last seen with nothing to do (output buffered, the end of input or its
// byte armed, a received byte taken, the console's queue set, a message
// taken from it or the queue purged, a poller added) is served by the next
// poll that plain busy waits reach.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "rtos/host.h"
#include "rtos/kernel.h"

namespace {

constexpr uint8_t EOF_BYTE = 4;

// [n] busy waits of 100 us, as the bytecode machine makes at its jumps.
void passes(int n) {
    for (int i = 0; i < n; i++) {
        k_busy_wait(100);
    }
}

// Busy waits until the line's last idle test found nothing to do (at most
// 100 ms): the state the change that follows must get the polls out of.
bool line_idle() {
    for (int i = 0; i < 1000 && rtos_host_poll_state.may_work; i++) {
        passes(1);
    }
    return !rtos_host_poll_state.may_work;
}

int g_polls;
void count_poll() { g_polls++; }

TEST(HostLine, EveryChangeThatGivesAPollWorkIsServedByBusyWaits) {
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(dup2(in[0], 0), 0);
    rtos_kernel_reset_for_test();
    rtos_host_init(false);
    const rtos_host_poll_state_t &s = rtos_host_poll_state;

    // Output, a run of bytes and a byte (each way of buffering it): pushed
    // out by the polls of the next 10 ms.
    for (const char *text : {"host line", "\n"}) {
        ASSERT_TRUE(line_idle());
        rtos_host_tx(reinterpret_cast<const uint8_t *>(text), strlen(text));
        passes(100);
        EXPECT_EQ(s.tx_len, 0u) << text;
    }

    // The end of input while input is held reaches the line at the release,
    // outside any poll: the polls then deliver the end-of-input byte.
    rtos_host_set_eof_byte(EOF_BYTE);
    rtos_host_hold_input(true);
    close(in[1]);
    rtos_host_wait(2000000000);  // the watcher sees the end
    passes(20);
    ASSERT_FALSE(rtos_host_input_ended());
    ASSERT_TRUE(line_idle());
    rtos_host_hold_input(false);
    rtos_host_release_input();
    passes(20);
    EXPECT_TRUE(rtos_host_input_ended());
    EXPECT_EQ(rtos_host_rx_count(), 1u) << "end of input released";

    // Taking the received byte lets the next one be delivered.
    ASSERT_TRUE(line_idle());
    EXPECT_EQ(rtos_host_rx_get(), EOF_BYTE);
    passes(20);
    EXPECT_EQ(rtos_host_rx_count(), 1u) << "byte taken";

    // The end-of-input byte armed after the end.
    EXPECT_EQ(rtos_host_rx_get(), EOF_BYTE);
    rtos_host_set_eof_byte(-1);
    ASSERT_TRUE(line_idle());
    rtos_host_set_eof_byte(EOF_BYTE);
    passes(20);
    EXPECT_EQ(rtos_host_rx_count(), 1u) << "byte armed";

    // A console queue with no room holds the byte back until it is given
    // one with room, a message is taken from it, or it is purged.
    char full_buf[2], empty_buf[2];
    k_msgq full, empty;
    k_msgq_init(&full, full_buf, 1, 2);
    k_msgq_init(&empty, empty_buf, 1, 2);
    EXPECT_EQ(rtos_host_rx_get(), EOF_BYTE);
    const uint8_t b = 'x';
    ASSERT_EQ(k_msgq_put(&full, &b, K_NO_WAIT), 0);
    ASSERT_EQ(k_msgq_put(&full, &b, K_NO_WAIT), 0);
    rtos_host_set_rx_queue(&full);
    ASSERT_TRUE(line_idle());
    EXPECT_EQ(rtos_host_rx_count(), 0u);
    rtos_host_set_rx_queue(&empty);
    passes(20);
    EXPECT_EQ(rtos_host_rx_count(), 1u) << "queue with room";
    EXPECT_EQ(rtos_host_rx_get(), EOF_BYTE);
    rtos_host_set_rx_queue(&full);
    ASSERT_TRUE(line_idle());
    uint8_t got;
    ASSERT_EQ(k_msgq_get(&full, &got, K_NO_WAIT), 0);
    passes(20);
    EXPECT_EQ(rtos_host_rx_count(), 1u) << "message taken";
    EXPECT_EQ(rtos_host_rx_get(), EOF_BYTE);
    ASSERT_EQ(k_msgq_put(&full, &b, K_NO_WAIT), 0);
    ASSERT_TRUE(line_idle());
    k_msgq_purge(&full);
    passes(20);
    EXPECT_EQ(rtos_host_rx_count(), 1u) << "queue purged";

    // A poller added is called at every poll: three in 3 ms.
    ASSERT_TRUE(line_idle());
    rtos_host_add_poller(count_poll);
    passes(30);
    EXPECT_EQ(g_polls, 3);
    rtos_host_set_rx_queue(nullptr);
}

}  // namespace
