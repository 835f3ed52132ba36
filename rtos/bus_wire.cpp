// Bus parts on the board's pins at bit level: an I2C target that reads
// START, STOP, address and data bytes from the edges of SCL and SDA and
// answers with open-drain acknowledges, read bits and clock stretching; an
// SPI device that samples MOSI and shifts MISO on the clock edges of its mode
// while its chip select is active. The models behind them are the ones the
// controllers use at transaction level (rtos_i2c_target, rtos_spi_target).
// A watcher may not change nets, so every line the part drives changes a
// propagation delay after the edge that moved it.
#include <functional>

#include "rtos/bus.h"
#include "rtos/i2c.h"
#include "rtos/nets.h"
#include "rtos/parts/schedule.h"
#include "rtos/spi.h"

namespace {

// From a clock edge to the part's output change.
constexpr int64_t PROPAGATION_NS = 10;
// The part's output transistor.
constexpr double OUTPUT_OHMS = 50.0;

// A line the part drives: low or released for an open-drain output, low,
// high or released for a push-pull one, each change a propagation delay
// after [t].
struct output {
    net_driver d;

    void attach(int net, const char *owner) { net_driver_attach(&d, net, net_driver_kind::part, owner); }
    // [level] 0 or 1 driven; -1 released.
    void set_after(int64_t t, int level) {
        net_driver *drv = &d;
        hw_schedule_at(t + PROPAGATION_NS, [drv, level] {
            net_driver_set(drv, level >= 0, level > 0 ? NET_VDD : 0.0, OUTPUT_OHMS);
        });
    }
};

// --- I2C -------------------------------------------------------------------------------------

struct i2c_wire {
    enum class phase : uint8_t { idle, address, writing, reading, ignoring };
    rtos_i2c_target *target;
    int address;
    int scl, sda;
    output sda_out, scl_out;
    phase ph = phase::idle;
    int scl_level, sda_level;
    int rises = 0;           // SCL rises in the byte under way (9 with the acknowledge)
    uint8_t shift = 0;       // bits in
    uint8_t out = 0;         // the byte being read from the target
    bool addressed = false;  // since the last STOP
    bool acked = false;      // the part acknowledged the byte under way
    bool read = false;
    bool controller_ack = false;

    void drive_sda(int64_t t, bool low) { sda_out.set_after(t, low ? 0 : -1); }

    void on_start() {
        ph = phase::address;
        rises = 0;
        shift = 0;
    }
    void on_stop(int64_t t) {
        if (addressed) {
            target->i2c_stop(t);
        }
        addressed = false;
        ph = phase::idle;
    }
    void on_rise() {
        rises++;
        if (rises <= 8 && (ph == phase::address || ph == phase::writing)) {
            shift = (uint8_t)(shift << 1 | net_level(sda));
        } else if (rises == 9 && ph == phase::reading) {
            controller_ack = net_level(sda) == 0;
        }
    }
    // Holds SCL low for the target's stretch before the acknowledge clock.
    void stretch(int64_t t) {
        if (target->stretch_ns > 0) {
            scl_out.set_after(t - PROPAGATION_NS, 0);
            scl_out.set_after(t + target->stretch_ns - PROPAGATION_NS, -1);
        }
    }
    void load(int64_t t) {
        out = target->i2c_read(false, t);
        drive_sda(t, (out & 0x80) == 0);
    }
    // The eighth bit is in: the part acknowledges (or not) in the ninth.
    void before_ack(int64_t t) {
        if (ph == phase::address) {
            acked = false;
            if ((shift >> 1) == address) {
                read = (shift & 1) != 0;
                addressed = true;
                acked = target->i2c_start(read, t);
                stretch(t);
            }
        } else if (ph == phase::writing) {
            acked = target->i2c_write(shift, t);
            stretch(t);
        }
        drive_sda(t, ph != phase::reading && acked);
    }
    // The byte and its acknowledge are over: what comes next.
    void after_ack(int64_t t) {
        rises = 0;
        shift = 0;
        if (ph == phase::address) {
            ph = !acked ? phase::ignoring : read ? phase::reading : phase::writing;
        } else if (ph == phase::writing && !acked) {
            ph = phase::ignoring;
        } else if (ph == phase::reading && !controller_ack) {
            ph = phase::ignoring;
        }
        if (ph == phase::reading) {
            load(t);
        } else {
            drive_sda(t, false);
        }
    }
    void on_fall(int64_t t) {
        if (rises == 0) {
            return;  // SCL going low after START
        }
        if (rises < 8) {
            if (ph == phase::reading) {
                drive_sda(t, ((out >> (7 - rises)) & 1) == 0);
            }
        } else if (rises == 8) {
            before_ack(t);
        } else {
            after_ack(t);
        }
    }

