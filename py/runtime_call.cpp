// Runtime dispatch: run set-up and name lookup, star-form calls, attribute and
// method lookup with the member conversion and checked functions, and the
// iteration protocol.
#include <cassert>

#include "py/cstack.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/pystack.h"
#include "py/objgenerator.h"
#include "py/runtime.h"
#include "py/scheduler.h"

// ===== interpreter state set-up and name lookup ==========================================

void kr_init(void) {
    // The emergency records may still point into the heap of an earlier run;
    // they are scanned as roots, so they are emptied before anything allocates.
    kr_obj_exception_initialize0(&KR_STATE_VM(kr_emergency_exception_obj), &kr_type_MemoryError);
    KR_STATE_VM(kr_emergency_traceback_obj) = kr_const_empty_traceback_obj;
    qstr_init();
    kr_sched_exception(KR_OBJ_NULL);  // also ends the kernel's hold for a pending one

    // Never allocated, so Ctrl-C can be raised even with the heap full.
    kr_obj_exception_initialize0(&KR_STATE_VM(kr_kbd_exception), &kr_type_KeyboardInterrupt);
    kr_obj_exception_initialize0(&KR_STATE_VM(kr_reload_exception), &kr_type_ReloadException);

    KR_STATE_VM(kr_optimise_value) = 0;

    kr_obj_dict_init(&KR_STATE_VM(kr_loaded_modules_dict), 3);

    kr_obj_dict_init(&KR_STATE_VM(dict_main), 1);
    kr_obj_dict_store(KR_OBJ_FROM_PTR(&KR_STATE_VM(dict_main)), KR_OBJ_NEW_QSTR(KR_QSTR___name__),
                      KR_OBJ_NEW_QSTR(KR_QSTR___main__));
    kr_locals_set(&KR_STATE_VM(dict_main));
    kr_globals_set(&KR_STATE_VM(dict_main));

    KR_STATE_VM(kr_module_builtins_override_dict) = nullptr;

    // sys.path = [''] until the supervisor fills it for the run.
    KR_STATE_VM(sys_mutable)[0] = kr_obj_new_list(0, nullptr);
    kr_obj_list_append(KR_STATE_VM(sys_mutable)[0], KR_OBJ_NEW_QSTR(KR_QSTR_));

    kr_obj_list_init(&KR_STATE_VM(kr_sys_argv_obj), 0);
}

// Nothing is torn down at the end of the runtime: the supervisor frees the heap itself.
void kr_deinit(void) {}

static kr_map_elem_t *dict_lookup(const kr_obj_dict_t *d, qstr qst) {
    // A lookup without adding never writes the map (only the lookup cache).
    return kr_map_lookup(const_cast<kr_map_t *>(&d->map), KR_OBJ_NEW_QSTR(qst), KR_MAP_LOOKUP);
}

