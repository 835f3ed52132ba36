// Model "memory-lcd": a memory-in-pixel LCD on SPI whose chip select is
// active high ("cs"), monochrome (one bit a pixel) or a JDI colour panel
// ("kind": "jdi", four bits a pixel: red, green, blue and an unused bit from
// the top). The first pixel of a byte is in its most significant bits. A frame
// is one chip-select period: a command byte, then for a write any number of
// lines (address byte, the line's pixel bytes, one trailing byte) and a
// frame trailer of zero bytes (one, two on a JDI panel).
//
// Command byte: mode bits (0x80 write lines, 0x90 on a JDI panel; 0x20
// clear all to white; 0x00 only VCOM), the VCOM bit 0x40 on top. Line
// addresses count from 1 and come bit-reversed on a monochrome panel, plain
// on a JDI panel. Every frame makes a PNG when chip select falls. Errors
// logged: an unknown command, a line address outside the panel, a nonzero
// trailing or trailer byte, bytes after the trailer, a frame cut short.
#include <cstring>
#include <vector>

#include "rtos/bus.h"
#include "rtos/parts/panel.h"
#include "rtos/spi.h"

namespace {

const char *const fields[] = {HW_SPI_ATTACH_FIELDS, "kind", "size", nullptr};

constexpr uint8_t VCOM_BIT = 0x40;
constexpr uint8_t MODE_WRITE_MONO = 0x80, MODE_WRITE_JDI = 0x90, MODE_CLEAR = 0x20, MODE_DISPLAY = 0x00;

uint8_t reversed(uint8_t n) {
    uint8_t r = 0;
    for (int i = 0; i < 8; i++) {
        r = (uint8_t)(r << 1 | ((n >> i) & 1));
    }
    return r;
}

struct memory_lcd_model : hw_panel, rtos_spi_target {
    bool jdi = false;
    int width = 0, height = 0, line_bytes = 0;
    std::vector<uint8_t> pixels;  // height x line_bytes

    // Where the byte stream of the frame under way stands.
    enum class at : uint8_t { command, address, pixels, line_trailer, trailer, done, idle } where = at::idle;
    int line = -1;  // the line being written; -1: one outside the panel
    int column = 0;
    int trailer_left = 0;
    bool selected = false;
    bool frame_had_command = false;
    int64_t last_byte_ns = 0;
    bool vcom = false;
    uint32_t vcom_changes = 0;
    uint64_t frames_seen = 0, lines_written = 0;

    // --- the chip select ------------------------------------------------------------------------
    static void cs_changed(void *ctx, int net, int level, int64_t t_ns) {
        (void)net;
        auto *p = static_cast<memory_lcd_model *>(ctx);
        bool on = level != 0;
        if (on == p->selected) {
            return;
        }
        p->selected = on;
        if (on) {
            p->where = at::command;
            p->frame_had_command = false;
            return;
        }
        p->end_frame(t_ns);
    }

    void end_frame(int64_t t_ns) {
        if (!frame_had_command) {
            where = at::idle;
            return;
        }
        if (where != at::done) {
            protocol_error(t_ns, "frame ended before its trailer");
        }
        where = at::idle;
        frames_seen++;
        frame_now(t_ns);
    }

    // --- bytes ----------------------------------------------------------------------------------
    void exchange(const uint8_t *mosi, uint8_t *miso, size_t n, int64_t t0_ns, int64_t byte_ns,
                  spi_operation_t operation) override {
        (void)miso, (void)operation;
        for (size_t i = 0; i < n; i++) {
            last_byte_ns = t0_ns + (int64_t)(i + 1) * byte_ns;
            take(mosi[i], last_byte_ns);
        }
    }

