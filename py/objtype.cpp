// Classes: the type record of `type` (calling a class, its name, attribute
// lookup through its method table), the root class `object`, the static and
// class method wrappers, and the subclass test.
#include "py/objtype.h"

#include <cassert>
#include <cstring>

#include "py/krprint.h"
#include "py/objexcept.h"
#include "py/objdict.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// --- type ---------------------------------------------------------------------------------

// str() and repr() agree: the print kind is ignored.
static void type_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    (void)kind;
    const kr_obj_type_t *self = KR_OBJ_TO_PTR(self_in);
    kr_printf(print, "<class '%q'>", (qstr)self->name);
}

// Calling a class makes an instance through the class's own make_new.
static kr_obj_t type_call(kr_obj_t self_in, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    const kr_obj_type_t *self = KR_OBJ_TO_PTR(self_in);
    if (!KR_OBJ_TYPE_HAS_SLOT(self, make_new)) {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("can't create '%q' instances"), (qstr)self->name);
    }
    return KR_OBJ_TYPE_GET_SLOT(self, make_new)(self, n_args, n_kw, args);
}

// Loads: __name__, __dict__ and __bases__ first, then the class's own method
// table, converted for access without an instance. Stores and deletes into
// the constant tables of native classes are refused (dest[0] left set).
static void type_attr(kr_obj_t self_in, qstr attr, kr_obj_t *dest) {
    const kr_obj_type_t *self = KR_OBJ_TO_PTR(self_in);
    if (dest[0] != KR_OBJ_NULL) {
        return;
    }
    if (attr == KR_QSTR___name__) {
        dest[0] = KR_OBJ_NEW_QSTR(self->name);
        return;
    }
    if (attr == KR_QSTR___dict__) {
        const kr_obj_dict_t *d = KR_OBJ_TYPE_HAS_SLOT(self, locals_dict) ? KR_OBJ_TYPE_GET_SLOT(self, locals_dict)
                                                                         : &kr_const_empty_dict_obj;
        if (d->map.is_fixed) {
            dest[0] = KR_OBJ_FROM_PTR(d);
            return;
        }
        // A writable namespace is handed out as a read-only snapshot, new each time.
        kr_obj_t copy = kr_obj_new_dict(d->map.used);
        for (size_t i = 0; i < d->map.alloc; i++) {
            if (kr_map_slot_is_filled(&d->map, i)) {
                kr_obj_dict_store(copy, d->map.table[i].key, d->map.table[i].value);
            }
        }
        ((kr_obj_dict_t *)KR_OBJ_TO_PTR(copy))->map.is_fixed = 1;
        dest[0] = copy;
        return;
    }
    if (attr == KR_QSTR___bases__) {
        if (self == &kr_type_object) {
            dest[0] = kr_const_empty_tuple;
            return;
        }
        kr_obj_t parent = KR_OBJ_FROM_PTR(KR_OBJ_TYPE_HAS_SLOT(self, parent) ? KR_OBJ_TYPE_GET_SLOT(self, parent)
                                                                            : (const void *)&kr_type_object);
        // A tuple of bases is handed out as it was given; one base in a new tuple.
        dest[0] = kr_obj_is_exact_type(parent, &kr_type_tuple) ? parent : kr_obj_new_tuple(1, &parent);
        return;
    }
    if (KR_OBJ_TYPE_HAS_SLOT(self, locals_dict)) {
        kr_map_t *map = &KR_OBJ_TYPE_GET_SLOT(self, locals_dict)->map;
        kr_map_elem_t *elem = kr_map_lookup(map, KR_OBJ_NEW_QSTR(attr), KR_MAP_LOOKUP);
        if (elem != nullptr) {
            kr_convert_member_lookup(KR_OBJ_NULL, self, elem->value, dest);
        }
    }
}

KR_DEFINE_CONST_OBJ_TYPE(kr_type_type, KR_QSTR_type, 0, KR_SLOT(print, type_print), KR_SLOT(call, type_call),
                         KR_SLOT(attr, type_attr));

