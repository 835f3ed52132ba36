// The status bar's title: on the serial consoles as a window-title sequence,
// and in the display terminal's status row, fitted to the row's cells.
#include "supervisor/shared/status_bar.h"

#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/bluetooth/bluetooth.h"
#include "supervisor/shared/display.h"
#include "supervisor/shared/main_loop.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/version.h"
#include "rtos/host.h"
#include "shared-module/supervisor/StatusBar.h"

namespace {

// One callback entry serves each redraw request. Init fills in its function, so it has to run
// before the first request queues the entry. A request only sets flags and queues; the drawing
// happens later, when the background queue runs the callback.
background_callback_t status_bar_background_cb;
// Survives a suspension: only an update that gets past the suspended check clears it.
bool _forced_dirty = false;
bool _suspended = false;

// ESC ] 0 ; and the icon (U+1F40D in UTF-8).
constexpr char TITLE_START[] = "\x1b]0;\xf0\x9f\x90\x8d";
constexpr char TITLE_END[] = "\x1b\\";

// Leaves the escape sequence open: the caller appends the release text and then TITLE_END, without
// which the terminal would keep taking later output as title.
void write_title() {
    serial_write(TITLE_START);
    supervisor_bluetooth_status();
    serial_write(" ");
    supervisor_execution_status();
    serial_write(" ");
}

// The release text in what is left of the status row: whole, or cut to end
// in ".." in the row's last two cells.
void display_release_text() {
    terminalio_terminal_obj_t *t = &supervisor_terminal;
    displayio_tilegrid_t *row = t->status_bar;
    // Runs after write_title, so status_x is already past the title text.
    uint32_t room = (uint16_t)(row->width_in_tiles - t->status_x);
    // One cell cannot hold the "..", so the output moves back to the last two cells of the first
    // row, over whatever the title put there.
    if (t->status_y >= row->height_in_tiles || room <= 1) {
        t->status_x = (uint16_t)(row->width_in_tiles - 2);
        t->status_y = 0;
        room = 2;
    }
    constexpr uint32_t release_len = sizeof(KR_RELEASE_TEXT) - 1;
    if (room < release_len) {
        // With 10 cells left and a 15-character release, this writes 8 characters and then "..",
        // filling the row exactly.
        serial_write_substring(KR_RELEASE_TEXT, room - 2);
        serial_write("..");
    } else {
        serial_write(KR_RELEASE_TEXT);
    }
}

void status_bar_background(void *data) {
    (void)data;
    // Returns with _forced_dirty untouched, so the request queued by the resume still finds it
    // set.
    if (_suspended) {
        return;
    }
    if (_forced_dirty || supervisor_bluetooth_status_dirty()) {
        supervisor_status_bar_update();
    }
}

}  // namespace

void supervisor_status_bar_init() {
    status_bar_background_cb.fun = status_bar_background;
    status_bar_background_cb.data = nullptr;
    shared_module_supervisor_status_bar_init(&shared_module_supervisor_status_bar_obj);
}

void supervisor_status_bar_request_update(bool force_dirty) {
    if (force_dirty) {
        _forced_dirty = true;
    }
    background_callback_add_core(&status_bar_background_cb);
}

void supervisor_status_bar_update() {
    if (_suspended) {
        supervisor_status_bar_request_update(true);
        return;
    }
    // Cleared before drawing, so a forced request that arrives while the title is being written is
    // kept for another pass.
    _forced_dirty = false;
    shared_module_supervisor_status_bar_updated(&shared_module_supervisor_status_bar_obj);
    if (shared_module_supervisor_status_bar_obj.console && serial_connected()) {
        // The two outputs get different text, so each pass mutes the other one and then puts back
        // the earlier setting instead of simply enabling it.
        bool was_disabled = serial_display_write_disable(true);
        write_title();
        serial_write(KR_RELEASE_TEXT);
        serial_write(TITLE_END);
        serial_display_write_disable(was_disabled);
        rtos_host_note_title(true);
    }
    if (supervisor_terminal.status_bar != nullptr && shared_module_supervisor_status_bar_obj.display) {
        bool was_disabled = serial_console_write_disable(true);
        write_title();
        display_release_text();
        serial_write(TITLE_END);
        serial_console_write_disable(was_disabled);
    }
}

void supervisor_status_bar_clear() {
    if (!_suspended) {
        serial_write("\x1b]0;\x1b\\");
        rtos_host_note_title(false);
    }
}

void supervisor_status_bar_suspend() { _suspended = true; }

// Passing false leaves an earlier forced request in place; the queued callback then draws if that
// flag is set or the Bluetooth status has changed.
void supervisor_status_bar_resume() {
    _suspended = false;
    supervisor_status_bar_request_update(false);
}
