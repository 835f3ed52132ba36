// The SPI controller: one transfer in flight, its bytes exchanged with the
// selected targets at the start, its completion charged the wire time.
#include "rtos/spi.h"

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "rtos/bus.h"
#include "rtos/control_ops.h"
#include "rtos/kernel.h"
#include "rtos/nets.h"

namespace {

// Both ends lie on the same doubling ladder: 125000 x 256 = 32000000, so the loop in rtos_spi_rate
// lands exactly on the top rate and cannot step past it.
constexpr uint32_t RATE_MIN_HZ = 125000;
constexpr uint32_t RATE_MAX_HZ = 32000000;

// was_selected is what the target was last told through select, not the net's present level; the
// two are brought together only when a transfer runs. The name is kept as a pointer, so its text
// must outlive the slot.
struct target_slot {
    rtos_spi_target *target;
    int cs_net;
    bool active_high;
    bool was_selected;
    uint32_t cs_changes;  // the net's level changes when last looked at
    const char *name;
};

// All the state of one controller. A transfer fills cb, userdata and result at its start, and
// complete() hands them back when the wire time is over. The scratch vectors serve a single call
// and are kept only to reuse their memory.
struct controller {
    spi_device_data data;  // first: spi_api_of reads it
    rtos_spi_setup setup;
    std::vector<target_slot> targets;
    // The transfer in flight.
    bool busy;
    spi_callback_t cb;
    void *userdata;
    int result;
    k_timer timer;
    // Log.
    std::vector<rtos_spi_log_entry> log;
    // Entries refer to these bytes by offset, not by pointer, so the vector may move as it grows.
    std::vector<uint8_t> log_bytes;
    uint32_t dropped;
    // Faults.
    int fault_result;
    int fault_count;
    uint32_t multi_selects;
    // Null until the bus kind's declare() runs; with a null bus a transfer works but draws
    // nothing.
    const rtos_bus *bus;  // the hardware file's declaration: draws the lines
    char sck, mosi, miso; // the levels last drawn
    std::vector<uint8_t> scratch_in, scratch_out, scratch_other;
};

int transceive_async(const device *dev, const spi_config *config, const spi_buf_set *tx_bufs,
                     const spi_buf_set *rx_bufs, spi_callback_t cb, void *userdata);

const spi_driver_api api = {transceive_async};

controller controllers[RTOS_SPI_CONTROLLERS];
device_state states[RTOS_SPI_CONTROLLERS];

// Entries and bytes go together, because each entry's offset counts from the start of the byte
// store.
void log_clear(controller &c) {
    c.log.clear();
    c.log_bytes.clear();
    c.dropped = 0;
}

int controller_init(const device *dev) {
    (void)dev;
    return 0;
}

controller &ctl_of(const device *dev) { return *(controller *)dev->data; }

int index_of(const device *dev) { return (int)(&ctl_of(dev) - &controllers[0]); }

// The order matters: busy is cleared and the callback taken out first, so the callback may start
// the next transfer at once. Clearing c.cb after the call would wipe the callback of that new
// transfer.
void complete(controller &c) {
    c.busy = false;
    spi_callback_t cb = c.cb;
    void *userdata = c.userdata;
    int index = (int)(&c - &controllers[0]);
    c.cb = nullptr;
    if (cb != nullptr) {
        cb(&rtos_spi_controllers[index], c.result, userdata);
    }
}

void timer_expired(k_timer *timer) { complete(*(controller *)timer->user_data); }

// A new log entry with room for [n] bytes each way; null when the log is full.
rtos_spi_log_entry *log_append(controller &c, size_t n) {
    // A transfer needs 2 x n bytes, out and in, so one of 4 MiB just fills an empty 8 MiB store.
    // After a large transfer is refused, a smaller one may still fit.
    if (c.log.size() >= RTOS_SPI_LOG_ENTRIES || c.log_bytes.size() + 2 * n > RTOS_SPI_LOG_BYTES) {
        c.dropped++;
        return nullptr;
    }
    c.log.emplace_back();
    rtos_spi_log_entry &e = c.log.back();
    std::memset(&e, 0, sizeof e);
    // The bytes are appended later at this offset, so nothing else may add to the byte store in
    // between.
    e.at = (uint32_t)c.log_bytes.size();
    e.len = (uint32_t)n;
    return &e;
}

// The one buffer of a set, or none; false for a set this controller cannot take.
bool single_buffer(const spi_buf_set *set, const spi_buf **out) {
    *out = nullptr;
    // An empty set counts as no set at all.
    if (set == nullptr || set->count == 0) {
        return true;
    }
    if (set->count != 1 || set->buffers == nullptr) {
        return false;
    }
    *out = &set->buffers[0];
    return true;
}

// Whether [n] bytes at [a] and at [b] share any byte.
bool overlap(const void *a, const void *b, size_t n) {
    // Half-open ranges: with n = 4, 100 and 103 overlap (103 < 104), while 100 and 104 do not. For
    // n = 0 the result is false.
    uintptr_t x = (uintptr_t)a, y = (uintptr_t)b;
    return x < y + n && y < x + n;
}

// Draws changes only. The reference is to the level remembered in the controller, so it carries
// over from one transfer to the next.
void draw_line(controller &c, int line, char &now, char v, int64_t t) {
    if (v != now) {
        now = v;
        rtos_bus_draw(*c.bus, line, v, t);
    }
}

// Draws the transfer's clock and data lines at their times (a bit every
// [byte_ns] / 8): in phase 0 data changes at the start of a bit and the clock's
// leading edge comes half a bit later; in phase 1 both change at the start
// and the trailing edge comes half a bit later.
void draw(controller &c, const uint8_t *mosi, const uint8_t *miso, size_t n, int64_t t0, int64_t byte_ns,
          spi_operation_t op) {
    if (!rtos_bus_drawing(*c.bus, 0)) {
        return;
    }
    bool cpha = (op & SPI_MODE_CPHA) != 0;
    char idle = (op & SPI_MODE_CPOL) != 0 ? '1' : '0';
    char active = idle == '1' ? '0' : '1';
    // The last transfer may have used the other polarity. Without this step a clock left at the
    // active level would lose its first leading edge.
    draw_line(c, 0, c.sck, idle, t0);
    for (size_t i = 0; i < n; i++) {
        for (int b = 7; b >= 0; b--) {
            int64_t j = (int64_t)i * 8 + (7 - b);
            // Multiplying before dividing keeps rounding from adding up. At 32 MHz a byte takes
            // 250 ns: bit 1 starts at 31, bit 4 at 125 and the next byte at exactly 250, where
            // steps of 31 would reach only 248.
            int64_t t_start = t0 + j * byte_ns / 8;
            int64_t t_mid = t0 + (2 * j + 1) * byte_ns / 16;
            int64_t t_end = t0 + (j + 1) * byte_ns / 8;
            char mo = ((mosi[i] >> b) & 1) ? '1' : '0';
            char mi = ((miso[i] >> b) & 1) ? '1' : '0';
            if (!cpha) {
                draw_line(c, 1, c.mosi, mo, t_start);
                draw_line(c, 2, c.miso, mi, t_start);
                draw_line(c, 0, c.sck, active, t_mid);
                draw_line(c, 0, c.sck, idle, t_end);
            } else {
                draw_line(c, 0, c.sck, active, t_start);
                draw_line(c, 1, c.mosi, mo, t_start);
                draw_line(c, 2, c.miso, mi, t_start);
                draw_line(c, 0, c.sck, idle, t_mid);
            }
        }
    }
}

// Every check comes before any change, so a refused call leaves no log entry and uses up no
// injected fault. After the checks the bytes move at once, and only the completion waits for the
// wire time.
int transceive_async(const device *dev, const spi_config *config, const spi_buf_set *tx_bufs,
                     const spi_buf_set *rx_bufs, spi_callback_t cb, void *userdata) {
    controller &c = ctl_of(dev);
    if (!c.setup.declared) {
        return -ENODEV;
    }
    if (c.busy) {
        return -EBUSY;
    }
    // Only the frequency and the operation word are read from the configuration; chip selects come
    // from the attached targets' nets, not from its cs member.
    if (SPI_WORD_SIZE_GET(config->operation) != 8 || (config->operation & SPI_TRANSFER_LSB) != 0 ||
        (config->operation & SPI_OP_MODE_SLAVE) != 0) {
        return -ENOTSUP;
    }
    const spi_buf *tx, *rx;
    if (!single_buffer(tx_bufs, &tx) || !single_buffer(rx_bufs, &rx)) {
        return -EINVAL;
    }
    if (tx != nullptr && rx != nullptr && tx->len != rx->len) {
        return -EINVAL;
    }
    // With neither set the length is 0; the transfer still updates the chip selects and completes,
    // after no wire time.
    size_t n = tx != nullptr ? tx->len : rx != nullptr ? rx->len : 0;
    uint32_t used = rtos_spi_rate(config->frequency);
    // Eight bits in nanoseconds. It divides without remainder at each rate of the ladder, from
    // 64000 ns at 125 kHz to 250 ns at 32 MHz.
    int64_t byte_ns = 8000000000LL / used;
    int64_t t0 = rtos_now();
    int64_t wire_ns = (int64_t)n * byte_ns;

    // With a full log the fields go to this local entry, which is then discarded; ep still tells
    // whether the bytes are to be stored. The reference may point into the log's vector, so
    // nothing may append to it while e is in use.
    rtos_spi_log_entry dropped_entry;
    rtos_spi_log_entry *ep = log_append(c, n);
    rtos_spi_log_entry &e = ep != nullptr ? *ep : dropped_entry;
    e.t_ns = t0;
    e.wire_ns = wire_ns;
    e.asked_hz = config->frequency;
    e.used_hz = used;
    e.operation = config->operation;
    e.selected = 0;
    e.result = 0;

    c.result = 0;
    // An injected fault still takes the wire time and reports through the callback, and the call
    // itself returns 0. No target is selected or asked for bytes. A length of 0 matches the log's
    // byte store, which gets nothing for this entry.
    if (c.fault_count > 0) {
        c.fault_count--;
        c.result = c.fault_result;
        e.result = c.result;
        e.len = 0;  // nothing moved
    } else {
        // Outgoing bytes: the caller's, or zeros; incoming: the caller's
        // buffer or a scratch one, the line pulled high where nobody drives.
        // Outgoing bytes that share memory with the incoming buffer are
        // taken first, as a shift register takes byte i before it stores the
        // byte that came in for it: one buffer may serve both ways.
        const uint8_t *mosi;
        if (tx != nullptr && tx->buf != nullptr && rx != nullptr && rx->buf != nullptr &&
            overlap(tx->buf, rx->buf, n)) {
            c.scratch_out.assign((const uint8_t *)tx->buf, (const uint8_t *)tx->buf + n);
            mosi = c.scratch_out.data();
        } else if (tx != nullptr && tx->buf != nullptr) {
            mosi = (const uint8_t *)tx->buf;
        } else {
            if (c.scratch_out.size() < n) {
                c.scratch_out.assign(n, 0);
            }
            // The scratch buffer may still hold outgoing bytes copied for an earlier transfer, so
            // it is zeroed each time.
            std::memset(c.scratch_out.data(), 0, n);
            mosi = c.scratch_out.data();
        }
        uint8_t *miso;
        if (rx != nullptr && rx->buf != nullptr) {
            miso = (uint8_t *)rx->buf;
        } else {
            if (c.scratch_in.size() < n) {
                c.scratch_in.resize(n);
            }
            miso = c.scratch_in.data();
        }
        // Must follow the copy of overlapping outgoing bytes above; the other way round, a shared
        // buffer would send 0xFF.
        std::memset(miso, 0xFF, n);
        int selected = 0;
        for (size_t i = 0; i < c.targets.size(); i++) {
            target_slot &t = c.targets[i];
            // A target with a negative net is never selected.
            bool on = t.cs_net >= 0 && net_level(t.cs_net) == (t.active_high ? 1 : 0);
            uint32_t changes = t.cs_net >= 0 ? net_level_changes(t.cs_net) : 0;
            // Levels are looked at only during a transfer, so a pulse between two transfers shows
            // only in the change count. If it went from 2 to 4 with the net active both times, the
            // target gets select(false) here and select(true) just below.
            if (on && t.was_selected && changes != t.cs_changes) {
                // Deselected and selected again since the last transfer.
                t.target->select(false);
                t.was_selected = false;
            }
            t.cs_changes = changes;
            if (on != t.was_selected) {
                t.was_selected = on;
                t.target->select(on);
            }
            if (!on) {
                continue;
            }
            // The bit is the target's place in attach order; RTOS_SPI_MAX_TARGETS keeps it within
            // the 32-bit mask.
            e.selected |= 1u << i;
            selected++;
            if (selected == 1) {
                t.target->exchange(mosi, miso, n, t0, byte_ns, config->operation);
            } else {
                // Two drivers on MISO: a zero from either wins the line.
                c.scratch_other.assign(n, 0xFF);
                t.target->exchange(mosi, c.scratch_other.data(), n, t0, byte_ns, config->operation);
                const uint8_t *other = c.scratch_other.data();
                // The first target wrote straight into miso; each further one is combined by AND,
                // so 0xF0 and 0x3C read as 0x30.
                for (size_t k = 0; k < n; k++) {
                    miso[k] &= other[k];
                }
            }
        }
        if (selected > 1) {
            c.multi_selects++;
            printk("spi%d: %d devices selected at once\n", index_of(dev), selected);
        }
        // Outgoing bytes first, then incoming, the layout that the entry's at and len describe.
        if (ep != nullptr) {
            c.log_bytes.insert(c.log_bytes.end(), mosi, mosi + n);
            c.log_bytes.insert(c.log_bytes.end(), miso, miso + n);
        }
        if (c.bus != nullptr && n > 0) {
            draw(c, mosi, miso, n, t0, byte_ns, config->operation);
        }
    }

    // Set before either way of completing, since complete() is what clears it.
    c.busy = true;
    c.cb = cb;
    c.userdata = userdata;
    // An immediate controller runs the callback before this call returns, so the caller must be
    // ready for it by then. Otherwise the timer is set from t0, the same start time the log and
    // the targets were given.
    if (c.setup.immediate) {
        rtos_busy_wait_ns(wire_ns);
        complete(c);
    } else {
        rtos_timer_start_at(&c.timer, t0 + wire_ns);
    }
    return 0;
}

}  // namespace

