// The list type: record with a separate, collector-scanned item array whose
// capacity follows a fixed policy; native construction, append and access;
// print, operators, subscripts with slices, the methods and sorting, and the
// list iterator.
#include "py/objlist.h"

#include <algorithm>
#include <cstring>

#include "py/krprint.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/argcheck.h"
#include "py/bc.h"
#include "py/bc0.h"
#include "py/nlr.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/cstack.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "py/sequence.h"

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

kr_obj_t kr_obj_new_list_as_appended(size_t n) {
    // Appends to an empty list double its 4 slots whenever it is full.
    size_t alloc = 4;
    while (alloc < n) {
        alloc *= 2;
    }
    kr_obj_list_t *o = list_new(alloc);
    o->len = n;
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
    if (n_args == 1 && (kr_obj_is_exact_type(args[0], &kr_type_list) || kr_obj_is_exact_type(args[0], &kr_type_tuple))) {
        // Iterating an exact list or tuple runs no code, so the appends come
        // to one copy into the capacity they would have left.
        size_t n;
        kr_obj_t *items;
        kr_obj_get_array(args[0], &n, &items);
        kr_obj_t list = kr_obj_new_list_as_appended(n);
        if (n != 0) {
            std::memcpy(((kr_obj_list_t *)KR_OBJ_TO_PTR(list))->items, items, n * sizeof(kr_obj_t));
        }
        return list;
    }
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
    // JSON takes its separator from the sink; every other form prints items as
    // their repr.
    const char *separator = ", ";
    if (kind == PRINT_JSON) {
        separator = ((const kr_print_ext_t *)print)->item_separator;
    } else {
        kind = PRINT_REPR;
    }
    kr_obj_list_t *o = KR_OBJ_TO_PTR(o_in);
    kr_print_str(print, "[");
    // The length is read again before every item: printing an item may run code.
    for (size_t i = 0; i < o->len; i++) {
        if (i > 0) {
            kr_print_str(print, separator);
        }
        kr_obj_print_helper(print, o->items[i], kind);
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

static kr_obj_t list_subscr_slice(kr_obj_list_t *self, kr_obj_t index, kr_obj_t value);
static kr_obj_list_t *native_list(kr_obj_t self_in);

static kr_obj_t list_subscr(kr_obj_t self_in, kr_obj_t index, kr_obj_t value) {
    kr_obj_list_t *self = native_list(self_in);
    if (kr_obj_is_exact_type(index, &kr_type_slice)) {
        return list_subscr_slice(self, index, value);
    }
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

// --- native operations --------------------------------------------------------------------------------
// The list part of self: the list itself, or the native part of an instance of
// a class derived from list.
static kr_obj_list_t *native_list(kr_obj_t self_in) {
    kr_obj_t l = kr_obj_cast_to_native_base(self_in, &kr_type_list);
    kr_obj_assert_native_inited(l);
    return (kr_obj_list_t *)KR_OBJ_TO_PTR(l);
}

void kr_obj_list_store(kr_obj_t self_in, kr_obj_t index, kr_obj_t value) {
    kr_obj_list_t *self = native_list(self_in);
    size_t i = kr_get_index(self->base.type, self->len, index, false);
    self->items[i] = value;
}

kr_obj_t kr_obj_list_pop(kr_obj_t self_in, size_t position) {
    kr_obj_list_t *self = native_list(self_in);
    if (self->len == 0) {
        kr_raise_IndexError_varg(KR_ERROR_TEXT("pop from empty %q"), KR_QSTR_list);
    }
    return list_pop_at(self, position);
}

void kr_obj_list_insert(kr_obj_t self_in, size_t position, kr_obj_t item) {
    kr_obj_list_t *self = native_list(self_in);
    kr_obj_list_append(KR_OBJ_FROM_PTR(self), kr_const_none);
    for (size_t i = self->len - 1; i > position; i--) {
        self->items[i] = self->items[i - 1];
    }
    self->items[position] = item;
}

kr_obj_t kr_obj_list_clear(kr_obj_t self_in) {
    kr_obj_list_t *self = native_list(self_in);
    self->len = 0;
    self->items = m_renew(kr_obj_t, self->items, self->alloc, 4);
    self->alloc = 4;
    std::memset(self->items, 0, 4 * sizeof(kr_obj_t));
    return kr_const_none;
}

kr_obj_t kr_obj_list_remove(kr_obj_t self_in, kr_obj_t value) {
    kr_obj_list_t *self = native_list(self_in);
    kr_obj_t args[2] = {KR_OBJ_FROM_PTR(self), value};
    kr_obj_t index = kr_seq_index_obj(&self->items, &self->len, 2, args);
    // Equality may have run code that shortened the list.
    size_t i = kr_get_index(self->base.type, self->len, index, false);
    list_pop_at(self, i);
    return kr_const_none;
}

kr_obj_t kr_obj_new_list_iterator(kr_obj_t list, size_t cur, kr_obj_iter_buf_t *iter_buf) {
    kr_obj_t it = kr_obj_seq_it_init(iter_buf, list_it_iternext, list);
    ((kr_obj_seq_it_t *)iter_buf)->cur = (kr_uint_t)cur;
    return it;
}

// --- slices ----------------------------------------------------------------------------------------------
static kr_obj_t list_subscr_slice(kr_obj_list_t *self, kr_obj_t index, kr_obj_t value) {
    kr_bound_slice_t b;
    bool step_one = kr_seq_get_fast_slice_indexes(self->len, index, &b);
    if (value == KR_OBJ_MARKER) {
        if (!step_one) {
            return kr_seq_extract_slice(self->items, &b);
        }
        return kr_obj_new_list((size_t)(b.stop - b.start), self->items + b.start);
    }
    if (!step_one) {
        kr_raise_NotImplementedError(nullptr);
    }
    if (value == KR_OBJ_NULL) {
        value = kr_const_empty_tuple;
    }
    size_t m;
    kr_obj_t *v;
    kr_obj_get_array(value, &m, &v);
    if (value == KR_OBJ_FROM_PTR(self)) {
        // The items as they stood before the assignment, whatever the resize does.
        v = ((kr_obj_tuple_t *)KR_OBJ_TO_PTR(kr_obj_new_tuple(m, v)))->items;
    }
    size_t start = (size_t)b.start, stop = (size_t)b.stop;
    size_t len = self->len;
    if (m > stop - start) {
        size_t d = m - (stop - start);
        if (len + d > self->alloc) {
            self->items = m_renew(kr_obj_t, self->items, self->alloc, len + d);
            self->alloc = len + d;
        }
        std::memmove(self->items + start + m, self->items + stop, (len - stop) * sizeof(kr_obj_t));
        std::memmove(self->items + start, v, m * sizeof(kr_obj_t));
        self->len = len + d;
    } else {
        size_t d = (stop - start) - m;
        std::memmove(self->items + start, v, m * sizeof(kr_obj_t));
        std::memmove(self->items + start + m, self->items + stop, (len - stop) * sizeof(kr_obj_t));
        std::memset(self->items + len - d, 0, d * sizeof(kr_obj_t));
        self->len = len - d;
    }
    return kr_const_none;
}

// --- sorting ------------------------------------------------------------------------------------------------
// Quicksort over positions lo + 1 .. hi. Items are read through the list at
// every access, so key functions and comparisons that change the list make
// the sort stop with IndexError instead of touching a stale array.
struct list_sort_t {
    kr_obj_list_t *list;
    kr_obj_t key;
    kr_obj_t expected;  // True, or False for a reversed sort
    // Keys already computed (see sort_key): for position i, the item the key
    // was computed from at [2i] and the key at [2i + 1]; null when not kept.
    kr_obj_t *memo = nullptr;
    size_t memo_n = 0;
    // A key function that reads builtins by name (see sort_key_is_pure)
    // keeps its keys while no key is added to a watched map: a program that
    // then binds one of those names in its globals moves the epoch.
    bool memo_watch = false;
    uint32_t memo_epoch = 0;
};

static kr_obj_t *sort_slot(const list_sort_t &s, kr_int_t i) {
    if (i < 0 || (size_t)i >= s.list->len) {
        kr_raise_IndexError_varg(KR_ERROR_TEXT("%q out of range"), KR_QSTR_index);
    }
    return &s.list->items[i];
}

// --- keys computed once where no program can tell -------------------------------------------------
// The key function is called at every comparison. When it is a plain
// function of one parameter whose code cannot reach anything but its
// argument (no names, attributes, calls, stores outside its locals, jumps
// or closures), and the item is a value built only of immutable built-in
// kinds (ints, floats, strs, bytes, None, bools and tuples of them), the call
// runs no Python code of the program's, changes nothing and gives a key that
// compares as any later call's would (a new object each time, or the same
// part of the item). Such an item's key is then computed at its first
// comparison, as before, and kept for the item's position (it moves with the
// item), so the sort reads it instead of calling again. The arrangement, the
// first call of every key (and so any exception it raises) and the keys'
// comparisons stay what they were.
constexpr size_t SORT_MEMO_MIN = 8;          // below this the calls cost little
constexpr size_t PURE_KEY_MAX_INSNS = 64;    // longer key functions are simply called
constexpr int PLAIN_MAX_DEPTH = 4;           // nested tuples deeper than this are called for

static bool sort_op_is_pure(const kr_bc_insn_t &insn) {
    uint8_t op = insn.op;
    if (op >= KR_BC_LOAD_CONST_SMALL_INT_MULTI && op <= KR_BC_LOAD_CONST_SMALL_INT_MULTI + 0x3f) {
        return true;
    }
    if (op >= KR_BC_LOAD_FAST_MULTI && op < KR_BC_STORE_FAST_MULTI + KR_BC_MULTI_LOCALS) {
        return true;  // loads and stores of the function's own locals
    }
    if (op >= KR_BC_UNARY_OP_MULTI && op <= KR_BC_UNARY_OP_MULTI + 3) {
        return true;  // +, -, ~, not
    }
    if (op >= KR_BC_BINARY_OP_MULTI && op <= KR_BC_BINARY_OP_MULTI + (int)KR_BINARY_OP_POWER) {
        kr_binary_op_t b = (kr_binary_op_t)(op - KR_BC_BINARY_OP_MULTI);
        // Identity and exception matching aside: comparisons, containment and arithmetic.
        return b != KR_BINARY_OP_IS && b != KR_BINARY_OP_EXCEPTION_MATCH && b != KR_BINARY_OP_MAT_MULTIPLY &&
               b != KR_BINARY_OP_INPLACE_MAT_MULTIPLY;
    }
    switch (op) {
        case KR_BC_LOAD_CONST_SMALL_INT:
        case KR_BC_LOAD_CONST_STRING:
        case KR_BC_LOAD_CONST_NONE:
        case KR_BC_LOAD_CONST_TRUE:
        case KR_BC_LOAD_CONST_FALSE:
        case KR_BC_LOAD_FAST_N:
        case KR_BC_STORE_FAST_N:
        case KR_BC_LOAD_SUBSCR:
        case KR_BC_BUILD_TUPLE:
        case KR_BC_UNPACK_SEQUENCE:
        case KR_BC_DUP_TOP:
        case KR_BC_DUP_TOP_TWO:
        case KR_BC_POP_TOP:
        case KR_BC_ROT_TWO:
        case KR_BC_ROT_THREE:
            return true;
        default:
            return false;
    }
}

// Builtins whose calls with positional plain arguments run no Python code,
// change nothing and give equal results each time (or raise the same error):
// a key function may call them, or be one of them.
static const qstr_short_t sort_pure_builtins[] = {
    KR_QSTR_len, KR_QSTR_abs, KR_QSTR_ord, KR_QSTR_str, KR_QSTR_int, KR_QSTR_float,
    KR_QSTR_tuple, KR_QSTR_min, KR_QSTR_max, KR_QSTR_sum,
};
// Methods of the plain kinds (strs above all) a key function may call: the
// same holds for them on any plain value, and any other value they meet
// raises AttributeError in every call.
static const qstr_short_t sort_pure_methods[] = {
    KR_QSTR_lower, KR_QSTR_upper, KR_QSTR_strip, KR_QSTR_lstrip, KR_QSTR_rstrip, KR_QSTR_startswith,
    KR_QSTR_endswith, KR_QSTR_find, KR_QSTR_rfind, KR_QSTR_count, KR_QSTR_replace, KR_QSTR_split,
    KR_QSTR_isdigit, KR_QSTR_isalpha, KR_QSTR_isspace, KR_QSTR_isupper, KR_QSTR_islower,
};

template <size_t N> static bool qstr_listed(const qstr_short_t (&list)[N], qstr q) {
    for (qstr_short_t x : list) {
        if (x == q) {
            return true;
        }
    }
    return false;
}

// The builtin that a key function's global name [q] reaches, when no
// globals entry or override can stand in front of it: KR_OBJ_NULL otherwise.
static kr_obj_t sort_builtin_by_name(kr_map_t *globals, qstr q) {
    if (KR_STATE_VM(kr_module_builtins_override_dict) != nullptr ||
        kr_map_lookup(globals, KR_OBJ_NEW_QSTR(q), KR_MAP_LOOKUP) != nullptr) {
        return KR_OBJ_NULL;
    }
    kr_map_elem_t *elem =
        kr_map_lookup(const_cast<kr_map_t *>(&kr_module_builtins_globals.map), KR_OBJ_NEW_QSTR(q), KR_MAP_LOOKUP);
    return elem != nullptr ? elem->value : KR_OBJ_NULL;
}

// Whether [key] is one of the pure builtins itself, or one of the methods
// above as the str type gives it (str.lower: the method checking its
// argument's type, which raises the same TypeError for every other item).
static bool sort_key_is_pure_builtin(kr_obj_t key) {
    const kr_obj_type_t *checked;
    kr_obj_t fun = kr_obj_checked_fun_unwrap(key, &checked);
    if (fun != KR_OBJ_NULL && checked == &kr_type_str && KR_OBJ_TYPE_HAS_SLOT(&kr_type_str, locals_dict)) {
        kr_map_t *methods = &KR_OBJ_TYPE_GET_SLOT(&kr_type_str, locals_dict)->map;
        for (qstr_short_t q : sort_pure_methods) {
            kr_map_elem_t *elem = kr_map_lookup(methods, KR_OBJ_NEW_QSTR(q), KR_MAP_LOOKUP);
            if (elem != nullptr && elem->value == fun) {
                return true;
            }
        }
        return false;
    }
    if (KR_STATE_VM(kr_module_builtins_override_dict) != nullptr) {
        return false;
    }
    for (qstr_short_t q : sort_pure_builtins) {
        kr_map_elem_t *elem =
            kr_map_lookup(const_cast<kr_map_t *>(&kr_module_builtins_globals.map), KR_OBJ_NEW_QSTR(q), KR_MAP_LOOKUP);
        if (elem != nullptr && elem->value == key) {
            return true;
        }
    }
    return false;
}

// Whether [key] is a function whose calls on a plain item cannot be told
// apart from one another (see above): one positional parameter, no cells,
// and straight code of pure operations ending in its return. Global names
// it reads must reach pure builtins with nothing in front of them; its
// globals are then watched and [*watch] set, so that a name bound later
// shows in the epoch. Every call it makes passes positional arguments
// only: the callee is a pure builtin, a method listed above, or a plain
// value (which no call accepts).
static bool sort_key_is_pure(kr_obj_t key, bool *watch) {
    *watch = false;
    if (sort_key_is_pure_builtin(key)) {
        return true;
    }
    if (!kr_obj_is_exact_type(key, &kr_type_fun_bc)) {
        return false;
    }
    const kr_obj_fun_bc_t *fun = (const kr_obj_fun_bc_t *)KR_OBJ_TO_PTR(key);
    kr_bc_prelude_t prelude;
    kr_bc_read_prelude(fun->bytecode, &prelude);
    const kr_bc_signature_t &sig = prelude.sig;
    if (sig.n_pos_args != 1 || sig.n_kwonly_args != 0 || sig.n_def_pos_args != 0 || prelude.n_cell != 0 ||
        (sig.scope_flags & (SCOPE_FLAG_GENERATOR | SCOPE_FLAG_DBL_STAR_PARAM | SCOPE_FLAG_STAR_PARAM |
                            SCOPE_FLAG_KW_DEFAULTS | SCOPE_FLAG_ASYNC)) != 0) {
        return false;
    }
    const uint8_t *ip = prelude.code;
    for (size_t n = 0; n < PURE_KEY_MAX_INSNS; n++) {
        kr_bc_insn_t insn;
        if (!kr_bc_decode_insn(ip, &insn)) {
            return false;
        }
        if (insn.op == KR_BC_RETURN_VALUE) {
            if (*watch) {
                kr_map_t *globals = &fun->context->module.globals->map;
                if (globals->is_fixed) {
                    return false;
                }
                if (!globals->is_watched) {
                    globals->is_watched = 1;
                    kr_map_watch_epoch_move();
                }
            }
            return true;
        }
        if (insn.op == KR_BC_LOAD_GLOBAL) {
            qstr q = fun->context->constants.qstr_table[insn.arg];
            if (!qstr_listed(sort_pure_builtins, q) ||
                sort_builtin_by_name(&fun->context->module.globals->map, q) == KR_OBJ_NULL) {
                return false;
            }
            *watch = true;
        } else if (insn.op == KR_BC_LOAD_METHOD) {
            if (!qstr_listed(sort_pure_methods, fun->context->constants.qstr_table[insn.arg])) {
                return false;
            }
        } else if (insn.op == KR_BC_CALL_FUNCTION || insn.op == KR_BC_CALL_METHOD) {
            if ((insn.arg >> 8) != 0) {
                return false;  // keyword arguments
            }
        } else if (!sort_op_is_pure(insn)) {
            return false;
        }
        ip += insn.len;
    }
    return false;
}

// Whether [o] is built only of immutable built-in kinds that run no Python
// code in any operation a pure key function applies.
static bool sort_item_is_plain(kr_obj_t o, int depth) {
    if (!kr_obj_is_obj(o)) {
        return true;  // small ints, interned strs, floats, None, bools
    }
    const kr_obj_type_t *type = ((const kr_obj_base_t *)KR_OBJ_TO_PTR(o))->type;
    if (type == &kr_type_str || type == &kr_type_int || type == &kr_type_bytes) {
        return true;
    }
    if (type != &kr_type_tuple || depth >= PLAIN_MAX_DEPTH) {
        return false;
    }
    const kr_obj_tuple_t *t = (const kr_obj_tuple_t *)KR_OBJ_TO_PTR(o);
    for (size_t i = 0; i < t->len; i++) {
        if (!sort_item_is_plain(t->items[i], depth + 1)) {
            return false;
        }
    }
    return true;
}

static void sort_memo_drop(list_sort_t &s) {
    m_free(s.memo);
    s.memo = nullptr;
    s.memo_n = 0;
}

// The first call of the key on a plain item while keys are kept. A
// MemoryError may come from the room the kept keys take: they are let go
// and the call made again, as it would have been made without them.
static kr_obj_t sort_key_first_call(list_sort_t &s, kr_obj_t x) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kr_obj_t k = kr_call_function_1(s.key, x);
        nlr_pop();
        return k;
    }
    kr_obj_t exc = (kr_obj_t)(uintptr_t)nlr.ret_val;
    sort_memo_drop(s);
    if (!kr_obj_exception_match(exc, KR_OBJ_FROM_PTR(&kr_type_MemoryError))) {
        nlr_raise(exc);
    }
    return kr_call_function_1(s.key, x);
}

static kr_obj_t sort_key(list_sort_t &s, kr_int_t i) {
    kr_obj_t x = *sort_slot(s, i);
    if (s.key == kr_const_none) {
        return x;
    }
    if (s.memo_watch && s.memo_n != 0 && kr_map_watch_epoch != s.memo_epoch) {
        sort_memo_drop(s);  // a name the key reads may now mean something else
    }
    if ((size_t)i < s.memo_n) {
        kr_obj_t *m = &s.memo[2 * (size_t)i];
        if (m[0] == x) {
            return m[1];
        }
        if (sort_item_is_plain(x, 0)) {
            kr_obj_t k = sort_key_first_call(s, x);
            if ((size_t)i < s.memo_n) {
                m = &s.memo[2 * (size_t)i];
                m[0] = x;
                m[1] = k;
            }
            return k;
        }
    }
    return kr_call_function_1(s.key, x);
}

static void sort_swap(list_sort_t &s, kr_int_t a, kr_int_t b) {
    kr_obj_t t = *sort_slot(s, a);
    *sort_slot(s, a) = *sort_slot(s, b);
    *sort_slot(s, b) = t;
    if ((size_t)a < s.memo_n && (size_t)b < s.memo_n) {
        kr_obj_t *ma = &s.memo[2 * (size_t)a], *mb = &s.memo[2 * (size_t)b];
        kr_obj_t x = ma[0], k = ma[1];
        ma[0] = mb[0];
        ma[1] = mb[1];
        mb[0] = x;
        mb[1] = k;
    }
}

// The order of two keys when no Python code can take part in it: small
// ints, strs (interned or exact str objects, by their UTF-8 bytes, which
// order as their code points do) and exact tuples of such keys, compared item
// by item up to the first unequal pair. -1, 0 or 1 as a is below, equal to or
// above b; ORDER_UNKNOWN for any other pair, which the operator dispatch then
// answers (with its own errors), exactly as it would have from the start.
constexpr int ORDER_UNKNOWN = KR_ORDER_UNKNOWN;
constexpr int ORDER_MAX_DEPTH = 4;  // nested tuples deeper than this go to the dispatch

__attribute__((always_inline)) static inline bool sort_text(kr_obj_t o, const uint8_t **data, size_t *len) {
    if (kr_obj_is_qstr(o)) {
        *data = qstr_data(KR_OBJ_QSTR_VALUE(o), len);
        return true;
    }
    if (kr_obj_is_exact_type(o, &kr_type_str)) {
        const kr_obj_str_t *str = (const kr_obj_str_t *)KR_OBJ_TO_PTR(o);
        *data = str->data;
        *len = str->len;
        return str->data != nullptr;
    }
    return false;
}

static inline int order_of_lengths(size_t a, size_t b) { return (a > b) - (a < b); }

// The order of two texts by their bytes, eight at a time, then one by one:
// the keys sorted are mostly short and differ early, where a library call
// costs more than the comparison.
static inline int text_order(const uint8_t *a, size_t la, const uint8_t *b, size_t lb) {
    size_t n = la < lb ? la : lb;
    size_t i = 0;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) {
            return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
        }
    }
