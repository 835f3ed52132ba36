// Model "oled": a monochrome OLED controller of the SSD1306 family, or the
// SH1107 ("controller": "sh1107"), on I2C at "address" or on SPI behind "cs"
// with a "dc" net (low: command, high: data). Its RAM ("ram" [columns,
// rows], rows a multiple of 8) holds one bit per pixel, a byte being 8 pixels
// of one column (bit 0 on top) in a page of 8 rows; the glass shows "size"
// pixels of it from "offset", lit pixels white.
//
// I2C framing: each transaction starts with a control byte: 0x80 (one
// command byte, then another control byte), 0x00 (commands to the end),
// 0xC0 (one data byte, then another control byte), 0x40 (data to the end);
// other control bytes are errors. A read answers the status byte (0x40
// while the display is off).
//
// Commands (SSD1306): contrast 0x81, entire display on 0xA4/0xA5, normal or
// inverse 0xA6/0xA7, off/on 0xAE/0xAF, addressing mode 0x20 (0 horizontal,
// 1 vertical, 2 page), column window 0x21, page window 0x22, page 0xB0-0xB7
// and column nibbles 0x00-0x0F/0x10-0x1F (page addressing), start line
// 0x40-0x7F, segment remap 0xA0/0xA1, COM scan direction 0xC0/0xC8, display
// offset 0xD3; multiplex, clocks, pre-charge, COM pins, VCOMH, charge pump
// and scrolling are taken with their parameters and change nothing here.
// SH1107: 0x20/0x21 select page or vertical addressing (no parameters),
// pages 0xB0-0xBF, column nibbles 0x00-0x0F/0x10-0x17, start line 0xDC with
// a parameter, DC-DC 0xAD, scan direction 0xC0-0xCF (bit 3).
//
// Shown row of glass row y: ((COM reversed ? h-1-y : y) + offset row +
// start line + display offset) modulo the RAM's rows; shown column of glass
// column x: x + offset column, mirrored across the RAM when the segments are
// remapped. Errors logged: bad control bytes, unknown commands, windows,
// pages or columns outside the RAM, data while a command waits for its
// parameters.
#include <cstring>
#include <vector>

#include "rtos/bus.h"
#include "rtos/i2c.h"
#include "rtos/parts/panel.h"
#include "rtos/spi.h"

namespace {

const char *const fields[] = {"bus", "address", "cs", "cs_active", "dc", "controller", "ram", "size", "offset",
                              nullptr};

constexpr int PAGE_ROWS = 8;
constexpr uint8_t DEFAULT_CONTRAST = 0x7F;
enum class addressing : uint8_t { horizontal = 0, vertical = 1, page = 2 };
const char *const ADDRESSING_NAMES[] = {"horizontal", "vertical", "page"};

struct oled_model : hw_panel, rtos_i2c_target, rtos_spi_target {
    bool sh1107 = false;
    int cols = 128, rows = 64, pages = 8;
    int show_w = 128, show_h = 64, off_x = 0, off_y = 0;
    int dc_net = -1;
    std::vector<uint8_t> ram;  // pages x cols

    // Registers.
    bool on = false, inverse = false, entire_on = false, seg_remap = false, com_reversed = false;
    uint8_t contrast = DEFAULT_CONTRAST;
    int start_line = 0, display_offset = 0;
    addressing mode = addressing::page;
    int col = 0, page = 0, col_start = 0, col_end = 127, page_start = 0, page_end = 7;

    // Command parser: the command waiting for parameters and those had so far.
    uint8_t command = 0;
    int params_wanted = 0;
    uint8_t params[8] = {};
    int params_had = 0;

    // I2C control-byte state within a transaction.
    enum class i2c_state : uint8_t { control, one_command, one_data, commands, data } framing = i2c_state::control;
    bool wrote_pixels = false, pixels_changed = false;
    int64_t last_pixel_ns = 0;