// Must keep the order of controllers[], because complete() finds the device to report by the
// controller's index.
const device rtos_spi_controllers[RTOS_SPI_CONTROLLERS] = {
    {"spi0", controller_init, &states[0], &controllers[0]},
};

int spi_transceive_cb(const device *dev, const spi_config *config, const spi_buf_set *tx_bufs,
                      const spi_buf_set *rx_bufs, spi_callback_t cb, void *userdata) {
    const spi_driver_api *a = spi_api_of(dev);
    if (a->transceive_async == nullptr) {
        return -ENOTSUP;
    }
    return a->transceive_async(dev, config, tx_bufs, rx_bufs, cb, userdata);
}

// The highest rate of the ladder not above the request: 10 MHz gives 8 MHz, since 16 MHz would be
// too fast. Anything below 125 kHz, even 0, gives 125 kHz, so the result can be divided by.
uint32_t rtos_spi_rate(uint32_t requested_hz) {
    uint32_t rate = RATE_MIN_HZ;
    while (rate < RATE_MAX_HZ && rate * 2 <= requested_hz) {
        rate *= 2;
    }
    return rate;
}

// Sets declared whatever the given setup says. Targets, log and faults stay as they are.
void rtos_spi_declare(int index, const rtos_spi_setup &setup) {
    controller &c = controllers[index];
    c.data.api = &api;
    c.setup = setup;
    c.setup.declared = true;
}