    static void on_edge(void *ctx, int net, int level, int64_t t) {
        i2c_wire *w = (i2c_wire *)ctx;
        if (net == w->sda) {
            if (level == w->sda_level) {
                return;
            }
            w->sda_level = level;
            if (w->scl_level == 1) {
                level == 0 ? w->on_start() : w->on_stop(t);
            }
            return;
        }
        if (level == w->scl_level) {
            return;
        }
        w->scl_level = level;
        if (w->ph == phase::idle || w->ph == phase::ignoring) {
            return;
        }
        level == 1 ? w->on_rise() : w->on_fall(t);
    }
};

// --- SPI -------------------------------------------------------------------------------------

struct spi_wire {
    rtos_spi_target *target;
    int sck, mosi, miso, cs;
    bool cs_active_high;
    output miso_out;
    int cpol, cpha;
    bool echo;
    bool selected = false;
    int sck_level;
    int bits = 0;  // bits sampled in the byte under way
    uint8_t in = 0, out = 0xFF;

    void drive_bit(int64_t t) { miso_out.set_after(t, (out >> (7 - bits)) & 1); }

    void on_select(bool on, int64_t t) {
        selected = on;
        target->select(on);
        bits = 0;
        in = 0;
        if (!on) {
            miso_out.set_after(t, -1);
        } else if (echo) {
            miso_out.set_after(t, net_level(mosi));
        } else if (cpha == 0) {
            out = target->wire_out(t);
            drive_bit(t);
        }
    }
    void on_clock(int level, int64_t t) {
        bool leading = level != cpol;
        if (leading == (cpha == 0)) {
            in = (uint8_t)(in << 1 | net_level(mosi));
            if (++bits == 8) {
                target->wire_in(in, t);
                bits = 0;
                in = 0;
            }
            return;
        }
        if (echo) {
            return;
        }
        // The shifting edge: phase 0 puts the next bit out after a sample,
        // phase 1 the bit about to be sampled; a new byte starts with bit 7.
        if (bits == 0) {
            out = target->wire_out(t);
        }
        drive_bit(t);
    }

    static void on_edge(void *ctx, int net, int level, int64_t t) {
        spi_wire *w = (spi_wire *)ctx;
        if (net == w->cs) {
            bool on = (level == 1) == w->cs_active_high;
            if (on != w->selected) {
                w->on_select(on, t);
            }
        } else if (net == w->sck) {
            if (level != w->sck_level) {
                w->sck_level = level;
                if (w->selected) {
                    w->on_clock(level, t);
                }
            }
        } else if (w->selected && w->echo) {
            w->miso_out.set_after(t, level);
        }
    }
};

}  // namespace

void hw_attach_i2c(const hw_bus_attach &at, rtos_i2c_target *target, const char *name) {
    if (at.bus != nullptr) {
        rtos_i2c_attach(at.bus->index, target, at.address, name);
        return;
    }
    auto *w = new i2c_wire;
    w->target = target;
    w->address = at.address;
    w->scl = at.pins[0];
    w->sda = at.pins[1];
    w->sda_out.attach(w->sda, name);
    w->scl_out.attach(w->scl, name);
    w->scl_level = net_level(w->scl);
    w->sda_level = net_level(w->sda);
    net_watch(w->scl, i2c_wire::on_edge, w);
    net_watch(w->sda, i2c_wire::on_edge, w);
}

void hw_attach_spi(const hw_bus_attach &at, rtos_spi_target *target, const char *name) {
    if (at.bus != nullptr) {
        rtos_spi_attach(at.bus->index, target, at.cs_net, at.cs_active_high, name);
        return;
    }
    auto *w = new spi_wire;
    w->target = target;
    w->sck = at.pins[0];
    w->mosi = at.pins[1];
    w->miso = at.pins[2];
    w->cs = at.cs_net;
    w->cs_active_high = at.cs_active_high;
    w->miso_out.attach(w->miso, name);
    w->cpol = target->wire_mode() >> 1;
    w->cpha = target->wire_mode() & 1;
    w->echo = target->wire_echo();
    w->sck_level = net_level(w->sck);
    net_watch(w->sck, spi_wire::on_edge, w);
    net_watch(w->cs, spi_wire::on_edge, w);
    if (w->echo) {
        net_watch(w->mosi, spi_wire::on_edge, w);
    }
    if ((net_level(w->cs) == 1) == w->cs_active_high) {
        w->on_select(true, nets_change_time());
    }
}