#endif
    for (; i < n; i++) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return order_of_lengths(la, lb);
}

// Numbers: small ints, exact big ints and floats other than NaN (a small int
// against a float as a float, as the operator dispatch compares them); a big
// int against a float is left to the dispatch.
static inline bool sort_is_number(kr_obj_t o) {
    return kr_obj_is_small_int(o) || kr_obj_is_float(o) || kr_obj_is_exact_type(o, &kr_type_int);
}

static int sort_number_order(kr_obj_t a, kr_obj_t b) {
    bool fa = kr_obj_is_float(a), fb = kr_obj_is_float(b);
    if (!fa && !fb) {
        return kr_obj_int_order(a, b);
    }
    if ((!fa && !kr_obj_is_small_int(a)) || (!fb && !kr_obj_is_small_int(b))) {
        return ORDER_UNKNOWN;
    }
    kr_float_t x = fa ? kr_obj_float_get(a) : (kr_float_t)KR_OBJ_SMALL_INT_VALUE(a);
    kr_float_t y = fb ? kr_obj_float_get(b) : (kr_float_t)KR_OBJ_SMALL_INT_VALUE(b);
    if (x != x || y != y) {
        return ORDER_UNKNOWN;
    }
    return (x > y) - (x < y);
}

static int sort_order(kr_obj_t a, kr_obj_t b, int depth) {
    if (kr_obj_is_small_int(a) && kr_obj_is_small_int(b)) {
        kr_int_t x = KR_OBJ_SMALL_INT_VALUE(a), y = KR_OBJ_SMALL_INT_VALUE(b);
        return (x > y) - (x < y);
    }
    const uint8_t *da, *db;
    size_t la, lb;
    if (sort_text(a, &da, &la)) {
        if (!sort_text(b, &db, &lb)) {
            return ORDER_UNKNOWN;
        }
        if (da == db) {
            return order_of_lengths(la, lb);  // one text (an interned string met twice)
        }
        return text_order(da, la, db, lb);
    }
    if (depth < ORDER_MAX_DEPTH && kr_obj_is_exact_type(a, &kr_type_tuple) && kr_obj_is_exact_type(b, &kr_type_tuple)) {
        const kr_obj_tuple_t *x = (const kr_obj_tuple_t *)KR_OBJ_TO_PTR(a);
        const kr_obj_tuple_t *y = (const kr_obj_tuple_t *)KR_OBJ_TO_PTR(b);
        size_t n = x->len < y->len ? x->len : y->len;
        for (size_t i = 0; i < n; i++) {
            kr_obj_t p = x->items[i], q = y->items[i];
            int c;
            if (kr_obj_is_small_int(p) && kr_obj_is_small_int(q)) {
                // The words order as their values do.
                c = ((int32_t)p > (int32_t)q) - ((int32_t)p < (int32_t)q);
            } else {
                c = sort_order(p, q, depth + 1);
            }
            if (c != 0) {
                return c;  // ORDER_UNKNOWN included
            }
        }
        return order_of_lengths(x->len, y->len);
    }
    if (sort_is_number(a) && sort_is_number(b)) {
        return sort_number_order(a, b);
    }
    return ORDER_UNKNOWN;
}

