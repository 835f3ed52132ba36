// Model "epaper": an e-paper controller of the SSD16xx kind on SPI with a
// "dc" net (low: command, high: data), driving its "busy" net ("busy_active"
// "high", the default, or "low"), with an optional "reset" net (a low pulse
// of at least 10 us wakes it from deep sleep and resets its registers). Its
// RAM ("ram" [width, height] in pixels) holds one or two planes that the
// glass ("size" from "offset") shows only when told to.
//
// Planes by "colors": "bw" (black RAM, a 1 bit white), "bwr" (and a colour
// RAM whose 1 bits show "highlight"), "gray" (black RAM the high bit, colour
// RAM the low bit of four grey levels), "four" (2 bits a pixel: black,
// white, "highlight", "highlight2"), "seven" and "six" (4 bits a pixel: the
// seven-colour and Spectra 6 indexes). The first pixel of a byte is in its
// most significant bits. "palette" (a list of [r, g, b]) replaces the colours
// of the pixel values.
//
// Commands, by "commands" {name: code} over these defaults: column_window
// 0x44 and row_window 0x45 (start and end address; one byte each up to 255
// columns or rows of RAM, else two, in "address_order" "little" (default) or
// "big"; columns count bytes of RAM), column_counter 0x4E, row_counter 0x4F,
// entry_mode 0x11 (bit 0: columns increase, bit 1: rows increase, bit 2:
// rows first), black_ram 0x24, color_ram 0x26, activate 0x20, sleep 0x10
// (deep sleep: everything but a reset pulse is ignored), reset 0x12
// (registers to defaults). The codes in "ignored" (default: the set's
// driver, voltage, border, temperature, update-control and LUT commands) are
// taken with any data and change nothing. An activation shows the RAM on
// the glass, makes a PNG, and when the glass changed keeps busy for
// "refresh_ms" of simulated time. Errors logged: unknown commands, data
// outside a command that takes it, windows or counters outside the RAM,
// commands while asleep, an activation while busy.
#include <cstring>
#include <vector>

#include "rtos/bus.h"
#include "rtos/parts/panel.h"
#include "rtos/parts/schedule.h"
#include "rtos/spi.h"

namespace {

const char *const fields[] = {HW_SPI_ATTACH_FIELDS, "dc", "busy", "busy_active", "reset", "ram", "size", "offset",
                              "colors", "highlight", "highlight2", "palette", "refresh_ms", "address_order",
                              "commands", "ignored", nullptr};

constexpr int64_t RESET_MIN_NS = 10000;
constexpr double BUSY_OHMS = 100.0;
constexpr uint8_t DEFAULT_ENTRY_MODE = 0x03;

enum cmd : uint8_t { COLUMN_WINDOW, ROW_WINDOW, COLUMN_COUNTER, ROW_COUNTER, ENTRY_MODE, BLACK_RAM, COLOR_RAM,
                     ACTIVATE, SLEEP, RESET, COMMAND_COUNT, NONE = 0xFF };
const char *const COMMAND_NAMES[COMMAND_COUNT] = {"column_window", "row_window", "column_counter", "row_counter",
                                                  "entry_mode", "black_ram", "color_ram", "activate", "sleep",
                                                  "reset"};
const uint8_t DEFAULT_CODES[COMMAND_COUNT] = {0x44, 0x45, 0x4E, 0x4F, 0x11, 0x24, 0x26, 0x20, 0x10, 0x12};
const uint8_t DEFAULT_IGNORED[] = {0x01, 0x03, 0x04, 0x0C, 0x18, 0x1A, 0x21, 0x22, 0x2C, 0x32, 0x37, 0x3A, 0x3B,
                                   0x3C, 0x3F, 0x41, 0x74, 0x7E};

struct rgb_t {
    uint8_t r, g, b;
};

struct epaper_model : hw_panel, rtos_spi_target {
    int ram_w = 0, ram_h = 0, show_w = 0, show_h = 0, off_x = 0, off_y = 0;
    int depth = 1, planes = 1, stride = 0;  // bits a pixel; RAM planes; bytes a RAM row
    int col_bytes = 1, row_bytes = 1;       // bytes of one address
    bool little_endian = true;
    std::string colors;
    std::vector<rgb_t> palette;
    std::vector<uint8_t> ram[2], shown[2];  // RAM planes; what the glass shows
    int dc_net = -1;
    uint8_t codes[COMMAND_COUNT] = {};
    bool ignored[256] = {};
    int64_t refresh_ns = 0;
    bool busy_high = true;
    net_driver busy_driver = {};