// Accepts any index; the functions around it use theirs unchecked, so it must already be in range.
bool rtos_spi_declared(int index) { return index >= 0 && index < RTOS_SPI_CONTROLLERS && controllers[index].setup.declared; }

bool rtos_spi_attach(int index, rtos_spi_target *target, int cs_net, bool active_high, const char *name) {
    controller &c = controllers[index];
    if (c.targets.size() >= (size_t)RTOS_SPI_MAX_TARGETS) {
        return false;
    }
    // Starts as not selected, so a chip select that is already active is reported to the target at
    // its first transfer.
    c.targets.push_back({target, cs_net, active_high, false, cs_net >= 0 ? net_level_changes(cs_net) : 0, name});
    return true;
}

size_t rtos_spi_log_read(int index, rtos_spi_log_entry *out, size_t max, bool clear) {
    controller &c = controllers[index];
    size_t n = c.log.size() < max ? c.log.size() : max;
    std::copy(c.log.begin(), c.log.begin() + (ptrdiff_t)n, out);
    // Clearing drops the whole log, including entries beyond max that were not copied, and zeroes
    // the dropped count.
    if (clear) {
        log_clear(c);
    }
    return n;
}

const uint8_t *rtos_spi_log_bytes(int index) { return controllers[index].log_bytes.data(); }