// --- object ---------------------------------------------------------------------------------

static kr_obj_t object_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    (void)args;
    kr_arg_check_num(n_args, n_kw, 0, 0, false);
    kr_obj_base_t *o = kr_obj_malloc(kr_obj_base_t, type);
    return KR_OBJ_FROM_PTR(o);
}

KR_DEFINE_CONST_OBJ_TYPE(kr_type_object, KR_QSTR_object, 0, KR_SLOT(make_new, object_make_new));

// --- staticmethod and classmethod ---------------------------------------------------------

kr_obj_t static_class_method_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    kr_arg_check_num(n_args, n_kw, 1, 1, false);
    kr_obj_static_class_method_t *o = kr_obj_malloc(kr_obj_static_class_method_t, type);
    o->fun = args[0];
    return KR_OBJ_FROM_PTR(o);
}

KR_DEFINE_CONST_OBJ_TYPE(kr_type_staticmethod, KR_QSTR_staticmethod, 0,
                         KR_SLOT(make_new, static_class_method_make_new));
KR_DEFINE_CONST_OBJ_TYPE(kr_type_classmethod, KR_QSTR_classmethod, 0,
                         KR_SLOT(make_new, static_class_method_make_new));

// --- subclass test ----------------------------------------------------------------------------

bool kr_obj_is_subclass_fast(kr_const_obj_t object, kr_const_obj_t classinfo) {
    for (;;) {
        if (object == classinfo) {
            return true;
        }
        if (!kr_obj_is_exact_type(object, &kr_type_type)) {
            return false;
        }
        const kr_obj_type_t *self = KR_OBJ_TO_PTR(object);
        if (!KR_OBJ_TYPE_HAS_SLOT(self, parent)) {
            return false;
        }
        const void *parent = KR_OBJ_TYPE_GET_SLOT(self, parent);
        kr_obj_t parent_obj = KR_OBJ_FROM_PTR(parent);
        if (kr_obj_is_exact_type(parent_obj, &kr_type_tuple)) {
            // Every base but the last recursively; the last one by the loop.
            const kr_obj_tuple_t *bases = (const kr_obj_tuple_t *)parent;
            if (bases->len == 0) {
                return false;
            }
            for (size_t i = 0; i + 1 < bases->len; i++) {
                if (kr_obj_is_subclass_fast(bases->items[i], classinfo)) {
                    return true;
                }
            }
            object = bases->items[bases->len - 1];
        } else {
            object = parent_obj;
        }
    }
}

// --- class lookup ---------------------------------------------------------------------------

static bool type_has_selected_slot(const kr_obj_type_t *type, size_t slot_offset) {
    if (((const uint8_t *)type)[slot_offset] != 0) {
        return true;
    }
    // An iterator type answers for the iter slot through its flags.
    return slot_offset == KR_CLASS_LOOKUP_SLOT(iter) && (type->flags & (KR_TF_ITER_NEXT | KR_TF_ITER_PAIR)) != 0;
}

// The native part of a user instance, or KR_OBJ_NULL when there is none to
// ask: not a user instance (super over a class or a native object), no native
// base, or the native part not built yet (the placeholder is never read as a
// native record).
static kr_obj_t instance_native_part(kr_obj_t obj) {
    const kr_obj_type_t *type = kr_obj_get_type(obj);
    if (!kr_obj_is_obj(obj) || !(type->flags & KR_TF_USER_CLASS)) {
        return KR_OBJ_NULL;
    }
    const kr_obj_type_t *native_base = nullptr;
    if (instance_count_native_bases(type, &native_base) != 1) {
        return KR_OBJ_NULL;
    }
    kr_obj_t sub = ((kr_obj_instance_t *)KR_OBJ_TO_PTR(obj))->subobj[0];
    return sub == KR_OBJ_FROM_PTR(&kr_native_base_init_wrapper_obj) ? KR_OBJ_NULL : sub;
}

