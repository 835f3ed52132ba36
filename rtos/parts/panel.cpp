// The display panels' shared part: frame timing and writing, the error log,
// and the `frame` and `display` requests of the control socket.
#include "rtos/parts/panel.h"

#include <algorithm>
#include <cstdio>

#include "rtos/bus.h"
#include "rtos/control_ops.h"
#include "rtos/device.h"
#include "rtos/frames.h"

namespace {

// Panels that have started, in start order. The pointers do not own: panel_start adds a panel as
// its last step and the destructor takes it out.
std::vector<hw_panel *> panels;

// Refusing '/' keeps a frame file's name from reaching into another directory, and refusing a
// leading '.' rules out "." and "..".
bool name_fits_a_file(const std::string &name) {
    if (name.empty() || name.size() > HW_PANEL_NAME_MAX || name[0] == '.') {
        return false;
    }
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

}  // namespace

hw_panel::hw_panel() {
    // The timer holds the panel's address in user_data, which is how the static idle_expired gets
    // back to the object, so a panel must stay where it was built.
    rtos_timer_init_any_context(&idle_timer_, idle_expired);
    idle_timer_.user_data = this;
}

hw_panel::~hw_panel() {
    // Stopping the timer comes first, so that it cannot expire later on a destroyed panel. The
    // removal also works for a panel whose start failed: it is not in the list, and nothing is
    // erased.
    k_timer_stop(&idle_timer_);
    panels.erase(std::remove(panels.begin(), panels.end(), this), panels.end());
}

// All checks come before the panel is listed, so after a failure the caller can simply delete it.
// The models' create functions do so.
bool hw_panel::panel_start(hw_entry &e, uint32_t width, uint32_t height) {
    name_ = e.owner();
    if (!name_fits_a_file(name_)) {
        return e.fail("name: a display's name names its frame files: up to " + std::to_string(HW_PANEL_NAME_MAX) +
                      " letters, digits, '_', '-' or '.', not starting with '.', is expected");
    }
    if (width == 0 || height == 0) {
        return e.fail("size: the glass has no pixels");
    }
    width_ = width;
    height_ = height;
    // Three bytes a pixel, the layout render() fills: 128 x 64 takes 24576 bytes. The cast makes
    // the product a size_t before it can overflow 32 bits.
    rgb_.assign((size_t)width * height * 3, 0);
    panels.push_back(this);
    return true;
}

// Each write moves the deadline, so a burst of writes ends in one frame once the panel has been
// idle for HW_PANEL_IDLE_NS. A write that changed nothing starts no wait, but postpones a frame
// already pending: a change ending at 1000 ns and an unchanged write ending at 5000 ns give one
// frame at 5000 + HW_PANEL_IDLE_NS.
void hw_panel::pixels_written(int64_t t_end_ns, bool changed) {
    pending_ = pending_ || changed;
    if (pending_) {
        idle_due_ns_ = t_end_ns + HW_PANEL_IDLE_NS;
        rtos_timer_start_at(&idle_timer_, idle_due_ns_);
    }
}

void hw_panel::glass_changed(int64_t t_ns) { pixels_written(t_ns, true); }

void hw_panel::frame_now(int64_t t_ns) {
    // Without the stop, a wait already running would make a second frame of the same pixels.
    k_timer_stop(&idle_timer_);
    make_frame(t_ns);
}

void hw_panel::idle_expired(k_timer *timer) {
    auto *p = static_cast<hw_panel *>(timer->user_data);
    // The frame is stamped with the deadline, not the current time, so a late expiry does not
    // shift it.
    p->make_frame(p->idle_due_ns_);
}

void hw_panel::make_frame(int64_t t_ns) {
    pending_ = false;
    // The number advances even when frame writing is off, so the sequence number in replies still
    // counts frames; only the rendering is skipped.
    frames_++;
    if (!rtos_frames_enabled()) {
        return;
    }
    render(rgb_.data());
    rtos_frames_write(name_.c_str(), frames_, rgb_.data(), width_, height_, (uint64_t)t_ns);
}

void hw_panel::protocol_error(int64_t t_ns, const char *format, ...) {
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    error_count_++;
    // The console gets the first errors, while errors_ below keeps the latest ones, dropping the
    // oldest; error_count_ counts both.
    if (error_count_ <= HW_PANEL_ERRORS_PRINTED) {
        printk("%s: %s%s\n", name_.c_str(), text,
               error_count_ == HW_PANEL_ERRORS_PRINTED ? " (further errors are only counted)" : "");
    }
    if (errors_.size() == HW_PANEL_ERRORS_KEPT) {
        errors_.erase(errors_.begin());
    }
    errors_.push_back({t_ns, text});
}

void hw_panel::log_command(int64_t t_ns, uint32_t command) {
    log_entry e = {t_ns, command, 0, {}};
    if (log_.size() < HW_PANEL_LOG_KEPT) {
        log_.push_back(e);
        // push_back may move the entries, so the pointer is taken afresh after each one.
        log_last_ = &log_.back();
    } else {
        // Once full, the log is a ring: log_next_ is the oldest entry, which the new command
        // replaces.
        log_[log_next_] = e;
        log_last_ = &log_[log_next_];
        log_next_ = (log_next_ + 1) % HW_PANEL_LOG_KEPT;
    }
}

void hw_panel::log_data(const uint8_t *data, size_t n) {
    if (log_last_ == nullptr) {
        return;
    }
    for (size_t i = 0; i < n && log_last_->count + i < HW_PANEL_LOG_DATA; i++) {
        log_last_->data[log_last_->count + i] = data[i];
    }
    // The count includes bytes that did not fit into data, so a reader can tell that the stored
    // bytes were cut.
    log_last_->count += (uint32_t)n;
}

hw_json hw_panel::command_log(bool clear) {
    hw_json list = hw_json::array();
    size_t n = log_.size();
    for (size_t i = 0; i < n; i++) {
        // log_next_ stays 0 until the log is full and then marks the oldest entry, so this walks
        // from oldest to newest: with 4 entries and log_next_ 1 the order is 1, 2, 3, 0.
        const log_entry &e = log_[(log_next_ + i) % n];
        size_t kept = e.count < HW_PANEL_LOG_DATA ? e.count : HW_PANEL_LOG_DATA;
        list.push_back({{"t_ns", e.t_ns},
                        {"command", e.command},
                        {"data", std::vector<uint8_t>(e.data, e.data + kept)},
                        {"count", e.count}});
    }
    if (clear) {
        log_.clear();
        log_next_ = 0;
        // The entry is gone, so the pointer must go too. Parameters that still arrive for a
        // command logged before the clearing are then dropped by log_data.
        log_last_ = nullptr;
    }
    return list;
}

bool hw_panel::glass_png(int64_t t_ns, std::vector<uint8_t> *png) const {
    // This reuses the buffer make_frame renders into, but leaves the frame number and the pending
    // flag alone.
    render(rgb_.data());
    return rtos_png_encode_rgb888(rgb_.data(), width_, height_, (uint64_t)t_ns, png);
}

void hw_panel::display_state(hw_json &out) const {
    out["model"] = model != nullptr ? model->model : "";
    out["width"] = width_;
    out["height"] = height_;
    state(out);
    out["frames"] = frames_;
    out["pending"] = pending_;
    out["protocol_errors"] = error_count_;
    hw_json list = hw_json::array();
    for (const error_entry &e : errors_) {
        list.push_back({{"t_ns", e.t_ns}, {"message", e.message}});
    }
    out["errors"] = std::move(list);
}

hw_panel *hw_panel_find(const std::string &name) {
    for (hw_panel *p : panels) {
        if (p->panel_name() == name) {
            return p;
        }
    }
    return nullptr;
}

bool hw_panel_read_bus(hw_entry &e, const char *kind, hw_bus_attach *out) {
    if (!hw_read_bus_attach(e, kind, out)) {
        return false;
    }
    // The display models use the bus's index without a check of their own, so a null bus must be
    // refused here.
    if (out->bus == nullptr) {
        return e.fail("a display attaches to a declared bus (\"bus\"), not to the board's pins");
    }
    return true;
}

bool hw_panel_read_pair(hw_entry &e, const char *key, int64_t out[2], int64_t min, int64_t max, bool required,
                        int64_t dflt0, int64_t dflt1) {
    if (!e.has(key)) {
        out[0] = dflt0;
        out[1] = dflt1;
        return required ? e.fail(std::string("missing \"") + key + "\"") : true;
    }
    const hw_json &v = e.json()[key];
    bool ok = v.is_array() && v.size() == 2;
    for (size_t i = 0; ok && i < 2; i++) {
        // An unsigned value above INT64_MAX is refused first, because converting it to int64_t
        // would wrap it, possibly into the accepted range.
        ok = v[i].is_number_integer() && !(v[i].is_number_unsigned() && v[i].get<uint64_t>() > (uint64_t)INT64_MAX) &&
             v[i].get<int64_t>() >= min && v[i].get<int64_t>() <= max;
        if (ok) {
            out[i] = v[i].get<int64_t>();
        }
    }
    if (!ok) {
        return e.fail(std::string(key) + ": a list of two integers from " + std::to_string(min) + " to " +
                      std::to_string(max) + " is expected");
    }
    return true;
}

std::string hw_base64(const uint8_t *data, size_t n) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < n; i += 3) {
        // Three bytes make four 6-bit digits: 0x4D 0x61 0x6E gives 19, 22, 5, 46, which is "TWFu".
        uint32_t v = (uint32_t)data[i] << 16 | (uint32_t)data[i + 1] << 8 | data[i + 2];
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
    // One or two bytes are left, padded with zero bits: 0x4D alone gives "TQ==", 0x4D 0x61 gives
    // "TWE=".
    if (i < n) {
        uint32_t v = (uint32_t)data[i] << 16 | (i + 1 < n ? (uint32_t)data[i + 1] << 8 : 0);
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += i + 1 < n ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// --- the control socket's requests -------------------------------------------------------------------

namespace {

hw_panel *named_panel(rtos_control_request &r) {
    auto it = r.j.find("display");
    if (it == r.j.end() || !it->is_string()) {
        r.error = "display: a display's name (a string) is expected";
        return nullptr;
    }
    hw_panel *p = hw_panel_find(it->get_ref<const std::string &>());
    if (p == nullptr) {
        r.error = "unknown display " + hw_quoted(it->get_ref<const std::string &>());
    }
    return p;
}

// `frame` {display}: the glass now as a base64 PNG, with the sequence
// number of the last frame made and whether the glass changed since.
rtos_control_outcome op_frame(rtos_control_request &r) {
    hw_panel *p = named_panel(r);
    if (p == nullptr) {
        return rtos_control_outcome::failed;
    }
    std::vector<uint8_t> png;
    if (!p->glass_png(rtos_now(), &png)) {
        return rtos_control_fail(r, "the frame could not be encoded");
    }
    r.reply["width"] = p->panel_width();
    r.reply["height"] = p->panel_height();
    // With pending true, the PNG already shows pixels newer than the frame of this number.
    r.reply["seq"] = p->frames();
    r.reply["pending"] = p->frame_pending();
    r.reply["png"] = hw_base64(png.data(), png.size());
    return rtos_control_outcome::ok;
}

// `display` {display, log}: the panel's state; with "log": true also the
// commands it took since the last such request.
rtos_control_outcome op_display(rtos_control_request &r) {
    hw_panel *p = named_panel(r);
    bool log;
    if (p == nullptr) {
        return rtos_control_outcome::failed;
    }
    if (!r.fields.boolean("log", &log, false)) {
        return rtos_control_fail(r, r.fields.error());
    }
    p->display_state(r.reply);
    if (log) {
        // Reading clears the log, so two clients asking for it each get only a part of the
        // commands.
        r.reply["log"] = p->command_log(true);
    }
    return rtos_control_outcome::ok;
}

}  // namespace

extern const rtos_control_op rtos_panel_ops[] = {
    {"frame", op_frame, false, {"display"}},
    {"display", op_display, false, {"display", "log"}},
    {nullptr, nullptr, false, {}},
};
