// The I2C controller: a transaction worked out against the attached targets
// as START, address, bytes with their acknowledges, repeated STARTs and
// STOP, with the wire time of every clock; the lines drawn while the trace
// records them; the log of transactions and the injected faults.
#include "rtos/i2c.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "rtos/bus.h"
#include "rtos/control_ops.h"
#include "rtos/kernel.h"

namespace {

constexpr int MAX_ADDRESS = 0x7F;
constexpr uint32_t HZ_OF_SPEED[] = {0, 100000, 400000, 1000000};

struct controller {
    uint32_t config;
    const rtos_bus *bus;  // when declared
    rtos_i2c_target *targets[MAX_ADDRESS + 1];
    const char *names[MAX_ADDRESS + 1];
    int fault_result;
    int fault_count;
    std::vector<rtos_i2c_log_entry> log;
    std::vector<uint8_t> bytes;
    uint64_t dropped;
    int64_t free_at;  // the bus free time after the last STOP ends then
};

constexpr uint32_t DEFAULT_CONFIG = I2C_MODE_CONTROLLER | I2C_SPEED_SET(I2C_SPEED_STANDARD);

controller controllers[RTOS_I2C_CONTROLLERS];
device_state states[RTOS_I2C_CONTROLLERS];

int no_init(const device *) { return 0; }

controller *of(const device *dev) {
    for (int i = 0; i < RTOS_I2C_CONTROLLERS; i++) {
        if (dev == &rtos_i2c_controllers[i]) {
            return &controllers[i];
        }
    }
    return nullptr;
}

// The speed code a clock in Hz selects, as a controller rounds a request up.
uint32_t speed_of_hz(uint32_t hz) {
    return hz <= 100000 ? I2C_SPEED_STANDARD : hz <= 400000 ? I2C_SPEED_FAST : I2C_SPEED_FAST_PLUS;
}

// The least times the I2C-bus standard sets for each speed code (ns): SCL
// low and high, the hold time of a (repeated) START, the set-up times of a
// repeated START and of STOP, and the bus free time between a STOP and the
// next START. Without them a decoder sees a STOP and the next START at one
// instant and takes the two transactions for one.
struct wire_minimums {
    int64_t low, high, hd_sta, su_sta, su_sto, buf;
};
constexpr wire_minimums MINIMUMS[] = {
    {0, 0, 0, 0, 0, 0},
    {4700, 4000, 4000, 4700, 4000, 4700},  // standard mode
    {1300, 600, 600, 600, 600, 1300},      // fast mode
    {500, 260, 260, 260, 260, 500},        // fast-mode plus
};

// The times the controller makes at a clock of period [T]: half a clock for
// each condition, longer where the speed's minimum asks for more, and an SCL
// low time of at least the minimum (fast mode: 1.3 of its 2.5 us), the high
// time the rest of the period.
struct wire_times {
    int64_t T, low, high, hd_sta, su_sta, su_sto, buf;
};

wire_times times_of(uint32_t speed, int64_t T) {
    const wire_minimums &m = MINIMUMS[speed];
    auto at_least = [](int64_t v, int64_t min) { return v > min ? v : min; };
    wire_times w;
    w.T = T;
    w.low = at_least(T / 2, m.low);
    w.high = T - w.low;
    w.hd_sta = at_least(T / 2, m.hd_sta);
    w.su_sta = at_least(T / 2, m.su_sta);
    w.su_sto = at_least(T / 2, m.su_sto);
    w.buf = at_least(T / 2, m.buf);
    return w;
}

// The wire: SCL and SDA through one transaction, clock by clock. [t] is the
// end of the last clock (SCL just fallen); each clock puts SDA halfway
// through SCL's low time, raises SCL at the end of it (later while a target
// stretches) and lowers it at the end of the period. Drawn only while the
// trace records the lines.
struct wire {
    const rtos_bus *bus;
    bool draw;
    int64_t t;
    wire_times w;
    char scl = '1', sda = '1';