void kr_obj_class_lookup(class_lookup_data *lookup, const kr_obj_type_t *type) {
    assert(lookup->dest[0] == KR_OBJ_NULL && lookup->dest[1] == KR_OBJ_NULL);
    for (;;) {
        bool user = (type->flags & KR_TF_USER_CLASS) != 0;
        if (lookup->slot_offset != 0 && !user && type_has_selected_slot(type, lookup->slot_offset)) {
            lookup->dest[0] = KR_OBJ_MARKER;
            return;
        }
        if (KR_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            kr_obj_dict_t *locals = KR_OBJ_TYPE_GET_SLOT(type, locals_dict);
            assert(kr_obj_is_dict_or_ordereddict(KR_OBJ_FROM_PTR(locals)));
            kr_map_elem_t *elem = kr_map_lookup(&locals->map, KR_OBJ_NEW_QSTR(lookup->attr), KR_MAP_LOOKUP);
            if (elem != nullptr) {
                kr_obj_t obj = lookup->obj == nullptr ? KR_OBJ_NULL : KR_OBJ_FROM_PTR(lookup->obj);
                if (lookup->is_type) {
                    kr_convert_member_lookup(KR_OBJ_NULL, (const kr_obj_type_t *)lookup->obj, elem->value,
                                             lookup->dest);
                } else if (kr_obj_is_exact_type(elem->value, &kr_type_property)) {
                    lookup->dest[0] = elem->value;
                } else {
                    kr_convert_member_lookup(obj, type, elem->value, lookup->dest);
                }
                return;
            }
        }
        if (lookup->obj != nullptr && !lookup->is_type && !user && type != &kr_type_object) {
            kr_obj_t native = instance_native_part(KR_OBJ_FROM_PTR(lookup->obj));
            if (native != KR_OBJ_NULL) {
                kr_load_method_maybe(native, lookup->attr, lookup->dest);
                if (lookup->dest[0] != KR_OBJ_NULL) {
                    return;
                }
            }
        }
        if (!KR_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return;
        }
        kr_obj_t parent = KR_OBJ_FROM_PTR(KR_OBJ_TYPE_GET_SLOT(type, parent));
        if (kr_obj_is_exact_type(parent, &kr_type_tuple)) {
            // Earlier bases by recursion, the last one by the loop.
            const kr_obj_tuple_t *bases = KR_OBJ_TO_PTR(parent);
            for (size_t i = 0; i + 1 < bases->len; i++) {
                assert(kr_obj_is_exact_type(bases->items[i], &kr_type_type));
                if (bases->items[i] == KR_OBJ_FROM_PTR(&kr_type_object)) {
                    continue;
                }
                kr_obj_class_lookup(lookup, KR_OBJ_TO_PTR(bases->items[i]));
                if (lookup->dest[0] != KR_OBJ_NULL) {
                    return;
                }
            }
            parent = bases->items[bases->len - 1];
        }
        assert(kr_obj_is_exact_type(parent, &kr_type_type));
        type = KR_OBJ_TO_PTR(parent);
        if (type == &kr_type_object) {
            return;
        }
    }
}

// --- instances and their native part ----------------------------------------------------------

int instance_count_native_bases(const kr_obj_type_t *type, const kr_obj_type_t **last_native_base) {
    int count = 0;
    for (;;) {
        if (type == &kr_type_object) {
            return count;
        }
        if (!(type->flags & KR_TF_USER_CLASS)) {
            *last_native_base = type;
            return count + 1;
        }
        if (!KR_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return count;
        }
        kr_obj_t parent = KR_OBJ_FROM_PTR(KR_OBJ_TYPE_GET_SLOT(type, parent));
        if (kr_obj_is_exact_type(parent, &kr_type_tuple)) {
            const kr_obj_tuple_t *bases = KR_OBJ_TO_PTR(parent);
            for (size_t i = 0; i < bases->len; i++) {
                assert(kr_obj_is_exact_type(bases->items[i], &kr_type_type));
                count += instance_count_native_bases(KR_OBJ_TO_PTR(bases->items[i]), last_native_base);
            }
            return count;
        }
        type = KR_OBJ_TO_PTR(parent);
    }
}

