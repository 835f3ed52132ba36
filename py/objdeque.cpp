// The deque type: construction, appends and pops at both ends, length and
// truth, indexing, and an iterator built in the caller's storage.
#include "py/objdeque.h"

#include "py/argcheck.h"
#include "py/objexcept.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"

namespace {

// The deque part of self: self itself, or the native part of an instance of a
// class derived from deque (refused while that part is still the placeholder).
// Anything else (deque.append(1, 2)) is refused before a slot is touched.
kr_obj_deque_t *native_deque(kr_obj_t self_in) {
    kr_obj_t d = kr_obj_cast_to_native_base(self_in, &kr_type_deque);
    if (d == KR_OBJ_NULL) {
        kr_arg_validate_type(self_in, &kr_type_deque, KR_QSTR_self);
    }
    kr_obj_assert_native_inited(d);
    return (kr_obj_deque_t *)KR_OBJ_TO_PTR(d);
}

kr_uint_t deque_len(const kr_obj_deque_t *d) {
    return d->i_put >= d->i_get ? d->i_put - d->i_get : d->i_put + d->alloc - d->i_get;
}

kr_uint_t deque_next(const kr_obj_deque_t *d, kr_uint_t i) { return i + 1 == d->alloc ? 0 : i + 1; }
kr_uint_t deque_prev(const kr_obj_deque_t *d, kr_uint_t i) { return i == 0 ? d->alloc - 1 : i - 1; }

kr_obj_t deque_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    kr_arg_check_num(n_args, n_kw, 2, 3, false);
    kr_int_t maxlen = kr_obj_get_int(args[1]);
    if (maxlen < 0) {
        kr_raise_ValueError(nullptr);
    }
    kr_obj_deque_t *o = (kr_obj_deque_t *)kr_obj_malloc_helper(sizeof(kr_obj_deque_t), type);
    o->alloc = (kr_uint_t)maxlen + 1;
    o->i_get = o->i_put = 0;
    // A 64-bit byte count: an impossible size reaches the allocator unwrapped and is refused.
    o->items = (kr_obj_t *)m_malloc((size_t)o->alloc * sizeof(kr_obj_t));
    if (n_args > 2) {
        o->flags = (kr_uint_t)kr_obj_get_int(args[2]);
    }
    kr_obj_deque_extend(KR_OBJ_FROM_PTR(o), args[0]);
    return KR_OBJ_FROM_PTR(o);
}

kr_obj_t deque_unary_op(kr_unary_op_t op, kr_obj_t self_in) {
    kr_obj_deque_t *d = native_deque(self_in);
    switch (op) {
        case KR_UNARY_OP_BOOL:
            return kr_obj_new_bool(d->i_get != d->i_put);
        case KR_UNARY_OP_LEN:
            return KR_OBJ_NEW_SMALL_INT((kr_int_t)deque_len(d));
        default:
            return KR_OBJ_NULL;
    }
}

kr_obj_t deque_subscr(kr_obj_t self_in, kr_obj_t index, kr_obj_t value) {
    if (value == KR_OBJ_NULL) {
        return KR_OBJ_NULL;  // deletion is not supported
    }
    kr_obj_deque_t *d = native_deque(self_in);
    size_t i = kr_get_index(d->base.type, deque_len(d), index, false);
    size_t slot = d->i_get + i;
    if (slot >= d->alloc) {
        slot -= d->alloc;
    }
    if (value == KR_OBJ_MARKER) {
        return d->items[slot];
    }
    d->items[slot] = value;
    return kr_const_none;
}

kr_obj_t deque_pop(kr_obj_t self_in) {
    kr_obj_deque_t *d = native_deque(self_in);
    if (d->i_get == d->i_put) {
        kr_raise_IndexError(KR_ERROR_TEXT("empty"));
    }
    d->i_put = deque_prev(d, d->i_put);
    kr_obj_t item = d->items[d->i_put];
    d->items[d->i_put] = KR_OBJ_NULL;
    return item;
}

kr_obj_t deque_popleft(kr_obj_t self_in) {
    kr_obj_deque_t *d = native_deque(self_in);
    if (d->i_get == d->i_put) {
        kr_raise_IndexError(KR_ERROR_TEXT("empty"));
    }
    kr_obj_t item = d->items[d->i_get];
    d->items[d->i_get] = KR_OBJ_NULL;
    d->i_get = deque_next(d, d->i_get);
    return item;
}

// --- iteration ------------------------------------------------------------------------------------
// The position iterator over the deque's ring, starting at its get position.
typedef kr_obj_seq_it_t kr_obj_deque_it_t;

kr_obj_t deque_it_iternext(kr_obj_t self_in) {
    kr_obj_deque_it_t *self = KR_OBJ_TO_PTR(self_in);
    kr_obj_deque_t *d = native_deque(self->seq);
    if (self->cur == d->i_put) {
        return KR_OBJ_NULL;
    }
    kr_obj_t o = d->items[self->cur];
    self->cur = deque_next(d, self->cur);
    return o;
}

kr_obj_t kr_obj_new_deque_it(kr_obj_t self_in, kr_obj_iter_buf_t *iter_buf) {
    kr_obj_deque_t *d = native_deque(self_in);
    kr_obj_t it = kr_obj_seq_it_init(iter_buf, deque_it_iternext, KR_OBJ_FROM_PTR(d));
    ((kr_obj_deque_it_t *)iter_buf)->cur = (kr_uint_t)d->i_get;
    return it;
}