    void set(int line, char &now, char v, int64_t at) {
        if (v != now) {
            now = v;
            rtos_bus_draw(*bus, line, v, at);
        }
    }
    // From a free bus: SDA falls, SCL after the hold time.
    void start() {
        if (draw) {
            set(1, sda, '0', t);
            set(0, scl, '0', t + w.hd_sta);
        }
        t += w.hd_sta;
    }
    void restart() {
        if (draw) {
            set(1, sda, '1', t + w.low / 2);
            set(0, scl, '1', t + w.low);
            set(1, sda, '0', t + w.low + w.su_sta);
            set(0, scl, '0', t + w.low + w.su_sta + w.hd_sta);
        }
        t += w.low + w.su_sta + w.hd_sta;
    }
    // Ends with both lines released; the bus is free [w.buf] later.
    void stop() {
        if (draw) {
            set(1, sda, '0', t + w.low / 2);
            set(0, scl, '1', t + w.low);
            set(1, sda, '1', t + w.low + w.su_sto);
        }
        t += w.low + w.su_sto;
    }
    void bit(bool v, int64_t stretch) {
        if (draw) {
            set(1, sda, v ? '1' : '0', t + w.low / 2);
            set(0, scl, '1', t + w.low + stretch);
            set(0, scl, '0', t + w.T + stretch);
        }
        t += w.T + stretch;
    }
    // Eight data bits, MSB first, then the acknowledge bit (0: ACK) after
    // [stretch] of SCL held low.
    void byte(uint8_t b, bool ack, int64_t stretch) {
        if (!draw) {
            t += 9 * w.T + stretch;
            return;
        }
        for (int i = 7; i >= 0; i--) {
            bit(((b >> i) & 1) != 0, 0);
        }
        bit(!ack, stretch);
    }
    // The time the acknowledge clock of the byte starting now rises.
    int64_t ack_time(int64_t stretch) const { return t + 8 * w.T + w.low + stretch; }
};

void log_transfer(controller &c, const rtos_i2c_log_entry &e_in, const i2c_msg *msgs, uint8_t num, size_t written,
                  size_t read) {
    if (c.bus == nullptr) {
        return;
    }
    if (c.log.size() >= RTOS_I2C_LOG_ENTRIES || c.bytes.size() + written + read > RTOS_I2C_LOG_BYTES) {
        c.dropped++;
        return;
    }
    rtos_i2c_log_entry e = e_in;
    e.out_at = (uint32_t)c.bytes.size();
    for (uint8_t m = 0; m < num && written > 0; m++) {
        if ((msgs[m].flags & I2C_MSG_READ) == 0) {
            size_t n = msgs[m].len < written ? msgs[m].len : written;
            c.bytes.insert(c.bytes.end(), msgs[m].buf, msgs[m].buf + n);
            written -= n;
        }
    }
    e.out_len = (uint32_t)(c.bytes.size() - e.out_at);
    e.in_at = (uint32_t)c.bytes.size();
    for (uint8_t m = 0; m < num && read > 0; m++) {
        if ((msgs[m].flags & I2C_MSG_READ) != 0) {
            size_t n = msgs[m].len < read ? msgs[m].len : read;
            c.bytes.insert(c.bytes.end(), msgs[m].buf, msgs[m].buf + n);
            read -= n;
        }
    }
    e.in_len = (uint32_t)(c.bytes.size() - e.in_at);
    c.log.push_back(e);
}

uint8_t kind_of(const i2c_msg *msgs, uint8_t num) {
    if (num == 1) {
        return (msgs[0].flags & I2C_MSG_READ) != 0 ? 1 : 0;
    }
    if (num == 2 && (msgs[0].flags & I2C_MSG_READ) == 0 && (msgs[1].flags & I2C_MSG_READ) != 0) {
        return 2;
    }
    return 3;
}

}  // namespace

const device rtos_i2c_controllers[RTOS_I2C_CONTROLLERS] = {
    {"i2c0", no_init, &states[0], &controllers[0]},
};

int i2c_configure(const device *dev, uint32_t dev_config) {
    controller *c = of(dev);
    if (c == nullptr) {
        return -ENOSYS;
    }
    uint32_t speed = I2C_SPEED_GET(dev_config);
    if (speed < I2C_SPEED_STANDARD || speed > I2C_SPEED_FAST_PLUS || (dev_config & I2C_ADDR_10_BITS) != 0) {
        return -EINVAL;
    }
    c->config = dev_config;
    return 0;
}

int i2c_get_config(const device *dev, uint32_t *dev_config) {
    controller *c = of(dev);
    if (c == nullptr) {
        return -ENOSYS;
    }
    *dev_config = c->config;
    return 0;
}

