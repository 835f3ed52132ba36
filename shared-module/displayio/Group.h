// The Group layer: an ordered list of layers (index 0 at the back) placed by a
// position and whole-number scale, hidden together, each layer with at most
// one parent; the placement it hands down, and the walks of a refresh (fill
// front to back, area collection and filtering, finish). The Python class is
// in shared-bindings/displayio/Group.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/area.h"
#include "shared-module/displayio/layer.h"

// Largest step and scale a placement record holds: the products of scales
// along a branch saturate here instead of wrapping in the 8-bit fields.
constexpr int32_t DISPLAYIO_GROUP_MAX_STEP = 127;

struct displayio_group_t {
    kr_obj_base_t base;
    kr_obj_list_t *members;
    displayio_buffer_transform_t absolute_transform;  // all zero while not on a display
    displayio_area_t dirty_area;  // areas left by removed members, while item_removed
    int16_t x;  // origin in the parent's units
    int16_t y;
    uint16_t scale;  // at least 1
    // The parent's step and scale as last handed down, so the setters adjust
    // the record exactly even where it saturated; zero while not on a display.
    int8_t parent_dx;
    int8_t parent_dy;
    uint8_t parent_scale;
    bool item_removed : 1;
    bool in_group : 1;  // a member of a group, or a display's root
    bool active : 1;  // on a display: the parent record had a non-zero scale
    bool hidden : 1;
    bool hidden_by_parent : 1;
    bool readonly : 1;
};

extern const kr_obj_type_t displayio_group_type;

// --- tree ---------------------------------------------------------------------------
// Stores position, list and scale; clears item_removed, in_group, active and readonly.
void displayio_group_construct(displayio_group_t *self, kr_obj_list_t *members, uint32_t scale, kr_int_t x,
                               kr_int_t y);
// A new empty member list, then displayio_group_construct. MemoryError.
void common_hal_displayio_group_construct(displayio_group_t *self, uint32_t scale, kr_int_t x, kr_int_t y);
bool common_hal_displayio_group_get_hidden(displayio_group_t *self);
// A new value on a read-only group raises RuntimeError "Read-only"; the members
// are told unless an ancestor hides them already.
void common_hal_displayio_group_set_hidden(displayio_group_t *self, bool hidden);
uint32_t common_hal_displayio_group_get_scale(displayio_group_t *self);
// The setters adjust the placement in place and hand it down again; the
// current value returns before the read-only check.
void common_hal_displayio_group_set_scale(displayio_group_t *self, uint32_t scale);
kr_int_t common_hal_displayio_group_get_x(displayio_group_t *self);
void common_hal_displayio_group_set_x(displayio_group_t *self, kr_int_t x);
kr_int_t common_hal_displayio_group_get_y(displayio_group_t *self);
void common_hal_displayio_group_set_y(displayio_group_t *self, kr_int_t y);
// Claims [layer] and places it at [index] (0 to len). RuntimeError "Read-only";
// ValueError "Layer already in a group", "Group can't contain itself",
// "Layer must be a Group or TileGrid subclass"; nothing changes on an error.
void common_hal_displayio_group_insert(displayio_group_t *self, size_t index, kr_obj_t layer);
// Releases the member at [index] (below len), keeping its last drawn area for
// redraw, and returns it. RuntimeError "Read-only".
kr_obj_t common_hal_displayio_group_pop(displayio_group_t *self, size_t index);
// Claims [layer] first, then releases the member at [index] and stores layer.
void common_hal_displayio_group_set(displayio_group_t *self, size_t index, kr_obj_t layer);
kr_obj_t common_hal_displayio_group_get(displayio_group_t *self, size_t index);
size_t common_hal_displayio_group_get_len(displayio_group_t *self);
// Position of the first member equal to [layer]; ValueError "object not in sequence".
kr_int_t common_hal_displayio_group_index(displayio_group_t *self, kr_obj_t layer);
// Records that the member order changed: the members' last drawn areas are
// redrawn at the next refresh (no read-only check).
void displayio_group_mark_reordered(displayio_group_t *self);
// RuntimeError "Read-only" on a read-only group.
void check_readonly(displayio_group_t *self);

// --- layer contract -----------------------------------------------------------------
// Derives this group's record from [parent] (none, or scale 0: inactive, all
// zero) and hands it to every member.
void displayio_group_update_transform(displayio_group_t *self, const displayio_buffer_transform_t *parent);
void displayio_group_set_hidden_by_parent(displayio_group_t *self, bool hidden);
// Union of the members' last drawn areas and the removal area; false when none.
bool displayio_group_get_previous_area(displayio_group_t *self, displayio_area_t *out);

// --- refresh walks ------------------------------------------------------------------
// Members front to back under the mask; stops at the first that covers the area.
bool displayio_group_fill_area(displayio_group_t *self, const _displayio_colorspace_t *colorspace,
                               const displayio_area_t *area, uint32_t *mask, uint32_t *buffer);
// Every member, hidden or not, ends its refresh; the removal area is forgotten.
void displayio_group_finish_refresh(displayio_group_t *self);
// The changed areas of the tree in front of [tail], those inside another dropped.
displayio_area_t *displayio_group_get_refresh_areas(displayio_group_t *self, displayio_area_t *tail);
// The same without the filter (nested groups).
displayio_area_t *group_get_refresh_areas_impl(displayio_group_t *self, displayio_area_t *tail);
// Unlinks every area before [tail] that lies inside another one before tail
// (of equal ones the later); returns the new head.
displayio_area_t *filter_out_redundant_areas(displayio_area_t *head, const displayio_area_t *tail);
