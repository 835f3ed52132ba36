// The set and frozenset types: construction, printing, iteration in slot
// order, the set algebra (methods and operators) and the frozenset hash.
// The table itself (probing, growth, removal) belongs to py/map.cpp.
#include "py/objset.h"

#include <cstring>

#include "py/krprint.h"
#include "py/map.h"
#include "py/objexcept.h"
#include "py/runtime.h"

namespace {

// --- helpers ----------------------------------------------------------------------------------
bool is_set_or_frozenset(kr_obj_t o) {
    // Exact types only: an instance of a derived type fails this test, so it is walked through its
    // iterator and refused as an operator's right-hand side.
    return kr_obj_is_exact_type(o, &kr_type_set) || kr_obj_is_exact_type(o, &kr_type_frozenset);
}

// A bare cast with no type check: the caller must already know that the object is a set or
// frozenset record.
kr_obj_set_t *set_of(kr_obj_t o) { return (kr_obj_set_t *)KR_OBJ_TO_PTR(o); }

// Finding and removing both answer KR_OBJ_NULL when no equal element is present; set_remove,
// set_isdisjoint and the membership operator rely on that.
kr_obj_t set_lookup(kr_obj_t self_in, kr_obj_t item, kr_map_lookup_kind_t kind) {
    return kr_set_lookup(&set_of(self_in)->set, item, kind);
}

// The next filled slot of [set] from [*pos] on, as the set iterator steps
// (alloc read afresh: the table may have changed); false past the end.
bool set_next_slot(const kr_set_t *set, size_t *pos) {
    // The caller must step past the slot it was given before asking again. With alloc 4 and slots
    // 1 and 3 filled, a start at 0 gives 1, a start at 2 gives 3, and a start at 4 gives false
    // with the position left as it was.
    for (size_t i = *pos; i < set->alloc; i++) {
        if (kr_set_slot_is_filled(set, i)) {
            *pos = i;
            return true;
        }
    }
    return false;
}

bool is_list_or_tuple(kr_obj_t o) {
    return kr_obj_is_exact_type(o, &kr_type_list) || kr_obj_is_exact_type(o, &kr_type_tuple);
}

// Adds and toggles have a batch form; removals and plain lookups do not, so they go item by item
// from position 0.
bool batches(kr_map_lookup_kind_t kind) {
    return kind == KR_MAP_LOOKUP_ADD_IF_NOT_FOUND || kind == KR_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND;
}
// Whatever is not an add comes out as a toggle, so the kind must be one that batches() accepts.
kr_set_batch_t batch_kind(kr_map_lookup_kind_t kind) {
    return kind == KR_MAP_LOOKUP_ADD_IF_NOT_FOUND ? KR_SET_BATCH_ADD : KR_SET_BATCH_TOGGLE;
}

// Applies [kind] to the items of [other] item by item, from position [pos]
// on: a slot of a set, an index of a list or tuple (0 for anything else).
// The items of a set are taken from its slots in iteration order, with the
// hashes its table keeps for them; those of a list or tuple as its iterator
// gives them, the length read at each step.
void set_apply_from(kr_obj_t self_in, kr_obj_t other, kr_map_lookup_kind_t kind, size_t pos) {
    if (is_set_or_frozenset(other)) {
        // This points at the table record inside the object, not at a copy, so a change made to it
        // while an item is being compared is seen at the next step.
        const kr_set_t *from = &set_of(other)->set;
        for (; set_next_slot(from, &pos); pos++) {
            // Passing the source table and slot lets the lookup use the hash stored there instead
            // of asking the item for it again.
            kr_set_lookup_from(&set_of(self_in)->set, from->table[pos], from, pos, kind);
        }
        return;
    }
    if (is_list_or_tuple(other)) {
        // Array and length are fetched again for each item: hashing or comparing an item can run
        // program code that shrinks or reallocates the list, which would leave an older pointer or
        // count stale.
        for (;; pos++) {
            size_t n;
            kr_obj_t *items;
            kr_obj_get_array(other, &n, &items);
            if (pos >= n) {
                return;
            }
            set_lookup(self_in, items[pos], kind);
        }
    }
    // An iterator cannot be entered midway, so the position is ignored here and must be 0 for such
    // an object, as both callers ensure.
    kr_obj_t iter = kr_getiter(other, nullptr);
    kr_obj_t item;
    while ((item = kr_iternext(iter)) != KR_OBJ_NULL) {
        set_lookup(self_in, item, kind);
    }
}

// Applies [kind] to every item of [other]. Adds and toggles of the plain keys
// of a set, list or tuple go in as one batch; from the first other item on,
// item by item.
void set_apply_iterable(kr_obj_t self_in, kr_obj_t other, kr_map_lookup_kind_t kind) {
    size_t pos = 0;
    if (batches(kind) && (is_set_or_frozenset(other) || is_list_or_tuple(other))) {
        // The result is where the batch stopped, in the unit set_apply_from expects: a slot for a
        // set, an index for a list or tuple. If it stops at index 2 of a four-item list, items 0
        // and 1 are done and items 2 and 3 follow one by one.
        pos = kr_set_apply_plain(&set_of(self_in)->set, other, batch_kind(kind));
    }
    set_apply_from(self_in, other, kind, pos);
}

// A copy of [self_in] with [kind] applied to every item of [other]: a batch
// goes from the table of [self_in] straight into the copy's.
kr_obj_t set_copy_applying(kr_obj_t self_in, kr_obj_t other, kr_map_lookup_kind_t kind) {
    kr_obj_set_t *self = set_of(self_in);
    // The copy takes the left operand's type, so a frozenset united with a set gives a frozenset.
    kr_obj_set_t *out = kr_obj_malloc(kr_obj_set_t, self->base.type);
    kr_set_init(&out->set, 0);
    size_t pos = 0;
    // The kind is not tested with batches() here, so this function may be called just for adds and
    // toggles, as set_union and set_symmetric_difference do.
    if (is_set_or_frozenset(other) || is_list_or_tuple(other)) {
        pos = kr_set_copy_apply_plain(&out->set, &self->set, other, batch_kind(kind));
    }
    // Position 0 means the batch did nothing, so the elements of self are still to be copied. With
    // any other position the new table already holds them along with the first part of other, and
    // copying again would undo that part.
    if (pos == 0) {
        kr_set_copy(&out->set, &self->set);
    }
    // Picks up where the batch ended; after a plain copy this covers other from its beginning.
    set_apply_from(KR_OBJ_FROM_PTR(out), other, kind, pos);
    return KR_OBJ_FROM_PTR(out);
}

// --- iteration ------------------------------------------------------------------------------------
// The position iterator over the set's slots.
typedef kr_obj_seq_it_t kr_obj_set_it_t;

kr_obj_t set_it_iternext(kr_obj_t self_in) {
    kr_obj_set_it_t *self = KR_OBJ_TO_PTR(self_in);
    kr_set_t *set = &set_of(self->seq)->set;
    // The table may have changed since the last step: read alloc afresh.
    for (size_t i = self->cur; i < set->alloc; i++) {
        if (kr_set_slot_is_filled(set, i)) {
            // The position kept is the slot after the one returned: after yielding slot 2 the next
            // search starts at 3, so no slot is given twice while the table stays put.
            self->cur = (kr_uint_t)(i + 1);
            return set->table[i];
        }
    }
    return KR_OBJ_NULL;
}

kr_obj_t set_getiter(kr_obj_t set_in, kr_obj_iter_buf_t *iter_buf) {
    // The iterator is set up in the caller's buffer, which must therefore live as long as the
    // iteration does.
    return kr_obj_seq_it_init(iter_buf, set_it_iternext, set_in);
}

// --- construction, printing -------------------------------------------------------------------------
kr_obj_t set_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    kr_arg_check_num(n_args, n_kw, 0, 1, false);
    // The object is filled as a plain set and gets the requested type at the end, so one path
    // builds both types.
    kr_obj_t set = kr_obj_new_set(0, nullptr);
    // A list, tuple or set: iterating it runs no code, nor do the adds of
    // its plain keys, which go in as one batch; the rest one by one.
    if (n_args == 1 && (is_list_or_tuple(args[0]) || is_set_or_frozenset(args[0]))) {
        set_apply_iterable(set, args[0], KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        // Marks the argument as consumed; otherwise the generic loop below would walk it a second
        // time.
        n_args = 0;
    }
    if (n_args == 1) {
        kr_obj_t iter = kr_getiter(args[0], nullptr);
        kr_obj_t item;
        while ((item = kr_iternext(iter)) != KR_OBJ_NULL) {
            kr_obj_set_store(set, item);
        }
    }
    // Elements and table stay as they are; this turns the finished set into a frozenset when that
    // was the type called.
    set_of(set)->base.type = type;
    return set;
}

void set_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    (void)kind;
    kr_obj_set_t *self = set_of(self_in);
    bool frozen = self->base.type == &kr_type_frozenset;
    // Empty braces would read as a dict, so an empty set is spelled as a call. The prefix "frozen"
    // followed by "set()" makes "frozenset()".
    if (self->set.used == 0) {
        if (frozen) {
            kr_print_str(print, "frozen");
        }
        kr_print_str(print, "set()");
        return;
    }
    if (frozen) {
        kr_print_str(print, "frozenset(");
    }
    kr_print_str(print, "{");
    bool first = true;
    for (size_t i = 0; i < self->set.alloc; i++) {
        if (kr_set_slot_is_filled(&self->set, i)) {
            if (!first) {
                kr_print_str(print, ", ");
            }
            // Separators go before each element but the first, because empty slots make it
            // impossible to tell from the index which element is the last.
            first = false;
            // Elements are printed in their repr form whatever kind was asked for, so a str inside
            // a set keeps its quotes.
            kr_obj_print_helper(print, self->set.table[i], PRINT_REPR);
        }
    }
    kr_print_str(print, "}");
    if (frozen) {
        kr_print_str(print, ")");
    }
}