kr_obj_instance_t *kr_obj_new_instance(const kr_obj_type_t *cls, const kr_obj_type_t **native_base) {
    size_t num_native_bases = instance_count_native_bases(cls, native_base);
    assert(num_native_bases < 2);
    kr_obj_instance_t *o = (kr_obj_instance_t *)kr_obj_malloc_helper(
        sizeof(kr_obj_instance_t) + num_native_bases * sizeof(kr_obj_t), cls);
    kr_map_init(&o->members, 0);
    if (num_native_bases != 0) {
        o->subobj[0] = KR_OBJ_FROM_PTR(&kr_native_base_init_wrapper_obj);
    }
    return o;
}

// Builds (or rebuilds) the native part of pos_args[0] from the other arguments.
static kr_obj_t native_base_init_wrapper(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    kr_obj_instance_t *self = KR_OBJ_TO_PTR(pos_args[0]);
    const kr_obj_type_t *native_base = nullptr;
    if (!kr_obj_is_obj(pos_args[0]) || !(kr_obj_get_type(pos_args[0])->flags & KR_TF_USER_CLASS) ||
        instance_count_native_bases(self->base.type, &native_base) != 1) {
        // Only reachable by calling the placeholder by hand on something else.
        kr_raise_TypeError(KR_ERROR_TEXT("first argument to super() must be type"));
    }
    size_t n_kw = kw_args == nullptr ? 0 : kw_args->used;
    size_t n = n_args - 1 + 2 * n_kw;
    kr_obj_t *args2 = n == 0 ? nullptr : m_new(kr_obj_t, n);
    for (size_t i = 1; i < n_args; i++) {
        args2[i - 1] = pos_args[i];
    }
    for (size_t i = 0; i < n_kw; i++) {
        args2[n_args - 1 + 2 * i] = kw_args->table[i].key;
        args2[n_args - 1 + 2 * i + 1] = kw_args->table[i].value;
    }
    self->subobj[0] = KR_OBJ_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args - 1, n_kw, args2);
    if (args2 != nullptr) {
        m_free(args2);
    }
    return kr_const_none;
}

constinit const kr_obj_fun_builtin_var_t kr_native_base_init_wrapper_obj = {
    {&kr_type_fun_builtin_var}, KR_OBJ_FUN_MAKE_SIG(1, KR_OBJ_FUN_ARGS_MAX, true), {.kw = native_base_init_wrapper}};

void kr_obj_assert_native_inited(kr_obj_t native_object) {
    if (native_object == KR_OBJ_FROM_PTR(&kr_native_base_init_wrapper_obj)) {
        kr_raise_NotImplementedError(KR_ERROR_TEXT("Call super().__init__() before accessing native object."));
    }
}

kr_obj_t kr_obj_cast_to_native_base(kr_obj_t self_in, const kr_obj_type_t *native_type) {
    const kr_obj_type_t *self_type = kr_obj_get_type(self_in);
    if (self_type == native_type) {
        return self_in;
    }
    // Only a user instance carries a native-part word; a native type deriving
    // from native_type (an OrderedDict asked for dict) is not one.
    if (!(self_type->flags & KR_TF_USER_CLASS) ||
        !kr_obj_is_subclass_fast(KR_OBJ_FROM_PTR(self_type), KR_OBJ_FROM_PTR(native_type))) {
        return KR_OBJ_NULL;
    }
    return ((kr_obj_instance_t *)KR_OBJ_TO_PTR(self_in))->subobj[0];
}