    // Registers.
    int x_start = 0, x_end = 0, y_start = 0, y_end = 0, x = 0, y = 0;
    uint8_t entry_mode = DEFAULT_ENTRY_MODE;
    bool asleep = false, busy = false;
    int64_t busy_until = 0;

    // The command under way and its data.
    cmd current = NONE;
    bool current_ignored = false, have_command = false;
    int plane = 0;
    uint8_t params[4] = {};
    int params_had = 0;
    bool wrote = false;
    int64_t reset_fell_ns = -1;
    uint64_t activations = 0, refreshes = 0, ram_bytes = 0;

    // --- registers ---------------------------------------------------------------------------
    void defaults() {
        x_start = 0;
        x_end = stride - 1;
        y_start = 0;
        y_end = ram_h - 1;
        x = y = 0;
        entry_mode = DEFAULT_ENTRY_MODE;
        current = NONE;
        have_command = false;
    }

    void set_busy(bool on, int64_t t_ns) {
        busy = on;
        (void)t_ns;
        net_driver_set(&busy_driver, true, on == busy_high ? NET_VDD : 0.0, BUSY_OHMS);
    }

    static void reset_changed(void *ctx, int net, int level, int64_t t_ns) {
        (void)net;
        auto *p = static_cast<epaper_model *>(ctx);
        if (level == 0) {
            p->reset_fell_ns = t_ns;
        } else if (p->reset_fell_ns >= 0 && t_ns - p->reset_fell_ns >= RESET_MIN_NS) {
            p->asleep = false;
            p->defaults();
        }
    }

    // --- bytes --------------------------------------------------------------------------------
    void exchange(const uint8_t *mosi, uint8_t *miso, size_t n, int64_t t0_ns, int64_t byte_ns,
                  spi_operation_t operation) override {
        (void)miso, (void)operation;
        hw_panel_dc_bytes(dc_net, mosi, n, t0_ns, byte_ns, [this](uint8_t b, bool data, int64_t t) {
            if (asleep) {
                protocol_error(t, "%s byte 0x%02X while in deep sleep", data ? "data" : "command", b);
            } else if (data) {
                data_byte(b, t);
            } else {
                command_byte(b, t);
            }
        });
    }

    void command_byte(uint8_t b, int64_t t) {
        if (busy && t < busy_until) {
            protocol_error(t, "command 0x%02X while busy", b);
        }
        log_command(t, b);
        have_command = true;
        params_had = 0;
        current = NONE;
        current_ignored = false;
        for (int c = 0; c < COMMAND_COUNT; c++) {
            if (codes[c] == b) {
                current = (cmd)c;
            }
        }
        if (current == NONE) {
            current_ignored = ignored[b];
            if (!current_ignored) {
                protocol_error(t, "unknown command 0x%02X", b);
                current_ignored = true;  // its data is not reported again
            }
            return;
        }
        switch (current) {
        case BLACK_RAM:
        case COLOR_RAM:
            plane = current == COLOR_RAM ? 1 : 0;
            if (plane >= planes) {
                protocol_error(t, "colour RAM written on a panel without one");
            }
            break;
        case ACTIVATE:
            activate(t);
            break;
        case RESET:
            defaults();
            break;
        default:
            break;
        }
    }

    // Data bytes each command takes; -1: any number (RAM writes).
    int data_wanted(cmd c) const {
        switch (c) {
        case COLUMN_WINDOW: return 2 * col_bytes;
        case ROW_WINDOW: return 2 * row_bytes;
        case COLUMN_COUNTER: return col_bytes;
        case ROW_COUNTER: return row_bytes;
        case ENTRY_MODE: case SLEEP: return 1;
        case BLACK_RAM: case COLOR_RAM: return -1;
        default: return 0;
        }
    }

