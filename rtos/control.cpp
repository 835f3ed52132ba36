// The control socket: a reader thread that accepts the one client and only
// queues complete lines, and the board-thread side that parses each line,
// runs it through the table of requests and replies with the simulated
// time. A `wait` holds the requests after it until its time comes; a
// `batch` applies its requests at their simulated times from kernel timers.
// A client that holds the clock (`start` with `hold`) is a kernel time
// gate: the board runs only up to the time its waits grant, and its
// requests are served only while the board is stopped there.
#include "rtos/control.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "rtos/bus.h"
#include "rtos/control_ops.h"
#include "rtos/device.h"
#include "rtos/gpio.h"
#include "rtos/hardware.h"
#include "rtos/host.h"
#include "rtos/kernel.h"
#include "rtos/nets.h"
#include "rtos/trace.h"

namespace {

// The board's identifier, as the board module names it.
constexpr const char BOARD_ID[] = "native_nrf54lm20bsim";
constexpr size_t READ_CHUNK = 64 * 1024;
// A client that was answered often sends its next request at once: for
// this long (wall time) the reader and the board await it spinning rather
// than sleeping.
constexpr int64_t EXPECT_NEXT_NS = 200 * 1000;
// What the reader may have queued that the board's thread has not served
// (lines held behind a wait): past it the reader stops reading, and the
// client's further lines wait in the socket, as a pipe's do.
constexpr size_t QUEUED_MAX = 1 << 20;
// Simulated time the parts may take to settle from power-on before the
// client is served (an RC rise takes nanoseconds; a part that keeps a timer
// running is cut off here).
constexpr int64_t SETTLE_LIMIT_US = 1000;

// --- the reader thread ---------------------------------------------------------------------------

// What the reader hands to the board's thread, in arrival order.
enum class item_kind : uint8_t { line, overlong, gone, refused };
struct item {
    item_kind kind;
    std::string text;
    int fd;
};

std::string socket_path;
// The socket's file as bound: at exit the path is removed only while it is
// still this file (a later board may have bound its own socket there; the
// listening socket keeps its file's inode in use, so no other has its number).
dev_t socket_dev;
ino_t socket_ino;
int listen_fd = -1;
std::mutex queue_mutex;
std::deque<item> queue;
std::atomic<bool> queued;
// The bytes of the items queued and not yet served, and the reader's
// wake-up when they fall below QUEUED_MAX again.
std::atomic<size_t> queued_bytes;
int unblock_fd = -1;

size_t cost(const item &it) { return sizeof(item) + it.text.size(); }
bool reader_blocked() { return queued_bytes.load() >= QUEUED_MAX; }

// An item served or dropped by the board's thread.
void unqueue(const item &it) {
    size_t before = queued_bytes.fetch_sub(cost(it));
    if (before >= QUEUED_MAX && before - cost(it) < QUEUED_MAX) {
        uint64_t one = 1;
        (void)!write(unblock_fd, &one, sizeof one);
    }
}
// A client is connected: a new one is refused meanwhile. (The socket of
// one that left stays open until the board's thread has served or dropped
// all it sent, so the next client's socket is always another.)
bool client_busy;  // the reader's own

void push(item it) {
    queued_bytes.fetch_add(cost(it));
    {
        std::lock_guard<std::mutex> lock(queue_mutex);
        queue.push_back(std::move(it));
        queued.store(true, std::memory_order_release);
    }
    rtos_host_notify();
}

// Splits what the client sent into lines; a line over the limit is
// dropped up to its end and reported as one item.
struct line_splitter {
    std::string partial;
    bool skipping = false;

    void feed(int fd, const char *data, size_t n) {
        for (size_t i = 0; i < n;) {
            const char *nl = static_cast<const char *>(std::memchr(data + i, '\n', n - i));
            size_t end = nl != nullptr ? (size_t)(nl - data) : n;
            if (!skipping) {
                partial.append(data + i, end - i);
                if (partial.size() > RTOS_CONTROL_MAX_LINE) {
                    skipping = true;
                    partial.clear();
                }
            }
            if (nl == nullptr) {
                return;
            }
            if (skipping) {
                push({item_kind::overlong, "", fd});
            } else {
                if (!partial.empty() && partial.back() == '\r') {
                    partial.pop_back();
                }
                push({item_kind::line, std::move(partial), fd});
            }
            partial.clear();
            skipping = false;
            i = end + 1;
        }
    }
};

// Reads what the client sent; false when it has gone. A client often sends
// its next request as soon as it has the reply: for EXPECT_NEXT_NS after
// each read the reader goes on reading without sleeping in poll (yielding
// the processor meanwhile), so that the request needs no wake-up.
bool take_from_client(int fd, char *buf, line_splitter &split) {
    ssize_t r = read(fd, buf, READ_CHUNK);
    if (r < 0 && errno == EINTR) {
        return true;
    }
    if (r <= 0) {
        return false;
    }
    split.feed(fd, buf, (size_t)r);
    int64_t until = rtos_host_wall_ns() + EXPECT_NEXT_NS;
    while (rtos_host_wall_ns() < until && !reader_blocked()) {
        r = recv(fd, buf, READ_CHUNK, MSG_DONTWAIT);
        if (r > 0) {
            split.feed(fd, buf, (size_t)r);
            until = rtos_host_wall_ns() + EXPECT_NEXT_NS;
        } else if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            break;  // the end is seen by the next poll
        } else {
            sched_yield();
        }
    }
    return true;
}

