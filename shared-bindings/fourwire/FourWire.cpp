// fourwire.FourWire(spi_bus, *, command, chip_select, reset, baudrate,
// polarity, phase) in a display-bus slot of the registry; reset() and
// send(command, data, *, toggle_every_byte).
#include "shared-bindings/fourwire/FourWire.h"

#include "py/argcheck.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "shared-bindings/displayio/__init__.h"
#include "shared-bindings/util.h"
#include "shared-module/displayio/__init__.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/background_callback.h"

namespace {

// Creates SPI display buses for Python and lets a program reset the display or send it a command
// directly. The constructor checks the SPI object and the clock settings, then fills a bus slot of
// the registry. send waits until it can begin a transaction, sends the command byte and the data,
// and ends the transaction. Both methods reach the record through native_fourwire, so instances of
// Python subclasses are accepted.
fourwire_fourwire_obj_t *native_fourwire(kr_obj_t self_in) {
    return (fourwire_fourwire_obj_t *)displayio_native_part(self_in, &fourwire_fourwire_type);
}

kr_obj_t fourwire_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    (void)type;
    // The order must match the rows of allowed_args, since these names index the parsed values.
    enum { ARG_spi_bus, ARG_command, ARG_chip_select, ARG_reset, ARG_baudrate, ARG_polarity, ARG_phase };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_spi_bus, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_command, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
        {KR_QSTR_chip_select, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
        {KR_QSTR_reset, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
        {KR_QSTR_baudrate, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 24000000}},
        {KR_QSTR_polarity, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
        {KR_QSTR_phase, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
    };
    kr_arg_val_t v[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all_kw_array(n_args, n_kw, args, KR_ARRAY_SIZE(allowed_args), allowed_args, v);
    kr_obj_t spi = kr_arg_validate_type(v[ARG_spi_bus].u_obj, &busio_spi_type, KR_QSTR_spi_bus);
    // Polarity and phase accept only 0 and 1, so the narrowing to uint8_t loses nothing. A value
    // such as 2 raises and names the argument.
    uint8_t polarity = (uint8_t)kr_arg_validate_int_range(v[ARG_polarity].u_int, 0, 1, KR_QSTR_polarity);
    uint8_t phase = (uint8_t)kr_arg_validate_int_range(v[ARG_phase].u_int, 0, 1, KR_QSTR_phase);
    // Comes after the checks above, so a wrong SPI object, polarity or phase does not use up a bus
    // slot.
    auto *self = (fourwire_fourwire_obj_t *)allocate_display_bus_or_raise();
    self->base.type = &fourwire_fourwire_type;
    // command, chip_select and reset are passed on as Python objects, None included; turning them
    // into pins is left to the driver.
    common_hal_fourwire_fourwire_construct(self, (busio_spi_obj_t *)KR_OBJ_TO_PTR(spi), v[ARG_command].u_obj,
                                           v[ARG_chip_select].u_obj, v[ARG_reset].u_obj,
                                           (uint32_t)v[ARG_baudrate].u_int, polarity, phase);
    return KR_OBJ_FROM_PTR(self);
}

// A false answer from the driver means the bus has no reset pin, and the program gets RuntimeError
// "No reset pin" rather than a call that silently does nothing.
kr_obj_t fourwire_obj_reset(kr_obj_t self_in) {
    fourwire_fourwire_obj_t *self = native_fourwire(self_in);
    if (!common_hal_fourwire_fourwire_reset(KR_OBJ_FROM_PTR(self))) {
        kr_raise_RuntimeError_varg(KR_ERROR_TEXT("No %q pin"), KR_QSTR_reset);
    }
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(fourwire_reset_obj, fourwire_obj_reset);

// All argument checks come before the transaction begins, so an exception from them cannot leave
// the bus held.
kr_obj_t fourwire_obj_send(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_command, ARG_data, ARG_toggle_every_byte };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_command, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
        {KR_QSTR_data, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_toggle_every_byte, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
    };
    fourwire_fourwire_obj_t *self = native_fourwire(pos_args[0]);
    kr_arg_val_t v[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, v);
    // The command is sent as exactly one byte, so 256 or -1 raises here instead of being cut to a
    // different command.
    uint8_t command = (uint8_t)kr_arg_validate_int_range(v[ARG_command].u_int, 0, 255, KR_QSTR_command);
    kr_buffer_info_t data;
    kr_get_buffer_raise(v[ARG_data].u_obj, &data, KR_BUF_READ);
    kr_obj_t bus = KR_OBJ_FROM_PTR(self);
    // Waits for the bus with background work running; a pending exception
    // (Ctrl-C) ends the wait, and so does a bus that was deinitialised.
    while (!common_hal_fourwire_fourwire_begin_transaction(bus)) {
        // Tested on each failed attempt, because a background task may deinitialise the SPI bus
        // while this loop waits, and waiting on would then never end.
        if (common_hal_busio_spi_deinited(self->bus)) {
            raise_deinited_error();
        }
        background_callback_run_all();
        // An exception raised here leaves the loop before a transaction has begun, so there is
        // nothing to end or release.
        if (kr_hal_is_interrupted()) {
            kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        }
    }
    // The same chip select behaviour applies to both the command and the data below.
    display_chip_select_behavior_t cs =
        v[ARG_toggle_every_byte].u_bool ? CHIP_SELECT_TOGGLE_EVERY_BYTE : CHIP_SELECT_UNTOUCHED;
    // The command byte goes out marked as a command and the buffer as data, inside one
    // transaction, so no other user of the bus can come between them. send(0x2A, b"\x00\x10")
    // gives one command byte and then two data bytes.
    common_hal_fourwire_fourwire_send(bus, DISPLAY_COMMAND, cs, &command, 1);
    common_hal_fourwire_fourwire_send(bus, DISPLAY_DATA, cs, (const uint8_t *)data.buf, (uint32_t)data.len);
    common_hal_fourwire_fourwire_end_transaction(bus);
    return kr_const_none;
}
// At least one positional argument is required, so pos_args[0] is present as self.
KR_DEFINE_CONST_FUN_OBJ_KW(fourwire_send_obj, 1, fourwire_obj_send);

const kr_rom_map_elem_t fourwire_locals_table[] = {
    {KR_ROM_QSTR(KR_QSTR_reset), KR_ROM_PTR(&fourwire_reset_obj)},
    {KR_ROM_QSTR(KR_QSTR_send), KR_ROM_PTR(&fourwire_send_obj)},
};
KR_DEFINE_CONST_DICT(fourwire_locals_dict, fourwire_locals_table);

const kr_rom_map_elem_t fourwire_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_fourwire)},
    {KR_ROM_QSTR(KR_QSTR_FourWire), KR_ROM_PTR(&fourwire_fourwire_type)},
};
KR_DEFINE_CONST_DICT(fourwire_module_globals, fourwire_module_globals_table);

}  // namespace

// No KR_TF_ACCESSORS here: the table holds only functions, no properties.
KR_DEFINE_CONST_OBJ_TYPE(fourwire_fourwire_type, KR_QSTR_FourWire, 0,
                         KR_SLOT(make_new, fourwire_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&fourwire_locals_dict));

// Declared extern first so that the const definition has external linkage.
extern const kr_obj_module_t fourwire_module;
constinit const kr_obj_module_t fourwire_module = {{&kr_type_module}, (kr_obj_dict_t *)&fourwire_module_globals};
KR_REGISTER_MODULE(KR_QSTR_fourwire, fourwire_module);