    // --- bytes --------------------------------------------------------------------------------
    void data_byte(uint8_t b, int64_t t_ns) {
        if (params_wanted > 0) {
            protocol_error(t_ns, "data byte 0x%02X while command 0x%02X waits for %d parameter(s)", b, command,
                           params_wanted - params_had);
            params_wanted = 0;
        }
        uint8_t &cell = ram[(size_t)page * cols + col];
        pixels_changed = pixels_changed || cell != b;
        cell = b;
        wrote_pixels = true;
        last_pixel_ns = t_ns;
        advance();
    }

    void advance() {
        switch (mode) {
        case addressing::page:
            col = (col + 1) % cols;
            break;
        case addressing::horizontal:
            if (++col > col_end) {
                col = col_start;
                if (++page > page_end) {
                    page = page_start;
                }
            }
            break;
        case addressing::vertical:
            if (++page > page_end) {
                page = page_start;
                if (++col > col_end) {
                    col = col_start;
                }
            }
            break;
        }
    }

    void command_byte(uint8_t b, int64_t t_ns) {
        if (params_wanted > 0) {
            log_data(&b, 1);
            params[params_had++] = b;
            if (params_had == params_wanted) {
                params_wanted = 0;
                run_with_params(t_ns);
            }
            return;
        }
        int wanted = parameters_of(b);
        if (wanted < 0) {
            protocol_error(t_ns, "unknown command 0x%02X", b);
            return;
        }
        log_command(t_ns, b);
        command = b;
        params_had = 0;
        params_wanted = wanted;
        if (wanted == 0) {
            run_single(b, t_ns);
        }
    }

    // Parameters of command [c]; -1 for an unknown one.
    int parameters_of(uint8_t c) const {
        if (sh1107) {
            switch (c) {
            case 0x81: case 0xA8: case 0xD3: case 0xAD: case 0xD5: case 0xD9: case 0xDB: case 0xDC:
                return 1;
            }
            if (c <= 0x17 || c == 0x20 || c == 0x21 || (c >= 0xA0 && c <= 0xA7) || c == 0xAE || c == 0xAF ||
                (c >= 0xB0 && c <= 0xBF) || (c >= 0xC0 && c <= 0xCF) || c == 0xE0 || c == 0xE3 || c == 0xEE) {
                return 0;
            }
            return -1;
        }
        switch (c) {
        case 0x81: case 0x20: case 0xA8: case 0xD3: case 0xD5: case 0xD9: case 0xDA: case 0xDB: case 0x8D:
        case 0xD6:
            return 1;
        case 0x21: case 0x22: case 0xA3:
            return 2;
        case 0x29: case 0x2A:
            return 5;
        case 0x26: case 0x27: case 0x2C: case 0x2D:
            return 6;
        }
        if (c <= 0x1F || (c >= 0x40 && c <= 0x7F) || c == 0xA0 || c == 0xA1 || (c >= 0xA4 && c <= 0xA7) ||
            c == 0xAE || c == 0xAF || (c >= 0xB0 && c <= 0xB7) || c == 0xC0 || c == 0xC8 || c == 0x2E ||
            c == 0x2F || c == 0xE3) {
            return 0;
        }
        return -1;
    }

    void set_page(int p, int64_t t_ns) {
        if (p >= pages) {
            protocol_error(t_ns, "page %d outside the RAM's %d pages", p, pages);
            return;
        }
        page = p;
    }

    void set_column(int c, int64_t t_ns) {
        if (c >= cols) {
            protocol_error(t_ns, "column %d outside the RAM's %d columns", c, cols);
            return;
        }
        col = c;
    }

    void run_single(uint8_t c, int64_t t_ns) {
        bool glass = true;  // the command changes what the glass shows
        if (c <= 0x0F) {
            set_column((col & 0xF0) | c, t_ns);
            glass = false;
        } else if (c <= 0x1F) {
            set_column((c & 0x0F) << 4 | (col & 0x0F), t_ns);
            glass = false;
        } else if (sh1107 && (c == 0x20 || c == 0x21)) {
            mode = c == 0x20 ? addressing::page : addressing::vertical;
            glass = false;
        } else if (!sh1107 && c >= 0x40 && c <= 0x7F) {
            start_line = c & 0x3F;
        } else if (c == 0xA0 || c == 0xA1) {
            seg_remap = c == 0xA1;
        } else if (c == 0xA4 || c == 0xA5) {
            entire_on = c == 0xA5;
        } else if (c == 0xA6 || c == 0xA7) {
            inverse = c == 0xA7;
        } else if (c == 0xAE || c == 0xAF) {
            on = c == 0xAF;
        } else if (c >= 0xB0 && c <= 0xBF) {
            set_page(c & 0x0F, t_ns);
            glass = false;
        } else if (c >= 0xC0 && c <= 0xCF) {
            com_reversed = (c & 0x08) != 0;
        } else {
            glass = false;  // scrolling off/on, read-modify-write, no operation
        }
        if (glass) {
            glass_changed(t_ns);
        }
    }