int i2c_transfer(const device *dev, i2c_msg *msgs, uint8_t num_msgs, uint16_t addr) {
    controller *c = of(dev);
    if (c == nullptr) {
        return -ENOSYS;
    }
    if (num_msgs == 0 || addr > MAX_ADDRESS) {
        return -EINVAL;
    }
    for (uint8_t m = 0; m < num_msgs; m++) {
        if ((msgs[m].flags & I2C_MSG_ADDR_10_BITS) != 0) {
            return -EINVAL;
        }
    }
    uint32_t speed = I2C_SPEED_GET(c->config);
    int64_t now = rtos_now();
    rtos_i2c_log_entry e = {};
    e.t_ns = now;
    e.hz = HZ_OF_SPEED[speed];
    e.kind = kind_of(msgs, num_msgs);
    e.address = addr;
    e.nack = -1;
    if (c->fault_count != 0) {
        if (c->fault_count > 0) {
            c->fault_count--;
        }
        e.result = c->fault_result;
        log_transfer(*c, e, msgs, num_msgs, 0, 0);
        return c->fault_result;
    }
    rtos_i2c_target *target = c->targets[addr];
    int64_t stretch = target != nullptr ? target->stretch_ns : 0;
    // START waits for the bus free time after the last STOP.
    if (e.t_ns < c->free_at) {
        e.t_ns = c->free_at;
    }
    wire w = {c->bus, c->bus != nullptr && rtos_bus_drawing(*c->bus, 0), e.t_ns,
              times_of(speed, 1000000000 / e.hz)};
    w.start();
    size_t written = 0, read = 0;
    bool addressed = false, need_address = true;
    int result = 0;
    for (uint8_t m = 0; m < num_msgs && result == 0; m++) {
        const i2c_msg &msg = msgs[m];
        bool rd = (msg.flags & I2C_MSG_READ) != 0;
        if (!need_address && ((msg.flags & I2C_MSG_RESTART) != 0 || rd != ((msgs[m - 1].flags & I2C_MSG_READ) != 0))) {
            w.restart();
            need_address = true;
        }
        if (need_address) {
            need_address = false;
            addressed = target != nullptr;
            bool ack = target != nullptr && target->i2c_start(rd, w.ack_time(stretch));
            w.byte((uint8_t)(addr << 1 | (rd ? 1 : 0)), ack, stretch);
            if (!ack) {
                e.nack = 0;
                result = -EIO;
                break;
            }
        }
        for (uint32_t i = 0; i < msg.len; i++) {
            if (!rd) {
                bool ack = target->i2c_write(msg.buf[i], w.ack_time(stretch));
                w.byte(msg.buf[i], ack, stretch);
                written++;
                if (!ack) {
                    e.nack = (int32_t)written;
                    result = -EIO;
                    break;
                }
            } else {
                // The controller acknowledges every byte but the last it reads in a row.
                bool more = i + 1 < msg.len || (m + 1 < num_msgs && (msg.flags & I2C_MSG_STOP) == 0 &&
                                                 (msgs[m + 1].flags & (I2C_MSG_READ | I2C_MSG_RESTART)) == I2C_MSG_READ);
                msg.buf[i] = target->i2c_read(!more, w.t);
                w.byte(msg.buf[i], more, 0);
                read++;
            }
        }
        if ((msg.flags & I2C_MSG_STOP) != 0 && m + 1 < num_msgs && result == 0) {
            w.stop();
            target->i2c_stop(w.t);
            addressed = false;
            w.t += w.w.buf;
            w.start();
            need_address = true;
        }
    }
    w.stop();
    if (addressed && target != nullptr) {
        target->i2c_stop(w.t);
    }
    e.wire_ns = w.t - e.t_ns;
    e.result = result;
    c->free_at = w.t + w.w.buf;
    log_transfer(*c, e, msgs, num_msgs, written, read);
    rtos_busy_wait_ns(w.t - now);
    return result;
}

int i2c_write(const device *dev, const uint8_t *buf, uint32_t num_bytes, uint16_t addr) {
    i2c_msg msg = {const_cast<uint8_t *>(buf), num_bytes, I2C_MSG_WRITE | I2C_MSG_STOP};
    return i2c_transfer(dev, &msg, 1, addr);
}

int i2c_read(const device *dev, uint8_t *buf, uint32_t num_bytes, uint16_t addr) {
    i2c_msg msg = {buf, num_bytes, I2C_MSG_READ | I2C_MSG_STOP};
    return i2c_transfer(dev, &msg, 1, addr);
}

