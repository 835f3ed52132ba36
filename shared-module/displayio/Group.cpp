// The Group layer: the member list with its one-parent claim, the placement
// handed down in place, hidden propagation, removal areas, and the walks of a
// refresh. Each walk finds a member's kind anew: the draw protocol first, then
// a TileGrid, then a Group (subclass instances through their native part).
#include "shared-module/displayio/Group.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-module/displayio/TileGrid.h"

namespace {

// The value none covers an object that classify does not recognise; the switches of the walks skip
// it, so such a member is neither placed, drawn nor reported.
enum class layer_kind : uint8_t { none, draw, tilegrid, group };

// One member as the walks see it: its kind and what the operations act on.
struct layer_t {
    // Decides which other fields hold something: native for tilegrid and group, draw_self and impl
    // for draw. The unused ones are null, so test the kind before using them.
    layer_kind kind;
    void *native;  // TileGrid or Group record
    kr_obj_t draw_self;  // protocol self of a draw-protocol layer
    const vectorio_draw_protocol_impl_t *impl;
};

// The native record of [type] behind [obj], or null: not of that class, or a
// subclass instance whose native part is not made yet.
void *native_record(kr_obj_t obj, const kr_obj_type_t *type) {
    kr_obj_t native = kr_obj_cast_to_native_base(obj, type);
    if (native == KR_OBJ_NULL || !kr_obj_is_exact_type(native, type)) {
        return nullptr;
    }
    return KR_OBJ_TO_PTR(native);
}

// Inline, so that a walk keeps no record: the fill walk asks it of every
// member for every piece of a refresh.
[[gnu::always_inline]] inline layer_t classify(kr_obj_t obj) {
    // The kinds are exclusive, so the exact classes (the common case) go first.
    if (kr_obj_is_exact_type(obj, &displayio_tilegrid_type)) {
        return {layer_kind::tilegrid, KR_OBJ_TO_PTR(obj), KR_OBJ_NULL, nullptr};
    }
    if (kr_obj_is_exact_type(obj, &displayio_group_type)) {
        return {layer_kind::group, KR_OBJ_TO_PTR(obj), KR_OBJ_NULL, nullptr};
    }
    // Reached only by objects that are not exactly a TileGrid or Group, so the cost of the
    // protocol lookup is spared for those two.
    if (const vectorio_draw_protocol_t *proto = displayio_draw_protocol(obj)) {
        return {layer_kind::draw, nullptr, proto->draw_get_protocol_self(obj), proto->draw_protocol_impl};
    }
    // A subclass instance ends up with the same kind as its base class, but native points at the
    // record inside it, not at the instance.
    if (void *grid = native_record(obj, &displayio_tilegrid_type)) {
        return {layer_kind::tilegrid, grid, KR_OBJ_NULL, nullptr};
    }
    if (void *group = native_record(obj, &displayio_group_type)) {
        return {layer_kind::group, group, KR_OBJ_NULL, nullptr};
    }
    return {layer_kind::none, nullptr, KR_OBJ_NULL, nullptr};
}

// Neither cast checks anything: as_grid is valid only for kind tilegrid and as_group only for kind
// group.
inline displayio_tilegrid_t *as_grid(const layer_t &l) { return (displayio_tilegrid_t *)l.native; }
inline displayio_group_t *as_group(const layer_t &l) { return (displayio_group_t *)l.native; }

// Read from the list on each call, so a loop that tests it follows the list's present length.
size_t member_count(const displayio_group_t *self) { return self->members->len; }
// No bounds check here; the index has to be below member_count.
kr_obj_t member_at(const displayio_group_t *self, size_t i) { return self->members->items[i]; }

// A step can be negative, so both ends are clamped: a parent step of -50 under scale 3 gives -150,
// which is stored as -127. A bare cast to int8_t would turn it into 106 and flip the direction.
int8_t saturate_step(int32_t step) {
    return (int8_t)std::clamp(step, -DISPLAYIO_GROUP_MAX_STEP, DISPLAYIO_GROUP_MAX_STEP);
}

// Only the upper end is limited, since a scale has no sign: 100 under scale 2 gives 200, stored as
// 127.
uint8_t saturate_scale(int32_t scale) { return (uint8_t)std::min(scale, DISPLAYIO_GROUP_MAX_STEP); }

// The record handed to draw-protocol members: only while on a display.
const displayio_buffer_transform_t *draw_transform(displayio_group_t *self) {
    return self->active ? &self->absolute_transform : nullptr;
}

// Hands the current record to the direct members; nested groups pass it on through
// displayio_group_update_transform, so one call reaches the whole subtree. Off a display,
// draw-protocol members get null, while grids and groups get the all-zero record, whose scale of 0
// makes a nested group inactive too. Call it after absolute_transform is final.
void update_child_transforms(displayio_group_t *self) {
    for (size_t i = 0; i < member_count(self); i++) {
        layer_t l = classify(member_at(self, i));
        switch (l.kind) {
            case layer_kind::draw: l.impl->draw_update_transform(l.draw_self, draw_transform(self)); break;
            case layer_kind::tilegrid: displayio_tilegrid_update_transform(as_grid(l), &self->absolute_transform); break;
            case layer_kind::group: displayio_group_update_transform(as_group(l), &self->absolute_transform); break;
            case layer_kind::none: break;
        }
    }
}

// Called only when the combined state, hidden or hidden_by_parent, really changes. Nested groups
// stop the message themselves if their own hidden flag already settles it.
void tell_members_hidden(displayio_group_t *self, bool hidden) {
    for (size_t i = 0; i < member_count(self); i++) {
        layer_t l = classify(member_at(self, i));
        switch (l.kind) {
            case layer_kind::draw:
                // This protocol entry is optional. A member without it is marked dirty instead, so
                // that its area is still redrawn after the group is hidden or shown.
                if (l.impl->draw_set_hidden != nullptr) {
                    l.impl->draw_set_hidden(l.draw_self, hidden);
                } else {
                    l.impl->draw_set_dirty(l.draw_self);
                }
                break;
            case layer_kind::tilegrid: displayio_tilegrid_set_hidden_by_parent(as_grid(l), hidden); break;
            case layer_kind::group: displayio_group_set_hidden_by_parent(as_group(l), hidden); break;
            case layer_kind::none: break;
        }
    }
}

// Previous area of one member; false when it showed nothing.
bool member_previous_area(const layer_t &l, displayio_area_t *out) {
    switch (l.kind) {
        // For draw-protocol members the dirty area stands in for the previous area.
        case layer_kind::draw: return l.impl->draw_get_dirty_area(l.draw_self, out);
        case layer_kind::tilegrid: return displayio_tilegrid_get_previous_area(as_grid(l), out);
        case layer_kind::group: return displayio_group_get_previous_area(as_group(l), out);
        case layer_kind::none: break;
    }
    return false;
}

// Merges [area] into the removal area.
void add_removed_area(displayio_group_t *self, const displayio_area_t *area) {
    // While the flag is clear, dirty_area holds nothing of value, so the first area is copied and
    // only later ones are merged. As there is one rectangle, areas 0 to 10 and 20 to 30 on an axis
    // become 0 to 30, gap included.
    if (self->item_removed) {
        displayio_area_union(&self->dirty_area, area, &self->dirty_area);
    } else {
        displayio_area_copy(area, &self->dirty_area);
    }
    self->item_removed = true;
}

// True when [group] is [target] or holds it anywhere below.
bool group_reaches(displayio_group_t *group, const displayio_group_t *target) {
    if (group == target) {
        return true;
    }
    for (size_t i = 0; i < member_count(group); i++) {
        layer_t l = classify(member_at(group, i));
        if (l.kind == layer_kind::group && group_reaches(as_group(l), target)) {
            return true;
        }
    }
    return false;
}

[[noreturn]] void raise_in_group() { kr_raise_ValueError(KR_ERROR_TEXT("Layer already in a group")); }

// Claims the layer, then places it, and for grids and groups passes on the hidden state. It does
// not touch the member list: the callers store the layer afterwards. The checks for each kind come
// before its claim, so a refused layer keeps its old state.
void add_layer(displayio_group_t *self, kr_obj_t layer) {
    check_readonly(self);
    // A new member is hidden if this group or an ancestor is, so both flags count.
    bool hidden = self->hidden || self->hidden_by_parent;
    if (const vectorio_draw_protocol_t *proto = displayio_draw_protocol(layer)) {
        kr_obj_t draw_self = proto->draw_get_protocol_self(layer);
        // Test and claim are one call here: a true result means the layer was claimed before, and
        // the raise follows without placing it.
        if (proto->draw_protocol_impl->draw_set_in_group(draw_self, true)) {
            raise_in_group();
        }
        proto->draw_protocol_impl->draw_update_transform(draw_self, draw_transform(self));
        return;
    }
    kr_obj_t native = kr_obj_cast_to_native_base(layer, &displayio_tilegrid_type);
    if (native != KR_OBJ_NULL) {
        // The record's fields are read next, so a subclass instance whose native part is not made
        // yet has to be stopped first.
        kr_obj_assert_native_inited(native);
        auto *grid = (displayio_tilegrid_t *)KR_OBJ_TO_PTR(native);
        if (grid->in_group) {
            raise_in_group();
        }
        grid->in_group = true;
        // Grids also keep a reference to their group; remove_layer clears it together with
        // in_group.
        grid->parent = KR_OBJ_FROM_PTR(self);
        displayio_tilegrid_update_transform(grid, &self->absolute_transform);
        displayio_tilegrid_set_hidden_by_parent(grid, hidden);
        return;
    }
    native = kr_obj_cast_to_native_base(layer, &displayio_group_type);
    if (native != KR_OBJ_NULL) {
        kr_obj_assert_native_inited(native);
        auto *group = (displayio_group_t *)KR_OBJ_TO_PTR(native);
        // Tested before the search below, so a group that already has a parent is refused without
        // walking its subtree. What remains is an unclaimed group, which may still be self or the
        // top of the tree that holds self.
        if (group->in_group) {
            raise_in_group();
        }
        // A group inside itself would make every walk of the tree endless.
        if (group_reaches(group, self)) {
            kr_raise_ValueError(KR_ERROR_TEXT("Group can't contain itself"));
        }
        group->in_group = true;
        displayio_group_update_transform(group, &self->absolute_transform);
        displayio_group_set_hidden_by_parent(group, hidden);
        return;
    }
    kr_raise_ValueError(KR_ERROR_TEXT("Layer must be a Group or TileGrid subclass"));
}

// Undoes add_layer for the member at index, which must still be in the list because it is looked
// up there. The last drawn area is fetched before the null transform takes the member off the
// display, and is then kept in this group, since the member will no longer be part of the walks.
void remove_layer(displayio_group_t *self, size_t index) {
    check_readonly(self);
    displayio_area_t area = {0, 0, 0, 0, nullptr};
    bool rendered = false;
    layer_t l = classify(member_at(self, index));
    switch (l.kind) {
        case layer_kind::draw:
            rendered = l.impl->draw_get_dirty_area(l.draw_self, &area);
            l.impl->draw_update_transform(l.draw_self, nullptr);
            l.impl->draw_set_in_group(l.draw_self, false);
            break;
        case layer_kind::tilegrid:
            as_grid(l)->in_group = false;
            as_grid(l)->parent = KR_OBJ_NULL;
            rendered = displayio_tilegrid_get_previous_area(as_grid(l), &area);
            displayio_tilegrid_update_transform(as_grid(l), nullptr);
            break;
        case layer_kind::group:
            as_group(l)->in_group = false;
            rendered = displayio_group_get_previous_area(as_group(l), &area);
            displayio_group_update_transform(as_group(l), nullptr);
            break;
        case layer_kind::none: break;
    }
    // A member that showed nothing leaves no area to redraw, and area must not be used then.
    if (rendered) {
        add_removed_area(self, &area);
    }
}

}  // namespace

