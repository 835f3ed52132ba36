// The tuple type (record, shared empty tuple, constructor, print, hash,
// comparison, concatenation, repetition, integer subscripts, count/index,
// iterator) and the sequence helpers that tuple, list, str and bytes share.
#include "py/objtuple.h"

#include <cassert>
#include <cstring>
#include <utility>

#include "py/cstack.h"
#include "py/krprint.h"
#include "py/objexcept.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/sequence.h"

// Tuples keep their length and items in one record, so a result is allocated at its final length
// and then filled in place. A result of length zero is this shared constant object, which is why
// code that fills a new tuple compares against it before writing. The operators resolve the right
// operand to a tuple record and pass bare arrays and lengths to the sequence helpers, which know
// nothing of the tuple record. Attribute tuples put a pointer to their field names behind the same
// layout and so reuse the operators, subscripts and iterator.
constinit const kr_obj_tuple_t kr_const_empty_tuple_obj = {{&kr_type_tuple}, 0};

// --- sequence helpers -----------------------------------------------------------------------
size_t kr_seq_multiply_len(size_t item_sz, size_t len) {
    kr_int_t res;
    // Both factors are checked before the casts, because a larger size_t could turn into a small
    // or negative number and slip through the multiplication check. For example, 3 by 1000 gives
    // 3000, while 65536 by 32768 is 2^31, one more than INT32_MAX, and raises.
    if (item_sz > (size_t)INT32_MAX || len > (size_t)INT32_MAX ||
        __builtin_mul_overflow((kr_int_t)item_sz, (kr_int_t)len, &res)) {
        kr_raise_msg(&kr_type_OverflowError, KR_ERROR_TEXT("small int overflow"));
    }
    return (size_t)res;
}

// The caller provides room for item_sz * len * times bytes at dest, not overlapping items, and has
// already ruled out overflow, since the product is not checked here. With 4-byte items, len 2 and
// times 3, the copies land at byte offsets 0, 8 and 16.
void kr_seq_multiply(const void *items, size_t item_sz, size_t len, size_t times, void *dest) {
    size_t sz = item_sz * len;
    uint8_t *d = (uint8_t *)dest;
    for (size_t i = 0; i < times; i++) {
        std::memcpy(d, items, sz);
        d += sz;
    }
}

// Folds LESS/LESS_EQUAL into MORE/MORE_EQUAL by exchanging the operands.
template <typename T>
static void seq_cmp_normalise(kr_uint_t &op, const T *&a, size_t &alen, const T *&b, size_t &blen) {
    // a < b has the same answer as b > a, so the callers have only EQUAL, MORE and MORE_EQUAL left
    // to handle. Arrays and lengths must be exchanged together, and all are references because the
    // caller goes on with the exchanged values.
    if (op == KR_BINARY_OP_LESS || op == KR_BINARY_OP_LESS_EQUAL) {
        std::swap(a, b);
        std::swap(alen, blen);
        op = op == KR_BINARY_OP_LESS ? KR_BINARY_OP_MORE : KR_BINARY_OP_MORE_EQUAL;
    }
}

// The answer when the common prefix is equal: the lengths decide.
static bool seq_cmp_by_len(kr_uint_t op, size_t len1, size_t len2) {
    // With equal lengths the sequences are equal, so MORE_EQUAL holds and the strict MORE does
    // not.
    if (len1 == len2) {
        return op != KR_BINARY_OP_MORE;
    }
    // The longer sequence is the greater one. "ab" < "abc" arrives here exchanged, as "abc" >
    // "ab", and 3 > 2 gives true.
    return len1 > len2;
}