int kr_obj_order_without_call(kr_obj_t a, kr_obj_t b) { return sort_order(a, b, 0); }

// A key or a comparison in Python serves the console as its code returns
// but raises nothing pending: a Ctrl-C then waited for the whole sort (16 s of
// wall time for 30,000 items reversed, by a key called at each comparison).
// So each comparison raises a pending exception first; the test is inline,
// as nearly always nothing is pending.
static inline void sort_check_pending() {
    if (KR_STATE_THREAD(kr_pending_exception) != KR_OBJ_NULL) {
        kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    }
}

// kr_binary_op(LESS, a, b), answered here when the keys' order needs no call.
static kr_obj_t sort_less(kr_obj_t a, kr_obj_t b) {
    sort_check_pending();
    int c = sort_order(a, b, 0);
    return c == ORDER_UNKNOWN ? kr_binary_op(KR_BINARY_OP_LESS, a, b) : kr_obj_new_bool(c < 0);
}

// The specified quicksort over positions lo + 1 .. hi, for any way of
// holding the items: [Sorter] gives pivot(i), the scan tests before(i, v)
// (the up scan goes on past i) and after(v, i) (the down scan goes on past
// i), swap(a, b), and gave_up(), true once a copy being sorted met a pair it
// cannot order (the sort then stops, its work void).
template <typename Sorter> static void quicksort_with(Sorter &s, kr_int_t lo, kr_int_t hi) {
    kr_cstack_check();
    while (hi - lo >= 2 && !s.gave_up()) {
        auto v = s.pivot(hi);
        kr_int_t h = lo, t = hi;
        for (;;) {
            h++;
            while (h < t && s.before(h, v)) {
                h++;
            }
            t--;
            while (h < t && s.after(v, t)) {
                t--;
            }
            if (h >= t || s.gave_up()) {
                break;
            }
            s.swap(h, t);
        }
        s.swap(h, hi);
        if (t - lo < hi - h) {
            quicksort_with(s, lo, t);
            lo = h;
        } else {
            quicksort_with(s, h, hi);
            hi = t;
        }
    }
}

