// supervisor.runtime and supervisor.RunReason: the constant object whose
// properties forward to the owners of the supervisor's state, and the four
// constant members naming why the current run started.
#include "shared-bindings/supervisor/Runtime.h"

#include "ports/zephyr-fl/supervisor/port.h"
#include "py/enum.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/shared/bluetooth/bluetooth.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/serial.h"

// --- RunReason ----------------------------------------------------------------------

namespace {

// Exposes supervisor state to Python through one constant object whose properties hold no state of
// their own: getters and setters ignore self and mostly ask the serial, reload, Bluetooth and
// display code. A property is built in steps, from C function to function object to property
// object to table entry. Run reasons are four constant enum objects, and the run_reason getter
// turns the stored number into one of them. Two operations, reading the safe mode reason and
// setting the status brightness, raise NotImplementedError.
void supervisor_run_reason_print(const kr_print_t *print, kr_obj_t self, kr_print_kind_t kind) {
    fl_enum_obj_print_helper(KR_QSTR_supervisor, print, self, kind);
}

}  // namespace

// Declared ahead of its definition because the references form a circle: the members point to the
// type, the type to its dictionary, and the dictionary to the members.
extern const kr_obj_type_t supervisor_run_reason_type;
// Each member holds its type, the number that supervisor_get_run_reason can report, and the name
// to print. All are constant data built at compile time, so they need no heap.
constinit const fl_enum_obj_t run_reason_STARTUP_obj = {{&supervisor_run_reason_type}, RUN_REASON_STARTUP,
                                                        KR_QSTR_STARTUP};
constinit const fl_enum_obj_t run_reason_AUTO_RELOAD_obj = {{&supervisor_run_reason_type}, RUN_REASON_AUTO_RELOAD,
                                                            KR_QSTR_AUTO_RELOAD};
constinit const fl_enum_obj_t run_reason_SUPERVISOR_RELOAD_obj = {
    {&supervisor_run_reason_type}, RUN_REASON_SUPERVISOR_RELOAD, KR_QSTR_SUPERVISOR_RELOAD};
constinit const fl_enum_obj_t run_reason_REPL_RELOAD_obj = {{&supervisor_run_reason_type}, RUN_REASON_REPL_RELOAD,
                                                            KR_QSTR_REPL_RELOAD};

namespace {
// Makes the members reachable as attributes, such as RunReason.STARTUP. A new reason needs both an
// object above and a row here.
const kr_rom_map_elem_t supervisor_run_reason_locals_table[] = {
    {KR_ROM_QSTR(KR_QSTR_STARTUP), KR_ROM_PTR(&run_reason_STARTUP_obj)},
    {KR_ROM_QSTR(KR_QSTR_AUTO_RELOAD), KR_ROM_PTR(&run_reason_AUTO_RELOAD_obj)},
    {KR_ROM_QSTR(KR_QSTR_SUPERVISOR_RELOAD), KR_ROM_PTR(&run_reason_SUPERVISOR_RELOAD_obj)},
    {KR_ROM_QSTR(KR_QSTR_REPL_RELOAD), KR_ROM_PTR(&run_reason_REPL_RELOAD_obj)},
};
KR_DEFINE_CONST_DICT(supervisor_run_reason_locals_dict, supervisor_run_reason_locals_table);
}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(supervisor_run_reason_type, KR_QSTR_RunReason, 0,
                         KR_SLOT(print, supervisor_run_reason_print),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&supervisor_run_reason_locals_dict));

// --- Runtime ------------------------------------------------------------------------