    void data_byte(uint8_t b, int64_t t) {
        log_data(&b, 1);
        if (current_ignored) {
            return;
        }
        int wanted = current == NONE ? 0 : data_wanted(current);
        if (!have_command || (wanted >= 0 && params_had >= wanted)) {
            protocol_error(t, "data byte 0x%02X outside a command that takes it", b);
            return;
        }
        if (wanted < 0) {
            ram_write(b, t);
            return;
        }
        params[params_had++] = b;
        if (params_had == wanted) {
            run_params(t);
        }
    }

    // The address in params from [at], [n] bytes in the panel's order.
    int address(int at, int n) const {
        if (n == 1) {
            return params[at];
        }
        return little_endian ? params[at] | params[at + 1] << 8 : params[at] << 8 | params[at + 1];
    }

    bool fits(const char *what, int v, int limit, int64_t t) {
        if (v >= limit) {
            protocol_error(t, "%s %d outside the RAM's %d", what, v, limit);
            return false;
        }
        return true;
    }

    void run_params(int64_t t) {
        switch (current) {
        case COLUMN_WINDOW: {
            int a = address(0, col_bytes), e = address(col_bytes, col_bytes);
            if (fits("column window start", a, stride, t) && fits("column window end", e, stride, t)) {
                x_start = x = a;
                x_end = e;
            }
            break;
        }
        case ROW_WINDOW: {
            int a = address(0, row_bytes), e = address(row_bytes, row_bytes);
            if (fits("row window start", a, ram_h, t) && fits("row window end", e, ram_h, t)) {
                y_start = y = a;
                y_end = e;
            }
            break;
        }
        case COLUMN_COUNTER: {
            int a = address(0, col_bytes);
            if (fits("column counter", a, stride, t)) {
                x = a;
            }
            break;
        }
        case ROW_COUNTER: {
            int a = address(0, row_bytes);
            if (fits("row counter", a, ram_h, t)) {
                y = a;
            }
            break;
        }
        case ENTRY_MODE:
            entry_mode = params[0] & 0x07;
            break;
        case SLEEP:
            if (params[0] != 0) {
                asleep = true;
            }
            break;
        default:
            break;
        }
    }

    // Moves [v] one step toward [end] from [start]; true when it wrapped.
    static bool step(int &v, int start, int end, bool increase) {
        int lo = start < end ? start : end, hi = start < end ? end : start;
        v += increase ? 1 : -1;
        if (v > hi || v < lo) {
            v = increase ? lo : hi;
            return true;
        }
        return false;
    }

    void ram_write(uint8_t b, int64_t t) {
        if (plane < planes && x < stride && y < ram_h) {
            ram[plane][(size_t)y * stride + x] = b;
        }
        ram_bytes++;
        wrote = true;
        (void)t;
        bool x_inc = (entry_mode & 1) != 0, y_inc = (entry_mode & 2) != 0;
        if ((entry_mode & 4) == 0) {
            if (step(x, x_start, x_end, x_inc)) {
                step(y, y_start, y_end, y_inc);
            }
        } else if (step(y, y_start, y_end, y_inc)) {
            step(x, x_start, x_end, x_inc);
        }
    }

    void activate(int64_t t) {
        if (busy) {
            protocol_error(t, "activation while busy");
            return;
        }
        activations++;
        bool changed = false;
        for (int p = 0; p < planes; p++) {
            changed = changed || shown[p] != ram[p];
            shown[p] = ram[p];
        }
        frame_now(t);
        if (!changed) {
            return;
        }
        refreshes++;
        set_busy(true, t);
        busy_until = t + refresh_ns;
        hw_schedule_at(busy_until, [this] { set_busy(false, busy_until); });
    }

