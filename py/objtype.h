// Classes: the class of classes `type`, the root class `object`, static and
// class method wrappers, user classes and their instances, the subclass tests
// and `super`. `kr_type_type` and `kr_type_object` are declared in py/obj.h.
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
// *n_proxy is always 3. Built-in classes define their properties as constant
// records of this layout in their method tables.
struct kr_obj_property_t {
    kr_obj_base_t base;
    kr_obj_t proxy[3];
};
extern const kr_obj_type_t kr_type_property;
// Constant properties of native classes, for their method tables: a getter
// only, or a getter and a setter (built-in function objects); no deleter.
#define KR_DEFINE_CONST_PROP_GET(obj_name, getter_obj) \
    const kr_obj_property_t obj_name = {{&kr_type_property}, {KR_ROM_PTR(&(getter_obj)), kr_const_none, kr_const_none}}
#define KR_DEFINE_CONST_PROP_GETSET(obj_name, getter_obj, setter_obj)                                 \
    const kr_obj_property_t obj_name = {{&kr_type_property},                                          \
                                        {KR_ROM_PTR(&(getter_obj)), KR_ROM_PTR(&(setter_obj)), kr_const_none}}
const kr_obj_t *kr_obj_property_get(kr_obj_t self_in, size_t *n_proxy);
// A new bound method: calling it calls meth with self put first.
kr_obj_t kr_obj_new_bound_meth(kr_obj_t meth, kr_obj_t self);
// The callable and the object of bound method [self_in].
void kr_obj_bound_meth_parts(kr_obj_t self_in, kr_obj_t *meth, kr_obj_t *self);

// The iter slot of instances of user classes: their __iter__, else the iterator
// of the native base (a heap buffer taken only when needed), else KR_OBJ_NULL.
kr_obj_t kr_obj_instance_getiter(kr_obj_t self_in, kr_obj_iter_buf_t *iter_buf);
// The type of bound methods, and the call of [meth] with [self] put before
// [args] (n_args positional, then n_kw key/value pairs); the extra array lives
// on the frame stack for the call only.
extern const kr_obj_type_t kr_type_bound_meth;
kr_obj_t kr_call_method_self_n_kw(kr_obj_t meth, kr_obj_t self, size_t n_args, size_t n_kw, const kr_obj_t *args);

// --- user classes and super (declared for the bytecode machine) -----------------------------
// An instance of a user class: its own attributes, then the native part (0 or
// 1 word) when the class has a native base.
struct kr_obj_instance_t {
    kr_obj_base_t base;
    kr_map_t members;
    kr_obj_t subobj[];
};
static_assert(sizeof(kr_obj_instance_t) == sizeof(kr_obj_base_t) + sizeof(kr_map_t), "instance header");

// The search record of kr_obj_class_lookup, built on the caller's stack.
struct class_lookup_data {
    kr_obj_instance_t *obj;  // instance searched for (its native part answers for a
                             // native base), null for none, the class itself when is_type
    qstr attr;
    size_t slot_offset;      // 0, or KR_CLASS_LOOKUP_SLOT(f): answer KR_OBJ_MARKER at a
                             // native type having slot f
    kr_obj_t *dest;          // two result words, both KR_OBJ_NULL on entry
    bool is_type;            // attribute of the class itself, not of an instance
    bool native_owner;       // out: the member found lies in a native type's method table
};
#define KR_CLASS_LOOKUP_SLOT(f) (offsetof(kr_obj_empty_type_t, slot_index_##f))

// Searches [type] and its bases depth first, left to right. dest ends as:
// {NULL, NULL} not found; {MARKER, NULL} a native type with the selected slot
// was reached; {property, NULL} a property (instance search); a member as
// kr_convert_member_lookup gives it; or what the native part's attribute code
// gave. Raises only what a native part's attribute code raises.
void kr_obj_class_lookup(class_lookup_data *lookup, const kr_obj_type_t *type);
// A cache of what lookups of a name in a chain of user classes found, by
// class and name. An entry holds while the epoch is the one it was made in:
// the epoch moves at every store or delete in a user class's namespace and at
// the making of every class (whose record may take a freed class's address).
// The member is kept as found, not converted; entries are only made for
// chains of private namespaces (KR_TF_NS_PRIVATE), whose every change the
// epoch sees. The collector does not trace the cache: a member stays live
// through its class while the entry can be matched.
struct kr_class_cache_entry_t {
    uint32_t type;  // the class record's word
    uint32_t name;
    uint32_t epoch;
    kr_obj_t member;
};
#define KR_CLASS_CACHE_BITS (10)
extern kr_class_cache_entry_t kr_class_cache[1u << KR_CLASS_CACHE_BITS];
extern uint32_t kr_class_cache_epoch;
// Every cached lookup ends; the cache is emptied when the epoch wraps.
void kr_class_cache_invalidate(void);
static inline kr_class_cache_entry_t *kr_class_cache_slot(const kr_obj_type_t *type, qstr name) {
    uint32_t h = ((uint32_t)(uintptr_t)type ^ ((uint32_t)name * 0x9E3779B1u)) * 0x85EBCA6Bu;
    return &kr_class_cache[h >> (32 - KR_CLASS_CACHE_BITS)];
}
// Times locals() handed out the current locals dict: a class body that
// changes it may have let its namespace out.
extern uint32_t kr_locals_handed_out;

