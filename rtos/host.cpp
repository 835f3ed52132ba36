// The console line over standard input and output, the terminal's raw mode
// and its restoration, pacing against the wall clock, and process exit. One
// host thread watches standard input and only raises a flag; the main thread
// reads the bytes itself at its host polls.
#include "rtos/host.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "rtos/kernel.h"

rtos_host_poll_state_t rtos_host_poll_state;

namespace {

// Output held before a host poll pushes it out without being asked.
constexpr size_t TX_BUFFER = 64 * 1024;
constexpr size_t TX_EAGER = 4096;
// Host polls that buffered output may wait through.
constexpr int TX_MAX_AGE = 8;
// Simulated time behind the wall clock is caught up on up to this much;
// beyond it (a host that suspended the process, or starved it for long) it
// is dropped, so that the board's timers do not then run in a long burst.
constexpr int64_t PACE_CATCH_UP_LIMIT_NS = 2000 * 1000000LL;
// Simulated time between two pace points that look at the wall clock: an
// idle console wakes the host thread this often (input wakes it at once).
constexpr int64_t PACE_INTERVAL_NS = 10 * 1000000;
constexpr int IN_FD = 0;
constexpr int OUT_FD = 1;

// What the kernel's inline rtos_host_poll_idle reads lives in
// rtos_host_poll_state; the references name its fields here.
bool &initialized = rtos_host_poll_state.initialized;
// Standard input is a regular file or /dev/null: always readable, all it
// holds there from the start. It is read at host polls with its flag kept
// up and no watcher, so the board meets its bytes and its end at the same
// simulated times at every run, however late a watcher thread would be
// scheduled on a loaded host.
bool always_ready;
// A change that may give the next poll work (see may_work).
void may_work() { rtos_host_poll_state.may_work = true; }
bool pacing;
// The last byte written to standard output, and whether the board set the
// terminal's title: the quit key leaves the terminal on a line of its own.
uint8_t last_out = '\n';
bool title_set;
bool is_tty;
bool input_ended;
int eof_byte = -1;
bool &eof_armed = rtos_host_poll_state.eof_armed;
struct termios saved_termios;
bool termios_saved;

// Console input between the host and the UART.
uint8_t rx_buf[RTOS_HOST_RX_BUFFER];
size_t rx_head;
size_t &rx_count = rtos_host_poll_state.rx_count;

// Bytes on the line the console has had no room for yet (rtos_host_line_send,
// released held input), and standard input held for the next interval.
std::deque<uint8_t> line_queue;
size_t &line_len = rtos_host_poll_state.line_len;
bool input_held;
std::string held_input;
bool held_eof;  // standard input ended while held

// Console output.
uint8_t tx_buf[TX_BUFFER];
volatile size_t &tx_len = rtos_host_poll_state.tx_len;
int tx_age;
bool capture;
uint8_t cap_buf[TX_BUFFER];
size_t cap_len;
// What the board sent, kept for a control client (rtos_host_record_sent).
bool recording;
std::string sent;
uint64_t sent_dropped;

// The watcher thread raises input_ready when standard input is readable and
// waits for the main thread to re-arm it after reading. Plain pthread
// objects: nothing of them is torn down at exit while the watcher waits.
std::atomic<bool> &input_ready = rtos_host_poll_state.input_ready;
pthread_mutex_t watch_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t watch_cv;  // re-arm (to the watcher) and ready (to the main thread), on the monotonic clock
bool watch_armed = true;
// Another host thread's input waits (rtos_host_notify).
std::atomic<bool> notified;
// Until this wall time a wait first spins on the flags before it sleeps
// (rtos_host_expect_input): the input then needs no wake-up.
int64_t spin_until_wall;

void (*pollers[RTOS_HOST_MAX_HOOKS])();
int &poller_count = rtos_host_poll_state.poller_count;
void (*exit_hooks[RTOS_HOST_MAX_HOOKS])();
int exit_hook_count;

void run_exit_hooks() {
    for (int i = 0; i < exit_hook_count; i++) {
        exit_hooks[i]();
    }
}

// Pacing anchor: simulated and wall time taken together.
int64_t anchor_sim, anchor_wall;
int64_t last_pace_sim = INT64_MIN / 2;
int64_t next_pace_ns;
// The board thread's processor time when it last paced.
int64_t last_pace_cpu;

int64_t thread_cpu_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

void restore_terminal() {
    if (termios_saved) {
        tcsetattr(IN_FD, TCSAFLUSH, &saved_termios);
    }
}

// Async-signal-safe: plain writes.
void write_all(const uint8_t *p, size_t n) {
    if (n != 0) {
        last_out = p[n - 1];
    }
    while (n > 0) {
        ssize_t w = write(OUT_FD, p, n);
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // a closed or failing output drops what is left
        }
        p += w;
        n -= (size_t)w;
    }
}