void check_readonly(displayio_group_t *self) {
    if (self->readonly) {
        kr_raise_RuntimeError(KR_ERROR_TEXT("Read-only"));
    }
}

// --- tree ---------------------------------------------------------------------------

void displayio_group_construct(displayio_group_t *self, kr_obj_list_t *members, uint32_t scale, kr_int_t x,
                               kr_int_t y) {
    self->x = (int16_t)x;
    self->y = (int16_t)y;
    self->members = members;
    self->scale = (uint16_t)scale;
    self->item_removed = false;
    self->in_group = false;
    // Inactive until displayio_group_update_transform hands down a parent record; until then the
    // setters store their values without adjusting the placement.
    self->active = false;
    self->readonly = false;
}

void common_hal_displayio_group_construct(displayio_group_t *self, uint32_t scale, kr_int_t x, kr_int_t y) {
    auto *members = (kr_obj_list_t *)KR_OBJ_TO_PTR(kr_obj_new_list(0, nullptr));
    displayio_group_construct(self, members, scale, x, y);
}

bool common_hal_displayio_group_get_hidden(displayio_group_t *self) { return self->hidden; }

void common_hal_displayio_group_set_hidden(displayio_group_t *self, bool hidden) {
    if (self->hidden == hidden) {
        return;
    }
    // Comes after the equality test, so setting the current value on a read-only group does not
    // raise.
    check_readonly(self);
    self->hidden = hidden;
    if (self->hidden_by_parent) {
        return;  // the members are hidden by an ancestor already
    }
    tell_members_hidden(self, hidden);
}

