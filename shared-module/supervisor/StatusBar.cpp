// The status-bar switches: the one record of the whole process and the
// changes that blank and redraw an output when a program switches it.
#include "shared-module/supervisor/StatusBar.h"

#include "supervisor/shared/display.h"
#include "supervisor/shared/status_bar.h"

// Keeps a single static record whose switches are both off until init turns them on. Redraw code
// reports a drawn line through the updated call, and the setters read that flag to decide whether
// an old line must be blanked before they store the new switch and redraw.
supervisor_status_bar_obj_t shared_module_supervisor_status_bar_obj = {{&supervisor_status_bar_type}, false, false,
                                                                       false};

void shared_module_supervisor_status_bar_init(supervisor_status_bar_obj_t *self) {
    self->console = true;
    self->display = true;
    self->updated = false;
}

void shared_module_supervisor_status_bar_updated(supervisor_status_bar_obj_t *self) { self->updated = true; }

bool shared_module_supervisor_status_bar_get_console(supervisor_status_bar_obj_t *self) { return self->console; }

bool shared_module_supervisor_status_bar_get_display(supervisor_status_bar_obj_t *self) { return self->display; }

void shared_module_supervisor_status_bar_set_console(supervisor_status_bar_obj_t *self, bool enabled) {
    if (enabled == self->console) {
        return;
    }
    // Runs while console still has its old value; a title that was never drawn needs no blanking.
    if (self->updated) {
        supervisor_status_bar_clear();
    }
    self->console = enabled;
    supervisor_status_bar_update();
}

void shared_module_supervisor_status_bar_set_display(supervisor_status_bar_obj_t *self, bool enabled) {
    if (enabled == self->display) {
        return;
    }
    // Clearing also returns the terminal's status cursor to (0, 0), and does nothing when the
    // terminal has no status bar.
    if (self->updated) {
        terminalio_terminal_clear_status_bar(&supervisor_terminal);
    }
    self->display = enabled;
    supervisor_status_bar_update();
}