    // --- glass --------------------------------------------------------------------------------
    uint32_t value_at(int p, int px, int py) const {
        int bit = px * depth;
        uint8_t byte = shown[p][(size_t)py * stride + bit / 8];
        return (uint32_t)(byte >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
    }

    void render(uint8_t *rgb) const override {
        for (int gy = 0; gy < show_h; gy++) {
            for (int gx = 0; gx < show_w; gx++) {
                int px = gx + off_x, py = gy + off_y;
                uint32_t v = value_at(0, px, py);
                if (colors == "bwr" && value_at(1, px, py) != 0) {
                    v = 2;
                } else if (colors == "gray") {
                    v = v << 1 | value_at(1, px, py);
                }
                rgb_t c = v < palette.size() ? palette[v] : rgb_t{0, 0, 0};
                *rgb++ = c.r;
                *rgb++ = c.g;
                *rgb++ = c.b;
            }
        }
    }

    void state(hw_json &out) const override {
        out["format"] = colors;
        out["busy"] = busy;
        out["sleeping"] = asleep;
        out["window"] = {x_start, y_start, x_end, y_end};
        out["counter"] = {x, y};
        out["entry_mode"] = entry_mode;
        out["activations"] = activations;
        out["refreshes"] = refreshes;
        out["ram_bytes"] = ram_bytes;
    }
};

// --- the hardware file's entry -------------------------------------------------------------------

bool read_colour(hw_entry &e, const char *key, rgb_t *out) {
    if (!e.has(key)) {
        return true;
    }
    const hw_json &v = e.json()[key];
    bool ok = v.is_array() && v.size() == 3;
    for (size_t i = 0; ok && i < 3; i++) {
        ok = v[i].is_number_integer() && v[i].get<int64_t>() >= 0 && v[i].get<int64_t>() <= 255;
    }
    if (!ok) {
        return e.fail(std::string(key) + ": a colour [r, g, b] of integers from 0 to 255 is expected");
    }
    *out = {(uint8_t)v[0].get<int>(), (uint8_t)v[1].get<int>(), (uint8_t)v[2].get<int>()};
    return true;
}

bool read_palette(hw_entry &e, size_t count, std::vector<rgb_t> *out) {
    if (!e.has("palette")) {
        return true;
    }
    const hw_json &v = e.json()["palette"];
    if (!v.is_array() || v.size() != count) {
        return e.fail("palette: a list of " + std::to_string(count) + " colours [r, g, b] is expected");
    }
    for (size_t i = 0; i < count; i++) {
        const hw_json &c = v[i];
        bool ok = c.is_array() && c.size() == 3;
        for (size_t k = 0; ok && k < 3; k++) {
            ok = c[k].is_number_integer() && c[k].get<int64_t>() >= 0 && c[k].get<int64_t>() <= 255;
        }
        if (!ok) {
            return e.fail("palette: a list of " + std::to_string(count) + " colours [r, g, b] is expected");
        }
        (*out)[i] = {(uint8_t)c[0].get<int>(), (uint8_t)c[1].get<int>(), (uint8_t)c[2].get<int>()};
    }
    return true;
}

bool read_codes(hw_entry &e, epaper_model *p) {
    std::memcpy(p->codes, DEFAULT_CODES, sizeof p->codes);
    for (uint8_t c : DEFAULT_IGNORED) {
        p->ignored[c] = true;
    }
    if (e.has("commands")) {
        const hw_json &m = e.json()["commands"];
        if (!m.is_object()) {
            return e.fail("commands: an object of command names and codes is expected");
        }
        for (const auto &[name, code] : m.items()) {
            int which = -1;
            for (int c = 0; c < COMMAND_COUNT; c++) {
                if (name == COMMAND_NAMES[c]) {
                    which = c;
                }
            }
            if (which < 0) {
                return e.fail("commands: unknown command name " + hw_quoted(name));
            }
            if (!code.is_number_integer() || code.get<int64_t>() < 0 || code.get<int64_t>() > 255) {
                return e.fail("commands: " + name + ": a code from 0 to 255 is expected");
            }
            p->codes[which] = (uint8_t)code.get<int>();
        }
    }
    if (e.has("ignored")) {
        const hw_json &l = e.json()["ignored"];
        std::memset(p->ignored, 0, sizeof p->ignored);
        if (!l.is_array()) {
            return e.fail("ignored: a list of codes from 0 to 255 is expected");
        }
        for (const hw_json &c : l) {
            if (!c.is_number_integer() || c.get<int64_t>() < 0 || c.get<int64_t>() > 255) {
                return e.fail("ignored: a list of codes from 0 to 255 is expected");
            }
            p->ignored[c.get<int>()] = true;
        }
    }
    return true;
}

// Pixel values' colours and bits for each kind of planes.
struct colour_kind {
    const char *name;
    int depth, planes;
};
const colour_kind KINDS[] = {{"bw", 1, 1}, {"bwr", 1, 2}, {"gray", 1, 2}, {"four", 2, 1}, {"seven", 4, 1},
                             {"six", 4, 1}};

std::vector<rgb_t> default_palette(const std::string &kind, rgb_t hl, rgb_t hl2) {
    const rgb_t black = {0, 0, 0}, white = {255, 255, 255};
    if (kind == "bw") return {black, white};
    if (kind == "bwr") return {black, white, hl};
    if (kind == "gray") return {black, {85, 85, 85}, {170, 170, 170}, white};
    if (kind == "four") return {black, white, hl, hl2};
    const rgb_t red = {255, 0, 0}, green = {0, 255, 0}, blue = {0, 0, 255}, yellow = {255, 255, 0};
    if (kind == "seven") return {black, white, green, blue, red, yellow, {255, 128, 0}, white, black, black,
                                 black, black, black, black, black, black};
    return {black, white, yellow, red, black, blue, green, black, black, black, black, black, black, black, black,
            black};
}

hw_part *create(hw_entry &e) {
    std::string colors, busy_active, order;
    int64_t ram[2], size[2], offset[2], refresh_ms;
    rgb_t hl = {255, 0, 0}, hl2 = {255, 255, 0};
    if (!e.choice("colors", &colors, {"bw", "bwr", "gray", "four", "seven", "six"}, "bw") ||
        !e.choice("busy_active", &busy_active, {"high", "low"}, "high") ||
        !e.choice("address_order", &order, {"little", "big"}, "little") ||
        !e.integer("refresh_ms", &refresh_ms, 0, 600000, false, 2000) ||
        !hw_panel_read_pair(e, "ram", ram, 1, 4096, true) ||
        !hw_panel_read_pair(e, "size", size, 1, ram[0], false, ram[0], ram[1]) ||
        !hw_panel_read_pair(e, "offset", offset, 0, 4095, false, 0, 0) || !read_colour(e, "highlight", &hl) ||
        !read_colour(e, "highlight2", &hl2)) {
        return nullptr;
    }
    if (offset[0] + size[0] > ram[0] || offset[1] + size[1] > ram[1]) {
        e.fail("offset: the glass reaches past the RAM");
        return nullptr;
    }
    hw_bus_attach at;
    int dc, busy, reset = -1;
    if (!hw_panel_read_bus(e, "spi", &at) || !e.net("dc", &dc) || !e.net("busy", &busy) ||
        (e.has("reset") && !e.net("reset", &reset))) {
        return nullptr;
    }
    auto *p = new epaper_model;
    const colour_kind *k = nullptr;
    for (const colour_kind &c : KINDS) {
        if (colors == c.name) {
            k = &c;
        }
    }
    p->colors = colors;
    p->depth = k->depth;
    p->planes = k->planes;
    p->palette = default_palette(colors, hl, hl2);
    if (!read_palette(e, p->palette.size(), &p->palette) || !read_codes(e, p) ||
        !p->panel_start(e, (uint32_t)size[0], (uint32_t)size[1])) {
        delete p;
        return nullptr;
    }
    p->ram_w = (int)ram[0];
    p->ram_h = (int)ram[1];
    p->show_w = (int)size[0];
    p->show_h = (int)size[1];
    p->off_x = (int)offset[0];
    p->off_y = (int)offset[1];
    p->stride = (p->ram_w * p->depth + 7) / 8;
    p->col_bytes = p->ram_w <= 255 ? 1 : 2;
    p->row_bytes = p->ram_h <= 255 ? 1 : 2;
    p->little_endian = order == "little";
    p->refresh_ns = refresh_ms * 1000000;
    p->busy_high = busy_active == "high";
    for (int i = 0; i < p->planes; i++) {
        p->ram[i].assign((size_t)p->stride * p->ram_h, 0);
        p->shown[i] = p->ram[i];
    }
    p->dc_net = dc;
    p->defaults();
    net_driver_attach(&p->busy_driver, busy, net_driver_kind::part, e.owner());
    p->set_busy(false, 0);
    if (reset >= 0) {
        net_watch(reset, epaper_model::reset_changed, p);
    }
    rtos_spi_attach(at.bus->index, p, at.cs_net, at.cs_active_high, e.owner());
    return p;
}

}  // namespace

extern const hw_model hw_model_epaper = {"epaper", fields, create};