void *reader(void *) {
    int fd = -1;
    line_splitter split;
    std::unique_ptr<char[]> buf(new char[READ_CHUNK]);
    for (;;) {
        // Blocked, the reader still sees the client leave (its unread
        // lines go with it).
        bool blocked = reader_blocked();
        struct pollfd p[3] = {{listen_fd, POLLIN, 0}, {unblock_fd, POLLIN, 0}, {fd, (short)(blocked ? 0 : POLLIN), 0}};
        if (poll(p, fd >= 0 ? 3 : 2, -1) < 0) {
            continue;  // EINTR
        }
        if ((p[1].revents & POLLIN) != 0) {
            uint64_t n;
            (void)!read(unblock_fd, &n, sizeof n);
        }
        // The client's end is seen before a new client: one that leaves
        // and comes back is not refused (the last lines of one that has hung
        // up are read to its end first).
        bool hung_up = fd >= 0 && (p[2].revents & (POLLHUP | POLLERR)) != 0;
        bool readable = hung_up || (fd >= 0 && (p[2].revents & POLLIN) != 0);
        if (blocked ? hung_up : readable && !take_from_client(fd, buf.get(), split)) {
            push({item_kind::gone, "", fd});  // the board's thread closes it
            fd = -1;
            client_busy = false;
            continue;
        }
        if (hung_up) {
            continue;
        }
        if ((p[0].revents & POLLIN) != 0) {
            int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                if (client_busy) {
                    push({item_kind::refused, "", c});
                } else {
                    client_busy = true;
                    fd = c;
                    split = line_splitter();
                }
            }
        }
    }
    return nullptr;
}

// --- replies -------------------------------------------------------------------------------------

int client_fd = -1;  // the board thread's view: replies go there

// Sends a reply line (ended by its newline) in one call where it can.
void send_text(int fd, const std::string &text) {
    size_t off = 0;
    while (off < text.size()) {
        ssize_t w = send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return;  // the client went away: its end is queued by the reader
        }
        off += (size_t)w;
    }
}

void send_line(int fd, const hw_json &reply) {
    std::string text = reply.dump(-1, ' ', false, hw_json::error_handler_t::replace);
    text += '\n';
    send_text(fd, text);
}

// An object with room for [n] members: its members are kept in a vector
// whose growth copies them (their names are constant).
hw_json object_with_room(size_t n) {
    hw_json o = hw_json::object();
    o.get_ref<hw_json::object_t &>().reserve(n);
    return o;
}

// Room for the head and the members of most replies.
constexpr size_t REPLY_ROOM = 12;

hw_json reply_head(const hw_json &id, bool ok) {
    hw_json r = object_with_room(REPLY_ROOM);
    r["id"] = id;
    r["ok"] = ok;
    r["t_ns"] = rtos_now();
    return r;
}

void reply_error(int fd, const hw_json &id, const std::string &error) {
    hw_json r = reply_head(id, false);
    r["error"] = error;
    send_line(fd, r);
}

// --- the requests --------------------------------------------------------------------------------

bool started;

// --- the held clock --------------------------------------------------------------------------------

// The client holds the clock until its start, so that nothing moves while
// it sets the initial conditions (a wait lets the parts run to its time),
// and for the board's life after a start with "hold".
bool held;              // the client holds the clock
bool hold_chosen;       // ... because the start chose it
bool held_stopped;      // the board is stopped at the grant: the client's requests are served
int64_t held_until_ns;  // the board runs up to here
void serve_backlog();

int64_t held_limit() { return held_until_ns; }
void held_block();
const rtos_time_gate held_gate = {held_limit, held_block};

void hold_clock() {
    held = true;
    held_until_ns = rtos_now();
    // At a stop it shares with the radio peer, the client is served first.
    rtos_time_gate_add(&held_gate, true);
}

void free_clock() {
    held = false;
    held_until_ns = INT64_MAX;
    rtos_time_gate_remove(&held_gate);
}

// The client keeps the clock after the start: the board's idles take no
// wall time, standard input waits for the intervals the client grants, and
// the entropy source repeats, so that a session repeats byte for byte.
void keep_holding() {
    hold_chosen = true;
    rtos_host_set_pacing(false);
    rtos_host_hold_input(true);
    rtos_entropy_make_repeatable();
}

// Each net's drive by the test, attached on first use.
std::vector<std::unique_ptr<net_driver>> test_drives;

net_driver *test_drive(int net) {
    if ((size_t)net >= test_drives.size()) {
        test_drives.resize(nets_count());
    }
    if (!test_drives[net]) {
        test_drives[net] = std::make_unique<net_driver>();
        net_driver_attach(test_drives[net].get(), net, net_driver_kind::test, nullptr);
    }
    return test_drives[net].get();
}

using outcome = rtos_control_outcome;
using request = rtos_control_request;

outcome fail(request &r, const std::string &message) { return rtos_control_fail(r, message); }

outcome fail_fields(request &r) { return fail(r, r.fields.error()); }

bool integer(request &r, const char *key, int64_t *out, int64_t min, int64_t max, bool required, int64_t dflt) {
    return rtos_control_integer(r, key, out, min, max, required, dflt);
}

hw_part *named_part(request &r, const char *key) { return rtos_control_part(r, key); }

outcome op_hello(request &r) {
    hw_json nets = hw_json::array(), parts = hw_json::array();
    for (int n = 0; n < nets_count(); n++) {
        nets.push_back(net_name(n));
    }
    for (size_t i = 0; i < rtos_hardware_part_count(); i++) {
        hw_part *p = rtos_hardware_part_at(i);
        parts.push_back({{"name", p->name}, {"model", p->model->model}});
    }
    r.reply["board"] = BOARD_ID;
    r.reply["vdd"] = NET_VDD;
    r.reply["started"] = started;
    r.reply["hold"] = hold_chosen;
    r.reply["nets"] = std::move(nets);
    r.reply["parts"] = std::move(parts);
    hw_json list = hw_json::array();
    for (size_t i = 0; i < rtos_bus_count(); i++) {
        const rtos_bus *b = rtos_bus_at(i);
        hw_json lines = hw_json::array();
        for (int n : b->lines) {
            lines.push_back(net_name(n));
        }
        list.push_back({{"name", b->name}, {"kind", b->kind->kind}, {"speed", b->speed}, {"lines", lines}});
    }
    r.reply["buses"] = std::move(list);
    return outcome::ok;
}

