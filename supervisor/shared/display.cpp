// The splash group and the display terminal's entry points. The terminal's
// text grids are not built here yet: the splash group has no members and the
// terminal calls do nothing.
#include "supervisor/shared/display.h"

#include "py/obj.h"

namespace {
kr_obj_list_t splash_members = {{&kr_type_list}, 0, 0, nullptr};
}  // namespace

displayio_group_t ferrolite_splash = {
    .base = {&displayio_group_type},
    .members = &splash_members,
    .absolute_transform = {},
    .dirty_area = {},
    .x = 0,
    .y = 0,
    .scale = 1,
    .parent_dx = 0,
    .parent_dy = 0,
    .parent_scale = 0,
    .item_removed = false,
    .in_group = false,
    .active = false,
    .hidden = false,
    .hidden_by_parent = false,
    .readonly = true,
};

void supervisor_start_terminal(uint16_t width, uint16_t height) {
    (void)width;
    (void)height;
}

void supervisor_stop_terminal() {}
