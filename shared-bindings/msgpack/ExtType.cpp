// msgpack.ExtType(code, data): constructor and the code/data properties.
#include "shared-bindings/msgpack/ExtType.h"

#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/runtime.h"

namespace {

// Type codes programs may give: the format reserves the negative ones.
constexpr kr_int_t EXTTYPE_CODE_MIN = 0;
// The top of the range that both the constructor and the code setter accept. Both ends are
// included, so 0 and 127 pass while -1 and 128 are refused.
constexpr kr_int_t EXTTYPE_CODE_MAX = 127;

// Takes code and data by position or by keyword, both required. The type argument is ignored: the
// new object gets mod_msgpack_exttype_type whatever class the call came through.
kr_obj_t mod_msgpack_exttype_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *all_args) {
    (void)type;
    enum { ARG_code, ARG_data };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_code, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
        {KR_QSTR_data, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all_kw_array(n_args, n_kw, all_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    // The range check comes before the allocation, so a code such as 128 is refused before any
    // object exists.
    kr_int_t code = kr_arg_validate_int_range(args[ARG_code].u_int, EXTTYPE_CODE_MIN, EXTTYPE_CODE_MAX, KR_QSTR_code);
    auto *self = kr_obj_malloc(mod_msgpack_extype_obj_t, &mod_msgpack_exttype_type);
    self->code = code;
    // Only the reference is stored, with no check of its type. An object that offers no buffer is
    // therefore accepted here and matters only once the encoder asks for its bytes.
    self->data = args[ARG_data].u_obj;
    return KR_OBJ_FROM_PTR(self);
}

kr_obj_t mod_msgpack_exttype_get_code(kr_obj_t self_in) {
    mod_msgpack_extype_obj_t *self = KR_OBJ_TO_PTR(self_in);
    return KR_OBJ_NEW_SMALL_INT(self->code);
}
KR_DEFINE_CONST_FUN_OBJ_1(mod_msgpack_exttype_get_code_obj, mod_msgpack_exttype_get_code);

// Backs assignment to the code property. The value is tested in its full integer width before it
// is stored, so a refused assignment leaves the previous code in place.
kr_obj_t mod_msgpack_exttype_set_code(kr_obj_t self_in, kr_obj_t code_in) {
    mod_msgpack_extype_obj_t *self = KR_OBJ_TO_PTR(self_in);
    kr_int_t code = kr_obj_get_int(code_in);
    // The same bounds as in the constructor, but tested by hand because a bad assignment answers
    // with AttributeError and its own text. A change to the limits has to reach that text too,
    // which spells out 0~127.
    if (code < EXTTYPE_CODE_MIN || code > EXTTYPE_CODE_MAX) {
        kr_raise_AttributeError(KR_ERROR_TEXT("code outside range 0~127"));
    }
    self->code = code;
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(mod_msgpack_exttype_set_code_obj, mod_msgpack_exttype_set_code);

kr_obj_t mod_msgpack_exttype_get_data(kr_obj_t self_in) {
    mod_msgpack_extype_obj_t *self = KR_OBJ_TO_PTR(self_in);
    return self->data;
}
KR_DEFINE_CONST_FUN_OBJ_1(mod_msgpack_exttype_get_data_obj, mod_msgpack_exttype_get_data);

// Replaces the payload with any object, as unchecked as in the constructor.
kr_obj_t mod_msgpack_exttype_set_data(kr_obj_t self_in, kr_obj_t data_in) {
    mod_msgpack_extype_obj_t *self = KR_OBJ_TO_PTR(self_in);
    self->data = data_in;
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(mod_msgpack_exttype_set_data_obj, mod_msgpack_exttype_set_data);

// The three slots are getter, setter and deleter, in that order; None in the last means that the
// attribute has no delete operation.
const kr_obj_property_t mod_msgpack_exttype_code_obj = {
    {&kr_type_property},
    {KR_ROM_PTR(&mod_msgpack_exttype_get_code_obj), KR_ROM_PTR(&mod_msgpack_exttype_set_code_obj), KR_ROM_NONE}};
const kr_obj_property_t mod_msgpack_exttype_data_obj = {
    {&kr_type_property},
    {KR_ROM_PTR(&mod_msgpack_exttype_get_data_obj), KR_ROM_PTR(&mod_msgpack_exttype_set_data_obj), KR_ROM_NONE}};

const kr_rom_map_elem_t mod_msgpack_exttype_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_code), KR_ROM_PTR(&mod_msgpack_exttype_code_obj)},
    {KR_ROM_QSTR(KR_QSTR_data), KR_ROM_PTR(&mod_msgpack_exttype_data_obj)},
};
KR_DEFINE_CONST_DICT(mod_msgpack_exttype_locals_dict, mod_msgpack_exttype_locals_dict_table);

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(mod_msgpack_exttype_type, KR_QSTR_ExtType, KR_TF_ACCESSORS,
                         KR_SLOT(make_new, mod_msgpack_exttype_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&mod_msgpack_exttype_locals_dict));