void fatal_signal(int sig) {
    run_exit_hooks();
    size_t n = tx_len;
    tx_len = 0;
    write_all(tx_buf, n);
    restore_terminal();
    signal(sig, SIG_DFL);
    raise(sig);
}

void at_exit() {
    run_exit_hooks();
    rtos_host_flush();
    restore_terminal();
}

void enter_raw_mode() {
    if (tcgetattr(IN_FD, &saved_termios) != 0) {
        return;
    }
    termios_saved = true;
    struct termios raw = saved_termios;
    raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~OPOST;
    raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(IN_FD, TCSAFLUSH, &raw);
}

// Raises a flag that ends the main thread's wait. The flag is set under the
// mutex, so a main thread that looked at it and found it down is already in
// its wait when the broadcast comes; the broadcast is made after the unlock,
// so that the woken thread does not wait for the mutex in turn.
void raise_flag(std::atomic<bool> &flag) {
    pthread_mutex_lock(&watch_mutex);
    flag.store(true, std::memory_order_release);
    pthread_mutex_unlock(&watch_mutex);
    pthread_cond_broadcast(&watch_cv);
}

void *watcher(void *) {
    for (;;) {
        pthread_mutex_lock(&watch_mutex);
        while (!watch_armed) {
            pthread_cond_wait(&watch_cv, &watch_mutex);
        }
        watch_armed = false;
        pthread_mutex_unlock(&watch_mutex);
        struct pollfd p = {IN_FD, POLLIN, 0};
        while (poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        raise_flag(input_ready);
    }
    return nullptr;
}

void rearm_watcher() {
    if (always_ready) {
        return;
    }
    pthread_mutex_lock(&watch_mutex);
    input_ready.store(false, std::memory_order_relaxed);
    watch_armed = true;
    pthread_cond_broadcast(&watch_cv);
    pthread_mutex_unlock(&watch_mutex);
}

// True when standard input is a regular file or the null device.
bool input_always_ready() {
    struct stat in, null;
    if (fstat(IN_FD, &in) != 0) {
        return false;
    }
    if (S_ISREG(in.st_mode)) {
        return true;
    }
    return S_ISCHR(in.st_mode) && stat("/dev/null", &null) == 0 && in.st_rdev == null.st_rdev;
}

void start_watcher() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&watch_cv, &attr);
    pthread_condattr_destroy(&attr);
    if (always_ready) {
        input_ready.store(true, std::memory_order_release);
        return;
    }
    pthread_t th;
    if (pthread_create(&th, nullptr, watcher, nullptr) == 0) {
        pthread_detach(th);
    }
}

void rx_push(const uint8_t *data, size_t n) {
    for (size_t i = 0; i < n && rx_count < RTOS_HOST_RX_BUFFER; i++) {
        rx_buf[(rx_head + rx_count) % RTOS_HOST_RX_BUFFER] = data[i];
        rx_count++;
    }
    rtos_irq_request();
}

// Before the quit key ends the board: the board's last line is ended and
// the title it set is cleared, so the shell's prompt starts on a fresh line
// under the terminal's own title.
void leave_terminal() {
    rtos_host_flush();
    if (last_out != '\n') {
        write_all((const uint8_t *)"\r\n", 2);
    }
    if (title_set) {
        static const char clear_title[] = "\x1b]0;\x1b\\";
        write_all((const uint8_t *)clear_title, sizeof clear_title - 1);
    }
}

// Ends the board on the quit key, when standard input is a terminal: the
// bytes before it are kept ([n] becomes their count).
void quit_on_key(const uint8_t *data, size_t *n) {
    if (!is_tty) {
        return;
    }
    const void *q = std::memchr(data, RTOS_HOST_QUIT_KEY, *n);
    if (q != nullptr) {
        *n = (size_t)((const uint8_t *)q - data);
        leave_terminal();
        rtos_exit(0);
    }
}

