// What every display panel model shares: the glass a frame shows (rendered
// by the model as RGB888 on demand), the frame sequence, the --frames
// pictures (after an idle time without pixel data for panels that show their
// RAM at once, or at a moment the model picks: an e-paper activation, a
// memory-LCD frame), the protocol-error log, and the control socket's
// `frame` and `display` requests.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "rtos/kernel.h"
#include "rtos/nets.h"
#include "rtos/parts/part.h"

// Simulated time without pixel data after which a panel whose glass changed
// makes a frame.
constexpr int64_t HW_PANEL_IDLE_NS = 2000000;
// Protocol errors kept for the `display` request (all are counted), and
// printed on standard error (the first ones of each panel).
constexpr size_t HW_PANEL_ERRORS_KEPT = 32;
constexpr uint64_t HW_PANEL_ERRORS_PRINTED = 16;
// Commands kept in a panel's log for the `display` request, and the data
// bytes kept of each (all are counted).
constexpr size_t HW_PANEL_LOG_KEPT = 4096;
constexpr size_t HW_PANEL_LOG_DATA = 16;
// Longest panel name (it names the frame files).
constexpr size_t HW_PANEL_NAME_MAX = 40;

struct hw_panel : hw_part {
    hw_panel();
    ~hw_panel() override;
    hw_panel(const hw_panel &) = delete;
    hw_panel &operator=(const hw_panel &) = delete;

    // --- what the model calls ---
    // Registers the panel under its entry's name with a glass of [width] x
    // [height] pixels: false with the entry's error set when the name cannot
    // name frame files (letters, digits, '_', '-', '.'; not starting with
    // '.'; at most HW_PANEL_NAME_MAX) or the size is 0. Call once in the
    // model's create.
    bool panel_start(hw_entry &e, uint32_t width, uint32_t height);
    // Pixel data reached the RAM, its last byte at [t_end_ns]; [changed]:
    // some pixel differs. Once the glass has changed, a frame follows
    // HW_PANEL_IDLE_NS after the last pixel data (a kernel timer, so an idle
    // board makes it too).
    void pixels_written(int64_t t_end_ns, bool changed);
    // The glass changed without pixel data (power, sleep, inversion, a
    // scroll): a frame follows as after pixel data, timed from [t_ns].
    void glass_changed(int64_t t_ns);
    // Makes a frame now, dated [t_ns] (a panel that shows its picture at a
    // moment of its own: an e-paper activation, a memory-LCD frame). A
    // pending idle frame is folded into it.
    void frame_now(int64_t t_ns);
    // Logs a protocol error at [t_ns] (data outside a write, a window
    // outside RAM, an unknown command): counted, kept for the `display`
    // request, the first ones printed as "NAME: MESSAGE".
    void protocol_error(int64_t t_ns, const char *format, ...) __attribute__((format(printf, 3, 4)));

    // Logs a command the panel took at [t_ns], then data bytes that came
    // with it: the `display` request's "log" (the last HW_PANEL_LOG_KEPT).
    void log_command(int64_t t_ns, uint32_t command);
    void log_data(const uint8_t *data, size_t n);

    // --- what the model provides ---
    // The glass now: width x height pixels, rows top down, 3 bytes each.
    virtual void render(uint8_t *rgb) const = 0;
    // The model's own state for `display` and `part`, with these keys where
    // they apply: "power" (bool), "sleeping", "window" [x1, y1, x2, y2]
    // (inclusive), "format" ("rgb565", "rgb666", "mono", ...), "contrast",
    // "busy", "vcom", "inverted".
    virtual void state(hw_json &out) const = 0;

    // --- what the base answers ---
    const std::string &panel_name() const { return name_; }
    uint32_t panel_width() const { return width_; }
    uint32_t panel_height() const { return height_; }
    // Frames made so far; the last one's sequence number (frame N is
    // NAME-00000N.png), 0 before the first.
    uint32_t frames() const { return frames_; }
    // The glass changed since the last frame.
    bool frame_pending() const { return pending_; }
    uint64_t protocol_errors() const { return error_count_; }
    // The glass now as a PNG dated [t_ns] (false when encoding fails).
    bool glass_png(int64_t t_ns, std::vector<uint8_t> *png) const;
    // The `display` reply's fields: the model's state and the base's
    // (width, height, frames, pending, protocol_errors, errors).
    void display_state(hw_json &out) const;
    // The command log as a list of {t_ns, command, data, count}; [clear]
    // empties it.
    hw_json command_log(bool clear);
    void report(hw_json &out) const override { display_state(out); }

private:
    static void idle_expired(k_timer *timer);
    void make_frame(int64_t t_ns);

    uint32_t width_ = 0, height_ = 0;
    uint32_t frames_ = 0;
    bool pending_ = false;
    k_timer idle_timer_;
    int64_t idle_due_ns_ = 0;
    mutable std::vector<uint8_t> rgb_;
    uint64_t error_count_ = 0;
    struct error_entry {
        int64_t t_ns;
        std::string message;
    };
    std::vector<error_entry> errors_;  // the last HW_PANEL_ERRORS_KEPT
    struct log_entry {
        int64_t t_ns;
        uint32_t command;
        uint32_t count;
        uint8_t data[HW_PANEL_LOG_DATA];
    };
    std::vector<log_entry> log_;  // a ring of HW_PANEL_LOG_KEPT once full
    size_t log_next_ = 0;         // where the next entry goes once full
    log_entry *log_last_ = nullptr;
    std::string name_;
};

// The registered panel named [name]; null when none.
hw_panel *hw_panel_find(const std::string &name);

// Reads a pair of integers [a, b] from field [key] of [e], each in [min,
// max]: [dflt0, dflt1] when absent unless [required]. False with the entry's
// error set ("size: a list of two integers from 1 to 4096 is expected").
bool hw_panel_read_pair(hw_entry &e, const char *key, int64_t out[2], int64_t min, int64_t max, bool required,
                        int64_t dflt0 = 0, int64_t dflt1 = 0);

// Reads a panel's attachment to a declared bus of [kind] ("i2c" or "spi"):
// panels decode transactions of a controller, not the wire on bare pins, so
// an entry giving pins instead of "bus" is refused (false, the entry's error
// set).
bool hw_panel_read_bus(hw_entry &e, const char *kind, struct hw_bus_attach *out);

// Hands each of [n] bytes clocked on SPI from [t0_ns], [byte_ns] apart, to
// [take](byte, data, t_ns) with the time its last bit ends: data while the
// D/C net [dc_net] reads high, a command while it reads low.
template <typename F>
void hw_panel_dc_bytes(int dc_net, const uint8_t *mosi, size_t n, int64_t t0_ns, int64_t byte_ns, F take) {
    bool data = net_level(dc_net) != 0;
    for (size_t i = 0; i < n; i++) {
        take(mosi[i], data, t0_ns + (int64_t)(i + 1) * byte_ns);
    }
}

// Base64 of [n] bytes (the control socket's PNG replies).
std::string hw_base64(const uint8_t *data, size_t n);
