// The tuple: the immutable item record, the shared empty tuple, the zero-copy
// accessor and the slots of the tuple type.
#pragma once

#include <cassert>

#include "py/obj.h"

// The shared empty tuple: every operation that makes a tuple of no items
// returns this one object. Never written.
extern const kr_obj_tuple_t kr_const_empty_tuple_obj;
#define kr_const_empty_tuple (kr_obj_from_ptr(&kr_const_empty_tuple_obj))

typedef kr_obj_seq_it_t kr_obj_tuple_it_t;

// n = 0 gives the shared empty tuple. With items null the caller stores all n
// items before the tuple reaches any other code. Raises MemoryError.
kr_obj_t kr_obj_new_tuple(size_t n, const kr_obj_t *items);

// iter slot of tuple-compatible types; builds the iterator in iter_buf.
kr_obj_t kr_obj_tuple_getiter(kr_obj_t o_in, kr_obj_iter_buf_t *iter_buf);
kr_obj_t tuple_it_iternext(kr_obj_t self_in);

// Length and inline items of a tuple-compatible object; no copy, read only.
static inline void kr_obj_tuple_get(kr_obj_t self_in, size_t *len, kr_obj_t **items) {
    assert(kr_obj_is_tuple_compatible(self_in));
    kr_obj_tuple_t *self = KR_OBJ_TO_PTR(self_in);
    *len = self->len;
    *items = &self->items[0];
}

// --- sequence helpers shared by tuple, list, str and bytes ------------------------------
// Operator codes: LESS, MORE, EQUAL, LESS_EQUAL, MORE_EQUAL only.
// len * n as a signed word; OverflowError "small int overflow" when it does not fit.
size_t kr_seq_multiply_len(size_t item_sz, size_t len);
// times copies of len items of item_sz bytes into dest.
void kr_seq_multiply(const void *items, size_t item_sz, size_t len, size_t times, void *dest);
// Unsigned byte order; a proper prefix orders first.
bool kr_seq_cmp_bytes(kr_uint_t op, const uint8_t *data1, size_t len1, const uint8_t *data2, size_t len2);
// Item order by equality, then the operator on the first unequal pair.
bool kr_seq_cmp_objs(kr_uint_t op, const kr_obj_t *items1, size_t len1, const kr_obj_t *items2, size_t len2);
// args = self, value, [start, [stop]]; ValueError "object not in sequence".
// The item array and length are read through the pointers at every step, so
// an item's __eq__ that shrinks or reallocates a list is never read past.
kr_obj_t kr_seq_index_obj(kr_obj_t *const *items, const size_t *len, size_t n_args, const kr_obj_t *args);
kr_obj_t kr_seq_count_obj(kr_obj_t *const *items, const size_t *len, kr_obj_t value);

// --- attribute tuples ----------------------------------------------------------------------
// A constant tuple whose items are also named attributes (os.uname(), sys.implementation):
// the tuple record followed by a pointer to the array of len field names.
extern const kr_obj_type_t kr_type_attrtuple;
#define KR_DEFINE_ATTRTUPLE(tuple_obj_name, fields, nitems, ...)                               \
    struct {                                                                                  \
        kr_obj_base_t base;                                                                    \
        size_t len;                                                                            \
        kr_obj_t items[nitems];                                                                \
        const qstr *fields_ptr;                                                                \
    } tuple_obj_name = {{&kr_type_attrtuple}, nitems, {__VA_ARGS__}, fields}
// Prints "(name=repr, ...)" with the names from fields; no trailing comma.
void kr_obj_attrtuple_print_helper(const kr_print_t *print, const qstr *fields, kr_obj_tuple_t *o);

// Slots of the tuple type.
kr_obj_t kr_obj_tuple_make_new(const kr_obj_type_t *type_in, size_t n_args, size_t n_kw, const kr_obj_t *args);
// "(a, b)", "(a,)", "()" with items as repr; JSON form "[a, b]".
void kr_obj_tuple_print(const kr_print_t *print, kr_obj_t o_in, kr_print_kind_t kind);
kr_obj_t kr_obj_tuple_unary_op(kr_unary_op_t op, kr_obj_t self_in);
kr_obj_t kr_obj_tuple_binary_op(kr_binary_op_t op, kr_obj_t lhs, kr_obj_t rhs);
kr_obj_t kr_obj_tuple_subscr(kr_obj_t self_in, kr_obj_t index, kr_obj_t value);