// Mirror of the setter above. Example: the parent hides this group and the members are told; the
// group is then hidden itself, which tells nobody; the parent is shown again, and the return on
// hidden keeps the members hidden. Only showing the group itself tells them otherwise.
void displayio_group_set_hidden_by_parent(displayio_group_t *self, bool hidden) {
    if (self->hidden_by_parent == hidden) {
        return;
    }
    self->hidden_by_parent = hidden;
    if (self->hidden) {
        return;
    }
    tell_members_hidden(self, hidden);
}

uint32_t common_hal_displayio_group_get_scale(displayio_group_t *self) { return self->scale; }

void common_hal_displayio_group_set_scale(displayio_group_t *self, uint32_t scale) {
    if (self->scale == scale) {
        return;
    }
    check_readonly(self);
    // Only step and scale are redone. The origin is in the parent's units and does not depend on
    // the group's own scale.
    if (self->active) {
        displayio_buffer_transform_t *abs = &self->absolute_transform;
        // Computed from the parent's step, not from the old result, which may have saturated. With
        // a parent step of 100, scale 2 stores 127; going back to scale 1 gives 100 again, which
        // could not be recovered from 127.
        abs->dx = saturate_step(self->parent_dx * (int32_t)scale);
        abs->dy = saturate_step(self->parent_dy * (int32_t)scale);
        abs->scale = saturate_scale(self->parent_scale * (int32_t)scale);
    }
    // Stored even while inactive, as the next displayio_group_update_transform reads it.
    self->scale = (uint16_t)scale;
    update_child_transforms(self);
}

