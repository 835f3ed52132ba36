// The list type: record with a separate, collector-scanned item array whose
// capacity follows a fixed policy; native construction, append and access;
// print, operators, integer subscripts and the list iterator.
#include "py/objlist.h"

#include <cstring>

#include "py/krprint.h"
#include "py/objexcept.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// --- construction -----------------------------------------------------------------------------
void kr_obj_list_init(kr_obj_list_t *o, size_t n) {
    o->base.type = &kr_type_list;
    o->alloc = n < 4 ? 4 : n;
    o->len = n;
    // New heap blocks come zeroed: the slots past the length are null.
    o->items = m_new(kr_obj_t, o->alloc);
}

static kr_obj_list_t *list_new(size_t n) {
    kr_obj_list_t *o = kr_obj_malloc(kr_obj_list_t, &kr_type_list);
    kr_obj_list_init(o, n);
    return o;
}

kr_obj_t kr_obj_new_list(size_t n, const kr_obj_t *items) {
    kr_obj_list_t *o = list_new(n);
    if (items != nullptr) {
        std::memcpy(o->items, items, n * sizeof(kr_obj_t));
    }
    return KR_OBJ_FROM_PTR(o);
}

void kr_obj_list_get(kr_obj_t self_in, size_t *len, kr_obj_t **items) {
    kr_obj_list_t *self = KR_OBJ_TO_PTR(self_in);
    *len = self->len;
    *items = self->items;
}

void kr_obj_list_set_len(kr_obj_t self_in, size_t len) {
    kr_obj_list_t *self = KR_OBJ_TO_PTR(self_in);
    self->len = len;
}

kr_obj_t kr_obj_list_append(kr_obj_t self_in, kr_obj_t arg) {
    kr_obj_list_t *self = KR_OBJ_TO_PTR(self_in);
    if (self->len >= self->alloc) {
        self->items = m_renew(kr_obj_t, self->items, self->alloc, self->alloc * 2);
        self->alloc *= 2;
        std::memset(self->items + self->len + 1, 0, (self->alloc - self->len - 1) * sizeof(kr_obj_t));
    }
    self->items[self->len++] = arg;
    return kr_const_none;
}

static void list_extend_from_iter(kr_obj_t list, kr_obj_t iterable) {
    kr_obj_t iter = kr_getiter(iterable, nullptr);
    kr_obj_t item;
    while ((item = kr_iternext(iter)) != KR_OBJ_NULL) {
        kr_obj_list_append(list, item);
    }
}

static kr_obj_t kr_obj_list_make_new(const kr_obj_type_t *type_in, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    (void)type_in;
    kr_arg_check_num(n_args, n_kw, 0, 1, false);
    kr_obj_t list = kr_obj_new_list(0, nullptr);
    if (n_args == 1) {
        list_extend_from_iter(list, args[0]);
    }
    return list;
}

// Removes the item at position (below the length) and halves the capacity
// when the list has become less than half full.
static kr_obj_t list_pop_at(kr_obj_list_t *self, size_t position) {
    kr_obj_t item = self->items[position];
    self->len--;
    std::memmove(self->items + position, self->items + position + 1, (self->len - position) * sizeof(kr_obj_t));
    self->items[self->len] = KR_OBJ_NULL;
    if (self->alloc > 4 && 2 * self->len < self->alloc) {
        self->items = m_renew(kr_obj_t, self->items, self->alloc, self->alloc / 2);
        self->alloc /= 2;
    }
    return item;
}

// --- slots --------------------------------------------------------------------------------------
static void list_print(const kr_print_t *print, kr_obj_t o_in, kr_print_kind_t kind) {
    (void)kind;  // every form but JSON prints items as their repr
    kr_obj_list_t *o = KR_OBJ_TO_PTR(o_in);
    kr_print_str(print, "[");
    // The length is read again before every item: printing an item may run code.
    for (size_t i = 0; i < o->len; i++) {
        if (i > 0) {
            kr_print_str(print, ", ");
        }
        kr_obj_print_helper(print, o->items[i], PRINT_REPR);
    }
    kr_print_str(print, "]");
}

static kr_obj_t list_unary_op(kr_unary_op_t op, kr_obj_t self_in) {
    kr_obj_list_t *self = KR_OBJ_TO_PTR(self_in);
    switch (op) {
        case KR_UNARY_OP_BOOL:
            return kr_obj_new_bool(self->len != 0);
        case KR_UNARY_OP_LEN:
            return KR_OBJ_NEW_SMALL_INT((kr_int_t)self->len);
        default:
            return KR_OBJ_NULL;
    }
}

