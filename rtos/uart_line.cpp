// The board's second UART, uart1: a line at its configured rate between the
// driver's FIFOs (32 bytes in, 16 out behind the transmit shift register)
// and the test's end of the wire (the control socket's `uart` request).
// Bytes move at the line rate worked out from simulated time: each byte of a
// run leaves one frame time after the one before it, and each byte the test
// sends arrives one frame time after the one before it; a byte that finds
// the receive FIFO full is lost and counted as an overrun. Both lines are
// drawn in the trace frame by frame.
#include <cerrno>
#include <deque>
#include <vector>

#include "rtos/bus.h"
#include "rtos/control_ops.h"
#include "rtos/kernel.h"
#include "rtos/uart.h"

namespace {

constexpr size_t RX_FIFO = 32;
constexpr size_t TX_FIFO = 16;
constexpr uint32_t DEFAULT_BAUD = 115200;
constexpr uint32_t MIN_BAUD = 300;
constexpr uint32_t MAX_BAUD = 1000000;
// Bytes of the line kept for `take` and log entries kept for `bus_log`.
constexpr size_t SENT_KEPT = 1u << 20;
constexpr size_t LOG_KEPT = 65536;

struct log_entry {
    int64_t t_ns;
    bool rx;
    bool overrun;
    uint8_t byte;
};

struct line_t {
    uart_config cfg;
    uart_irq_callback_user_data_t cb;
    void *user_data;
    bool rx_enabled, tx_enabled;
    const rtos_bus *bus;
    // Transmit: the shift register's byte first, then the FIFO's.
    std::deque<uint8_t> tx;
    int64_t tx_head_done;  // when the byte in the shift register has left
    int64_t tx_free_at;    // when the last queued byte will have left
    std::vector<uint8_t> sent;
    uint64_t sent_dropped;  // bytes sent past SENT_KEPT since the last take
    // Receive: the test's bytes on their way, then the FIFO.
    std::deque<uint8_t> incoming;
    int64_t next_arrival;
    int64_t rx_line_free_at;
    std::deque<uint8_t> rx;
    uint64_t overruns;
    std::vector<log_entry> log;
    uint64_t dropped;
    k_timer timer;
};

line_t line;
device_state state;
int no_init(const device *) { return 0; }

bool is_line(const device *dev) { return dev == &rtos_uart_controllers[0]; }

int frame_bits(const uart_config &c) {
    return 1 + 8 + (c.parity != UART_CFG_PARITY_NONE ? 1 : 0) + (c.stop_bits == UART_CFG_STOP_BITS_1 ? 1 : 2);
}

int64_t bit_ns(const uart_config &c, int i) { return (int64_t)((double)i * 1e9 / c.baudrate + 0.5); }
int64_t frame_ns() { return bit_ns(line.cfg, frame_bits(line.cfg)); }

void log_byte(int64_t t, bool rx, bool overrun, uint8_t b) {
    if (line.bus == nullptr) {
        return;
    }
    if (line.log.size() >= LOG_KEPT) {
        line.dropped++;
        return;
    }
    line.log.push_back({t, rx, overrun, b});
}

// Draws one frame of [b] on line [which] (0 tx, 1 rx) from [t0].
void draw_frame(int which, uint8_t b, int64_t t0) {
    if (line.bus == nullptr || !rtos_bus_drawing(*line.bus, which)) {
        return;
    }
    const uart_config &c = line.cfg;
    int bits[12];
    int n = 0;
    bits[n++] = 0;
    int ones = 0;
    for (int i = 0; i < 8; i++) {
        bits[n++] = (b >> i) & 1;
        ones += (b >> i) & 1;
    }
    if (c.parity == UART_CFG_PARITY_ODD || c.parity == UART_CFG_PARITY_EVEN) {
        bits[n++] = (ones & 1) ^ (c.parity == UART_CFG_PARITY_ODD ? 1 : 0);
    } else if (c.parity == UART_CFG_PARITY_MARK || c.parity == UART_CFG_PARITY_SPACE) {
        bits[n++] = c.parity == UART_CFG_PARITY_MARK ? 1 : 0;
    }
    int last = 1;
    for (int i = 0; i < n; i++) {
        if (bits[i] != last) {
            rtos_bus_draw(*line.bus, which, bits[i] ? '1' : '0', t0 + bit_ns(c, i));
            last = bits[i];
        }
    }
    if (last != 1) {
        rtos_bus_draw(*line.bus, which, '1', t0 + bit_ns(c, n));
    }
}

// Brings the line up to simulated time now.
void catch_up() {
    int64_t now = rtos_now();
    while (!line.tx.empty() && line.tx_head_done <= now) {
        if (line.sent.size() < SENT_KEPT) {
            line.sent.push_back(line.tx.front());
        } else {
            line.sent_dropped++;
        }
        log_byte(line.tx_head_done - frame_ns(), false, false, line.tx.front());
        line.tx.pop_front();
        if (!line.tx.empty()) {
            line.tx_head_done += frame_ns();
        }
    }
    while (!line.incoming.empty() && line.next_arrival <= now) {
        uint8_t b = line.incoming.front();
        line.incoming.pop_front();
        bool overrun = line.rx.size() >= RX_FIFO;
        if (overrun) {
            line.overruns++;
        } else {
            line.rx.push_back(b);
        }
        log_byte(line.next_arrival, true, overrun, b);
        if (!line.incoming.empty()) {
            line.next_arrival += frame_ns();
        }
    }
}

size_t tx_fifo_used() { return line.tx.empty() ? 0 : line.tx.size() - 1; }

// The next time something happens that the driver's interrupt may wait
// for: a byte arriving, or the transmit FIFO running empty.
void schedule() {
    int64_t next = INT64_MAX;
    if (!line.incoming.empty()) {
        next = line.next_arrival;
    }
    if (line.tx.size() > 1) {
        // The FIFO is empty once all but the last byte have left.
        int64_t empty_at = line.tx_head_done + (int64_t)(line.tx.size() - 2) * frame_ns();
        next = empty_at < next ? empty_at : next;
    } else if (!line.tx.empty()) {
        next = line.tx_head_done < next ? line.tx_head_done : next;
    }
    if (next == INT64_MAX) {
        k_timer_stop(&line.timer);
    } else {
        rtos_timer_start_at(&line.timer, next);
    }
}

void timer_expired(k_timer *) {
    catch_up();
    schedule();
    rtos_irq_request();
}

bool irq_pending(void *) {
    if (line.cb == nullptr) {
        return false;
    }
    catch_up();
    return (line.rx_enabled && !line.rx.empty()) || (line.tx_enabled && tx_fifo_used() == 0);
}

void irq_service(void *) {
    if (line.cb != nullptr) {
        line.cb(&rtos_uart_controllers[0], line.user_data);
    }
}

const rtos_irq_source irq = {irq_pending, irq_service, nullptr};

void reset_line() {
    k_timer_stop(&line.timer);
    line.cfg = {DEFAULT_BAUD, UART_CFG_PARITY_NONE, UART_CFG_STOP_BITS_1, UART_CFG_DATA_BITS_8,
                UART_CFG_FLOW_CTRL_NONE};
    line.cb = nullptr;
    line.user_data = nullptr;
    line.rx_enabled = line.tx_enabled = false;
    line.bus = nullptr;
    line.tx.clear();
    line.sent.clear();
    line.sent_dropped = 0;
    line.incoming.clear();
    line.rx.clear();
    line.tx_head_done = line.tx_free_at = line.next_arrival = line.rx_line_free_at = 0;
    line.overruns = 0;
    line.log.clear();
    line.dropped = 0;
    k_timer_init(&line.timer, timer_expired, nullptr);
}

struct init_line {
    init_line() { reset_line(); }
} init_at_start;

}  // namespace