kr_obj_t kr_load_name(qstr qst) {
    // At module level locals is globals: one pointer test skips a lookup.
    if (kr_locals_get() != kr_globals_get()) {
        kr_map_elem_t *elem = dict_lookup(kr_locals_get(), qst);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    return kr_load_global(qst);
}

kr_obj_t kr_load_global(qstr qst) {
    kr_map_elem_t *elem = dict_lookup(kr_globals_get(), qst);
    if (elem != nullptr) {
        return elem->value;
    }
    kr_obj_dict_t *override = KR_STATE_VM(kr_module_builtins_override_dict);
    if (override != nullptr) {
        elem = dict_lookup(override, qst);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    elem = dict_lookup(&kr_module_builtins_globals, qst);
    if (elem != nullptr) {
        return elem->value;
    }
    kr_raise_msg_varg(&kr_type_NameError, KR_ERROR_TEXT("name '%q' isn't defined"), qst);
}

kr_obj_t kr_load_build_class(void) {
    kr_obj_dict_t *override = KR_STATE_VM(kr_module_builtins_override_dict);
    if (override != nullptr) {
        kr_map_elem_t *elem = dict_lookup(override, KR_QSTR___build_class__);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    return KR_OBJ_FROM_PTR(&kr_builtin___build_class___obj);
}

void kr_store_name(qstr qst, kr_obj_t obj) {
    kr_obj_dict_store(KR_OBJ_FROM_PTR(kr_locals_get()), KR_OBJ_NEW_QSTR(qst), obj);
}

void kr_store_global(qstr qst, kr_obj_t obj) {
    kr_obj_dict_store(KR_OBJ_FROM_PTR(kr_globals_get()), KR_OBJ_NEW_QSTR(qst), obj);
}

void kr_delete_name(qstr qst) { kr_obj_dict_delete(KR_OBJ_FROM_PTR(kr_locals_get()), KR_OBJ_NEW_QSTR(qst)); }

void kr_delete_global(qstr qst) { kr_obj_dict_delete(KR_OBJ_FROM_PTR(kr_globals_get()), KR_OBJ_NEW_QSTR(qst)); }

void kr_globals_locals_set_from_nlr_jump_callback(void *ctx_in) {
    nlr_jump_callback_node_globals_locals_t *ctx = (nlr_jump_callback_node_globals_locals_t *)ctx_in;
    kr_globals_set(ctx->globals);
    kr_locals_set(ctx->locals);
}

void kr_call_function_1_from_nlr_jump_callback(void *ctx_in) {
    nlr_jump_callback_node_call_function_1_t *ctx = (nlr_jump_callback_node_call_function_1_t *)ctx_in;
    ctx->func(ctx->arg);
}

// ===== calls ================================================================================

// The argument array of a star-form call while it is built: always the newest
// frame-stack block, so growing keeps its address and contents.
namespace {
struct arg_builder_t {
    kr_obj_t *args;
    size_t alloc;  // words
    size_t len;    // words filled
};
}  // namespace

static void arg_builder_grow_to(arg_builder_t *b, size_t new_alloc) {
    b->args = (kr_obj_t *)kr_nonlocal_realloc(b->args, b->alloc * sizeof(kr_obj_t), new_alloc * sizeof(kr_obj_t));
    b->alloc = new_alloc;
}

// Makes room for [n] more words: at least double, at least the need.
static void arg_builder_reserve(arg_builder_t *b, size_t n) {
    if (b->alloc - b->len >= n) {
        return;
    }
    size_t need = b->len + n;
    size_t doubled = b->alloc * 2;
    arg_builder_grow_to(b, doubled > need ? doubled : need);
}

static void arg_builder_append(arg_builder_t *b, kr_obj_t o) {
    arg_builder_reserve(b, 1);
    b->args[b->len++] = o;
}

static kr_obj_t intern_key(kr_obj_t key) {
    if (kr_obj_is_qstr(key)) {
        return key;
    }
    return kr_obj_str_intern_checked(key);
}

void kr_call_prepare_args_n_kw_var(bool have_self, size_t n_args_n_kw, const kr_obj_t *args,
                                   kr_call_args_t *out_args) {
    kr_obj_t fun = args[0];
    kr_call_prepare_args_self_var(have_self ? args[1] : KR_OBJ_NULL, n_args_n_kw, args + 1 + (have_self ? 1 : 0),
                                  out_args);
    out_args->fun = fun;
}

void kr_call_prepare_args_self_var(kr_obj_t self, size_t n_args_n_kw, const kr_obj_t *args, kr_call_args_t *out_args) {
    size_t n_args = n_args_n_kw & 0xff;
    size_t n_kw = (n_args_n_kw >> 8) & 0xff;
    kr_uint_t star_args = (kr_uint_t)KR_OBJ_SMALL_INT_VALUE(args[n_args + 2 * n_kw]);

    // Estimate the size so that the common cases never grow. User code can
    // defeat it (a lying __len__, a dict that grows meanwhile); every store
    // below checks its room.
    long long list_len = 0;
    if (star_args != 0) {
        for (size_t i = 0; i < n_args && i < 32; i++) {
            if (star_args & (1u << i)) {
                kr_obj_t len = kr_obj_len_maybe(args[i]);
                if (len != KR_OBJ_NULL) {
                    list_len += (long long)kr_obj_get_int(len) - 1;
                }
            }
        }
    }
    long long kw_dict_len = 0;
    for (size_t i = 0; i < n_kw; i++) {
        kr_obj_t key = args[n_args + 2 * i];
        kr_obj_t value = args[n_args + 2 * i + 1];
        if (key == KR_OBJ_NULL && kr_obj_is_exact_type(value, &kr_type_dict)) {
            kw_dict_len += (long long)kr_obj_dict_len(value) - 1;
        }
    }
    long long estimate = 1 + (long long)n_args + 2 * ((long long)n_kw + kw_dict_len);
    if (star_args != 0) {
        estimate += list_len;
    }
    // A negative reported length must not shrink the array below the plain
    // arguments and the self slot.
    if (estimate < 1 + (long long)n_args) {
        estimate = 1 + (long long)n_args;
    }

    arg_builder_t b;
    b.alloc = (size_t)estimate;
    b.len = 0;
    b.args = (kr_obj_t *)kr_nonlocal_alloc(b.alloc * sizeof(kr_obj_t));

    if (self != KR_OBJ_NULL) {
        b.args[b.len++] = self;
    }

    if (star_args == 0) {
        arg_builder_reserve(&b, n_args);
        memcpy(b.args + b.len, args, n_args * sizeof(kr_obj_t));
        b.len += n_args;
    } else {
        for (size_t i = 0; i < n_args; i++) {
            kr_obj_t arg = args[i];
            if (i >= 32 || !(star_args & (1u << i))) {
                arg_builder_append(&b, arg);
            } else if (kr_obj_is_exact_type(arg, &kr_type_tuple) || kr_obj_is_exact_type(arg, &kr_type_list)) {
                size_t len;
                kr_obj_t *items;
                kr_obj_get_array(arg, &len, &items);
                arg_builder_reserve(&b, len);
                if (len != 0) {  // an empty list may have no item array at all
                    memcpy(b.args + b.len, items, len * sizeof(kr_obj_t));
                }
                b.len += len;
            } else {
                kr_obj_iter_buf_t iter_buf;
                kr_obj_t iterable = kr_getiter(arg, &iter_buf);
                kr_obj_t item;
                while ((item = kr_iternext(iterable)) != KR_OBJ_NULL) {
                    // Keep room for the positional arguments still to come.
                    if (b.alloc - b.len <= n_args - i) {
                        arg_builder_grow_to(&b, b.alloc * 2 + (n_args - i));
                    }
                    b.args[b.len++] = item;
                }
            }
        }
    }

    size_t pos_len = b.len;
    size_t kw_need = pos_len + 2 * (size_t)((long long)n_kw + kw_dict_len);
    if (b.alloc < kw_need) {
        arg_builder_grow_to(&b, kw_need);
    }

    for (size_t i = 0; i < n_kw; i++) {
        kr_obj_t key = args[n_args + 2 * i];
        kr_obj_t value = args[n_args + 2 * i + 1];
        if (key != KR_OBJ_NULL) {
            arg_builder_reserve(&b, 2);
            b.args[b.len++] = key;
            b.args[b.len++] = value;
        } else if (kr_obj_is_exact_type(value, &kr_type_dict)) {
            // A plain dict: its table in slot order, without the iterator protocol.
            const kr_map_t *map = &((const kr_obj_dict_t *)KR_OBJ_TO_PTR(value))->map;
            for (size_t j = 0; j < map->alloc; j++) {
                if (kr_map_slot_is_filled(map, j)) {
                    kr_obj_t k = intern_key(map->table[j].key);
                    arg_builder_reserve(&b, 2);
                    b.args[b.len++] = k;
                    b.args[b.len++] = map->table[j].value;
                }
            }
        } else {
            // Any other mapping: keys() and __getitem__.
            kr_obj_t dest[3];
            kr_load_method(value, KR_QSTR_keys, dest);
            kr_obj_t keys = kr_call_method_n_kw(0, 0, dest);
            kr_obj_t iterable = kr_getiter(keys, nullptr);
            kr_obj_t k;
            while ((k = kr_iternext(iterable)) != KR_OBJ_NULL) {
                k = intern_key(k);
                kr_load_method(value, KR_QSTR___getitem__, dest);
                dest[2] = k;
                kr_obj_t v = kr_call_method_n_kw(1, 0, dest);
                if (b.alloc - b.len < 2) {
                    arg_builder_grow_to(&b, b.alloc * 2 + 2);
                }
                b.args[b.len++] = k;
                b.args[b.len++] = v;
            }
        }
    }

    out_args->fun = KR_OBJ_NULL;
    out_args->n_args = pos_len;
    out_args->n_kw = (b.len - pos_len) / 2;
    out_args->n_alloc = b.alloc;
    out_args->args = b.args;
}

kr_obj_t kr_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const kr_obj_t *args) {
    kr_call_args_t out;
    kr_call_prepare_args_n_kw_var(have_self, n_args_n_kw, args, &out);
    kr_obj_t res = kr_call_function_n_kw(out.fun, out.n_args, out.n_kw, out.args);
    // On a raise the catching frame's saved top releases the array instead.
    kr_nonlocal_free(out.args, out.n_alloc * sizeof(kr_obj_t));
    return res;
}

// ===== attribute and method lookup ============================================================

// A native method reached through its class, without an instance: checks that
// its first argument is of exactly the class before calling it.
struct kr_obj_checked_fun_t {
    kr_obj_base_t base;
    const kr_obj_type_t *type;
    kr_obj_t fun;
};

static kr_obj_t checked_fun_call(kr_obj_t self_in, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    const kr_obj_checked_fun_t *self = KR_OBJ_TO_PTR(self_in);
    if (n_args > 0) {
        const kr_obj_type_t *arg0_type = kr_obj_get_type(args[0]);
        if (arg0_type != self->type) {
            kr_raise_TypeError_varg(KR_ERROR_TEXT("%q must be of type %q, not %q"), (qstr)KR_QSTR_self,
                                    (qstr)self->type->name, (qstr)arg0_type->name);
        }
    }
    return kr_call_function_n_kw(self->fun, n_args, n_kw, args);
}

KR_DEFINE_CONST_OBJ_TYPE(kr_type_checked_fun, KR_QSTR_function, KR_TF_METHOD_BINDS, KR_SLOT(call, checked_fun_call));

kr_obj_t kr_obj_new_checked_fun(const kr_obj_type_t *type, kr_obj_t fun) {
    kr_obj_checked_fun_t *o = kr_obj_malloc(kr_obj_checked_fun_t, &kr_type_checked_fun);
    o->type = type;
    o->fun = fun;
    return KR_OBJ_FROM_PTR(o);
}

kr_obj_t kr_obj_checked_fun_unwrap(kr_obj_t o, const kr_obj_type_t **type) {
    if (!kr_obj_is_exact_type(o, &kr_type_checked_fun)) {
        return KR_OBJ_NULL;
    }
    const kr_obj_checked_fun_t *self = KR_OBJ_TO_PTR(o);
    *type = self->type;
    return self->fun;
}

void kr_convert_member_lookup(kr_obj_t self, const kr_obj_type_t *type, kr_obj_t member, kr_obj_t *dest) {
    if (!kr_obj_is_obj(member)) {
        // Immediate values (small int, interned string, constants, floats).
        dest[0] = member;
        return;
    }
    const kr_obj_type_t *m_type = kr_obj_get_type(member);
    uint16_t m_flags = m_type->flags;
    if ((m_flags & (KR_TF_METHOD_BINDS | KR_TF_NATIVE_FUN)) == (KR_TF_METHOD_BINDS | KR_TF_NATIVE_FUN)) {
        if (type->flags & KR_TF_USER_CLASS) {
            // A native function stored in a user class's namespace stays unbound.
            dest[0] = member;
        } else if (self == KR_OBJ_NULL && type != &kr_type_object) {
            dest[0] = kr_obj_new_checked_fun(type, member);
        } else {
            dest[0] = member;
            dest[1] = self;
        }
    } else if (m_flags & KR_TF_METHOD_BINDS) {
        dest[0] = member;
        dest[1] = self;
    } else if (m_type == &kr_type_staticmethod) {
        dest[0] = ((const kr_obj_static_class_method_t *)KR_OBJ_TO_PTR(member))->fun;
    } else if (m_type == &kr_type_classmethod) {
        if (self == KR_OBJ_NULL) {
            dest[1] = KR_OBJ_FROM_PTR(type);
        } else if (kr_obj_get_type(self) == &kr_type_type) {
            dest[1] = self;
        } else {
            dest[1] = KR_OBJ_FROM_PTR(kr_obj_get_type(self));
        }
        dest[0] = ((const kr_obj_static_class_method_t *)KR_OBJ_TO_PTR(member))->fun;
    } else if (m_type == &kr_type_property && !(type->flags & KR_TF_USER_CLASS) && self != KR_OBJ_NULL) {
        size_t n_proxy;
        const kr_obj_t *proxy = kr_obj_property_get(member, &n_proxy);
        if (proxy[0] == kr_const_none) {
            kr_raise_AttributeError(KR_ERROR_TEXT("unreadable attribute"));
        }
        dest[0] = kr_call_function_n_kw(proxy[0], 1, 0, &self);
    } else {
        dest[0] = member;
    }
}

void kr_load_method_maybe(kr_obj_t obj, qstr attr, kr_obj_t *dest) {
    dest[0] = KR_OBJ_NULL;
    dest[1] = KR_OBJ_NULL;
    const kr_obj_type_t *type = kr_obj_get_type(obj);

    if (attr == KR_QSTR___class__) {
        dest[0] = KR_OBJ_FROM_PTR(type);
        return;
    }
    if (attr == KR_QSTR___next__ && (type->flags & KR_TF_ITER_MASK) != 0) {
        dest[0] = KR_OBJ_FROM_PTR(&kr_builtin_next_obj);
        dest[1] = obj;
        return;
    }
    if (KR_OBJ_TYPE_HAS_SLOT(type, attr)) {
        KR_OBJ_TYPE_GET_SLOT(type, attr)(obj, attr, dest);
        if (dest[1] != KR_OBJ_MARKER) {
            return;
        }
        dest[1] = KR_OBJ_NULL;
    }
    if (KR_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        kr_map_elem_t *elem = dict_lookup(KR_OBJ_TYPE_GET_SLOT(type, locals_dict), attr);
        if (elem == nullptr) {
            return;
        }
        if (kr_obj_is_exact_type(elem->value, &kr_type_property) && !(type->flags & KR_TF_ACCESSORS)) {
            // Properties of a type that does not declare accessors read as absent.
            dest[1] = KR_OBJ_NULL;
            return;
        }
        kr_convert_member_lookup(obj, type, elem->value, dest);
    }
}

void kr_load_method(kr_obj_t base, qstr attr, kr_obj_t *dest) {
    kr_load_method_maybe(base, attr, dest);
    if (dest[0] != KR_OBJ_NULL) {
        return;
    }
    kr_raise_attribute_missing(base, attr);
}

void kr_raise_attribute_missing(kr_obj_t base, qstr attr) {
    if (kr_obj_is_exact_type(base, &kr_type_type)) {
        const kr_obj_type_t *cls = KR_OBJ_TO_PTR(base);
        kr_raise_msg_varg(&kr_type_AttributeError, KR_ERROR_TEXT("type object '%q' has no attribute '%q'"),
                          (qstr)cls->name, attr);
    }
    kr_raise_msg_varg(&kr_type_AttributeError, KR_ERROR_TEXT("'%s' object has no attribute '%q'"),
                      kr_obj_get_type_str(base), attr);
}

kr_obj_t kr_load_attr(kr_obj_t base, qstr attr) {
    kr_obj_t dest[2];
    kr_load_method(base, attr, dest);
    if (dest[1] == KR_OBJ_NULL) {
        return dest[0];
    }
    return kr_obj_new_bound_meth(dest[0], dest[1]);
}

void kr_load_method_protected(kr_obj_t obj, qstr attr, kr_obj_t *dest, bool catch_all_exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kr_load_method_maybe(obj, attr, dest);
        nlr_pop();
        return;
    }
    kr_obj_t exc = (kr_obj_t)(uintptr_t)nlr.ret_val;
    if (!catch_all_exc &&
        !kr_obj_is_subclass_fast(KR_OBJ_FROM_PTR(kr_obj_get_type(exc)), KR_OBJ_FROM_PTR(&kr_type_AttributeError))) {
        nlr_jump(nlr.ret_val);
    }
}

void kr_store_attr(kr_obj_t base, qstr attr, kr_obj_t value) {
    const kr_obj_type_t *type = kr_obj_get_type(base);
    if (KR_OBJ_TYPE_HAS_SLOT(type, attr)) {
        // The slot answers alone; the method table is not asked even on refusal.
        kr_obj_t dest[2] = {KR_OBJ_MARKER, value};
        KR_OBJ_TYPE_GET_SLOT(type, attr)(base, attr, dest);
        if (dest[0] == KR_OBJ_NULL) {
            return;
        }
    } else if (KR_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        kr_map_elem_t *elem = dict_lookup(KR_OBJ_TYPE_GET_SLOT(type, locals_dict), attr);
        if (elem != nullptr && kr_obj_is_exact_type(elem->value, &kr_type_property) && base != KR_OBJ_NULL) {
            size_t n_proxy;
            const kr_obj_t *proxy = kr_obj_property_get(elem->value, &n_proxy);
            kr_obj_t dest[2] = {base, value};
            if (value != KR_OBJ_NULL) {
                if (n_proxy > 1 && proxy[1] != kr_const_none) {
                    kr_call_function_n_kw(proxy[1], 2, 0, dest);
                    return;
                }
            } else if (n_proxy == 3 && proxy[2] != kr_const_none) {
                kr_call_function_n_kw(proxy[2], 1, 0, dest);
                return;
            }
        }
    }
    kr_raise_msg_varg(&kr_type_AttributeError, KR_ERROR_TEXT("can't set attribute '%q'"), attr);
}

// ===== iteration ===============================================================================

// Items a native loop takes between two background passes (each is 100 us of
// simulated time on this board, as many as a bytecode loop's jump costs).
static constexpr uint32_t ITERNEXT_STEPS_PER_PASS = 256;
static uint32_t iternext_steps_left = ITERNEXT_STEPS_PER_PASS;

static const kr_slot_value_t &iter_slot(const kr_obj_type_t *type) { return type->slots[type->slot_index_iter - 1]; }

kr_iternext_fun_t type_get_iternext(const kr_obj_type_t *type) {
    uint16_t kind = type->flags & KR_TF_ITER_MASK;
    if (kind == KR_TF_ITER_LINES) {
        return kr_stream_unbuffered_iter;
    }
    if (kind == KR_TF_ITER_NEXT) {
        return iter_slot(type).iternext;
    }
    if (kind == KR_TF_ITER_PAIR) {
        return iter_slot(type).iter_pair->iternext;
    }
    return nullptr;
}

static kr_obj_iter_buf_t *new_iter_buf(void) { return (kr_obj_iter_buf_t *)m_malloc(sizeof(kr_obj_iter_buf_t)); }

kr_obj_t kr_getiter(kr_obj_t o_in, kr_obj_iter_buf_t *iter_buf) {
    assert(o_in != KR_OBJ_NULL);
    const kr_obj_type_t *type = kr_obj_get_type(o_in);
    if (type->flags & KR_TF_ITER_NEXT) {
        // Its own iterator (KR_TF_ITER_LINES included).
        return o_in;
    }
    if (KR_OBJ_TYPE_HAS_SLOT(type, iter)) {
        kr_getiter_fun_t getiter = (type->flags & KR_TF_ITER_PAIR) ? iter_slot(type).iter_pair->getiter : iter_slot(type).iter;
        // Instances of user classes (whose getiter is always the instance
        // getiter) take a heap buffer themselves, only when needed.
        if (iter_buf == nullptr && !(type->flags & KR_TF_USER_CLASS)) {
            iter_buf = new_iter_buf();
        }
        kr_obj_t iter = getiter(o_in, iter_buf);
        if (iter != KR_OBJ_NULL) {
            return iter;
        }
    }
    kr_obj_t dest[2];
    kr_load_method_maybe(o_in, KR_QSTR___getitem__, dest);
    if (dest[0] != KR_OBJ_NULL) {
        if (iter_buf == nullptr) {
            iter_buf = new_iter_buf();
        }
        return kr_obj_new_getitem_iter(dest, iter_buf);
    }
    kr_raise_TypeError_varg(KR_ERROR_TEXT("'%q' object isn't iterable"), (qstr)type->name);
}

// Steps 2 and 3 of both iternext forms: the native path, or the __next__ method
// in dest (set only when the native path does not apply).
static kr_obj_t iternext_native_or_method(kr_obj_t o_in, kr_obj_t *dest, bool *native) {
    const kr_obj_type_t *type = kr_obj_get_type(o_in);
    if (type->flags & KR_TF_ITER_MASK) {
        *native = true;
        KR_STATE_THREAD(stop_iteration_arg) = KR_OBJ_NULL;
        return type_get_iternext(type)(o_in);
    }
    *native = false;
    kr_load_method_maybe(o_in, KR_QSTR___next__, dest);
    if (dest[0] == KR_OBJ_NULL) {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("'%q' object isn't an iterator"), (qstr)type->name);
    }
    return KR_OBJ_NULL;
}