// --- methods ------------------------------------------------------------------------------------------
kr_obj_t set_copy(kr_obj_t self_in) {
    kr_obj_set_t *self = set_of(self_in);
    // A new record is made even for a frozenset, and it keeps the type of the original.
    kr_obj_set_t *other = kr_obj_malloc(kr_obj_set_t, self->base.type);
    kr_set_init(&other->set, 0);
    kr_set_copy(&other->set, &self->set);
    return KR_OBJ_FROM_PTR(other);
}

kr_obj_t set_add(kr_obj_t self_in, kr_obj_t item) {
    // The lookup's result is dropped: adding an element that is already there is not an error and
    // leaves the stored one in place.
    set_lookup(self_in, item, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    return kr_const_none;
}

kr_obj_t set_clear(kr_obj_t self_in) {
    kr_set_clear(&set_of(self_in)->set);
    return kr_const_none;
}

kr_obj_t set_discard(kr_obj_t self_in, kr_obj_t item) {
    // Unlike set_remove, this ignores the lookup's answer, so a missing item passes silently.
    set_lookup(self_in, item, KR_MAP_LOOKUP_REMOVE_IF_FOUND);
    return kr_const_none;
}

kr_obj_t set_remove(kr_obj_t self_in, kr_obj_t item) {
    if (set_lookup(self_in, item, KR_MAP_LOOKUP_REMOVE_IF_FOUND) == KR_OBJ_NULL) {
        // The KeyError carries the missing item itself as its argument, not a message.
        kr_raise_type_arg(&kr_type_KeyError, item);
    }
    return kr_const_none;
}

kr_obj_t set_pop(kr_obj_t self_in) {
    kr_obj_t obj = kr_set_remove_first(&set_of(self_in)->set);
    // KR_OBJ_NULL is never an element, so it can stand for the empty set here.
    if (obj == KR_OBJ_NULL) {
        kr_raise_msg_varg(&kr_type_KeyError, KR_ERROR_TEXT("pop from empty %q"), KR_QSTR_set);
    }
    return obj;
}

void set_update_int(kr_obj_t self_in, kr_obj_t other_in) {
    set_apply_iterable(self_in, other_in, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}

kr_obj_t set_update(size_t n_args, const kr_obj_t *args) {
    // args[0] is the set itself, so the iterables start at 1. They are applied in turn: if a later
    // one raises, the items of the earlier ones stay in.
    for (size_t i = 1; i < n_args; i++) {
        set_update_int(args[0], args[i]);
    }
    return kr_const_none;
}

kr_obj_t set_union(kr_obj_t self_in, kr_obj_t other_in) {
    return set_copy_applying(self_in, other_in, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}

kr_obj_t set_diff_int(size_t n_args, const kr_obj_t *args, bool update) {
    // The in-place form works on the caller's set; the other form works on a copy, so args[0] is
    // left untouched.
    kr_obj_t self = update ? args[0] : set_copy(args[0]);
    for (size_t i = 1; i < n_args; i++) {
        kr_obj_t other = args[i];
        // Subtracting a set from itself empties it, and clearing avoids removing from the very
        // table being walked. This can match just in the in-place form, since a fresh copy is
        // never the same object as an argument.
        if (self == other) {
            kr_set_clear(&set_of(self)->set);
        } else {
            set_apply_iterable(self, other, KR_MAP_LOOKUP_REMOVE_IF_FOUND);
        }
    }
    // The set is returned in both forms: set_diff_update replaces it with None, while the in-place
    // operator hands it back as its result.
    return self;
}

kr_obj_t set_diff(size_t n_args, const kr_obj_t *args) { return set_diff_int(n_args, args, false); }

kr_obj_t set_diff_update(size_t n_args, const kr_obj_t *args) {
    set_diff_int(n_args, args, true);
    return kr_const_none;
}

// Adds items one by one, in order.
static void set_add_each(kr_set_t *set, const kr_obj_t *items, size_t n) {
    // With n equal to 0 the items pointer is not touched, which is why kr_obj_new_set(0, nullptr)
    // works.
    for (size_t i = 0; i < n; i++) {
        kr_set_lookup(set, items[i], KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
}

kr_obj_t set_intersect_int(kr_obj_t self_in, kr_obj_t other, bool update) {
    // A set intersected with itself is unchanged, so the update form has nothing to do and the
    // other form needs just a copy.
    if (self_in == other) {
        return update ? kr_const_none : set_copy(self_in);
    }
    kr_obj_t out = kr_obj_new_set(0, nullptr);
    if (is_set_or_frozenset(other)) {
        // The other set's items from its slots, with the hashes its table keeps.
        // Plain keys found are added all at once at the end (no program can
        // watch them go in); the first other item found, or one too many for
        // the room kept, adds those kept so far and then itself, as they come.
        // Room for all of the other set's items comes from the heap (scanned:
        // it holds the kept keys) when the stack's is too small.
        const kr_set_t *from = &set_of(other)->set;
        kr_obj_t kept_here[KR_SET_PLAIN_BUILD_MAX];
        kr_obj_t *kept = kept_here;
        size_t room = KR_SET_PLAIN_BUILD_MAX;
        // With 300 elements in other, 300 entries are asked for on the heap; up to 223 the stack
        // array does. If the heap request fails, the stack array stays in use and the loop copes
        // with running out of room.
        if (from->used > room) {
            size_t want = from->used;
            kr_obj_t *more = m_new_maybe(kr_obj_t, want);
            if (more != nullptr) {
                kept = more;
                room = want;
            }
        }
        size_t n_kept = 0;
        bool keeping = true;
        for (size_t pos = 0; set_next_slot(from, &pos); pos++) {
            // The element comes from other, so where two equal but distinct objects meet, the
            // result holds other's object rather than self's.
            kr_obj_t item = from->table[pos];
            if (kr_set_lookup_from(&set_of(self_in)->set, item, from, pos, KR_MAP_LOOKUP) != KR_OBJ_NULL) {
                // The room test is needed even with the larger array: a comparison in the lookup
                // above may run program code that adds to other after its size was read.
                if (keeping && n_kept < room && kr_set_key_is_plain(item)) {
                    kept[n_kept++] = item;
                    continue;
                }
                // Runs once, at the first item that cannot be kept: the earlier ones go in before
                // it so that the order of insertion holds. From then on each match goes directly
                // into the result.
                if (keeping) {
                    keeping = false;
                    set_add_each(&set_of(out)->set, kept, n_kept);
                }
                kr_set_lookup_from(&set_of(out)->set, item, from, pos, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            }
        }
        if (keeping) {
            // The batch may stop early and reports how many items it took. If it takes 10 of 12,
            // the next line adds the last two singly, starting at kept + 10.
            size_t done = kr_set_apply_plain_items(&set_of(out)->set, kept, n_kept, KR_SET_BATCH_ADD);
            set_add_each(&set_of(out)->set, kept + done, n_kept - done);
        }
        // The stack array did not come from the heap and must not be passed to m_free.
        if (kept != kept_here) {
            m_free(kept);
        }
    } else {
        kr_obj_t iter = kr_getiter(other, nullptr);
        kr_obj_t item;
        while ((item = kr_iternext(iter)) != KR_OBJ_NULL) {
            if (set_lookup(self_in, item, KR_MAP_LOOKUP) != KR_OBJ_NULL) {
                set_lookup(out, item, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            }
        }
    }
    if (update) {
        // Self's table is replaced only now that other has been consumed.
        kr_obj_set_t *self = set_of(self_in);
        // The old table is cleared before its record is overwritten. Self had to keep it until
        // now, since every membership test above searched it and the iterator of other may itself
        // have been reading self.
        kr_set_clear(&self->set);
        // This copies the table record, not the elements, so self takes over the table built in
        // out. Nothing may clear or change out after this point, or self would be hit as well.
        self->set = set_of(out)->set;
        return kr_const_none;
    }
    return out;
}

kr_obj_t set_intersect(kr_obj_t self_in, kr_obj_t other) { return set_intersect_int(self_in, other, false); }
kr_obj_t set_intersect_update(kr_obj_t self_in, kr_obj_t other) { return set_intersect_int(self_in, other, true); }

kr_obj_t set_isdisjoint(kr_obj_t self_in, kr_obj_t other) {
    kr_obj_iter_buf_t iter_buf;
    kr_obj_t iter = kr_getiter(other, &iter_buf);
    kr_obj_t item;
    while ((item = kr_iternext(iter)) != KR_OBJ_NULL) {
        if (set_lookup(self_in, item, KR_MAP_LOOKUP) != KR_OBJ_NULL) {
            // Stops at the first common item, leaving the rest of other unread. An empty other
            // falls through to true.
            return kr_const_false;
        }
    }
    return kr_const_true;
}

kr_obj_t set_issubset_internal(kr_obj_t self_in, kr_obj_t other_in, bool proper) {
    // These flags record which operands are temporary sets made here, so that the cleanup at the
    // end never empties a set belonging to the caller.
    bool cleanup_self = false;
    bool cleanup_other = false;
    if (!is_set_or_frozenset(self_in)) {
        // The parameter serves as a one-element argument array and then receives the result; the
        // call has finished reading it before it is overwritten.
        self_in = set_make_new(&kr_type_set, 1, 0, &self_in);
        cleanup_self = true;
    }
    if (!is_set_or_frozenset(other_in)) {
        other_in = set_make_new(&kr_type_set, 1, 0, &other_in);
        cleanup_other = true;
    }
    kr_obj_set_t *self = set_of(self_in);
    kr_obj_set_t *other = set_of(other_in);
    bool out = true;
    // A proper subset must be smaller. {1, 2} < {1, 2} stops here at 2 == 2, while {1} < {1, 2}
    // goes on to the element test and succeeds.
    if (proper && self->set.used == other->set.used) {
        out = false;
    } else {
        kr_obj_iter_buf_t iter_buf;
        // Both operands are exact sets or frozensets by now, so the slot iterator is called
        // directly instead of through the type.
        kr_obj_t iter = set_getiter(self_in, &iter_buf);
        kr_obj_t item;
        while ((item = set_it_iternext(iter)) != KR_OBJ_NULL) {
            // One missing element settles the answer. An empty self never gets here, so it counts
            // as a subset of any set.
            if (kr_set_lookup(&other->set, item, KR_MAP_LOOKUP) == KR_OBJ_NULL) {
                out = false;
                break;
            }
        }
    }
    // Must come after the loop, because the iterator reads self's table at each step.
    if (cleanup_self) {
        kr_set_clear(&self->set);
    }
    if (cleanup_other) {
        kr_set_clear(&other->set);
    }
    return kr_obj_new_bool(out);
}

kr_obj_t set_issubset(kr_obj_t self_in, kr_obj_t other) { return set_issubset_internal(self_in, other, false); }
// A superset test is the subset test with the operands swapped; the other operator and method
// pairs work the same way.
kr_obj_t set_issuperset(kr_obj_t self_in, kr_obj_t other) { return set_issubset_internal(other, self_in, false); }

kr_obj_t set_equal(kr_obj_t self_in, kr_obj_t other_in) {
    // With equal counts, finding each element of one in the other proves equality, so no check in
    // the reverse direction is needed. Both operands are cast unchecked, which set_binary_op makes
    // valid by filtering the right-hand side first.
    if (set_of(self_in)->set.used != set_of(other_in)->set.used) {
        return kr_const_false;
    }
    return set_issubset_internal(self_in, other_in, false);
}

kr_obj_t set_symmetric_difference_update(kr_obj_t self_in, kr_obj_t other_in) {
    // Toggling removes what both have and adds what self lacks: {1, 2} toggled with {2, 3} loses
    // 2, gains 3 and ends as {1, 3}.
    set_apply_iterable(self_in, other_in, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
    return kr_const_none;
}

kr_obj_t set_symmetric_difference(kr_obj_t self_in, kr_obj_t other_in) {
    return set_copy_applying(self_in, other_in, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
}

// --- operators --------------------------------------------------------------------------------------------
// Sum of the element hashes from the type record's address, wrapping: equal
// frozensets hash alike whatever their table layout.
kr_obj_t frozenset_hash(kr_obj_set_t *self) {
    kr_uint_t hash = (kr_uint_t)kr_obj_from_ptr(&kr_type_frozenset);
    for (size_t i = 0; i < self->set.alloc; i++) {
        if (kr_set_slot_is_filled(&self->set, i)) {
            // Addition does not depend on order, which is what makes slot order irrelevant.
            // Nothing is cached, so each call hashes all elements again.
            hash += (kr_uint_t)KR_OBJ_SMALL_INT_VALUE(kr_unary_op(KR_UNARY_OP_HASH, self->set.table[i]));
        }
    }
    return KR_OBJ_NEW_SMALL_INT((kr_int_t)hash);
}

kr_obj_t set_unary_op(kr_unary_op_t op, kr_obj_t self_in) {
    kr_obj_set_t *self = set_of(self_in);
    switch (op) {
        case KR_UNARY_OP_BOOL:
            return kr_obj_new_bool(self->set.used != 0);
        case KR_UNARY_OP_LEN:
            return KR_OBJ_NEW_SMALL_INT((kr_int_t)self->set.used);
        case KR_UNARY_OP_HASH:
            if (self->base.type == &kr_type_frozenset) {
                return frozenset_hash(self);
            }
            // A set can change, so it offers no hash; KR_OBJ_NULL tells the runtime that the
            // operation is not handled here.
            return KR_OBJ_NULL;
        default:
            return KR_OBJ_NULL;
    }
}

kr_obj_t set_binary_op(kr_binary_op_t op, kr_obj_t lhs, kr_obj_t rhs) {
    // Decides what the in-place operators do: a set is changed and returned, while a frozenset
    // gets a new object and stays as it was.
    bool update = kr_obj_is_exact_type(lhs, &kr_type_set);
    // For the membership operator rhs is the element sought and may be of any type. The others
    // need a set or frozenset, so a list on the right is declined here although the union method
    // accepts one.
    if (op != KR_BINARY_OP_CONTAINS && !is_set_or_frozenset(rhs)) {
        return KR_OBJ_NULL;
    }
    kr_obj_t args[2] = {lhs, rhs};
    switch (op) {
        case KR_BINARY_OP_LESS:
            return set_issubset_internal(lhs, rhs, true);
        case KR_BINARY_OP_MORE:
            return set_issubset_internal(rhs, lhs, true);
        case KR_BINARY_OP_EQUAL:
            return set_equal(lhs, rhs);
        case KR_BINARY_OP_LESS_EQUAL:
            return set_issubset_internal(lhs, rhs, false);
        case KR_BINARY_OP_MORE_EQUAL:
            return set_issubset_internal(rhs, lhs, false);
        case KR_BINARY_OP_OR:
            return set_union(lhs, rhs);
        case KR_BINARY_OP_XOR:
            return set_symmetric_difference(lhs, rhs);
        case KR_BINARY_OP_AND:
            return set_intersect_int(lhs, rhs, false);
        case KR_BINARY_OP_SUBTRACT:
            return set_diff_int(2, args, false);
        case KR_BINARY_OP_INPLACE_OR:
            if (update) {
                set_update_int(lhs, rhs);
                return lhs;
            }
            return set_union(lhs, rhs);
        case KR_BINARY_OP_INPLACE_XOR:
            if (update) {
                set_symmetric_difference_update(lhs, rhs);
                return lhs;
            }
            return set_symmetric_difference(lhs, rhs);
        case KR_BINARY_OP_INPLACE_AND: {
            kr_obj_t r = set_intersect_int(lhs, rhs, update);
            // In the update form r is None, the method's return value, so the operator must give
            // back lhs instead.
            return update ? lhs : r;
        }
        case KR_BINARY_OP_INPLACE_SUBTRACT:
            // No branch is needed here: set_diff_int returns lhs itself when updating and a new
            // copy otherwise.
            return set_diff_int(2, args, update);
        case KR_BINARY_OP_CONTAINS:
            return kr_obj_new_bool(set_lookup(lhs, rhs, KR_MAP_LOOKUP) != KR_OBJ_NULL);
        default:
            return KR_OBJ_NULL;
    }
}

KR_DEFINE_CONST_FUN_OBJ_2(set_add_obj, set_add);
KR_DEFINE_CONST_FUN_OBJ_1(set_clear_obj, set_clear);
KR_DEFINE_CONST_FUN_OBJ_1(set_copy_obj, set_copy);
KR_DEFINE_CONST_FUN_OBJ_2(set_discard_obj, set_discard);
// The minimum of 1 counts self, so calling this with no further argument is allowed and gives a
// plain copy.
KR_DEFINE_CONST_FUN_OBJ_VAR(set_diff_obj, 1, set_diff);
KR_DEFINE_CONST_FUN_OBJ_VAR(set_diff_update_obj, 1, set_diff_update);
KR_DEFINE_CONST_FUN_OBJ_2(set_intersect_obj, set_intersect);
KR_DEFINE_CONST_FUN_OBJ_2(set_intersect_update_obj, set_intersect_update);
KR_DEFINE_CONST_FUN_OBJ_2(set_isdisjoint_obj, set_isdisjoint);
KR_DEFINE_CONST_FUN_OBJ_2(set_issubset_obj, set_issubset);
KR_DEFINE_CONST_FUN_OBJ_2(set_issuperset_obj, set_issuperset);
KR_DEFINE_CONST_FUN_OBJ_1(set_pop_obj, set_pop);
KR_DEFINE_CONST_FUN_OBJ_2(set_remove_obj, set_remove);
KR_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_obj, set_symmetric_difference);
KR_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_update_obj, set_symmetric_difference_update);
KR_DEFINE_CONST_FUN_OBJ_2(set_union_obj, set_union);
KR_DEFINE_CONST_FUN_OBJ_VAR(set_update_obj, 1, set_update);

}  // namespace

static const kr_rom_map_elem_t set_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_add), KR_ROM_PTR(&set_add_obj)},
    {KR_ROM_QSTR(KR_QSTR_clear), KR_ROM_PTR(&set_clear_obj)},
    {KR_ROM_QSTR(KR_QSTR_copy), KR_ROM_PTR(&set_copy_obj)},
    {KR_ROM_QSTR(KR_QSTR_discard), KR_ROM_PTR(&set_discard_obj)},
    {KR_ROM_QSTR(KR_QSTR_difference), KR_ROM_PTR(&set_diff_obj)},
    {KR_ROM_QSTR(KR_QSTR_difference_update), KR_ROM_PTR(&set_diff_update_obj)},
    {KR_ROM_QSTR(KR_QSTR_intersection), KR_ROM_PTR(&set_intersect_obj)},
    {KR_ROM_QSTR(KR_QSTR_intersection_update), KR_ROM_PTR(&set_intersect_update_obj)},
    {KR_ROM_QSTR(KR_QSTR_isdisjoint), KR_ROM_PTR(&set_isdisjoint_obj)},
    {KR_ROM_QSTR(KR_QSTR_issubset), KR_ROM_PTR(&set_issubset_obj)},
    {KR_ROM_QSTR(KR_QSTR_issuperset), KR_ROM_PTR(&set_issuperset_obj)},
    {KR_ROM_QSTR(KR_QSTR_pop), KR_ROM_PTR(&set_pop_obj)},
    {KR_ROM_QSTR(KR_QSTR_remove), KR_ROM_PTR(&set_remove_obj)},
    {KR_ROM_QSTR(KR_QSTR_symmetric_difference), KR_ROM_PTR(&set_symmetric_difference_obj)},
    {KR_ROM_QSTR(KR_QSTR_symmetric_difference_update), KR_ROM_PTR(&set_symmetric_difference_update_obj)},
    {KR_ROM_QSTR(KR_QSTR_union), KR_ROM_PTR(&set_union_obj)},
    {KR_ROM_QSTR(KR_QSTR_update), KR_ROM_PTR(&set_update_obj)},
    {KR_ROM_QSTR(KR_QSTR___contains__), KR_ROM_PTR(&kr_op_contains_obj)},
};
static KR_DEFINE_CONST_DICT(set_locals_dict, set_locals_dict_table);

// Methods that change the set are left out. The shared functions do not check for a frozenset, so
// listing one here would let a program alter an object whose hash may already be in use as a key.
static const kr_rom_map_elem_t frozenset_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_copy), KR_ROM_PTR(&set_copy_obj)},
    {KR_ROM_QSTR(KR_QSTR_difference), KR_ROM_PTR(&set_diff_obj)},
    {KR_ROM_QSTR(KR_QSTR_intersection), KR_ROM_PTR(&set_intersect_obj)},
    {KR_ROM_QSTR(KR_QSTR_isdisjoint), KR_ROM_PTR(&set_isdisjoint_obj)},
    {KR_ROM_QSTR(KR_QSTR_issubset), KR_ROM_PTR(&set_issubset_obj)},
    {KR_ROM_QSTR(KR_QSTR_issuperset), KR_ROM_PTR(&set_issuperset_obj)},
    {KR_ROM_QSTR(KR_QSTR_symmetric_difference), KR_ROM_PTR(&set_symmetric_difference_obj)},
    {KR_ROM_QSTR(KR_QSTR_union), KR_ROM_PTR(&set_union_obj)},
    {KR_ROM_QSTR(KR_QSTR___contains__), KR_ROM_PTR(&kr_op_contains_obj)},
};
static KR_DEFINE_CONST_DICT(frozenset_locals_dict, frozenset_locals_dict_table);

