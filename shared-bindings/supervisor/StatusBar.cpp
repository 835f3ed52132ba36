// The class Status_Bar of supervisor.status_bar: two properties, console and
// display, that switch where the status line goes.
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-module/supervisor/StatusBar.h"

namespace {

// Gives Python programs two on/off switches of the status bar as properties, by passing reads and
// writes on to the shared module. A read unwraps the object, asks the shared module for its flag
// and boxes the answer as a bool; a write reduces the given value to true or false first. No state
// is kept here: the flags belong to the object that the supervisor module publishes as status_bar.
// Each function is wrapped in a function object, paired into a property, and listed in the class
// dictionary.
supervisor_status_bar_obj_t *status_bar(kr_obj_t self) { return (supervisor_status_bar_obj_t *)KR_OBJ_TO_PTR(self); }

kr_obj_t supervisor_status_bar_get_console(kr_obj_t self) {
    return kr_obj_new_bool(shared_module_supervisor_status_bar_get_console(status_bar(self)));
}
KR_DEFINE_CONST_FUN_OBJ_1(supervisor_status_bar_get_console_obj, supervisor_status_bar_get_console);
// The value is tested for truth rather than for type, so 1 or a non-empty list turns the console
// output on, and 0 or None turns it off.
kr_obj_t supervisor_status_bar_set_console(kr_obj_t self, kr_obj_t value) {
    shared_module_supervisor_status_bar_set_console(status_bar(self), kr_obj_is_true(value));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(supervisor_status_bar_set_console_obj, supervisor_status_bar_set_console);
KR_DEFINE_CONST_PROP_GETSET(supervisor_status_bar_console_obj, supervisor_status_bar_get_console_obj,
                            supervisor_status_bar_set_console_obj);

kr_obj_t supervisor_status_bar_get_display(kr_obj_t self) {
    return kr_obj_new_bool(shared_module_supervisor_status_bar_get_display(status_bar(self)));
}
KR_DEFINE_CONST_FUN_OBJ_1(supervisor_status_bar_get_display_obj, supervisor_status_bar_get_display);
kr_obj_t supervisor_status_bar_set_display(kr_obj_t self, kr_obj_t value) {
    shared_module_supervisor_status_bar_set_display(status_bar(self), kr_obj_is_true(value));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(supervisor_status_bar_set_display_obj, supervisor_status_bar_set_display);
KR_DEFINE_CONST_PROP_GETSET(supervisor_status_bar_display_obj, supervisor_status_bar_get_display_obj,
                            supervisor_status_bar_set_display_obj);

const kr_rom_map_elem_t supervisor_status_bar_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_console), KR_ROM_PTR(&supervisor_status_bar_console_obj)},
    {KR_ROM_QSTR(KR_QSTR_display), KR_ROM_PTR(&supervisor_status_bar_display_obj)},
};
KR_DEFINE_CONST_DICT(supervisor_status_bar_locals_dict, supervisor_status_bar_locals_dict_table);

}  // namespace

// The slots given here hold a dictionary but no make_new. KR_TF_ACCESSORS is set as on the other
// classes here whose dictionaries hold property objects.
KR_DEFINE_CONST_OBJ_TYPE(supervisor_status_bar_type, KR_QSTR_Status_Bar, KR_TF_ACCESSORS,
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&supervisor_status_bar_locals_dict));
