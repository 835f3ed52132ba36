// displayio.Group: the constructor, the hidden/scale/x/y properties, the
// list-like methods, item access, len(), truth and iteration. The tree checks
// (read-only group, one parent, layer kinds, cycles) are the layer tree's.
#include "shared-bindings/displayio/Group.h"

#include "py/argcheck.h"
#include "py/nlr.h"
#include "py/objlist.h"
#include "py/objslice.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/__init__.h"

// Presents the native layer group to Python as a mutable sequence with a position, a scale and a
// hidden flag. Entry points first call native_group, which finds the native part even inside an
// instance of a Python subclass, raises ValueError for other objects, and asserts that the part is
// initialised. Python indexes are then normalised against the current length and the change is
// passed to the common_hal group functions. Sorting is the exception: it works on the member list
// directly and reports a changed order afterwards.
displayio_group_t *native_group(kr_obj_t group_obj) {
    kr_obj_t native = kr_obj_cast_to_native_base(group_obj, &displayio_group_type);
    if (native == KR_OBJ_NULL) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("Must be a %q subclass."), KR_QSTR_Group);
    }
    kr_obj_assert_native_inited(native);
    return (displayio_group_t *)KR_OBJ_TO_PTR(native);
}

namespace {

// Constructor bound of scale; the setter takes up to what the field holds.
constexpr kr_int_t MAX_CONSTRUCTOR_SCALE = 32767;
constexpr kr_int_t MAX_SCALE = 65535;

kr_obj_t displayio_group_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    (void)type;
    // Indexes into vals, in the order of allowed_args. Without arguments a group has scale 1 and
    // sits at 0, 0.
    enum { ARG_scale, ARG_x, ARG_y };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_scale, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 1}},
        {KR_QSTR_x, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
        {KR_QSTR_y, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all_kw_array(n_args, n_kw, args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    kr_int_t scale = kr_arg_validate_int_range(vals[ARG_scale].u_int, 1, MAX_CONSTRUCTOR_SCALE, KR_QSTR_scale);
    // The struct is given displayio_group_type itself, whatever class was passed in as type. The
    // scale has been checked by now, so a bad one raises before anything is allocated.
    auto *self = (displayio_group_t *)kr_obj_malloc_helper(sizeof(displayio_group_t), &displayio_group_type);
    common_hal_displayio_group_construct(self, (uint32_t)scale, vals[ARG_x].u_int, vals[ARG_y].u_int);
    return KR_OBJ_FROM_PTR(self);
}

// --- properties ----------------------------------------------------------------------

DISPLAYIO_PROPERTY_GETSET(group, native_group, hidden, kr_obj_new_bool, kr_obj_is_true);
// Only the getter comes from the macro, because the setter needs range checks that a plain
// conversion cannot express. The two are joined into one property below.
DISPLAYIO_PROPERTY_GETTER(group, native_group, scale, displayio_small_int);

// Above 65535 the 16-bit field would wrap (to 0 at 65536): refused.
kr_obj_t displayio_group_obj_set_scale(kr_obj_t self_in, kr_obj_t scale_obj) {
    displayio_group_t *self = native_group(self_in);
    // The first check catches values below 1 with an error about the minimum alone; the second can
    // then fail only at the top. So 0 stops at the first, 65536 at the second, and 65535 passes
    // both.
    kr_int_t scale = kr_arg_validate_int_min(kr_obj_get_int(scale_obj), 1, KR_QSTR_scale);
    scale = kr_arg_validate_int_range(scale, 1, MAX_SCALE, KR_QSTR_scale);
    common_hal_displayio_group_set_scale(self, (uint32_t)scale);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(displayio_group_set_scale_obj, displayio_group_obj_set_scale);
KR_DEFINE_CONST_PROP_GETSET(displayio_group_scale_obj, displayio_group_get_scale_obj, displayio_group_set_scale_obj);
// x and y need no range check at this level: the converted integer is passed on as it is, negative
// offsets included.
DISPLAYIO_PROPERTY_GETSET(group, native_group, x, displayio_small_int, kr_obj_get_int);
DISPLAYIO_PROPERTY_GETSET(group, native_group, y, displayio_small_int, kr_obj_get_int);

// --- methods -------------------------------------------------------------------------

size_t normalise_index(displayio_group_t *self, kr_obj_t index) {
    // The final false asks for strict item rules instead of slice clamping. With 3 members, -1
    // becomes 2, while 3 and -4 raise IndexError.
    return kr_get_index(&displayio_group_type, common_hal_displayio_group_get_len(self), index, false);
}

// Appending is an insert at the current length, so a new layer meets the same tree checks on both
// routes.
kr_obj_t displayio_group_obj_append(kr_obj_t self_in, kr_obj_t layer) {
    displayio_group_t *self = native_group(self_in);
    common_hal_displayio_group_insert(self, common_hal_displayio_group_get_len(self), layer);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(displayio_group_append_obj, displayio_group_obj_append);

kr_obj_t displayio_group_obj_insert(kr_obj_t self_in, kr_obj_t index_obj, kr_obj_t layer) {
    displayio_group_t *self = native_group(self_in);
    size_t len = common_hal_displayio_group_get_len(self);
    size_t index = len;
    // An index equal to the length appends; any other goes through list rules.
    if (!kr_obj_is_small_int(index_obj) || KR_OBJ_SMALL_INT_VALUE(index_obj) != (kr_int_t)len) {
        // Unlike list.insert, an index beyond the length is refused, not clamped. With 3 members,
        // 3 appends without coming here, -1 becomes 2 and puts the layer before the last one, and
        // 5 raises IndexError.
        index = normalise_index(self, index_obj);
    }
    common_hal_displayio_group_insert(self, index, layer);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_3(displayio_group_insert_obj, displayio_group_obj_insert);

kr_obj_t displayio_group_obj_index(kr_obj_t self_in, kr_obj_t layer) {
    displayio_group_t *self = native_group(self_in);
    return KR_OBJ_NEW_SMALL_INT(common_hal_displayio_group_index(self, layer));
}
KR_DEFINE_CONST_FUN_OBJ_2(displayio_group_index_obj, displayio_group_obj_index);

kr_obj_t displayio_group_obj_pop(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_i };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_i, KR_ARG_INT, {.u_int = -1}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    displayio_group_t *self = native_group(pos_args[0]);
    // The default of -1 takes the last member. An empty group has no valid index, so it raises
    // here and the native pop is not reached. The number is boxed again because the normaliser
    // expects a Python object.
    size_t index = normalise_index(self, KR_OBJ_NEW_SMALL_INT(vals[ARG_i].u_int));
    return common_hal_displayio_group_pop(self, index);
}
KR_DEFINE_CONST_FUN_OBJ_KW(displayio_group_pop_obj, 1, displayio_group_obj_pop);

kr_obj_t displayio_group_obj_remove(kr_obj_t self_in, kr_obj_t layer) {
    displayio_group_t *self = native_group(self_in);
    // Finds the layer's position, then removes it by that position. The popped layer is dropped,
    // so remove() gives None where pop() gives the layer.
    kr_int_t index = common_hal_displayio_group_index(self, layer);
    common_hal_displayio_group_pop(self, (size_t)index);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(displayio_group_remove_obj, displayio_group_obj_remove);

// Sorts the member list in place as list.sort does (no read-only test). A
// changed order redraws the members' areas at the next refresh, also when a
// key function stops the sort part way.
kr_obj_t displayio_group_obj_sort(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    displayio_group_t *self = native_group(pos_args[0]);
    kr_obj_list_t *members = self->members;
    size_t len = members->len;
    // A copy of the order before sorting, to compare with afterwards. The extra slot keeps the
    // request above zero for an empty group.
    kr_obj_t *before = m_new(kr_obj_t, len + 1);
    for (size_t i = 0; i < len; i++) {
        before[i] = members->items[i];
    }
    // The argument list is rebuilt with the member list in place of the group, so list.sort sees
    // itself as self; the keyword arguments pass through unchanged.
    kr_obj_t *args = m_new(kr_obj_t, n_args);
    args[0] = KR_OBJ_FROM_PTR(members);
    for (size_t i = 1; i < n_args; i++) {
        args[i] = pos_args[i];
    }
    void *raised = nullptr;
    nlr_buf_t nlr;
    // nlr_push returns 0 when the handler is set up and non-zero when an exception jumps back to
    // it. Catching the exception lets the comparison and the two frees below run. Only the normal
    // path calls nlr_pop, since a jump has already removed the handler.
    if (nlr_push(&nlr) == 0) {
        kr_obj_list_sort(n_args, args, kw_args);
        nlr_pop();
    } else {
        raised = nlr.ret_val;
    }
    // The length is compared first because a key function can run code that alters the group. If
    // it differs, the loop is skipped, which keeps it from reading past the end of a shortened
    // list.
    bool changed = members->len != len;
    for (size_t i = 0; !changed && i < len; i++) {
        // Compares object identity, not equality, so sorting a group that is already in order
        // triggers no redraw.
        changed = members->items[i] != before[i];
    }
    if (changed) {
        displayio_group_mark_reordered(self);
    }
    m_free(args);
    m_free(before);
    // Raised again only after the redraw mark is set and both arrays are freed, since nlr_jump
    // does not return.
    if (raised != nullptr) {
        nlr_jump(raised);
    }
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_KW(displayio_group_sort_obj, 1, displayio_group_obj_sort);

// --- slots ---------------------------------------------------------------------------

kr_obj_t group_subscr(kr_obj_t self_in, kr_obj_t index_obj, kr_obj_t value) {
    displayio_group_t *self = native_group(self_in);
    if (kr_obj_is_exact_type(index_obj, &kr_type_slice)) {
        kr_raise_NotImplementedError(KR_ERROR_TEXT("Slices not supported"));
    }
    // Reading, deleting and replacing share this step, so all three accept negative indexes and
    // fail alike when out of range.
    size_t index = normalise_index(self, index_obj);
    if (value == KR_OBJ_MARKER) {
        return common_hal_displayio_group_get(self, index);
    }
    // Unlike a Bitmap's pixels, members can be deleted: del group[i] is a pop whose result is
    // dropped.
    if (value == KR_OBJ_NULL) {
        common_hal_displayio_group_pop(self, index);
    } else {
        common_hal_displayio_group_set(self, index, value);
    }
    return kr_const_none;
}

kr_obj_t group_unary_op(kr_unary_op_t op, kr_obj_t self_in) {
    displayio_group_t *self = native_group(self_in);
    size_t len = common_hal_displayio_group_get_len(self);
    switch (op) {
        // An empty group counts as false, so a script that wants to know whether it has a group at
        // all should compare with None.
        case KR_UNARY_OP_BOOL: return kr_obj_new_bool(len != 0);
        case KR_UNARY_OP_LEN: return KR_OBJ_NEW_SMALL_INT(len);
        // A group hashes by identity, as objects without a unary_op slot do,
        // so that it can key a dict or sit in a set.
        case KR_UNARY_OP_HASH: return (self_in << 1) | 1;
        // A null result tells the runtime that the operator is not supported, and it then raises
        // the error itself.
        default: return KR_OBJ_NULL;
    }
}

const kr_rom_map_elem_t displayio_group_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_hidden), KR_ROM_PTR(&displayio_group_hidden_obj)},
    {KR_ROM_QSTR(KR_QSTR_scale), KR_ROM_PTR(&displayio_group_scale_obj)},
    {KR_ROM_QSTR(KR_QSTR_x), KR_ROM_PTR(&displayio_group_x_obj)},
    {KR_ROM_QSTR(KR_QSTR_y), KR_ROM_PTR(&displayio_group_y_obj)},
    {KR_ROM_QSTR(KR_QSTR_append), KR_ROM_PTR(&displayio_group_append_obj)},
    {KR_ROM_QSTR(KR_QSTR_insert), KR_ROM_PTR(&displayio_group_insert_obj)},
    {KR_ROM_QSTR(KR_QSTR_index), KR_ROM_PTR(&displayio_group_index_obj)},
    {KR_ROM_QSTR(KR_QSTR_pop), KR_ROM_PTR(&displayio_group_pop_obj)},
    {KR_ROM_QSTR(KR_QSTR_remove), KR_ROM_PTR(&displayio_group_remove_obj)},
    {KR_ROM_QSTR(KR_QSTR_sort), KR_ROM_PTR(&displayio_group_sort_obj)},
};
KR_DEFINE_CONST_DICT(displayio_group_locals_dict, displayio_group_locals_dict_table);

}  // namespace

// Iteration needs no code of its own: the generic iterator reads through the subscr slot, so a
// loop yields the same objects as group[0], group[1] and so on.
KR_DEFINE_CONST_OBJ_TYPE(displayio_group_type, KR_QSTR_Group, KR_TF_ACCESSORS,
                         KR_SLOT(make_new, displayio_group_make_new), KR_SLOT(unary_op, group_unary_op),
                         KR_SLOT(subscr, group_subscr), KR_SLOT(iter, kr_obj_generic_subscript_getiter),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&displayio_group_locals_dict));
