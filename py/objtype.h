// Classes: the class of classes `type`, the root class `object`, static and
// class method wrappers and the subclass test. `kr_type_type` and
// `kr_type_object` are declared in py/obj.h.
#pragma once

#include "py/obj.h"

// The wrapper record of staticmethod and classmethod: the type word tells the
// two kinds apart; fun is the wrapped object, callable or not.
struct kr_obj_static_class_method_t {
    kr_obj_base_t base;
    kr_obj_t fun;
};
extern const kr_obj_type_t kr_type_staticmethod;
extern const kr_obj_type_t kr_type_classmethod;
// make_new of both wrappers: exactly one positional argument, no keywords.
kr_obj_t static_class_method_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args);

// True when object is classinfo or a class reaching it through parent slots
// (one parent, or a tuple searched depth first). Never raises, allocates nothing.
bool kr_obj_is_subclass_fast(kr_const_obj_t object, kr_const_obj_t classinfo);

// --- used by the attribute lookup, defined with their own objects ---------------------
// property: accessors [getter, setter, deleter], an absent one being None;
// *n_proxy is always 3.
extern const kr_obj_type_t kr_type_property;
const kr_obj_t *kr_obj_property_get(kr_obj_t self_in, size_t *n_proxy);
// A new bound method: calling it calls meth with self put first.
kr_obj_t kr_obj_new_bound_meth(kr_obj_t meth, kr_obj_t self);

// The iter slot of instances of user classes: their __iter__, else the iterator
// of the native base (a heap buffer taken only when needed), else KR_OBJ_NULL.
kr_obj_t kr_obj_instance_getiter(kr_obj_t self_in, kr_obj_iter_buf_t *iter_buf);
// The type of bound methods, and the call of [meth] with [self] put before
// [args] (n_args positional, then n_kw key/value pairs); the extra array lives
// on the frame stack for the call only.
extern const kr_obj_type_t kr_type_bound_meth;
kr_obj_t kr_call_method_self_n_kw(kr_obj_t meth, kr_obj_t self, size_t n_args, size_t n_kw, const kr_obj_t *args);
