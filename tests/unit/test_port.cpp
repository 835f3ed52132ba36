// Port services on the simulated board: the time base, tick claims, idling
// and waking, the timed delay, the console UART with the interrupt character,
// the console multiplexer and boot-output capture, the retained-memory file
// and resets, processor services, RTOS errors and outer-heap objects.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "ports/zephyr-fl/common-hal/busio/UART.h"
#include "ports/zephyr-fl/common-hal/microcontroller/Processor.h"
#include "ports/zephyr-fl/common-hal/microcontroller/__init__.h"
#include "ports/zephyr-fl/common-hal/zephyr_kernel/__init__.h"
#include "ports/zephyr-fl/supervisor/port.h"
#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "ports/zephyr-fl/supervisor/serial.h"
#include "py/krstate.h"
#include "py/scheduler.h"
#include "rtos/device.h"
#include "rtos/host.h"
#include "shared/runtime/interrupt_char.h"
#include "shared/runtime/stdout_helpers.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/lock.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/tick.h"
#include "tests/unit/runtime_fixture.h"

namespace {

// Gives each test a restarted kernel clock, an initialised port and console, and no pending
// exception. Tests that compare k_uptime_get() or k_uptime_ticks() with absolute values depend on
// that restart.
class Port : public rt::Env {
protected:
    void SetUp() override {
        rt::Env::SetUp();
        // The kernel is put back before port_init and serial_early_init, which set up the port and
        // the console on top of it.
        rtos_kernel_reset_for_test();
        port_init();
        serial_early_init();
        KR_STATE_THREAD(kr_pending_exception) = KR_OBJ_NULL;
    }
    void TearDown() override {
        // With -1 no byte is an interrupt character, and the pending exception goes too, so a
        // Ctrl-C typed in one test cannot interrupt the next.
        kr_hal_set_interrupt_char(-1);
        KR_STATE_THREAD(kr_pending_exception) = KR_OBJ_NULL;
        rt::Env::TearDown();
    }
};

// --- time base ---------------------------------------------------------------------------

TEST_F(Port, RawTicksSubticksAndMillisecondsFromUptime) {
    // An RTOS tick is 100 us, a raw tick 1/1024 s, and a subtick 1/32 of a raw tick. For 10001
    // RTOS ticks that is 10001 x 32768 / 10000 = 32771 subticks, which splits into 1024 raw ticks
    // and 3 subticks.
    struct Case {
        int64_t uptime_ticks;  // RTOS ticks when read (the read's own 100 us wait included)
        uint64_t raw;
        uint8_t sub;
        uint64_t ms;
    };
    const Case cases[] = {
        {1, 0, 3, 0},         // 3.2768 subticks rounded down
        {10000, 1024, 0, 1000},
        {10001, 1024, 3, 1000},
        {25, 2, 17, 1},       // 81.92 subticks: 81 = 2 x 32 + 17
    };
    for (const Case &c : cases) {
        rtos_kernel_reset_for_test();
        // One tick less than the row asks for, because reading the clock adds the last 100 us
        // itself.
        k_busy_wait((uint32_t)((c.uptime_ticks - 1) * 100));
        // No row expects 0xFF, so a subtick that is not written shows up as a mismatch.
        uint8_t sub = 0xFF;
        uint64_t raw = port_get_raw_ticks(&sub);
        EXPECT_EQ(k_uptime_ticks(), c.uptime_ticks);
        EXPECT_EQ(raw, c.raw) << c.uptime_ticks;
        EXPECT_EQ(sub, c.sub) << c.uptime_ticks;
        // The division rounds down: 2 raw ticks are 1.95 ms and count as 1.
        EXPECT_EQ(raw * 1000 / 1024, c.ms) << c.uptime_ticks;
    }
    rtos_kernel_reset_for_test();
    // 999900 us plus the 100 us of the read make exactly one second.
    k_busy_wait(999900);
    EXPECT_EQ(supervisor_ticks_ms64(), 1000u);  // the read's wait completes the second
}

// Claims are counted: the tick timer starts with the first claim and stops when the last one is
// given back.
TEST_F(Port, TickRunsWhileClaimedAndQueuesItsBackgroundWorkOnce) {
    EXPECT_EQ(supervisor_tick_claims(), 0u);
    supervisor_enable_tick();
    supervisor_enable_tick();
    supervisor_disable_tick();
    // Two claims less one release leave one, so the timer has to be running still.
    EXPECT_TRUE(tick_timer.running);
    // Ten milliseconds of busy main thread: the background tick is queued
    // once, however many ticks passed.
    k_busy_wait(10000);
    EXPECT_TRUE(background_callback_pending());
    background_callback_run_all();
    EXPECT_FALSE(background_callback_pending());
    supervisor_disable_tick();
    EXPECT_FALSE(tick_timer.running);
    supervisor_disable_tick();  // surplus: absorbed
    EXPECT_EQ(supervisor_tick_claims(), 0u);
    EXPECT_FALSE(tick_timer.running);
    // The same stretch of time as before, now without a claim, must queue nothing.
    k_busy_wait(10000);
    EXPECT_FALSE(background_callback_pending());
}

// --- idling and waking ------------------------------------------------------------------------

TEST_F(Port, IdleEndsAtTheEarliestDeadlineOrAtOnceAfterAWake) {
    struct Case {
        const char *what;
        uint32_t first, second;  // raw ticks armed before the idle (0xFFFFFFFF: none)
        bool wake_first;
        // Rounded down: 50 raw ticks are 50 x 10000 / 1024 = 488 RTOS ticks. Both orders of 50 and
        // 100 want 488, so arming a later deadline must not push back an earlier one, and arming
        // an earlier one must take over.
        int64_t want_ticks;  // RTOS ticks spent idling
    };
    const Case cases[] = {
        {"100 then 50", 100, 50, false, 50 * 10000 / 1024},
        {"50 then 100", 50, 100, false, 50 * 10000 / 1024},
        {"zero ticks", 0, 0xFFFFFFFF, false, 0},
        {"woken before the idle", 100, 0xFFFFFFFF, true, 0},
    };
    // An idle clears wake-ups given before it (earlier tests gave some).
    auto settle = [] {
        // A deadline of zero ticks makes the idle return at once, so clearing the old wake-ups
        // takes no simulated time.
        port_interrupt_after_ticks(0);
        port_idle_until_interrupt();
    };
    for (const Case &c : cases) {
        rtos_kernel_reset_for_test();
        // Has to come before the row's own deadlines and wake-up. Done later, it would use up the
        // very wake-up that the last row tests; left out, an old one could end the measured idle
        // early.
        settle();
        port_interrupt_after_ticks(c.first);
        if (c.second != 0xFFFFFFFF) {
            port_interrupt_after_ticks(c.second);
        }
        if (c.wake_first) {
            // Given before the idle starts, so it has to be remembered: the idle then returns
            // after 0 ticks in spite of the 100 armed.
            port_wake_main_task();
        }
        int64_t start = k_uptime_ticks();
        port_idle_until_interrupt();
        EXPECT_EQ(k_uptime_ticks() - start, c.want_ticks) << c.what;
    }
    // The deadline was disarmed: a wake-up from a timer ends the next idle.
    rtos_kernel_reset_for_test();
    settle();
    k_timer t;
    k_timer_init(&t, [](k_timer *) { port_wake_main_task_from_isr(); }, nullptr);
    // One shot, 70 RTOS ticks from a clock that has just restarted at zero, so the uptime checked
    // below is also the time spent idling.
    k_timer_start(&t, K_TICKS(70), K_NO_WAIT);
    port_idle_until_interrupt();
    EXPECT_EQ(k_uptime_ticks(), 70);
}

// The callbacks are lambdas turned into plain function pointers, which cannot capture, so the
// count has to live outside the test.
int g_ran;
TEST_F(Port, DelayReturnsEarlyOnAKeyboardInterruptTypedMeanwhile) {
    // 0 ms: no background work runs.
    background_callback_t cb = {};
    // The global outlives a test run, so it starts from zero here.
    g_ran = 0;
    background_callback_add(&cb, [](void *) { g_ran++; }, nullptr);
    kr_hal_delay_ms(0);
    EXPECT_EQ(g_ran, 0);
    background_callback_run_all();
    // The callback was still queued after the zero delay, not lost: one explicit pass runs it.
    EXPECT_EQ(g_ran, 1);
    // 1000 ms with Ctrl-C arriving on the console at 200 ms.
    kr_hal_set_interrupt_char(3);
    k_timer t;
    // The byte comes from a timer because the main thread is inside the delay at that moment.
    k_timer_init(&t, [](k_timer *) {
        const uint8_t ctrl_c = 3;
        rtos_host_inject_input(&ctrl_c, 1);
    }, nullptr);
    k_timer_start(&t, K_MSEC(200), K_NO_WAIT);
    kr_hal_delay_ms(1000);
    EXPECT_TRUE(kr_hal_is_interrupted());
    EXPECT_GE(k_uptime_get(), 200);
    // The bounds leave 10 ms for the delay to notice the interrupt; an uninterrupted delay would
    // end at 1000 or later.
    EXPECT_LT(k_uptime_get(), 210);
    // Without an interrupt the delay takes its time.
    KR_STATE_THREAD(kr_pending_exception) = KR_OBJ_NULL;
    // Measured as a difference, since the clock already stands past 200 ms. The interrupt from the
    // first half is cleared beforehand, as it could cut this delay short too.
    int64_t start = k_uptime_get();
    kr_hal_delay_ms(500);
    EXPECT_GE(k_uptime_get() - start, 500);
    EXPECT_LT(k_uptime_get() - start, 503);
}

// --- console -----------------------------------------------------------------------------------

// Bytes typed now reach the UART's queue at the next yield point.
void type(const char *bytes, size_t n) {
    rtos_host_inject_input(reinterpret_cast<const uint8_t *>(bytes), n);
    // Lets simulated time pass so that the bytes are delivered. Without it a caller that checks
    // the queue right away would not find them yet.
    k_busy_wait(100);
}

TEST_F(Port, InterruptCharacterEmptiesTheQueueAndSchedulesAKeyboardInterrupt) {
    struct Case {
        int interrupt_char;
        const char *typed;
        size_t len;
        uint32_t queued;
        bool interrupted;
    };
    // The second literal is split after \x03 because a hex escape takes in the hex digits that
    // follow it, and d and e are such digits. Of its six bytes the first three are thrown away,
    // the fourth is the interrupt, and two remain.
    const Case cases[] = {
        {3, "abc\x03", 4, 0, true},
        {3, "abc\x03" "de", 6, 2, true},  // bytes after it are queued normally
        {-1, "abc\x03", 4, 4, false},     // no program running: 3 is a byte
    };
    for (const Case &c : cases) {
        // The rows before leave bytes behind, two or four of them, which would add to this row's
        // count.
        while (serial_read() >= 0) {
        }
        // Cleared for each row; otherwise the last row would see the interrupt raised by the one
        // before it.
        KR_STATE_THREAD(kr_pending_exception) = KR_OBJ_NULL;
        kr_hal_set_interrupt_char(c.interrupt_char);
        type(c.typed, c.len);
        EXPECT_EQ(serial_bytes_available(), c.queued) << c.typed;
        EXPECT_EQ(kr_hal_is_interrupted(), c.interrupted) << c.typed;
    }
}

TEST_F(Port, QueueDropsWhatItCannotHoldAndReadsHighBytes) {
    while (serial_read() >= 0) {
    }
    // Fills the queue to its last place, so that the next byte typed has nowhere to go.
    std::vector<char> many(PORT_SERIAL_RX_BUFFER, 'x');
    type(many.data(), many.size());
    EXPECT_EQ(serial_bytes_available(), PORT_SERIAL_RX_BUFFER);
    type("y", 1);  // the 1025th byte: dropped
    EXPECT_EQ(serial_bytes_available(), PORT_SERIAL_RX_BUFFER);
    // The oldest byte is still an x: a full queue refuses the new byte and does not overwrite old
    // ones. This read also makes the room used next.
    EXPECT_EQ(serial_read(), 'x');
    type("\xC3", 1);  // room again
    int last = -1;
    for (int c; (c = serial_read()) >= 0;) {
        last = c;
    }
    // 0xC3 has to come back as 195. Sign-extended it would be -61, which the loop above would take
    // for an empty queue.
    EXPECT_EQ(last, 195);
    EXPECT_EQ(serial_read(), -1);
}

TEST_F(Port, StdinWaitServesBackgroundWorkUntilAByteComes) {
    // Emptied first, or the wait would return an old byte at once instead of the k.
    while (serial_read() >= 0) {
    }
    k_timer t;
    k_timer_init(&t, [](k_timer *) {
        const uint8_t b = 'k';
        rtos_host_inject_input(&b, 1);
    }, nullptr);
    k_timer_start(&t, K_MSEC(30), K_NO_WAIT);
    EXPECT_EQ(kr_hal_stdin_rx_chr(), 'k');
    // The wait cannot have ended before the timer fired at 30 ms.
    EXPECT_GE(k_uptime_get(), 30);
    // A keyboard interrupt pending while waiting is raised from the wait.
    kr_sched_keyboard_interrupt();
    // The k has been read, so the queue is empty and only the pending interrupt can end this wait.
    kr_obj_t exc = rt::catch_exc([](void *) { kr_hal_stdin_rx_chr(); });
    // Compared by identity: the exception raised is the object held in the VM state, not a new
    // one.
    EXPECT_EQ(exc, KR_OBJ_FROM_PTR(&KR_STATE_VM(kr_kbd_exception)));
}

TEST_F(Port, OutputGoesOutCookedAndBootOutputIsCapturedUpTo512Bytes) {
    rtos_host_capture_output(true);
    uint8_t out[2048];
    // Cooked pieces, as the console UART sends them.
    kr_hal_stdout_tx_strn_cooked("a\nb", 3);
    // A line feed that already follows a carriage return gets no second one, so this piece goes
    // out unchanged, while each bare line feed in the others gains one.
    kr_hal_stdout_tx_strn_cooked("a\r\nb", 4);
    kr_hal_stdout_tx_strn_cooked("\n\n", 2);
    size_t n = rtos_host_take_output(out, sizeof(out));
    EXPECT_EQ(std::string((char *)out, n), "a\r\nba\r\nb\r\n\r\n");
    // Console writes disabled: nothing reaches the UART, the count is still given.
    bool prev = serial_console_write_disable(true);
    EXPECT_FALSE(prev);
    // The count is the full length even though nothing is sent, so a caller that loops until its
    // bytes are taken does not hang.
    EXPECT_EQ(serial_write_substring("xyz", 3), 3u);
    EXPECT_EQ(rtos_host_take_output(out, sizeof(out)), 0u);
    serial_console_write_disable(false);
    EXPECT_EQ(serial_write_substring("", 0), 0u);

    // 480 bytes captured, then a write of 10: 6 captured, the marker, and
    // capture ends; the console gets everything.
    vstr_t boot;
    vstr_init(&boot, 512);
    // boot_output points at a local vstr here, so it has to be null again before the test returns.
    boot_output = &boot;
    // The marker is 26 characters long and its room is held back: 512 - 26 = 486 bytes of output
    // fit. After 480 bytes, 6 of the next 10 are kept, and 480 + 6 + 26 = 512.
    std::string first(480, 'p');
    kr_hal_stdout_tx_strn(first.data(), first.size());
    kr_hal_stdout_tx_strn("0123456789", 10);
    EXPECT_EQ(boot_output, nullptr);
    EXPECT_EQ(boot.len, 512u);
    EXPECT_EQ(std::string(boot.buf + 480, 32), "012345[truncated due to length]\n");
    kr_hal_stdout_tx_strn("later", 5);
    // Capture ended with the marker, so later output leaves the buffer alone.
    EXPECT_EQ(boot.len, 512u);
    // The console is not cut by the capture limit: 480 + 10 + 5 = 495.
    EXPECT_EQ(rtos_host_take_output(out, sizeof(out)), 495u);
    // Exactly 486 bytes fit whole; the next non-empty write truncates with none of it.
    vstr_reset(&boot);
    boot_output = &boot;
    std::string fit(486, 'q');
    kr_hal_stdout_tx_strn(fit.data(), fit.size());
    // 486 bytes reach the limit without passing it, so there is no marker yet and capture is still
    // on.
    EXPECT_EQ(boot_output, &boot);
    kr_hal_stdout_tx_strn("z", 1);
    // The marker directly follows the 486 bytes; the z itself is not captured.
    EXPECT_EQ(std::string(boot.buf + 486, 26), "[truncated due to length]\n");
    boot_output = nullptr;
    rtos_host_capture_output(false);
}

TEST_F(Port, ConsoleUartObjectReportsNoTimeoutAndKeepsWorkingAfterDeinit) {
    // The object is a local bound to the real console device. The device's callback must be given
    // back to the console's own object at the end, or it would keep pointing at u after the test
    // returns.
    busio_uart_obj_t u;
    static uint8_t storage[16];
    common_hal_busio_uart_construct_from_device(&u, rtos_dt_console_uart(), sizeof(storage), storage, false);
    EXPECT_EQ(common_hal_busio_uart_get_timeout(&u), -1.0f);
    EXPECT_EQ(common_hal_busio_uart_get_baudrate(&u), 115200u);
    common_hal_busio_uart_deinit(&u);
    // Deinit does not close an object built from an existing device, and the rest of the test goes
    // on using u after it.
    EXPECT_FALSE(common_hal_busio_uart_deinited(&u));
    struct Case {
        kr_float_t set;
        int64_t ticks;
        // Read back from the stored ticks, so it shows the rounding: 1e-5 s is a tenth of a 100 us
        // tick but is stored as 1 and reads as 0.0001, while 1e-7 s becomes 0. A negative value
        // means no timeout and reads as -1.
        kr_float_t back;
    };
    const Case cases[] = {
        {-0.5f, -1, -1.0f}, {0.0f, 0, 0.0f}, {1e-7f, 0, 0.0f}, {1e-5f, 1, 0.0001f}, {2.5f, 25000, 2.5f},
    };
    for (const Case &c : cases) {
        common_hal_busio_uart_set_timeout(&u, c.set);
        EXPECT_EQ(u.timeout.ticks, c.ticks) << c.set;
        EXPECT_EQ(common_hal_busio_uart_get_timeout(&u), c.back) << c.set;
    }
    // Interrupt-driven write: the callback hands the bytes over at the next
    // yield point and the write returns the count.
    rtos_host_capture_output(true);
    int err = 0;
    EXPECT_EQ(common_hal_busio_uart_write(&u, (const uint8_t *)"hey", 3, &err), 3u);
    // Nothing is left to send when the write returns, so the caller's buffer is no longer needed
    // by then.
    EXPECT_EQ(u.tx_len, 0u);
    uint8_t out[8];
    EXPECT_EQ(rtos_host_take_output(out, sizeof(out)), 3u);
    EXPECT_EQ(common_hal_busio_uart_write(&u, (const uint8_t *)"", 0, &err), 0u);
    rtos_host_capture_output(false);
    // The device's callback goes back to the console's object.
    uart_irq_callback_user_data_set(rtos_dt_console_uart(), serial_cb, port_serial_uart());
}

// --- locks ----------------------------------------------------------------------------------

TEST_F(Port, InterruptLockHoldsTheSchedulerAndNestsAndSupervisorLockIsATryLock) {
    // The nesting is counted apart from the scheduler: two disables lock it once, and only the
    // second enable unlocks it.
    common_hal_mcu_disable_interrupts();
    common_hal_mcu_disable_interrupts();
    EXPECT_EQ(rtos_sched_lock_depth(), 1);
    common_hal_mcu_enable_interrupts();
    EXPECT_EQ(rtos_sched_lock_depth(), 1);
    common_hal_mcu_enable_interrupts();
    EXPECT_EQ(rtos_sched_lock_depth(), 0);

    supervisor_lock_t lock = false;
    EXPECT_TRUE(supervisor_try_lock(&lock));
    // A second try on a held lock fails at once instead of waiting, even from the same thread.
    EXPECT_FALSE(supervisor_try_lock(&lock));
    EXPECT_TRUE(lock);
    supervisor_release_lock(&lock);
    // Releasing a lock that is already free leaves it free.
    supervisor_release_lock(&lock);
    EXPECT_FALSE(lock);
    // The lock is free at this point, so the acquire has nothing to wait for.
    supervisor_acquire_lock(&lock);
    EXPECT_TRUE(lock);
}

TEST_F(Port, BackgroundPassMovesTimeEvenWithAnEmptyQueue) {
    int64_t before = rtos_now();
    background_callback_run_all();
    // Simulated time moves only when something waits. If an empty pass took none, a loop that does
    // nothing but run background work would never reach a timer's expiry.
    EXPECT_EQ(rtos_now() - before, 100000);
}

// --- retained file and resets -------------------------------------------------------------------

std::string temp_path() {
    // mkstemp writes the final name into this array, so it must be writable, and creates the file.
    // Only the name is needed, so the descriptor is closed; the caller removes the file.
    char tmpl[] = "/tmp/retained_XXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    return tmpl;
}

// A path that a death test's re-run child shares with its parent (through
// the environment, which the child inherits).
std::string shared_temp_path() {
    // The child runs the test again from its start. Without the shared name it would create a file
    // of its own, and the parent would look for the result in the wrong one.
    const char *known = std::getenv("PORT_TEST_RETAINED_FILE");
    if (known != nullptr) {
        return known;
    }
    std::string path = temp_path();
    setenv("PORT_TEST_RETAINED_FILE", path.c_str(), 1);
    return path;
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    // Truncated on opening, so a short row is not followed by bytes of an earlier file.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ssize_t n = write(fd, bytes.data(), bytes.size());
    (void)n;
    close(fd);
}

std::vector<uint8_t> read_file(const std::string &path) {
    // Larger than the 8 bytes a save writes, so a file that is too long is seen as such.
    std::vector<uint8_t> b(64);
    int fd = open(path.c_str(), O_RDONLY);
    ssize_t n = fd >= 0 ? read(fd, b.data(), b.size()) : -1;
    if (fd >= 0) {
        close(fd);
    }
    // A file that cannot be opened or read gives an empty vector, the same as an empty file.
    b.resize(n < 0 ? 0 : (size_t)n);
    return b;
}

TEST_F(Port, RetainedFileShortLongMissingOrEmptyPath) {
    std::string path = temp_path();
    struct Case {
        const char *what;
        std::vector<uint8_t> content;  // empty with missing: no file
        bool missing;
        uint32_t word, count;
    };
    // The file holds two little-endian 32-bit values, the saved word and then the reset count: 01
    // 02 03 04 reads as 0x04030201. A file that ends after the word gives a count of 0, and bytes
    // past the eighth are ignored.
    const Case cases[] = {
        {"whole", {0xAF, 0x11, 0x00, 0xAD, 5, 0, 0, 0}, false, 0xAD0011AF, 5},
        {"four bytes", {0x01, 0x02, 0x03, 0x04}, false, 0x04030201, 0},
        {"long", {1, 0, 0, 0, 2, 0, 0, 0, 9, 9, 9}, false, 1, 2},
        {"empty file", {}, false, 0, 0},
        {"missing", {}, true, 0, 0},
    };
    for (const Case &c : cases) {
        // Both values start from zero, so nothing read for the row before can be taken for this
        // row's result.
        port_set_saved_word(0);
        native_sim_reset_port_count = 0;
        // mkstemp or the previous row left a file here; the missing row needs it gone.
        unlink(path.c_str());
        if (!c.missing) {
            write_file(path, c.content);
        }
        // Only a pointer into path is stored, so path has to live, unchanged, until the pointer is
        // cleared below.
        native_sim_retained_memory = path.c_str();
        fl_retained_restore();
        EXPECT_EQ(port_get_saved_word(), c.word) << c.what;
        EXPECT_EQ(native_sim_reset_port_count, c.count) << c.what;
    }
    // A save truncates a long file to the 8 bytes.
    write_file(path, std::vector<uint8_t>(20, 7));
    port_set_saved_word(0x01020304);
    native_sim_reset_port_count = 9;
    fl_retained_save();
    EXPECT_EQ(read_file(path), (std::vector<uint8_t>{4, 3, 2, 1, 9, 0, 0, 0}));
    // An empty path is no file: nothing read, nothing written.
    native_sim_retained_memory = "";
    port_set_saved_word(77);
    fl_retained_restore();
    fl_retained_save();
    // The 77 set before the restore is still there, which shows that nothing was read.
    EXPECT_EQ(port_get_saved_word(), 77u);
    EXPECT_EQ(read_file(path).size(), 8u);
    native_sim_retained_memory = nullptr;
    unlink(path.c_str());
}

TEST(PortDeathTest, ResetCpuWritesTheRetainedFileAndEndsWithStatusOne) {
    // In this style the child process starts the test program anew and runs this test up to the
    // death statement, which is why the path has to be shared.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string path = shared_temp_path();
    // The statement runs in the child, so the globals it sets do not change here. The file is the
    // only thing that comes back, apart from the exit status and the error output.
    EXPECT_EXIT(
        {
            native_sim_retained_memory = path.c_str();
            native_sim_reset_port_count = 3;
            port_set_saved_word(0xAD0011AF);
            reset_cpu();
        },
        testing::ExitedWithCode(1), "reboot");
    // The word 0xAD0011AF lies low byte first. The count is still 3: reset_cpu saves it without
    // adding to it.
    EXPECT_EQ(read_file(path), (std::vector<uint8_t>{0xAF, 0x11, 0x00, 0xAD, 3, 0, 0, 0}));
    unlink(path.c_str());
}

TEST(PortDeathTest, PortResetsLimitEndsWithStatusZeroAtTheNextReset) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        int32_t limit;
        uint32_t start_count;
        // With limit 2 and a start of 0, two resets return and the third ends the run. With limit
        // 3 and a start of 5 the count is already past the limit, so the first one does.
        int resets_survived;  // resets that return before the one that ends
    };
    const Case cases[] = {{2, 0, 2}, {1, 0, 1}, {3, 5, 0}};
    for (const Case &c : cases) {
        // The expected output has to end right after the exit message, so a reset that returned
        // and let "not reached" print would fail the match.
        EXPECT_EXIT(
            {
                native_sim_port_resets = c.limit;
                native_sim_reset_port_count = c.start_count;
                for (int i = 0; i < c.resets_survived; i++) {
                    reset_port();
                }
                std::fprintf(stderr, "survived\n");
                reset_port();
                std::fprintf(stderr, "not reached\n");
            },
            testing::ExitedWithCode(0), "survived\nposix: exiting after " + std::to_string(c.limit) + " port resets\n$");
    }
    // 0, negative and the maximum never end the simulation.
    for (int32_t limit : {0, -3, INT32_MAX}) {
        // These resets run in the test process itself, so a limit wrongly applied would end the
        // whole test program here.
        native_sim_port_resets = limit;
        native_sim_reset_port_count = 0;
        for (int i = 0; i < 5; i++) {
            reset_port();
        }
        // Resets are still counted when no limit is in force.
        EXPECT_EQ(native_sim_reset_port_count, 5u);
    }
    // One of the values without a limit, so resets in later tests return.
    native_sim_port_resets = INT32_MAX;
}