bool kr_seq_cmp_bytes(kr_uint_t op, const uint8_t *data1, size_t len1, const uint8_t *data2, size_t len2) {
    // Unequal lengths settle equality without reading the data. It also means that for EQUAL the
    // common prefix computed below is the whole content.
    if (op == KR_BINARY_OP_EQUAL && len1 != len2) {
        return false;
    }
    seq_cmp_normalise(op, data1, len1, data2, len2);
    // An empty byte array has no storage: memcmp must not see its null pointer.
    size_t n = len1 < len2 ? len1 : len2;
    // Stays 0 when either side is empty, which leaves the decision to the lengths.
    int c = 0;
    if (n != 0) {
        // Texts that differ in their first byte (characters compared one at
        // a time) are told apart without the library call.
        c = data1[0] != data2[0] ? (data1[0] > data2[0] ? 1 : -1) : std::memcmp(data1, data2, n);
    }
    if (op == KR_BINARY_OP_EQUAL) {
        return c == 0;
    }
    // The first differing byte decides MORE and MORE_EQUAL alike. Bytes compare as unsigned values
    // in both the first-byte test and memcmp, so the two agree on the order.
    if (c != 0) {
        return c > 0;
    }
    return seq_cmp_by_len(op, len1, len2);
}

bool kr_seq_cmp_objs(kr_uint_t op, const kr_obj_t *items1, size_t len1, const kr_obj_t *items2, size_t len2) {
    if (op == KR_BINARY_OP_EQUAL && len1 != len2) {
        return false;
    }
    seq_cmp_normalise(op, items1, len1, items2, len2);
    size_t n = len1 < len2 ? len1 : len2;
    for (size_t i = 0; i < n; i++) {
        kr_obj_t x = items1[i];
        kr_obj_t y = items2[i];
        // Only when both items are of these kinds does the word comparison replace kr_obj_equal.
        // Two different words fall through to the decision below, as an unequal pair does.
        if ((kr_obj_is_small_int(x) || kr_obj_is_qstr(x)) && (kr_obj_is_small_int(y) || kr_obj_is_qstr(y))) {
            // Small ints and interned strings: equal only as the same word.
            if (x == y) {
                continue;
            }
        } else if (kr_obj_equal(x, y)) {
            continue;
        }
        if (op == KR_BINARY_OP_EQUAL) {
            return false;
        }
        // The first unequal pair decides and later items are not looked at. The operator is the
        // normalised one: (1, 5) < (1, 7) asks here whether 7 > 5. Only the True object itself
        // counts as a yes.
        return kr_binary_op((kr_binary_op_t)op, x, y) == kr_const_true;
    }
    // The lengths matched at the top and no pair differed, so the sequences are equal.
    if (op == KR_BINARY_OP_EQUAL) {
        return true;
    }
    return seq_cmp_by_len(op, len1, len2);
}

// args holds the sequence, the value and optionally start and stop; the sequence itself serves
// only to give its type to kr_get_index. items and len are passed by address so that a change made
// during the search is seen.
kr_obj_t kr_seq_index_obj(kr_obj_t *const *items, const size_t *len, size_t n_args, const kr_obj_t *args) {
    const kr_obj_type_t *type = kr_obj_get_type(args[0]);
    kr_obj_t value = args[1];
    size_t start = 0;
    size_t stop = *len;
    if (n_args > 2) {
        start = kr_get_index(type, *len, args[2], true);
        if (n_args > 3) {
            stop = kr_get_index(type, *len, args[3], true);
        }
    }
    // The array and length are read again at every step: an item's __eq__ may
    // have shrunk or reallocated a list.
    for (size_t i = start; i < stop && i < *len; i++) {
        if (kr_obj_equal((*items)[i], value)) {
            // The search runs upwards, so among duplicates the lowest index at or after start is
            // returned. It counts from the beginning of the sequence, not from start.
            return KR_OBJ_NEW_SMALL_INT((kr_int_t)i);
        }
    }
    // An empty range, with start at or beyond stop, also ends here.
    kr_raise_ValueError(KR_ERROR_TEXT("object not in sequence"));
}

