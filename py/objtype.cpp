// Classes: `type` (class creation, calling a class, class attributes), the
// root class `object`, static and class method wrappers, the class lookup
// over bases, user-class instances with their native part and their slots
// (attributes, protocols, operators), the subclass tests and `super`.
#include "py/objtype.h"

#include <cassert>
#include <cstring>

#include "py/krprint.h"
#include "py/objexcept.h"
#include "py/objdict.h"
#include "py/objstr.h"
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

// A read-only snapshot of [map] as a new plain dict.
static kr_obj_t fixed_snapshot(const kr_map_t *map) {
    kr_obj_t copy = kr_obj_new_dict(map->used);
    for (size_t i = 0; i < map->alloc; i++) {
        if (kr_map_slot_is_filled(map, i)) {
            kr_obj_dict_store(copy, map->table[i].key, map->table[i].value);
        }
    }
    ((kr_obj_dict_t *)KR_OBJ_TO_PTR(copy))->map.is_fixed = 1;
    return copy;
}

// The names whose presence makes attribute access go through the accessor
// steps: descriptors are recognised by these methods.
static const uint16_t to_check[3] = {KR_QSTR___get__, KR_QSTR___set__, KR_QSTR___delete__};

bool check_for_special_accessors(kr_obj_t key, kr_obj_t value) {
    if (key == KR_OBJ_NEW_QSTR(KR_QSTR___setattr__) || key == KR_OBJ_NEW_QSTR(KR_QSTR___delattr__)) {
        return true;
    }
    if (kr_obj_is_exact_type(value, &kr_type_property)) {
        return true;
    }
    for (uint16_t name : to_check) {
        kr_obj_t dest[2];
        kr_load_method_protected(value, name, dest, true);
        if (dest[0] != KR_OBJ_NULL) {
            return true;
        }
    }
    return false;
}

