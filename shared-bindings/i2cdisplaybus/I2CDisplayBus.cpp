// i2cdisplaybus.I2CDisplayBus: the constructor (into the registry's
// display-bus slot), reset() and send().
#include "shared-module/i2cdisplaybus/I2CDisplayBus.h"

#include "py/argcheck.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "shared-bindings/displayio/__init__.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-module/displayio/__init__.h"

namespace {

using bus_t = i2cdisplaybus_i2cdisplaybus_obj_t;

// Both methods find their record through this lookup and do not cast self_in directly, naming the
// I2CDisplayBus type as the one they need.
bus_t *native_bus(kr_obj_t self_in) { return (bus_t *)displayio_native_part(self_in, &i2cdisplaybus_i2cdisplaybus_type); }

// Builds the bus in a slot of the display registry and not in a fresh heap object. The requested
// type is ignored: the result is given the I2CDisplayBus type whatever was passed.
kr_obj_t i2cdisplaybus_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    (void)type;
    enum { ARG_i2c_bus, ARG_device_address, ARG_reset };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_i2c_bus, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_device_address, KR_ARG_INT | KR_ARG_KW_ONLY | KR_ARG_REQUIRED, {.u_int = 0}},
        {KR_QSTR_reset, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all_kw_array(n_args, n_kw, args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    // The pin and the bus object are both checked before a slot is asked for, so a wrong argument
    // raises without using one up.
    const mcu_pin_obj_t *reset = validate_obj_is_free_pin_or_none(vals[ARG_reset].u_obj, KR_QSTR_reset);
    kr_obj_t i2c = kr_arg_validate_type(vals[ARG_i2c_bus].u_obj, &busio_i2c_type, KR_QSTR_i2c_bus);
    // The slot can hold different kinds of display bus; the i2cdisplay_bus member selects this
    // one. Its storage belongs to the registry, and the object returned to Python points into it.
    auto *self = &allocate_display_bus_or_raise()->i2cdisplay_bus;
    // No object allocator runs here to fill in the type, so it is set by hand; without it Python
    // could not recognise the slot as an I2CDisplayBus.
    self->base.type = &i2cdisplaybus_i2cdisplaybus_type;
    common_hal_i2cdisplaybus_i2cdisplaybus_construct(self, (busio_i2c_obj_t *)KR_OBJ_TO_PTR(i2c),
                                                     (uint16_t)vals[ARG_device_address].u_int, reset);
    return KR_OBJ_FROM_PTR(self);
}

// The shared reset answers false when it has no pin to drive, and the caller then sees a
// RuntimeError reading "No reset pin".
kr_obj_t i2cdisplaybus_obj_reset(kr_obj_t self_in) {
    if (!common_hal_i2cdisplaybus_i2cdisplaybus_reset(KR_OBJ_FROM_PTR(native_bus(self_in)))) {
        kr_raise_RuntimeError_varg(KR_ERROR_TEXT("No %q pin"), KR_QSTR_reset);
    }
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(i2cdisplaybus_reset_obj, i2cdisplaybus_obj_reset);

kr_obj_t i2cdisplaybus_obj_send(kr_obj_t self_in, kr_obj_t command_obj, kr_obj_t data_obj) {
    bus_t *self = native_bus(self_in);
    // Both ends are allowed, so 255 passes and 256 raises. This keeps the uint8_t cast below from
    // changing the value.
    kr_int_t command = kr_arg_validate_int_range(kr_obj_get_int(command_obj), 0, 255, KR_QSTR_command);
    kr_buffer_info_t bufinfo;
    // Command and data are both checked before the bus is used, so a bad argument sends nothing.
    kr_get_buffer_raise(data_obj, &bufinfo, KR_BUF_READ);
    common_hal_i2cdisplaybus_i2cdisplaybus_send_command(self, (uint8_t)command, (const uint8_t *)bufinfo.buf,
                                                        bufinfo.len);
    // The I2C write runs on through a Ctrl-C, which it leaves pending: raised
    // here, inside the caller's try (the console's display refreshes share the
    // driver and must not raise).
    kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    return kr_const_none;
}
// The three arguments are the bus, the command and the data; this form takes them by position
// only.
KR_DEFINE_CONST_FUN_OBJ_3(i2cdisplaybus_send_obj, i2cdisplaybus_obj_send);

const kr_rom_map_elem_t i2cdisplaybus_i2cdisplaybus_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_reset), KR_ROM_PTR(&i2cdisplaybus_reset_obj)},
    {KR_ROM_QSTR(KR_QSTR_send), KR_ROM_PTR(&i2cdisplaybus_send_obj)},
};
KR_DEFINE_CONST_DICT(i2cdisplaybus_i2cdisplaybus_locals_dict, i2cdisplaybus_i2cdisplaybus_locals_dict_table);

}  // namespace

// The flags are 0 because the locals table holds only functions; adding a property would call for
// KR_TF_ACCESSORS, as on OnDiskGif.
KR_DEFINE_CONST_OBJ_TYPE(i2cdisplaybus_i2cdisplaybus_type, KR_QSTR_I2CDisplayBus, 0,
                         KR_SLOT(make_new, i2cdisplaybus_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&i2cdisplaybus_i2cdisplaybus_locals_dict));