// `start`: the board boots; "hold" (the first start's choice, false by
// default) gives the client the clock.
outcome op_start(request &r) {
    bool hold;
    if (!r.fields.boolean("hold", &hold, hold_chosen)) {
        return fail_fields(r);
    }
    if (started && hold != hold_chosen) {
        return fail(r, std::string("hold: the board started with the clock ") + (hold_chosen ? "held" : "free") +
                           "; the first start chooses");
    }
    if (!started) {
        started = true;
        if (hold) {
            keep_holding();
        } else {
            free_clock();
        }
    }
    r.reply["started"] = true;
    r.reply["hold"] = hold_chosen;
    return outcome::ok;
}

outcome op_drive(request &r) {
    int net;
    if (!r.fields.net("net", &net)) {
        return fail_fields(r);
    }
    auto lv = r.j.find("level");
    if (lv == r.j.end() || !(lv->is_boolean() || (lv->is_number_integer() && (*lv == 0 || *lv == 1)))) {
        return fail(r, "level: 0, 1, true or false is expected");
    }
    bool high = lv->is_boolean() ? lv->get<bool>() : *lv == 1;
    double ohms = NET_TEST_STRONG_OHMS;
    auto st = r.j.find("strength");
    if (st != r.j.end() && r.j.contains("ohms")) {
        return fail(r, "give \"strength\" or \"ohms\", not both");
    }
    if (st != r.j.end()) {
        if (*st == "strong") {
            ohms = NET_TEST_STRONG_OHMS;
        } else if (*st == "weak") {
            ohms = NET_TEST_WEAK_OHMS;
        } else {
            return fail(r, "strength: \"strong\" or \"weak\" is expected");
        }
    } else if (!r.fields.number("ohms", &ohms, 1e-3, 1e12, false, NET_TEST_STRONG_OHMS)) {
        return fail_fields(r);
    }
    if (r.apply) {
        net_driver_set(test_drive(net), true, high ? NET_VDD : 0.0, ohms);
    }
    return outcome::ok;
}

outcome act_on_part(request &r, const char *key, bool (hw_part::*action)(bool, bool), bool on, const char *what) {
    hw_part *p = named_part(r, key);
    if (p == nullptr) {
        return outcome::failed;
    }
    if (!(p->*action)(on, r.apply)) {
        return fail(r, "part " + hw_quoted(p->name) + " (" + p->model->model + ") cannot be " + what);
    }
    return outcome::ok;
}

// A press or release of a part: its key selector and bounce are the part's to read.
outcome press_part(request &r, bool pressed) {
    hw_part *p = named_part(r, "part");
    if (p == nullptr) {
        return outcome::failed;
    }
    std::string error;
    if (!p->press_request(r.j, pressed, r.apply, &error)) {
        return fail(r, error);
    }
    return outcome::ok;
}

outcome op_press(request &r) { return press_part(r, true); }

outcome op_turn(request &r) {
    hw_part *p = named_part(r, "part");
    if (p == nullptr) {
        return outcome::failed;
    }
    std::string error;
    if (!p->turn(r.j, r.apply, &error)) {
        return fail(r, error);
    }
    return outcome::ok;
}

outcome op_release(request &r) {
    bool has_net = r.j.contains("net"), has_part = r.j.contains("part");
    if (has_net == has_part) {
        return fail(r, "release takes \"net\" (the test's drive) or \"part\" (a button)");
    }
    if (has_part) {
        return press_part(r, false);
    }
    int net;
    if (!r.fields.net("net", &net)) {
        return fail_fields(r);
    }
    if (r.apply && (size_t)net < test_drives.size() && test_drives[net]) {
        net_driver_set(test_drives[net].get(), false, 0.0, 0.0);
    }
    return outcome::ok;
}

outcome op_touch(request &r) {
    bool on;
    if (!r.fields.boolean("on", &on, true)) {
        return fail_fields(r);
    }
    return act_on_part(r, "pad", &hw_part::touch, on, "touched");
}

// `console`: "send" (text or a list of bytes) puts the bytes on the
// console's receive line now, as if typed (in a batch, at a chosen
// simulated time: a Ctrl-C mid-transfer); "take" answers (and forgets) what
// the board has sent on the console so far, as "taken" with "dropped" (the
// bytes lost past the record's size since the last take).
outcome op_console(request &r) {
    std::vector<uint8_t> bytes;
    bool has_send = r.j.contains("send"), take;
    if (has_send && !rtos_control_bytes(r, "send", &bytes)) {
        return outcome::failed;
    }
    if (!rtos_control_take(r, &take)) {
        return outcome::failed;
    }
    if (!has_send && !take) {
        return fail(r, "console takes \"send\" (a string or a list of bytes), \"take\" (true) or both");
    }
    if (!r.apply) {
        return outcome::ok;
    }
    if (!rtos_host_line_send(bytes.data(), bytes.size())) {
        return fail(r, "send: the console line already holds bytes the board has not taken; over " +
                           std::to_string(RTOS_HOST_LINE_MAX) + " bytes would wait");
    }
    if (take) {
        std::vector<uint8_t> out;
        uint64_t dropped = rtos_host_take_sent(&out);
        rtos_control_put_bytes(r.text, "taken", out);
        r.reply["dropped"] = dropped;
    }
    return outcome::ok;
}

const char *pull_name(gpio_flags_t f) {
    return (f & GPIO_PULL_UP) != 0 ? "up" : (f & GPIO_PULL_DOWN) != 0 ? "down" : nullptr;
}

const char *interrupt_name(gpio_flags_t f) {
    if ((f & GPIO_INT_ENABLE) == 0) {
        return "none";
    }
    bool rise = (f & GPIO_INT_HIGH_1) != 0, fall = (f & GPIO_INT_LOW_0) != 0;
    return rise && fall ? "both" : rise ? "rising" : "falling";
}

// --- reply text written directly ------------------------------------------------------------------
// The frequent replies are written as text, as the documents' dump would
// write them, without building a document first.