TEST_F(Port, OnNextResetSafeModeStoresTheProgrammaticMarker) {
    port_set_saved_word(0);
    common_hal_mcu_on_next_reset(RUNMODE_BOOTLOADER);
    // The bootloader mode leaves the saved word alone; only safe mode stores a marker.
    EXPECT_EQ(port_get_saved_word(), 0u);
    common_hal_mcu_on_next_reset(RUNMODE_SAFE_MODE);
    // The reason sits in the second lowest byte, between the fixed 0xAD and 0xAF. A reason of 0x11
    // gives 0xAD0011AF, the word used in the retained file tests.
    EXPECT_EQ(port_get_saved_word(), 0xAD0000AFu + ((uint32_t)SAFE_MODE_PROGRAMMATIC << 8));
    port_set_saved_word(0);
}

// --- processor services and RTOS errors -----------------------------------------------------------

TEST_F(Port, ResetReasonFromCauseBits) {
    struct Case {
        uint32_t bits;
        mcu_reset_reason_t want;
    };
    // Rows with several bits set fix which cause wins. 0x01 alone is the reset pin, but 0x03,
    // which contains it, counts as software. A bit that stands for no listed reason, such as 0x20,
    // gives unknown.
    const Case cases[] = {
        {0, MCU_RESET_REASON_UNKNOWN},      {0x18, MCU_RESET_REASON_POWER_ON},
        {0x110, MCU_RESET_REASON_WATCHDOG}, {0x100, MCU_RESET_REASON_WATCHDOG},
        {0x06, MCU_RESET_REASON_BROWNOUT},  {0x03, MCU_RESET_REASON_SOFTWARE},
        {0x01, MCU_RESET_REASON_RESET_PIN}, {0x20, MCU_RESET_REASON_UNKNOWN},
        {0x80, MCU_RESET_REASON_UNKNOWN},
    };
    // The cause is a global, so the value from before the test is put back after the table.
    uint32_t saved = fl_reset_cause;
    for (const Case &c : cases) {
        fl_reset_cause = c.bits;
        EXPECT_EQ(common_hal_mcu_processor_get_reset_reason(), c.want) << std::hex << c.bits;
    }
    fl_reset_cause = saved;
    EXPECT_EQ(common_hal_mcu_processor_get_frequency(), 1000000u);
    EXPECT_EQ(common_hal_mcu_processor_get_temperature(), 0.0f);
    EXPECT_EQ(common_hal_mcu_processor_get_voltage(), 3.3f);
}

