// Ellipsis and NotImplemented: two constant objects of one nameless type that
// print their own names.
#include "py/obj.h"

#include "py/krprint.h"

static void singleton_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    (void)kind;
    const kr_obj_singleton_t *self = KR_OBJ_TO_PTR(self_in);
    kr_printf(print, "%q", self->name);
}

// Named by the empty string; no JSON form (printing one as JSON raises).
KR_DEFINE_CONST_OBJ_TYPE(kr_type_singleton, KR_QSTR_, 0, KR_SLOT(print, singleton_print));

constinit const kr_obj_singleton_t kr_const_ellipsis_obj = {{&kr_type_singleton}, KR_QSTR_Ellipsis};
constinit const kr_obj_singleton_t kr_const_notimplemented_obj = {{&kr_type_singleton}, KR_QSTR_NotImplemented};