void put_int(std::string &out, int64_t v) {
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void put_double(std::string &out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[64];
    out.append(buf, nlohmann::detail::to_chars(buf, buf + sizeof buf, v));
}

void put_bool(std::string &out, bool v) { out += v ? "true" : "false"; }

void put_string(std::string &out, const char *s) {
    for (const char *p = s; *p != '\0'; p++) {
        unsigned char c = (unsigned char)*p;
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
            out += hw_json(s).dump(-1, ' ', false, hw_json::error_handler_t::replace);
            return;
        }
    }
    out += '"';
    out += s;
    out += '"';
}

// "key": (a member's name and its colon, after a comma unless it is the first).
void put_key(std::string &out, const char *key) {
    char last = out.empty() ? '{' : out.back();
    if (last != '{' && last != '[') {
        out += ',';
    }
    out += '"';
    out += key;
    out += "\":";
}

// The board's side of a net that is a board pin: null for any other net.
void put_board_driver(std::string &out, int net) {
    int port, line;
    rtos_gpio_line_info info;
    if (!net_line(net, &port, &line) || !rtos_gpio_line_state(port, (gpio_pin_t)line, &info)) {
        out += "null";
        return;
    }
    gpio_flags_t f = info.flags;
    const char *pull = pull_name(f);
    out += '{';
    put_key(out, "direction");
    put_string(out, (f & GPIO_OUTPUT) != 0 ? "output" : (f & GPIO_INPUT) != 0 ? "input" : "disconnected");
    put_key(out, "pull");
    if (pull != nullptr) {
        put_string(out, pull);
    } else {
        out += "null";
    }
    put_key(out, "open_drain");
    put_bool(out, (f & GPIO_OPEN_DRAIN) == GPIO_OPEN_DRAIN);
    put_key(out, "output_level");
    put_int(out, info.out_level);
    put_key(out, "claimed");
    put_bool(out, rtos_gpio_claimed(port, (gpio_pin_t)line));
    put_key(out, "interrupt");
    put_string(out, interrupt_name(info.int_flags));
    out += '}';
}

// The members of a read's reply (after the head): the net's level, volts,
// contention and who drives it.
void put_read(std::string &out, int net) {
    put_key(out, "level");
    put_int(out, net_level(net));
    put_key(out, "volts");
    put_double(out, net_volts(net));
    put_key(out, "contention");
    put_bool(out, net_contention(net));
    put_key(out, "floating");
    put_bool(out, net_floating(net));
    put_key(out, "drivers");
    out += '{';
    put_key(out, "board");
    put_board_driver(out, net);
    const net_driver *test = nullptr;
    for (const net_driver *d = net_drivers(net); d != nullptr; d = d->next) {
        if (d->kind == net_driver_kind::test && d->active) {
            test = d;
        }
    }
    put_key(out, "test");
    if (test != nullptr) {
        out += '{';
        put_key(out, "level");
        put_int(out, test->volts > NET_VDD / 2 ? 1 : 0);
        put_key(out, "ohms");
        put_double(out, test->ohms);
        out += '}';
    } else {
        out += "null";
    }
    put_key(out, "parts");
    out += '[';
    for (const net_driver *d = net_drivers(net); d != nullptr; d = d->next) {
        if (d->kind == net_driver_kind::part && d->active && d->owner != nullptr) {
            if (out.back() != '[') {
                out += ',';
            }
            put_string(out, d->owner);
        }
    }
    out += "]}";
}

outcome op_read(request &r) {
    int net;
    if (!r.fields.net("net", &net)) {
        return fail_fields(r);
    }
    // The same text as the quick path's (serve_read), taken into the reply.
    std::string text = "{";
    put_read(text, net);
    text += '}';
    hw_json members = hw_json::parse(text);
    for (auto &member : members.items()) {
        r.reply[member.key()] = std::move(member.value());
    }
    return outcome::ok;
}

outcome op_part(request &r) {
    hw_part *p = named_part(r, "name");
    if (p == nullptr) {
        return outcome::failed;
    }
    r.reply["model"] = p->model->model;
    p->report(r.reply);
    return outcome::ok;
}

// --- waits ----------------------------------------------------------------------------------------

k_timer wait_timer;
bool wait_pending;
hw_json wait_id;
void serve_backlog();

void wait_expired(k_timer *) {
    wait_pending = false;
    if (client_fd >= 0) {
        send_line(client_fd, reply_head(wait_id, true));
        rtos_host_expect_input(EXPECT_NEXT_NS);
    }
    serve_backlog();
}

// The latest time a wait may end at (a board with nothing to run gets
// there at once): the times the board works out from now stay in 64 bits.
constexpr int64_t LAST_WAIT_NS = INT64_MAX / 2;

// `wait`: answers when simulated time reaches the target. On a held clock
// it grants the time up to there; the reply comes from held_block when the
// board stops at it.
outcome op_wait(request &r) {
    bool until = r.j.contains("until_ns"), span = r.j.contains("for_ns");
    if (until == span) {
        return fail(r, "wait takes \"until_ns\" or \"for_ns\"");
    }
    int64_t v;
    if (!integer(r, until ? "until_ns" : "for_ns", &v, 0, INT64_MAX / 4, true, 0)) {
        return outcome::failed;
    }
    int64_t target = until ? v : rtos_now() + v;
    if (target > LAST_WAIT_NS) {
        return fail(r, "for_ns: the wait would end past " + std::to_string(LAST_WAIT_NS) + " ns");
    }
    if (target <= rtos_now()) {
        return outcome::ok;
    }
    wait_pending = true;
    wait_id = r.j.contains("id") ? r.j["id"] : hw_json(nullptr);
    if (held) {
        held_until_ns = target;
        rtos_time_gate_changed();
    } else {
        rtos_timer_start_at(&wait_timer, target);
    }
    return outcome::deferred;
}