kr_obj_t kr_seq_count_obj(kr_obj_t *const *items, const size_t *len, kr_obj_t value) {
    kr_int_t count = 0;
    // The length is read through the pointer on every pass, for the same reason as in
    // kr_seq_index_obj: a comparison may change a list.
    for (size_t i = 0; i < *len; i++) {
        if (kr_obj_equal((*items)[i], value)) {
            count++;
        }
    }
    return KR_OBJ_NEW_SMALL_INT(count);
}

// --- construction ----------------------------------------------------------------------------
kr_obj_t kr_obj_new_tuple(size_t n, const kr_obj_t *items) {
    // This holds even when the caller passed no items and means to fill the tuple itself, so such
    // a caller must not write to a result of length zero.
    if (n == 0) {
        return kr_const_empty_tuple;
    }
    kr_obj_tuple_t *o = kr_obj_malloc_var(kr_obj_tuple_t, items, kr_obj_t, n, &kr_type_tuple);
    o->len = n;
    // Null items leaves the slots for the caller to fill, as concatenation and repetition do.
    if (items != nullptr) {
        std::memcpy(o->items, items, n * sizeof(kr_obj_t));
    }
    return KR_OBJ_FROM_PTR(o);
}

kr_obj_t kr_obj_tuple_make_new(const kr_obj_type_t *type_in, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    (void)type_in;
    kr_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return kr_const_empty_tuple;
    }
    // A tuple never changes, so the argument itself can serve as the result. An instance of a
    // derived class is not of the exact type and is copied through its iterator into a plain
    // tuple.
    if (kr_obj_is_exact_type(args[0], &kr_type_tuple)) {
        return args[0];
    }
    // The number of items is unknown until the iterator ends, so they are gathered in a buffer
    // that doubles when full: a fifth item takes it from 4 to 8 slots.
    size_t alloc = 4;
    size_t len = 0;
    kr_obj_t *items = m_new(kr_obj_t, alloc);
    kr_obj_t iterable = kr_getiter(args[0], nullptr);
    kr_obj_t item;
    while ((item = kr_iternext(iterable)) != KR_OBJ_NULL) {
        if (len >= alloc) {
            items = m_renew(kr_obj_t, items, alloc, alloc * 2);
            alloc *= 2;
        }
        items[len++] = item;
    }
    kr_obj_t tuple = kr_obj_new_tuple(len, items);
    // The buffer is released with its capacity, not the number of items used; kr_obj_new_tuple has
    // already copied the items out.
    m_del(kr_obj_t, items, alloc);
    return tuple;
}

// A tuple-layout record for o: o itself when tuple-compatible, the native
// tuple part of an instance of a class derived from tuple, else null.
static kr_obj_tuple_t *tuple_subclass_helper(kr_obj_t o) {
    assert(o != KR_OBJ_NULL);
    if (kr_obj_is_tuple_compatible(o)) {
        return KR_OBJ_TO_PTR(o);
    }
    kr_obj_t native = kr_obj_cast_to_native_base(o, &kr_type_tuple);
    if (native == KR_OBJ_NULL) {
        return nullptr;
    }
    kr_obj_assert_native_inited(native);
    return (kr_obj_tuple_t *)KR_OBJ_TO_PTR(native);
}

// --- printing ------------------------------------------------------------------------------------
void kr_obj_tuple_print(const kr_print_t *print, kr_obj_t o_in, kr_print_kind_t kind) {
    kr_obj_tuple_t *o = KR_OBJ_TO_PTR(o_in);
    // For this kind the caller must pass a printer that is really a kr_print_ext_t, because the
    // cast reads a field beyond the plain one.
    if (kind == PRINT_JSON) {
        // A JSON array; the sink carries the item separator.
        const char *sep = ((const kr_print_ext_t *)print)->item_separator;
        kr_print_str(print, "[");
        for (size_t i = 0; i < o->len; i++) {
            if (i > 0) {
                kr_print_str(print, sep);
            }
            kr_obj_print_helper(print, o->items[i], PRINT_JSON);
        }
        kr_print_str(print, "]");
        return;
    }
    kr_print_str(print, "(");
    for (size_t i = 0; i < o->len; i++) {
        if (i > 0) {
            kr_print_str(print, ", ");
        }
        // Items print as their repr whatever kind was asked for, so a string inside a tuple keeps
        // its quotes.
        kr_obj_print_helper(print, o->items[i], PRINT_REPR);
    }
    // The comma tells a tuple of one item, (5,), from a number in parentheses, (5).
    if (o->len == 1) {
        kr_print_str(print, ",");
    }
    kr_print_str(print, ")");
}