int i2c_write_read(const device *dev, uint16_t addr, const void *write_buf, size_t num_write, void *read_buf,
                   size_t num_read) {
    i2c_msg msgs[2] = {{(uint8_t *)write_buf, (uint32_t)num_write, I2C_MSG_WRITE},
                       {(uint8_t *)read_buf, (uint32_t)num_read, I2C_MSG_RESTART | I2C_MSG_READ | I2C_MSG_STOP}};
    return i2c_transfer(dev, msgs, 2, addr);
}

void rtos_i2c_attach(int index, rtos_i2c_target *target, int address, const char *name) {
    controllers[index].targets[address] = target;
    controllers[index].names[address] = name;
}

void rtos_i2c_inject_fault(int index, int result, int count) {
    controllers[index].fault_result = result;
    controllers[index].fault_count = count;
}

void rtos_i2c_reset_for_test() {
    for (controller &c : controllers) {
        c.config = DEFAULT_CONFIG;
        c.bus = nullptr;
        std::memset(c.targets, 0, sizeof(c.targets));
        std::memset(c.names, 0, sizeof(c.names));
        c.fault_result = c.fault_count = 0;
        c.log.clear();
        c.bytes.clear();
        c.dropped = 0;
        c.free_at = 0;
    }
}

// --- the bus kind ---------------------------------------------------------------------------------

namespace {

// Configured at start-up, before any declaration.
struct init_controllers {
    init_controllers() {
        for (controller &c : controllers) {
            c.config = DEFAULT_CONFIG;
        }
    }
} init_at_start;

void declare(const rtos_bus &bus) {
    controller &c = controllers[bus.index];
    c.bus = &bus;
    if (bus.speed != 0) {
        c.config = I2C_MODE_CONTROLLER | I2C_SPEED_SET(speed_of_hz(bus.speed));
    }
}

const char *const KIND_NAMES[] = {"write", "read", "write_read", "transfer"};

hw_json bytes_of(const controller &c, uint32_t at, uint32_t len) {
    return hw_json(std::vector<uint8_t>(c.bytes.begin() + at, c.bytes.begin() + at + len));
}

void log(const rtos_bus &bus, rtos_control_request &r, bool clear) {
    hw_json &reply = r.reply;
    controller &c = controllers[bus.index];
    hw_json list = hw_json::array();
    for (const rtos_i2c_log_entry &e : c.log) {
        const char *name = c.names[e.address];
        list.push_back({{"t_ns", e.t_ns},
                        {"op", KIND_NAMES[e.kind]},
                        {"address", e.address},
                        {"part", name != nullptr ? hw_json(name) : hw_json(nullptr)},
                        {"hz", e.hz},
                        {"out", bytes_of(c, e.out_at, e.out_len)},
                        {"in", bytes_of(c, e.in_at, e.in_len)},
                        {"nack", e.nack >= 0 ? hw_json(e.nack) : hw_json(nullptr)},
                        {"wire_ns", e.wire_ns},
                        {"result", e.result}});
    }
    reply["transactions"] = std::move(list);
    reply["dropped"] = c.dropped;
    if (clear) {
        c.log.clear();
        c.bytes.clear();
        c.dropped = 0;
    }
}

bool fault(const rtos_bus &bus, int result, int count, const hw_json &, std::string *, bool apply) {
    if (apply) {
        rtos_i2c_inject_fault(bus.index, result, count);
    }
    return true;
}

// `stretch`: how long a target holds SCL low before each acknowledge clock.
rtos_control_outcome op_stretch(rtos_control_request &r) {
    hw_part *p = rtos_control_part(r, "part");
    if (p == nullptr) {
        return rtos_control_outcome::failed;
    }
    rtos_i2c_target *t = p->i2c_target();
    if (t == nullptr) {
        return rtos_control_fail(r, "part " + hw_quoted(p->name) + " (" + p->model->model + ") is no I2C target");
    }
    int64_t ns;
    if (!rtos_control_integer(r, "ns", &ns, 0, 1000000000, true, 0)) {
        return rtos_control_outcome::failed;
    }
    if (r.apply) {
        t->stretch_ns = ns;
    }
    return rtos_control_outcome::ok;
}

const device *const DEVICES[] = {&rtos_i2c_controllers[0], nullptr};
const char *const LINES[] = {"scl", "sda", nullptr};

}  // namespace

extern const rtos_bus_kind rtos_bus_kind_i2c = {
    "i2c", DEVICES, LINES, "11", 1000, 1000000, false, declare, log, fault, nullptr,
};

extern const rtos_control_op rtos_i2c_ops[] = {
    {"stretch", op_stretch, true, {"part", "ns"}},
    {nullptr, nullptr, false, {}},
};