static void type_attr_load(const kr_obj_type_t *self, qstr attr, kr_obj_t *dest) {
    if (attr == KR_QSTR___name__) {
        dest[0] = KR_OBJ_NEW_QSTR(self->name);
        return;
    }
    if (attr == KR_QSTR___dict__) {
        const kr_obj_dict_t *d = KR_OBJ_TYPE_HAS_SLOT(self, locals_dict) ? KR_OBJ_TYPE_GET_SLOT(self, locals_dict)
                                                                         : &kr_const_empty_dict_obj;
        // A writable namespace is handed out as a read-only snapshot, new each time.
        dest[0] = d->map.is_fixed ? KR_OBJ_FROM_PTR(d) : fixed_snapshot(&d->map);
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
    class_lookup_data lookup = {(kr_obj_instance_t *)KR_OBJ_TO_PTR(KR_OBJ_FROM_PTR(self)), attr, 0, dest, true, false};
    kr_obj_class_lookup(&lookup, self);
}

// Stores and deletes land in a user class's namespace; constant tables of
// native classes refuse (dest[0] left set).
static void type_attr_store(kr_obj_type_t *self, qstr attr, kr_obj_t *dest) {
    kr_class_cache_invalidate();
    if (!KR_OBJ_TYPE_HAS_SLOT(self, locals_dict)) {
        return;
    }
    kr_map_t *map = &KR_OBJ_TYPE_GET_SLOT(self, locals_dict)->map;
    if (map->is_fixed) {
        return;
    }
    if (dest[1] == KR_OBJ_NULL) {
        if (kr_map_lookup(map, KR_OBJ_NEW_QSTR(attr), KR_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr) {
            dest[0] = KR_OBJ_NULL;
        }
        return;
    }
    if (!(self->flags & KR_TF_ACCESSORS) && check_for_special_accessors(KR_OBJ_NEW_QSTR(attr), dest[1])) {
        // Classes derived earlier took their flags at creation and would miss it.
        if (self->flags & KR_TF_HAS_SUBCLASS) {
            kr_raise_msg(&kr_type_AttributeError, KR_ERROR_TEXT("can't add special method to already-subclassed class"));
        }
        self->flags |= KR_TF_ACCESSORS;
    }
    kr_map_lookup(map, KR_OBJ_NEW_QSTR(attr), KR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = dest[1];
    dest[0] = KR_OBJ_NULL;
}

// Loads: __name__, __dict__ and __bases__ first, then the class lookup in
// class mode (no instance).
static void type_attr(kr_obj_t self_in, qstr attr, kr_obj_t *dest) {
    kr_obj_type_t *self = KR_OBJ_TO_PTR(self_in);
    if (dest[0] == KR_OBJ_NULL) {
        type_attr_load(self, attr, dest);
    } else {
        type_attr_store(self, attr, dest);
    }
}

// type(x) gives the class of x; type(name, bases, dict) makes a class.
static kr_obj_t type_make_new(const kr_obj_type_t *type_in, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    (void)type_in;
    kr_arg_check_num(n_args, n_kw, 1, 3, false);
    switch (n_args) {
        case 1:
            return KR_OBJ_FROM_PTR(kr_obj_get_type(args[0]));
        case 3:
            return kr_obj_new_type(kr_obj_str_get_qstr(args[0]), args[1], args[2]);
        default:
            kr_raise_TypeError(KR_ERROR_TEXT("type takes 1 or 3 arguments"));
    }
}

KR_DEFINE_CONST_OBJ_TYPE(kr_type_type, KR_QSTR_type, 0, KR_SLOT(make_new, type_make_new),
                         KR_SLOT(print, type_print), KR_SLOT(call, type_call), KR_SLOT(attr, type_attr));

kr_class_cache_entry_t kr_class_cache[1u << KR_CLASS_CACHE_BITS];
uint32_t kr_class_cache_epoch = 1;
uint32_t kr_locals_handed_out;

static void make_new_memo_clear();

void kr_class_cache_invalidate(void) {
    if (++kr_class_cache_epoch == 0) {
        std::memset(kr_class_cache, 0, sizeof(kr_class_cache));
        make_new_memo_clear();
        kr_class_cache_epoch = 1;
    }
}

// --- object ---------------------------------------------------------------------------------

static kr_obj_t object_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    (void)args;
    kr_arg_check_num(n_args, n_kw, 0, 0, false);
    kr_obj_base_t *o = kr_obj_malloc(kr_obj_base_t, type);
    return KR_OBJ_FROM_PTR(o);
}

static kr_obj_t object___init__(kr_obj_t self) {
    (void)self;
    return kr_const_none;
}
static KR_DEFINE_CONST_FUN_OBJ_1(object___init___obj, object___init__);

static kr_obj_t object___new__(kr_obj_t cls) {
    if (!kr_obj_is_exact_type(cls, &kr_type_type) || !kr_obj_is_instance_type(KR_OBJ_TO_PTR(cls))) {
        kr_raise_TypeError(KR_ERROR_TEXT("__new__ arg must be a user-type"));
    }
    // The native part stays the placeholder until super().__init__() builds it.
    const kr_obj_type_t *native_base = nullptr;
    return KR_OBJ_FROM_PTR(kr_obj_new_instance(KR_OBJ_TO_PTR(cls), &native_base));
}
static KR_DEFINE_CONST_FUN_OBJ_1(object___new___fun_obj, object___new__);
static const kr_obj_static_class_method_t object___new___obj = {
    {&kr_type_staticmethod}, KR_ROM_PTR(&object___new___fun_obj)};

// The members map of a user instance for object.__setattr__/__delattr__, and
// the name as an interned-string word.
static kr_map_t *object_members_for(kr_obj_t self_in, kr_obj_t *name) {
    if (!kr_obj_is_obj(self_in) || !kr_obj_is_instance_type(kr_obj_get_type(self_in))) {
        kr_raise_TypeError(KR_ERROR_TEXT("arg must be user-type"));
    }
    if (!kr_obj_is_qstr(*name) && !kr_obj_is_exact_type(*name, &kr_type_str)) {
        kr_raise_TypeError(nullptr);
    }
    *name = KR_OBJ_NEW_QSTR(kr_obj_str_get_qstr(*name));
    return &((kr_obj_instance_t *)KR_OBJ_TO_PTR(self_in))->members;
}

static kr_obj_t object___setattr__(kr_obj_t self_in, kr_obj_t name, kr_obj_t value) {
    kr_map_t *members = object_members_for(self_in, &name);
    kr_map_lookup(members, name, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return kr_const_none;
}
static KR_DEFINE_CONST_FUN_OBJ_3(object___setattr___obj, object___setattr__);

static kr_obj_t object___delattr__(kr_obj_t self_in, kr_obj_t name) {
    kr_map_t *members = object_members_for(self_in, &name);
    if (kr_map_lookup(members, name, KR_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
        kr_raise_AttributeError(KR_ERROR_TEXT("no such attribute"));
    }
    return kr_const_none;
}
static KR_DEFINE_CONST_FUN_OBJ_2(object___delattr___obj, object___delattr__);

static const kr_rom_map_elem_t object_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR___init__), KR_ROM_PTR(&object___init___obj)},
    {KR_ROM_QSTR(KR_QSTR___new__), KR_ROM_PTR(&object___new___obj)},
    {KR_ROM_QSTR(KR_QSTR___setattr__), KR_ROM_PTR(&object___setattr___obj)},
    {KR_ROM_QSTR(KR_QSTR___delattr__), KR_ROM_PTR(&object___delattr___obj)},
};
static KR_DEFINE_CONST_DICT(object_locals_dict, object_locals_dict_table);

KR_DEFINE_CONST_OBJ_TYPE(kr_type_object, KR_QSTR_object, 0, KR_SLOT(make_new, object_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&object_locals_dict));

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

// The native-part word of a user instance with a native base (possibly the
// placeholder), or KR_OBJ_NULL: not a user instance (super over a class or a
// native object), or no native base.
static kr_obj_t instance_native_word(kr_obj_t obj) {
    if (!kr_obj_is_obj(obj) || !(kr_obj_get_type(obj)->flags & KR_TF_USER_CLASS)) {
        return KR_OBJ_NULL;
    }
    const kr_obj_type_t *native_base = nullptr;
    if (instance_count_native_bases(kr_obj_get_type(obj), &native_base) != 1) {
        return KR_OBJ_NULL;
    }
    return ((kr_obj_instance_t *)KR_OBJ_TO_PTR(obj))->subobj[0];
}

kr_obj_t kr_obj_instance_native_part(kr_obj_t obj) {
    kr_obj_t sub = instance_native_word(obj);
    return sub == KR_OBJ_FROM_PTR(&kr_native_base_init_wrapper_obj) ? KR_OBJ_NULL : sub;
}

static bool is_native_fun(kr_obj_t member) {
    return kr_obj_is_obj(member) && (kr_obj_get_type(member)->flags & (KR_TF_METHOD_BINDS | KR_TF_NATIVE_FUN)) ==
                                        (KR_TF_METHOD_BINDS | KR_TF_NATIVE_FUN);
}

// A native method bound to an instance whose native part is not built yet:
// the native part is taken when the method is called, and the placeholder is
// refused then, so that a lookup alone (hasattr inside __init__) never raises.
struct native_part_method_t {
    kr_obj_base_t base;
    kr_obj_t fun;
};

static kr_obj_t native_part_method_call(kr_obj_t self_in, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    const native_part_method_t *self = KR_OBJ_TO_PTR(self_in);
    assert(n_args >= 1);
    kr_obj_t native = instance_native_word(args[0]);
    kr_obj_assert_native_inited(native);
    return kr_call_method_self_n_kw(self->fun, native, n_args - 1, n_kw, args + 1);
}

static KR_DEFINE_CONST_OBJ_TYPE(native_part_method_type, KR_QSTR_function, 0, KR_SLOT(call, native_part_method_call));

// The lookup result for [member] of the native type [type]'s method table,
// reached for the user instance [obj]: native methods work on the native
// part, never on the instance's own record. The function that only hands its
// argument back keeps the instance, so that `with` binds the instance.
static void convert_native_member(kr_obj_t obj, const kr_obj_type_t *type, kr_obj_t member, kr_obj_t *dest) {
    kr_obj_t native = instance_native_word(obj);
    if (native == KR_OBJ_NULL || !is_native_fun(member) || member == KR_OBJ_FROM_PTR(&kr_identity_obj)) {
        kr_convert_member_lookup(obj, type, member, dest);
    } else if (native == KR_OBJ_FROM_PTR(&kr_native_base_init_wrapper_obj)) {
        native_part_method_t *m = kr_obj_malloc(native_part_method_t, &native_part_method_type);
        m->fun = member;
        dest[0] = KR_OBJ_FROM_PTR(m);
        dest[1] = obj;
    } else {
        kr_convert_member_lookup(native, type, member, dest);
    }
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
                bool native_owner = !user && type != &kr_type_object;
                lookup->native_owner = native_owner;
                if (lookup->is_type) {
                    // A native method reached through a user class is checked
                    // against the native type that owns it, as on that type.
                    const kr_obj_type_t *owner = native_owner && is_native_fun(elem->value)
                                               ? type : (const kr_obj_type_t *)lookup->obj;
                    kr_convert_member_lookup(KR_OBJ_NULL, owner, elem->value, lookup->dest);
                } else if (kr_obj_is_exact_type(elem->value, &kr_type_property)) {
                    lookup->dest[0] = elem->value;
                } else if (native_owner) {
                    convert_native_member(obj, type, elem->value, lookup->dest);
                } else {
                    kr_convert_member_lookup(obj, type, elem->value, lookup->dest);
                }
                return;
            }
        }
        if (lookup->obj != nullptr && !lookup->is_type && !user && type != &kr_type_object) {
            kr_obj_t native = kr_obj_instance_native_part(KR_OBJ_FROM_PTR(lookup->obj));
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

// The argument arrays an instantiation builds for the calls it makes: up to
// this many words on the native stack, more on the heap.
constexpr size_t STACK_ARGS_MAX = 8;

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
    kr_obj_t small[STACK_ARGS_MAX];
    kr_obj_t *args2 = n <= STACK_ARGS_MAX ? small : m_new(kr_obj_t, n);
    for (size_t i = 1; i < n_args; i++) {
        args2[i - 1] = pos_args[i];
    }
    for (size_t i = 0; i < n_kw; i++) {
        args2[n_args - 1 + 2 * i] = kw_args->table[i].key;
        args2[n_args - 1 + 2 * i + 1] = kw_args->table[i].value;
    }
    self->subobj[0] = KR_OBJ_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args - 1, n_kw, args2);
    if (args2 != small) {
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

kr_obj_t kr_obj_cast_to_native_base_slow(kr_obj_t self_in, const kr_obj_type_t *native_type) {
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
                                KR_CLASS_LOOKUP_SLOT(print), member, false, false};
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

// --- instantiation memo ---------------------------------------------------------------------
// What the two class lookups of an instantiation found (no __new__ but a native
// type's constructor, and the __init__ member), kept by class while the class
// cache's epoch holds, for classes whose lookups read nothing the epoch does
// not see: single bases, user classes with private namespaces, and native
// types, whose tables are constant. Such a class's chain reaches a native
// part only through a fresh instance, whose placeholder answers nothing. The
// member is kept as the lookup gave it, with what it was bound to; it stays
// live through its class while the entry can be matched.

namespace {

enum class init_binding : uint8_t { none, unbound, instance, cls };

struct make_new_memo_t {
    uint32_t type;  // the class record's word; 0 for an empty entry
    uint32_t epoch;
    kr_obj_t init;  // dest[0] of the __init__ lookup
    init_binding binding;
};

constexpr unsigned MAKE_NEW_MEMO_BITS = 6;
make_new_memo_t make_new_memo[1u << MAKE_NEW_MEMO_BITS];

make_new_memo_t *make_new_memo_slot(const kr_obj_type_t *cls) {
    uint32_t h = (uint32_t)(uintptr_t)cls * 0x9E3779B1u;
    return &make_new_memo[h >> (32 - MAKE_NEW_MEMO_BITS)];
}

// Whether every namespace an instantiation's lookups read from [t] up is one
// the epoch sees change (see above).
bool make_new_memo_fits(const kr_obj_type_t *t) {
    for (;;) {
        if ((t->flags & KR_TF_USER_CLASS) ? !(t->flags & KR_TF_NS_PRIVATE)
                                          : KR_OBJ_TYPE_HAS_SLOT(t, locals_dict) &&
                                                !KR_OBJ_TYPE_GET_SLOT(t, locals_dict)->map.is_fixed) {
            return false;
        }
        if (!KR_OBJ_TYPE_HAS_SLOT(t, parent)) {
            return true;
        }
        kr_obj_t parent = KR_OBJ_FROM_PTR(KR_OBJ_TYPE_GET_SLOT(t, parent));
        if (!kr_obj_is_exact_type(parent, &kr_type_type)) {
            return false;  // a tuple of bases
        }
        t = KR_OBJ_TO_PTR(parent);
        if (t == &kr_type_object) {
            return true;
        }
    }
}

// Keeps what the __init__ lookup gave ([init], native_owner) for [o] of [cls].
void make_new_memo_keep(const kr_obj_type_t *cls, const kr_obj_t *init, bool native_owner, kr_obj_instance_t *o) {
    init_binding binding;
    if (init[0] == KR_OBJ_NULL) {
        binding = init_binding::none;
    } else if (native_owner || init[0] == KR_OBJ_MARKER) {
        return;
    } else if (init[1] == KR_OBJ_NULL) {
        binding = init_binding::unbound;
    } else if (init[1] == KR_OBJ_FROM_PTR(o)) {
        binding = init_binding::instance;
    } else if (init[1] == KR_OBJ_FROM_PTR(cls)) {
        binding = init_binding::cls;
    } else {
        return;
    }
    if (!make_new_memo_fits(cls)) {
        return;
    }
    make_new_memo_t *m = make_new_memo_slot(cls);
    m->type = (uint32_t)(uintptr_t)cls;
    m->epoch = kr_class_cache_epoch;
    m->init = init[0];
    m->binding = binding;
}

}  // namespace

// Entries made before the epoch wrapped could match again after it.
static void make_new_memo_clear() {
    std::memset(make_new_memo, 0, sizeof(make_new_memo));
}

static kr_obj_t instance_init(kr_obj_instance_t *o, const kr_obj_type_t *native_base, kr_obj_t *init_fn,
                              size_t n_args, size_t n_kw, const kr_obj_t *args);

kr_obj_t kr_obj_instance_make_new(const kr_obj_type_t *cls, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    assert(kr_obj_is_instance_type(cls));
    kr_obj_t init_fn[3] = {KR_OBJ_NULL, KR_OBJ_NULL, KR_OBJ_NULL};
    const kr_obj_type_t *native_base = nullptr;
    kr_obj_instance_t *o;
    const make_new_memo_t *memo = make_new_memo_slot(cls);
    if (memo->type == (uint32_t)(uintptr_t)cls && memo->epoch == kr_class_cache_epoch) {
        o = kr_obj_new_instance(cls, &native_base);
        kr_obj_t bound[] = {KR_OBJ_NULL, KR_OBJ_NULL, KR_OBJ_NULL, KR_OBJ_FROM_PTR(o), KR_OBJ_FROM_PTR(cls)};
        init_fn[0] = memo->init;
        init_fn[1] = bound[1 + (int)memo->binding];
        return instance_init(o, native_base, init_fn, n_args, n_kw, args);
    }
    class_lookup_data lookup = {nullptr, KR_QSTR___new__, KR_CLASS_LOOKUP_SLOT(make_new), init_fn, false, false};
    kr_obj_class_lookup(&lookup, cls);

    bool memo_fits = init_fn[0] == KR_OBJ_NULL || init_fn[0] == KR_OBJ_MARKER;
    if (memo_fits) {
        o = kr_obj_new_instance(cls, &native_base);
    } else {
        kr_obj_t new_ret;
        if (n_args == 0 && n_kw == 0) {
            kr_obj_t arg = KR_OBJ_FROM_PTR(cls);
            new_ret = kr_call_function_n_kw(init_fn[0], 1, 0, &arg);
        } else {
            size_t n = 1 + n_args + 2 * n_kw;
            kr_obj_t small[STACK_ARGS_MAX];
            kr_obj_t *args2 = n <= STACK_ARGS_MAX ? small : m_new(kr_obj_t, n);
            args2[0] = KR_OBJ_FROM_PTR(cls);
            memcpy(args2 + 1, args, (n - 1) * sizeof(kr_obj_t));
            new_ret = kr_call_function_n_kw(init_fn[0], n_args + 1, n_kw, args2);
            if (args2 != small) {
                m_free(args2);
            }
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
    if (memo_fits) {
        make_new_memo_keep(cls, init_fn, lookup.native_owner, o);
    }
    return instance_init(o, native_base, init_fn, n_args, n_kw, args);
}

// The rest of an instantiation once [o] is made: __init__ ([init_fn], as the
// lookup gave it) called, then the native part made unless __init__ made it.
static kr_obj_t instance_init(kr_obj_instance_t *o, const kr_obj_type_t *native_base, kr_obj_t *init_fn,
                              size_t n_args, size_t n_kw, const kr_obj_t *args) {
    if (init_fn[0] != KR_OBJ_NULL) {
        kr_obj_t init_ret;
        if (n_args == 0 && n_kw == 0) {
            init_ret = kr_call_method_n_kw(0, 0, init_fn);
        } else {
            size_t n = 2 + n_args + 2 * n_kw;
            kr_obj_t small[STACK_ARGS_MAX];
            kr_obj_t *args2 = n <= STACK_ARGS_MAX ? small : m_new(kr_obj_t, n);
            args2[0] = init_fn[0];
            args2[1] = init_fn[1];
            memcpy(args2 + 2, args, (n - 2) * sizeof(kr_obj_t));
            init_ret = kr_call_method_n_kw(n_args, n_kw, args2);
            if (args2 != small) {
                m_free(args2);
            }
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

// --- instance attributes ------------------------------------------------------------------

// Names that are never handed to __getattr__: the ones the attribute
// machinery itself looks up on instances and class members.
static bool is_no_fallback_name(qstr attr) {
    switch (attr) {
        case KR_QSTR___getattr__:
        case KR_QSTR___get__:
        case KR_QSTR___set__:
        case KR_QSTR___delete__:
        case KR_QSTR___set_name__:
        case KR_QSTR___setattr__:
        case KR_QSTR___delattr__:
            return true;
        default:
            return false;
    }
}

// Runs the class lookup for [attr] on behalf of instance [self] into dest.
// The class lookup for the instance [self]; true when what it found lies in
// a native type's method table.
static bool instance_lookup(kr_obj_t self, qstr attr, size_t slot_offset, kr_obj_t *dest) {
    kr_obj_instance_t *o = KR_OBJ_TO_PTR(self);
    class_lookup_data lookup = {o, attr, slot_offset, dest, false, false};
    kr_obj_class_lookup(&lookup, o->base.type);
    return lookup.native_owner;
}

// The native part for a native slot; refuses while it is the placeholder.
static kr_obj_t native_part_inited(kr_obj_t self) {
    kr_obj_t native = ((kr_obj_instance_t *)KR_OBJ_TO_PTR(self))->subobj[0];
    kr_obj_assert_native_inited(native);
    return native;
}

// What the accessors of a property found for the user instance [self] are
// called with: those a native type declares work on the native part, as
// that type's methods do (convert_native_member), since they read it as
// their own record; any other property's take the instance.
static kr_obj_t accessor_self(kr_obj_t self, bool native_owner) {
    if (!native_owner || instance_native_word(self) == KR_OBJ_NULL) {
        return self;
    }
    return native_part_inited(self);
}

void kr_obj_instance_load_attr(kr_obj_t self_in, qstr attr, kr_obj_t *dest) {
    assert(kr_obj_is_instance_type(kr_obj_get_type(self_in)));
    kr_obj_instance_t *self = KR_OBJ_TO_PTR(self_in);
    kr_map_elem_t *elem = kr_map_lookup(&self->members, KR_OBJ_NEW_QSTR(attr), KR_MAP_LOOKUP);
    if (elem != nullptr) {
        // Stored on the instance: returned as it is, unbound.
        dest[0] = elem->value;
        return;
    }
    kr_obj_instance_load_attr_not_member(self_in, attr, dest);
}

void kr_obj_instance_load_attr_not_member(kr_obj_t self_in, qstr attr, kr_obj_t *dest) {
    kr_obj_instance_t *self = KR_OBJ_TO_PTR(self_in);
    if (attr == KR_QSTR___dict__) {
        dest[0] = fixed_snapshot(&self->members);
        return;
    }
    bool native_owner = instance_lookup(self_in, attr, 0, dest);
    kr_obj_t member = dest[0];
    if (member != KR_OBJ_NULL) {
        if (!(self->base.type->flags & KR_TF_ACCESSORS)) {
            return;
        }
        if (kr_obj_is_exact_type(member, &kr_type_property)) {
            size_t n_proxy;
            const kr_obj_t *proxy = kr_obj_property_get(member, &n_proxy);
            if (proxy[0] == kr_const_none) {
                kr_raise_AttributeError(KR_ERROR_TEXT("unreadable attribute"));
            }
            kr_obj_t target = accessor_self(self_in, native_owner);
            dest[0] = kr_call_function_n_kw(proxy[0], 1, 0, &target);
            return;
        }
        kr_obj_t get[4];
        kr_load_method_maybe(member, KR_QSTR___get__, get);
        if (get[0] != KR_OBJ_NULL) {
            get[2] = self_in;
            get[3] = KR_OBJ_FROM_PTR(self->base.type);
            dest[0] = kr_call_method_n_kw(2, 0, get);
        }
        return;
    }
    if (is_no_fallback_name(attr)) {
        return;
    }
    kr_obj_t getattr[3];
    kr_load_method_maybe(self_in, KR_QSTR___getattr__, getattr);
    if (getattr[0] != KR_OBJ_NULL) {
        getattr[2] = KR_OBJ_NEW_QSTR(attr);
        dest[0] = kr_call_method_n_kw(1, 0, getattr);
    }
}

// The store or delete through a property, a descriptor, __setattr__ or
// __delattr__; false when none of them took it (the members map then does).
// [refused] is set when a property declines: its refusal is final.
static bool instance_store_accessors(kr_obj_t self_in, qstr attr, kr_obj_t value, bool *refused) {
    kr_obj_t member[4] = {KR_OBJ_NULL, KR_OBJ_NULL, KR_OBJ_NULL, KR_OBJ_NULL};
    bool native_owner = instance_lookup(self_in, attr, 0, member);
    if (member[0] != KR_OBJ_NULL && kr_obj_is_exact_type(member[0], &kr_type_property)) {
        size_t n_proxy;
        const kr_obj_t *proxy = kr_obj_property_get(member[0], &n_proxy);
        kr_obj_t fn = value == KR_OBJ_NULL ? proxy[2] : proxy[1];
        if (fn == kr_const_none) {
            *refused = true;
            return false;
        }
        kr_obj_t args[2] = {accessor_self(self_in, native_owner), value};
        kr_call_function_n_kw(fn, value == KR_OBJ_NULL ? 1 : 2, 0, args);
        return true;
    }
    kr_obj_t call[4];
    if (member[0] != KR_OBJ_NULL) {
        kr_load_method_maybe(member[0], value == KR_OBJ_NULL ? (qstr)KR_QSTR___delete__ : (qstr)KR_QSTR___set__, call);
        if (call[0] != KR_OBJ_NULL) {
            call[2] = self_in;
            call[3] = value;
            kr_call_method_n_kw(value == KR_OBJ_NULL ? 1 : 2, 0, call);
            return true;
        }
    }
    kr_load_method_maybe(self_in, value == KR_OBJ_NULL ? (qstr)KR_QSTR___delattr__ : (qstr)KR_QSTR___setattr__, call);
    if (call[0] != KR_OBJ_NULL) {
        call[2] = KR_OBJ_NEW_QSTR(attr);
        call[3] = value;
        kr_call_method_n_kw(value == KR_OBJ_NULL ? 1 : 2, 0, call);
        return true;
    }
    return false;
}

bool kr_obj_instance_store_attr(kr_obj_t self_in, qstr attr, kr_obj_t value) {
    kr_obj_instance_t *self = KR_OBJ_TO_PTR(self_in);
    if (self->base.type->flags & KR_TF_ACCESSORS) {
        bool refused = false;
        if (instance_store_accessors(self_in, attr, value, &refused)) {
            return true;
        }
        if (refused) {
            return false;
        }
    }
    if (value == KR_OBJ_NULL) {
        return kr_map_lookup(&self->members, KR_OBJ_NEW_QSTR(attr), KR_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr;
    }
    kr_map_lookup(&self->members, KR_OBJ_NEW_QSTR(attr), KR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return true;
}

void kr_obj_instance_attr(kr_obj_t self_in, qstr attr, kr_obj_t *dest) {
    if (dest[0] == KR_OBJ_NULL) {
        kr_obj_instance_load_attr(self_in, attr, dest);
    } else if (kr_obj_instance_store_attr(self_in, attr, dest[1])) {
        dest[0] = KR_OBJ_NULL;
    }
}

// --- instance protocol slots -------------------------------------------------------------------

kr_obj_t instance_subscr(kr_obj_t self_in, kr_obj_t index, kr_obj_t value) {
    qstr name = value == KR_OBJ_NULL ? (qstr)KR_QSTR___delitem__
              : value == KR_OBJ_MARKER ? (qstr)KR_QSTR___getitem__ : (qstr)KR_QSTR___setitem__;
    kr_obj_t member[4] = {KR_OBJ_NULL, KR_OBJ_NULL, index, value};
    instance_lookup(self_in, name, KR_CLASS_LOOKUP_SLOT(subscr), member);
    if (member[0] == KR_OBJ_MARKER) {
        kr_obj_t native = native_part_inited(self_in);
        const kr_obj_type_t *native_type = kr_obj_get_type(native);
        return KR_OBJ_TYPE_GET_SLOT(native_type, subscr)(native, index, value);
    }
    if (member[0] == KR_OBJ_NULL) {
        return KR_OBJ_NULL;
    }
    if (value == KR_OBJ_MARKER) {
        return kr_call_method_n_kw(1, 0, member);
    }
    kr_call_method_n_kw(value == KR_OBJ_NULL ? 1 : 2, 0, member);
    return kr_const_none;
}

kr_obj_t kr_obj_instance_get_call(kr_obj_t self_in, kr_obj_t member[2]) {
    instance_lookup(self_in, KR_QSTR___call__, KR_CLASS_LOOKUP_SLOT(call), member);
    return member[0];
}

bool kr_obj_instance_is_callable(kr_obj_t self_in) {
    kr_obj_t member[2] = {KR_OBJ_NULL, KR_OBJ_NULL};
    return kr_obj_instance_get_call(self_in, member) != KR_OBJ_NULL;
}

kr_obj_t kr_obj_instance_call(kr_obj_t self_in, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    kr_obj_t member[2] = {KR_OBJ_NULL, KR_OBJ_NULL};
    kr_obj_t call = kr_obj_instance_get_call(self_in, member);
    if (call == KR_OBJ_NULL) {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("'%q' object isn't callable"), (qstr)kr_obj_get_type(self_in)->name);
    }
    if (call == KR_OBJ_MARKER) {
        return kr_call_function_n_kw(native_part_inited(self_in), n_args, n_kw, args);
    }
    if (member[1] != KR_OBJ_NULL) {
        return kr_call_method_self_n_kw(call, member[1], n_args, n_kw, args);
    }
    return kr_call_function_n_kw(call, n_args, n_kw, args);
}

kr_obj_t kr_obj_instance_getiter(kr_obj_t self_in, kr_obj_iter_buf_t *iter_buf) {
    kr_obj_t member[2] = {KR_OBJ_NULL, KR_OBJ_NULL};
    instance_lookup(self_in, KR_QSTR___iter__, KR_CLASS_LOOKUP_SLOT(iter), member);
    if (member[0] == KR_OBJ_NULL) {
        return KR_OBJ_NULL;
    }
    if (member[0] != KR_OBJ_MARKER) {
        return kr_call_method_n_kw(0, 0, member);
    }
    kr_obj_t native = native_part_inited(self_in);
    const kr_obj_type_t *native_type = kr_obj_get_type(native);
    if (native_type->flags & KR_TF_ITER_NEXT) {
        return native;
    }
    if (iter_buf == nullptr) {
        iter_buf = (kr_obj_iter_buf_t *)m_malloc(sizeof(kr_obj_iter_buf_t));
    }
    const kr_slot_value_t &slot = native_type->slots[native_type->slot_index_iter - 1];
    kr_getiter_fun_t getiter = (native_type->flags & KR_TF_ITER_PAIR) ? slot.iter_pair->getiter : slot.iter;
    return getiter(native, iter_buf);
}

int instance_get_buffer(kr_obj_t self_in, kr_buffer_info_t *bufinfo, kr_uint_t flags) {
    kr_obj_t member[2] = {KR_OBJ_NULL, KR_OBJ_NULL};
    instance_lookup(self_in, KR_QSTR_, KR_CLASS_LOOKUP_SLOT(buffer), member);
    if (member[0] != KR_OBJ_MARKER) {
        return 1;
    }
    kr_obj_t native = ((kr_obj_instance_t *)KR_OBJ_TO_PTR(self_in))->subobj[0];
    if (native == KR_OBJ_FROM_PTR(&kr_native_base_init_wrapper_obj)) {
        // No native record yet: no buffer to give.
        return 1;
    }
    const kr_obj_type_t *native_type = kr_obj_get_type(native);
    return KR_OBJ_TYPE_GET_SLOT(native_type, buffer)(native, bufinfo, flags);
}

// --- instance operators -----------------------------------------------------------------------

// The checked result of __len__: a length is a non-negative small int.
static kr_obj_t instance_len_result(kr_obj_t len) {
    if (len == kr_const_false || len == kr_const_true) {
        return KR_OBJ_NEW_SMALL_INT(len == kr_const_true);
    }
    if (kr_obj_is_small_int(len)) {
        if (KR_OBJ_SMALL_INT_VALUE(len) < 0) {
            kr_raise_ValueError(KR_ERROR_TEXT("__len__() should return >= 0"));
        }
        return len;
    }
    if (kr_obj_is_exact_type(len, &kr_type_int)) {
        // A big integer: out of the length range either way.
        if (kr_obj_is_true(kr_binary_op(KR_BINARY_OP_LESS, len, KR_OBJ_NEW_SMALL_INT(0)))) {
            kr_raise_ValueError(KR_ERROR_TEXT("__len__() should return >= 0"));
        }
        kr_raise_msg(&kr_type_OverflowError, KR_ERROR_TEXT("cannot fit 'int' into an index-sized integer"));
    }
    kr_raise_TypeError_varg(KR_ERROR_TEXT("'%s' object cannot be interpreted as an integer"), kr_obj_get_type_str(len));
}

kr_obj_t instance_unary_op(kr_unary_op_t op, kr_obj_t self_in) {
    kr_obj_t member[2] = {KR_OBJ_NULL, KR_OBJ_NULL};
    instance_lookup(self_in, kr_unary_op_method_name[op], KR_CLASS_LOOKUP_SLOT(unary_op), member);
    if (member[0] == KR_OBJ_MARKER) {
        return kr_unary_op(op, native_part_inited(self_in));
    }
    if (member[0] != KR_OBJ_NULL) {
        kr_obj_t val = kr_call_function_1(member[0], self_in);
        switch (op) {
            case KR_UNARY_OP_HASH:
                return KR_OBJ_NEW_SMALL_INT(kr_obj_get_int_truncated(val));
            case KR_UNARY_OP_INT_MAYBE:
                if (!kr_obj_is_small_int(val) && !kr_obj_is_exact_type(val, &kr_type_int)) {
                    kr_raise_TypeError(nullptr);
                }
                return val;
            case KR_UNARY_OP_LEN:
                return instance_len_result(val);
            default:
                return val;
        }
    }
    // A native base without a unary operation (bytes) has its length, truth
    // and hash answered by the runtime from its record.
    kr_obj_t native = kr_obj_instance_native_part(self_in);
    if (native != KR_OBJ_NULL && (op == KR_UNARY_OP_LEN || op == KR_UNARY_OP_BOOL)) {
        kr_obj_t len = kr_obj_len_maybe(native);
        return op == KR_UNARY_OP_LEN || len == KR_OBJ_NULL ? len : kr_obj_new_bool(len != KR_OBJ_NEW_SMALL_INT(0));
    }
    if (op != KR_UNARY_OP_HASH) {
        return KR_OBJ_NULL;
    }
    // A class that defines equality without a hash is unhashable.
    instance_lookup(self_in, KR_QSTR___eq__, KR_CLASS_LOOKUP_SLOT(unary_op), member);
    if (member[0] != KR_OBJ_NULL) {
        return KR_OBJ_NULL;
    }
    if (native != KR_OBJ_NULL && kr_obj_is_str_or_bytes(native)) {
        return kr_unary_op(KR_UNARY_OP_HASH, native);
    }
    return KR_OBJ_NEW_SMALL_INT((kr_int_t)self_in);
}

kr_obj_t instance_binary_op(kr_binary_op_t op, kr_obj_t lhs_in, kr_obj_t rhs_in) {
    kr_obj_t member[3] = {KR_OBJ_NULL, KR_OBJ_NULL, rhs_in};
    instance_lookup(lhs_in, kr_binary_op_method_name[op], KR_CLASS_LOOKUP_SLOT(binary_op), member);
    kr_obj_t res;
    if (member[0] == KR_OBJ_MARKER) {
        // A reflected operator that the native part does not take is declined,
        // so that the runtime can still try the other operand's native part
        // ({1} | S([2])); a plain one reports its refusal from the native part.
        kr_obj_t native = native_part_inited(lhs_in);
        res = op >= KR_BINARY_OP_REVERSE_OR ? kr_binary_op_maybe(op, native, rhs_in) : kr_binary_op(op, native, rhs_in);
    } else if (member[0] != KR_OBJ_NULL) {
        res = kr_call_method_n_kw(1, 0, member);
        if (op == KR_BINARY_OP_CONTAINS) {
            res = kr_obj_new_bool(kr_obj_is_true(res));
        }
    } else {
        return KR_OBJ_NULL;
    }
    return res == kr_const_notimplemented ? KR_OBJ_NULL : res;
}

// --- class creation -----------------------------------------------------------------------------

// A pending __set_name__ call: the bound method pair, the next node and the
// attribute name. The first node lives in the builder's frame; a lookup that
// finds nothing leaves the tail node to be overwritten by the next entry.
struct setname_list_t {
    kr_obj_t call[2];  // method, self
    setname_list_t *next;
    kr_obj_t name;
};

static setname_list_t *setname_maybe_bind_append(setname_list_t *tail, kr_obj_t name, kr_obj_t value) {
    kr_load_method_maybe(value, KR_QSTR___set_name__, tail->call);
    if (tail->call[1] == KR_OBJ_NULL) {
        return tail;
    }
    setname_list_t *node = (setname_list_t *)m_malloc0(sizeof(setname_list_t));
    tail->next = node;
    tail->name = name;
    return node;
}

// Calls every collected hook as method(self, owner, name), in list order; the
// tail node is never called.
static void setname_consume_call_all(setname_list_t *head, kr_obj_t owner) {
    for (setname_list_t *node = head; node->next != nullptr; node = node->next) {
        kr_obj_t args[4] = {node->call[0], node->call[1], owner, node->name};
        kr_call_method_n_kw(2, 0, args);
    }
}

// Slot positions of a user class's record: fixed, so every class is laid out alike.
enum : uint8_t {
    USER_SLOT_MAKE_NEW, USER_SLOT_PRINT, USER_SLOT_CALL, USER_SLOT_UNARY_OP, USER_SLOT_BINARY_OP, USER_SLOT_ATTR,
    USER_SLOT_SUBSCR, USER_SLOT_ITER, USER_SLOT_BUFFER, USER_SLOT_LOCALS_DICT, USER_SLOT_NUM_FIXED,
};
constexpr uint16_t USER_CLASS_FLAGS = KR_TF_USER_CLASS | KR_TF_OWN_NE | KR_TF_EQ_FOREIGN | KR_TF_EQ_IRREFLEXIVE;
static_assert(USER_CLASS_FLAGS == 0x021C);

kr_obj_t kr_obj_new_type(qstr name, kr_obj_t bases_tuple, kr_obj_t locals_dict) {
    if (!kr_obj_is_exact_type(bases_tuple, &kr_type_tuple) || !kr_obj_is_dict_or_ordereddict(locals_dict)) {
        kr_raise_TypeError(nullptr);
    }
    kr_class_cache_invalidate();
    uint16_t flags = USER_CLASS_FLAGS;
    size_t n_bases;
    kr_obj_t *bases;
    kr_obj_tuple_get(bases_tuple, &n_bases, &bases);
    for (size_t i = 0; i < n_bases; i++) {
        if (!kr_obj_is_exact_type(bases[i], &kr_type_type)) {
            kr_raise_TypeError(nullptr);
        }
        kr_obj_type_t *base = KR_OBJ_TO_PTR(bases[i]);
        if (!KR_OBJ_TYPE_HAS_SLOT(base, make_new)) {
            kr_raise_TypeError_varg(KR_ERROR_TEXT("type '%q' isn't an acceptable base type"), (qstr)base->name);
        }
        flags |= base->flags & KR_TF_ACCESSORS;
        if (base->flags & KR_TF_USER_CLASS) {
            base->flags |= KR_TF_HAS_SUBCLASS;
        }
    }
    const void *base_protocol = nullptr;
    if (n_bases > 0) {
        const kr_obj_type_t *first = KR_OBJ_TO_PTR(bases[0]);
        base_protocol = KR_OBJ_TYPE_GET_SLOT_OR_NULL(first, protocol);
    }

    size_t n_slots = USER_SLOT_NUM_FIXED + (n_bases > 0) + (base_protocol != nullptr);
    // The record ends with only the slots in use.
    constexpr size_t header = sizeof(kr_obj_type_t) - KR_OBJ_TYPE_NUM_SLOTS * sizeof(kr_slot_value_t);
    kr_obj_type_t *o = (kr_obj_type_t *)m_malloc0(header + n_slots * sizeof(kr_slot_value_t));
    o->base.type = &kr_type_type;
    o->flags = flags;
    o->name = (uint16_t)name;
    KR_OBJ_TYPE_SET_SLOT(o, make_new, kr_obj_instance_make_new, USER_SLOT_MAKE_NEW);
    KR_OBJ_TYPE_SET_SLOT(o, print, instance_print, USER_SLOT_PRINT);
    KR_OBJ_TYPE_SET_SLOT(o, call, kr_obj_instance_call, USER_SLOT_CALL);
    KR_OBJ_TYPE_SET_SLOT(o, unary_op, instance_unary_op, USER_SLOT_UNARY_OP);
    KR_OBJ_TYPE_SET_SLOT(o, binary_op, instance_binary_op, USER_SLOT_BINARY_OP);
    KR_OBJ_TYPE_SET_SLOT(o, attr, kr_obj_instance_attr, USER_SLOT_ATTR);
    KR_OBJ_TYPE_SET_SLOT(o, subscr, instance_subscr, USER_SLOT_SUBSCR);
    KR_OBJ_TYPE_SET_SLOT(o, iter, kr_obj_instance_getiter, USER_SLOT_ITER);
    KR_OBJ_TYPE_SET_SLOT(o, buffer, instance_get_buffer, USER_SLOT_BUFFER);
    KR_OBJ_TYPE_SET_SLOT(o, locals_dict, (kr_obj_dict_t *)KR_OBJ_TO_PTR(locals_dict), USER_SLOT_LOCALS_DICT);
    size_t next_slot = USER_SLOT_NUM_FIXED;
    if (n_bases > 0) {
        // One base directly; several as the tuple itself.
        const void *parent = n_bases == 1 ? (const void *)KR_OBJ_TO_PTR(bases[0]) : (const void *)KR_OBJ_TO_PTR(bases_tuple);
        KR_OBJ_TYPE_SET_SLOT(o, parent, parent, next_slot);
        next_slot++;
    }
    if (base_protocol != nullptr) {
        KR_OBJ_TYPE_SET_SLOT(o, protocol, base_protocol, next_slot);
    }

    // Accessor flag and __set_name__ hooks from the namespace, in slot order.
    kr_map_t *locals_map = kr_obj_dict_get_map(locals_dict);
    setname_list_t head = {};
    setname_list_t *tail = &head;
    for (size_t i = 0; i < locals_map->alloc; i++) {
        if (!kr_map_slot_is_filled(locals_map, i)) {
            continue;
        }
        kr_map_elem_t *elem = &locals_map->table[i];
        if (!(o->flags & KR_TF_ACCESSORS) && check_for_special_accessors(elem->key, elem->value)) {
            o->flags |= KR_TF_ACCESSORS;
        }
        tail = setname_maybe_bind_append(tail, elem->key, elem->value);
    }

    const kr_obj_type_t *native_base = nullptr;
    if (instance_count_native_bases(o, &native_base) > 1) {
        kr_raise_TypeError(KR_ERROR_TEXT("multiple bases have instance lay-out conflict"));
    }

    // A plain function as __new__ is a static method: the class is passed explicitly.
    kr_map_elem_t *elem = kr_map_lookup(locals_map, KR_OBJ_NEW_QSTR(KR_QSTR___new__), KR_MAP_LOOKUP);
    if (elem != nullptr && kr_obj_is_obj(elem->value) && kr_obj_get_type(elem->value)->name == KR_QSTR_function) {
        elem->value = static_class_method_make_new(&kr_type_staticmethod, 1, 0, &elem->value);
    }

    setname_consume_call_all(&head, KR_OBJ_FROM_PTR(o));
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
                                attr == KR_QSTR___init__ ? KR_CLASS_LOOKUP_SLOT(make_new) : 0, dest, false, false};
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
        // else (a class, a native object) the search goes on at object.
        const kr_obj_type_t *native_base = nullptr;
        const kr_obj_type_t *obj_type = kr_obj_get_type(self->obj);
        if (!kr_obj_is_obj(self->obj) || !(obj_type->flags & KR_TF_USER_CLASS) ||
            instance_count_native_bases(obj_type, &native_base) != 1) {
            dest[0] = KR_OBJ_NULL;
            lookup.slot_offset = 0;
            kr_obj_class_lookup(&lookup, &kr_type_object);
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
        kr_obj_t target = accessor_self(self->obj, lookup.native_owner);
        dest[0] = kr_call_function_n_kw(proxy[0], 1, 0, &target);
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