// The end of standard input: the watcher stays parked.
void input_end() {
    pthread_mutex_lock(&watch_mutex);
    input_ready.store(false, std::memory_order_relaxed);
    pthread_mutex_unlock(&watch_mutex);
}

void mark_input_ended() {
    input_ended = true;
    eof_armed = eof_byte >= 0;
    may_work();
}

// Room for standard input now: the console's (none while line bytes queue
// before it), or the holding buffer's while input is held. On a terminal a
// full console still takes one byte per poll (dropped by the UART as the
// hardware would) so that Ctrl-C and the quit key always get through.
size_t input_room() {
    size_t room = input_held ? RTOS_HOST_HELD_MAX - held_input.size() : line_len != 0 ? 0 : rtos_host_rx_room();
    if (room == 0 && is_tty && (input_held || rx_count < RTOS_HOST_RX_BUFFER)) {
        room = 1;
    }
    return room;
}

// Reads what the console (or, while input is held, the holding buffer) can take.
void take_input() {
    size_t room = input_room();
    if (room == 0) {
        return;  // left in the host's pipe until there is room
    }
    uint8_t tmp[RTOS_HOST_RX_BUFFER];
    ssize_t n = read(IN_FD, tmp, room < sizeof tmp ? room : sizeof tmp);
    if (n == 0) {
        input_end();
        if (input_held) {
            held_eof = true;
        } else {
            mark_input_ended();
        }
        return;
    }
    if (n > 0) {
        size_t keep = (size_t)n;
        quit_on_key(tmp, &keep);
        if (!input_held) {
            rx_push(tmp, keep);
        } else if (held_input.size() < RTOS_HOST_HELD_MAX) {
            held_input.append((const char *)tmp, keep);
        }
    }
    rearm_watcher();
}

// Moves line bytes to the console as far as its room goes.
void feed_line() {
    size_t n = rtos_host_rx_room();
    n = n < line_queue.size() ? n : line_queue.size();
    if (n == 0) {
        return;
    }
    uint8_t tmp[RTOS_HOST_RX_BUFFER];
    std::copy(line_queue.begin(), line_queue.begin() + (std::ptrdiff_t)n, tmp);
    line_queue.erase(line_queue.begin(), line_queue.begin() + (std::ptrdiff_t)n);
    line_len = line_queue.size();
    rx_push(tmp, n);
}

// Output is buffered again: its age counts from here, and polls have it to push out.
void tx_started() {
    tx_age = 0;
    may_work();
}

void record(const uint8_t *data, size_t n) {
    if (!recording) {
        return;
    }
    sent.append((const char *)data, n);
    if (sent.size() > RTOS_HOST_SENT_MAX) {
        size_t over = sent.size() - RTOS_HOST_SENT_MAX;
        sent.erase(0, over);
        sent_dropped += over;
    }
}

// While input is expected (and up to [deadline]), spins until a flag is up,
// giving the processor to any other thread that wants it. It only delays
// the wait below, which then finds the flag under the mutex and consumes it
// as ever; it consumes nothing itself.
void spin_for_flags(bool can_take, int64_t deadline) {
    if (spin_until_wall < deadline) {
        deadline = spin_until_wall;
    }
    while (rtos_host_wall_ns() < deadline) {
        if (notified.load(std::memory_order_relaxed) || (can_take && input_ready.load(std::memory_order_relaxed))) {
            return;
        }
        sched_yield();
    }
}

}  // namespace