TEST_F(Port, UniqueIdIsPaddedAndAShortOrFailedQueryReported) {
    uint8_t id[32];
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        // Passed on as the result of the simulated hardware query, so -5 stands for an error code
        // and 8 for the number of bytes delivered.
        long len;  // negative: the query fails
        const char *console;
    };
    const Case cases[] = {
        {8, "UID shorter 8 than defined length 32\n"},
        {-5, "UID retrieval failed: -5\nUID shorter 0 than defined length 32\n"},
    };
    for (const Case &c : cases) {
        rtos_hwinfo_set_for_test(eight, c.len, RESET_POR);
        // Filled with a value other than zero, so the zeros checked after the kept bytes must have
        // been written by the call.
        std::memset(id, 0xEE, sizeof(id));
        testing::internal::CaptureStderr();
        common_hal_mcu_processor_get_uid(id);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.console);
        // A failed query counts as zero bytes: the whole id is cleared, and the message about the
        // short length follows the one about the failure.
        size_t kept = c.len > 0 ? (size_t)c.len : 0;
        EXPECT_EQ(0, std::memcmp(id, eight, kept));
        for (size_t i = kept; i < 32; i++) {
            EXPECT_EQ(id[i], 0) << i;
        }
    }
    uint8_t full[32];
    for (int i = 0; i < 32; i++) {
        // The largest value is 31 x 7 = 217, so the bytes differ from each other and a shifted or
        // repeated copy would be noticed.
        full[i] = (uint8_t)(i * 7);
    }
    rtos_hwinfo_set_for_test(full, 32, RESET_POR);
    testing::internal::CaptureStderr();
    common_hal_mcu_processor_get_uid(id);
    // A full-length id prints nothing.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(0, std::memcmp(id, full, 32));
}