void instance_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    kr_obj_instance_t *self = KR_OBJ_TO_PTR(self_in);
    kr_print_kind_t plain = (kr_print_kind_t)(kind & ~PRINT_EXC_SUBCLASS);
    kr_obj_t member[2] = {KR_OBJ_NULL, KR_OBJ_NULL};
    class_lookup_data lookup = {self, plain == PRINT_STR ? (qstr)KR_QSTR___str__ : (qstr)KR_QSTR___repr__,
                                KR_CLASS_LOOKUP_SLOT(print), member, false};
    kr_obj_class_lookup(&lookup, self->base.type);
    if (member[0] == KR_OBJ_NULL && plain == PRINT_STR) {
        lookup.attr = KR_QSTR___repr__;
        lookup.slot_offset = 0;
        kr_obj_class_lookup(&lookup, self->base.type);
    }
    if (member[0] == KR_OBJ_MARKER) {
        kr_obj_t native = self->subobj[0];
        kr_obj_assert_native_inited(native);
        if (kr_obj_is_native_exception_instance(native)) {
            if (plain != PRINT_STR) {
                kr_print_str(print, qstr_str(self->base.type->name));
            }
            kr_obj_print_helper(print, native, (kr_print_kind_t)(plain | PRINT_EXC_SUBCLASS));
            return;
        } else {
            kr_obj_print_helper(print, native, plain);
            return;
        }
    }
    if (member[0] != KR_OBJ_NULL) {
        kr_obj_print_helper(print, kr_call_function_1(member[0], self_in), PRINT_STR);
        return;
    }
    kr_printf(print, "<%q object at %p>", (qstr)self->base.type->name, (void *)self);
}

kr_obj_t kr_obj_instance_make_new(const kr_obj_type_t *cls, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    assert(kr_obj_is_instance_type(cls));
    kr_obj_t init_fn[3] = {KR_OBJ_NULL, KR_OBJ_NULL, KR_OBJ_NULL};
    class_lookup_data lookup = {nullptr, KR_QSTR___new__, KR_CLASS_LOOKUP_SLOT(make_new), init_fn, false};
    kr_obj_class_lookup(&lookup, cls);

    const kr_obj_type_t *native_base = nullptr;
    kr_obj_instance_t *o;
    if (init_fn[0] == KR_OBJ_NULL || init_fn[0] == KR_OBJ_MARKER) {
        o = kr_obj_new_instance(cls, &native_base);
    } else {
        kr_obj_t new_ret;
        if (n_args == 0 && n_kw == 0) {
            kr_obj_t arg = KR_OBJ_FROM_PTR(cls);
            new_ret = kr_call_function_n_kw(init_fn[0], 1, 0, &arg);
        } else {
            size_t n = 1 + n_args + 2 * n_kw;
            kr_obj_t *args2 = m_new(kr_obj_t, n);
            args2[0] = KR_OBJ_FROM_PTR(cls);
            memcpy(args2 + 1, args, (n - 1) * sizeof(kr_obj_t));
            new_ret = kr_call_function_n_kw(init_fn[0], n_args + 1, n_kw, args2);
            m_free(args2);
        }
        // Anything but an instance of exactly cls is returned as it is.
        if (kr_obj_get_type(new_ret) != cls) {
            return new_ret;
        }
        o = KR_OBJ_TO_PTR(new_ret);
    }

    init_fn[0] = init_fn[1] = KR_OBJ_NULL;
    lookup.obj = o;
    lookup.attr = KR_QSTR___init__;
    lookup.slot_offset = 0;
    kr_obj_class_lookup(&lookup, cls);
    if (init_fn[0] != KR_OBJ_NULL) {
        kr_obj_t init_ret;
        if (n_args == 0 && n_kw == 0) {
            init_ret = kr_call_method_n_kw(0, 0, init_fn);
        } else {
            size_t n = 2 + n_args + 2 * n_kw;
            kr_obj_t *args2 = m_new(kr_obj_t, n);
            args2[0] = init_fn[0];
            args2[1] = init_fn[1];
            memcpy(args2 + 2, args, (n - 2) * sizeof(kr_obj_t));
            init_ret = kr_call_method_n_kw(n_args, n_kw, args2);
            m_free(args2);
        }
        if (init_ret != kr_const_none) {
            kr_raise_TypeError_varg(KR_ERROR_TEXT("__init__() should return None, not '%s'"),
                                    kr_obj_get_type_str(init_ret));
        }
    }

    // The native part, unless __init__ built it through super().__init__().
    if (native_base != nullptr && o->subobj[0] == KR_OBJ_FROM_PTR(&kr_native_base_init_wrapper_obj)) {
        o->subobj[0] = KR_OBJ_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args, n_kw, args);
    }
    return KR_OBJ_FROM_PTR(o);
}