// The list itself, its keys called (or read from the memo) at every use and
// compared by sort_less.
struct list_sorter_t {
    list_sort_t &s;
    kr_obj_t pivot(kr_int_t i) { return sort_key(s, i); }
    bool before(kr_int_t i, kr_obj_t v) { return sort_less(sort_key(s, i), v) == s.expected; }
    bool after(kr_obj_t v, kr_int_t i) { return sort_less(v, sort_key(s, i)) == s.expected; }
    void swap(kr_int_t a, kr_int_t b) { sort_swap(s, a, b); }
    static constexpr bool gave_up() { return false; }
};

static void kr_quicksort(list_sort_t &s, kr_int_t lo, kr_int_t hi) {
    list_sorter_t sorter = {s};
    quicksort_with(sorter, lo, hi);
}

// --- the unique result, found faster --------------------------------------------------------------
// Without a key function, when every two items order by sort_order (no
// Python code, no error) and no two are equal unless they are the same word,
// kr_quicksort's result is the one strictly ordered arrangement, whatever
// steps it takes to reach it. The items are then merge-sorted in a copy and
// the copy kept once its neighbours are seen strictly ordered (equal words
// aside): ordered neighbours imply that every pair orders, as the order is
// lexicographic over kinds that compare only among themselves. Two equal
// objects make the arrangement the quicksort's: it runs on the copy (see
// sort_copy_by_quicksort). Any other doubt (an unknown pair, no memory for
// the copy) leaves the list as it was, for kr_quicksort.
constexpr size_t SORT_UNIQUE_MIN = 8;  // below this kr_quicksort costs no more

// An item of the copy being sorted. With [Prefixed], a twelve-byte number
// (in two words) that orders as the first parts sort_order compares of the
// item do, so that most pairs are told apart without reading the items:
// see sort_prefixes. It fills the room an eight-byte prefix leaves beside
// the item's word.
template <bool Prefixed> struct sort_entry_t;
template <> struct sort_entry_t<false> {
    kr_obj_t obj;
};
template <> struct sort_entry_t<true> {
    uint64_t prefix;     // its first eight bytes
    uint32_t prefix_lo;  // the next four
    kr_obj_t obj;
};
static_assert(sizeof(sort_entry_t<true>) == 16, "a prefixed entry takes two words");

// An item with its key, for a sort by a key function whose calls no program
// can tell apart: ordered by the keys, and unique only where no two items
// that are different words have equal keys.
struct sort_keyed_entry_t {
    kr_obj_t obj;
    kr_obj_t key;
};

// What an entry is ordered by.
static inline kr_obj_t entry_key(const sort_entry_t<false> &e) { return e.obj; }
static inline kr_obj_t entry_key(const sort_entry_t<true> &e) { return e.obj; }
static inline kr_obj_t entry_key(const sort_keyed_entry_t &e) { return e.key; }

// --- orders for keys of one shape ---------------------------------------------------------------------
// A pass over the keys (see sort_shape_of) finds a shape that every one of
// them has: small ints, texts, tuples of texts, floats other than NaN, or
// exact tuples of two parts (a small int or a text, then any of the first
// three), each of the same kind in every key. sort_order of two such keys is the order of those
// parts compared directly, which these give without its tests of kind and
// depth; any_order is sort_order itself.
struct any_order {
    static int of(kr_obj_t a, kr_obj_t b) { return sort_order(a, b, 0); }
};
struct small_int_order {
    // The words order as their values do.
    static int of(kr_obj_t a, kr_obj_t b) { return ((int32_t)a > (int32_t)b) - ((int32_t)a < (int32_t)b); }
};
// The data of [o], known to be a text (sort_text holds for it).
static inline const uint8_t *known_text(kr_obj_t o, size_t *len) {
    const uint8_t *data = nullptr;
    *len = 0;
    sort_text(o, &data, len);
    return data;
}
struct text_order_of {
    __attribute__((always_inline)) static int of(kr_obj_t a, kr_obj_t b) {
        if (a == b) {
            return 0;  // one text (an interned string or one object met twice)
        }
        size_t la, lb;
        const uint8_t *da = known_text(a, &la), *db = known_text(b, &lb);
        return da == db ? order_of_lengths(la, lb) : text_order(da, la, db, lb);
    }
};
// Floats other than NaN (every NaN is one word).
struct float_order {
    static int of(kr_obj_t a, kr_obj_t b) {
        kr_float_t x = kr_obj_float_get(a), y = kr_obj_float_get(b);
        return (x > y) - (x < y);
    }
};
struct text_tuple_order {
    static int of(kr_obj_t a, kr_obj_t b) {
        const kr_obj_tuple_t *x = (const kr_obj_tuple_t *)KR_OBJ_TO_PTR(a);
        const kr_obj_tuple_t *y = (const kr_obj_tuple_t *)KR_OBJ_TO_PTR(b);
        size_t n = x->len < y->len ? x->len : y->len;
        for (size_t i = 0; i < n; i++) {
            int c = text_order_of::of(x->items[i], y->items[i]);
            if (c != 0) {
                return c;
            }
        }
        return order_of_lengths(x->len, y->len);
    }
};
template <typename First, typename Second> struct pair_order {
    static int of(kr_obj_t a, kr_obj_t b) {
        const kr_obj_t *x = ((const kr_obj_tuple_t *)KR_OBJ_TO_PTR(a))->items;
        const kr_obj_t *y = ((const kr_obj_tuple_t *)KR_OBJ_TO_PTR(b))->items;
        int c = First::of(x[0], y[0]);
        return c != 0 ? c : Second::of(x[1], y[1]);
    }
};

// The parts: small ints, texts, and exact tuples of texts only (of any
// length: sort_order compares them text by text, then by length).
enum class sort_part_t : uint8_t { none, small_int, text, text_tuple };
enum class sort_shape_t : uint8_t {
    any, small_ints, texts, text_tuples, pair_ii, pair_it, pair_iT, pair_ti, pair_tT, floats
};

// A small int or a text (the parts a prefix holds); none for any other.
static inline sort_part_t sort_scalar_of(kr_obj_t o) {
    const uint8_t *data;
    size_t len;
    if (kr_obj_is_small_int(o)) {
        return sort_part_t::small_int;
    }
    return sort_text(o, &data, &len) ? sort_part_t::text : sort_part_t::none;
}