// --- operators ---------------------------------------------------------------------------------------
kr_obj_t kr_obj_tuple_unary_op(kr_unary_op_t op, kr_obj_t self_in) {
    kr_obj_tuple_t *self = KR_OBJ_TO_PTR(self_in);
    switch (op) {
        case KR_UNARY_OP_BOOL:
            return kr_obj_new_bool(self->len != 0);
        case KR_UNARY_OP_LEN:
            return KR_OBJ_NEW_SMALL_INT((kr_int_t)self->len);
        case KR_UNARY_OP_HASH: {
            // Wrapping sum of the items' hashes, seeded with the empty tuple's address.
            kr_uint_t h = (kr_uint_t)kr_obj_from_ptr(&kr_const_empty_tuple_obj);
            for (size_t i = 0; i < self->len; i++) {
                // Addition ignores order, so (1, 2) and (2, 1) get the same hash and are told
                // apart by comparison.
                h += (kr_uint_t)KR_OBJ_SMALL_INT_VALUE(kr_unary_op(KR_UNARY_OP_HASH, self->items[i]));
            }
            return KR_OBJ_NEW_SMALL_INT((kr_int_t)h);
        }
        default:
            return KR_OBJ_NULL;
    }
}

// The left operand is read directly as a tuple record, while the right one goes through
// tuple_subclass_helper. A null return means that this operator does not handle the operands.
kr_obj_t kr_obj_tuple_binary_op(kr_binary_op_t op, kr_obj_t lhs_in, kr_obj_t rhs_in) {
    kr_obj_tuple_t *lhs = KR_OBJ_TO_PTR(lhs_in);
    switch (op) {
        case KR_BINARY_OP_LESS:
        case KR_BINARY_OP_MORE:
        case KR_BINARY_OP_EQUAL:
        case KR_BINARY_OP_LESS_EQUAL:
        case KR_BINARY_OP_MORE_EQUAL: {
            kr_obj_tuple_t *rhs = tuple_subclass_helper(rhs_in);
            if (rhs == nullptr) {
                return KR_OBJ_NULL;
            }
            return kr_obj_new_bool(kr_seq_cmp_objs(op, lhs->items, lhs->len, rhs->items, rhs->len));
        }
        // The in-place form also builds a new tuple, so other references to the left operand see
        // no change.
        case KR_BINARY_OP_ADD:
        case KR_BINARY_OP_INPLACE_ADD: {
            kr_obj_tuple_t *rhs = tuple_subclass_helper(rhs_in);
            if (rhs == nullptr) {
                return KR_OBJ_NULL;
            }
            kr_obj_t res_in = kr_obj_new_tuple(lhs->len + rhs->len, nullptr);
            // Two empty operands give the shared constant, which must not be written. Otherwise
            // lengths 2 and 3 give 5 slots, with the right operand's items starting at index 2.
            if (res_in != kr_const_empty_tuple) {
                kr_obj_tuple_t *res = KR_OBJ_TO_PTR(res_in);
                std::memcpy(res->items, lhs->items, lhs->len * sizeof(kr_obj_t));
                std::memcpy(res->items + lhs->len, rhs->items, rhs->len * sizeof(kr_obj_t));
            }
            return res_in;
        }
        case KR_BINARY_OP_MULTIPLY:
        case KR_BINARY_OP_INPLACE_MULTIPLY: {
            kr_int_t n;
            if (!kr_obj_get_int_maybe(rhs_in, &n)) {
                return KR_OBJ_NULL;
            }
            // Besides giving the empty result for zero and negative counts, this keeps a negative
            // n from becoming a huge size_t below.
            if (n <= 0) {
                return kr_const_empty_tuple;
            }
            // The first factor here is the number of items, not a byte size, so the result is the
            // length of the new tuple.
            size_t new_len = kr_seq_multiply_len(lhs->len, (size_t)n);
            kr_obj_t res_in = kr_obj_new_tuple(new_len, nullptr);
            // An empty tuple repeated any number of times has length zero and is the shared
            // constant again.
            if (res_in != kr_const_empty_tuple) {
                kr_obj_tuple_t *res = KR_OBJ_TO_PTR(res_in);
                kr_seq_multiply(lhs->items, sizeof(kr_obj_t), lhs->len, (size_t)n, res->items);
            }
            return res_in;
        }
        default:
            return KR_OBJ_NULL;
    }
}

