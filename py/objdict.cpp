// dict and OrderedDict: one record over a map (hashed, or ordered for
// OrderedDict); native construction, store, get and delete; the table walk;
// the constructor with update semantics; print, len/bool, ==, in, | and
// subscripts; the methods, the keys/values/items views and iteration.
#include "py/objdict.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/krprint.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"

// Dictionaries of both kinds are built, changed, compared, printed and iterated over one map
// record, with is_ordered marking the ordered kind. kr_map_lookup finds, adds or removes by key
// and yields an element whose value the caller then reads or writes. Walks over a dictionary's
// table step through dict_iter_next with a cursor the caller keeps. The constructor, update() and
// the | operators merge through dict_update. Slot functions cast self directly, while methods that
// can receive an instance of a derived class unwrap it with native_dict. Views refer to their
// dictionary instead of copying it, so they show later changes.
constinit const kr_obj_dict_t kr_const_empty_dict_obj = {{&kr_type_dict}, {0, 1, 1, 0, 0, 0, nullptr}};

// --- native operations --------------------------------------------------------------------------
kr_obj_t kr_obj_new_dict(size_t n) {
    kr_obj_dict_t *o = kr_obj_malloc(kr_obj_dict_t, &kr_type_dict);
    kr_map_init(&o->map, n);
    return KR_OBJ_FROM_PTR(o);
}

// Sets up a record in storage the caller provides, so the type pointer is written by hand here
// instead of by kr_obj_malloc.
void kr_obj_dict_init(kr_obj_dict_t *dict, size_t n) {
    dict->base.type = &kr_type_dict;
    kr_map_init(&dict->map, n);
}

size_t kr_obj_dict_len(kr_obj_t self_in) {
    kr_obj_dict_t *self = KR_OBJ_TO_PTR(self_in);
    // map.used counts the entries, whereas map.alloc is the number of table slots, empty ones
    // included.
    return self->map.used;
}

// Must run before any lookup that adds or removes, so that a fixed map is refused before it is
// touched. The TypeError carries no message.
static void ensure_not_fixed(kr_obj_dict_t *dict) {
    if (dict->map.is_fixed) {
        kr_raise_TypeError(nullptr);
    }
}