KR_DEFINE_CONST_OBJ_TYPE(kr_type_set, KR_QSTR_set, 0, KR_SLOT(make_new, set_make_new), KR_SLOT(print, set_print),
                         KR_SLOT(unary_op, set_unary_op), KR_SLOT(binary_op, set_binary_op),
                         KR_SLOT(iter, set_getiter), KR_SLOT(locals_dict, (kr_obj_dict_t *)&set_locals_dict));

// Both types share their slots; the functions tell them apart by the type pointer in the record,
// not by separate code.
KR_DEFINE_CONST_OBJ_TYPE(kr_type_frozenset, KR_QSTR_frozenset, KR_TF_EQ_FOREIGN, KR_SLOT(make_new, set_make_new),
                         KR_SLOT(print, set_print), KR_SLOT(unary_op, set_unary_op),
                         KR_SLOT(binary_op, set_binary_op), KR_SLOT(iter, set_getiter),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&frozenset_locals_dict));

kr_obj_t kr_obj_new_set(size_t n_args, const kr_obj_t *items) {
    kr_obj_set_t *o = kr_obj_malloc(kr_obj_set_t, &kr_type_set);
    // Room for n_args elements is made up front.
    kr_set_init(&o->set, n_args);
    set_add_each(&o->set, items, n_args);
    return KR_OBJ_FROM_PTR(o);
}

void kr_obj_set_store(kr_obj_t self_in, kr_obj_t item) {
    // No type check is made, so this would add to a frozenset too; set_make_new calls it while the
    // object is still a plain set.
    kr_set_lookup(&set_of(self_in)->set, item, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}
