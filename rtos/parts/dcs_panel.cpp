// Model "dcs-panel": an SPI TFT controller with the display command set
// (ST7789, ILI9341 and their kin). Bytes are commands while the "dc" net is
// low and data while it is high; without a "dc" net they come as 9-bit words
// whose first bit tells data from command, packed into the byte stream (a
// partial word is dropped when chip select rises). It keeps its RAM ("ram"
// [columns, rows]) and shows "size" pixels of it from "offset"; a low pulse
// of at least 10 us on the optional "reset" net (pulled up on the module)
// resets it, as does command 0x01.
//
// Commands: sleep in/out 0x10/0x11, inversion 0x20/0x21, display off/on
// 0x28/0x29, column and row windows 0x2A/0x2B, RAM write 0x2C and write
// continue 0x3C, memory access control 0x36 (MY 0x80, MX 0x40, MV 0x20, BGR
// 0x08), pixel format 0x3A (16 bits: 5, 18 bits: 6 in the low three bits)
// and brightness 0x51. A few more of the set and the makers' own commands
// (0xB0 and above) are taken with their data and change nothing here. The
// glass is black while the display is off or asleep. "inverted_panel": true
// is the common IPS module whose glass inverts the controller's colours, so
// that its start-up sends inversion on (0x21) to show them true.
#include <cstring>
#include <vector>

#include "rtos/bus.h"
#include "rtos/frames.h"
#include "rtos/nets.h"
#include "rtos/parts/panel.h"
#include "rtos/spi.h"

namespace {

const char *const fields[] = {HW_SPI_ATTACH_FIELDS, "dc", "reset", "ram", "size", "offset", "inverted_panel", nullptr};

constexpr int64_t RESET_MIN_NS = 10000;
constexpr double RESET_PULL_OHMS = 10000.0;

enum : uint8_t {
    SWRESET = 0x01,
    SLPIN = 0x10,
    SLPOUT = 0x11,
    INVOFF = 0x20,
    INVON = 0x21,
    DISPOFF = 0x28,
    DISPON = 0x29,
    CASET = 0x2A,
    RASET = 0x2B,
    RAMWR = 0x2C,
    MADCTL = 0x36,
    COLMOD = 0x3A,
    RAMWRC = 0x3C,
    WRDISBV = 0x51,
};
constexpr uint8_t MAD_MY = 0x80, MAD_MX = 0x40, MAD_MV = 0x20, MAD_BGR = 0x08;

// Commands of the set taken with any data and no effect on the model: no
// operation, partial and normal modes, gamma, partial area, scrolling,
// tearing line, idle mode, tear scan line, display and content controls,
// minimum brightness, and reads (answered by nothing: MISO stays high).
bool ignored_command(uint8_t c) {
    switch (c) {
    case 0x00: case 0x04: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F:
    case 0x12: case 0x13: case 0x26: case 0x2E: case 0x30: case 0x33: case 0x34: case 0x35: case 0x37:
    case 0x38: case 0x39: case 0x3E: case 0x44: case 0x45: case 0x52: case 0x53: case 0x54: case 0x55:
    case 0x56: case 0x5E: case 0x5F:
        return true;
    default:
        return c >= 0xB0;
    }
}

// Parameter bytes of the commands the model acts on.
int parameter_count(uint8_t c) {
    switch (c) {
    case CASET: case RASET:
        return 4;
    case MADCTL: case COLMOD: case WRDISBV:
        return 1;
    default:
        return 0;
    }
}

struct dcs_panel : hw_panel, rtos_spi_target {
    // Wiring and geometry.
    int dc_net = -1;
    int reset_net = -1;
    net_driver reset_pull;
    uint32_t ram_w = 0, ram_h = 0;
    uint32_t off_x = 0, off_y = 0;
    bool inverted_panel = false;
    std::vector<uint8_t> ram;  // RGB888 of each RAM pixel, the panel's channels widened

    // Registers.
    bool sleeping = true, display_on = false, inverted = false;
    uint8_t madctl = 0;
    uint8_t colmod = 0x66;
    uint8_t brightness = 0;
    uint16_t xs = 0, xe = 0, ys = 0, ye = 0;

    // The command under way and its data.
    enum class phase : uint8_t { idle, parameters, ignored, pixels, refused };
    phase ph = phase::idle;
    uint8_t command = 0;
    uint8_t params[4] = {};
    int param_n = 0;
    uint16_t col = 0, row = 0;  // the RAM write's address counter
    uint8_t partial[3] = {};
    int partial_n = 0;

    // 9-bit words.
    uint32_t acc = 0;
    int acc_bits = 0;

    // Reset line.
    bool in_reset = false;
    int64_t reset_fall_ns = 0;