static inline sort_part_t sort_part_of(kr_obj_t o) {
    sort_part_t p = sort_scalar_of(o);
    if (p != sort_part_t::none || !kr_obj_is_exact_type(o, &kr_type_tuple)) {
        return p;
    }
    const kr_obj_tuple_t *t = (const kr_obj_tuple_t *)KR_OBJ_TO_PTR(o);
    for (size_t i = 0; i < t->len; i++) {
        if (sort_scalar_of(t->items[i]) != sort_part_t::text) {
            return sort_part_t::none;
        }
    }
    return sort_part_t::text_tuple;
}

// The shape of one key: the kind of a part, or of a pair's two parts (a
// small int or a text, then any part; two texts are a text tuple).
static inline sort_shape_t sort_shape_of_key(kr_obj_t o) {
    static const sort_shape_t parts[] = {sort_shape_t::any, sort_shape_t::small_ints, sort_shape_t::texts,
                                         sort_shape_t::text_tuples};
    sort_part_t p = sort_part_of(o);
    if (p != sort_part_t::none) {
        return parts[(int)p];
    }
    if (kr_obj_is_float(o)) {
        return o != KR_OBJ_FLOAT_NAN ? sort_shape_t::floats : sort_shape_t::any;
    }
    if (!kr_obj_is_exact_type(o, &kr_type_tuple) || ((const kr_obj_tuple_t *)KR_OBJ_TO_PTR(o))->len != 2) {
        return sort_shape_t::any;
    }
    const kr_obj_t *items = ((const kr_obj_tuple_t *)KR_OBJ_TO_PTR(o))->items;
    static const sort_shape_t pairs[2][4] = {
        {sort_shape_t::any, sort_shape_t::pair_ii, sort_shape_t::pair_it, sort_shape_t::pair_iT},
        {sort_shape_t::any, sort_shape_t::pair_ti, sort_shape_t::any, sort_shape_t::pair_tT}};
    sort_part_t p0 = sort_scalar_of(items[0]);
    return p0 == sort_part_t::none ? sort_shape_t::any : pairs[p0 == sort_part_t::text][(int)sort_part_of(items[1])];
}

// The shape all keys of [e] share; any when two differ.
template <typename Entry> static sort_shape_t sort_shape_of(const Entry *e, size_t n) {
    sort_shape_t shape = sort_shape_of_key(entry_key(e[0]));
    for (size_t i = 1; i < n && shape != sort_shape_t::any; i++) {
        if (sort_shape_of_key(entry_key(e[i])) != shape) {
            shape = sort_shape_t::any;
        }
    }
    return shape;
}

// sort_order of two entries by [Order]; for prefixed ones, by their prefixes
// when these differ, and with [Whole] (each prefix holds a whole short
// text: see whole_text_prefix) equal prefixes of short texts are equal texts.
constexpr size_t PREFIX_BYTES = 12;
constexpr uint32_t WHOLE_LONG = PREFIX_BYTES;  // the length mark of a text too long to be held whole

// Two items whose prefixes are equal, out of the merge's loop: few pairs get here.
template <typename Order> __attribute__((noinline)) static int prefix_tie_order(kr_obj_t a, kr_obj_t b) {
    return Order::of(a, b);
}

template <typename Order, bool Whole = false> struct entry_order {
    template <typename Entry> __attribute__((always_inline)) int operator()(const Entry &a, const Entry &b) const {
        return Order::of(entry_key(a), entry_key(b));
    }
    __attribute__((always_inline)) int operator()(const sort_entry_t<true> &a, const sort_entry_t<true> &b) const {
        if (a.prefix != b.prefix) {
            return a.prefix < b.prefix ? -1 : 1;
        }
        if (a.prefix_lo != b.prefix_lo) {
            return a.prefix_lo < b.prefix_lo ? -1 : 1;
        }
        if (Whole && (a.prefix_lo & 0xff) < WHOLE_LONG) {
            return 0;
        }
        return prefix_tie_order<Order>(a.obj, b.obj);
    }
};

// --- the merge sort of a copy -----------------------------------------------------------------------
// How a merge sort of a copy ended: in order, or stopped at a pair of two
// objects that are equal (the arrangement is then the quicksort's to find)
// or at a pair that does not order.
enum class merge_end_t { ordered, equal_pair, no_order };

// The end that the order [c] of two entries holding [x] and [y] gives when
// it is not a strict one in the sort's direction; ordered when it is, or
// when the two are one object.
static inline merge_end_t merge_end_of(int c, kr_obj_t x, kr_obj_t y) {
    if (c == ORDER_UNKNOWN) {
        return merge_end_t::no_order;
    }
    return c == 0 && x != y ? merge_end_t::equal_pair : merge_end_t::ordered;
}

// [sign] is 1 for an ascending sort, -1 for a reversed one; stops as soon as
// a pair does not order or two objects are equal (no unique result then).
template <typename Entry, typename Order>
static merge_end_t sort_merge(Entry *items, Entry *tmp, size_t n, int sign, Order order) {
    if (n < 2) {
        return merge_end_t::ordered;
    }
    size_t half = n / 2;
    merge_end_t end = sort_merge(items, tmp, half, sign, order);
    if (end == merge_end_t::ordered) {
        end = sort_merge(items + half, tmp, n - half, sign, order);
    }
    if (end != merge_end_t::ordered) {
        return end;
    }
    int c = order(items[half - 1], items[half]);
    end = merge_end_of(c, items[half - 1].obj, items[half].obj);
    if (end != merge_end_t::ordered || c * sign <= 0) {
        return end;  // ordered: the halves already are, the common case of ordered input
    }
    std::memcpy(tmp, items, half * sizeof(Entry));
    size_t i = 0, j = half, k = 0;
    while (i < half && j < n) {
        c = order(tmp[i], items[j]);
        if (__builtin_expect(c == 0 || c == ORDER_UNKNOWN, 0)) {
            end = merge_end_of(c, tmp[i].obj, items[j].obj);
            if (end != merge_end_t::ordered) {
                std::memcpy(items + k, tmp + i, (half - i) * sizeof(Entry));  // keep every item
                return end;
            }
        }
        items[k++] = c * sign <= 0 ? tmp[i++] : items[j++];
    }
    std::memcpy(items + k, tmp + i, (half - i) * sizeof(Entry));
    return merge_end_t::ordered;
}

// --- prefixes ------------------------------------------------------------------------------------------
// The part that sort_order compares first for [o]: [o] itself when a text
// or a small int, else the first item of an exact tuple, taken again while
// that is one; [depth] counts the tuples passed and [parent] is the last of
// them (null for none). None when there is none (an empty tuple, another
// kind, or deeper than the tuples sort_order reads).
constexpr int PREFIX_MAX_DEPTH = ORDER_MAX_DEPTH - 1;
static sort_part_t sort_first_part(kr_obj_t o, kr_obj_t *part, int *depth, const kr_obj_tuple_t **parent) {
    *parent = nullptr;
    for (int d = 0; d <= PREFIX_MAX_DEPTH; d++) {
        sort_part_t p = sort_scalar_of(o);
        if (p != sort_part_t::none) {
            *part = o;
            *depth = d;
            return p;
        }
        if (!kr_obj_is_exact_type(o, &kr_type_tuple)) {
            return sort_part_t::none;
        }
        const kr_obj_tuple_t *t = (const kr_obj_tuple_t *)KR_OBJ_TO_PTR(o);
        if (t->len == 0) {
            return sort_part_t::none;
        }
        *parent = t;
        o = t->items[0];
    }
    return sort_part_t::none;
}

// The bytes of a part as a prefix holds them: a text's own, or a small
// int's value plus 2^31 as four big-endian bytes (unsigned bytes order as
// the values do). At most [room] of them go to [b]; the count written.
static inline size_t part_bytes(kr_obj_t o, uint8_t *b, size_t room) {
    const uint8_t *data;
    size_t len;
    uint8_t word[4];
    if (kr_obj_is_small_int(o)) {
        uint32_t v = (uint32_t)KR_OBJ_SMALL_INT_VALUE(o) ^ 0x80000000u;
        for (int i = 0; i < 4; i++) {
            word[i] = (uint8_t)(v >> (24 - 8 * i));
        }
        data = word;
        len = 4;
    } else {
        data = known_text(o, &len);
    }
    len = len < room ? len : room;
    std::memcpy(b, data, len);
    return len;
}

