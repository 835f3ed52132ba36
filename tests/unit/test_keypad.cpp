// The keypad scanner core: the debounce table (its worked sequences, and
// every reading sequence a Python reference of the table is given through
// KEYPAD_DEBOUNCE_CASES, see tests/ref/check_keypad_debounce.py), the
// interval's conversion, the schedule on the supervisor's 1 ms tick, reset()
// and the event records of the queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ports/zephyr-fl/supervisor/port.h"
#include "py/gc.h"
#include "rtos/kernel.h"
#include "shared-bindings/supervisor/__init__.h"
#include "shared-module/keypad/EventQueue.h"
#include "shared-module/keypad/__init__.h"
#include "supervisor/shared/lock.h"
#include "supervisor/shared/tick.h"
#include "tests/unit/runtime_fixture.h"

namespace {

constexpr size_t KEYS = 4;

// A scanner of the test's own: its keys read what readings[] holds, and each
// scan is logged with the scanner's id.
struct fake_scanner {
    keypad_scanner_obj_t s;
    int id;
    bool readings[KEYS];
};

std::vector<int> scan_log;

void fake_scan_now(void *self_in, kr_obj_t timestamp) {
    fake_scanner *self = (fake_scanner *)self_in;
    scan_log.push_back(self->id);
    for (kr_uint_t k = 0; k < KEYS; k++) {
        if (keypad_debounce(&self->s, k, self->readings[k])) {
            keypad_eventqueue_record(self->s.events, k, self->readings[k], timestamp);
        }
    }
}

size_t fake_key_count(void *) { return KEYS; }

const keypad_scanner_funcs_t fake_funcs = {fake_scan_now, fake_key_count};

struct fake_scanner;
extern fake_scanner a, b;

class Keypad : public rt::Env {
protected:
    void SetUp() override {
        rt::Env::SetUp();
        rtos_kernel_reset_for_test();
        port_init();
        scan_log.clear();
        keypad_scanners_linked_list_lock = false;
        a = {};
        b = {};
    }
    void TearDown() override {
        for (fake_scanner *f : started) {
            keypad_deregister_scanner(&f->s);
        }
        EXPECT_EQ(supervisor_tick_claims(), 0u);
        rt::Env::TearDown();
    }
    // A started scanner: registered and scanned once.
    // Its readings are what the test set before.
    void start(fake_scanner *f, int id, kr_float_t interval, uint8_t n = 1) {
        f->s = {};
        f->s.base.type = &keypad_eventqueue_type;  // any type: the core never looks at it
        f->id = id;
        f->s.funcs = &fake_funcs;
        common_hal_keypad_deinit_core(f);
        keypad_eventqueue_obj_t *q = keypad_allocate_common(&f->s, interval, 16, n, true);
        keypad_start_common(&f->s, q);
        started.push_back(f);
    }
    // Events waiting in [f]'s queue, as "3p" / "3r", taken out.
    static std::string events(fake_scanner *f) {
        std::string out;
        keypad_event_obj_t e;
        while (common_hal_keypad_eventqueue_get_into(f->s.events, &e)) {
            out += (out.empty() ? "" : " ") + std::to_string(e.key_number) + (e.pressed ? "p" : "r");
        }
        return out;
    }
    // In 100 us steps, so each tick runs at its time (a long busy wait would
    // run the ticks that fell due all at its end).
    static void run_ms(int ms) {
        for (int i = 0; i < ms * 10; i++) {
            k_busy_wait(100);
        }
    }
    std::vector<fake_scanner *> started;
};

fake_scanner a, b;

// --- debounce ---------------------------------------------------------------------------------

struct Reading {
    bool pressed;
    int counter_after;
    bool reported;
};

void run_readings(int n, int start, const std::vector<Reading> &readings) {
    int8_t counter = (int8_t)start;
    keypad_scanner_obj_t s = {};
    s.debounce_counter = &counter;
    s.debounce_threshold = (uint8_t)n;
    for (size_t i = 0; i < readings.size(); i++) {
        bool reported = keypad_debounce(&s, 0, readings[i].pressed);
        EXPECT_EQ(counter, readings[i].counter_after) << "reading " << i;
        EXPECT_EQ(reported, readings[i].reported) << "reading " << i;
    }
}

TEST(KeypadDebounce, WorkedSequences) {
    // N = 1 from settled released: each change reported at once.
    run_readings(1, -1, {{true, 1, true}, {true, 1, false}, {false, -1, true}, {false, -1, false}});
    // N = 3 from -3: a bounce walks the counter back; the fifth reading reports.
    run_readings(3, -3, {{true, -2, false}, {true, -1, false}, {false, -2, false}, {true, -1, false},
                         {true, 3, true}});
    // A fresh counter (0) reports nothing on its way to a settled end.
    run_readings(2, 0, {{true, 1, false}, {true, 2, false}, {false, 1, false}, {false, -2, true}});
    // A key held when the scanner starts: no press, then its release.
    run_readings(3, 0, {{true, 1, false}, {true, 2, false}, {true, 3, false}, {false, 2, false},
                        {false, 1, false}, {false, -3, true}});
}

TEST(KeypadDebounce, AlternatingReadingsAtTwoNeverReport) {
    int8_t counter = -2;
    keypad_scanner_obj_t s = {};
    s.debounce_counter = &counter;
    s.debounce_threshold = 2;
    for (int i = 0; i < 100; i++) {
        EXPECT_FALSE(keypad_debounce(&s, 0, i % 2 == 0));
        EXPECT_GE(counter, -2);
        EXPECT_LE(counter, -1);
    }
}

// With KEYPAD_DEBOUNCE_CASES naming a file of lines "N start r1 r2 ..." (r:
// 0 or 1), writes "counter reported" pairs for each reading to the file
// KEYPAD_DEBOUNCE_RESULTS, one line per case, for the reference check.
TEST(KeypadDebounce, CasesForTheReference) {
    const char *cases = std::getenv("KEYPAD_DEBOUNCE_CASES");
    const char *results = std::getenv("KEYPAD_DEBOUNCE_RESULTS");
    if (cases == nullptr || results == nullptr) {
        GTEST_SKIP() << "run by tests/ref/check_keypad_debounce.py";
    }
    std::ifstream in(cases);
    std::ofstream out(results);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int n, start, r;
        fields >> n >> start;
        int8_t counter = (int8_t)start;
        keypad_scanner_obj_t s = {};
        s.debounce_counter = &counter;
        s.debounce_threshold = (uint8_t)n;
        while (fields >> r) {
            bool reported = keypad_debounce(&s, 0, r != 0);
            out << (int)counter << ' ' << (reported ? 1 : 0) << ' ';
        }
        out << '\n';
    }
}