    // Statistics.
    uint64_t commands = 0, pixels = 0;

    uint8_t widen5[32], widen6[64];

    dcs_panel() {
        for (uint32_t i = 0; i < 32; i++) {
            widen5[i] = rtos_widen_channel(i, 5);
        }
        for (uint32_t i = 0; i < 64; i++) {
            widen6[i] = rtos_widen_channel(i, 6);
        }
    }

    bool showing() const { return display_on && !sleeping && !in_reset; }
    // Column and row address limits in the current orientation.
    uint32_t col_limit() const { return (madctl & MAD_MV) ? ram_h : ram_w; }
    uint32_t row_limit() const { return (madctl & MAD_MV) ? ram_w : ram_h; }

    void reset_registers(int64_t t_ns) {
        bool was_showing = showing();
        bool was_inverted = inverted;
        sleeping = true, display_on = false, inverted = false;
        madctl = 0;
        colmod = 0x66;
        brightness = 0;
        xs = 0, xe = (uint16_t)(ram_w - 1), ys = 0, ye = (uint16_t)(ram_h - 1);
        ph = phase::idle;
        param_n = 0;
        partial_n = 0;
        col = row = 0;
        if (was_showing || was_inverted != inverted) {
            glass_changed(t_ns);
        }
    }

    // --- the byte stream ---
    void select(bool on) override {
        if (!on) {
            // The serial interface starts afresh: a partial 9-bit word is lost.
            acc = 0;
            acc_bits = 0;
        }
    }

    void exchange(const uint8_t *mosi, uint8_t *miso, size_t n, int64_t t0_ns, int64_t byte_ns,
                  spi_operation_t operation) override {
        (void)miso, (void)operation;
        if (in_reset || n == 0) {
            return;
        }
        if (dc_net >= 0) {
            if (net_level(dc_net) != 0) {
                data(mosi, n, t0_ns, byte_ns);
            } else {
                for (size_t i = 0; i < n; i++) {
                    begin_command(mosi[i], t0_ns + (int64_t)i * byte_ns);
                }
            }
            return;
        }
        // 9-bit words: runs of data words go to data() together.
        uint8_t run[64];
        size_t run_n = 0;
        int64_t run_t = t0_ns;
        for (size_t i = 0; i < n; i++) {
            acc = (acc << 8) | mosi[i];
            acc_bits += 8;
            if (acc_bits < 9) {
                continue;
            }
            acc_bits -= 9;
            uint32_t word = (acc >> acc_bits) & 0x1FF;
            acc &= (1u << acc_bits) - 1;
            int64_t t = t0_ns + (int64_t)(i + 1) * byte_ns;
            if (word & 0x100) {
                if (run_n == 0) {
                    run_t = t;
                }
                run[run_n++] = (uint8_t)word;
                if (run_n == sizeof run) {
                    data(run, run_n, run_t, 0);
                    run_n = 0;
                }
            } else {
                if (run_n > 0) {
                    data(run, run_n, run_t, 0);
                    run_n = 0;
                }
                begin_command((uint8_t)word, t);
            }
        }
        if (run_n > 0) {
            data(run, run_n, run_t, 0);
        }
    }

    void end_command(int64_t t_ns) {
        if (ph == phase::parameters && param_n < parameter_count(command)) {
            protocol_error(t_ns, "command 0x%02X cut short: %d of %d parameter bytes", command, param_n,
                           parameter_count(command));
        }
        ph = phase::idle;
    }

    void begin_command(uint8_t c, int64_t t_ns) {
        end_command(t_ns);
        commands++;
        log_command(t_ns, c);
        command = c;
        param_n = 0;
        switch (c) {
        case SWRESET:
            reset_registers(t_ns);
            return;
        case SLPIN: case SLPOUT:
            set_power(t_ns, c == SLPIN, display_on);
            return;
        case DISPOFF: case DISPON:
            set_power(t_ns, sleeping, c == DISPON);
            return;
        case INVOFF: case INVON:
            if (inverted != (c == INVON)) {
                inverted = c == INVON;
                if (showing()) {
                    glass_changed(t_ns);
                }
            }
            return;
        case RAMWR:
            col = xs, row = ys;
            partial_n = 0;
            ph = phase::pixels;
            return;
        case RAMWRC:
            partial_n = 0;
            ph = phase::pixels;
            return;
        default:
            break;
        }
        if (parameter_count(c) > 0) {
            ph = phase::parameters;
        } else if (ignored_command(c)) {
            ph = phase::ignored;
        } else {
            protocol_error(t_ns, "unknown command 0x%02X", c);
            ph = phase::refused;  // its data is not reported again
        }
    }

