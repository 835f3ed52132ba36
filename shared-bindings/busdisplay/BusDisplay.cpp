// busdisplay.BusDisplay: the constructor's 26 arguments, checked in order,
// into the registry's display slot; the members over the driver.
#include "shared-bindings/busdisplay/BusDisplay.h"

#include "py/argcheck.h"
#include "py/objmodule.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/display_common.h"
#include "shared-bindings/displayio/__init__.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-module/displayio/__init__.h"

// Builds the Python-visible BusDisplay class and the busdisplay module around a display driver
// implemented elsewhere. The constructor parses its arguments into one array, runs the checks that
// can raise, then takes a display slot, gives it its type and hands the values to the driver's
// construct call. The members reach the driver object through native_busdisplay, which resolves
// the Python object they were called on. The constant tables at the end tie the members to the
// type and the type to the module, so no set-up code runs for them here.
busdisplay_busdisplay_obj_t *native_busdisplay(kr_obj_t self_in) {
    return (busdisplay_busdisplay_obj_t *)displayio_native_part(self_in, &busdisplay_busdisplay_type);
}

namespace {

// Returns an object that lives in the slot obtained from the display registry, not one allocated
// here. The requested type is ignored: the object gets busdisplay_busdisplay_type whatever class
// was asked for.
kr_obj_t busdisplay_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    (void)type;
    // These values index the parsed array, so their order must match allowed_args entry for entry.
    // For example ARG_color_depth is 7 and reads v[7], filled from the eighth table row; inserting
    // a row in only one of the two lists would shift every later argument.
    enum {
        ARG_display_bus, ARG_init_sequence, ARG_width, ARG_height, ARG_colstart, ARG_rowstart, ARG_rotation,
        ARG_color_depth, ARG_grayscale, ARG_pixels_in_byte_share_row, ARG_bytes_per_cell, ARG_reverse_pixels_in_byte,
        ARG_reverse_bytes_in_word, ARG_set_column_command, ARG_set_row_command, ARG_write_ram_command,
        ARG_backlight_pin, ARG_brightness_command, ARG_brightness, ARG_single_byte_bounds, ARG_data_as_commands,
        ARG_auto_refresh, ARG_native_frames_per_second, ARG_backlight_on_high, ARG_SH1107_addressing,
        ARG_backlight_pwm_frequency,
    };
    // Only display_bus and init_sequence may be given by position; the rest are keyword-only, and
    // of those width and height have no usable default and are required.
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_display_bus, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_init_sequence, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_width, KR_ARG_INT | KR_ARG_KW_ONLY | KR_ARG_REQUIRED, {.u_int = 0}},
        {KR_QSTR_height, KR_ARG_INT | KR_ARG_KW_ONLY | KR_ARG_REQUIRED, {.u_int = 0}},
        {KR_QSTR_colstart, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
        {KR_QSTR_rowstart, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
        {KR_QSTR_rotation, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
        {KR_QSTR_color_depth, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 16}},
        {KR_QSTR_grayscale, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
        {KR_QSTR_pixels_in_byte_share_row, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = true}},
        {KR_QSTR_bytes_per_cell, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 1}},
        {KR_QSTR_reverse_pixels_in_byte, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
        {KR_QSTR_reverse_bytes_in_word, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = true}},
        {KR_QSTR_set_column_command, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0x2A}},
        {KR_QSTR_set_row_command, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0x2B}},
        {KR_QSTR_write_ram_command, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0x2C}},
        {KR_QSTR_backlight_pin, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
        {KR_QSTR_brightness_command, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = NO_COMMAND}},
        {KR_QSTR_brightness, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = KR_OBJ_NEW_SMALL_INT(1)}},
        {KR_QSTR_single_byte_bounds, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
        {KR_QSTR_data_as_commands, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
        {KR_QSTR_auto_refresh, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = true}},
        {KR_QSTR_native_frames_per_second, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 60}},
        {KR_QSTR_backlight_on_high, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = true}},
        {KR_QSTR_SH1107_addressing, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
        {KR_QSTR_backlight_pwm_frequency, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 50000}},
    };
    kr_arg_val_t v[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all_kw_array(n_args, n_kw, args, KR_ARRAY_SIZE(allowed_args), allowed_args, v);
    kr_obj_t display_bus = v[ARG_display_bus].u_obj;
    kr_buffer_info_t sequence;
    // Any object offering a readable buffer is accepted as the sequence. No copy is made here: the
    // same pointer is validated below and then passed to the driver.
    kr_get_buffer_raise(v[ARG_init_sequence].u_obj, &sequence, KR_BUF_READ);
    const mcu_pin_obj_t *backlight_pin = validate_obj_is_free_pin_or_none(v[ARG_backlight_pin].u_obj,
                                                                          KR_QSTR_backlight_pin);
    // Converting through kr_obj_get_float lets the program pass an int as well as a float; the
    // default is itself the small int 1, which becomes 1.0.
    kr_float_t brightness = kr_obj_get_float(v[ARG_brightness].u_obj);
    uint16_t rotation = display_validate_rotation(v[ARG_rotation].u_int);
    // Since color_depth defaults to 16, SH1107_addressing=True on its own raises here; the program
    // must also pass color_depth=1. This runs before the general range check, so a depth of 0 with
    // SH1107_addressing gets this message.
    if (v[ARG_SH1107_addressing].u_bool && v[ARG_color_depth].u_int != 1) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("%q must be 1 when %q is True"), KR_QSTR_color_depth,
                                 KR_QSTR_SH1107_addressing);
    }
    kr_arg_validate_int_range(v[ARG_color_depth].u_int, 1, 32, KR_QSTR_color_depth);
    // The upper limit matches the uint16_t cast in the construct call: 65535 passes unchanged,
    // while 65536 raises here instead of wrapping to 0.
    kr_arg_validate_int_range(v[ARG_native_frames_per_second].u_int, 1, UINT16_MAX, KR_QSTR_native_frames_per_second);
    // The sequence is the program's: checked whole now, before a slot is taken.
    uint16_t sequence_len = (uint16_t)sequence.len;
    displayio_validate_sequence((const uint8_t *)sequence.buf, sequence_len, false, KR_QSTR_init_sequence);
    displayio_display_bus_validate(display_bus);
    // Allocation comes after the argument checks, so a bad argument raises without using up a
    // slot. A new check that can raise belongs above this line.
    auto *self = &allocate_display_or_raise()->display;
    // The type is set before construction, so the driver is already working with a typed object
    // when it receives self.
    self->base.type = &busdisplay_busdisplay_type;
    common_hal_busdisplay_busdisplay_construct(
        self, display_bus, (uint16_t)v[ARG_width].u_int, (uint16_t)v[ARG_height].u_int,
        (int16_t)v[ARG_colstart].u_int, (int16_t)v[ARG_rowstart].u_int, rotation, (uint16_t)v[ARG_color_depth].u_int,
        v[ARG_grayscale].u_bool, v[ARG_pixels_in_byte_share_row].u_bool, (uint8_t)v[ARG_bytes_per_cell].u_int,
        v[ARG_reverse_pixels_in_byte].u_bool, v[ARG_reverse_bytes_in_word].u_bool,
        (uint8_t)v[ARG_set_column_command].u_int, (uint8_t)v[ARG_set_row_command].u_int,
        (uint8_t)v[ARG_write_ram_command].u_int, (const uint8_t *)sequence.buf, sequence_len, backlight_pin,
        (uint16_t)v[ARG_brightness_command].u_int, brightness, v[ARG_single_byte_bounds].u_bool,
        v[ARG_data_as_commands].u_bool, v[ARG_auto_refresh].u_bool, (uint16_t)v[ARG_native_frames_per_second].u_int,
        v[ARG_backlight_on_high].u_bool, v[ARG_SH1107_addressing].u_bool,
        (uint16_t)v[ARG_backlight_pwm_frequency].u_int);
    return KR_OBJ_FROM_PTR(self);
}

