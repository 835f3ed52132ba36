// Classes: the type record of `type` (calling a class, its name, attribute
// lookup through its method table), the root class `object`, the static and
// class method wrappers, and the subclass test.
#include "py/objtype.h"

#include "py/krprint.h"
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