kr_obj_t kr_iternext_allow_raise(kr_obj_t o_in) {
    kr_obj_t dest[2];
    bool native;
    kr_obj_t res = iternext_native_or_method(o_in, dest, &native);
    if (native) {
        return res;
    }
    return kr_call_method_n_kw(0, 0, dest);
}

kr_obj_t kr_iternext(kr_obj_t o_in) {
    // The native loops over an iterator (sum, min, max, all, map, list ...)
    // step it here and run no bytecode, which is where a Ctrl-C is otherwise
    // looked for: sum(range(10**9)) ran on for a minute.
    kr_event_handle_every(&iternext_steps_left, ITERNEXT_STEPS_PER_PASS);
    if (kr_obj_is_exact_type(o_in, &kr_type_gen_instance)) {
        // The commonest iterator a native loop steps (sum(), list(), map() over a generator).
        KR_STATE_THREAD(stop_iteration_arg) = KR_OBJ_NULL;
        return kr_obj_gen_instance_next(o_in);
    }
    kr_cstack_check();
    kr_obj_t dest[2];
    bool native;
    kr_obj_t res = iternext_native_or_method(o_in, dest, &native);
    if (native) {
        return res;
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kr_obj_t ret = kr_call_method_n_kw(0, 0, dest);
        nlr_pop();
        return ret;
    }
    kr_obj_t exc = (kr_obj_t)(uintptr_t)nlr.ret_val;
    if (kr_obj_is_subclass_fast(KR_OBJ_FROM_PTR(kr_obj_get_type(exc)), KR_OBJ_FROM_PTR(&kr_type_StopIteration))) {
        return kr_make_stop_iteration(kr_obj_exception_get_value(exc));
    }
    nlr_jump(nlr.ret_val);
}

