// The status line's two switches (serial console title, display terminal
// status row) and its drawn flag: the record behind supervisor.status_bar,
// which the status-line code reads on every redraw.
#pragma once

#include "py/obj.h"

struct supervisor_status_bar_obj_t {
    kr_obj_base_t base;
    bool console;
    bool display;
    bool updated;  // drawn at least once since start-up
};
extern supervisor_status_bar_obj_t shared_module_supervisor_status_bar_obj;
extern const kr_obj_type_t supervisor_status_bar_type;

// Start-up: both outputs on, not yet drawn.
void shared_module_supervisor_status_bar_init(supervisor_status_bar_obj_t *self);
// Called on every redraw, before anything is written.
void shared_module_supervisor_status_bar_updated(supervisor_status_bar_obj_t *self);
bool shared_module_supervisor_status_bar_get_console(supervisor_status_bar_obj_t *self);
bool shared_module_supervisor_status_bar_get_display(supervisor_status_bar_obj_t *self);
// A change blanks the output once drawn (the empty title, the status row),
// stores the switch and redraws at once; no change writes nothing.
void shared_module_supervisor_status_bar_set_console(supervisor_status_bar_obj_t *self, bool enabled);
void shared_module_supervisor_status_bar_set_display(supervisor_status_bar_obj_t *self, bool enabled);