// Supplies the member objects, such as busdisplay_busdisplay_refresh_obj, that the locals table
// names by this prefix; the bus getter is added separately below.
DISPLAY_COMMON_MEMBERS(busdisplay_busdisplay, native_busdisplay, false);
DISPLAY_PROPERTY_GET(busdisplay_busdisplay, native_busdisplay, bus, display_group_or_none);

// Functions and properties share this table. The show entry uses the common display_show_obj,
// whereas the others use objects carrying this class's prefix.
const kr_rom_map_elem_t busdisplay_locals_table[] = {
    {KR_ROM_QSTR(KR_QSTR_show), KR_ROM_PTR(&display_show_obj)},
    {KR_ROM_QSTR(KR_QSTR_refresh), KR_ROM_PTR(&busdisplay_busdisplay_refresh_obj)},
    {KR_ROM_QSTR(KR_QSTR_fill_row), KR_ROM_PTR(&busdisplay_busdisplay_fill_row_obj)},
    {KR_ROM_QSTR(KR_QSTR_auto_refresh), KR_ROM_PTR(&busdisplay_busdisplay_auto_refresh_obj)},
    {KR_ROM_QSTR(KR_QSTR_brightness), KR_ROM_PTR(&busdisplay_busdisplay_brightness_obj)},
    {KR_ROM_QSTR(KR_QSTR_width), KR_ROM_PTR(&busdisplay_busdisplay_width_obj)},
    {KR_ROM_QSTR(KR_QSTR_height), KR_ROM_PTR(&busdisplay_busdisplay_height_obj)},
    {KR_ROM_QSTR(KR_QSTR_rotation), KR_ROM_PTR(&busdisplay_busdisplay_rotation_obj)},
    {KR_ROM_QSTR(KR_QSTR_bus), KR_ROM_PTR(&busdisplay_busdisplay_bus_obj)},
    {KR_ROM_QSTR(KR_QSTR_root_group), KR_ROM_PTR(&busdisplay_busdisplay_root_group_obj)},
};
KR_DEFINE_CONST_DICT(busdisplay_locals_dict, busdisplay_locals_table);

const kr_rom_map_elem_t busdisplay_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_displayio)},
    {KR_ROM_QSTR(KR_QSTR_BusDisplay), KR_ROM_PTR(&busdisplay_busdisplay_type)},
};
KR_DEFINE_CONST_DICT(busdisplay_module_globals, busdisplay_module_globals_table);

}  // namespace

// Defined outside the unnamed namespace because native_busdisplay and the constructor above
// already refer to it by its external name. The cast drops const only to fit the slot's pointer
// type; the dictionary must still not be written to.
KR_DEFINE_CONST_OBJ_TYPE(busdisplay_busdisplay_type, KR_QSTR_BusDisplay, KR_TF_ACCESSORS,
                         KR_SLOT(make_new, busdisplay_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&busdisplay_locals_dict));

// A const object at namespace scope has internal linkage in C++ by default; this prior extern
// declaration gives the module object external linkage.
extern const kr_obj_module_t busdisplay_module;
// With constinit the build fails if the initializer stops being a constant expression, so the
// module object never depends on the order in which start-up constructors run.
constinit const kr_obj_module_t busdisplay_module = {{&kr_type_module}, (kr_obj_dict_t *)&busdisplay_module_globals};
KR_REGISTER_MODULE(KR_QSTR_busdisplay, busdisplay_module);