    // A window's start and end against [limit]: the error when outside.
    bool window_fits(const char *what, int start, int end, int limit, int64_t t_ns) {
        if (start > end || end >= limit) {
            protocol_error(t_ns, "%s window %d-%d outside the RAM's %d %ss", what, start, end, limit, what);
            return false;
        }
        return true;
    }

    void run_with_params(int64_t t_ns) {
        uint8_t p0 = params[0];
        switch (command) {
        case 0x81:
            contrast = p0;
            break;
        case 0x20:
            if (p0 > 2) {
                protocol_error(t_ns, "addressing mode %d", p0);
            } else {
                mode = (addressing)p0;
            }
            break;
        case 0x21:
            if (window_fits("column", p0, params[1], cols, t_ns)) {
                col_start = col = p0;
                col_end = params[1];
            }
            break;
        case 0x22:
            if (window_fits("page", p0, params[1], pages, t_ns)) {
                page_start = page = p0;
                page_end = params[1];
            }
            break;
        case 0xD3:
            display_offset = p0 % rows;
            glass_changed(t_ns);
            break;
        case 0xDC:
            start_line = p0 % rows;
            glass_changed(t_ns);
            break;
        default:
            break;  // settings of the drive circuits and scrolling: no effect here
        }
    }

    // --- I2C --------------------------------------------------------------------------------
    bool i2c_start(bool read, int64_t t_ns) override {
        (void)read, (void)t_ns;
        framing = i2c_state::control;
        return true;
    }

    bool i2c_write(uint8_t b, int64_t t_ns) override {
        switch (framing) {
        case i2c_state::control:
            if ((b & 0x3F) != 0) {
                protocol_error(t_ns, "control byte 0x%02X", b);
                framing = i2c_state::commands;
                return true;
            }
            framing = (b & 0x80) != 0 ? ((b & 0x40) != 0 ? i2c_state::one_data : i2c_state::one_command)
                                      : ((b & 0x40) != 0 ? i2c_state::data : i2c_state::commands);
            return true;
        case i2c_state::one_command:
            framing = i2c_state::control;
            command_byte(b, t_ns);
            return true;
        case i2c_state::one_data:
            framing = i2c_state::control;
            data_byte(b, t_ns);
            return true;
        case i2c_state::commands:
            command_byte(b, t_ns);
            return true;
        case i2c_state::data:
            data_byte(b, t_ns);
            return true;
        }
        return true;
    }

    uint8_t i2c_read(bool last, int64_t t_ns) override {
        (void)last, (void)t_ns;
        return on ? 0x00 : 0x40;
    }

    void i2c_stop(int64_t t_ns) override {
        (void)t_ns;
        flush_pixels();
    }

    void flush_pixels() {
        if (wrote_pixels) {
            pixels_written(last_pixel_ns, pixels_changed);
        }
        wrote_pixels = pixels_changed = false;
    }

    // --- SPI --------------------------------------------------------------------------------
    void exchange(const uint8_t *mosi, uint8_t *miso, size_t n, int64_t t0_ns, int64_t byte_ns,
                  spi_operation_t operation) override {
        (void)miso, (void)operation;
        hw_panel_dc_bytes(dc_net, mosi, n, t0_ns, byte_ns, [this](uint8_t b, bool data, int64_t t) {
            if (data) {
                data_byte(b, t);
            } else {
                command_byte(b, t);
            }
        });
        flush_pixels();
    }