static inline void set_prefix(sort_entry_t<true> &e, const uint8_t (&b)[PREFIX_BYTES]) {
    uint64_t hi;
    uint32_t lo;
    std::memcpy(&hi, b, 8);
    std::memcpy(&lo, b + 8, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    hi = __builtin_bswap64(hi);
    lo = __builtin_bswap32(lo);
#endif
    e.prefix = hi;
    e.prefix_lo = lo;
}

// The prefix of the text [first] and, when given, the part [second]: the
// bytes of [first], zero-padded, then a zero byte and those of [second]
// where there is room. When two texts' numbers differ, the texts order as
// the numbers do: a shorter text orders as if padded with zeros unless it
// is a prefix of the other, which then has a byte of at least zero there.
// With [second]: the pairs order so, when no first text holds a zero byte
// in its first PREFIX_BYTES bytes (the zero byte after the shorter one then
// orders below any byte of the longer) and all seconds are of one kind.
static inline void part_prefix(sort_entry_t<true> &e, kr_obj_t first, const kr_obj_t *second) {
    uint8_t b[PREFIX_BYTES] = {};
    size_t at = part_bytes(first, b, PREFIX_BYTES) + 1;
    if (second != nullptr && at < PREFIX_BYTES) {
        part_bytes(*second, b + at, PREFIX_BYTES - at);
    }
    set_prefix(e, b);
}

// The prefix of a text item: its first PREFIX_BYTES - 1 bytes, zero-padded,
// and its length in the last byte, WHOLE_LONG for any longer text. It
// orders as the texts do (where the first bytes agree, the text with fewer
// of them is a prefix of the other), and equal prefixes below WHOLE_LONG
// are equal texts.
static inline void whole_text_prefix(sort_entry_t<true> &e, const uint8_t *data, size_t len) {
    uint8_t b[PREFIX_BYTES] = {};
    std::memcpy(b, data, len < PREFIX_BYTES - 1 ? len : PREFIX_BYTES - 1);
    b[PREFIX_BYTES - 1] = (uint8_t)(len < WHOLE_LONG ? len : WHOLE_LONG);
    set_prefix(e, b);
}

// Whether a first text leaves room for a second part: no zero byte in its
// first PREFIX_BYTES bytes (see part_prefix).
static inline bool part_takes_second(kr_obj_t first) {
    size_t len;
    const uint8_t *data = known_text(first, &len);
    return std::memchr(data, 0, len < PREFIX_BYTES ? len : PREFIX_BYTES) == nullptr;
}

// How the prefixes of a list were made.
enum class prefix_kind_t { none, parts, whole_texts };

// Fills the entries' prefixes when every item has a first text at one
// depth: sort_order then compares those parts before anything else
// of any two items (it orders tuples item by item from the first), so
// unequal prefixes decide the pair as it would. When in every item that
// part is the first of a tuple whose second item is a part too, of one kind
// in all of them, and no first text holds a zero byte in its first
// PREFIX_BYTES bytes, the second part's first bytes follow the first's in
// the prefix (sort_order compares it next). Items that are texts take
// whole_text_prefix. None, with nothing to go by, when an item has no first
// text or has it at another depth: such a pair may not order.
static prefix_kind_t sort_prefixes(sort_entry_t<true> *e, const kr_obj_t *items, size_t n) {
    const uint8_t *data;
    size_t len;
    if (sort_text(items[0], &data, &len)) {
        for (size_t i = 0; i < n; i++) {
            if (!sort_text(items[i], &data, &len)) {
                return prefix_kind_t::none;
            }
            e[i].obj = items[i];
            whole_text_prefix(e[i], data, len);
        }
        return prefix_kind_t::whole_texts;
    }
    int depth0 = -1;
    sort_part_t second0 = sort_part_t::none;
    bool pairs = true;
    for (size_t i = 0; i < n; i++) {
        kr_obj_t first;
        int depth;
        const kr_obj_tuple_t *parent;
        sort_part_t kind = sort_first_part(items[i], &first, &depth, &parent);
        if (kind != sort_part_t::text || (depth0 >= 0 && depth != depth0)) {
            return prefix_kind_t::none;
        }
        depth0 = depth;
        e[i].obj = items[i];
        bool was_pairs = pairs;
        sort_part_t second = parent->len >= 2 ? sort_scalar_of(parent->items[1]) : sort_part_t::none;
        pairs = pairs && second != sort_part_t::none && (i == 0 || second == second0) && part_takes_second(first);
        second0 = second;
        if (was_pairs && !pairs) {
            // The items before this one took pairs: theirs start again with first parts only.
            for (size_t j = 0; j < i; j++) {
                sort_first_part(items[j], &first, &depth, &parent);
                part_prefix(e[j], first, nullptr);
            }
            sort_first_part(items[i], &first, &depth, &parent);
        }
        part_prefix(e[i], first, pairs ? &parent->items[1] : nullptr);
    }
    return prefix_kind_t::parts;
}

// --- the quicksort of a copy -----------------------------------------------------------------------
// The specified quicksort run on a copy, as it would run on the list while
// sort_order answers every comparison (no call, so no program can change
// the list): the same comparisons in the same order, each after the
// pending-exception check that sort_less makes. It gives up at the first
// pair that does not order, leaving the list untouched for the sort that
// calls the operators from the start; a raise inside (a pending exception,
// the recursion check) leaves the list in the order the same steps on it
// would have, the copy freed.
template <typename Entry, typename Order> struct entry_sorter_t {
    Entry *items;
    bool forward;
    bool no_order;
    bool goes_on(const Entry &a, const Entry &b) {
        sort_check_pending();
        int c = Order()(a, b);
        if (c == ORDER_UNKNOWN) {
            no_order = true;
            return false;
        }
        return (c < 0) == forward;
    }
    Entry pivot(kr_int_t i) const { return items[i]; }
    bool before(kr_int_t i, const Entry &v) { return goes_on(items[i], v); }
    bool after(const Entry &v, kr_int_t i) { return goes_on(v, items[i]); }
    void swap(kr_int_t a, kr_int_t b) { std::swap(items[a], items[b]); }
    bool gave_up() const { return no_order; }
};

template <typename Entry> static void sort_copy_back(kr_obj_list_t *list, const Entry *copy, size_t n) {
    for (size_t i = 0; i < n; i++) {
        list->items[i] = copy[i].obj;
    }
}

template <typename Entry, typename Order>
static bool sort_copy_by_quicksort(kr_obj_list_t *list, Entry *copy, size_t n, bool reverse) {
    entry_sorter_t<Entry, Order> sorter = {copy, !reverse, false};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        quicksort_with(sorter, -1, (kr_int_t)n - 1);
        nlr_pop();
        return !sorter.no_order;
    }
    sort_copy_back(list, copy, n);
    m_free(copy);
    nlr_jump(nlr.ret_val);
}

// --- sorting a copy -----------------------------------------------------------------------------------
// The merge sort of a copy of [list] ([n] entries, then room for n / 2
// that the merges use) by [Order]; when it stops at two equal objects, the
// copy is filled again in list order by [refill] and sorted by the
// quicksort. False, leaving the list as it was, when neither found the
// arrangement.
template <typename Order, typename Entry, typename Refill>
static bool sort_copy_by(kr_obj_list_t *list, Entry *copy, size_t n, bool reverse, Refill refill) {
    int sign = reverse ? -1 : 1;
    Order order;
    merge_end_t end = sort_merge(copy, copy + n, n, sign, order);
    for (size_t i = 1; end == merge_end_t::ordered && i < n; i++) {
        int c = order(copy[i - 1], copy[i]);
        end = merge_end_of(c, copy[i - 1].obj, copy[i].obj);
        if (end == merge_end_t::ordered && c * sign > 0) {
            end = merge_end_t::no_order;
        }
    }
    bool ok = end == merge_end_t::ordered;
    if (end == merge_end_t::equal_pair && list->len == n && refill(copy)) {
        ok = sort_copy_by_quicksort<Entry, Order>(list, copy, n, reverse);
    }
    if (ok && list->len == n) {
        sort_copy_back(list, copy, n);
    }
    m_free(copy);
    return ok;
}