// ===== sequence unpacking =========================================================================

void kr_unpack_sequence(kr_obj_t seq_in, size_t num, kr_obj_t *items) {
    if (kr_obj_is_exact_type(seq_in, &kr_type_tuple) || kr_obj_is_exact_type(seq_in, &kr_type_list)) {
        size_t len;
        kr_obj_t *array;
        kr_obj_get_array(seq_in, &len, &array);
        // Both tests pass before anything is written.
        if (len < num) {
            kr_raise_ValueError_varg(KR_ERROR_TEXT("need more than %d values to unpack"), (int)len);
        }
        if (len > num) {
            kr_raise_ValueError_varg(KR_ERROR_TEXT("too many values to unpack (expected %d)"), (int)num);
        }
        for (size_t i = 0; i < num; i++) {
            items[i] = array[num - 1 - i];
        }
        return;
    }
    kr_obj_iter_buf_t iter_buf;
    kr_obj_t iterable = kr_getiter(seq_in, &iter_buf);
    for (size_t k = 0; k < num; k++) {
        kr_obj_t v = kr_iternext(iterable);
        if (v == KR_OBJ_NULL) {
            kr_raise_ValueError_varg(KR_ERROR_TEXT("need more than %d values to unpack"), (int)k);
        }
        items[num - 1 - k] = v;
    }
    if (kr_iternext(iterable) != KR_OBJ_NULL) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("too many values to unpack (expected %d)"), (int)num);
    }
}