const device rtos_uart_controllers[1] = {{"uart1", no_init, &state, &line}};

bool rtos_uart_line_is(const device *dev) { return is_line(dev); }

int rtos_uart_line_callback_set(uart_irq_callback_user_data_t cb, void *user_data) {
    line.cb = cb;
    line.user_data = user_data;
    rtos_irq_register(&irq);
    return 0;
}

void rtos_uart_line_irq_enable(bool rx, bool on) {
    (rx ? line.rx_enabled : line.tx_enabled) = on;
    if (on) {
        rtos_irq_request();
    }
}

int rtos_uart_line_rx_ready() {
    catch_up();
    return line.rx_enabled && !line.rx.empty();
}

int rtos_uart_line_tx_ready() {
    if (!line.tx_enabled) {
        return 0;
    }
    catch_up();
    return (int)(TX_FIFO - tx_fifo_used());
}

int rtos_uart_line_fifo_read(uint8_t *out, int size) {
    catch_up();
    int n = 0;
    while (n < size && !line.rx.empty()) {
        out[n++] = line.rx.front();
        line.rx.pop_front();
    }
    return n;
}

int rtos_uart_line_fifo_fill(const uint8_t *data, int size) {
    catch_up();
    int64_t now = rtos_now();
    int n = 0;
    while (n < size && (line.tx.empty() || tx_fifo_used() < TX_FIFO)) {
        int64_t start = line.tx.empty() ? now : line.tx_free_at;
        if (line.tx.empty()) {
            line.tx_head_done = now + frame_ns();
        }
        line.tx.push_back(data[n]);
        line.tx_free_at = start + frame_ns();
        draw_frame(0, data[n], start);
        n++;
    }
    schedule();
    return n;
}

