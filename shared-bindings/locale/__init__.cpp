// The locale module: getlocale() gives the language tag, kept as a stored
// message, and the encoding, always UTF-8.
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/translate.h"

namespace {

// Serves getlocale() by unpacking the stored language tag into a stack buffer on each call and
// pairing it with an interned encoding name in a new tuple.
constinit kr_rom_error_text_t locale_language_tag = KR_ERROR_TEXT("en_US");

kr_obj_t getlocale(void) {
    // The length includes the terminating zero, hence n - 1 below: for en_US, n is 6 and the
    // string gets 5 characters.
    size_t n = decompress_length(locale_language_tag);
    char buf[n];
    decompress(locale_language_tag, buf);
    kr_obj_t items[2] = {kr_obj_new_str(buf, n - 1), KR_OBJ_NEW_QSTR(KR_QSTR_utf_hyphen_8)};
    return kr_obj_new_tuple(2, items);
}
KR_DEFINE_CONST_FUN_OBJ_0(getlocale_obj, getlocale);

const kr_rom_map_elem_t locale_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_locale)},
    {KR_ROM_QSTR(KR_QSTR_getlocale), KR_ROM_PTR(&getlocale_obj)},
};
KR_DEFINE_CONST_DICT(locale_module_globals, locale_module_globals_table);

}  // namespace

extern const kr_obj_module_t locale_module;
constinit const kr_obj_module_t locale_module = {{&kr_type_module}, (kr_obj_dict_t *)&locale_module_globals};
KR_REGISTER_MODULE(KR_QSTR_locale, locale_module);
