// lvfontio.OnDiskFont(file_path, max_glyphs=100): an on-disk font on the
// collected heap, whose every failure is an exception and whose finaliser
// closes its file. Offers the glyph strip and the cell size; a
// terminalio.Terminal asks it for glyphs.
#include "py/argcheck.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-module/lvfontio/OnDiskFont.h"

namespace {

kr_obj_t lvfontio_ondiskfont_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    enum { ARG_file_path, ARG_max_glyphs };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_file_path, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_max_glyphs, KR_ARG_INT, {.u_int = 100}},
    };
    kr_arg_val_t v[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all_kw_array(n_args, n_kw, args, KR_ARRAY_SIZE(allowed_args), allowed_args, v);
    // With a finaliser, which closes the file of a font collected: the
    // sharing table's entry it holds would otherwise never be given back.
    auto *self = (lvfontio_ondiskfont_t *)kr_obj_malloc_with_finaliser_helper(sizeof(lvfontio_ondiskfont_t), type);
    const char *path = kr_obj_str_get_str(v[ARG_file_path].u_obj);
    common_hal_lvfontio_ondiskfont_construct(self, path, (uint16_t)v[ARG_max_glyphs].u_int, true);
    return KR_OBJ_FROM_PTR(self);
}

kr_obj_t lvfontio_ondiskfont_obj_get_bitmap(kr_obj_t self_in) {
    kr_obj_t b = common_hal_lvfontio_ondiskfont_get_bitmap((lvfontio_ondiskfont_t *)KR_OBJ_TO_PTR(self_in));
    return b == KR_OBJ_NULL ? kr_const_none : b;
}
KR_DEFINE_CONST_FUN_OBJ_1(lvfontio_ondiskfont_get_bitmap_obj, lvfontio_ondiskfont_obj_get_bitmap);
KR_DEFINE_CONST_PROP_GET(lvfontio_ondiskfont_bitmap_obj, lvfontio_ondiskfont_get_bitmap_obj);

kr_obj_t lvfontio_ondiskfont_obj_get_bounding_box(kr_obj_t self_in) {
    return common_hal_lvfontio_ondiskfont_get_bounding_box((lvfontio_ondiskfont_t *)KR_OBJ_TO_PTR(self_in));
}
KR_DEFINE_CONST_FUN_OBJ_1(lvfontio_ondiskfont_get_bounding_box_obj, lvfontio_ondiskfont_obj_get_bounding_box);

kr_obj_t lvfontio_ondiskfont_obj___del__(kr_obj_t self_in) {
    lvfontio_ondiskfont_finalise((lvfontio_ondiskfont_t *)KR_OBJ_TO_PTR(self_in));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(lvfontio_ondiskfont___del___obj, lvfontio_ondiskfont_obj___del__);

const kr_rom_map_elem_t lvfontio_ondiskfont_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR___del__), KR_ROM_PTR(&lvfontio_ondiskfont___del___obj)},
    {KR_ROM_QSTR(KR_QSTR_bitmap), KR_ROM_PTR(&lvfontio_ondiskfont_bitmap_obj)},
    {KR_ROM_QSTR(KR_QSTR_get_bounding_box), KR_ROM_PTR(&lvfontio_ondiskfont_get_bounding_box_obj)},
};
KR_DEFINE_CONST_DICT(lvfontio_ondiskfont_locals_dict, lvfontio_ondiskfont_locals_dict_table);

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(lvfontio_ondiskfont_type, KR_QSTR_OnDiskFont, KR_TF_ACCESSORS,
                         KR_SLOT(make_new, lvfontio_ondiskfont_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&lvfontio_ondiskfont_locals_dict));