void rtos_uart_line_poll_out(unsigned char c) {
    for (;;) {
        catch_up();
        if (line.tx.empty() || tx_fifo_used() < TX_FIFO) {
            break;
        }
        rtos_busy_wait_ns(line.tx_head_done - rtos_now());
    }
    rtos_uart_line_fifo_fill(&c, 1);
}

int rtos_uart_line_poll_in(unsigned char *c) {
    uint8_t b;
    if (rtos_uart_line_fifo_read(&b, 1) != 1) {
        return -1;
    }
    *c = b;
    return 0;
}

int rtos_uart_line_config_get(uart_config *cfg) {
    *cfg = line.cfg;
    return 0;
}

int rtos_uart_line_configure(const uart_config *cfg) {
    if (cfg->baudrate < MIN_BAUD || cfg->baudrate > MAX_BAUD || cfg->data_bits != UART_CFG_DATA_BITS_8 ||
        cfg->parity > UART_CFG_PARITY_SPACE ||
        (cfg->stop_bits != UART_CFG_STOP_BITS_1 && cfg->stop_bits != UART_CFG_STOP_BITS_2) ||
        cfg->flow_ctrl > UART_CFG_FLOW_CTRL_RTS_CTS) {
        return -EINVAL;
    }
    catch_up();
    line.cfg = *cfg;
    return 0;
}

bool rtos_uart_line_send(const uint8_t *data, size_t n) {
    catch_up();
    if (line.incoming.size() + n > RTOS_UART_LINE_MAX) {
        return false;
    }
    int64_t now = rtos_now();
    for (size_t i = 0; i < n; i++) {
        int64_t start = line.incoming.empty() && line.rx_line_free_at < now ? now : line.rx_line_free_at;
        if (line.incoming.empty()) {
            line.next_arrival = start + frame_ns();
        }
        line.incoming.push_back(data[i]);
        line.rx_line_free_at = start + frame_ns();
        draw_frame(1, data[i], start);
    }
    schedule();
    return true;
}