kr_obj_t kr_obj_dict_store(kr_obj_t self_in, kr_obj_t key, kr_obj_t value) {
    kr_obj_dict_t *self = KR_OBJ_TO_PTR(self_in);
    ensure_not_fixed(self);
    // The add lookup returns the element already there or a new one, so a single assignment both
    // replaces and inserts.
    kr_map_lookup(&self->map, key, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return self_in;
}

kr_obj_t kr_obj_dict_get(kr_obj_t self_in, kr_obj_t key) {
    kr_obj_dict_t *self = KR_OBJ_TO_PTR(self_in);
    kr_map_elem_t *elem = kr_map_lookup(&self->map, key, KR_MAP_LOOKUP);
    // A missing key raises KeyError with the key itself as its argument.
    if (elem == nullptr) {
        kr_raise_type_arg(&kr_type_KeyError, key);
    }
    return elem->value;
}

kr_obj_t kr_obj_dict_delete(kr_obj_t self_in, kr_obj_t key) {
    kr_obj_dict_t *self = KR_OBJ_TO_PTR(self_in);
    ensure_not_fixed(self);
    // The lookup itself takes the entry out; the returned pointer serves only to tell whether the
    // key was there.
    if (kr_map_lookup(&self->map, key, KR_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
        kr_raise_type_arg(&kr_type_KeyError, key);
    }
    return self_in;
}

// Start with *cur at 0; each call returns the next filled slot and leaves *cur just past it. With
// slots 0 and 2 of 4 filled, the calls give slot 0 (cursor 1), slot 2 (cursor 3), then nullptr. At
// the end the cursor stays put, so another call on an unchanged table gives nullptr again.
kr_map_elem_t *dict_iter_next(kr_obj_dict_t *dict, size_t *cur) {
    size_t max = dict->map.alloc;
    kr_map_t *map = &dict->map;
    for (size_t i = *cur; i < max; i++) {
        if (kr_map_slot_is_filled(map, i)) {
            *cur = i + 1;
            return &map->table[i];
        }
    }
    return nullptr;
}

// Recognises both kinds by their shared make_new slot instead of comparing with each type, so both
// type definitions must keep kr_obj_dict_make_new there.
bool kr_obj_is_dict_or_ordereddict(kr_obj_t o) {
    // The type can only be read through a real object pointer, so values that are not pointers,
    // and null, are turned away first.
    if (!kr_obj_is_obj(o) || o == KR_OBJ_NULL) {
        return false;
    }
    const kr_obj_type_t *t = ((const kr_obj_base_t *)KR_OBJ_TO_PTR(o))->type;
    return KR_OBJ_TYPE_HAS_SLOT(t, make_new) && KR_OBJ_TYPE_GET_SLOT(t, make_new) == kr_obj_dict_make_new;
}

// --- update and construction ---------------------------------------------------------------------------
static void dict_update(size_t n_args, const kr_obj_t *args, kr_map_t *kwargs) {
    // args[0] must be the native dictionary itself, since it is cast without unwrapping. n_args
    // counts it, and args[1] is read only when n_args is 2.
    kr_obj_dict_t *self = KR_OBJ_TO_PTR(args[0]);
    ensure_not_fixed(self);
    kr_arg_check_num(n_args, kwargs->used, 1, 2, true);
    if (n_args == 2) {
        kr_obj_t other = args[1];
        if (kr_obj_is_dict_or_ordereddict(other)) {
            // Updating a dictionary from itself would change nothing, so it is skipped, which also
            // avoids adding to the table being walked.
            if (other != args[0]) {
                size_t cur = 0;
                kr_map_elem_t *elem;
                while ((elem = dict_iter_next((kr_obj_dict_t *)KR_OBJ_TO_PTR(other), &cur)) != nullptr) {
                    kr_map_lookup(&self->map, elem->key, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = elem->value;
                }
            }
        } else {
            kr_obj_t iter = kr_getiter(other, nullptr);
            kr_obj_t item;
            while ((item = kr_iternext(iter)) != KR_OBJ_NULL) {
                kr_obj_t pair_iter = kr_getiter(item, nullptr);
                kr_obj_t key = kr_iternext(pair_iter);
                // The value is fetched only if there was a key, so an exhausted iterator is not
                // asked again.
                kr_obj_t value = key == KR_OBJ_NULL ? KR_OBJ_NULL : kr_iternext(pair_iter);
                // Each item must yield exactly two values: none, one or three raise alike. Pairs
                // stored before the bad one remain, so [(1, 2), (3,)] leaves 1: 2 in place and
                // then raises.
                if (value == KR_OBJ_NULL || kr_iternext(pair_iter) != KR_OBJ_NULL) {
                    kr_raise_ValueError(KR_ERROR_TEXT("dict update sequence has wrong length"));
                }
                kr_map_lookup(&self->map, key, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
            }
        }
    }
    // kwargs is a bare map with no dictionary record around it, so its slots are walked here
    // directly. Keywords come after the positional argument and win over it: dict({"a": 1}, a=2)
    // ends with a = 2.
    for (size_t i = 0; i < kwargs->alloc; i++) {
        if (kr_map_slot_is_filled(kwargs, i)) {
            kr_map_lookup(&self->map, kwargs->table[i].key, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
                kwargs->table[i].value;
        }
    }
}

kr_obj_t kr_obj_dict_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    kr_obj_t dict_out = kr_obj_new_dict(0);
    kr_obj_dict_t *dict = KR_OBJ_TO_PTR(dict_out);
    dict->base.type = type;
    if (type == &kr_type_ordereddict) {
        // The map has to be ordered before the first insertion below, because that flag governs
        // how entries are laid out.
        dict->map.is_ordered = 1;
    }
    if (n_args > 0 || n_kw > 0) {
        // update(dict, *args, **kw); more than one positional argument is refused
        // with update's own count error.
        if (n_args > 1) {
            // The dictionary counts as one argument, as it does for update(): two positional
            // arguments give 3, above the limit of 2.
            kr_arg_check_num(n_args + 1, n_kw, 1, 2, true);
        }
        kr_map_t kwargs;
        // The keyword pairs follow the positional arguments in args; wrapped as a map they have
        // the same form as the kwargs a method call receives.
        kr_map_init_fixed_table(&kwargs, n_kw, args + n_args);
        kr_obj_t upd_args[2] = {dict_out, n_args == 1 ? args[0] : KR_OBJ_NULL};
        // For dict(x) the count is 2 and upd_args[1] is read; for dict(a=1) it is 1, so the null
        // in upd_args[1] is never looked at.
        dict_update(n_args + 1, upd_args, &kwargs);
    }
    return dict_out;
}

// --- slots -------------------------------------------------------------------------------------------------
void kr_obj_dict_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    kr_obj_dict_t *self = KR_OBJ_TO_PTR(self_in);
    bool json = kind == PRINT_JSON;
    // JSON takes its separators from the sink; every other form prints keys and
    // values as their repr.
    const char *item_separator = json ? ((const kr_print_ext_t *)print)->item_separator : ", ";
    // The cast to kr_print_ext_t holds only for JSON, so whoever passes PRINT_JSON must pass that
    // larger sink.
    const char *key_separator = json ? ((const kr_print_ext_t *)print)->key_separator : ": ";
    if (!json) {
        kind = PRINT_REPR;
    }
    // Any type other than plain dict wraps the braces in its name, as in OrderedDict({...}); JSON
    // has no such form and gets the bare braces.
    bool has_prefix = self->base.type != &kr_type_dict && !json;
    if (has_prefix) {
        kr_printf(print, "%q(", (qstr)self->base.type->name);
    }
    kr_print_str(print, "{");
    size_t cur = 0;
    kr_map_elem_t *elem;
    bool first = true;
    while ((elem = dict_iter_next(self, &cur)) != nullptr) {
        if (!first) {
            kr_print_str(print, item_separator);
        }
        first = false;
        // JSON keys are strings: any other key is printed inside quotes.
        bool quote_key = json && !kr_obj_is_str_or_bytes(elem->key);
        if (quote_key) {
            kr_print_str(print, "\"");
        }
        kr_obj_print_helper(print, elem->key, kind);
        if (quote_key) {
            kr_print_str(print, "\"");
        }
        kr_print_str(print, key_separator);
        kr_obj_print_helper(print, elem->value, kind);
    }
    kr_print_str(print, "}");
    if (has_prefix) {
        kr_print_str(print, ")");
    }
}

static kr_obj_t dict_unary_op(kr_unary_op_t op, kr_obj_t self_in) {
    kr_obj_dict_t *self = KR_OBJ_TO_PTR(self_in);
    switch (op) {
        case KR_UNARY_OP_BOOL:
            return kr_obj_new_bool(self->map.used != 0);
        case KR_UNARY_OP_LEN:
            // The count is kept by the map, so the length needs no walk over the table.
            return KR_OBJ_NEW_SMALL_INT((kr_int_t)self->map.used);
        default:
            return KR_OBJ_NULL;
    }
}

static bool dict_equal(kr_obj_t lhs_in, kr_obj_t rhs_in) {
    kr_obj_dict_t *lhs = KR_OBJ_TO_PTR(lhs_in);
    // Order matters only when both sides are OrderedDicts: there {a, b} and {b, a} differ, though
    // they hold the same entries.
    if (kr_obj_is_exact_type(lhs_in, &kr_type_ordereddict) && kr_obj_is_exact_type(rhs_in, &kr_type_ordereddict)) {
        // Same entries in the same order.
        kr_obj_dict_t *rhs = KR_OBJ_TO_PTR(rhs_in);
        size_t c1 = 0, c2 = 0;
        for (;;) {
            kr_map_elem_t *e1 = dict_iter_next(lhs, &c1);
            kr_map_elem_t *e2 = dict_iter_next(rhs, &c2);
            if (e1 == nullptr || e2 == nullptr) {
                // Both pointers are null only if the two walks end together; if one side still has
                // an entry, the comparison is false.
                return e1 == e2;
            }
            if (!kr_obj_equal(e1->key, e2->key) || !kr_obj_equal(e1->value, e2->value)) {
                return false;
            }
        }
    }
    // From here on the right side is a plain dict, so the rest compares content without regard to
    // order.
    if (!kr_obj_is_exact_type(rhs_in, &kr_type_dict)) {
        return false;
    }
    kr_obj_dict_t *rhs = KR_OBJ_TO_PTR(rhs_in);
    // With equal counts, finding every left key on the right is enough: the right side has no room
    // for an extra key, and no second walk is needed.
    if (lhs->map.used != rhs->map.used) {
        return false;
    }
    size_t cur = 0;
    kr_map_elem_t *elem;
    while ((elem = dict_iter_next(lhs, &cur)) != nullptr) {
        kr_map_elem_t *other = kr_map_lookup(&rhs->map, elem->key, KR_MAP_LOOKUP);
        if (other == nullptr || !kr_obj_equal(elem->value, other->value)) {
            return false;
        }
    }
    return true;
}

static kr_obj_t dict_binary_op(kr_binary_op_t op, kr_obj_t lhs_in, kr_obj_t rhs_in) {
    kr_obj_dict_t *lhs = KR_OBJ_TO_PTR(lhs_in);
    switch (op) {
        case KR_BINARY_OP_EQUAL:
            return kr_obj_new_bool(dict_equal(lhs_in, rhs_in));
        case KR_BINARY_OP_CONTAINS:
            // The dictionary is the left operand here and the key being sought the right one, the
            // reverse of how "key in d" is written.
            return kr_obj_new_bool(kr_map_lookup(&lhs->map, rhs_in, KR_MAP_LOOKUP) != nullptr);
        // a | b merges into a copy and leaves a unchanged, while a |= b changes a and returns that
        // same object. For a key on both sides the right operand's value wins.
        case KR_BINARY_OP_OR:
        case KR_BINARY_OP_INPLACE_OR: {
            // update() with the right operand as its one positional argument.
            kr_obj_t target = op == KR_BINARY_OP_OR ? kr_obj_dict_copy(lhs_in) : lhs_in;
            kr_obj_t args[2] = {target, rhs_in};
            // The shared empty map stands for "no keywords". Casting away const is possible
            // because dict_update only reads kwargs.
            dict_update(2, args, (kr_map_t *)&kr_const_empty_dict_obj.map);
            return target;
        }
        default:
            return KR_OBJ_NULL;
    }
}

// One slot serves three operations, told apart by value: KR_OBJ_MARKER loads, KR_OBJ_NULL deletes,
// and anything else is stored.
kr_obj_t kr_obj_dict_subscr(kr_obj_t self_in, kr_obj_t index, kr_obj_t value) {
    if (value == KR_OBJ_MARKER) {
        return kr_obj_dict_get(self_in, index);
    }
    if (value == KR_OBJ_NULL) {
        kr_obj_dict_delete(self_in, index);
    } else {
        kr_obj_dict_store(self_in, index, value);
    }
    return kr_const_none;
}

// --- methods ------------------------------------------------------------------------------------------------
// The dictionary part of self: an OrderedDict part first (OrderedDict derives
// from dict), then a dict part.
static kr_obj_dict_t *native_dict(kr_obj_t self_in) {
    if (kr_obj_is_exact_type(self_in, &kr_type_dict)) {
        return (kr_obj_dict_t *)KR_OBJ_TO_PTR(self_in);  // the commonest receiver, without the casts
    }
    kr_obj_t d = kr_obj_cast_to_native_base(self_in, &kr_type_ordereddict);
    if (d == KR_OBJ_NULL) {
        d = kr_obj_cast_to_native_base(self_in, &kr_type_dict);
    }
    // An instance of a derived class can exist before its native part has been constructed; this
    // check refuses it before the map is used.
    kr_obj_assert_native_inited(d);
    return (kr_obj_dict_t *)KR_OBJ_TO_PTR(d);
}

kr_obj_t kr_obj_dict_copy(kr_obj_t self_in) {
    kr_obj_dict_t *self = native_dict(self_in);
    kr_obj_t other_out = kr_obj_new_dict(0);
    kr_obj_dict_t *other = KR_OBJ_TO_PTR(other_out);
    // The type comes from the native part, not from self_in, so copying an instance of a derived
    // class gives a plain dict or OrderedDict.
    other->base.type = self->base.type;
    kr_map_copy(&other->map, &self->map);
    return other_out;
}

static kr_obj_t dict_clear(kr_obj_t self_in) {
    kr_obj_dict_t *self = native_dict(self_in);
    // Clearing is a change like any other, so a fixed dictionary is refused first.
    ensure_not_fixed(self);
    kr_map_clear(&self->map);
    return kr_const_none;
}

static kr_obj_t dict_fromkeys(size_t n_args, const kr_obj_t *args) {
    kr_obj_t iter = kr_getiter(args[1], nullptr);
    // args[0] is the class, so n_args of 2 means that no value was given. Every key gets the same
    // object: with a list as the value, all entries share that one list.
    kr_obj_t value = n_args == 2 ? kr_const_none : args[2];
    // The length is only a hint for sizing the table. An iterable without a usable length starts
    // from 0, and repeated keys merely leave slots spare.
    kr_obj_t len = kr_obj_len_maybe(args[1]);
    size_t size = len != KR_OBJ_NULL && kr_obj_is_small_int(len) && KR_OBJ_SMALL_INT_VALUE(len) > 0
                      ? (size_t)KR_OBJ_SMALL_INT_VALUE(len)
                      : 0;
    // A user class derived from dict gets the plain kind of its native base.
    const kr_obj_type_t *type =
        kr_obj_is_subclass_fast(args[0], KR_OBJ_FROM_PTR(&kr_type_ordereddict)) ? &kr_type_ordereddict : &kr_type_dict;
    kr_obj_t out = kr_obj_new_dict(size);
    kr_obj_dict_t *dict = KR_OBJ_TO_PTR(out);
    dict->base.type = type;
    // Type and ordering are both set before the first key goes in, since kr_obj_new_dict makes a
    // plain dict.
    dict->map.is_ordered = type == &kr_type_ordereddict;
    kr_obj_t key;
    while ((key = kr_iternext(iter)) != KR_OBJ_NULL) {
        kr_map_lookup(&dict->map, key, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    }
    return out;
}

// Shared body of get, pop and setdefault, told apart by lookup_kind. n_args includes self, so 2
// means no default was passed and 3 means it is in args[2].
static kr_obj_t dict_get_helper(size_t n_args, const kr_obj_t *args, kr_map_lookup_kind_t lookup_kind) {
    kr_obj_dict_t *self = native_dict(args[0]);
    // A plain get changes nothing and may therefore read a fixed dictionary; pop and setdefault
    // may not, even when the key would turn out to be absent or present.
    if (lookup_kind != KR_MAP_LOOKUP) {
        ensure_not_fixed(self);
    }
    kr_map_elem_t *elem = kr_map_lookup(&self->map, args[1], lookup_kind);
    // Two outcomes mean "not found": a null element from the find and remove lookups, and an
    // element with a null value, which the add lookup has just created.
    if (elem != nullptr && elem->value != KR_OBJ_NULL) {
        kr_obj_t value = elem->value;
        if (lookup_kind == KR_MAP_LOOKUP_REMOVE_IF_FOUND) {
            // The removed element still holds its value until this point; clearing it keeps the
            // vacated slot from referring to the object any longer.
            elem->value = KR_OBJ_NULL;
        }
        return value;
    }
    kr_obj_t value = kr_const_none;
    if (n_args == 2) {
        // Without a default only pop raises: d.pop(k) gives KeyError for a missing key, while
        // d.get(k) and d.setdefault(k) fall back to None.
        if (lookup_kind == KR_MAP_LOOKUP_REMOVE_IF_FOUND) {
            kr_raise_type_arg(&kr_type_KeyError, args[1]);
        }
    } else {
        value = args[2];
    }
    if (lookup_kind == KR_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
        // The add lookup has already made the entry, so it must be given its value here; otherwise
        // a key with a null value would stay in the table.
        elem->value = value;
    }
    return value;
}

static kr_obj_t dict_get(size_t n_args, const kr_obj_t *args) { return dict_get_helper(n_args, args, KR_MAP_LOOKUP); }
static kr_obj_t dict_pop(size_t n_args, const kr_obj_t *args) {
    return dict_get_helper(n_args, args, KR_MAP_LOOKUP_REMOVE_IF_FOUND);
}
static kr_obj_t dict_setdefault(size_t n_args, const kr_obj_t *args) {
    return dict_get_helper(n_args, args, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}

static kr_obj_t dict_popitem(kr_obj_t self_in) {
    kr_obj_dict_t *self = native_dict(self_in);
    ensure_not_fixed(self);
    // Beyond this check at least one slot is filled, so the walk below finds an element and its
    // result needs no null test.
    if (self->map.used == 0) {
        kr_raise_msg_varg(&kr_type_KeyError, KR_ERROR_TEXT("pop from empty %q"), KR_QSTR_dict);
    }
    // Ordered entries fill the table from slot 0, so the newest is at used - 1: with three entries
    // the cursor starts at 2. A hashed map gives up its first filled slot instead, whichever key
    // that holds.
    size_t cur = self->map.is_ordered ? self->map.used - 1 : 0;
    kr_map_elem_t *elem = dict_iter_next(self, &cur);
    // Key and value are saved first, because the next two steps alter the element they are read
    // from.
    kr_obj_t items[2] = {elem->key, elem->value};
    kr_map_mark_deleted(&self->map, elem);
    elem->value = KR_OBJ_NULL;
    return kr_obj_new_tuple(2, items);
}

static kr_obj_t dict_update_method(size_t n_args, const kr_obj_t *args, kr_map_t *kwargs) {
    // update() refuses a read-only dict and a third argument before it reads args[1].
    kr_obj_t upd_args[2] = {KR_OBJ_FROM_PTR(native_dict(args[0])), n_args > 1 ? args[1] : KR_OBJ_NULL};
    // dict_update casts its first argument directly, which is why upd_args holds the native part
    // instead of args[0] as it came.
    dict_update(n_args, upd_args, kwargs);
    return kr_const_none;
}

static kr_obj_t dict_move_to_end(size_t n_args, const kr_obj_t *args, kr_map_t *kwargs) {
    // Plain dicts share this method table, so the call can reach here with one; the code below
    // needs the packed layout of an ordered map.
    kr_arg_validate_type(args[0], &kr_type_ordereddict, KR_QSTR_self);
    enum { ARG_key, ARG_last };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_key, KR_ARG_REQUIRED | KR_ARG_OBJ, {.u_obj = kr_const_none}},
        {KR_QSTR_last, KR_ARG_BOOL, {.u_bool = true}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    // self is skipped, so only key and last are parsed; last is true unless given, which moves the
    // entry to the right end.
    kr_arg_parse_all(n_args - 1, args + 1, kwargs, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    kr_obj_dict_t *self = KR_OBJ_TO_PTR(args[0]);
    kr_map_elem_t *elem = kr_map_lookup(&self->map, vals[ARG_key].u_obj, KR_MAP_LOOKUP);
    if (elem == nullptr) {
        kr_raise_type_arg(&kr_type_KeyError, vals[ARG_key].u_obj);
    }
    // The element is copied out because the memmove below overwrites its slot.
    kr_map_elem_t saved = *elem;
    kr_map_elem_t *table = self->map.table;
    size_t pos = (size_t)(elem - table);
    size_t used = self->map.used;
    if (vals[ARG_last].u_bool) {
        // Closes the gap and puts the entry last. Moving b in [a, b, c, d]: pos = 1 and used = 4,
        // so 2 elements shift down and b goes into slot 3. For the last entry the count is 0.
        // Source and target overlap, hence memmove.
        std::memmove(&table[pos], &table[pos + 1], (used - 1 - pos) * sizeof(kr_map_elem_t));
        table[used - 1] = saved;
    } else {
        // Shifts the pos elements before the entry up by one: moving c to the front of [a, b, c]
        // shifts two and gives [c, a, b].
        std::memmove(&table[1], &table[0], pos * sizeof(kr_map_elem_t));
        table[0] = saved;
    }
    return kr_const_none;
}

// --- views and iteration -------------------------------------------------------------------------------------
typedef enum : uint8_t { KR_DICT_VIEW_ITEMS, KR_DICT_VIEW_KEYS, KR_DICT_VIEW_VALUES } kr_dict_view_kind_t;
// Indexed by kr_dict_view_kind_t, so the names must stay in the order of that enum.
static const char *const kr_dict_view_names[] = {"dict_items", "dict_keys", "dict_values"};

// What keys(), values() and items() return. dict is the receiver as it was passed, possibly an
// instance of a derived class, so code that uses the view unwraps it with native_dict.
struct kr_obj_dict_view_t {
    kr_obj_base_t base;
    kr_obj_t dict;
    kr_dict_view_kind_t kind;
};

// Iterator state shared by dictionaries and their views. It is built in the caller's buffer
// instead of being allocated, so its size is bounded by kr_obj_iter_buf_t; a new field must still
// fit.
struct kr_obj_dict_view_it_t {
    kr_obj_base_t base;
    kr_dict_view_kind_t kind;
    kr_obj_t dict;
    // Slot to resume from, in the sense of the dict_iter_next cursor; it is a table position, not
    // a count of items returned.
    kr_uint_t cur;
};
static_assert(sizeof(kr_obj_dict_view_it_t) <= sizeof(kr_obj_iter_buf_t), "built in a kr_obj_iter_buf_t");

static kr_obj_t dict_view_it_iternext(kr_obj_t self_in) {
    kr_obj_dict_view_it_t *self = KR_OBJ_TO_PTR(self_in);
    size_t cur = self->cur;
    // The dictionary is unwrapped afresh at each step and the cursor goes through a local size_t,
    // the type dict_iter_next takes.
    kr_map_elem_t *elem = dict_iter_next(native_dict(self->dict), &cur);
    if (elem == nullptr) {
        return KR_OBJ_NULL;
    }
    // Stored only when an element was found, so a finished iterator keeps its position.
    self->cur = (kr_uint_t)cur;
    switch (self->kind) {
        case KR_DICT_VIEW_KEYS:
            return elem->key;
        case KR_DICT_VIEW_VALUES:
            return elem->value;
        // This is the items view: a new tuple is built at each step, so a pair kept by the caller
        // is not altered by later steps.
        default: {
            kr_obj_t items[2] = {elem->key, elem->value};
            return kr_obj_new_tuple(2, items);
        }
    }
}

KR_DEFINE_CONST_OBJ_TYPE(kr_type_dict_view_it, KR_QSTR_iterator, KR_TF_ITER_NEXT,
                         KR_SLOT_ITERNEXT(dict_view_it_iternext));

// The result points into iter_buf, which must not be null and must outlive the iteration.
static kr_obj_t dict_view_it_new(kr_obj_t dict, kr_dict_view_kind_t kind, kr_obj_iter_buf_t *iter_buf) {
    kr_obj_dict_view_it_t *o = (kr_obj_dict_view_it_t *)iter_buf;
    o->base.type = &kr_type_dict_view_it;
    o->kind = kind;
    o->dict = dict;
    o->cur = 0;
    return KR_OBJ_FROM_PTR(o);
}

static kr_obj_t dict_getiter(kr_obj_t self_in, kr_obj_iter_buf_t *iter_buf) {
    // Iterating a dictionary directly yields its keys, just as its keys view does.
    return dict_view_it_new(self_in, KR_DICT_VIEW_KEYS, iter_buf);
}

static kr_obj_t dict_view_getiter(kr_obj_t view_in, kr_obj_iter_buf_t *iter_buf) {
    kr_obj_dict_view_t *view = KR_OBJ_TO_PTR(view_in);
    return dict_view_it_new(view->dict, view->kind, iter_buf);
}

static void dict_view_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    (void)kind;
    kr_obj_dict_view_t *self = KR_OBJ_TO_PTR(self_in);
    kr_print_str(print, kr_dict_view_names[self->kind]);
    kr_print_str(print, "([");
    kr_obj_iter_buf_t iter_buf;
    // The iterator lives on the stack for the length of this call, and as its type is known, the
    // loop calls dict_view_it_iternext directly. The output looks like dict_keys(['a', 'b']).
    kr_obj_t iter = dict_view_getiter(self_in, &iter_buf);
    kr_obj_t item;
    bool first = true;
    while ((item = dict_view_it_iternext(iter)) != KR_OBJ_NULL) {
        if (!first) {
            kr_print_str(print, ", ");
        }
        first = false;
        kr_obj_print_helper(print, item, PRINT_REPR);
    }
    kr_print_str(print, "])");
}

static kr_obj_t dict_view_unary_op(kr_unary_op_t op, kr_obj_t self_in) {
    kr_obj_dict_view_t *self = KR_OBJ_TO_PTR(self_in);
    // Only a values view can be hashed. For the other two kinds the request goes on to
    // dict_unary_op, which answers it with KR_OBJ_NULL; length and truth are the dictionary's own
    // for all three.
    if (op == KR_UNARY_OP_HASH && self->kind == KR_DICT_VIEW_VALUES) {
        return (self_in << 1) | 1;  // identity, as for types without a unary_op slot
    }
    return dict_unary_op(op, KR_OBJ_FROM_PTR(native_dict(self->dict)));
}

static kr_obj_t dict_view_binary_op(kr_binary_op_t op, kr_obj_t lhs_in, kr_obj_t rhs_in) {
    kr_obj_dict_view_t *lhs = KR_OBJ_TO_PTR(lhs_in);
    // Only "in" on a keys view is handled, through the map's own lookup instead of a walk over the
    // keys. Any other combination is reported as unsupported.
    if (lhs->kind != KR_DICT_VIEW_KEYS || op != KR_BINARY_OP_CONTAINS) {
        return KR_OBJ_NULL;
    }
    return dict_binary_op(op, KR_OBJ_FROM_PTR(native_dict(lhs->dict)), rhs_in);
}

KR_DEFINE_CONST_OBJ_TYPE(kr_type_dict_view, KR_QSTR_dict_view, 0, KR_SLOT(print, dict_view_print),
                         KR_SLOT(unary_op, dict_view_unary_op), KR_SLOT(binary_op, dict_view_binary_op),
                         KR_SLOT(iter, dict_view_getiter));

static kr_obj_t dict_view(kr_obj_t self_in, kr_dict_view_kind_t kind) {
    kr_obj_dict_view_t *o = kr_obj_malloc(kr_obj_dict_view_t, &kr_type_dict_view);
    // The receiver is stored without a check; it is unwrapped and checked when the view is first
    // used.
    o->dict = self_in;
    o->kind = kind;
    return KR_OBJ_FROM_PTR(o);
}
static kr_obj_t dict_keys(kr_obj_t self_in) { return dict_view(self_in, KR_DICT_VIEW_KEYS); }
static kr_obj_t dict_values(kr_obj_t self_in) { return dict_view(self_in, KR_DICT_VIEW_VALUES); }
static kr_obj_t dict_items(kr_obj_t self_in) { return dict_view(self_in, KR_DICT_VIEW_ITEMS); }

static KR_DEFINE_CONST_FUN_OBJ_1(dict_clear_obj, dict_clear);
static KR_DEFINE_CONST_FUN_OBJ_1(dict_copy_obj, kr_obj_dict_copy);
static KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_fromkeys_fun_obj, 2, 3, dict_fromkeys);
// Wrapped as a class method so that args[0] of dict_fromkeys is the class; the limits of 2 and 3
// arguments above include it.
static const kr_obj_static_class_method_t dict_fromkeys_obj = {{&kr_type_classmethod},
                                                                         KR_ROM_PTR(&dict_fromkeys_fun_obj)};
static KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_get_obj, 2, 3, dict_get);
static KR_DEFINE_CONST_FUN_OBJ_1(dict_items_obj, dict_items);
static KR_DEFINE_CONST_FUN_OBJ_1(dict_keys_obj, dict_keys);
// The minimum of 1 covers self alone; a missing key is left to the argument parser, so that key
// can also be given by name.
static KR_DEFINE_CONST_FUN_OBJ_KW(dict_move_to_end_obj, 1, dict_move_to_end);
static KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_pop_obj, 2, 3, dict_pop);
static KR_DEFINE_CONST_FUN_OBJ_1(dict_popitem_obj, dict_popitem);
static KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_setdefault_obj, 2, 3, dict_setdefault);
static KR_DEFINE_CONST_FUN_OBJ_KW(dict_update_obj, 1, dict_update_method);
static KR_DEFINE_CONST_FUN_OBJ_1(dict_values_obj, dict_values);

// Both types use this one table, so a method added here appears on dict and OrderedDict alike and
// must cope with either or refuse one, as move_to_end does.
static const kr_rom_map_elem_t dict_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_clear), KR_ROM_PTR(&dict_clear_obj)},
    {KR_ROM_QSTR(KR_QSTR_copy), KR_ROM_PTR(&dict_copy_obj)},
    {KR_ROM_QSTR(KR_QSTR_fromkeys), KR_ROM_PTR(&dict_fromkeys_obj)},
    {KR_ROM_QSTR(KR_QSTR_get), KR_ROM_PTR(&dict_get_obj)},
    {KR_ROM_QSTR(KR_QSTR_items), KR_ROM_PTR(&dict_items_obj)},
    {KR_ROM_QSTR(KR_QSTR_keys), KR_ROM_PTR(&dict_keys_obj)},
    {KR_ROM_QSTR(KR_QSTR_move_to_end), KR_ROM_PTR(&dict_move_to_end_obj)},
    {KR_ROM_QSTR(KR_QSTR_pop), KR_ROM_PTR(&dict_pop_obj)},
    {KR_ROM_QSTR(KR_QSTR_popitem), KR_ROM_PTR(&dict_popitem_obj)},
    {KR_ROM_QSTR(KR_QSTR_setdefault), KR_ROM_PTR(&dict_setdefault_obj)},
    {KR_ROM_QSTR(KR_QSTR_update), KR_ROM_PTR(&dict_update_obj)},
    {KR_ROM_QSTR(KR_QSTR_values), KR_ROM_PTR(&dict_values_obj)},
    {KR_ROM_QSTR(KR_QSTR___getitem__), KR_ROM_PTR(&kr_op_getitem_obj)},
    {KR_ROM_QSTR(KR_QSTR___setitem__), KR_ROM_PTR(&kr_op_setitem_obj)},
    {KR_ROM_QSTR(KR_QSTR___delitem__), KR_ROM_PTR(&kr_op_delitem_obj)},
};
static KR_DEFINE_CONST_DICT(dict_locals_dict, dict_locals_dict_table);

