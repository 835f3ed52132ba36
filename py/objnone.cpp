// NoneType: the type of the immediate word None, printed as None (or null in JSON).
#include "py/obj.h"

#include "py/krprint.h"

static void none_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    (void)self_in;
    kr_print_str(print, kind == PRINT_JSON ? "null" : "None");
}

KR_DEFINE_CONST_OBJ_TYPE(kr_type_NoneType, KR_QSTR_NoneType, KR_TF_JSON_PRINT, KR_SLOT(print, none_print));