kr_int_t common_hal_displayio_group_get_x(displayio_group_t *self) { return self->x; }

kr_int_t common_hal_displayio_group_get_y(displayio_group_t *self) { return self->y; }

namespace {

// Moves the origin by [delta] parent units along the parent axis that the
// group's x ([along_x]) or y runs on; nothing while not on a display.
void move_origin(displayio_group_t *self, bool along_x, int32_t delta) {
    if (!self->active) {
        return;
    }
    displayio_buffer_transform_t *abs = &self->absolute_transform;
    // Picks the same axis as the swap in displayio_group_update_transform. Without transposition x
    // moves abs->x; with it x moves abs->y and y moves abs->x. The two must stay in step, or a
    // setter would place the group elsewhere than a full update.
    if (along_x != abs->transpose_xy) {
        // The sum wraps in 16 bits, which is how positions left of zero are held: origin 5 moved
        // by -8 at step 1 gives 65533, the 16-bit pattern of -3.
        abs->x = (uint16_t)(abs->x + delta * self->parent_dx);
    } else {
        abs->y = (uint16_t)(abs->y + delta * self->parent_dy);
    }
}

}  // namespace

void common_hal_displayio_group_set_x(displayio_group_t *self, kr_int_t x) {
    if (self->x == x) {
        return;
    }
    check_readonly(self);
    // Must run before self->x is overwritten, since the move is the difference from the old value.
    // From 3 to 5 at parent step 2 moves the origin by 4.
    move_origin(self, true, (int16_t)x - self->x);
    self->x = (int16_t)x;
    update_child_transforms(self);
}