    void set_power(int64_t t_ns, bool sleep, bool on) {
        bool was = showing();
        sleeping = sleep;
        display_on = on;
        if (was != showing()) {
            glass_changed(t_ns);
        }
    }

    void data(const uint8_t *d, size_t n, int64_t t0_ns, int64_t byte_ns) {
        if (ph != phase::idle) {
            log_data(d, n);
        }
        switch (ph) {
        case phase::pixels:
            write_pixels(d, n, t0_ns + (int64_t)n * byte_ns);
            return;
        case phase::ignored: case phase::refused:
            return;
        case phase::parameters: {
            int want = parameter_count(command);
            size_t take = (size_t)(want - param_n) < n ? (size_t)(want - param_n) : n;
            std::memcpy(params + param_n, d, take);
            param_n += (int)take;
            if (param_n == want) {
                apply(t0_ns + (int64_t)take * byte_ns);
                ph = phase::idle;
            }
            if (take < n) {
                protocol_error(t0_ns + (int64_t)take * byte_ns,
                               "%zu data bytes outside a write (after command 0x%02X)", n - take, command);
            }
            return;
        }
        case phase::idle:
            protocol_error(t0_ns, "%zu data bytes outside a write", n);
            return;
        }
    }

    void apply(int64_t t_ns) {
        switch (command) {
        case CASET: case RASET: {
            uint16_t s = (uint16_t)(params[0] << 8 | params[1]);
            uint16_t e = (uint16_t)(params[2] << 8 | params[3]);
            bool columns = command == CASET;
            uint32_t limit = columns ? col_limit() : row_limit();
            if (s > e || e >= limit) {
                protocol_error(t_ns, "%s window %u-%u outside RAM (%u %s)", columns ? "column" : "row", s, e,
                               limit, columns ? "columns" : "rows");
            }
            (columns ? xs : ys) = s;
            (columns ? xe : ye) = e;
            return;
        }
        case MADCTL: {
            bool bgr_changed = ((madctl ^ params[0]) & MAD_BGR) != 0;
            madctl = params[0];
            if (bgr_changed && showing()) {
                glass_changed(t_ns);
            }
            return;
        }
        case COLMOD: {
            uint8_t bits = params[0] & 7;
            if (bits != 5 && bits != 6) {
                protocol_error(t_ns, "pixel format 0x%02X is neither 16 nor 18 bits", params[0]);
                return;
            }
            colmod = params[0];
            return;
        }
        case WRDISBV:
            brightness = params[0];
            return;
        default:
            return;
        }
    }

    // RAM index of the counter's pixel; false outside RAM.
    bool address(uint32_t *index) const {
        uint32_t x = (madctl & MAD_MV) ? row : col;
        uint32_t y = (madctl & MAD_MV) ? col : row;
        if (x >= ram_w || y >= ram_h) {
            return false;
        }
        if (madctl & MAD_MX) {
            x = ram_w - 1 - x;
        }
        if (madctl & MAD_MY) {
            y = ram_h - 1 - y;
        }
        *index = (y * ram_w + x) * 3;
        return true;
    }

    bool store(uint8_t r, uint8_t g, uint8_t b) {
        uint32_t at;
        bool changed = false;
        if (address(&at)) {
            uint8_t *p = &ram[at];
            changed = p[0] != r || p[1] != g || p[2] != b;
            p[0] = r, p[1] = g, p[2] = b;
        }
        pixels++;
        // The counter runs along the window's columns, then its rows, and
        // wraps to the window's start.
        if (col >= xe) {
            col = xs;
            row = row >= ye ? ys : (uint16_t)(row + 1);
        } else {
            col++;
        }
        return changed;
    }

    void write_pixels(const uint8_t *d, size_t n, int64_t t_end_ns) {
        bool changed = false;
        size_t per = (colmod & 7) == 5 ? 2 : 3;
        size_t i = 0;
        while (i < n) {
            if (partial_n > 0 || n - i < per) {
                partial[partial_n++] = d[i++];
                if ((size_t)partial_n < per) {
                    continue;
                }
                changed |= store_pixel(partial, per);
                partial_n = 0;
                continue;
            }
            changed |= store_pixel(d + i, per);
            i += per;
        }
        pixels_written(t_end_ns, changed);
    }

    bool store_pixel(const uint8_t *p, size_t per) {
        if (per == 2) {
            uint16_t v = (uint16_t)(p[0] << 8 | p[1]);
            return store(widen5[v >> 11], widen6[(v >> 5) & 63], widen5[v & 31]);
        }
        return store(widen6[p[0] >> 2], widen6[p[1] >> 2], widen6[p[2] >> 2]);
    }