uint64_t rtos_uart_line_take(std::vector<uint8_t> *out) {
    catch_up();
    out->swap(line.sent);
    line.sent.clear();
    uint64_t dropped = line.sent_dropped;
    line.sent_dropped = 0;
    return dropped;
}

uint64_t rtos_uart_line_overruns() { return line.overruns; }

void rtos_uart_line_reset_for_test() { reset_line(); }

// --- the bus kind ---------------------------------------------------------------------------------

namespace {

void declare(const rtos_bus &bus) {
    line.bus = &bus;
    if (bus.speed != 0) {
        line.cfg.baudrate = bus.speed;
    }
}

void log(const rtos_bus &, rtos_control_request &r, bool clear) {
    hw_json &reply = r.reply;
    catch_up();
    hw_json list = hw_json::array();
    for (const log_entry &e : line.log) {
        hw_json j = {{"t_ns", e.t_ns}, {"dir", e.rx ? "rx" : "tx"}, {"byte", e.byte}};
        if (e.overrun) {
            j["overrun"] = true;
        }
        list.push_back(std::move(j));
    }
    reply["transactions"] = std::move(list);
    reply["dropped"] = line.dropped;
    reply["overruns"] = line.overruns;
    if (clear) {
        line.log.clear();
        line.dropped = 0;
    }
}

bool fault(const rtos_bus &bus, int, int, const hw_json &, std::string *error, bool) {
    *error = bus.name + " takes no injected faults";
    return false;
}

// `uart`: the test's end of a UART line. "send": bytes (a list of integers
// or a string, sent as UTF-8) that arrive at the line rate from now, refused
// whole past RTOS_UART_LINE_MAX on their way; "take":
// true answers (and forgets) the bytes the board has sent so far, with
// "dropped", those sent past the first SENT_KEPT since the last take.
rtos_control_outcome op_uart(rtos_control_request &r) {
    std::string name = "uart1";
    auto bus_it = r.j.find("bus");
    if (bus_it != r.j.end()) {
        if (!bus_it->is_string()) {
            return rtos_control_fail(r, "bus: a bus name (a string) is expected");
        }
        name = bus_it->get<std::string>();
    }
    const rtos_bus *bus = rtos_bus_find(name);
    if (bus == nullptr || bus->dev != &rtos_uart_controllers[0]) {
        return rtos_control_fail(r, "no UART bus " + hw_quoted(name) + " is declared");
    }
    std::vector<uint8_t> bytes;
    if (!rtos_control_bytes(r, "send", &bytes)) {
        return rtos_control_outcome::failed;
    }
    bool take;
    if (!rtos_control_take(r, &take)) {
        return rtos_control_outcome::failed;
    }
    if (!r.apply) {
        return rtos_control_outcome::ok;
    }
    if (!rtos_uart_line_send(bytes.data(), bytes.size())) {
        return rtos_control_fail(r, "send: the line already carries bytes the board has not received; over " +
                                        std::to_string(RTOS_UART_LINE_MAX) + " bytes would wait");
    }
    if (take) {
        std::vector<uint8_t> out;
        uint64_t dropped = rtos_uart_line_take(&out);
        r.reply["taken"] = out;
        r.reply["dropped"] = dropped;
    }
    r.reply["baudrate"] = line.cfg.baudrate;
    r.reply["overruns"] = line.overruns;
    return rtos_control_outcome::ok;
}

const device *const DEVICES[] = {&rtos_uart_controllers[0], nullptr};
const char *const LINES[] = {"tx", "rx", nullptr};

}  // namespace

extern const rtos_bus_kind rtos_bus_kind_uart = {
    "uart", DEVICES, LINES, "11", MIN_BAUD, MAX_BAUD, false, declare, log, fault, nullptr,
};

extern const rtos_control_op rtos_uart_ops[] = {
    {"uart", op_uart, true, {"bus", "send", "take"}},
    {nullptr, nullptr, false, {}},
};