KR_DEFINE_CONST_OBJ_TYPE(kr_type_dict, KR_QSTR_dict, KR_TF_JSON_PRINT, KR_SLOT(make_new, kr_obj_dict_make_new),
                         KR_SLOT(print, kr_obj_dict_print), KR_SLOT(unary_op, dict_unary_op),
                         KR_SLOT(binary_op, dict_binary_op), KR_SLOT(subscr, kr_obj_dict_subscr),
                         KR_SLOT(iter, dict_getiter), KR_SLOT(locals_dict, (kr_obj_dict_t *)&dict_locals_dict));

// Takes the same slot functions as dict, which tell the kinds apart at run time by type pointer or
// is_ordered. With dict as its parent, an OrderedDict also counts as a dict, so code that needs
// the exact kind has to test for OrderedDict first.
KR_DEFINE_CONST_OBJ_TYPE(kr_type_ordereddict, KR_QSTR_OrderedDict, KR_TF_JSON_PRINT,
                         KR_SLOT(make_new, kr_obj_dict_make_new), KR_SLOT(print, kr_obj_dict_print),
                         KR_SLOT(unary_op, dict_unary_op), KR_SLOT(binary_op, dict_binary_op),
                         KR_SLOT(subscr, kr_obj_dict_subscr), KR_SLOT(iter, dict_getiter),
                         KR_SLOT(parent, &kr_type_dict), KR_SLOT(locals_dict, (kr_obj_dict_t *)&dict_locals_dict));