// --- interval -----------------------------------------------------------------------------------

TEST(KeypadInterval, TicksTruncatedAndOutOfRangeNever) {
    struct Case {
        kr_float_t interval;
        kr_uint_t ticks;
    } cases[] = {
        {0.0f, 0},
        {0.02f, 20},          // 20.48 truncated
        {1.0f, 1024},
        {0.0009f, 0},
        {4194303.0f, 4294966272u},
        {4194304.0f, KEYPAD_INTERVAL_TICKS_NEVER},  // 2^32 ticks
        {INFINITY, KEYPAD_INTERVAL_TICKS_NEVER},
        {NAN, KEYPAD_INTERVAL_TICKS_NEVER},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(keypad_interval_to_ticks(c.interval), c.ticks) << c.interval;
    }
}

// --- schedule -----------------------------------------------------------------------------------

TEST_F(Keypad, StartScansAtOnceAndTakesATickClaim) {
    start(&a, 1, 0.02f);
    EXPECT_EQ(scan_log, std::vector<int>{1});
    EXPECT_EQ(a.s.interval_ticks, 20u);
    EXPECT_EQ(supervisor_tick_claims(), 1u);
}

TEST_F(Keypad, IntervalZeroScansEveryTickAndTheDefaultEvery20RawTicks) {
    start(&a, 1, 0.0f);
    start(&b, 2, 0.02f);
    scan_log.clear();
    int64_t t0 = rtos_now();
    run_ms(200);
    // The tick's own reads of the raw tick busy-wait in timer context, so
    // the run lasts somewhat longer than the main thread's 200 ms.
    double ms = (double)(rtos_now() - t0) / 1e6;
    double scans_a = (double)std::count(scan_log.begin(), scan_log.end(), 1);
    double scans_b = (double)std::count(scan_log.begin(), scan_log.end(), 2);
    EXPECT_NEAR(scans_a, ms, 1.5);
    // 20 raw ticks are 19.53 ms: each scan comes at the 20th tick after the last.
    EXPECT_NEAR(scans_b, ms / 20.0, 1.0);
}

TEST_F(Keypad, LastRegisteredIsScannedFirst) {
    start(&a, 1, 0.0f);
    start(&b, 2, 0.0f);
    scan_log.clear();
    run_ms(3);
    ASSERT_GE(scan_log.size(), 6u);
    for (size_t i = 0; i < scan_log.size(); i++) {
        EXPECT_EQ(scan_log[i], i % 2 == 0 ? 2 : 1) << i;
    }
}