// The board has reached the grant: a wait for this time is answered, and the
// client's requests are served with the board stopped, until one grants
// more time. Standard input typed meanwhile goes on the line as the next
// interval starts. No processor time is used while nothing comes.
void held_block() {
    held_stopped = true;
    if (wait_pending) {
        wait_pending = false;
        if (client_fd >= 0) {
            send_line(client_fd, reply_head(wait_id, true));
            rtos_host_expect_input(EXPECT_NEXT_NS);
        }
    }
    serve_backlog();
    while (held_until_ns <= rtos_now()) {
        rtos_host_wait(-1);
        rtos_host_poll(true);  // serves the client; standard input is held
    }
    held_stopped = false;
    rtos_host_release_input();
}

// --- batches --------------------------------------------------------------------------------------

// What batches may leave waiting for their time: requests, and bytes of
// their JSON text. A batch past either is refused whole, so that a client
// scheduling ever further ahead cannot grow the board's memory without end;
// a test schedules some thousands at most (a waveform drawn edge by edge).
constexpr size_t SCHEDULED_MAX = 1 << 16;
constexpr size_t SCHEDULED_TEXT_MAX = 16 << 20;

k_timer batch_timer;
// Requests waiting for their time, in time then arrival order, kept as their
// text (a document takes many times its text's size) and parsed when due.
std::multimap<int64_t, std::string> scheduled;
size_t scheduled_text;
outcome run_request(const hw_json &j, hw_json &reply, std::string &error, bool apply, bool in_batch,
                    std::string *text = nullptr);

void batch_due(k_timer *) {
    while (!scheduled.empty() && scheduled.begin()->first <= rtos_now()) {
        int64_t due = scheduled.begin()->first;
        hw_json j = hw_json::parse(scheduled.begin()->second);
        scheduled_text -= scheduled.begin()->second.size();
        scheduled.erase(scheduled.begin());
        hw_json ignored;
        std::string error;
        // Dated at its due time, also when the timer is served later.
        nets_set_event_time(due);
        if (run_request(j, ignored, error, true, true) == outcome::failed) {
            // Nothing answers it now: a send that finds its line full says so.
            printk("control: a batch's %s at %lld ns failed: %s\n", j["op"].get_ref<const std::string &>().c_str(),
                   (long long)due, error.c_str());
        }
        nets_set_event_time(-1);
    }
    if (!scheduled.empty()) {
        rtos_timer_start_at(&batch_timer, scheduled.begin()->first);
    }
}

outcome op_batch(request &r) {
    auto list = r.j.find("requests");
    if (list == r.j.end() || !list->is_array()) {
        return fail(r, "requests: a list is expected");
    }
    std::vector<int64_t> after(list->size());
    std::vector<std::string> texts(list->size());
    size_t text = 0;
    for (size_t i = 0; i < list->size(); i++) {
        const hw_json &item = (*list)[i];
        hw_json ignored;
        std::string error;
        std::string where = "requests[" + std::to_string(i) + "]: ";
        if (!item.is_object()) {
            return fail(r, where + "a request is a JSON object");
        }
        request sub = {item, hw_entry(item, nullptr), ignored, "", false, true, ""};
        if (!integer(sub, "after_ns", &after[i], 0, INT64_MAX / 4, false, 0)) {
            return fail(r, where + sub.error);
        }
        if (run_request(item, ignored, error, false, true) != outcome::ok) {
            return fail(r, where + error);
        }
        texts[i] = item.dump(-1, ' ', false, hw_json::error_handler_t::replace);
        text += texts[i].size();
    }
    if (scheduled.size() + list->size() > SCHEDULED_MAX || scheduled_text + text > SCHEDULED_TEXT_MAX) {
        return fail(r, "requests: " + std::to_string(scheduled.size()) +
                           " requests of batches wait for their time; over " + std::to_string(SCHEDULED_MAX) +
                           " requests or " + std::to_string(SCHEDULED_TEXT_MAX) + " bytes of their text would wait");
    }
    if (r.apply) {
        int64_t now = rtos_now();
        for (size_t i = 0; i < list->size(); i++) {
            scheduled.emplace(now + after[i], std::move(texts[i]));
        }
        scheduled_text += text;
        batch_due(&batch_timer);
    }
    r.reply["scheduled"] = list->size();
    return outcome::ok;
}

// --- GPIO log, faults and the trace -----------------------------------------------------------------

bool board_line(request &r, const hw_json &v, int *port, int *line) {
    int net = v.is_string() ? net_find(v.get_ref<const std::string &>()) : -1;
    if (!net_line(net, port, line)) {
        r.error = "not a board pin: " + v.dump(-1, ' ', false, hw_json::error_handler_t::replace);
        return false;
    }
    return true;
}

outcome op_gpio_log(request &r) {
    std::vector<bool> wanted(NET_BOARD_PINS, !r.j.contains("pins"));
    if (r.j.contains("pins")) {
        const hw_json &pins = r.j["pins"];
        if (!pins.is_array()) {
            return fail(r, "pins: a list of board pins is expected");
        }
        for (const hw_json &p : pins) {
            int port, line;
            if (!board_line(r, p, &port, &line)) {
                return outcome::failed;
            }
            wanted[net_of_line(port, line)] = true;
        }
    }
    std::vector<rtos_gpio_log_entry> entries(RTOS_GPIO_LOG_SIZE);
    size_t n = rtos_gpio_log_read(entries.data(), entries.size());
    hw_json calls = hw_json::array();
    for (size_t i = 0; i < n; i++) {
        const rtos_gpio_log_entry &e = entries[i];
        int net = net_of_line(e.port, e.pin);
        if (net >= 0 && wanted[net]) {
            calls.push_back({{"t_ns", e.t_ns}, {"pin", net_name(net)}, {"call", rtos_gpio_call_name(e.call)},
                             {"word", e.word}, {"result", e.result}});
        }
    }
    rtos_gpio_log_clear();
    r.reply["calls"] = std::move(calls);
    return outcome::ok;
}

