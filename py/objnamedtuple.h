// Namedtuple types: tuple classes whose items also have names. Types are made
// at run time by collections.namedtuple or declared as constant data by native
// modules; instances are plain tuple records whose type is the namedtuple type.
#pragma once

#include "py/obj.h"
#include "py/objtuple.h"

// Number of slots every namedtuple type carries (make_new, print, unary_op,
// binary_op, attr, subscr, iter, parent).
constexpr size_t KR_NAMEDTUPLE_NUM_SLOTS = 8;

// Header, the eight slots, then the field names (interned strings, one word each).
struct kr_obj_namedtuple_type_t {
    kr_obj_empty_type_t base;
    kr_slot_value_t slots[KR_NAMEDTUPLE_NUM_SLOTS];
    size_t n_fields;
    size_t fields[];
};
// The same layout with a fixed field count, for constant types of native modules.
template <size_t N> struct kr_obj_namedtuple_type_n_t {
    kr_obj_empty_type_t base;
    kr_slot_value_t slots[KR_NAMEDTUPLE_NUM_SLOTS];
    size_t n_fields;
    size_t fields[N];
};

// Slots shared by every namedtuple type (make_new may be replaced, as struct_time does).
kr_obj_t namedtuple_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args);
void namedtuple_print(const kr_print_t *print, kr_obj_t self, kr_print_kind_t kind);
void namedtuple_attr(kr_obj_t self, qstr attr, kr_obj_t *dest);

// Fills the header and slots of a namedtuple type named [name]; constexpr so
// that native modules can declare constant types:
//   constinit const kr_obj_namedtuple_type_n_t<3> t = kr_namedtuple_type_const<3>(KR_QSTR_P, {KR_QSTR_r, ...});
void kr_namedtuple_fill_header(kr_obj_empty_type_t *base, kr_slot_value_t *slots, qstr name, kr_make_new_fun_t make_new);
template <size_t N>
constexpr kr_obj_namedtuple_type_n_t<N> kr_namedtuple_type_const(qstr name, const qstr (&fields)[N],
                                                                  kr_make_new_fun_t make_new = namedtuple_make_new);

// collections.namedtuple(name, fields): fields a string of whitespace-separated
// names, or a list or tuple of str. The constant two-argument function object.
kr_obj_t new_namedtuple_type(kr_obj_t name_in, kr_obj_t fields_in);
extern const kr_obj_fun_builtin_fixed_t kr_namedtuple_obj;
// A new type named [name] with the [n_fields] field names (str objects) in [fields].
kr_obj_namedtuple_type_t *kr_obj_new_namedtuple_type(qstr name, size_t n_fields, const kr_obj_t *fields);
// The zeroed record with n_fields and the names filled; the header is left to the caller.
kr_obj_namedtuple_type_t *kr_obj_new_namedtuple_base(size_t n_fields, const kr_obj_t *fields);
// Index of the first field called [name], or (size_t)-1.
size_t kr_obj_namedtuple_find_field(const kr_obj_namedtuple_type_t *type, qstr name);

// --- constant types ------------------------------------------------------------------------------
template <size_t N>
constexpr kr_obj_namedtuple_type_n_t<N> kr_namedtuple_type_const(qstr name, const qstr (&fields)[N],
                                                                  kr_make_new_fun_t make_new) {
    kr_obj_namedtuple_type_n_t<N> t{};
    t.base.base.type = &kr_type_type;
    t.base.flags = KR_TF_EQ_FOREIGN;
    t.base.name = (uint16_t)name;
    t.base.slot_index_make_new = 1;
    t.base.slot_index_print = 2;
    t.base.slot_index_unary_op = 3;
    t.base.slot_index_binary_op = 4;
    t.base.slot_index_attr = 5;
    t.base.slot_index_subscr = 6;
    t.base.slot_index_iter = 7;
    t.base.slot_index_parent = 8;
    t.slots[0].make_new = make_new;
    t.slots[1].print = namedtuple_print;
    t.slots[2].unary_op = kr_obj_tuple_unary_op;
    t.slots[3].binary_op = kr_obj_tuple_binary_op;
    t.slots[4].attr = namedtuple_attr;
    t.slots[5].subscr = kr_obj_tuple_subscr;
    t.slots[6].iter = kr_obj_tuple_getiter;
    t.slots[7].parent = &kr_type_tuple;
    t.n_fields = N;
    for (size_t i = 0; i < N; i++) {
        t.fields[i] = fields[i];
    }
    return t;
}
