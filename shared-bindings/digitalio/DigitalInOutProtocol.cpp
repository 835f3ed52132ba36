// The DigitalInOut shims for native modules.
#include "shared-bindings/digitalio/DigitalInOutProtocol.h"

#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "py/misc.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOut.h"

namespace {
// Lets native code own a digital pin as a DigitalInOut object without going through the Python
// class. digitalinout_protocol_from_pin checks the pin, allocates a record, constructs it and
// returns it as an object word; the remaining shims cast that word back with to_dio and forward to
// the driver. They run no live check of their own, so a record must be used only between its
// creation and its deinit.
digitalio_digitalinout_obj_t *to_dio(kr_obj_t obj) { return (digitalio_digitalinout_obj_t *)KR_OBJ_TO_PTR(obj); }
}  // namespace

kr_obj_t digitalinout_protocol_from_pin(kr_obj_t pin_or_dio, qstr arg_name, bool allow_none,
                                        bool use_port_allocation, bool *out_owns_pin) {
    *out_owns_pin = false;
    if (allow_none && pin_or_dio == kr_const_none) {
        return kr_const_none;
    }
    // The test is for the exact pin type, so an existing DigitalInOut is refused, whatever the
    // parameter's name suggests.
    if (!kr_obj_is_exact_type(pin_or_dio, &mcu_pin_type)) {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("'%q' object does not support '%q'"),
                                kr_obj_get_type_qstr(pin_or_dio), KR_QSTR_DigitalInOut);
    }
    const mcu_pin_obj_t *pin = allow_none ? validate_obj_is_free_pin_or_none(pin_or_dio, arg_name)
                                          : validate_obj_is_free_pin(pin_or_dio, arg_name);
    digitalio_digitalinout_obj_t *dio;
    if (use_port_allocation) {
        dio = (digitalio_digitalinout_obj_t *)port_malloc(sizeof(digitalio_digitalinout_obj_t), false);
        if (dio == nullptr) {
            m_malloc_fail(sizeof(digitalio_digitalinout_obj_t));
        }
    } else {
        dio = (digitalio_digitalinout_obj_t *)m_malloc(sizeof(digitalio_digitalinout_obj_t));
    }
    // Neither allocation call is told the type, so the header is filled in by hand before the
    // record can serve as an object.
    dio->base.type = &digitalio_digitalinout_type;
    if (common_hal_digitalio_digitalinout_construct(dio, pin) != DIGITALINOUT_OK) {
        // Only port memory needs freeing by hand; a record from m_malloc is left to the collector.
        if (use_port_allocation) {
            port_free(dio);
        }
        kr_raise_ValueError_varg(KR_ERROR_TEXT("%q init failed"), arg_name);
    }
    *out_owns_pin = true;
    return KR_OBJ_FROM_PTR(dio);
}

void digitalinout_deinit(kr_obj_t obj) { common_hal_digitalio_digitalinout_deinit(to_dio(obj)); }

digitalinout_result_t digitalinout_switch_to_input(kr_obj_t obj, digitalio_pull_t pull) {
    return common_hal_digitalio_digitalinout_switch_to_input(to_dio(obj), pull);
}

digitalinout_result_t digitalinout_switch_to_output(kr_obj_t obj, bool value, digitalio_drive_mode_t drive_mode) {
    return common_hal_digitalio_digitalinout_switch_to_output(to_dio(obj), value, drive_mode);
}

int digitalinout_set_value(kr_obj_t obj, bool value) {
    common_hal_digitalio_digitalinout_set_value(to_dio(obj), value);
    return 0;
}

int digitalinout_get_value(kr_obj_t obj, bool *value) {
    *value = common_hal_digitalio_digitalinout_get_value(to_dio(obj));
    return 0;
}