    // --- the reset line ---
    static void on_reset_edge(void *ctx, int net, int level, int64_t t_ns) {
        (void)net;
        auto *p = static_cast<dcs_panel *>(ctx);
        if (level == 0) {
            p->in_reset = true;
            p->reset_fall_ns = t_ns;
            return;
        }
        if (!p->in_reset) {
            return;
        }
        p->in_reset = false;
        int64_t width = t_ns - p->reset_fall_ns;
        if (width < RESET_MIN_NS) {
            p->protocol_error(t_ns, "reset pulse of %lld ns is shorter than %lld ns: ignored", (long long)width,
                              (long long)RESET_MIN_NS);
            return;
        }
        p->acc = 0, p->acc_bits = 0;
        p->reset_registers(t_ns);
    }

    // --- the panel base ---
    void render(uint8_t *rgb) const override {
        uint32_t w = panel_width(), h = panel_height();
        if (!showing()) {
            std::memset(rgb, 0, (size_t)w * h * 3);
            return;
        }
        bool bgr = (madctl & MAD_BGR) != 0;
        uint8_t flip = inverted != inverted_panel ? 0xFF : 0x00;
        for (uint32_t y = 0; y < h; y++) {
            const uint8_t *src = &ram[((size_t)(y + off_y) * ram_w + off_x) * 3];
            uint8_t *dst = rgb + (size_t)y * w * 3;
            for (uint32_t x = 0; x < w; x++, src += 3, dst += 3) {
                dst[0] = (uint8_t)((bgr ? src[2] : src[0]) ^ flip);
                dst[1] = (uint8_t)(src[1] ^ flip);
                dst[2] = (uint8_t)((bgr ? src[0] : src[2]) ^ flip);
            }
        }
    }

    void state(hw_json &out) const override {
        out["power"] = showing();
        out["sleeping"] = sleeping;
        out["display_on"] = display_on;
        out["in_reset"] = in_reset;
        out["inverted"] = inverted;
        out["inverted_panel"] = inverted_panel;
        out["window"] = {xs, ys, xe, ye};
        out["format"] = (colmod & 7) == 5 ? "rgb565" : "rgb666";
        out["madctl"] = madctl;
        out["brightness"] = brightness;
        out["ram"] = {ram_w, ram_h};
        out["offset"] = {off_x, off_y};
        out["commands"] = commands;
        out["pixels"] = pixels;
    }
};

hw_part *create(hw_entry &e) {
    hw_bus_attach at;
    int64_t ram[2], size[2], offset[2];
    if (!hw_panel_read_bus(e, "spi", &at) || !hw_panel_read_pair(e, "ram", ram, 1, 4096, false, 240, 320) ||
        !hw_panel_read_pair(e, "size", size, 1, 4096, false, ram[0], ram[1]) ||
        !hw_panel_read_pair(e, "offset", offset, 0, 4095, false, 0, 0)) {
        return nullptr;
    }
    if (offset[0] + size[0] > ram[0] || offset[1] + size[1] > ram[1]) {
        e.fail("size: the shown area (offset + size) must lie within \"ram\"");
        return nullptr;
    }
    int dc = -1, reset = -1;
    bool inverted_panel;
    if ((e.has("dc") && !e.net("dc", &dc)) || (e.has("reset") && !e.net("reset", &reset)) ||
        !e.boolean("inverted_panel", &inverted_panel, false)) {
        return nullptr;
    }
    auto *p = new dcs_panel;
    if (!p->panel_start(e, (uint32_t)size[0], (uint32_t)size[1])) {
        delete p;
        return nullptr;
    }
    p->dc_net = dc;
    p->reset_net = reset;
    p->inverted_panel = inverted_panel;
    p->ram_w = (uint32_t)ram[0], p->ram_h = (uint32_t)ram[1];
    p->off_x = (uint32_t)offset[0], p->off_y = (uint32_t)offset[1];
    p->ram.assign((size_t)p->ram_w * p->ram_h * 3, 0);
    p->reset_registers(0);
    if (reset >= 0) {
        // The module's pull-up keeps the controller out of reset while the
        // board leaves the line alone.
        net_driver_attach(&p->reset_pull, reset, net_driver_kind::part, e.owner());
        net_driver_set(&p->reset_pull, true, NET_VDD, RESET_PULL_OHMS);
        // Out of reset at power-up: the line's first rise is the pull-up's.
        net_watch(reset, dcs_panel::on_reset_edge, p);
    }
    rtos_spi_attach(at.bus->index, p, at.cs_net, at.cs_active_high, e.owner());
    return p;
}

}  // namespace

extern const hw_model hw_model_dcs_panel = {"dcs-panel", fields, create};