outcome op_gpio_fault(request &r) {
    int port, line;
    auto pin = r.j.find("pin");
    if (pin == r.j.end() || !board_line(r, *pin, &port, &line)) {
        return fail(r, pin == r.j.end() ? "missing \"pin\"" : r.error);
    }
    auto call = r.j.find("call");
    rtos_gpio_call c;
    if (call == r.j.end() || !call->is_string() ||
        !rtos_gpio_call_by_name(call->get_ref<const std::string &>(), &c)) {
        return fail(r, "call: one of configure, set, get, interrupt_configure, add_callback, remove_callback");
    }
    int64_t result, count;
    if (!integer(r, "result", &result, -4095, 0, true, 0) || !integer(r, "count", &count, -1, INT32_MAX, false, 1)) {
        return outcome::failed;
    }
    if (r.apply) {
        rtos_gpio_inject_fault(port, (gpio_pin_t)line, c, (int)result, (int)count);
    }
    return outcome::ok;
}

outcome op_trace(request &r) {
    bool on;
    if (!r.fields.boolean("on", &on, true)) {
        return fail_fields(r);
    }
    if (!rtos_trace_is_open()) {
        return fail(r, "no trace: start the board with --trace=FILE");
    }
    if (r.apply) {
        rtos_trace_record(on);
    }
    return outcome::ok;
}

// --- the table of requests ---------------------------------------------------------------------------

using op_row = rtos_control_op;

const op_row ops[] = {
    {"hello", op_hello, false, {}},
    {"start", op_start, false, {"hold"}},
    {"drive", op_drive, true, {"net", "level", "strength", "ohms"}},
    {"release", op_release, true, {"net", "part", "key", "row", "column", "input", "bounce"}},
    {"press", op_press, true, {"part", "key", "row", "column", "input", "bounce"}},
    {"turn", op_turn, true, {"part", "detents", "edge_ns", "bounce"}},
    {"touch", op_touch, true, {"pad", "on"}},
    {"console", op_console, true, {"send", "take"}},
    {"read", op_read, false, {"net"}},
    {"part", op_part, false, {"name"}},
    {"wait", op_wait, false, {"until_ns", "for_ns"}},
    {"batch", op_batch, false, {"requests"}},
    {"gpio_log", op_gpio_log, false, {"pins"}},
    {"gpio_fault", op_gpio_fault, false, {"pin", "call", "result", "count"}},
    {"trace", op_trace, false, {"on"}},
    {nullptr, nullptr, false, {}},
};

const op_row *find_op(const std::string &name) {
    for (const op_row *o = ops; o->name != nullptr; o++) {
        if (name == o->name) {
            return o;
        }
    }
    for (const op_row *const *t = rtos_control_tables; *t != nullptr; t++) {
        for (const op_row *o = *t; o->name != nullptr; o++) {
            if (name == o->name) {
                return o;
            }
        }
    }
    return nullptr;
}

outcome run_request(const hw_json &j, hw_json &reply, std::string &error, bool apply, bool in_batch,
                    std::string *text) {
    auto op = j.find("op");
    if (op == j.end() || !op->is_string()) {
        error = "op: a request names its op (a string)";
        return outcome::failed;
    }
    const op_row *row = find_op(op->get_ref<const std::string &>());
    if (row == nullptr) {
        error = "unknown op " + hw_quoted(op->get_ref<const std::string &>());
        return outcome::failed;
    }
    if (in_batch && !row->batchable) {
        error = "op " + hw_quoted(row->name) + " cannot stand in a batch";
        return outcome::failed;
    }
    for (auto it = j.begin(); it != j.end(); ++it) {
        bool known = it.key() == "op" || it.key() == "id" || (in_batch && it.key() == "after_ns");
        for (const char *f : row->fields) {
            known = known || (f != nullptr && it.key() == f);
        }
        if (!known) {
            error = "unknown key " + hw_quoted(it.key()) + " for " + row->name;
            return outcome::failed;
        }
    }
    request r = {j, hw_entry(j, nullptr), reply, "", apply, in_batch, ""};
    outcome o = row->run(r);
    error = r.error;
    if (text != nullptr) {
        *text = std::move(r.text);
    }
    return o;
}

// --- serving lines -----------------------------------------------------------------------------------

std::deque<item> backlog;
bool serving;

// --- the quick path of a read ------------------------------------------------------------------------
// A client polling a net sends reads back to back: a read whose line is a
// flat object of plain strings and integers is answered without building
// documents. Any other line (and any error) takes the full path below.

