// The watchdog module and its WatchDogMode members RAISE and RESET (NONE has
// no member: Python sees None).
#include "shared-bindings/watchdog/__init__.h"

#include "ports/zephyr-fl/common-hal/watchdog/WatchDogTimer.h"
#include "py/enum.h"
#include "py/objexcept.h"
#include "py/objmodule.h"

namespace {

// Builds the watchdog modes as constant objects and publishes them with the module. Each member
// pairs a C mode value with a name, and the type's locals table makes it an attribute of the
// class. The timer's mode property converts in both directions through this type, so a mode
// missing from the table cannot be chosen by name.
void watchdog_watchdogmode_print(const kr_print_t *print, kr_obj_t self, kr_print_kind_t kind) {
    fl_enum_obj_print_helper(KR_QSTR_watchdog, print, self, kind);
}

// The member takes the address of its type, which is defined further down; the header's
// declaration is enough for that.
constinit const fl_enum_obj_t watchdogmode_RAISE_obj = {{&watchdog_watchdogmode_type}, WATCHDOGMODE_RAISE,
                                                        KR_QSTR_RAISE};
constinit const fl_enum_obj_t watchdogmode_RESET_obj = {{&watchdog_watchdogmode_type}, WATCHDOGMODE_RESET,
                                                        KR_QSTR_RESET};

// The key is the attribute name Python looks up, while the object carries its own copy, so a
// renamed mode must change in both places.
const kr_rom_map_elem_t watchdog_watchdogmode_locals_table[] = {
    {KR_ROM_QSTR(KR_QSTR_RAISE), KR_ROM_PTR(&watchdogmode_RAISE_obj)},
    {KR_ROM_QSTR(KR_QSTR_RESET), KR_ROM_PTR(&watchdogmode_RESET_obj)},
};
KR_DEFINE_CONST_DICT(watchdog_watchdogmode_locals_dict, watchdog_watchdogmode_locals_table);

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(watchdog_watchdogmode_type, KR_QSTR_WatchDogMode, 0,
                         KR_SLOT(print, watchdog_watchdogmode_print),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&watchdog_watchdogmode_locals_dict));

namespace {

// The timer class is left out of this table; the exception class is defined elsewhere and only
// referred to here.
const kr_rom_map_elem_t watchdog_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_watchdog)},
    {KR_ROM_QSTR(KR_QSTR_WatchDogMode), KR_ROM_PTR(&watchdog_watchdogmode_type)},
    {KR_ROM_QSTR(KR_QSTR_WatchDogTimeout), KR_ROM_PTR(&kr_type_WatchDogTimeout)},
};
KR_DEFINE_CONST_DICT(watchdog_module_globals, watchdog_module_globals_table);

}  // namespace

// Gives the const module object external linkage.
extern const kr_obj_module_t watchdog_module;
constinit const kr_obj_module_t watchdog_module = {{&kr_type_module}, (kr_obj_dict_t *)&watchdog_module_globals};
KR_REGISTER_MODULE(KR_QSTR_watchdog, watchdog_module);