void kr_unpack_ex(kr_obj_t seq_in, size_t num_in, kr_obj_t *items) {
    size_t n_before = num_in & 0xff;
    size_t n_after = (num_in >> 8) & 0xff;
    if (kr_obj_is_exact_type(seq_in, &kr_type_tuple) || kr_obj_is_exact_type(seq_in, &kr_type_list)) {
        // items[0] may be the slot that held seq_in, and the middle list's
        // allocation may collect: this volatile copy keeps seq_in (and so the
        // item array) where the stack scan finds it until the list is made.
        volatile kr_obj_t keep = seq_in;
        size_t len;
        kr_obj_t *array;
        kr_obj_get_array(seq_in, &len, &array);
        if (len < n_before + n_after) {
            kr_raise_ValueError_varg(KR_ERROR_TEXT("need more than %d values to unpack"), (int)len);
        }
        for (size_t i = 0; i < n_after; i++) {
            items[i] = array[len - 1 - i];
        }
        items[n_after] = kr_obj_new_list(len - n_before - n_after, array + n_before);
        for (size_t i = 0; i < n_before; i++) {
            items[n_after + 1 + i] = array[n_before - 1 - i];
        }
        keep = KR_OBJ_NULL;
        (void)keep;
        return;
    }
    // Any other iterable: its iterator takes a heap buffer.
    kr_obj_t iterable = kr_getiter(seq_in, nullptr);
    for (size_t k = 0; k < n_before; k++) {
        kr_obj_t v = kr_iternext(iterable);
        if (v == KR_OBJ_NULL) {
            kr_raise_ValueError_varg(KR_ERROR_TEXT("need more than %d values to unpack"), (int)k);
        }
        items[n_before + n_after - k] = v;
    }
    kr_obj_t rest = kr_obj_new_list(0, nullptr);
    kr_obj_t v;
    while ((v = kr_iternext(iterable)) != KR_OBJ_NULL) {
        kr_obj_list_append(rest, v);
    }
    size_t rest_len;
    kr_obj_t *rest_items;
    kr_obj_list_get(rest, &rest_len, &rest_items);
    if (rest_len < n_after) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("need more than %d values to unpack"), (int)n_before);
    }
    items[n_after] = rest;
    for (size_t i = 0; i < n_after; i++) {
        items[n_after - 1 - i] = rest_items[rest_len - n_after + i];
    }
    kr_obj_list_set_len(rest, rest_len - n_after);
}