template <sort_shape_t Shape> struct shape_order;
template <> struct shape_order<sort_shape_t::small_ints> { using type = small_int_order; };
template <> struct shape_order<sort_shape_t::texts> { using type = text_order_of; };
template <> struct shape_order<sort_shape_t::text_tuples> { using type = text_tuple_order; };
template <> struct shape_order<sort_shape_t::floats> { using type = float_order; };
template <> struct shape_order<sort_shape_t::pair_ii> { using type = pair_order<small_int_order, small_int_order>; };
template <> struct shape_order<sort_shape_t::pair_it> { using type = pair_order<small_int_order, text_order_of>; };
template <> struct shape_order<sort_shape_t::pair_iT> { using type = pair_order<small_int_order, text_tuple_order>; };
template <> struct shape_order<sort_shape_t::pair_ti> { using type = pair_order<text_order_of, small_int_order>; };
template <> struct shape_order<sort_shape_t::pair_tT> { using type = pair_order<text_order_of, text_tuple_order>; };

// sort_copy_by with the order for the shape all keys of the copy share,
// when it is one of [Shapes] (those the kind of copy can meet).
template <sort_shape_t... Shapes, typename Entry, typename Refill>
static bool sort_copy(kr_obj_list_t *list, Entry *copy, size_t n, bool reverse, Refill refill) {
    sort_shape_t shape = sort_shape_of(copy, n);
    bool ok = false;
    bool shaped = ((shape == Shapes &&
                    (ok = sort_copy_by<entry_order<typename shape_order<Shapes>::type>>(list, copy, n, reverse, refill),
                     true)) ||
                   ...);
    return shaped ? ok : sort_copy_by<entry_order<any_order>>(list, copy, n, reverse, refill);
}

// Small ints only: two equal ones are one word, so the words sorted by any
// method are that result, and the sort needs neither a copy nor a check.
// Words within a narrow span are counted, each value's count kept on the
// native stack, and written back in order.
constexpr size_t COUNT_SPAN_MAX = 4096;  // values counted: 16 KiB of native stack
constexpr size_t COUNT_SPAN_PER_ITEM = 4;  // a wider span costs more to walk than the sort it saves

static void sort_small_ints_by_count(kr_obj_t *items, size_t n, uint32_t lo, size_t span, bool reverse) {
    uint32_t counts[COUNT_SPAN_MAX];
    std::memset(counts, 0, span * sizeof(uint32_t));
    for (size_t i = 0; i < n; i++) {
        counts[(items[i] - lo) >> 1]++;  // the words of successive values are two apart
    }
    size_t k = 0;
    for (size_t v = 0; v < span; v++) {
        size_t at = reverse ? span - 1 - v : v;
        for (uint32_t c = counts[at]; c > 0; c--) {
            items[k++] = lo + 2 * (uint32_t)at;
        }
    }
}

// Longer lists over a wider span go first into 256 buckets by the top
// bits of each value's offset from the lowest, in place, and each bucket is
// then sorted on its own.
constexpr size_t BUCKET_MIN = 1024;  // below this the introsort alone is as fast
constexpr size_t BUCKETS = 256;

static void sort_small_ints_by_bucket(kr_obj_t *items, size_t n, uint32_t lo, size_t span) {
    unsigned shift = 0;
    while (((span - 1) >> shift) >= BUCKETS) {
        shift++;
    }
    auto bucket = [lo, shift](kr_obj_t w) { return ((w - lo) >> 1) >> shift; };
    size_t next[BUCKETS] = {}, end[BUCKETS];
    for (size_t i = 0; i < n; i++) {
        next[bucket(items[i])]++;
    }
    for (size_t b = 0, at = 0; b < BUCKETS; b++) {
        size_t count = next[b];
        next[b] = at;
        at += count;
        end[b] = at;
    }
    // Each word is carried to the next free place of its bucket, and the
    // word found there on to its own, until one belongs where it started.
    for (size_t b = 0; b < BUCKETS; b++) {
        while (next[b] < end[b]) {
            kr_obj_t w = items[next[b]];
            for (size_t d = bucket(w); d != b; d = bucket(w)) {
                std::swap(w, items[next[d]++]);
            }
            items[next[b]++] = w;
        }
    }
    for (size_t b = 0, start = 0; b < BUCKETS; start = end[b++]) {
        std::sort(items + start, items + end[b], [](kr_obj_t a, kr_obj_t c) { return (int32_t)a < (int32_t)c; });
    }
}

static bool sort_small_ints(kr_obj_list_t *list, bool reverse) {
    kr_obj_t *items = list->items;
    size_t n = list->len;
    // The words order as their values do.
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (size_t i = 0; i < n; i++) {
        if (!kr_obj_is_small_int(items[i])) {
            return false;
        }
        lo = std::min(lo, (int32_t)items[i]);
        hi = std::max(hi, (int32_t)items[i]);
    }
    size_t span = (((uint32_t)hi - (uint32_t)lo) >> 1) + 1;
    if (span <= COUNT_SPAN_MAX && span <= COUNT_SPAN_PER_ITEM * n) {
        sort_small_ints_by_count(items, n, (uint32_t)lo, span, reverse);
        return true;
    }
    if (n >= BUCKET_MIN) {
        sort_small_ints_by_bucket(items, n, (uint32_t)lo, span);
    } else {
        std::sort(items, items + n, [](kr_obj_t a, kr_obj_t b) { return (int32_t)a < (int32_t)b; });
    }
    if (reverse) {
        std::reverse(items, items + n);
    }
    return true;
}

static bool sort_unique(kr_obj_list_t *list, bool reverse) {
    size_t n = list->len;
    if (kr_obj_is_small_int(list->items[0]) && sort_small_ints(list, reverse)) {
        return true;
    }
    // Items whose first texts order them mostly go with prefixes; small ints
    // and the like are compared as fast from their words.
    kr_obj_t first;
    int depth;
    const kr_obj_tuple_t *parent;
    if (sort_first_part(list->items[0], &first, &depth, &parent) == sort_part_t::text) {
        auto *copy = (sort_entry_t<true> *)m_malloc_maybe((n + n / 2) * sizeof(sort_entry_t<true>));
        if (copy != nullptr) {
            prefix_kind_t kind = list->len == n ? sort_prefixes(copy, list->items, n) : prefix_kind_t::none;
            auto refill = [list, n](sort_entry_t<true> *c) {
                return sort_prefixes(c, list->items, n) != prefix_kind_t::none;
            };
            if (kind == prefix_kind_t::whole_texts) {
                return sort_copy_by<entry_order<text_order_of, true>>(list, copy, n, reverse, refill);
            }
            if (kind == prefix_kind_t::parts) {
                return sort_copy<sort_shape_t::text_tuples, sort_shape_t::pair_ti, sort_shape_t::pair_tT>(list, copy, n,
                                                                                                     reverse, refill);
            }
            m_free(copy);
        }
    }
    auto *copy = (sort_entry_t<false> *)m_malloc_maybe((n + n / 2) * sizeof(sort_entry_t<false>));
    if (copy == nullptr) {
        return false;
    }
    if (list->len != n) {
        m_free(copy);
        return false;
    }
    static_assert(sizeof(sort_entry_t<false>) == sizeof(kr_obj_t), "a plain entry is the item's word");
    auto refill = [list, n](sort_entry_t<false> *c) {
        std::memcpy((void *)c, list->items, n * sizeof(kr_obj_t));
        return true;
    };
    refill(copy);
    return sort_copy<sort_shape_t::floats, sort_shape_t::pair_ii, sort_shape_t::pair_it, sort_shape_t::pair_iT>(
        list, copy, n, reverse, refill);
}