static kr_obj_t list_binary_op(kr_binary_op_t op, kr_obj_t lhs_in, kr_obj_t rhs_in) {
    kr_obj_list_t *lhs = KR_OBJ_TO_PTR(lhs_in);
    bool rhs_is_list = kr_obj_is_exact_type(rhs_in, &kr_type_list);
    switch (op) {
        case KR_BINARY_OP_EQUAL:
            if (!rhs_is_list) {
                return kr_const_false;
            }
            [[fallthrough]];
        case KR_BINARY_OP_LESS:
        case KR_BINARY_OP_MORE:
        case KR_BINARY_OP_LESS_EQUAL:
        case KR_BINARY_OP_MORE_EQUAL: {
            if (!rhs_is_list) {
                return KR_OBJ_NULL;
            }
            kr_obj_list_t *rhs = KR_OBJ_TO_PTR(rhs_in);
            return kr_obj_new_bool(kr_seq_cmp_objs(op, lhs->items, lhs->len, rhs->items, rhs->len));
        }
        case KR_BINARY_OP_INPLACE_ADD:
            if (rhs_is_list) {
                kr_obj_list_t *rhs = KR_OBJ_TO_PTR(rhs_in);
                size_t m = rhs->len;
                if (lhs->len + m > lhs->alloc) {
                    size_t new_alloc = lhs->len + m + 4;
                    lhs->items = m_renew(kr_obj_t, lhs->items, lhs->alloc, new_alloc);
                    std::memset(lhs->items + lhs->len + m, 0, 4 * sizeof(kr_obj_t));
                    lhs->alloc = new_alloc;
                }
                std::memcpy(lhs->items + lhs->len, rhs->items, m * sizeof(kr_obj_t));
                lhs->len += m;
            } else {
                list_extend_from_iter(lhs_in, rhs_in);
            }
            return lhs_in;
        case KR_BINARY_OP_ADD: {
            if (!rhs_is_list) {
                return KR_OBJ_NULL;
            }
            kr_obj_list_t *rhs = KR_OBJ_TO_PTR(rhs_in);
            kr_obj_list_t *res = list_new(lhs->len + rhs->len);
            std::memcpy(res->items, lhs->items, lhs->len * sizeof(kr_obj_t));
            std::memcpy(res->items + lhs->len, rhs->items, rhs->len * sizeof(kr_obj_t));
            return KR_OBJ_FROM_PTR(res);
        }
        case KR_BINARY_OP_MULTIPLY: {
            kr_int_t n;
            if (!kr_obj_get_int_maybe(rhs_in, &n)) {
                return KR_OBJ_NULL;
            }
            if (n < 0) {
                n = 0;
            }
            size_t new_len = kr_seq_multiply_len(lhs->len, (size_t)n);
            kr_obj_list_t *res = list_new(new_len);
            kr_seq_multiply(lhs->items, sizeof(kr_obj_t), lhs->len, (size_t)n, res->items);
            return KR_OBJ_FROM_PTR(res);
        }
        default:
            return KR_OBJ_NULL;
    }
}

static kr_obj_t list_subscr(kr_obj_t self_in, kr_obj_t index, kr_obj_t value) {
    kr_obj_list_t *self = KR_OBJ_TO_PTR(self_in);
    // Slices come with the slice type; an index names one item.
    size_t i = kr_get_index(self->base.type, self->len, index, false);
    if (value == KR_OBJ_MARKER) {
        return self->items[i];
    }
    if (value == KR_OBJ_NULL) {
        list_pop_at(self, i);
    } else {
        self->items[i] = value;
    }
    return kr_const_none;
}

static kr_obj_t list_it_iternext(kr_obj_t self_in) {
    kr_obj_seq_it_t *it = KR_OBJ_TO_PTR(self_in);
    kr_obj_list_t *list = KR_OBJ_TO_PTR(it->seq);
    if (it->cur >= list->len) {
        return KR_OBJ_NULL;
    }
    return list->items[it->cur++];
}

kr_obj_t kr_obj_list_getiter(kr_obj_t o_in, kr_obj_iter_buf_t *iter_buf) {
    return kr_obj_seq_it_init(iter_buf, list_it_iternext, o_in);
}

KR_DEFINE_CONST_OBJ_TYPE(kr_type_list, KR_QSTR_list, KR_TF_JSON_PRINT, KR_SLOT(make_new, kr_obj_list_make_new),
                         KR_SLOT(print, list_print), KR_SLOT(unary_op, list_unary_op),
                         KR_SLOT(binary_op, list_binary_op), KR_SLOT(subscr, list_subscr),
                         KR_SLOT(iter, kr_obj_list_getiter));
