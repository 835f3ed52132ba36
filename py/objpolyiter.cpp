// The polymorphic iterator: one type for every native iterator whose record
// carries its own next-item function, and a variant whose objects release a
// resource from __del__ when the collector frees them.
#include "py/obj.h"

static kr_obj_t polymorph_it_iternext(kr_obj_t self_in) {
    kr_obj_polymorph_iter_t *self = KR_OBJ_TO_PTR(self_in);
    return self->iternext(self_in);
}

KR_DEFINE_CONST_OBJ_TYPE(kr_type_polymorph_iter, KR_QSTR_iterator, KR_TF_ITER_NEXT,
                         KR_SLOT_ITERNEXT(polymorph_it_iternext));

kr_obj_t kr_obj_polymorph_iter_del(kr_obj_t self_in) {
    kr_obj_polymorph_with_finaliser_iter_t *self = KR_OBJ_TO_PTR(self_in);
    return self->finaliser(self_in);
}
static KR_DEFINE_CONST_FUN_OBJ_1(kr_obj_polymorph_iter_del_obj, kr_obj_polymorph_iter_del);

static const kr_rom_map_elem_t kr_obj_polymorph_iter_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR___del__), KR_ROM_PTR(&kr_obj_polymorph_iter_del_obj)},
};
static KR_DEFINE_CONST_DICT(kr_obj_polymorph_iter_locals_dict, kr_obj_polymorph_iter_locals_dict_table);

KR_DEFINE_CONST_OBJ_TYPE(kr_type_polymorph_iter_with_finaliser, KR_QSTR_iterator, KR_TF_ITER_NEXT,
                         KR_SLOT_ITERNEXT(polymorph_it_iternext),
                         KR_SLOT(locals_dict, const_cast<kr_obj_dict_t *>(&kr_obj_polymorph_iter_locals_dict)));