// --- subclass and instance tests ------------------------------------------------------------

kr_obj_t kr_obj_is_subclass(kr_obj_t object, kr_obj_t classinfo) {
    size_t len;
    kr_obj_t *items;
    if (kr_obj_is_exact_type(classinfo, &kr_type_type)) {
        len = 1;
        items = &classinfo;
    } else if (kr_obj_is_exact_type(classinfo, &kr_type_tuple)) {
        kr_obj_tuple_get(classinfo, &len, &items);
    } else {
        kr_raise_TypeError(KR_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
    }
    for (size_t i = 0; i < len; i++) {
        if (items[i] == KR_OBJ_FROM_PTR(&kr_type_object) || kr_obj_is_subclass_fast(object, items[i])) {
            return kr_const_true;
        }
    }
    return kr_const_false;
}

static kr_obj_t kr_builtin_issubclass(kr_obj_t object, kr_obj_t classinfo) {
    if (!kr_obj_is_exact_type(object, &kr_type_type)) {
        kr_raise_TypeError(KR_ERROR_TEXT("issubclass() arg 1 must be a class"));
    }
    return kr_obj_is_subclass(object, classinfo);
}
KR_DEFINE_CONST_FUN_OBJ_2(kr_builtin_issubclass_obj, kr_builtin_issubclass);

static kr_obj_t kr_builtin_isinstance(kr_obj_t object, kr_obj_t classinfo) {
    return kr_obj_is_subclass(KR_OBJ_FROM_PTR(kr_obj_get_type(object)), classinfo);
}
KR_DEFINE_CONST_FUN_OBJ_2(kr_builtin_isinstance_obj, kr_builtin_isinstance);

// --- super ------------------------------------------------------------------------------------

// Refuses a pair that super(type, obj) cannot stand for: type not a class, or
// obj neither an instance of it nor a class deriving from it.
static void super_check_pair(kr_obj_t type, kr_obj_t obj) {
    if (!kr_obj_is_exact_type(type, &kr_type_type)) {
        kr_raise_TypeError(KR_ERROR_TEXT("first argument to super() must be type"));
    }
    kr_obj_t t = KR_OBJ_FROM_PTR(kr_obj_get_type(obj));
    if (t == KR_OBJ_FROM_PTR(&kr_type_type)) {
        t = obj;
    }
    if (kr_obj_is_subclass(t, type) == kr_const_false) {
        kr_raise_TypeError(nullptr);
    }
}

static kr_obj_t super_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    kr_arg_check_num(n_args, n_kw, 2, 2, false);
    super_check_pair(args[0], args[1]);
    kr_obj_super_t *o = (kr_obj_super_t *)m_malloc(sizeof(kr_obj_super_t));
    o->base.type = type;
    o->type = args[0];
    o->obj = args[1];
    return KR_OBJ_FROM_PTR(o);
}

static void super_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    (void)kind;
    kr_obj_super_t *self = KR_OBJ_TO_PTR(self_in);
    kr_print_str(print, "<super: ");
    kr_obj_print_helper(print, self->type, PRINT_STR);
    kr_print_str(print, ", ");
    kr_obj_print_helper(print, self->obj, PRINT_STR);
    kr_print_str(print, ">");
}

