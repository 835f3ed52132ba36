// The SPI controller: one transfer in flight, its bytes exchanged with the
// selected targets at the start, its completion charged the wire time.
#include "rtos/spi.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "rtos/kernel.h"
#include "rtos/nets.h"

namespace {

constexpr uint32_t RATE_MIN_HZ = 125000;
constexpr uint32_t RATE_MAX_HZ = 32000000;

struct target_slot {
    rtos_spi_target *target;
    int cs_net;
    bool active_high;
    bool was_selected;
    uint32_t cs_changes;  // the net's level changes when last looked at
    const char *name;
};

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
    // Log ring.
    std::vector<rtos_spi_log_entry> log;
    size_t log_head;  // oldest
    size_t log_count;
    // Faults.
    int fault_result;
    int fault_count;
    uint32_t multi_selects;
    std::vector<uint8_t> scratch_in, scratch_out, scratch_other;
};

int transceive_async(const device *dev, const spi_config *config, const spi_buf_set *tx_bufs,
                     const spi_buf_set *rx_bufs, spi_callback_t cb, void *userdata);

const spi_driver_api api = {transceive_async};

controller controllers[RTOS_SPI_CONTROLLERS];
device_state states[RTOS_SPI_CONTROLLERS];
rtos_spi_wire_fn wire_observer;

int controller_init(const device *dev) {
    (void)dev;
    return 0;
}

controller &ctl_of(const device *dev) { return *(controller *)dev->data; }

int index_of(const device *dev) { return (int)(&ctl_of(dev) - &controllers[0]); }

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

rtos_spi_log_entry &log_append(controller &c) {
    if (c.log.empty()) {
        c.log.resize(RTOS_SPI_LOG_ENTRIES);
    }
    size_t slot;
    if (c.log_count < RTOS_SPI_LOG_ENTRIES) {
        slot = (c.log_head + c.log_count) % RTOS_SPI_LOG_ENTRIES;
        c.log_count++;
    } else {
        slot = c.log_head;
        c.log_head = (c.log_head + 1) % RTOS_SPI_LOG_ENTRIES;
    }
    rtos_spi_log_entry &e = c.log[slot];
    std::memset(&e, 0, sizeof e);
    return e;
}

// The one buffer of a set, or none; false for a set this controller cannot take.
bool single_buffer(const spi_buf_set *set, const spi_buf **out) {
    *out = nullptr;
    if (set == nullptr || set->count == 0) {
        return true;
    }
    if (set->count != 1 || set->buffers == nullptr) {
        return false;
    }
    *out = &set->buffers[0];
    return true;
}

int transceive_async(const device *dev, const spi_config *config, const spi_buf_set *tx_bufs,
                     const spi_buf_set *rx_bufs, spi_callback_t cb, void *userdata) {
    controller &c = ctl_of(dev);
    if (!c.setup.declared) {
        return -ENODEV;
    }
    if (c.busy) {
        return -EBUSY;
    }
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
    size_t n = tx != nullptr ? tx->len : rx != nullptr ? rx->len : 0;
    uint32_t used = rtos_spi_rate(config->frequency);
    int64_t byte_ns = 8000000000LL / used;
    int64_t t0 = rtos_now();
    int64_t wire_ns = (int64_t)n * byte_ns;

    rtos_spi_log_entry &e = log_append(c);
    e.t_ns = t0;
    e.wire_ns = wire_ns;
    e.asked_hz = config->frequency;
    e.used_hz = used;
    e.operation = config->operation;
    e.len = n;

    c.result = 0;
    if (c.fault_count > 0) {
        c.fault_count--;
        c.result = c.fault_result;
        e.result = c.result;
    } else {
        // Outgoing bytes: the caller's, or zeros; incoming: the caller's
        // buffer or a scratch one, the line pulled high where nobody drives.
        const uint8_t *mosi;
        if (tx != nullptr && tx->buf != nullptr) {
            mosi = (const uint8_t *)tx->buf;
        } else {
            if (c.scratch_out.size() < n) {
                c.scratch_out.assign(n, 0);
            }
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
        std::memset(miso, 0xFF, n);
        int selected = 0;
        for (size_t i = 0; i < c.targets.size(); i++) {
            target_slot &t = c.targets[i];
            bool on = t.cs_net >= 0 && net_level(t.cs_net) == (t.active_high ? 1 : 0);
            uint32_t changes = t.cs_net >= 0 ? net_level_changes(t.cs_net) : 0;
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
            e.selected |= 1u << i;
            selected++;
            if (selected == 1) {
                t.target->exchange(mosi, miso, n, t0, byte_ns, config->operation);
            } else {
                // Two drivers on MISO: a zero from either wins the line.
                c.scratch_other.assign(n, 0xFF);
                t.target->exchange(mosi, c.scratch_other.data(), n, t0, byte_ns, config->operation);
                const uint8_t *other = c.scratch_other.data();
                for (size_t k = 0; k < n; k++) {
                    miso[k] &= other[k];
                }
            }
        }
        if (selected > 1) {
            c.multi_selects++;
            printk("spi%d: %d devices selected at once\n", index_of(dev), selected);
        }
        size_t keep = n < RTOS_SPI_LOG_BYTES ? n : RTOS_SPI_LOG_BYTES;
        std::memcpy(e.mosi, mosi, keep);
        std::memcpy(e.miso, miso, keep);
        if (wire_observer != nullptr && n > 0) {
            wire_observer(index_of(dev), mosi, miso, n, t0, byte_ns, config->operation);
        }
    }

    c.busy = true;
    c.cb = cb;
    c.userdata = userdata;
    if (c.setup.immediate) {
        rtos_busy_wait_ns(wire_ns);
        complete(c);
    } else {
        rtos_timer_start_at(&c.timer, t0 + wire_ns);
    }
    return 0;
}

}  // namespace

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