struct flat_member {
    std::string_view key, value;  // a string's value without its quotes
    bool is_string;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A string without escapes or characters that the dump would write
// otherwise; [p] is past its opening quote and ends past the closing one.
bool scan_plain_string(const char *&p, const char *end, std::string_view *out) {
    const char *start = p;
    while (p < end && *p != '"') {
        unsigned char c = (unsigned char)*p;
        if (c < 0x20 || c >= 0x7f || c == '\\') {
            return false;
        }
        p++;
    }
    if (p == end) {
        return false;
    }
    *out = std::string_view(start, (size_t)(p - start));
    p++;
    return true;
}

// An integer as the dump writes it back (no -0, no leading zero, fits
// in 64 bits), or null.
bool scan_plain_token(const char *&p, const char *end, std::string_view *out) {
    const char *start = p;
    if (end - p >= 4 && std::memcmp(p, "null", 4) == 0) {
        p += 4;
    } else {
        if (p < end && *p == '-') {
            p++;
        }
        const char *digits = p;
        while (p < end && *p >= '0' && *p <= '9') {
            p++;
        }
        size_t n = (size_t)(p - digits);
        if (n == 0 || n > 18 || (*digits == '0' && (n > 1 || digits != start))) {
            return false;
        }
    }
    *out = std::string_view(start, (size_t)(p - start));
    return p == end || is_space(*p) || *p == ',' || *p == '}';
}

// The count of members of a flat object (at most [max], keys distinct);
// 0 for anything else.
size_t scan_flat(const std::string &text, flat_member *out, size_t max) {
    const char *p = text.data(), *end = p + text.size();
    auto skip = [&] {
        while (p < end && is_space(*p)) {
            p++;
        }
    };
    skip();
    if (p == end || *p++ != '{') {
        return 0;
    }
    size_t n = 0;
    for (;;) {
        skip();
        if (n == max || p == end || *p++ != '"' || !scan_plain_string(p, end, &out[n].key)) {
            return 0;
        }
        for (size_t i = 0; i < n; i++) {
            if (out[i].key == out[n].key) {
                return 0;
            }
        }
        skip();
        if (p == end || *p++ != ':') {
            return 0;
        }
        skip();
        if (p == end) {
            return 0;
        }
        out[n].is_string = *p == '"';
        if (out[n].is_string ? !scan_plain_string(++p, end, &out[n].value) : !scan_plain_token(p, end, &out[n].value)) {
            return 0;
        }
        n++;
        skip();
        if (p == end) {
            return 0;
        }
        if (*p == '}') {
            p++;
            skip();
            return p == end ? n : 0;
        }
        if (*p++ != ',') {
            return 0;
        }
    }
}

// Answers [text] if it is a plain read of a known net; false leaves it to
// the full path.
bool serve_read(const std::string &text) {
    flat_member m[3];
    size_t n = scan_flat(text, m, 3);
    const flat_member *op = nullptr, *net = nullptr, *id = nullptr;
    for (size_t i = 0; i < n; i++) {
        const flat_member **slot = m[i].key == "op" ? &op : m[i].key == "net" ? &net : m[i].key == "id" ? &id : nullptr;
        if (slot == nullptr) {
            return false;  // an unknown key: the full path names it
        }
        *slot = &m[i];
    }
    if (op == nullptr || !op->is_string || op->value != "read" || net == nullptr || !net->is_string) {
        return false;
    }
    int index = net_find(net->value);
    if (index < 0) {
        return false;
    }
    static std::string reply;
    reply.assign("{\"id\":");
    if (id == nullptr) {
        reply += "null";
    } else if (id->is_string) {
        reply += '"';
        reply += id->value;
        reply += '"';
    } else {
        reply += id->value;
    }
    reply += ",\"ok\":true,\"t_ns\":";
    put_int(reply, rtos_now());
    put_read(reply, index);
    reply += "}\n";
    send_text(client_fd, reply);
    return true;
}

// Deeper nesting is refused as a line is parsed: a line can nest 32 K deep,
// and a request is written out again (a batch's, a value in an error) by
// recursion on the board's stack.
constexpr int NESTING_MAX = 32;

void serve_line(const std::string &text) {
    if (serve_read(text)) {
        return;
    }
    bool too_deep = false;
    hw_json j = hw_json::parse(
        text,
        [&too_deep](int depth, hw_json::parse_event_t, hw_json &) {
            too_deep = too_deep || depth > NESTING_MAX;
            return !too_deep;
        },
        false);
    hw_json id = nullptr;
    if (j.is_discarded()) {
        reply_error(client_fd, id, "not JSON");
        return;
    }
    if (too_deep) {
        reply_error(client_fd, id, "request nested over " + std::to_string(NESTING_MAX) + " deep");
        return;
    }
    if (!j.is_object()) {
        reply_error(client_fd, id, "a request is a JSON object");
        return;
    }
    auto it = j.find("id");
    if (it != j.end()) {
        if (!(it->is_number() || it->is_string() || it->is_null())) {
            reply_error(client_fd, id, "id: a number or a string is expected");
            return;
        }
        id = *it;
    }
    hw_json reply = reply_head(id, true);
    std::string error, members;
    outcome o = run_request(j, reply, error, true, false, &members);
    if (o == outcome::ok) {
        reply["t_ns"] = rtos_now();
        if (members.empty()) {
            send_line(client_fd, reply);
        } else {
            std::string text = reply.dump(-1, ' ', false, hw_json::error_handler_t::replace);
            text.back() = ',';
            text += members;
            text += "}\n";
            send_text(client_fd, text);
        }
    } else if (o == outcome::failed) {
        reply_error(client_fd, id, error);
    }
}

void serve_item(item &it) {
    switch (it.kind) {
    case item_kind::line:
        serve_line(it.text);
        break;
    case item_kind::overlong:
        reply_error(client_fd, nullptr, "request line over 64 KiB");
        break;
    case item_kind::refused:
        reply_error(it.fd, nullptr, "another client is connected");
        close(it.fd);
        break;
    case item_kind::gone:
        // What the client that left still waited for goes with it: its
        // wait, the lines it sent behind the wait, and on a held clock the
        // time it granted, which ends where the board stands, so that the
        // next client finds the board stopped there.
        std::erase_if(backlog, [&](const item &q) {
            if (q.fd != it.fd) {
                return false;
            }
            unqueue(q);
            return true;
        });
        if (wait_pending && client_fd == it.fd) {
            wait_pending = false;
            k_timer_stop(&wait_timer);
        }
        if (held && held_until_ns > rtos_now()) {
            held_until_ns = rtos_now();
            rtos_time_gate_changed();
        }
        if (client_fd == it.fd) {
            client_fd = -1;
        }
        close(it.fd);
        break;
    }
}

bool served_at_once(const item &it) { return it.kind == item_kind::refused || it.kind == item_kind::gone; }

// Serves queued items in order. A pending wait, or a held clock that has
// not stopped at its grant, holds the client's lines; a refusal or a
// departure behind them is served at once.
void serve_backlog() {
    if (serving) {
        return;
    }
    serving = true;
    bool served = false;
    while (!backlog.empty()) {
        auto next = backlog.begin();
        if (wait_pending || (held && !held_stopped)) {
            next = std::find_if(backlog.begin(), backlog.end(), served_at_once);
            if (next == backlog.end()) {
                break;
            }
        }
        item it = std::move(*next);
        backlog.erase(next);
        unqueue(it);
        if (it.kind == item_kind::line || it.kind == item_kind::overlong) {
            client_fd = it.fd;
        }
        serve_item(it);
        served = true;
    }
    serving = false;
    if (served) {
        rtos_host_expect_input(EXPECT_NEXT_NS);
    }
}

void poll_control() {
    if (!queued.load(std::memory_order_acquire)) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(queue_mutex);
        for (item &it : queue) {
            backlog.push_back(std::move(it));
        }
        queue.clear();
        queued.store(false, std::memory_order_relaxed);
    }
    serve_backlog();
}