void rtos_host_init(bool pace) {
    pacing = pace;
    if (initialized) {
        return;
    }
    initialized = true;
    is_tty = isatty(IN_FD) == 1;
    always_ready = !is_tty && input_always_ready();
    if (is_tty) {
        enter_raw_mode();
    }
    std::atexit(at_exit);
    const int fatal[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
    for (int sig : fatal) {
        signal(sig, fatal_signal);
    }
    signal(SIGPIPE, SIG_IGN);
    start_watcher();
    anchor_wall = rtos_host_wall_ns();
    anchor_sim = rtos_now();
}

bool rtos_host_pacing() { return pacing; }
bool rtos_host_trace_needs_cr() { return termios_saved && isatty(2) == 1; }
void rtos_host_set_pacing(bool pace) { pacing = pace; }
bool rtos_host_input_ended() { return input_ended; }

void rtos_host_set_eof_byte(int byte) {
    eof_byte = byte;
    eof_armed = input_ended && eof_byte >= 0;
    may_work();
}

int64_t rtos_host_wall_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

void rtos_host_poll(bool waiting) {
    if (!initialized) {
        return;
    }
    if (line_len != 0) {
        feed_line();
    }
    if (input_ready.load(std::memory_order_acquire) && !input_ended) {
        take_input();
    }
    if (eof_armed && rx_count == 0 && line_len == 0 && rtos_host_rx_room() > 0) {
        uint8_t b = (uint8_t)eof_byte;
        rx_push(&b, 1);
    }
    if (tx_len != 0 && (waiting || tx_len >= TX_EAGER || ++tx_age >= TX_MAX_AGE)) {
        rtos_host_flush();
    }
    for (int i = 0; i < poller_count; i++) {
        pollers[i]();
    }
}

int64_t rtos_host_wait(int64_t wall_ns) {
    rtos_host_flush();
    if (!initialized) {
        if (wall_ns < 0) {
            std::fprintf(stderr, "rtos: the main thread waits for ever with nothing scheduled\n");
            rtos_exit(3);
        }
        return wall_ns;
    }
    int64_t start = rtos_host_wall_ns();
    // Input counts only when there is room for some of it.
    bool can_take = !input_ended && input_room() > 0;
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    if (wall_ns >= 0) {
        int64_t ns = until.tv_nsec + wall_ns % 1000000000;
        until.tv_sec += wall_ns / 1000000000 + ns / 1000000000;
        until.tv_nsec = ns % 1000000000;
    }
    bool woken = false;
    spin_for_flags(can_take, wall_ns < 0 ? INT64_MAX : start + wall_ns);
    pthread_mutex_lock(&watch_mutex);
    for (;;) {
        woken = (can_take && input_ready.load(std::memory_order_relaxed)) ||
                notified.exchange(false, std::memory_order_acq_rel);
        if (woken) {
            break;
        }
        if (wall_ns < 0) {
            pthread_cond_wait(&watch_cv, &watch_mutex);
        } else if (pthread_cond_timedwait(&watch_cv, &watch_mutex, &until) == ETIMEDOUT) {
            break;
        }
    }
    pthread_mutex_unlock(&watch_mutex);
    int64_t spent = rtos_host_wall_ns() - start;
    if (wall_ns >= 0 && !woken) {
        spent = wall_ns;
    }
    return spent;
}

namespace {

// How far simulated time is behind the wall clock now, after what pacing
// forgives, with the anchor moved to now. Lag is forgiven up to the
// processor time the board thread used since it last paced (a computation:
// console waits do not spin to catch up on it, and a program's sleep after
// it takes its full length); wall time the board spent off the processor,
// in its own waits or held off by other processes on a loaded host, is
// caught up on, else each late wake-up would leave the board clock behind
// the wall clock for good. Simulated time ahead (busy waits) is waited out
// by a pace point soon after the last, and forgiven after a stretch without
// one and by an idle, which waits its own span.
int64_t pace_behind(bool idle) {
    int64_t wall = rtos_host_wall_ns();
    int64_t behind = (wall - anchor_wall) - (rtos_now() - anchor_sim);
    if (behind < 0) {
        if (idle || rtos_now() - last_pace_sim > 2 * PACE_INTERVAL_NS) {
            behind = 0;
        }
    } else {
        int64_t ran = thread_cpu_ns() - last_pace_cpu;
        behind -= ran < 0 ? 0 : ran < behind ? ran : behind;
        if (behind > PACE_CATCH_UP_LIMIT_NS) {
            behind = PACE_CATCH_UP_LIMIT_NS;
        }
    }
    anchor_sim = rtos_now();
    anchor_wall = wall - behind;
    return behind;
}

void paced(int64_t sim_end) {
    last_pace_sim = sim_end;
    last_pace_cpu = thread_cpu_ns();
}

}  // namespace

void rtos_pace_point() {
    if (!pacing || !initialized || rtos_now() < next_pace_ns) {
        return;
    }
    int64_t ahead = -pace_behind(false);
    if (ahead > 0 && rtos_host_wait(ahead) < ahead) {
        // Woken by input: the loop's next busy wait looks at the host,
        // not the host poll up to a simulated millisecond later.
        rtos_poll_host_soon();
    }
    paced(rtos_now());
    next_pace_ns = rtos_now() + PACE_INTERVAL_NS;
}

int64_t rtos_host_pace_idle(int64_t span) {
    if (!initialized) {
        int64_t spent = rtos_host_wait(span);
        return spent < span ? spent : span;
    }
    int64_t behind = pace_behind(true);
    int64_t advance = span;
    if (span > behind) {
        int64_t wall = span - behind;
        int64_t spent = rtos_host_wait(wall);
        if (spent < wall) {
            advance = behind + spent;  // input ended the wait early
        }
    }
    paced(rtos_now() + advance);
    return advance;
}

size_t rtos_host_rx_count() { return rx_count; }

int rtos_host_rx_get() {
    if (rx_count == 0) {
        return -1;
    }
    uint8_t c = rx_buf[rx_head];
    rx_head = (rx_head + 1) % RTOS_HOST_RX_BUFFER;
    rx_count--;
    may_work();
    return c;
}

void rtos_host_set_rx_queue(const k_msgq *queue) {
    rtos_host_poll_state.rx_queue = queue;
    may_work();
}

void rtos_host_tx(const uint8_t *data, size_t len) {
    // Polled output hands over one byte at a time: its common case first.
    if (len == 1 && initialized && !capture && tx_len < TX_BUFFER) {
        if (tx_len == 0) {
            tx_started();
        }
        tx_buf[tx_len] = *data;
        tx_len = tx_len + 1;
        return;
    }
    if (capture) {
        size_t n = len < TX_BUFFER - cap_len ? len : TX_BUFFER - cap_len;
        std::memcpy(cap_buf + cap_len, data, n);
        cap_len += n;
        return;
    }
    if (!initialized) {
        std::fwrite(data, 1, len, stdout);
        std::fflush(stdout);
        return;
    }
    if (tx_len + len > TX_BUFFER) {
        rtos_host_flush();
        if (len > TX_BUFFER) {
            record(data, len);
            write_all(data, len);
            return;
        }
    }
    std::memcpy(tx_buf + tx_len, data, len);
    if (tx_len == 0) {
        tx_started();
    }
    tx_len = tx_len + len;
}

void rtos_host_flush() {
    size_t n = tx_len;
    if (n != 0) {
        tx_len = 0;
        record(tx_buf, n);
        write_all(tx_buf, n);
    }
}

bool rtos_host_line_send(const uint8_t *data, size_t n) {
    if (line_queue.size() + n > RTOS_HOST_LINE_MAX) {
        return false;
    }
    line_queue.insert(line_queue.end(), data, data + n);
    line_len = line_queue.size();
    feed_line();
    return true;
}

void rtos_host_hold_input(bool on) { input_held = on; }

void rtos_host_release_input() {
    line_queue.insert(line_queue.end(), held_input.begin(), held_input.end());
    held_input.clear();
    line_len = line_queue.size();
    if (held_eof) {
        held_eof = false;
        mark_input_ended();
    }
    feed_line();
}

void rtos_host_record_sent(bool on) { recording = on; }

uint64_t rtos_host_take_sent(std::vector<uint8_t> *out) {
    rtos_host_flush();
    out->insert(out->end(), sent.begin(), sent.end());
    sent.clear();
    uint64_t dropped = sent_dropped;
    sent_dropped = 0;
    return dropped;
}

void rtos_host_note_title(bool set) { title_set = set; }

void rtos_host_notify() { raise_flag(notified); }

void rtos_host_expect_input(int64_t wall_ns) {
    int64_t until = rtos_host_wall_ns() + wall_ns;
    if (until > spin_until_wall) {
        spin_until_wall = until;
    }
}

void rtos_host_add_poller(void (*fn)()) {
    if (poller_count < RTOS_HOST_MAX_HOOKS) {
        pollers[poller_count++] = fn;
        may_work();
    }
}

void rtos_host_at_exit(void (*fn)()) {
    if (exit_hook_count < RTOS_HOST_MAX_HOOKS) {
        exit_hooks[exit_hook_count++] = fn;
    }
}

void rtos_exit(int status) {
    run_exit_hooks();
    rtos_host_flush();
    restore_terminal();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

void rtos_host_inject_input(const uint8_t *data, size_t len) { rx_push(data, len); }

void rtos_host_capture_output(bool on) {
    capture = on;
    cap_len = 0;
}

size_t rtos_host_take_output(uint8_t *dst, size_t max) {
    size_t n = cap_len < max ? cap_len : max;
    std::memcpy(dst, cap_buf, n);
    std::memmove(cap_buf, cap_buf + n, cap_len - n);
    cap_len -= n;
    return n;
}
