// Operator method objects: __getitem__, __setitem__ and __delitem__ of dict and
// OrderedDict, and __contains__ of set and frozenset, as callable methods (so a
// subclass can reach the inherited operation through super()).
#include "py/objdict.h"
#include "py/objset.h"
#include "py/objtype.h"
#include "py/runtime.h"

namespace {

// The receiver must be a dict (or the native dict of a user subclass): a
// method taken from the class and called with another object never reaches
// the dict slot with a record of the wrong type.
kr_obj_t dict_receiver(kr_obj_t self_in) {
    kr_obj_t dict = kr_obj_cast_to_native_base(self_in, &kr_type_dict);
    if (dict == KR_OBJ_NULL) {
        dict = kr_obj_cast_to_native_base(self_in, &kr_type_ordereddict);
    }
    if (dict == KR_OBJ_NULL) {
        kr_raise_TypeError(KR_ERROR_TEXT("argument has wrong type"));
    }
    return dict;
}

kr_obj_t dict_slot(kr_obj_t self_in, kr_obj_t key_in, kr_obj_t value_in) {
    kr_obj_t dict = dict_receiver(self_in);
    return KR_OBJ_TYPE_GET_SLOT(&kr_type_dict, subscr)(dict, key_in, value_in);
}

kr_obj_t op_getitem(kr_obj_t self_in, kr_obj_t key_in) { return dict_slot(self_in, key_in, KR_OBJ_MARKER); }

kr_obj_t op_setitem(kr_obj_t self_in, kr_obj_t key_in, kr_obj_t value_in) {
    return dict_slot(self_in, key_in, value_in);
}

kr_obj_t op_delitem(kr_obj_t self_in, kr_obj_t key_in) { return dict_slot(self_in, key_in, KR_OBJ_NULL); }

kr_obj_t op_contains(kr_obj_t lhs_in, kr_obj_t rhs_in) {
    // Only set and frozenset hold this method; anything else is refused before
    // a record of another type could reach their slot.
    kr_obj_t set = kr_obj_cast_to_native_base(lhs_in, &kr_type_set);
    if (set == KR_OBJ_NULL) {
        set = kr_obj_cast_to_native_base(lhs_in, &kr_type_frozenset);
    }
    if (set == KR_OBJ_NULL) {
        kr_raise_TypeError(KR_ERROR_TEXT("argument has wrong type"));
    }
    const kr_obj_type_t *type = kr_obj_get_type(set);
    return KR_OBJ_TYPE_GET_SLOT(type, binary_op)(KR_BINARY_OP_CONTAINS, set, rhs_in);
}

}  // namespace

KR_DEFINE_CONST_FUN_OBJ_2(kr_op_getitem_obj, op_getitem);
KR_DEFINE_CONST_FUN_OBJ_3(kr_op_setitem_obj, op_setitem);
KR_DEFINE_CONST_FUN_OBJ_2(kr_op_delitem_obj, op_delitem);
KR_DEFINE_CONST_FUN_OBJ_2(kr_op_contains_obj, op_contains);