// Number of native bases (types that are neither user classes nor object) on
// the paths from [type]; the last one found goes to *last_native_base.
int instance_count_native_bases(const kr_obj_type_t *type, const kr_obj_type_t **last_native_base);
// A new instance of the user class [cls], its native part the placeholder when
// it has a native base (stored in *native_base). MemoryError.
kr_obj_instance_t *kr_obj_new_instance(const kr_obj_type_t *cls, const kr_obj_type_t **native_base);
// The placeholder in the native-part word until the native part is built;
// calling it bound to an instance builds the native part from the arguments.
extern const kr_obj_fun_builtin_var_t kr_native_base_init_wrapper_obj;
// Raises NotImplementedError "Call super().__init__() before accessing native
// object." when [native_object] is the placeholder.
void kr_obj_assert_native_inited(kr_obj_t native_object);
// [self_in] when it is of exactly [native_type]; the native part (possibly the
// placeholder) of a user instance deriving from it; KR_OBJ_NULL otherwise.
kr_obj_t kr_obj_cast_to_native_base_slow(kr_obj_t self_in, const kr_obj_type_t *native_type);
static inline kr_obj_t kr_obj_cast_to_native_base(kr_obj_t self_in, const kr_obj_type_t *native_type) {
    return kr_obj_get_type(self_in) == native_type ? self_in : kr_obj_cast_to_native_base_slow(self_in, native_type);
}
// The built native part of a user instance; KR_OBJ_NULL for anything else (no
// native base, the placeholder, not a user instance). Never raises.
kr_obj_t kr_obj_instance_native_part(kr_obj_t obj);
// Slots installed in every user class.
void instance_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind);
kr_obj_t kr_obj_instance_make_new(const kr_obj_type_t *cls, size_t n_args, size_t n_kw, const kr_obj_t *args);

// --- instance slots ---------------------------------------------------------------------------
// The attr slot: a load when dest[0] is KR_OBJ_NULL, else a store of dest[1]
// (a delete when KR_OBJ_NULL) that clears dest[0] on success.
void kr_obj_instance_attr(kr_obj_t self, qstr attr, kr_obj_t *dest);
// Own attributes, __dict__ (a read-only snapshot), the class lookup with
// properties and __get__ when the class has KR_TF_ACCESSORS, then __getattr__.
void kr_obj_instance_load_attr(kr_obj_t self, qstr attr, kr_obj_t *dest);
// kr_obj_instance_load_attr for a name the caller has already looked up in
// the instance's own members and not found there.
void kr_obj_instance_load_attr_not_member(kr_obj_t self, qstr attr, kr_obj_t *dest);
// False when refused (no setter/deleter, or a delete of an absent name).
bool kr_obj_instance_store_attr(kr_obj_t self, qstr attr, kr_obj_t value);
// __call__ (or a native base's call slot: KR_OBJ_MARKER) into member[0..1].
kr_obj_t kr_obj_instance_get_call(kr_obj_t self, kr_obj_t member[2]);
bool kr_obj_instance_is_callable(kr_obj_t self);
kr_obj_t kr_obj_instance_call(kr_obj_t self, size_t n_args, size_t n_kw, const kr_obj_t *args);
kr_obj_t instance_subscr(kr_obj_t self, kr_obj_t index, kr_obj_t value);
int instance_get_buffer(kr_obj_t self, kr_buffer_info_t *bufinfo, kr_uint_t flags);
kr_obj_t instance_unary_op(kr_unary_op_t op, kr_obj_t self_in);
kr_obj_t instance_binary_op(kr_binary_op_t op, kr_obj_t lhs_in, kr_obj_t rhs_in);

// --- class creation ---------------------------------------------------------------------------
// A new user class from a name, an exact tuple of classes and a dict or
// OrderedDict namespace (adopted, not copied). TypeError for bad arguments,
// "type '%q' isn't an acceptable base type", "multiple bases have instance
// lay-out conflict"; runs the __set_name__ hooks of the namespace's values.
kr_obj_t kr_obj_new_type(qstr name, kr_obj_t bases_tuple, kr_obj_t locals_dict);
// True when storing [value] under [key] into a class needs the accessor steps
// (__setattr__/__delattr__, a property, or a value with __get__/__set__/__delete__).
bool check_for_special_accessors(kr_obj_t key, kr_obj_t value);

// --- subclass and instance tests ------------------------------------------------------------
// True or False: [object] derives from [classinfo] (a class or an exact tuple of
// them; object matches everything). TypeError "issubclass() arg 2 must be a
// class or a tuple of classes" otherwise.
kr_obj_t kr_obj_is_subclass(kr_obj_t object, kr_obj_t classinfo);
extern const kr_obj_fun_builtin_fixed_t kr_builtin_issubclass_obj;
extern const kr_obj_fun_builtin_fixed_t kr_builtin_isinstance_obj;

// --- super -------------------------------------------------------------------------------------
struct kr_obj_super_t {
    kr_obj_base_t base;
    kr_obj_t type;  // the class whose bases are searched
    kr_obj_t obj;   // the instance (or class) the result is bound to
};
extern const kr_obj_type_t kr_type_super;
// super(dest[1], dest[2]).[attr] as a method pair, allocating nothing: dest[1]
// is the class and dest[2] the instance on entry; dest[0] receives the method
// or value, dest[1] its self or KR_OBJ_NULL. TypeError "first argument to
// super() must be type" when dest[1] is not a class, TypeError when dest[2] is
// neither an instance of it nor a class deriving from it; AttributeError as
// kr_load_method when absent.
void kr_load_super_method(qstr attr, kr_obj_t *dest);