kr_obj_t kr_obj_tuple_subscr(kr_obj_t self_in, kr_obj_t index, kr_obj_t value) {
    // The marker stands for a read. Storing or deleting an item is turned down with null, since
    // tuples cannot change.
    if (value != KR_OBJ_MARKER) {
        return KR_OBJ_NULL;
    }
    // An instance of a class derived from tuple may be handed over as itself.
    kr_obj_tuple_t *self = tuple_subclass_helper(self_in);
    if (kr_obj_is_exact_type(index, &kr_type_slice)) {
        // A slice of step 1 is a new plain tuple of the run; other steps are refused.
        kr_bound_slice_t b;
        if (!kr_seq_get_fast_slice_indexes(self->len, index, &b)) {
            kr_raise_NotImplementedError(KR_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        // stop is exclusive: bounds 1 and 3 copy two items, beginning at index 1. An empty run
        // gives the shared empty tuple.
        return kr_obj_new_tuple((size_t)(b.stop - b.start), self->items + b.start);
    }
    // kr_get_index must return an index within the length, because the item is read without a
    // further check.
    size_t i = kr_get_index(self->base.type, self->len, index, false);
    return self->items[i];
}

// --- iteration ---------------------------------------------------------------------------------------------
kr_obj_t tuple_it_iternext(kr_obj_t self_in) {
    kr_obj_tuple_it_t *it = KR_OBJ_TO_PTR(self_in);
    // The sequence is taken as a tuple record without tuple_subclass_helper, so the iterator must
    // be made over an object with that layout.
    kr_obj_tuple_t *t = KR_OBJ_TO_PTR(it->seq);
    // cur stays at the length once the items run out, so further calls keep returning null.
    if (it->cur >= t->len) {
        return KR_OBJ_NULL;
    }
    return t->items[it->cur++];
}

kr_obj_t kr_obj_tuple_getiter(kr_obj_t o_in, kr_obj_iter_buf_t *iter_buf) {
    return kr_obj_seq_it_init(iter_buf, tuple_it_iternext, o_in);
}

// --- attribute tuples ------------------------------------------------------------------------------------
// The pointer to the field names stands behind the items, at the next
// pointer-aligned address (as the record of KR_DEFINE_ATTRTUPLE lays it out).
static const qstr *attrtuple_fields(kr_obj_tuple_t *o) {
    uintptr_t p = (uintptr_t)&o->items[o->len];
    // Adding the alignment less one and clearing the low bits rounds up, and leaves an aligned
    // address as it is. With alignment 8, 0x1014 becomes 0x1018. This needs a record that really
    // has the pointer there; a plain tuple has none.
    p = (p + alignof(const qstr *) - 1) & ~(uintptr_t)(alignof(const qstr *) - 1);
    return *(const qstr *const *)p;
}

// fields must hold at least o->len names, in item order. They come as an argument, so this printer
// does not depend on the pointer behind the items.
void kr_obj_attrtuple_print_helper(const kr_print_t *print, const qstr *fields, kr_obj_tuple_t *o) {
    kr_print_str(print, "(");
    for (size_t i = 0; i < o->len; i++) {
        if (i > 0) {
            kr_print_str(print, ", ");
        }
        kr_printf(print, "%q=", fields[i]);
        kr_obj_print_helper(print, o->items[i], PRINT_REPR);
    }
    kr_print_str(print, ")");
}

static void kr_obj_attrtuple_print(const kr_print_t *print, kr_obj_t o_in, kr_print_kind_t kind) {
    (void)kind;
    kr_obj_tuple_t *o = KR_OBJ_TO_PTR(o_in);
    kr_obj_attrtuple_print_helper(print, attrtuple_fields(o), o);
}

static void kr_obj_attrtuple_attr(kr_obj_t self_in, qstr attr, kr_obj_t *dest) {
    if (dest[0] != KR_OBJ_NULL) {
        return;  // read-only
    }
    kr_obj_tuple_t *self = KR_OBJ_TO_PTR(self_in);
    const qstr *fields = attrtuple_fields(self);
    for (size_t i = 0; i < self->len; i++) {
        // Field names are interned, so comparing the numbers compares the names. When none
        // matches, dest[0] stays null and the attribute counts as not found.
        if (fields[i] == attr) {
            dest[0] = self->items[i];
            return;
        }
    }
}

// This type has no constructor slot and no method table of its own. Sums, repetitions and slices
// of its instances come from kr_obj_new_tuple and are therefore plain tuples without field names.
KR_DEFINE_CONST_OBJ_TYPE(kr_type_attrtuple, KR_QSTR_tuple, 0, KR_SLOT(print, kr_obj_attrtuple_print),
                         KR_SLOT(unary_op, kr_obj_tuple_unary_op), KR_SLOT(binary_op, kr_obj_tuple_binary_op),
                         KR_SLOT(attr, kr_obj_attrtuple_attr), KR_SLOT(subscr, kr_obj_tuple_subscr),
                         KR_SLOT(iter, kr_obj_tuple_getiter));

// --- methods -----------------------------------------------------------------------------------------------
// The methods are also bound to instances of classes derived from tuple, whose
// record is not a tuple: they work on the native tuple part.
static kr_obj_t tuple_count(kr_obj_t self_in, kr_obj_t value) {
    kr_obj_tuple_t *self = tuple_subclass_helper(self_in);
    // The helper expects the address of an array pointer because a list may move its items. A
    // tuple's array stays put, so a local copy of the pointer is enough.
    kr_obj_t *items = self->items;
    return kr_seq_count_obj(&items, &self->len, value);
}
static KR_DEFINE_CONST_FUN_OBJ_2(tuple_count_obj, tuple_count);

static kr_obj_t tuple_index(size_t n_args, const kr_obj_t *args) {
    kr_obj_tuple_t *self = tuple_subclass_helper(args[0]);
    kr_obj_t *items = self->items;
    return kr_seq_index_obj(&items, &self->len, n_args, args);
}
// The two to four arguments are the tuple, the value, and the optional start and stop read by
// kr_seq_index_obj.
static KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tuple_index_obj, 2, 4, tuple_index);

static const kr_rom_map_elem_t tuple_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_count), KR_ROM_PTR(&tuple_count_obj)},
    {KR_ROM_QSTR(KR_QSTR_index), KR_ROM_PTR(&tuple_index_obj)},
};
static KR_DEFINE_CONST_DICT(tuple_locals_dict, tuple_locals_dict_table);

KR_DEFINE_CONST_OBJ_TYPE(kr_type_tuple, KR_QSTR_tuple, KR_TF_JSON_PRINT, KR_SLOT(make_new, kr_obj_tuple_make_new),
                         KR_SLOT(print, kr_obj_tuple_print), KR_SLOT(unary_op, kr_obj_tuple_unary_op),
                         KR_SLOT(binary_op, kr_obj_tuple_binary_op), KR_SLOT(subscr, kr_obj_tuple_subscr),
                         KR_SLOT(iter, kr_obj_tuple_getiter),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&tuple_locals_dict));