void common_hal_displayio_group_set_y(displayio_group_t *self, kr_int_t y) {
    if (self->y == y) {
        return;
    }
    check_readonly(self);
    move_origin(self, false, (int16_t)y - self->y);
    self->y = (int16_t)y;
    update_child_transforms(self);
}

void common_hal_displayio_group_insert(displayio_group_t *self, size_t index, kr_obj_t layer) {
    // Claimed first, so that a refused layer never enters the list.
    add_layer(self, layer);
    kr_obj_list_insert(KR_OBJ_FROM_PTR(self->members), index, layer);
}

kr_obj_t common_hal_displayio_group_pop(displayio_group_t *self, size_t index) {
    // Release comes first because remove_layer finds the member by its index in the list.
    remove_layer(self, index);
    return kr_obj_list_pop(KR_OBJ_FROM_PTR(self->members), index);
}

void common_hal_displayio_group_set(displayio_group_t *self, size_t index, kr_obj_t layer) {
    // Claiming first means a refusal leaves the old member in place. It also means that putting a
    // grid or group back into the slot it already occupies raises, as its claim is not yet
    // released.
    add_layer(self, layer);
    remove_layer(self, index);
    self->members->items[index] = layer;
}

kr_obj_t common_hal_displayio_group_get(displayio_group_t *self, size_t index) { return member_at(self, index); }

size_t common_hal_displayio_group_get_len(displayio_group_t *self) { return member_count(self); }

kr_int_t common_hal_displayio_group_index(displayio_group_t *self, kr_obj_t layer) {
    for (size_t i = 0; i < member_count(self); i++) {
        if (kr_obj_equal(member_at(self, i), layer)) {
            return (kr_int_t)i;
        }
    }
    kr_raise_ValueError(KR_ERROR_TEXT("object not in sequence"));
}

// Treats the members as if their old areas had been vacated: the areas are merged into the removal
// area, which the next refresh reports. Members that showed nothing add nothing.
void displayio_group_mark_reordered(displayio_group_t *self) {
    for (size_t i = 0; i < member_count(self); i++) {
        displayio_area_t area;
        if (member_previous_area(classify(member_at(self, i)), &area)) {
            add_removed_area(self, &area);
        }
    }
}

// --- layer contract -----------------------------------------------------------------

void displayio_group_update_transform(displayio_group_t *self, const displayio_buffer_transform_t *parent) {
    // The scale test matters as much as the null test: an inactive group hands its members a
    // zeroed record, not null.
    self->active = parent != nullptr && parent->scale != 0;
    displayio_buffer_transform_t *abs = &self->absolute_transform;
    if (self->active) {
        int32_t a = self->x, b = self->y;
        // On a transposed parent the group's y runs along the parent's x axis. With x 3, y 7, a
        // parent origin of (10, 20) and both steps 2, the origin becomes (24, 26); untransposed it
        // would be (16, 34).
        if (parent->transpose_xy) {
            std::swap(a, b);
        }
        abs->x = (uint16_t)(parent->x + a * parent->dx);
        abs->y = (uint16_t)(parent->y + b * parent->dy);
        abs->dx = saturate_step(parent->dx * (int32_t)self->scale);
        abs->dy = saturate_step(parent->dy * (int32_t)self->scale);
        abs->scale = saturate_scale(parent->scale * (int32_t)self->scale);
        abs->mirror_x = parent->mirror_x;
        abs->mirror_y = parent->mirror_y;
        abs->transpose_xy = parent->transpose_xy;
        // Kept unsaturated by this group's own scale, for move_origin and the scale setter.
        self->parent_dx = parent->dx;
        self->parent_dy = parent->dy;
        self->parent_scale = parent->scale;
    } else {
        std::memset(abs, 0, sizeof(*abs));
        self->parent_dx = 0;
        self->parent_dy = 0;
        self->parent_scale = 0;
    }
    // Runs in both branches, so leaving a display clears the placement of the whole subtree as
    // well.
    update_child_transforms(self);
}