// When [iterable] walks [d] itself (the deque, or an iterator over it), the
// items still ahead of that walk, copied into a tuple; else KR_OBJ_NULL.
// Appending while walking the same ring would never reach its end.
kr_obj_t deque_self_snapshot(kr_obj_deque_t *d, kr_obj_t iterable) {
    kr_uint_t cur;
    if (kr_obj_cast_to_native_base(iterable, &kr_type_deque) == KR_OBJ_FROM_PTR(d)) {
        cur = d->i_get;
    } else if (kr_obj_is_exact_type(iterable, &kr_type_polymorph_iter) &&
               ((kr_obj_deque_it_t *)KR_OBJ_TO_PTR(iterable))->iternext == deque_it_iternext &&
               ((kr_obj_deque_it_t *)KR_OBJ_TO_PTR(iterable))->seq == KR_OBJ_FROM_PTR(d)) {
        kr_obj_deque_it_t *it = KR_OBJ_TO_PTR(iterable);
        cur = it->cur;
        it->cur = d->i_put;  // the copy consumes what the iterator had left
    } else {
        return KR_OBJ_NULL;
    }
    size_t n = 0;
    for (kr_uint_t i = cur; i != d->i_put; i = deque_next(d, i)) {
        n++;
    }
    kr_obj_t copy = kr_obj_new_tuple(n, nullptr);
    if (n > 0) {
        kr_obj_tuple_t *t = KR_OBJ_TO_PTR(copy);
        size_t k = 0;
        for (kr_uint_t i = cur; i != d->i_put; i = deque_next(d, i)) {
            t->items[k++] = d->items[i];
        }
    }
    return copy;
}

}  // namespace

kr_obj_t kr_obj_deque_append(kr_obj_t self_in, kr_obj_t arg) {
    kr_obj_deque_t *d = native_deque(self_in);
    kr_uint_t new_i_put = deque_next(d, d->i_put);
    if ((d->flags & 1) && new_i_put == d->i_get) {
        kr_raise_IndexError(KR_ERROR_TEXT("full"));
    }
    d->items[d->i_put] = arg;
    d->i_put = new_i_put;
    if (d->i_put == d->i_get) {
        d->i_get = deque_next(d, d->i_get);  // full: the leftmost item is dropped
    }
    return kr_const_none;
}

kr_obj_t kr_obj_deque_appendleft(kr_obj_t self_in, kr_obj_t arg) {
    kr_obj_deque_t *d = native_deque(self_in);
    kr_uint_t new_i_get = deque_prev(d, d->i_get);
    if ((d->flags & 1) && new_i_get == d->i_put) {
        kr_raise_IndexError(KR_ERROR_TEXT("full"));
    }
    d->i_get = new_i_get;
    d->items[new_i_get] = arg;
    if (new_i_get == d->i_put) {
        d->i_put = deque_prev(d, d->i_put);  // full: the rightmost item is dropped
    }
    return kr_const_none;
}

kr_obj_t kr_obj_deque_extend(kr_obj_t self_in, kr_obj_t iterable) {
    kr_obj_deque_t *d = native_deque(self_in);
    kr_obj_t snapshot = deque_self_snapshot(d, iterable);
    if (snapshot != KR_OBJ_NULL) {
        iterable = snapshot;
    }
    kr_obj_iter_buf_t iter_buf;
    kr_obj_t iter = kr_getiter(iterable, &iter_buf);
    kr_obj_t item;
    while ((item = kr_iternext(iter)) != KR_OBJ_NULL) {
        kr_obj_deque_append(self_in, item);
    }
    return kr_const_none;
}

static KR_DEFINE_CONST_FUN_OBJ_2(deque_append_obj, kr_obj_deque_append);
static KR_DEFINE_CONST_FUN_OBJ_2(deque_appendleft_obj, kr_obj_deque_appendleft);
static KR_DEFINE_CONST_FUN_OBJ_2(deque_extend_obj, kr_obj_deque_extend);
static KR_DEFINE_CONST_FUN_OBJ_1(deque_pop_obj, deque_pop);
static KR_DEFINE_CONST_FUN_OBJ_1(deque_popleft_obj, deque_popleft);

static const kr_rom_map_elem_t deque_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_append), KR_ROM_PTR(&deque_append_obj)},
    {KR_ROM_QSTR(KR_QSTR_appendleft), KR_ROM_PTR(&deque_appendleft_obj)},
    {KR_ROM_QSTR(KR_QSTR_extend), KR_ROM_PTR(&deque_extend_obj)},
    {KR_ROM_QSTR(KR_QSTR_pop), KR_ROM_PTR(&deque_pop_obj)},
    {KR_ROM_QSTR(KR_QSTR_popleft), KR_ROM_PTR(&deque_popleft_obj)},
};
static KR_DEFINE_CONST_DICT(deque_locals_dict, deque_locals_dict_table);

KR_DEFINE_CONST_OBJ_TYPE(kr_type_deque, KR_QSTR_deque, 0, KR_SLOT(make_new, deque_make_new),
                         KR_SLOT(unary_op, deque_unary_op), KR_SLOT(subscr, deque_subscr),
                         KR_SLOT(iter, kr_obj_new_deque_it),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&deque_locals_dict));
