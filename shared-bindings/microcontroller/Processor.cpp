// microcontroller.cpu: six read-only properties over the port's processor
// services, and the ResetReason members (values of mcu_reset_reason_t).
#include "shared-bindings/microcontroller/Processor.h"

#include <cmath>

#include "ports/zephyr-fl/common-hal/microcontroller/Processor.h"
#include "py/enum.h"
#include "py/objarray.h"
#include "py/objint.h"
#include "py/objtype.h"
#include "py/runtime.h"

// --- ResetReason -----------------------------------------------------------------------

namespace {

// Exposes the processor's state to Python as a constant object whose properties each call the port
// when read, so nothing is cached here. Readings the port cannot supply become None, and the reset
// reason is turned from a C value into one of the constant enum members defined first. Macros
// generate the repetitive objects, and the dictionaries then tie them to their types.
void mcu_reset_reason_print(const kr_print_t *print, kr_obj_t self, kr_print_kind_t kind) {
    fl_enum_obj_print_helper(KR_QSTR_microcontroller, print, self, kind);
}

// Each use creates one constant member from its type, its C value and its printed name. POWER_ON,
// for example, yields reset_reason_POWER_ON_obj holding MCU_RESET_REASON_POWER_ON.
#define MCU_RESET_REASON(name) \
    constinit const fl_enum_obj_t reset_reason_##name##_obj = {{&mcu_reset_reason_type}, MCU_RESET_REASON_##name, \
                                                                KR_QSTR_##name};
// A new reason needs a line here and a row in the table below, as the macro creates the object but
// does not add it to the class.
MCU_RESET_REASON(POWER_ON)
MCU_RESET_REASON(BROWNOUT)
MCU_RESET_REASON(SOFTWARE)
MCU_RESET_REASON(DEEP_SLEEP_ALARM)
MCU_RESET_REASON(RESET_PIN)
MCU_RESET_REASON(WATCHDOG)
MCU_RESET_REASON(UNKNOWN)
MCU_RESET_REASON(RESCUE_DEBUG)
#undef MCU_RESET_REASON

const kr_rom_map_elem_t mcu_reset_reason_locals_table[] = {
    {KR_ROM_QSTR(KR_QSTR_POWER_ON), KR_ROM_PTR(&reset_reason_POWER_ON_obj)},
    {KR_ROM_QSTR(KR_QSTR_BROWNOUT), KR_ROM_PTR(&reset_reason_BROWNOUT_obj)},
    {KR_ROM_QSTR(KR_QSTR_SOFTWARE), KR_ROM_PTR(&reset_reason_SOFTWARE_obj)},
    {KR_ROM_QSTR(KR_QSTR_DEEP_SLEEP_ALARM), KR_ROM_PTR(&reset_reason_DEEP_SLEEP_ALARM_obj)},
    {KR_ROM_QSTR(KR_QSTR_RESET_PIN), KR_ROM_PTR(&reset_reason_RESET_PIN_obj)},
    {KR_ROM_QSTR(KR_QSTR_WATCHDOG), KR_ROM_PTR(&reset_reason_WATCHDOG_obj)},
    {KR_ROM_QSTR(KR_QSTR_UNKNOWN), KR_ROM_PTR(&reset_reason_UNKNOWN_obj)},
    {KR_ROM_QSTR(KR_QSTR_RESCUE_DEBUG), KR_ROM_PTR(&reset_reason_RESCUE_DEBUG_obj)},
};
KR_DEFINE_CONST_DICT(mcu_reset_reason_locals_dict, mcu_reset_reason_locals_table);

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(mcu_reset_reason_type, KR_QSTR_ResetReason, 0, KR_SLOT(print, mcu_reset_reason_print),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&mcu_reset_reason_locals_dict));

// --- Processor -------------------------------------------------------------------------