    // --- glass --------------------------------------------------------------------------------
    void render(uint8_t *rgb) const override {
        for (int y = 0; y < show_h; y++) {
            int r = ((com_reversed ? show_h - 1 - y : y) + off_y + start_line + display_offset) % rows;
            const uint8_t *line = ram.data() + (size_t)(r / PAGE_ROWS) * cols;
            for (int x = 0; x < show_w; x++) {
                int c = x + off_x;
                if (seg_remap) {
                    c = cols - 1 - c;
                }
                bool lit = ((line[c] >> (r % PAGE_ROWS)) & 1) != 0;
                lit = on && (entire_on || (lit != inverse));
                std::memset(rgb, lit ? 0xFF : 0x00, 3);
                rgb += 3;
            }
        }
    }

    void state(hw_json &out) const override {
        out["controller"] = sh1107 ? "sh1107" : "ssd1306";
        out["power"] = on;
        out["format"] = "mono";
        out["contrast"] = contrast;
        out["inverted"] = inverse;
        out["entire_on"] = entire_on;
        out["addressing"] = ADDRESSING_NAMES[(int)mode];
        out["window"] = {col_start, page_start, col_end, page_end};
        out["column"] = col;
        out["page"] = page;
        out["segment_remap"] = seg_remap;
        out["com_reversed"] = com_reversed;
        out["start_line"] = start_line;
        out["display_offset"] = display_offset;
    }

    rtos_i2c_target *i2c_target() override { return this; }
};

hw_part *create(hw_entry &e) {
    std::string controller;
    if (!e.choice("controller", &controller, {"ssd1306", "sh1107"}, "ssd1306")) {
        return nullptr;
    }
    bool sh1107 = controller == "sh1107";
    int64_t ram[2], size[2], offset[2];
    if (!hw_panel_read_pair(e, "ram", ram, 1, sh1107 ? 128 : 256, false, 128, sh1107 ? 128 : 64)) {
        return nullptr;
    }
    if (ram[1] % PAGE_ROWS != 0) {
        e.fail("ram: the rows must be a multiple of 8");
        return nullptr;
    }
    if (!hw_panel_read_pair(e, "size", size, 1, ram[0], false, ram[0], ram[1]) ||
        !hw_panel_read_pair(e, "offset", offset, 0, 255, false, 0, 0)) {
        return nullptr;
    }
    if (offset[0] + size[0] > ram[0] || offset[1] + size[1] > ram[1]) {
        e.fail("offset: the glass reaches past the RAM");
        return nullptr;
    }
    const rtos_bus *bus = e.json().contains("bus") && e.json()["bus"].is_string()
                              ? rtos_bus_find(e.json()["bus"].get_ref<const std::string &>())
                              : nullptr;
    bool on_spi = bus != nullptr && std::strcmp(bus->kind->kind, "spi") == 0;
    hw_bus_attach at;
    int dc = -1;
    if (!hw_panel_read_bus(e, on_spi ? "spi" : "i2c", &at) || (on_spi && !e.net("dc", &dc))) {
        return nullptr;
    }
    if (!on_spi && (e.has("dc") || e.has("cs"))) {
        e.fail("dc: only an SPI display has a D/C net");
        return nullptr;
    }
    auto *p = new oled_model;
    if (!p->panel_start(e, (uint32_t)size[0], (uint32_t)size[1])) {
        delete p;
        return nullptr;
    }
    p->sh1107 = sh1107;
    p->cols = (int)ram[0];
    p->rows = (int)ram[1];
    p->pages = p->rows / PAGE_ROWS;
    p->show_w = (int)size[0];
    p->show_h = (int)size[1];
    p->off_x = (int)offset[0];
    p->off_y = (int)offset[1];
    p->col_end = p->cols - 1;
    p->page_end = p->pages - 1;
    p->ram.assign((size_t)p->pages * p->cols, 0);
    p->dc_net = dc;
    if (on_spi) {
        rtos_spi_attach(at.bus->index, p, at.cs_net, at.cs_active_high, e.owner());
    } else {
        rtos_i2c_attach(at.bus->index, p, at.address, e.owner());
    }
    return p;
}

}  // namespace

extern const hw_model hw_model_oled = {"oled", fields, create};