static void super_attr(kr_obj_t self_in, qstr attr, kr_obj_t *dest) {
    if (dest[0] != KR_OBJ_NULL) {
        // Stores and deletes are refused.
        return;
    }
    assert(kr_obj_is_exact_type(self_in, &kr_type_super));
    kr_obj_super_t *self = KR_OBJ_TO_PTR(self_in);
    assert(kr_obj_is_exact_type(self->type, &kr_type_type));
    const kr_obj_type_t *type = KR_OBJ_TO_PTR(self->type);

    class_lookup_data lookup = {(kr_obj_instance_t *)KR_OBJ_TO_PTR(self->obj), attr,
                                attr == KR_QSTR___init__ ? KR_CLASS_LOOKUP_SLOT(make_new) : 0, dest, false};
    if (KR_OBJ_TYPE_HAS_SLOT(type, parent)) {
        kr_obj_t parent = KR_OBJ_FROM_PTR(KR_OBJ_TYPE_GET_SLOT(type, parent));
        if (kr_obj_is_exact_type(parent, &kr_type_tuple)) {
            const kr_obj_tuple_t *bases = KR_OBJ_TO_PTR(parent);
            for (size_t i = 0; i < bases->len && dest[0] == KR_OBJ_NULL; i++) {
                assert(kr_obj_is_exact_type(bases->items[i], &kr_type_type));
                if (bases->items[i] != KR_OBJ_FROM_PTR(&kr_type_object)) {
                    kr_obj_class_lookup(&lookup, KR_OBJ_TO_PTR(bases->items[i]));
                }
            }
        } else if (parent != KR_OBJ_FROM_PTR(&kr_type_object)) {
            kr_obj_class_lookup(&lookup, KR_OBJ_TO_PTR(parent));
        }
    }
    if (dest[0] == KR_OBJ_NULL) {
        lookup.slot_offset = 0;
        kr_obj_class_lookup(&lookup, &kr_type_object);
        return;
    }
    if (dest[0] == KR_OBJ_MARKER) {
        // __init__ reached a native base: the placeholder builds the native
        // part. Only an instance with a native part can take it; for anything
        // else the native base has no __init__ to offer.
        const kr_obj_type_t *native_base = nullptr;
        const kr_obj_type_t *obj_type = kr_obj_get_type(self->obj);
        if (!kr_obj_is_obj(self->obj) || !(obj_type->flags & KR_TF_USER_CLASS) ||
            instance_count_native_bases(obj_type, &native_base) != 1) {
            dest[0] = KR_OBJ_NULL;
            return;
        }
        dest[0] = KR_OBJ_FROM_PTR(&kr_native_base_init_wrapper_obj);
        dest[1] = self->obj;
        return;
    }
    kr_obj_t member = dest[0];
    if (kr_obj_is_exact_type(member, &kr_type_property)) {
        size_t n_proxy;
        const kr_obj_t *proxy = kr_obj_property_get(member, &n_proxy);
        if (proxy[0] == kr_const_none) {
            kr_raise_AttributeError(KR_ERROR_TEXT("unreadable attribute"));
        }
        dest[0] = kr_call_function_n_kw(proxy[0], 1, 0, &self->obj);
        dest[1] = KR_OBJ_NULL;
        return;
    }
    kr_obj_t get[4];
    kr_load_method_maybe(member, KR_QSTR___get__, get);
    if (get[0] != KR_OBJ_NULL) {
        get[2] = self->obj;
        get[3] = KR_OBJ_FROM_PTR(kr_obj_get_type(self->obj));
        dest[0] = kr_call_method_n_kw(2, 0, get);
        dest[1] = KR_OBJ_NULL;
    }
}

KR_DEFINE_CONST_OBJ_TYPE(kr_type_super, KR_QSTR_super, 0, KR_SLOT(make_new, super_make_new),
                         KR_SLOT(print, super_print), KR_SLOT(attr, super_attr));

void kr_load_super_method(qstr attr, kr_obj_t *dest) {
    super_check_pair(dest[1], dest[2]);
    kr_obj_super_t sup = {{&kr_type_super}, dest[1], dest[2]};
    kr_load_method(KR_OBJ_FROM_PTR(&sup), attr, dest);
}
