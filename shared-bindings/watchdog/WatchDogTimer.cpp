// The WatchDogTimer class of microcontroller.watchdog: feed(), timeout and
// mode. No constructor: its one object is the port's.
#include "ports/zephyr-fl/common-hal/watchdog/WatchDogTimer.h"

#include "py/argcheck.h"
#include "py/enum.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/watchdog/__init__.h"

namespace {

// Connects Python's view of the watchdog to the port's functions. The timeout is checked when it
// is assigned and again when a mode is switched on, so a stored value that is too small cannot be
// started. The mode travels as a WatchDogMode member on the Python side and as a C enumeration
// value below it.
watchdog_watchdogtimer_obj_t *to_wdt(kr_obj_t self_in) { return (watchdog_watchdogtimer_obj_t *)KR_OBJ_TO_PTR(self_in); }

// The smallest timeout is one millisecond (the product in single precision);
// NaN is refused too.
void validate_timeout(kr_float_t timeout) {
    // Written as a negated >= on purpose: every comparison with NaN is false, so the negation
    // raises, whereas a plain < would let NaN through. For example, 0.0005 gives 0.5 and raises,
    // while 0.002 gives 2 and passes.
    if (!(timeout * 1000.0f >= 1.0f)) {
        kr_arg_error_invalid(KR_QSTR_timeout);
    }
}

kr_obj_t watchdog_watchdogtimer_feed(kr_obj_t self_in) {
    watchdog_watchdogtimer_obj_t *self = to_wdt(self_in);
    // With the watchdog off, feeding does nothing and raises no error, so callers need not check
    // the mode first.
    if (common_hal_watchdog_get_mode(self) != WATCHDOGMODE_NONE) {
        common_hal_watchdog_feed(self);
    }
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(watchdog_watchdogtimer_feed_obj, watchdog_watchdogtimer_feed);

kr_obj_t watchdog_watchdogtimer_obj_get_timeout(kr_obj_t self_in) {
    return kr_obj_new_float(common_hal_watchdog_get_timeout(to_wdt(self_in)));
}
KR_DEFINE_CONST_FUN_OBJ_1(watchdog_watchdogtimer_get_timeout_obj, watchdog_watchdogtimer_obj_get_timeout);

kr_obj_t watchdog_watchdogtimer_obj_set_timeout(kr_obj_t self_in, kr_obj_t timeout_obj) {
    kr_float_t timeout = kr_obj_get_float(timeout_obj);
    // Checked before the port is called, so a refused value leaves the previous timeout in force.
    validate_timeout(timeout);
    common_hal_watchdog_set_timeout(to_wdt(self_in), timeout);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(watchdog_watchdogtimer_set_timeout_obj, watchdog_watchdogtimer_obj_set_timeout);
KR_DEFINE_CONST_PROP_GETSET(watchdog_watchdogtimer_timeout_obj, watchdog_watchdogtimer_get_timeout_obj,
                            watchdog_watchdogtimer_set_timeout_obj);

kr_obj_t watchdog_watchdogtimer_obj_get_mode(kr_obj_t self_in) {
    // Looks the C value up among the enumeration's members, so Python gets a member object rather
    // than a number.
    return fl_enum_find(&watchdog_watchdogmode_type, common_hal_watchdog_get_mode(to_wdt(self_in)));
}
KR_DEFINE_CONST_FUN_OBJ_1(watchdog_watchdogtimer_get_mode_obj, watchdog_watchdogtimer_obj_get_mode);

kr_obj_t watchdog_watchdogtimer_obj_set_mode(kr_obj_t self_in, kr_obj_t mode_obj) {
    watchdog_watchdogtimer_obj_t *self = to_wdt(self_in);
    watchdog_watchdogmode_t mode = WATCHDOGMODE_NONE;
    // None keeps WATCHDOGMODE_NONE and skips both checks, so the mode can be set to None whatever
    // timeout is stored.
    if (mode_obj != kr_const_none) {
        mode = (watchdog_watchdogmode_t)fl_enum_value(&watchdog_watchdogmode_type, mode_obj, KR_QSTR_mode);
        // Checks the timeout already stored, so it must be assigned before the mode. With a stored
        // timeout of 0 this raises, and the mode stays as it was.
        validate_timeout(common_hal_watchdog_get_timeout(self));
    }
    common_hal_watchdog_set_mode(self, mode);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(watchdog_watchdogtimer_set_mode_obj, watchdog_watchdogtimer_obj_set_mode);
KR_DEFINE_CONST_PROP_GETSET(watchdog_watchdogtimer_mode_obj, watchdog_watchdogtimer_get_mode_obj,
                            watchdog_watchdogtimer_set_mode_obj);

const kr_rom_map_elem_t watchdog_watchdogtimer_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_feed), KR_ROM_PTR(&watchdog_watchdogtimer_feed_obj)},
    {KR_ROM_QSTR(KR_QSTR_timeout), KR_ROM_PTR(&watchdog_watchdogtimer_timeout_obj)},
    {KR_ROM_QSTR(KR_QSTR_mode), KR_ROM_PTR(&watchdog_watchdogtimer_mode_obj)},
};
KR_DEFINE_CONST_DICT(watchdog_watchdogtimer_locals_dict, watchdog_watchdogtimer_locals_dict_table);

}  // namespace

// External linkage is needed because the port's watchdog object is of this type, which the package
// header declares.
KR_DEFINE_CONST_OBJ_TYPE(watchdog_watchdogtimer_type, KR_QSTR_WatchDogTimer, KR_TF_ACCESSORS,
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&watchdog_watchdogtimer_locals_dict));