uint32_t rtos_spi_rate(uint32_t requested_hz) {
    uint32_t rate = RATE_MIN_HZ;
    while (rate < RATE_MAX_HZ && rate * 2 <= requested_hz) {
        rate *= 2;
    }
    return rate;
}

void rtos_spi_declare(int index, const rtos_spi_setup &setup) {
    controller &c = controllers[index];
    c.data.api = &api;
    c.setup = setup;
    c.setup.declared = true;
}

bool rtos_spi_declared(int index) { return index >= 0 && index < RTOS_SPI_CONTROLLERS && controllers[index].setup.declared; }

bool rtos_spi_attach(int index, rtos_spi_target *target, int cs_net, bool active_high, const char *name) {
    controller &c = controllers[index];
    if (c.targets.size() >= (size_t)RTOS_SPI_MAX_TARGETS) {
        return false;
    }
    c.targets.push_back({target, cs_net, active_high, false, cs_net >= 0 ? net_level_changes(cs_net) : 0, name});
    return true;
}

size_t rtos_spi_log_read(int index, rtos_spi_log_entry *out, size_t max, bool clear) {
    controller &c = controllers[index];
    size_t n = c.log_count < max ? c.log_count : max;
    for (size_t i = 0; i < n; i++) {
        out[i] = c.log[(c.log_head + i) % RTOS_SPI_LOG_ENTRIES];
    }
    if (clear) {
        c.log_head = 0;
        c.log_count = 0;
    }
    return n;
}

const char *rtos_spi_target_name(int index, int i) {
    controller &c = controllers[index];
    return i >= 0 && (size_t)i < c.targets.size() ? c.targets[i].name : nullptr;
}

void rtos_spi_inject_fault(int index, int result, int count) {
    controllers[index].fault_result = result;
    controllers[index].fault_count = count;
}

uint32_t rtos_spi_multi_select_count(int index) { return controllers[index].multi_selects; }

void rtos_spi_set_wire_observer(rtos_spi_wire_fn fn) { wire_observer = fn; }

void rtos_spi_reset_for_test() {
    for (int i = 0; i < RTOS_SPI_CONTROLLERS; i++) {
        controller &c = controllers[i];
        c.setup = rtos_spi_setup{};
        c.data.api = &api;
        c.targets.clear();
        c.busy = false;
        c.cb = nullptr;
        c.log_head = c.log_count = 0;
        c.fault_count = 0;
        c.multi_selects = 0;
        k_timer_init(&c.timer, timer_expired, nullptr);
        c.timer.user_data = &c;
        states[i] = device_state{};
    }
}

namespace {
// The controllers' timers and operations are set before anything runs.
struct spi_static_init {
    spi_static_init() {
        for (controller &c : controllers) {
            c.data.api = &api;
            k_timer_init(&c.timer, timer_expired, nullptr);
            c.timer.user_data = &c;
        }
    }
} spi_static_init_instance;
}  // namespace