// --- resuming a delegate ------------------------------------------------------------------
// One step of `yield from` / `await` on any delegate: a generator or coroutine,
// a native iterator, or an object with __next__/send/throw/close.
kr_vm_return_kind_t kr_resume(kr_obj_t self_in, kr_obj_t send_value, kr_obj_t throw_value, kr_obj_t *ret_val) {
    const kr_obj_type_t *type = kr_obj_get_type(self_in);
    if (type == &kr_type_gen_instance || type == &kr_type_coro_instance) {
        return kr_obj_gen_resume(self_in, send_value, throw_value, ret_val);
    }
    if ((type->flags & KR_TF_ITER_MASK) != 0 && send_value == kr_const_none) {
        KR_STATE_THREAD(stop_iteration_arg) = KR_OBJ_NULL;
        kr_obj_t ret = type_get_iternext(type)(self_in);
        if (ret != KR_OBJ_NULL) {
            *ret_val = ret;
            return KR_VM_RETURN_YIELD;
        }
        kr_obj_t value = KR_STATE_THREAD(stop_iteration_arg);
        *ret_val = value == KR_OBJ_NULL ? kr_const_none : value;
        return KR_VM_RETURN_NORMAL;
    }
    kr_obj_t dest[3];
    if (send_value == kr_const_none) {
        kr_load_method_maybe(self_in, KR_QSTR___next__, dest);
        if (dest[0] != KR_OBJ_NULL) {
            *ret_val = kr_call_method_n_kw(0, 0, dest);
            return KR_VM_RETURN_YIELD;
        }
    }
    if (send_value != KR_OBJ_NULL) {
        kr_load_method(self_in, KR_QSTR_send, dest);
        dest[2] = send_value;
        *ret_val = kr_call_method_n_kw(1, 0, dest);
        return KR_VM_RETURN_YIELD;
    }
    if (kr_obj_is_exception_instance(throw_value) &&
        kr_obj_exception_match(throw_value, KR_OBJ_FROM_PTR(&kr_type_GeneratorExit))) {
        kr_load_method_maybe(self_in, KR_QSTR_close, dest);
        if (dest[0] != KR_OBJ_NULL) {
            *ret_val = kr_call_method_n_kw(0, 0, dest);
            return KR_VM_RETURN_NORMAL;
        }
    } else {
        kr_load_method_maybe(self_in, KR_QSTR_throw, dest);
        if (dest[0] != KR_OBJ_NULL) {
            dest[2] = throw_value;
            *ret_val = kr_call_method_n_kw(1, 0, dest);
            return KR_VM_RETURN_YIELD;
        }
    }
    if (kr_obj_exception_match(throw_value, KR_OBJ_FROM_PTR(&kr_type_StopIteration))) {
        *ret_val = kr_obj_new_exception_msg(&kr_type_RuntimeError, KR_ERROR_TEXT("generator raised StopIteration"));
    } else {
        *ret_val = kr_make_raise_obj(throw_value);
    }
    return KR_VM_RETURN_EXCEPTION;
}