namespace {

// A float of the port's value; None where the port has none (NaN).
kr_obj_t float_or_none(kr_float_t value) { return std::isnan(value) ? kr_const_none : kr_obj_new_float(value); }

kr_obj_t mcu_processor_get_architecture(kr_obj_t self) {
    (void)self;
    // The property exists but has no value to report, so reading it gives None rather than an
    // attribute error.
    return kr_const_none;
}

kr_obj_t mcu_processor_get_frequency(kr_obj_t self) {
    (void)self;
    // The unsigned conversion keeps a value with its top bit set from turning negative.
    return kr_obj_new_int_from_uint(common_hal_mcu_processor_get_frequency());
}

kr_obj_t mcu_processor_get_reset_reason(kr_obj_t self) {
    (void)self;
    // The lookup is given the type and the number alone, so it can only find members reachable
    // through the type's dictionary.
    return fl_enum_find(&mcu_reset_reason_type, common_hal_mcu_processor_get_reset_reason());
}

kr_obj_t mcu_processor_get_temperature(kr_obj_t self) {
    (void)self;
    // The port signals a missing reading with NaN, which reaches Python as None; callers should
    // test for None before doing arithmetic.
    return float_or_none(common_hal_mcu_processor_get_temperature());
}

// A fresh bytearray on every read, so changing one leaves the next read alone.
kr_obj_t mcu_processor_get_uid(kr_obj_t self) {
    (void)self;
    // The port call receives no length, so the buffer must have exactly the size that this shared
    // constant promises.
    uint8_t raw_id[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH];
    common_hal_mcu_processor_get_uid(raw_id);
    return kr_obj_new_bytearray(sizeof(raw_id), raw_id);
}

kr_obj_t mcu_processor_get_voltage(kr_obj_t self) {
    (void)self;
    return float_or_none(common_hal_mcu_processor_get_voltage());
}

// Wraps a getter twice: first as a function object, then as a property with no setter. For uid
// these are mcu_processor_get_uid_obj and mcu_processor_uid_obj, and the class table must use the
// second.
#define MCU_PROCESSOR_PROPERTY(name)                                                              \
    KR_DEFINE_CONST_FUN_OBJ_1(mcu_processor_get_##name##_obj, mcu_processor_get_##name); \
    KR_DEFINE_CONST_PROP_GET(mcu_processor_##name##_obj, mcu_processor_get_##name##_obj);
MCU_PROCESSOR_PROPERTY(architecture)
MCU_PROCESSOR_PROPERTY(frequency)
MCU_PROCESSOR_PROPERTY(reset_reason)
MCU_PROCESSOR_PROPERTY(temperature)
MCU_PROCESSOR_PROPERTY(uid)
MCU_PROCESSOR_PROPERTY(voltage)
#undef MCU_PROCESSOR_PROPERTY

const kr_rom_map_elem_t mcu_processor_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_architecture), KR_ROM_PTR(&mcu_processor_architecture_obj)},
    {KR_ROM_QSTR(KR_QSTR_frequency), KR_ROM_PTR(&mcu_processor_frequency_obj)},
    {KR_ROM_QSTR(KR_QSTR_reset_reason), KR_ROM_PTR(&mcu_processor_reset_reason_obj)},
    {KR_ROM_QSTR(KR_QSTR_temperature), KR_ROM_PTR(&mcu_processor_temperature_obj)},
    {KR_ROM_QSTR(KR_QSTR_uid), KR_ROM_PTR(&mcu_processor_uid_obj)},
    {KR_ROM_QSTR(KR_QSTR_voltage), KR_ROM_PTR(&mcu_processor_voltage_obj)},
};
KR_DEFINE_CONST_DICT(mcu_processor_locals_dict, mcu_processor_locals_dict_table);

}  // namespace

// KR_TF_ACCESSORS is set here, where the dictionary holds properties, while ResetReason holds
// plain members and passes 0.
KR_DEFINE_CONST_OBJ_TYPE(mcu_processor_type, KR_QSTR_Processor, KR_TF_ACCESSORS,
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&mcu_processor_locals_dict));

// Its initialiser sets nothing but the type, which is why the object can be constant and the
// getters ignore self.
constinit const mcu_processor_obj_t common_hal_mcu_processor_obj = {{&mcu_processor_type}};