TEST_F(Port, ZephyrErrorsPrintTheirNameAndRaiseOSError) {
    struct Case {
        int err;
        const char *console;
    };
    // -12 has no name in the port's list and prints as a number, yet it raises OSError like the
    // named ones.
    const Case cases[] = {
        {-5, "EIO\n"}, {-114, "EALREADY\n"}, {-107, "ENOTCONN\n"}, {-12, "Zephyr error -12\n"},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        // catch_exc takes a plain void *, and c is const, so the code is handed over through a
        // local copy.
        int err = c.err;
        kr_obj_t exc = rt::catch_exc([](void *e) { raise_zephyr_error(*(int *)e); }, &err);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.console);
        ASSERT_NE(exc, KR_OBJ_NULL);
        EXPECT_TRUE(kr_obj_is_subclass_fast(KR_OBJ_FROM_PTR(kr_obj_get_type(exc)), KR_OBJ_FROM_PTR(&kr_type_OSError)));
        // The codes come in negative, and the exception carries them positive, so -5 arrives as 5.
        EXPECT_EQ(rt::args_of(exc)->items[0], KR_OBJ_NEW_SMALL_INT(-c.err));
    }
    // Zero means success: the call returns without raising.
    kr_obj_t none = rt::catch_exc([](void *) { raise_zephyr_error(0); });
    EXPECT_EQ(none, KR_OBJ_NULL);
}

