// The Address class: construction with its checks, the two properties, the
// type constants, equality, hash and the printed form.
#include "shared-module/_bleio/Address.h"

#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/krprint.h"
#include "py/objint.h"
#include "py/objarray.h"
#include "py/objtype.h"

namespace {

// Builds immutable-looking address objects from six bytes and a type code, and lets scripts
// compare, hash and print them. Construction checks the length and the type code first and
// allocates only afterwards, so a refused argument leaves no half-filled object. Equality and hash
// both use the bytes together with the type code; they must keep using the same fields, or equal
// addresses could land in different dictionary slots. Printing uses the bytes alone.
kr_obj_t bleio_address_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    enum { ARG_address, ARG_address_type };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_address, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_address_type, KR_ARG_INT, {.u_int = BLEIO_ADDRESS_TYPE_PUBLIC}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all_kw_array(n_args, n_kw, args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    kr_buffer_info_t buf;
    kr_get_buffer_raise(vals[ARG_address].u_obj, &buf, KR_BUF_READ);
    kr_arg_validate_length((kr_uint_t)buf.len, NUM_BLEIO_ADDRESS_BYTES, KR_QSTR_address);
    kr_int_t address_type = kr_arg_validate_int_range(vals[ARG_address_type].u_int, BLEIO_ADDRESS_TYPE_PUBLIC,
                                                      BLEIO_ADDRESS_TYPE_RANDOM_PRIVATE_NON_RESOLVABLE,
                                                      KR_QSTR_address_type);
    bleio_address_obj_t *self = kr_obj_malloc(bleio_address_obj_t, type);
    common_hal_bleio_address_construct(self, (const uint8_t *)buf.buf, (uint8_t)address_type);
    return KR_OBJ_FROM_PTR(self);
}

kr_obj_t bleio_address_get_address_bytes(kr_obj_t self_in) {
    return common_hal_bleio_address_get_address_bytes((bleio_address_obj_t *)KR_OBJ_TO_PTR(self_in));
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_address_get_address_bytes_obj, bleio_address_get_address_bytes);
KR_DEFINE_CONST_PROP_GET(bleio_address_address_bytes_obj, bleio_address_get_address_bytes_obj);

kr_obj_t bleio_address_get_type(kr_obj_t self_in) {
    return KR_OBJ_NEW_SMALL_INT(common_hal_bleio_address_get_type((bleio_address_obj_t *)KR_OBJ_TO_PTR(self_in)));
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_address_get_type_obj, bleio_address_get_type);
KR_DEFINE_CONST_PROP_GET(bleio_address_type_obj, bleio_address_get_type_obj);

kr_obj_t bleio_address_binary_op(kr_binary_op_t op, kr_obj_t lhs, kr_obj_t rhs) {
    // A null object tells the runtime that the operator is not supported here, so ordering or
    // arithmetic on addresses is left to its normal error handling.
    if (op != KR_BINARY_OP_EQUAL) {
        return KR_OBJ_NULL;
    }
    // Comparing with another kind of object gives False and raises nothing; the test also makes
    // the cast of rhs valid.
    if (!kr_obj_is_type(rhs, &bleio_address_type)) {
        return kr_const_false;
    }
    const bleio_address_obj_t *a = (const bleio_address_obj_t *)KR_OBJ_TO_PTR(lhs);
    const bleio_address_obj_t *b = (const bleio_address_obj_t *)KR_OBJ_TO_PTR(rhs);
    // The same six bytes with a different type code make a different address.
    return kr_obj_new_bool(a->type == b->type && memcmp(a->bytes, b->bytes, NUM_BLEIO_ADDRESS_BYTES) == 0);
}

kr_obj_t bleio_address_unary_op(kr_unary_op_t op, kr_obj_t self_in) {
    if (op != KR_UNARY_OP_HASH) {
        return KR_OBJ_NULL;
    }
    const bleio_address_obj_t *self = (const bleio_address_obj_t *)KR_OBJ_TO_PTR(self_in);
    // Equal addresses give equal hashes because both inputs are equal. Mixing in the type
    // separates addresses that share their bytes.
    return KR_OBJ_NEW_SMALL_INT((kr_int_t)(qstr_compute_hash(self->bytes, NUM_BLEIO_ADDRESS_BYTES) ^ self->type));
}

void bleio_address_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    (void)kind;
    // The bytes are stored with the least significant first, so they print in reverse: 01 02 03 04
    // 05 06 appears as <Address 06:05:04:03:02:01>. The type code is not shown, so two unequal
    // addresses can print alike.
    const uint8_t *b = ((const bleio_address_obj_t *)KR_OBJ_TO_PTR(self_in))->bytes;
    kr_printf(print, "<Address %02x:%02x:%02x:%02x:%02x:%02x>", b[5], b[4], b[3], b[2], b[1], b[0]);
}

// The four type codes are class constants, so scripts can name the values that the constructor
// accepts.
const kr_rom_map_elem_t bleio_address_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_address_bytes), KR_ROM_PTR(&bleio_address_address_bytes_obj)},
    {KR_ROM_QSTR(KR_QSTR_type), KR_ROM_PTR(&bleio_address_type_obj)},
    {KR_ROM_QSTR(KR_QSTR_PUBLIC), KR_ROM_INT(BLEIO_ADDRESS_TYPE_PUBLIC)},
    {KR_ROM_QSTR(KR_QSTR_RANDOM_STATIC), KR_ROM_INT(BLEIO_ADDRESS_TYPE_RANDOM_STATIC)},
    {KR_ROM_QSTR(KR_QSTR_RANDOM_PRIVATE_RESOLVABLE), KR_ROM_INT(BLEIO_ADDRESS_TYPE_RANDOM_PRIVATE_RESOLVABLE)},
    {KR_ROM_QSTR(KR_QSTR_RANDOM_PRIVATE_NON_RESOLVABLE), KR_ROM_INT(BLEIO_ADDRESS_TYPE_RANDOM_PRIVATE_NON_RESOLVABLE)},
};
KR_DEFINE_CONST_DICT(bleio_address_locals_dict, bleio_address_locals_dict_table);

}  // namespace

// The unary slot serves hashing and the binary slot equality; both are needed for addresses to
// work as dictionary keys by value.
KR_DEFINE_CONST_OBJ_TYPE(bleio_address_type, KR_QSTR_Address, KR_TF_ACCESSORS, KR_SLOT(make_new, bleio_address_make_new),
                         KR_SLOT(print, bleio_address_print), KR_SLOT(unary_op, bleio_address_unary_op),
                         KR_SLOT(binary_op, bleio_address_binary_op),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&bleio_address_locals_dict));