    void take(uint8_t b, int64_t t) {
        switch (where) {
        case at::idle:
            protocol_error(t, "byte 0x%02X outside a frame", b);
            return;
        case at::command:
            command(b, t);
            return;
        case at::address:
            if (b == 0) {  // no line has address 0: the frame trailer
                trailer_left = jdi ? 1 : 0;
                where = trailer_left > 0 ? at::trailer : at::done;
                return;
            }
            line = (jdi ? b : reversed(b)) - 1;
            if (line >= height) {
                protocol_error(t, "line address %d outside the panel's %d lines", line + 1, height);
                line = -1;
            }
            column = 0;
            where = line_bytes > 0 ? at::pixels : at::line_trailer;
            return;
        case at::pixels:
            if (line >= 0) {
                pixels[(size_t)line * line_bytes + column] = b;
            }
            if (++column == line_bytes) {
                where = at::line_trailer;
                if (line >= 0) {
                    lines_written++;
                }
            }
            return;
        case at::line_trailer:
        case at::trailer:
            if (b != 0) {
                protocol_error(t, "trailing byte 0x%02X is not 0x00", b);
            }
            if (where == at::line_trailer) {
                where = at::address;
            } else if (--trailer_left == 0) {
                where = at::done;
            }
            return;
        case at::done:
            protocol_error(t, "byte 0x%02X after the frame's trailer", b);
            return;
        }
    }

    void command(uint8_t b, int64_t t) {
        log_command(t, b);
        uint8_t mode = b & (uint8_t)~VCOM_BIT;
        bool write = mode == (jdi ? MODE_WRITE_JDI : MODE_WRITE_MONO);
        if (!write && mode != MODE_CLEAR && mode != MODE_DISPLAY) {
            protocol_error(t, "unknown command 0x%02X", b);
            where = at::done;
            return;
        }
        frame_had_command = true;
        bool v = (b & VCOM_BIT) != 0;
        if (frames_seen > 0 && v != vcom) {
            vcom_changes++;
        }
        vcom = v;
        if (mode == MODE_CLEAR) {
            // Every pixel to white: all bits set.
            std::memset(pixels.data(), 0xFF, pixels.size());
        }
        if (write) {
            where = at::address;
        } else {
            trailer_left = 1;
            where = at::trailer;
        }
    }

    // --- glass ------------------------------------------------------------------------------------
    void render(uint8_t *rgb) const override {
        for (int y = 0; y < height; y++) {
            const uint8_t *row = pixels.data() + (size_t)y * line_bytes;
            for (int x = 0; x < width; x++) {
                if (jdi) {
                    uint8_t v = (uint8_t)(row[x / 2] >> ((1 - x % 2) * 4));
                    rgb[0] = (v & 8) ? 0xFF : 0;
                    rgb[1] = (v & 4) ? 0xFF : 0;
                    rgb[2] = (v & 2) ? 0xFF : 0;
                } else {
                    std::memset(rgb, ((row[x / 8] >> (7 - x % 8)) & 1) ? 0xFF : 0, 3);
                }
                rgb += 3;
            }
        }
    }

    void state(hw_json &out) const override {
        out["format"] = jdi ? "rgb111" : "mono";
        out["vcom"] = vcom;
        out["vcom_changes"] = vcom_changes;
        out["selected"] = selected;
        out["lines_written"] = lines_written;
    }
};

hw_part *create(hw_entry &e) {
    std::string kind;
    int64_t size[2];
    if (!e.choice("kind", &kind, {"mono", "jdi"}, "mono") || !hw_panel_read_pair(e, "size", size, 1, 4096, true)) {
        return nullptr;
    }
    std::string cs_active;
    if (e.has("cs_active") && (!e.string("cs_active", &cs_active) || cs_active != "high")) {
        e.fail("cs_active: a memory LCD's chip select is active high");
        return nullptr;
    }
    hw_bus_attach at;
    if (!hw_panel_read_bus(e, "spi", &at)) {
        return nullptr;
    }
    auto *p = new memory_lcd_model;
    if (!p->panel_start(e, (uint32_t)size[0], (uint32_t)size[1])) {
        delete p;
        return nullptr;
    }
    p->jdi = kind == "jdi";
    p->width = (int)size[0];
    p->height = (int)size[1];
    p->line_bytes = p->jdi ? (p->width + 1) / 2 : (p->width + 7) / 8;
    p->pixels.assign((size_t)p->height * p->line_bytes, 0);
    rtos_spi_attach(at.bus->index, p, at.cs_net, true, e.owner());
    net_watch(at.cs_net, memory_lcd_model::cs_changed, p);
    return p;
}

}  // namespace

extern const hw_model hw_model_memory_lcd = {"memory-lcd", fields, create};
