// Namedtuple types: making a type from Python (collections.namedtuple),
// instances by position and keyword, printing with field names and reading
// fields as attributes. Every other operation is the tuple's own slot.
#include "py/objnamedtuple.h"

#include "py/krprint.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// The type header is the first member of the namedtuple record, so a pointer to the type can be
// read as the whole record. This holds only for types built with that layout, at run time or as
// constants.
static const kr_obj_namedtuple_type_t *nt_type(const void *type) { return (const kr_obj_namedtuple_type_t *)type; }

// Names are interned, so comparing numbers is enough. With fields "x y x", looking up x gives 0
// and the third item can be reached only by position.
size_t kr_obj_namedtuple_find_field(const kr_obj_namedtuple_type_t *type, qstr name) {
    for (size_t i = 0; i < type->n_fields; i++) {
        if (type->fields[i] == name) {
            return i;
        }
    }
    return (size_t)-1;
}

void namedtuple_print(const kr_print_t *print, kr_obj_t o_in, kr_print_kind_t kind) {
    (void)kind;
    kr_obj_tuple_t *o = KR_OBJ_TO_PTR(o_in);
    const kr_obj_namedtuple_type_t *type = nt_type(o->base.type);
    kr_printf(print, "%q", (qstr)type->base.name);
    // The field numbers are words; the attribute-tuple printer takes qstrs.
    kr_print_str(print, "(");
    // Items and names share the index, which relies on namedtuple_make_new setting len to the
    // type's n_fields. Values print as repr whatever kind was asked for, as in P(x=1, y='a').
    for (size_t i = 0; i < o->len; i++) {
        if (i > 0) {
            kr_print_str(print, ", ");
        }
        kr_printf(print, "%q=", (qstr)type->fields[i]);
        kr_obj_print_helper(print, o->items[i], PRINT_REPR);
    }
    kr_print_str(print, ")");
}

void namedtuple_attr(kr_obj_t self_in, qstr attr, kr_obj_t *dest) {
    // Every store or delete is refused here, even for a name that is not a field.
    if (dest[0] != KR_OBJ_NULL) {
        kr_raise_AttributeError(KR_ERROR_TEXT("can't set attribute"));
    }
    kr_obj_tuple_t *self = KR_OBJ_TO_PTR(self_in);
    size_t id = kr_obj_namedtuple_find_field(nt_type(self->base.type), attr);
    if (id != (size_t)-1) {
        dest[0] = self->items[id];
    }
}

kr_obj_t namedtuple_make_new(const kr_obj_type_t *type_in, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    const kr_obj_namedtuple_type_t *type = nt_type(type_in);
    size_t num_fields = type->n_fields;
    // Only the total is checked here. Since the loop below refuses unknown and repeated names, a
    // matching total also means that every field is filled exactly once.
    if (n_args + n_kw != num_fields) {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                (int)num_fields, (int)(n_args + n_kw));
    }
    kr_obj_tuple_t *tuple = kr_obj_malloc_var(kr_obj_tuple_t, items, kr_obj_t, num_fields, type_in);
    tuple->len = num_fields;
    for (size_t i = 0; i < n_args; i++) {
        tuple->items[i] = args[i];
    }
    // The record comes zeroed: items not given by position are KR_OBJ_NULL.
    for (size_t i = n_args; i < n_args + 2 * n_kw; i += 2) {
        qstr kw = kr_obj_str_get_qstr(args[i]);
        size_t id = kr_obj_namedtuple_find_field(type, kw);
        if (id == (size_t)-1) {
            kr_raise_TypeError_varg(KR_ERROR_TEXT("unexpected keyword argument '%q'"), kw);
        }
        // Catches both a keyword given twice and one naming a field already filled by position.
        if (tuple->items[id] != KR_OBJ_NULL) {
            kr_raise_TypeError_varg(KR_ERROR_TEXT("function got multiple values for argument '%q'"), kw);
        }
        tuple->items[id] = args[i + 1];
    }
    return KR_OBJ_FROM_PTR(tuple);
}

void kr_namedtuple_fill_header(kr_obj_empty_type_t *base, kr_slot_value_t *slots, qstr name,
                               kr_make_new_fun_t make_new) {
    static const qstr no_fields[1] = {0};
    // The one-field type is a temporary from which only the header and slots are copied, so
    // run-time and constant types get the same slot layout. The caller's n_fields and fields are
    // not touched.
    kr_obj_namedtuple_type_n_t<1> t = kr_namedtuple_type_const<1>(name, no_fields, make_new);
    *base = t.base;
    for (size_t i = 0; i < KR_NAMEDTUPLE_NUM_SLOTS; i++) {
        slots[i] = t.slots[i];
    }
}

// The result cannot serve as a type until its header and slots are filled, as
// kr_obj_new_namedtuple_type does next.
kr_obj_namedtuple_type_t *kr_obj_new_namedtuple_base(size_t n_fields, const kr_obj_t *fields) {
    auto *o = (kr_obj_namedtuple_type_t *)m_malloc0(sizeof(kr_obj_namedtuple_type_t) + n_fields * sizeof(size_t));
    o->n_fields = n_fields;
    for (size_t i = 0; i < n_fields; i++) {
        o->fields[i] = kr_obj_str_get_qstr(fields[i]);
    }
    return o;
}

kr_obj_namedtuple_type_t *kr_obj_new_namedtuple_type(qstr name, size_t n_fields, const kr_obj_t *fields) {
    kr_obj_namedtuple_type_t *o = kr_obj_new_namedtuple_base(n_fields, fields);
    kr_namedtuple_fill_header(&o->base, o->slots, name, namedtuple_make_new);
    return o;
}

kr_obj_t new_namedtuple_type(kr_obj_t name_in, kr_obj_t fields_in) {
    qstr name = kr_obj_str_get_qstr(name_in);
    // A string may be an interned immediate or a str object, hence two tests. Splitting turns "x
    // y" into a list of two names, so both forms of fields continue through the same array code.
    if (kr_obj_is_qstr(fields_in) || kr_obj_is_exact_type(fields_in, &kr_type_str)) {
        fields_in = kr_obj_str_split(1, &fields_in);
    }
    size_t n_fields;
    kr_obj_t *fields;
    kr_obj_get_array(fields_in, &n_fields, &fields);
    return KR_OBJ_FROM_PTR(kr_obj_new_namedtuple_type(name, n_fields, fields));
}
KR_DEFINE_CONST_FUN_OBJ_2(kr_namedtuple_obj, new_namedtuple_type);
