// dict and OrderedDict: one record over a map (hashed, or ordered for
// OrderedDict); native construction, store, get and delete; the table walk;
// the constructor with update semantics; print, len/bool, ==, in and subscripts.
#include "py/objdict.h"

#include "py/krprint.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/runtime.h"

constinit const kr_obj_dict_t kr_const_empty_dict_obj = {{&kr_type_dict}, {0, 1, 1, 0, 0, nullptr}};

// --- native operations --------------------------------------------------------------------------
kr_obj_t kr_obj_new_dict(size_t n) {
    kr_obj_dict_t *o = kr_obj_malloc(kr_obj_dict_t, &kr_type_dict);
    kr_map_init(&o->map, n);
    return KR_OBJ_FROM_PTR(o);
}

void kr_obj_dict_init(kr_obj_dict_t *dict, size_t n) {
    dict->base.type = &kr_type_dict;
    kr_map_init(&dict->map, n);
}

size_t kr_obj_dict_len(kr_obj_t self_in) {
    kr_obj_dict_t *self = KR_OBJ_TO_PTR(self_in);
    return self->map.used;
}

static void ensure_not_fixed(kr_obj_dict_t *dict) {
    if (dict->map.is_fixed) {
        kr_raise_TypeError(nullptr);
    }
}

kr_obj_t kr_obj_dict_store(kr_obj_t self_in, kr_obj_t key, kr_obj_t value) {
    kr_obj_dict_t *self = KR_OBJ_TO_PTR(self_in);
    ensure_not_fixed(self);
    kr_map_lookup(&self->map, key, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return self_in;
}

kr_obj_t kr_obj_dict_get(kr_obj_t self_in, kr_obj_t key) {
    kr_obj_dict_t *self = KR_OBJ_TO_PTR(self_in);
    kr_map_elem_t *elem = kr_map_lookup(&self->map, key, KR_MAP_LOOKUP);
    if (elem == nullptr) {
        kr_raise_type_arg(&kr_type_KeyError, key);
    }
    return elem->value;
}

kr_obj_t kr_obj_dict_delete(kr_obj_t self_in, kr_obj_t key) {
    kr_obj_dict_t *self = KR_OBJ_TO_PTR(self_in);
    ensure_not_fixed(self);
    if (kr_map_lookup(&self->map, key, KR_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
        kr_raise_type_arg(&kr_type_KeyError, key);
    }
    return self_in;
}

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

bool kr_obj_is_dict_or_ordereddict(kr_obj_t o) {
    if (!kr_obj_is_obj(o) || o == KR_OBJ_NULL) {
        return false;
    }
    const kr_obj_type_t *t = ((const kr_obj_base_t *)KR_OBJ_TO_PTR(o))->type;
    return KR_OBJ_TYPE_HAS_SLOT(t, make_new) && KR_OBJ_TYPE_GET_SLOT(t, make_new) == kr_obj_dict_make_new;
}

// --- update and construction ---------------------------------------------------------------------------
static void dict_update(size_t n_args, const kr_obj_t *args, kr_map_t *kwargs) {
    kr_obj_dict_t *self = KR_OBJ_TO_PTR(args[0]);
    ensure_not_fixed(self);
    kr_arg_check_num(n_args, kwargs->used, 1, 2, true);
    if (n_args == 2) {
        kr_obj_t other = args[1];
        if (kr_obj_is_dict_or_ordereddict(other)) {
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
                kr_obj_t value = key == KR_OBJ_NULL ? KR_OBJ_NULL : kr_iternext(pair_iter);
                if (value == KR_OBJ_NULL || kr_iternext(pair_iter) != KR_OBJ_NULL) {
                    kr_raise_ValueError(KR_ERROR_TEXT("dict update sequence has wrong length"));
                }
                kr_map_lookup(&self->map, key, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
            }
        }
    }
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
        dict->map.is_ordered = 1;
    }
    if (n_args > 0 || n_kw > 0) {
        // update(dict, *args, **kw); more than one positional argument is refused
        // with update's own count error.
        if (n_args > 1) {
            kr_arg_check_num(n_args + 1, n_kw, 1, 2, true);
        }
        kr_map_t kwargs;
        kr_map_init_fixed_table(&kwargs, n_kw, args + n_args);
        kr_obj_t upd_args[2] = {dict_out, n_args == 1 ? args[0] : KR_OBJ_NULL};
        dict_update(n_args + 1, upd_args, &kwargs);
    }
    return dict_out;
}

// --- slots -------------------------------------------------------------------------------------------------
void kr_obj_dict_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    (void)kind;  // every form but JSON prints keys and values as their repr
    kr_obj_dict_t *self = KR_OBJ_TO_PTR(self_in);
    bool has_prefix = self->base.type != &kr_type_dict;
    if (has_prefix) {
        kr_printf(print, "%q(", (qstr)self->base.type->name);
    }
    kr_print_str(print, "{");
    size_t cur = 0;
    kr_map_elem_t *elem;
    bool first = true;
    while ((elem = dict_iter_next(self, &cur)) != nullptr) {
        if (!first) {
            kr_print_str(print, ", ");
        }
        first = false;
        kr_obj_print_helper(print, elem->key, PRINT_REPR);
        kr_print_str(print, ": ");
        kr_obj_print_helper(print, elem->value, PRINT_REPR);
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
            return KR_OBJ_NEW_SMALL_INT((kr_int_t)self->map.used);
        default:
            return KR_OBJ_NULL;
    }
}