bool is_started(void *) { return started; }
bool parts_settled(void *) { return !rtos_timer_any_running(); }

// At exit, also on a fatal signal: only async-signal-safe calls.
void remove_socket() {
    struct stat st;
    if (lstat(socket_path.c_str(), &st) == 0 && st.st_dev == socket_dev && st.st_ino == socket_ino) {
        unlink(socket_path.c_str());
    }
}

}  // namespace

rtos_control_outcome rtos_control_fail(rtos_control_request &r, const std::string &message) {
    r.error = message;
    return outcome::failed;
}

bool rtos_control_integer(rtos_control_request &r, const char *key, int64_t *out, int64_t min, int64_t max, bool required, int64_t dflt) {
    auto it = r.j.find(key);
    if (it == r.j.end()) {
        *out = dflt;
        if (required) {
            r.error = std::string("missing \"") + key + "\"";
        }
        return !required;
    }
    if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<uint64_t>() > (uint64_t)INT64_MAX) ||
        it->get<int64_t>() < min || it->get<int64_t>() > max) {
        r.error = std::string(key) + ": an integer from " + std::to_string(min) + " to " + std::to_string(max) +
                  " is expected";
        return false;
    }
    *out = it->get<int64_t>();
    return true;
}

bool rtos_control_bytes(rtos_control_request &r, const char *key, std::vector<uint8_t> *out) {
    auto it = r.j.find(key);
    if (it == r.j.end()) {
        return true;
    }
    if (it->is_string()) {
        const std::string &s = it->get_ref<const std::string &>();
        out->assign(s.begin(), s.end());
        return true;
    }
    if (it->is_array()) {
        for (const hw_json &v : *it) {
            if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 255) {
                r.error = std::string(key) + ": integers from 0 to 255 are expected";
                return false;
            }
            out->push_back(v.get<uint8_t>());
        }
        return true;
    }
    r.error = std::string(key) + ": a string or a list of bytes is expected";
    return false;
}

bool rtos_control_take(rtos_control_request &r, bool *take) {
    if (!r.fields.boolean("take", take, false)) {
        r.error = r.fields.error();
        return false;
    }
    if (*take && r.in_batch) {
        r.error = "take: a batch has no reply to carry what it takes";
        return false;
    }
    return true;
}

void rtos_control_put_bytes(std::string &text, const char *key, const std::vector<uint8_t> &bytes) {
    put_key(text, key);
    text += '[';
    for (size_t i = 0; i < bytes.size(); i++) {
        if (i != 0) {
            text += ',';
        }
        put_int(text, bytes[i]);
    }
    text += ']';
}

hw_part *rtos_control_part(rtos_control_request &r, const char *key) {
    auto it = r.j.find(key);
    if (it == r.j.end() || !it->is_string()) {
        r.error = std::string(key) + ": a part name (a string) is expected";
        return nullptr;
    }
    hw_part *p = rtos_hardware_part(it->get_ref<const std::string &>());
    if (p == nullptr) {
        r.error = "unknown part " + hw_quoted(it->get_ref<const std::string &>());
    }
    return p;
}

int rtos_control_open(const char *path) {
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // An empty path would bind an abstract socket with no name, which no
    // client finds.
    if (*path == '\0') {
        std::fprintf(stderr, "Error: control socket '': %s\n", std::strerror(ENOENT));
        return 2;
    }
    if (std::strlen(path) >= sizeof(addr.sun_path)) {
        std::fprintf(stderr, "Error: control socket path '%s' is too long\n", path);
        return 2;
    }
    std::strcpy(addr.sun_path, path);
    struct stat st;
    if (lstat(path, &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            std::fprintf(stderr, "Error: control socket '%s': a file that is not a socket is there\n", path);
            return 2;
        }
        unlink(path);  // a socket left by an earlier run
    }
    listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd < 0 || bind(listen_fd, (struct sockaddr *)&addr, sizeof(addr)) != 0 || listen(listen_fd, 4) != 0 ||
        lstat(path, &st) != 0) {
        std::fprintf(stderr, "Error: control socket '%s': %s\n", path, std::strerror(errno));
        return 2;
    }
    socket_path = path;
    socket_dev = st.st_dev;
    socket_ino = st.st_ino;
    unblock_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (unblock_fd < 0) {
        std::fprintf(stderr, "Error: control socket: %s\n", std::strerror(errno));
        return 2;
    }
    rtos_host_at_exit(remove_socket);
    k_timer_init(&wait_timer, wait_expired, nullptr);
    k_timer_init(&batch_timer, batch_due, nullptr);
    rtos_host_add_poller(poll_control);
    rtos_host_record_sent(true);
    pthread_t th;
    if (pthread_create(&th, nullptr, reader, nullptr) != 0) {
        std::fprintf(stderr, "Error: control socket: cannot start its reader\n");
        return 2;
    }
    pthread_detach(th);
    return 0;
}

void rtos_control_gate() {
    if (listen_fd < 0) {
        return;
    }
    // The parts settle first (the nets' rise from power-on), so that the
    // client finds them at rest, its requests waiting meanwhile; then the
    // clock stands still until the client starts the board or grants time.
    held = true;
    rtos_wait(parts_settled, nullptr, K_USEC(SETTLE_LIMIT_US));
    hold_clock();
    rtos_wait(is_started, nullptr, K_FOREVER);
}