// Writes to out only once an area is found, so on false it is left as it was. The first area is
// copied because out holds nothing to merge with yet.
bool displayio_group_get_previous_area(displayio_group_t *self, displayio_area_t *out) {
    bool found = false;
    displayio_area_t area;
    for (size_t i = 0; i < member_count(self); i++) {
        if (!member_previous_area(classify(member_at(self, i)), &area)) {
            continue;
        }
        if (found) {
            displayio_area_union(out, &area, out);
        } else {
            displayio_area_copy(&area, out);
            found = true;
        }
    }
    // Areas of members removed since the last finished refresh still count as shown by this group.
    // Without them, removing the group itself would lose those places.
    if (self->item_removed) {
        if (found) {
            displayio_area_union(out, &self->dirty_area, out);
        } else {
            displayio_area_copy(&self->dirty_area, out);
            found = true;
        }
    }
    return found;
}

// --- refresh walks ------------------------------------------------------------------

bool displayio_group_fill_area(displayio_group_t *self, const _displayio_colorspace_t *colorspace,
                               const displayio_area_t *area, uint32_t *mask, uint32_t *buffer) {
    // Returning false lets the layers behind this group show through. Only the group's own flag is
    // needed, as the walk does not descend past a hidden ancestor.
    if (self->hidden) {
        return false;
    }
    // A draw-protocol member's type, with its protocol: the next members of
    // that type (shapes mostly come in runs of one kind) are classified alike
    // without the slot lookups, as a type's slots never change.
    const kr_obj_type_t *run_type = nullptr;
    const vectorio_draw_protocol_t *run_proto = nullptr;
    // Counts down from the last member, the front one: three members are visited as 2, 1, 0, and
    // an empty list runs no pass. The decrement after the comparison keeps the unsigned index from
    // wrapping inside the body.
    for (size_t i = member_count(self); i-- > 0;) {
        kr_obj_t obj = member_at(self, i);
        // Values that are not heap objects carry no type pointer; they get null, which never
        // matches a run and goes to classify.
        const kr_obj_type_t *type = kr_obj_is_obj(obj) ? ((const kr_obj_base_t *)KR_OBJ_TO_PTR(obj))->type : nullptr;
        layer_t l;
        if (type != nullptr && type == run_type) {
            // Only the protocol is reused. The protocol self belongs to the single object and is
            // fetched for each member.
            l = {layer_kind::draw, nullptr, run_proto->draw_get_protocol_self(obj), run_proto->draw_protocol_impl};
        } else {
            l = classify(obj);
            if (l.kind == layer_kind::draw) {
                // Replaced only by another draw-protocol member, so a grid or group in between
                // does not end the run.
                run_type = type;
                run_proto = displayio_draw_protocol(obj);
            }
        }
        bool covered = false;
        switch (l.kind) {
            case layer_kind::draw:
                covered = l.impl->draw_fill_area(l.draw_self, colorspace, area, mask, buffer);
                break;
            case layer_kind::tilegrid:
                covered = displayio_tilegrid_fill_area(as_grid(l), colorspace, area, mask, buffer);
                break;
            case layer_kind::group:
                covered = displayio_group_fill_area(as_group(l), colorspace, area, mask, buffer);
                break;
            case layer_kind::none: break;
        }
        // Nothing behind a fully covered area can show, and the true result also stops the walk of
        // the parent group.
        if (covered) {
            return true;
        }
    }
    return false;
}