uint32_t rtos_spi_log_dropped(int index) { return controllers[index].dropped; }

const char *rtos_spi_target_name(int index, int i) {
    controller &c = controllers[index];
    return i >= 0 && (size_t)i < c.targets.size() ? c.targets[i].name : nullptr;
}

// Replaces what is left of an earlier fault; a count of 0 cancels it.
void rtos_spi_inject_fault(int index, int result, int count) {
    controllers[index].fault_result = result;
    controllers[index].fault_count = count;
}

uint32_t rtos_spi_multi_select_count(int index) { return controllers[index].multi_selects; }


void rtos_spi_reset_for_test() {
    for (int i = 0; i < RTOS_SPI_CONTROLLERS; i++) {
        controller &c = controllers[i];
        c.setup = rtos_spi_setup{};
        c.data.api = &api;
        c.targets.clear();
        c.busy = false;
        c.cb = nullptr;
        log_clear(c);
        c.bus = nullptr;
        c.fault_count = 0;
        c.multi_selects = 0;
        k_timer_init(&c.timer, timer_expired, nullptr);
        // The expiry function finds its controller only through user_data, so this link must be
        // set whenever the timer is initialised.
        c.timer.user_data = &c;
        states[i] = device_state{};
    }
}

namespace {
// The controllers' timers and operations are set before anything runs.
struct spi_static_init {
    // Defined after controllers[] in the same source file, so their vectors are already
    // constructed when this runs.
    spi_static_init() {
        for (controller &c : controllers) {
            // Set even for an undeclared controller, so a transfer on it reaches the -ENODEV check
            // instead of a null operations table.
            c.data.api = &api;
            k_timer_init(&c.timer, timer_expired, nullptr);
            c.timer.user_data = &c;
        }
    }
} spi_static_init_instance;
}  // namespace