static bool dict_equal(kr_obj_t lhs_in, kr_obj_t rhs_in) {
    kr_obj_dict_t *lhs = KR_OBJ_TO_PTR(lhs_in);
    if (kr_obj_is_exact_type(lhs_in, &kr_type_ordereddict) && kr_obj_is_exact_type(rhs_in, &kr_type_ordereddict)) {
        // Same entries in the same order.
        kr_obj_dict_t *rhs = KR_OBJ_TO_PTR(rhs_in);
        size_t c1 = 0, c2 = 0;
        for (;;) {
            kr_map_elem_t *e1 = dict_iter_next(lhs, &c1);
            kr_map_elem_t *e2 = dict_iter_next(rhs, &c2);
            if (e1 == nullptr || e2 == nullptr) {
                return e1 == e2;
            }
            if (!kr_obj_equal(e1->key, e2->key) || !kr_obj_equal(e1->value, e2->value)) {
                return false;
            }
        }
    }
    if (!kr_obj_is_exact_type(rhs_in, &kr_type_dict)) {
        return false;
    }
    kr_obj_dict_t *rhs = KR_OBJ_TO_PTR(rhs_in);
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
            return kr_obj_new_bool(kr_map_lookup(&lhs->map, rhs_in, KR_MAP_LOOKUP) != nullptr);
        default:
            return KR_OBJ_NULL;
    }
}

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

KR_DEFINE_CONST_OBJ_TYPE(kr_type_dict, KR_QSTR_dict, KR_TF_JSON_PRINT, KR_SLOT(make_new, kr_obj_dict_make_new),
                         KR_SLOT(print, kr_obj_dict_print), KR_SLOT(unary_op, dict_unary_op),
                         KR_SLOT(binary_op, dict_binary_op), KR_SLOT(subscr, kr_obj_dict_subscr));

KR_DEFINE_CONST_OBJ_TYPE(kr_type_ordereddict, KR_QSTR_OrderedDict, KR_TF_JSON_PRINT,
                         KR_SLOT(make_new, kr_obj_dict_make_new), KR_SLOT(print, kr_obj_dict_print),
                         KR_SLOT(unary_op, dict_unary_op), KR_SLOT(binary_op, dict_binary_op),
                         KR_SLOT(subscr, kr_obj_dict_subscr), KR_SLOT(parent, &kr_type_dict));
