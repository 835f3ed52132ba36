// Port start-up, the saved word and the retained-memory file, resets, the
// board hooks, and the time base with idling and waking of the main thread.
#include "ports/zephyr-fl/supervisor/port.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "ports/zephyr-fl/common-hal/watchdog/WatchDogTimer.h"
#include "ports/zephyr-fl/internal-modules/iobroker/iobroker.h"
#include "rtos/cmdline.h"
#include "rtos/device.h"
#include "rtos/host.h"
#include "shared-bindings/board/__init__.h"
#include "supervisor/shared/tick.h"

// --- state -------------------------------------------------------------------------------------

uint32_t fl_reset_cause = 0;
int32_t native_sim_port_resets = INT32_MAX;
const char *native_sim_retained_memory = nullptr;
uint32_t native_sim_reset_port_count = 0;
k_timer tick_timer;

namespace {

// Kept across warm restarts on the board; here, across processes through the
// retained-memory file.
uint32_t fl_saved_word = 0;

// Priority of the main thread once started (the idle thread has 15).
constexpr int MAIN_THREAD_PRIORITY = 14;
// Permissions of a newly created retained-memory file.
constexpr mode_t RETAINED_FILE_MODE = 0644;

const rtos_cmdline_opt_t port_opts[] = {
    {false, "port-resets", "count", 'i', &native_sim_port_resets,
     "Exit native_sim after this many port_reset() calls. Example: --port-resets=2"},
    {false, "retained-memory", "path", 's', &native_sim_retained_memory,
     "File used to preserve some state across the process re-exec reboot. Example: "
     "--retained-memory=/tmp/fl_retained.bin"},
    {false, nullptr, nullptr, 0, nullptr, nullptr},
};

bool have_retained_file() { return native_sim_retained_memory != nullptr && native_sim_retained_memory[0] != '\0'; }

}  // namespace

// --- start-up, retained state and resets ---------------------------------------------------------

void native_sim_register_cmdline_opts() { rtos_add_command_line_opts(port_opts); }

safe_mode_t port_init() {
    fl_retained_restore();
    k_thread_priority_set(k_current_get(), MAIN_THREAD_PRIORITY);
    port_tick_init();
    rtos_gpio_set_claim_query(iobroker_gpio_claimed);
    perfetto_emit_ferrolite_tracks();
    return SAFE_MODE_NONE;
}

void port_set_saved_word(uint32_t value) { fl_saved_word = value; }
uint32_t port_get_saved_word() { return fl_saved_word; }
void port_commit_saved_word() { fl_retained_save(); }

void fl_retained_restore() {
    if (!have_retained_file()) {
        return;
    }
    int fd = open(native_sim_retained_memory, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    // A short file leaves zeros in the rest; a long one gives its first 8 bytes.
    fl_retained_data_t rec;
    std::memset(&rec, 0, sizeof(rec));
    ssize_t n = read(fd, &rec, sizeof(rec));
    (void)n;
    close(fd);
    fl_saved_word = rec.saved_word;
    native_sim_reset_port_count = rec.port_reset_count;
}

void fl_retained_save() {
    if (!have_retained_file()) {
        return;
    }
    int fd = open(native_sim_retained_memory, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, RETAINED_FILE_MODE);
    if (fd < 0) {
        return;
    }
    fl_retained_data_t rec = {fl_saved_word, native_sim_reset_port_count};
    ssize_t n = write(fd, &rec, sizeof(rec));
    (void)n;
    close(fd);
}

void reset_cpu() {
    fl_retained_save();
    sys_reboot(SYS_REBOOT_WARM);
}

void reset_port() {
    watchdog_reset();
    native_sim_reset_port_count++;
    if (native_sim_port_resets != INT32_MAX && native_sim_port_resets > 0 &&
        native_sim_reset_port_count >= (uint32_t)native_sim_port_resets + 1) {
        printk("posix: exiting after %d port resets\n", native_sim_port_resets);
        rtos_exit(0);
    }
}

bool stack_ok() { return true; }

void board_init() { board_pick_globals(); }
void reset_board() {}
void reset_port_early() {}
void port_gc_deinit() {}
void port_gc_collect() {}
void stack_init() {}
void assert_heap_ok() {}
void port_boot_info() {}
void init_rxtx_leds() {}
void toggle_rx_led() {}
void toggle_tx_led() {}
void perfetto_emit_ferrolite_tracks() {}
void perfetto_emit_outer_heap_stats() {}
bool port_boot_button_pressed() { return false; }
uint8_t get_status_brightness() { return 0; }

// --- time base ---------------------------------------------------------------------------------

namespace {

constexpr uint32_t SUBTICKS_PER_SECOND = 32768;
constexpr uint32_t SUBTICKS_PER_RAW_TICK = 32;
constexpr uint32_t RAW_TICKS_PER_SECOND = 1024;
// The tick timer's period: 10 RTOS ticks, one millisecond.
constexpr k_timeout_t TICK_PERIOD = K_TICKS(10);
constexpr uint32_t MAIN_NEEDED_BIT = 1;

k_event main_needed;  // bit 0: the main thread is wanted

// The idle deadline: the time-out and the point in RTOS ticks it stands for.
k_timeout_t idle_deadline = K_FOREVER;
int64_t idle_deadline_point = INT64_MAX;

}  // namespace

uint64_t port_get_raw_ticks(uint8_t *subticks) {
    k_busy_wait(100);
    int64_t sub = k_uptime_ticks() * SUBTICKS_PER_SECOND / CONFIG_SYS_CLOCK_TICKS_PER_SEC;
    if (subticks != nullptr) {
        *subticks = (uint8_t)(sub % SUBTICKS_PER_RAW_TICK);
    }
    return (uint64_t)sub / SUBTICKS_PER_RAW_TICK;
}

void port_tick_init() { k_timer_init(&tick_timer, [](k_timer *) { supervisor_tick(); }, nullptr); }
void port_enable_tick() { k_timer_start(&tick_timer, TICK_PERIOD, TICK_PERIOD); }
void port_disable_tick() { k_timer_stop(&tick_timer); }

void port_interrupt_after_ticks(uint32_t ticks) {
    int64_t rtos_ticks = (int64_t)((uint64_t)ticks * CONFIG_SYS_CLOCK_TICKS_PER_SEC / RAW_TICKS_PER_SECOND);
    int64_t point = k_uptime_ticks() + rtos_ticks;
    if (point < idle_deadline_point) {
        idle_deadline_point = point;
        idle_deadline = K_TIMEOUT_ABS_TICKS(point);
    }
}

void port_idle_until_interrupt() {
    // A wake-up given since the last idle ended leaves its bit set: the wait
    // ends at once. The bits are cleared as the wait ends.
    k_event_wait(&main_needed, 0xFFFFFFFFu, false, idle_deadline);
    k_event_set(&main_needed, 0);
    idle_deadline = K_FOREVER;
    idle_deadline_point = INT64_MAX;
}

void port_wake_main_task() { k_event_post(&main_needed, MAIN_NEEDED_BIT); }
void port_wake_main_task_from_isr() { k_event_post(&main_needed, MAIN_NEEDED_BIT); }
void port_task_sleep_ms(uint32_t msecs) { k_msleep((int32_t)msecs); }