void displayio_group_finish_refresh(displayio_group_t *self) {
    // With the flag clear, the next removal starts a new area instead of growing the old one.
    self->item_removed = false;
    for (size_t i = member_count(self); i-- > 0;) {
        layer_t l = classify(member_at(self, i));
        switch (l.kind) {
            case layer_kind::draw: l.impl->draw_finish_refresh(l.draw_self); break;
            case layer_kind::tilegrid: displayio_tilegrid_finish_refresh(as_grid(l)); break;
            case layer_kind::group: displayio_group_finish_refresh(as_group(l)); break;
            case layer_kind::none: break;
        }
    }
}

// Builds the list backwards: each step receives the head so far and returns the new head, so with
// nothing changed the result is tail itself. Hidden groups are walked too, since what they showed
// before has to be redrawn.
displayio_area_t *group_get_refresh_areas_impl(displayio_group_t *self, displayio_area_t *tail) {
    if (self->item_removed) {
        // The group's own record becomes the list node, without allocation. Until the list has
        // been used, the group must stay alive and further removals would alter the listed area.
        self->dirty_area.next = tail;
        tail = &self->dirty_area;
    }
    for (size_t i = member_count(self); i-- > 0;) {
        layer_t l = classify(member_at(self, i));
        switch (l.kind) {
            case layer_kind::draw: tail = l.impl->draw_get_refresh_areas(l.draw_self, tail); break;
            case layer_kind::tilegrid:
                // A grid whose hidden state was drawn already has nothing to report.
                if (!displayio_tilegrid_get_rendered_hidden(as_grid(l))) {
                    tail = displayio_tilegrid_get_refresh_areas(as_grid(l), tail);
                }
                break;
            case layer_kind::group: tail = group_get_refresh_areas_impl(as_group(l), tail); break;
            case layer_kind::none: break;
        }
    }
    return tail;
}

displayio_area_t *displayio_group_get_refresh_areas(displayio_group_t *self, displayio_area_t *tail) {
    // The original tail is passed as the end marker, so areas the caller had already collected are
    // neither compared nor unlinked.
    return filter_out_redundant_areas(group_get_refresh_areas_impl(self, tail), tail);
}

namespace {

bool area_inside(const displayio_area_t *b, const displayio_area_t *a) {
    // Edges may coincide, so equal areas lie inside each other; the order of the tests in the
    // filter then decides which one goes.
    return b->x1 >= a->x1 && b->y1 >= a->y1 && b->x2 <= a->x2 && b->y2 <= a->y2;
}

// The list links are const for readers; the filter owns the new part of the list.
inline displayio_area_t *link(const displayio_area_t *a) { return const_cast<displayio_area_t *>(a); }

}  // namespace

// Compares each kept area with all those after it, relinking in place. Example: A (0,0,10,10), B
// (2,2,5,5), C (0,0,20,20). B lies inside A and is unlinked; A lies inside C, so head moves to C,
// which is returned alone.
displayio_area_t *filter_out_redundant_areas(displayio_area_t *head, const displayio_area_t *tail) {
    displayio_area_t *a_prev = nullptr;
    displayio_area_t *a = head;
    while (a != tail) {
        displayio_area_t *b_prev = a;
        displayio_area_t *b = link(a->next);
        bool a_dropped = false;
        while (b != tail) {
            if (area_inside(b, a)) {
                // b_prev stays where it is, because its next link now leads to the area that still
                // has to be compared.
                b_prev->next = b->next;
                b = link(b_prev->next);
            } else if (area_inside(a, b)) {
                // The first area has no predecessor to relink, so the head itself moves on.
                if (a_prev == nullptr) {
                    head = link(a->next);
                } else {
                    a_prev->next = a->next;
                }
                a_dropped = true;
                break;
            } else {
                b_prev = b;
                b = link(b->next);
            }
        }
        if (a_dropped) {
            // Continues with the area after the dropped one and leaves a_prev alone. Earlier kept
            // areas need no second look, as they were already compared with everything behind
            // them.
            a = a_prev == nullptr ? head : link(a_prev->next);
        } else {
            a_prev = a;
            a = link(a->next);
        }
    }
    return head;
}
