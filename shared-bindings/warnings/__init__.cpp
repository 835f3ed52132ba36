// The warnings module: warn(message, category=Warning) and simplefilter with
// the actions "error", "ignore" and "always".
#include <cstring>

#include "py/argcheck.h"
#include "py/objexcept.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-module/warnings/__init__.h"

namespace {

// Turns the Python arguments of warn and simplefilter into plain C values and hands them to the
// shared module. A warning arrives there as a text and a category type, a filter as an action
// code. Bad arguments raise here, before either common_hal function is called.
kr_obj_t warnings_warn(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_message, ARG_category, ARG_COUNT };
    static const kr_arg_t allowed_args[ARG_COUNT] = {
        {KR_QSTR_message, KR_ARG_REQUIRED | KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_category, KR_ARG_OBJ, {.u_rom_obj = KR_ROM_PTR(&kr_type_Warning)}},
    };
    kr_arg_val_t args[ARG_COUNT];
    kr_arg_parse_all(n_args, pos_args, kw_args, ARG_COUNT, allowed_args, args);
    kr_obj_t category = args[ARG_category].u_obj;
    // The first test ensures that the subclass test sees only a class. A Warning instance or None
    // therefore fails at once, and int passes the first test but fails the second.
    if (!kr_obj_is_exact_type(category, &kr_type_type) ||
        !kr_obj_is_subclass_fast(category, KR_OBJ_FROM_PTR(&kr_type_Warning))) {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("%q must be a subclass of %q"), KR_QSTR_category, KR_QSTR_Warning);
    }
    // Read after the category check, so when both arguments are wrong the category error is the
    // one raised.
    const char *message = kr_obj_str_get_str(args[ARG_message].u_obj);
    common_hal_warnings_warn(message, (const kr_obj_type_t *)KR_OBJ_TO_PTR(category));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_KW(warnings_warn_obj, 1, warnings_warn);

kr_obj_t warnings_simplefilter(kr_obj_t action_in) {
    const char *text = kr_obj_str_get_str(action_in);
    static const struct {
        const char *name;
        warnings_action_t action;
    } actions[] = {{"error", WARNINGS_ERROR}, {"ignore", WARNINGS_IGNORE}, {"always", WARNINGS_ALWAYS}};
    // Names must match exactly, including case: "ignore" selects WARNINGS_IGNORE, but "Ignore"
    // matches no row.
    for (const auto &a : actions) {
        if (std::strcmp(text, a.name) == 0) {
            common_hal_warnings_simplefilter(a.action);
            return kr_const_none;
        }
    }
    // Reached only when no name matched; the filter in force has not been changed.
    kr_raise_ValueError(nullptr);
}
KR_DEFINE_CONST_FUN_OBJ_1(warnings_simplefilter_obj, warnings_simplefilter);

const kr_rom_map_elem_t warnings_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_warnings)},
    {KR_ROM_QSTR(KR_QSTR_warn), KR_ROM_PTR(&warnings_warn_obj)},
    {KR_ROM_QSTR(KR_QSTR_simplefilter), KR_ROM_PTR(&warnings_simplefilter_obj)},
};
KR_DEFINE_CONST_DICT(warnings_module_globals, warnings_module_globals_table);

}  // namespace

// Without this declaration the const definition below would be local to this file.
extern const kr_obj_module_t warnings_module;
constinit const kr_obj_module_t warnings_module = {{&kr_type_module}, (kr_obj_dict_t *)&warnings_module_globals};
KR_REGISTER_MODULE(KR_QSTR_warnings, warnings_module);