TEST_F(Keypad, ALockedRegistrySkipsTheTick) {
    start(&a, 1, 0.0f);
    scan_log.clear();
    ASSERT_TRUE(supervisor_try_lock(&keypad_scanners_linked_list_lock));
    run_ms(5);
    EXPECT_TRUE(scan_log.empty());
    supervisor_release_lock(&keypad_scanners_linked_list_lock);
    run_ms(2);
    EXPECT_GE(scan_log.size(), 2u);
}

TEST_F(Keypad, DeregisteredScannersAreNotScannedAndGiveTheirClaimBack) {
    start(&a, 1, 0.0f);
    start(&b, 2, 0.0f);
    keypad_deregister_scanner(&a.s);
    EXPECT_EQ(supervisor_tick_claims(), 1u);
    scan_log.clear();
    run_ms(2);
    EXPECT_EQ(std::count(scan_log.begin(), scan_log.end(), 1), 0);
    EXPECT_GE(std::count(scan_log.begin(), scan_log.end(), 2), 2);
    keypad_deregister_scanner(&b.s);
    started.clear();
}

TEST_F(Keypad, ResetReportsHeldKeysInKeyOrderDuringTheCall) {
    start(&a, 1, 1000.0f);
    a.readings[3] = a.readings[1] = true;
    common_hal_keypad_generic_reset(&a);
    EXPECT_EQ(events(&a), "1p 3p");
    common_hal_keypad_generic_reset(&a);
    EXPECT_EQ(events(&a), "1p 3p");
    a.readings[3] = a.readings[1] = false;
    common_hal_keypad_generic_reset(&a);
    EXPECT_EQ(events(&a), "");
}

TEST_F(Keypad, KeysHeldAtStartReportOnlyTheirRelease) {
    a.readings[0] = true;
    start(&a, 1, 0.0f, 2);
    run_ms(3);
    EXPECT_EQ(events(&a), "");
    a.readings[0] = false;
    run_ms(3);
    EXPECT_EQ(events(&a), "0r");
}

TEST_F(Keypad, AKeyPressedAtTheSecondScanReportsAtOnceWhateverN) {
    start(&a, 1, 0.0f, 3);
    a.readings[1] = true;
    run_ms(1);
    EXPECT_EQ(events(&a), "1p");
}

TEST_F(Keypad, TimestampsAreTheTicksOfTheScan) {
    start(&a, 1, 0.0f);
    run_ms(10);
    a.readings[2] = true;
    run_ms(1);
    keypad_event_obj_t e;
    ASSERT_TRUE(common_hal_keypad_eventqueue_get_into(a.s.events, &e));
    uint64_t ms = supervisor_ticks_ms64();
    kr_int_t stamp = KR_OBJ_SMALL_INT_VALUE(e.timestamp);
    // At most one millisecond before now, in the 29-bit wrapped clock.
    kr_int_t expected = (kr_int_t)supervisor_ticks_ms_from(ms);
    EXPECT_LE((expected - stamp) & 0x1FFFFFFF, 1);
}

// --- event records ------------------------------------------------------------------------------

TEST_F(Keypad, RecordsKeepFifteenBitsAndDropWhenFull) {
    keypad_eventqueue_obj_t q = {};
    common_hal_keypad_eventqueue_construct(&q, 2, true);
    EXPECT_TRUE(keypad_eventqueue_record(&q, 32768 + 5, true, KR_OBJ_NEW_SMALL_INT(7)));
    EXPECT_TRUE(keypad_eventqueue_record(&q, 40000, false, KR_OBJ_NEW_SMALL_INT(-1)));
    EXPECT_FALSE(keypad_eventqueue_record(&q, 1, true, KR_OBJ_NEW_SMALL_INT(9)));
    EXPECT_TRUE(q.overflowed);
    // The key word high byte first, then the timestamp word low byte first.
    const uint8_t expected[6] = {0x80, 0x05, 0x0F, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(q.encoded_events.buf, expected, 6), 0);
    keypad_event_obj_t e;
    ASSERT_TRUE(common_hal_keypad_eventqueue_get_into(&q, &e));
    EXPECT_EQ(e.key_number, 5);
    EXPECT_TRUE(e.pressed);
    EXPECT_EQ(e.timestamp, KR_OBJ_NEW_SMALL_INT(7));
    ASSERT_TRUE(common_hal_keypad_eventqueue_get_into(&q, &e));
    EXPECT_EQ(e.key_number, 40000 % 32768);
    EXPECT_FALSE(e.pressed);
    EXPECT_EQ(e.timestamp, KR_OBJ_NEW_SMALL_INT(-1));
    EXPECT_FALSE(common_hal_keypad_eventqueue_get_into(&q, &e));
    EXPECT_TRUE(q.overflowed);  // taking does not clear it
    common_hal_keypad_eventqueue_clear(&q);
    EXPECT_FALSE(q.overflowed);
}

}  // namespace