// With a key function whose calls no program can tell apart (see
// sort_key_is_pure) and plain items, the keys decide the arrangement: when
// they all order by sort_order and no two differ only as items, it is the
// one strictly ordered by keys, found by the merge sort of a copy. The keys
// are computed once, in list order, and kept in the sort's memo for the
// specified sort should there be no unique result. A key that raises, a
// collection's finaliser that changes the list or binds a name the key
// reads, and want of memory leave that sort to meet them in its own order.
static bool sort_unique_keyed(list_sort_t &s, bool reverse) {
    kr_obj_list_t *list = s.list;
    size_t n = list->len;
    if (s.memo == nullptr || s.memo_n != n) {
        return false;
    }
    auto *copy = (sort_keyed_entry_t *)m_malloc_maybe((n + n / 2) * sizeof(sort_keyed_entry_t));
    if (copy == nullptr) {
        return false;
    }
    for (size_t i = 0; i < n; i++) {
        copy[i].obj = list->items[i];
        if (!sort_item_is_plain(copy[i].obj, 0)) {
            m_free(copy);
            return false;
        }
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        for (size_t i = 0; i < n; i++) {
            sort_check_pending();  // as in sort_less
            kr_obj_t k = kr_call_function_1(s.key, copy[i].obj);
            copy[i].key = k;
            if (s.memo_n == n) {
                s.memo[2 * i] = copy[i].obj;
                s.memo[2 * i + 1] = k;
            }
        }
        nlr_pop();
    } else {
        m_free(copy);
        kr_obj_t exc = (kr_obj_t)(uintptr_t)nlr.ret_val;
        if (kr_obj_exception_match(exc, KR_OBJ_FROM_PTR(&kr_type_KeyboardInterrupt))) {
            nlr_jump(nlr.ret_val);  // a Ctrl-C is the program's to see, not a key's error
        }
        return false;
    }
    bool same = list->len == n && (!s.memo_watch || kr_map_watch_epoch == s.memo_epoch);
    for (size_t i = 0; same && i < n; i++) {
        same = list->items[i] == copy[i].obj;
    }
    if (!same) {
        m_free(copy);
        return false;
    }
    // The keys again from the memo, which holds them by list position.
    auto refill = [&s, list, n](sort_keyed_entry_t *c) {
        for (size_t i = 0; i < n && s.memo_n == n; i++) {
            c[i].obj = list->items[i];
            c[i].key = s.memo[2 * i + 1];
        }
        return s.memo_n == n;
    };
    return sort_copy<sort_shape_t::small_ints, sort_shape_t::texts, sort_shape_t::text_tuples, sort_shape_t::floats,
                     sort_shape_t::pair_ii, sort_shape_t::pair_it, sort_shape_t::pair_iT, sort_shape_t::pair_ti,
                     sort_shape_t::pair_tT>(list, copy, n, reverse, refill);
}

kr_obj_t kr_obj_list_sort(size_t n_args, const kr_obj_t *args, kr_map_t *kwargs) {
    enum { ARG_key, ARG_reverse };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_key, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
        {KR_QSTR_reverse, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args - 1, args + 1, kwargs, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    kr_obj_list_t *self = native_list(args[0]);
    if (self->len > 1) {
        if (vals[ARG_key].u_obj == kr_const_none && self->len >= SORT_UNIQUE_MIN &&
            sort_unique(self, vals[ARG_reverse].u_bool)) {
            return kr_const_none;
        }
        list_sort_t s = {self, vals[ARG_key].u_obj, vals[ARG_reverse].u_bool ? kr_const_false : kr_const_true};
        if (self->len >= SORT_MEMO_MIN && sort_key_is_pure(s.key, &s.memo_watch)) {
            s.memo_epoch = kr_map_watch_epoch;
            // Zeroed: no position has a kept key yet (no item is the null word).
            s.memo = (kr_obj_t *)m_malloc_maybe(2 * self->len * sizeof(kr_obj_t));
            if (s.memo != nullptr) {
                std::memset(s.memo, 0, 2 * self->len * sizeof(kr_obj_t));
                s.memo_n = self->len;
                if (self->len >= SORT_UNIQUE_MIN && sort_unique_keyed(s, vals[ARG_reverse].u_bool)) {
                    sort_memo_drop(s);
                    return kr_const_none;
                }
            }
        }
        kr_quicksort(s, -1, (kr_int_t)self->len - 1);
        sort_memo_drop(s);
    }
    return kr_const_none;
}

// --- methods --------------------------------------------------------------------------------------------------
static kr_obj_t list_append_method(kr_obj_t self_in, kr_obj_t arg) {
    return kr_obj_list_append(KR_OBJ_FROM_PTR(native_list(self_in)), arg);
}

static kr_obj_t list_copy(kr_obj_t self_in) {
    kr_obj_list_t *self = native_list(self_in);
    return kr_obj_new_list(self->len, self->items);
}

static kr_obj_t list_count(kr_obj_t self_in, kr_obj_t value) {
    kr_obj_list_t *self = native_list(self_in);
    return kr_seq_count_obj(&self->items, &self->len, value);
}

static kr_obj_t list_extend(kr_obj_t self_in, kr_obj_t arg_in) {
    list_binary_op(KR_BINARY_OP_INPLACE_ADD, KR_OBJ_FROM_PTR(native_list(self_in)), arg_in);
    return kr_const_none;
}

static kr_obj_t list_index(size_t n_args, const kr_obj_t *args) {
    kr_obj_list_t *self = native_list(args[0]);
    return kr_seq_index_obj(&self->items, &self->len, n_args, args);
}

static kr_obj_t list_insert(kr_obj_t self_in, kr_obj_t index, kr_obj_t value) {
    kr_obj_list_t *self = native_list(self_in);
    int64_t i = kr_obj_get_int(index);
    if (i < 0) {
        i += (int64_t)self->len;
    }
    if (i < 0) {
        i = 0;
    } else if (i > (int64_t)self->len) {
        i = (int64_t)self->len;
    }
    kr_obj_list_insert(KR_OBJ_FROM_PTR(self), (size_t)i, value);
    return kr_const_none;
}

static kr_obj_t list_pop(size_t n_args, const kr_obj_t *args) {
    kr_obj_list_t *self = native_list(args[0]);
    size_t i = kr_get_index(self->base.type, self->len, n_args == 1 ? KR_OBJ_NEW_SMALL_INT(-1) : args[1], false);
    return kr_obj_list_pop(KR_OBJ_FROM_PTR(self), i);
}

static kr_obj_t list_reverse(kr_obj_t self_in) {
    kr_obj_list_t *self = native_list(self_in);
    for (size_t i = 0; i < self->len / 2; i++) {
        kr_obj_t t = self->items[i];
        self->items[i] = self->items[self->len - 1 - i];
        self->items[self->len - 1 - i] = t;
    }
    return kr_const_none;
}

static KR_DEFINE_CONST_FUN_OBJ_2(list_append_obj, list_append_method);
static KR_DEFINE_CONST_FUN_OBJ_1(list_clear_obj, kr_obj_list_clear);
static KR_DEFINE_CONST_FUN_OBJ_1(list_copy_obj, list_copy);
static KR_DEFINE_CONST_FUN_OBJ_2(list_count_obj, list_count);
static KR_DEFINE_CONST_FUN_OBJ_2(list_extend_obj, list_extend);
static KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_index_obj, 2, 4, list_index);
static KR_DEFINE_CONST_FUN_OBJ_3(list_insert_obj, list_insert);
static KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_pop_obj, 1, 2, list_pop);
static KR_DEFINE_CONST_FUN_OBJ_2(list_remove_obj, kr_obj_list_remove);
static KR_DEFINE_CONST_FUN_OBJ_1(list_reverse_obj, list_reverse);
static KR_DEFINE_CONST_FUN_OBJ_KW(list_sort_obj, 1, kr_obj_list_sort);

static const kr_rom_map_elem_t list_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_append), KR_ROM_PTR(&list_append_obj)},
    {KR_ROM_QSTR(KR_QSTR_clear), KR_ROM_PTR(&list_clear_obj)},
    {KR_ROM_QSTR(KR_QSTR_copy), KR_ROM_PTR(&list_copy_obj)},
    {KR_ROM_QSTR(KR_QSTR_count), KR_ROM_PTR(&list_count_obj)},
    {KR_ROM_QSTR(KR_QSTR_extend), KR_ROM_PTR(&list_extend_obj)},
    {KR_ROM_QSTR(KR_QSTR_index), KR_ROM_PTR(&list_index_obj)},
    {KR_ROM_QSTR(KR_QSTR_insert), KR_ROM_PTR(&list_insert_obj)},
    {KR_ROM_QSTR(KR_QSTR_pop), KR_ROM_PTR(&list_pop_obj)},
    {KR_ROM_QSTR(KR_QSTR_remove), KR_ROM_PTR(&list_remove_obj)},
    {KR_ROM_QSTR(KR_QSTR_reverse), KR_ROM_PTR(&list_reverse_obj)},
    {KR_ROM_QSTR(KR_QSTR_sort), KR_ROM_PTR(&list_sort_obj)},
};
static KR_DEFINE_CONST_DICT(list_locals_dict, list_locals_dict_table);

kr_obj_t kr_obj_list_getiter(kr_obj_t o_in, kr_obj_iter_buf_t *iter_buf) {
    return kr_obj_seq_it_init(iter_buf, list_it_iternext, o_in);
}

KR_DEFINE_CONST_OBJ_TYPE(kr_type_list, KR_QSTR_list, KR_TF_JSON_PRINT, KR_SLOT(make_new, kr_obj_list_make_new),
                         KR_SLOT(print, list_print), KR_SLOT(unary_op, list_unary_op),
                         KR_SLOT(binary_op, list_binary_op), KR_SLOT(subscr, list_subscr),
                         KR_SLOT(iter, kr_obj_list_getiter),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&list_locals_dict));