// --- outer-heap objects -------------------------------------------------------------------------

TEST_F(Port, OuterHeapTuplesAndFreeingFromEitherHeap) {
    // Has to come before the first tuple, which takes its memory from this heap.
    port_heap_init();
    // A length of zero allocates nothing and gives the shared empty tuple.
    EXPECT_EQ(kr_obj_new_port_tuple(0, nullptr), kr_const_empty_tuple);
    kr_obj_t t = kr_obj_new_port_tuple(3, nullptr);
    ASSERT_NE(t, KR_OBJ_NULL);
    auto *tp = (kr_obj_tuple_t *)KR_OBJ_TO_PTR(t);
    EXPECT_EQ(tp->base.type, &kr_type_tuple);
    EXPECT_EQ(tp->len, 3u);
    // Without an items array the slots start as null, for the caller to fill in.
    EXPECT_EQ(tp->items[2], KR_OBJ_NULL);
    // Outside the collected heap, so the tuple needs an explicit free.
    EXPECT_FALSE(gc_ptr_on_heap(tp));
    const kr_obj_t items[2] = {KR_OBJ_NEW_SMALL_INT(4), KR_OBJ_NEW_SMALL_INT(5)};
    kr_obj_t u = kr_obj_new_port_tuple(2, items);
    EXPECT_EQ(((kr_obj_tuple_t *)KR_OBJ_TO_PTR(u))->items[1], KR_OBJ_NEW_SMALL_INT(5));
    // Freed where each lives: the port heap gets its blocks back.
    size_t before = port_heap_get_largest_free_size();
    ferrolode_free_obj(u);
    ferrolode_free_obj(t);
    // Not a strict comparison: the freed blocks need not border on the largest free piece, so its
    // size may stay the same.
    EXPECT_GE(port_heap_get_largest_free_size(), before);
    kr_obj_t on_gc = kr_obj_new_tuple(2, items);
    ASSERT_TRUE(gc_ptr_on_heap(KR_OBJ_TO_PTR(on_gc)));
    // The same call handles both heaps, so it has to find out where the object lives. From here on
    // on_gc serves only as an address to compare.
    ferrolode_free_obj(on_gc);
    // Freed in the collected heap: the next allocation of its size takes its place.
    EXPECT_EQ(kr_obj_new_tuple(2, items), on_gc);
    // None was allocated from neither heap, so the call has to return without freeing anything.
    ferrolode_free_obj(kr_const_none);
}

}  // namespace