namespace {

// The null message means the exception carries no text. Being noreturn, it lets accessors that
// must return an object end with this call.
[[noreturn]] void raise_not_implemented() { kr_raise_msg(&kr_type_NotImplementedError, nullptr); }

kr_obj_t supervisor_runtime_get_usb_connected(kr_obj_t self) {
    (void)self;
    // A fixed answer: no USB state is consulted.
    return kr_const_false;
}
// A read-only property takes two steps: the C function is wrapped as a function object, and the
// property then refers to that object. The later getters follow the same pattern.
KR_DEFINE_CONST_FUN_OBJ_1(supervisor_runtime_get_usb_connected_obj, supervisor_runtime_get_usb_connected);
KR_DEFINE_CONST_PROP_GET(supervisor_runtime_usb_connected_obj, supervisor_runtime_get_usb_connected_obj);

kr_obj_t supervisor_runtime_get_serial_connected(kr_obj_t self) {
    (void)self;
    // Asked afresh on each read, so a script can poll this property to notice a terminal
    // connecting or leaving.
    return kr_obj_new_bool(serial_connected());
}
KR_DEFINE_CONST_FUN_OBJ_1(supervisor_runtime_get_serial_connected_obj, supervisor_runtime_get_serial_connected);
KR_DEFINE_CONST_PROP_GET(supervisor_runtime_serial_connected_obj, supervisor_runtime_get_serial_connected_obj);

kr_obj_t supervisor_runtime_get_serial_bytes_available(kr_obj_t self) {
    (void)self;
    // The count is packed directly into a small int, so polling it in a loop allocates nothing.
    return KR_OBJ_NEW_SMALL_INT((kr_int_t)serial_bytes_available());
}
KR_DEFINE_CONST_FUN_OBJ_1(supervisor_runtime_get_serial_bytes_available_obj,
                          supervisor_runtime_get_serial_bytes_available);
KR_DEFINE_CONST_PROP_GET(supervisor_runtime_serial_bytes_available_obj,
                         supervisor_runtime_get_serial_bytes_available_obj);

kr_obj_t supervisor_runtime_get_run_reason(kr_obj_t self) {
    (void)self;
    // Maps the stored number to a shared enum object, for example RUN_REASON_REPL_RELOAD to
    // RunReason.REPL_RELOAD.
    return fl_enum_find(&supervisor_run_reason_type, supervisor_get_run_reason());
}
KR_DEFINE_CONST_FUN_OBJ_1(supervisor_runtime_get_run_reason_obj, supervisor_runtime_get_run_reason);
KR_DEFINE_CONST_PROP_GET(supervisor_runtime_run_reason_obj, supervisor_runtime_get_run_reason_obj);

kr_obj_t supervisor_runtime_get_safe_mode_reason(kr_obj_t self) {
    (void)self;
    // Merely reading the property raises, so code that walks over the attributes of runtime and
    // reads each one must expect an exception here.
    raise_not_implemented();
}
KR_DEFINE_CONST_FUN_OBJ_1(supervisor_runtime_get_safe_mode_reason_obj, supervisor_runtime_get_safe_mode_reason);
KR_DEFINE_CONST_PROP_GET(supervisor_runtime_safe_mode_reason_obj, supervisor_runtime_get_safe_mode_reason_obj);

kr_obj_t supervisor_runtime_get_autoreload(kr_obj_t self) {
    (void)self;
    return kr_obj_new_bool(autoreload_is_enabled());
}
KR_DEFINE_CONST_FUN_OBJ_1(supervisor_runtime_get_autoreload_obj, supervisor_runtime_get_autoreload);
kr_obj_t supervisor_runtime_set_autoreload(kr_obj_t self, kr_obj_t value) {
    (void)self;
    // Any object is accepted and judged by its truth value: 0, None and an empty string switch
    // autoreload off, 1 switches it on. Reading back gives a bool, not the object assigned.
    if (kr_obj_is_true(value)) {
        autoreload_enable();
    } else {
        autoreload_disable();
    }
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(supervisor_runtime_set_autoreload_obj, supervisor_runtime_set_autoreload);
// GETSET takes the getter first and the setter second.
KR_DEFINE_CONST_PROP_GETSET(supervisor_runtime_autoreload_obj, supervisor_runtime_get_autoreload_obj,
                            supervisor_runtime_set_autoreload_obj);

kr_obj_t supervisor_runtime_get_ble_workflow(kr_obj_t self) {
    (void)self;
    return kr_obj_new_bool(supervisor_bluetooth_workflow_is_enabled());
}
KR_DEFINE_CONST_FUN_OBJ_1(supervisor_runtime_get_ble_workflow_obj, supervisor_runtime_get_ble_workflow);
kr_obj_t supervisor_runtime_set_ble_workflow(kr_obj_t self, kr_obj_t value) {
    (void)self;
    // Follows the same truth rule as autoreload. The state is kept by the Bluetooth code, which is
    // also what the getter asks, so nothing here needs updating.
    if (kr_obj_is_true(value)) {
        supervisor_bluetooth_enable_workflow();
    } else {
        supervisor_bluetooth_disable_workflow();
    }
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(supervisor_runtime_set_ble_workflow_obj, supervisor_runtime_set_ble_workflow);
KR_DEFINE_CONST_PROP_GETSET(supervisor_runtime_ble_workflow_obj, supervisor_runtime_get_ble_workflow_obj,
                            supervisor_runtime_set_ble_workflow_obj);

kr_obj_t supervisor_runtime_get_rgb_status_brightness(kr_obj_t self) {
    (void)self;
    // The mask keeps the low eight bits, so Python sees a value from 0 to 255; 256 would read as
    // 0.
    return KR_OBJ_NEW_SMALL_INT(get_status_brightness() & 0xff);
}
KR_DEFINE_CONST_FUN_OBJ_1(supervisor_runtime_get_rgb_status_brightness_obj,
                          supervisor_runtime_get_rgb_status_brightness);
// The setter exists although it only raises: an assignment then reports NotImplementedError,
// whatever value is given, and the getter keeps working.
kr_obj_t supervisor_runtime_set_rgb_status_brightness(kr_obj_t self, kr_obj_t value) {
    (void)self;
    (void)value;
    raise_not_implemented();
}
KR_DEFINE_CONST_FUN_OBJ_2(supervisor_runtime_set_rgb_status_brightness_obj,
                          supervisor_runtime_set_rgb_status_brightness);
KR_DEFINE_CONST_PROP_GETSET(supervisor_runtime_rgb_status_brightness_obj,
                            supervisor_runtime_get_rgb_status_brightness_obj,
                            supervisor_runtime_set_rgb_status_brightness_obj);

kr_obj_t supervisor_runtime_get_display(kr_obj_t self) {
    (void)self;
    // The returned object comes straight from the display code, which owns the choice of primary
    // display.
    return common_hal_displayio_get_primary_display();
}
KR_DEFINE_CONST_FUN_OBJ_1(supervisor_runtime_get_display_obj, supervisor_runtime_get_display);
kr_obj_t supervisor_runtime_set_display(kr_obj_t self, kr_obj_t value) {
    (void)self;
    // The value is passed on unchecked by this function, so deciding which objects are acceptable
    // is left to the display code. An exception raised there reaches the assigning script.
    common_hal_displayio_set_primary_display(value);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(supervisor_runtime_set_display_obj, supervisor_runtime_set_display);
KR_DEFINE_CONST_PROP_GETSET(supervisor_runtime_display_obj, supervisor_runtime_get_display_obj,
                            supervisor_runtime_set_display_obj);

kr_obj_t supervisor_runtime_get_audio(kr_obj_t self) {
    (void)self;
    // Goes through the common_hal function defined at the end, so the property itself need not
    // change if that function starts to return an object.
    return common_hal_supervisor_runtime_get_audio();
}
KR_DEFINE_CONST_FUN_OBJ_1(supervisor_runtime_get_audio_obj, supervisor_runtime_get_audio);
KR_DEFINE_CONST_PROP_GET(supervisor_runtime_audio_obj, supervisor_runtime_get_audio_obj);

// Property objects, not plain values, are stored here, which is why each read runs a getter. A
// property defined above stays invisible to Python until it has a row in this table.
const kr_rom_map_elem_t supervisor_runtime_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_usb_connected), KR_ROM_PTR(&supervisor_runtime_usb_connected_obj)},
    {KR_ROM_QSTR(KR_QSTR_serial_connected), KR_ROM_PTR(&supervisor_runtime_serial_connected_obj)},
    {KR_ROM_QSTR(KR_QSTR_serial_bytes_available), KR_ROM_PTR(&supervisor_runtime_serial_bytes_available_obj)},
    {KR_ROM_QSTR(KR_QSTR_run_reason), KR_ROM_PTR(&supervisor_runtime_run_reason_obj)},
    {KR_ROM_QSTR(KR_QSTR_safe_mode_reason), KR_ROM_PTR(&supervisor_runtime_safe_mode_reason_obj)},
    {KR_ROM_QSTR(KR_QSTR_autoreload), KR_ROM_PTR(&supervisor_runtime_autoreload_obj)},
    {KR_ROM_QSTR(KR_QSTR_ble_workflow), KR_ROM_PTR(&supervisor_runtime_ble_workflow_obj)},
    {KR_ROM_QSTR(KR_QSTR_rgb_status_brightness), KR_ROM_PTR(&supervisor_runtime_rgb_status_brightness_obj)},
    {KR_ROM_QSTR(KR_QSTR_display), KR_ROM_PTR(&supervisor_runtime_display_obj)},
    {KR_ROM_QSTR(KR_QSTR_audio), KR_ROM_PTR(&supervisor_runtime_audio_obj)},
};
KR_DEFINE_CONST_DICT(supervisor_runtime_locals_dict, supervisor_runtime_locals_dict_table);

}  // namespace

// This type carries KR_TF_ACCESSORS while RunReason passes 0: its dictionary holds properties,
// whereas that of RunReason holds finished objects. There is no make_new slot, so scripts use the
// one existing object and cannot create another.
KR_DEFINE_CONST_OBJ_TYPE(supervisor_runtime_type, KR_QSTR_Runtime, KR_TF_ACCESSORS,
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&supervisor_runtime_locals_dict));

// The single instance holds nothing but its type pointer. It can be constant even though some
// properties are assignable, because the setters change state kept elsewhere.
constinit const super_runtime_obj_t common_hal_supervisor_runtime_obj = {{&supervisor_runtime_type}};

// With this definition, supervisor.runtime.audio reads as None.
kr_obj_t common_hal_supervisor_runtime_get_audio(void) { return kr_const_none; }