// --- the bus kind ---------------------------------------------------------------------------------

namespace {

// Keeps the address of the bus record, which must stay valid for as long as transfers may draw on
// it.
void declare(const rtos_bus &bus) {
    controller &c = controllers[bus.index];
    rtos_spi_declare(bus.index, rtos_spi_setup{true, bus.immediate, bus.name});
    c.bus = &bus;
    c.sck = c.mosi = c.miso = '0';
}

void put_int(std::string &out, int64_t v) {
    // The longest 64-bit value takes 20 characters with its sign, so the conversion always fits
    // and its error code need not be checked.
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void put_bytes(std::string &out, const uint8_t *p, uint32_t n) {
    out += '[';
    for (uint32_t i = 0; i < n; i++) {
        if (i != 0) {
            out += ',';
        }
        put_int(out, p[i]);
    }
    out += ']';
}

// The transactions as the text of a "transactions" member: a full log is
// 65536 of them, which took seconds to build as a document.
void put_transactions(std::string &out, const controller &c) {
    // Each target's name as JSON text once.
    std::vector<std::string> names;
    for (const target_slot &t : c.targets) {
        // The replace handler swaps invalid UTF-8 for a replacement character, where the default
        // one would throw.
        names.push_back(hw_json(t.name).dump(-1, ' ', false, hw_json::error_handler_t::replace));
    }
    // A byte takes at most four characters, as in "255,"; 160 per entry is an estimate, and the
    // string still grows if that falls short.
    out.reserve(out.size() + c.log.size() * 160 + c.log_bytes.size() * 4);
    out += "\"transactions\":[";
    for (size_t k = 0; k < c.log.size(); k++) {
        const rtos_spi_log_entry &e = c.log[k];
        out += k == 0 ? "{\"t_ns\":" : ",{\"t_ns\":";
        put_int(out, e.t_ns);
        out += ",\"asked_hz\":";
        put_int(out, e.asked_hz);
        out += ",\"hz\":";
        put_int(out, e.used_hz);
        out += ",\"operation\":";
        put_int(out, e.operation);
        out += ",\"selected\":[";
        bool first = true;
        for (size_t i = 0; i < names.size(); i++) {
            if (e.selected & (1u << i)) {
                if (!first) {
                    out += ',';
                }
                out += names[i];
                first = false;
            }
        }
        out += "],\"out\":";
        put_bytes(out, c.log_bytes.data() + e.at, e.len);
        out += ",\"in\":";
        // The incoming bytes start len after the outgoing ones.
        put_bytes(out, c.log_bytes.data() + e.at + e.len, e.len);
        out += ",\"wire_ns\":";
        put_int(out, e.wire_ns);
        out += ",\"result\":";
        put_int(out, e.result);
        out += '}';
    }
    out += ']';
}

void log(const rtos_bus &bus, rtos_control_request &r, bool clear) {
    controller &c = controllers[bus.index];
    hw_json &reply = r.reply;
    // The transactions go out as finished text, while the counters and cards go into the JSON
    // reply.
    put_transactions(r.text, c);
    reply["dropped"] = c.dropped;
    reply["multiple_selects"] = c.multi_selects;
    // What each card on the bus was told.
    hw_json cards = hw_json::object();
    for (target_slot &t : c.targets) {
        // Indexing creates the member before the target answers, so the entry of a target that is
        // no card is erased again below.
        if (t.target->card_log(cards[t.name], clear)) {
            continue;
        }
        cards.erase(t.name);
    }
    if (!cards.empty()) {
        reply["cards"] = std::move(cards);
    }
    // Comes last, once the transactions have been written out and the counts copied.
    if (clear) {
        log_clear(c);
    }
}

// Without "part" the fault hits the controller's next transfers; with it, one card refuses writes
// to a block and result is not used. With apply false the request is only checked and nothing is
// armed.
bool fault(const rtos_bus &bus, int result, int count, const hw_json &j, std::string *error, bool apply) {
    controller &c = controllers[bus.index];
    auto part = j.find("part");
    if (part == j.end()) {
        if (j.contains("block")) {
            *error = "block: only with a card's \"part\"";
            return false;
        }
        if (apply) {
            rtos_spi_inject_fault(bus.index, result, count);
        }
        return true;
    }
    // A card refusing a block.
    for (target_slot &t : c.targets) {
        // The type is tested first because get_ref throws on a value that is not a string.
        if (part->is_string() && part->get_ref<const std::string &>() == t.name) {
            auto block = j.find("block");
            // The range is checked before the cast, which would turn 4294967296 into block 0.
            if (block == j.end() || !block->is_number_unsigned() || block->get<uint64_t>() > UINT32_MAX) {
                *error = "block: a block number is expected";
                return false;
            }
            if (!t.target->refuse_block((uint32_t)block->get<uint64_t>(), count, apply)) {
                *error = "part " + hw_quoted(t.name) + " is no card";
                return false;
            }
            return true;
        }
    }
    *error = "part: no part of that name is on " + hw_quoted(bus.name);
    return false;
}

const device *const DEVICES[] = {&rtos_spi_controllers[0], nullptr};
// The order fixes the line numbers that draw() passes: 0 clock, 1 MOSI, 2 MISO.
const char *const LINES[] = {"sck", "mosi", "miso", nullptr};
const char *const FAULT_FIELDS[] = {"part", "block", nullptr};

}  // namespace

// The two rates repeat RATE_MIN_HZ and RATE_MAX_HZ and must change together with them.
extern const rtos_bus_kind rtos_bus_kind_spi = {
    "spi", DEVICES, LINES, "000", 125000, 32000000, true, declare, log, fault, FAULT_FIELDS,
};

