// epaperdisplay.EPaperDisplay: the constructor's 32 arguments, checked in
// order, into the registry's display slot; the members over the driver.
#include "shared-module/epaperdisplay/EPaperDisplay.h"

#include <cmath>

#include "py/argcheck.h"
#include "py/objmodule.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/display_common.h"
#include "shared-bindings/displayio/__init__.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-module/displayio/__init__.h"

namespace {

// Builds e-paper displays for Python and passes their methods and properties on to the driver. The
// constructor parses, converts and checks its arguments, takes a display slot from the registry,
// then hands the driver one struct with the settings. The methods written out here turn self into
// the native record through native_epaperdisplay, so an instance of a Python subclass works too,
// and raise a Python exception where the driver answers false. Sequences of bytes pass
// displayio_validate_sequence before the driver sees them. The tables near the end tie these
// functions to the type, and the type to the epaperdisplay module.
epaperdisplay_epaperdisplay_obj_t *native_epaperdisplay(kr_obj_t self_in) {
    return (epaperdisplay_epaperdisplay_obj_t *)displayio_native_part(self_in, &epaperdisplay_epaperdisplay_type);
}

// Seconds of a time argument: a number, not negative and not NaN (ValueError
// "%q must be >= %d").
kr_float_t seconds_arg(kr_obj_t value, qstr name) {
    kr_float_t seconds = kr_obj_get_float(value);
    // The test is a negated >= because a comparison with NaN is false: NaN fails seconds >= 0 and
    // is refused, while a plain seconds < 0 would let it through. So -0.5 and NaN raise, and 0
    // passes.
    if (!(seconds >= 0.0f)) {
        // The limit is passed as the integer 0 to suit %d, so a bad refresh_time reads
        // "refresh_time must be >= 0".
        kr_raise_ValueError_varg(KR_ERROR_TEXT("%q must be >= %d"), name, 0);
    }
    return seconds;
}

// Everything this function converts or checks comes before the slot is taken, so a bad argument
// raises with the registry untouched. The type argument is not used: the record is marked with the
// native type whichever class was called, and the result points into the registry's slot.
kr_obj_t epaperdisplay_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    (void)type;
    // These names index both allowed_args and v, so their order must match the rows of the table
    // below exactly. A new argument goes in at the same position in both; otherwise later names
    // would read their neighbour's value.
    enum {
        ARG_display_bus, ARG_start_sequence, ARG_stop_sequence, ARG_width, ARG_height, ARG_ram_width,
        ARG_ram_height, ARG_colstart, ARG_rowstart, ARG_rotation, ARG_set_column_window_command,
        ARG_set_row_window_command, ARG_set_current_column_command, ARG_set_current_row_command,
        ARG_write_black_ram_command, ARG_black_bits_inverted, ARG_write_color_ram_command, ARG_color_bits_inverted,
        ARG_highlight_color, ARG_highlight_color2, ARG_refresh_display_command, ARG_refresh_time, ARG_busy_pin,
        ARG_busy_state, ARG_seconds_per_frame, ARG_always_toggle_chip_select, ARG_grayscale,
        ARG_advanced_color_epaper, ARG_spectra6, ARG_two_byte_sequence_length, ARG_start_up_time,
        ARG_address_little_endian,
    };
    // An argument that accepts more than one kind of value is parsed as an object and converted
    // further down: the three times may be fractional, write_color_ram_command may be None, and
    // refresh_display_command may be a number or a byte sequence. The four window and position
    // commands are plain integers that default to NO_COMMAND, which marks them as not given.
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_display_bus, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_start_sequence, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_stop_sequence, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_width, KR_ARG_INT | KR_ARG_KW_ONLY | KR_ARG_REQUIRED, {.u_int = 0}},
        {KR_QSTR_height, KR_ARG_INT | KR_ARG_KW_ONLY | KR_ARG_REQUIRED, {.u_int = 0}},
        {KR_QSTR_ram_width, KR_ARG_INT | KR_ARG_KW_ONLY | KR_ARG_REQUIRED, {.u_int = 0}},
        {KR_QSTR_ram_height, KR_ARG_INT | KR_ARG_KW_ONLY | KR_ARG_REQUIRED, {.u_int = 0}},
        {KR_QSTR_colstart, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
        {KR_QSTR_rowstart, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
        {KR_QSTR_rotation, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
        {KR_QSTR_set_column_window_command, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = NO_COMMAND}},
        {KR_QSTR_set_row_window_command, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = NO_COMMAND}},
        {KR_QSTR_set_current_column_command, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = NO_COMMAND}},
        {KR_QSTR_set_current_row_command, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = NO_COMMAND}},
        {KR_QSTR_write_black_ram_command, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
        {KR_QSTR_black_bits_inverted, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
        {KR_QSTR_write_color_ram_command, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
        {KR_QSTR_color_bits_inverted, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
        {KR_QSTR_highlight_color, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
        {KR_QSTR_highlight_color2, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
        {KR_QSTR_refresh_display_command, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_refresh_time, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = KR_OBJ_NEW_SMALL_INT(40)}},
        {KR_QSTR_busy_pin, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
        {KR_QSTR_busy_state, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = true}},
        {KR_QSTR_seconds_per_frame, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = KR_OBJ_NEW_SMALL_INT(180)}},
        {KR_QSTR_always_toggle_chip_select, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
        {KR_QSTR_grayscale, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
        {KR_QSTR_advanced_color_epaper, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
        {KR_QSTR_spectra6, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
        {KR_QSTR_two_byte_sequence_length, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
        {KR_QSTR_start_up_time, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = KR_OBJ_NEW_SMALL_INT(0)}},
        {KR_QSTR_address_little_endian, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
    };
    kr_arg_val_t v[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all_kw_array(n_args, n_kw, args, KR_ARRAY_SIZE(allowed_args), allowed_args, v);
    kr_obj_t display_bus = v[ARG_display_bus].u_obj;
    kr_buffer_info_t start, stop;
    // start and stop only describe the bytes of the caller's objects. The pointers stored in the
    // argument struct further down lead straight to that memory.
    kr_get_buffer_raise(v[ARG_start_sequence].u_obj, &start, KR_BUF_READ);
    kr_get_buffer_raise(v[ARG_stop_sequence].u_obj, &stop, KR_BUF_READ);
    const mcu_pin_obj_t *busy_pin = validate_obj_is_free_pin_or_none(v[ARG_busy_pin].u_obj, KR_QSTR_busy_pin);
    uint16_t rotation = display_validate_rotation(v[ARG_rotation].u_int);
    // Kept in a local because it decides three things: how the sequences are checked, how long a
    // numeric refresh entry is, and what the driver is told about the format.
    bool two_byte = v[ARG_two_byte_sequence_length].u_bool;
    displayio_display_bus_validate(display_bus);
    // The defaults are small integers, 40, 180 and 0 seconds, and take the same path through
    // seconds_arg as a value given by the program.
    kr_float_t refresh_time = seconds_arg(v[ARG_refresh_time].u_obj, KR_QSTR_refresh_time);
    kr_float_t seconds_per_frame = seconds_arg(v[ARG_seconds_per_frame].u_obj, KR_QSTR_seconds_per_frame);
    kr_float_t start_up_time = seconds_arg(v[ARG_start_up_time].u_obj, KR_QSTR_start_up_time);
    // None, the default, leaves NO_COMMAND in place, so the driver can tell that no color RAM
    // command was given. Any other object must convert to an integer.
    uint16_t write_color_ram_command = NO_COMMAND;
    if (v[ARG_write_color_ram_command].u_obj != kr_const_none) {
        write_color_ram_command = (uint16_t)kr_obj_get_int(v[ARG_write_color_ram_command].u_obj);
    }
    // A numeric refresh command is the one entry (command, no data); the
    // driver copies it with the other sequences.
    uint8_t command_entry[3] = {0, 0, 0};
    // refresh ends up describing either command_entry or the caller's buffer. The code after this
    // branch treats both alike, so a numeric command passes through the same sequence check.
    kr_buffer_info_t refresh;
    kr_int_t refresh_command;
    // The integer form is tried first, and only an object that is not an integer is asked for a
    // buffer. One that offers neither raises ValueError.
    if (kr_obj_get_int_maybe(v[ARG_refresh_display_command].u_obj, &refresh_command)) {
        command_entry[0] = (uint8_t)refresh_command;
        refresh.buf = command_entry;
        // The entry is the command byte followed by a zero data length, which takes one byte or
        // two. Command 0x12 gives 12 00 with length 2, or 12 00 00 with length 3 when two_byte is
        // set. The array is zeroed at its declaration, so only the command has to be written.
        refresh.len = two_byte ? 3 : 2;
    } else if (!kr_get_buffer(v[ARG_refresh_display_command].u_obj, &refresh, KR_BUF_READ)) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("Invalid %q"), KR_QSTR_refresh_display_command);
    }
    // The sequences are the program's: checked whole before the slot is taken.
    displayio_validate_sequence((const uint8_t *)start.buf, (uint16_t)start.len, two_byte, KR_QSTR_start_sequence);
    displayio_validate_sequence((const uint8_t *)stop.buf, (uint16_t)stop.len, two_byte, KR_QSTR_stop_sequence);
    displayio_validate_sequence((const uint8_t *)refresh.buf, (uint16_t)refresh.len, two_byte,
                                KR_QSTR_refresh_display_command);
    // Taken as late as possible: from here to the driver call there are only assignments and
    // casts, so nothing in between can raise and leave a slot taken but not filled in.
    auto *self = &allocate_display_or_raise()->epaper_display;
    // Starts from all zeros, so a field added to the struct but not assigned below reaches the
    // driver as zero rather than as stack garbage.
    epaperdisplay_construct_args_t a = {};
    a.bus = display_bus;
    a.start_sequence = (const uint8_t *)start.buf;
    a.start_sequence_len = (uint16_t)start.len;
    a.start_up_time = start_up_time;
    a.stop_sequence = (const uint8_t *)stop.buf;
    a.stop_sequence_len = (uint16_t)stop.len;
    a.width = (uint16_t)v[ARG_width].u_int;
    a.height = (uint16_t)v[ARG_height].u_int;
    a.ram_width = (uint16_t)v[ARG_ram_width].u_int;
    a.ram_height = (uint16_t)v[ARG_ram_height].u_int;
    a.colstart = (int16_t)v[ARG_colstart].u_int;
    a.rowstart = (int16_t)v[ARG_rowstart].u_int;
    a.rotation = rotation;
    a.set_column_window_command = (uint16_t)v[ARG_set_column_window_command].u_int;
    a.set_row_window_command = (uint16_t)v[ARG_set_row_window_command].u_int;
    a.set_current_column_command = (uint16_t)v[ARG_set_current_column_command].u_int;
    a.set_current_row_command = (uint16_t)v[ARG_set_current_row_command].u_int;
    a.write_black_ram_command = (uint16_t)v[ARG_write_black_ram_command].u_int;
    a.black_bits_inverted = v[ARG_black_bits_inverted].u_bool;
    a.write_color_ram_command = write_color_ram_command;
    a.color_bits_inverted = v[ARG_color_bits_inverted].u_bool;
    a.highlight_color = (uint32_t)v[ARG_highlight_color].u_int;
    a.highlight_color2 = (uint32_t)v[ARG_highlight_color2].u_int;
    // May point at command_entry on this function's stack, so the driver must not keep this
    // pointer after the construct call returns.
    a.refresh_sequence = (const uint8_t *)refresh.buf;
    a.refresh_sequence_len = (uint16_t)refresh.len;
    a.refresh_time = refresh_time;
    a.busy_pin = busy_pin;
    a.busy_state = v[ARG_busy_state].u_bool;
    a.seconds_per_frame = seconds_per_frame;
    a.always_toggle_chip_select = v[ARG_always_toggle_chip_select].u_bool;
    a.grayscale = v[ARG_grayscale].u_bool;
    a.acep = v[ARG_advanced_color_epaper].u_bool;
    a.spectra6 = v[ARG_spectra6].u_bool;
    a.two_byte_sequence_length = two_byte;
    a.address_little_endian = v[ARG_address_little_endian].u_bool;
    // The record lives in a registry slot, so its type is written here by hand. Without it the
    // returned pointer would not be recognised as an EPaperDisplay object.
    self->base.type = &epaperdisplay_epaperdisplay_type;
    common_hal_epaperdisplay_epaperdisplay_construct(self, &a);
    return KR_OBJ_FROM_PTR(self);
}

// Replaces the start sequence and the frame interval of an existing display. Both new values are
// converted and checked before the driver is called, so a bad argument leaves the current settings
// as they were.
kr_obj_t epaperdisplay_obj_update_refresh_mode(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    epaperdisplay_epaperdisplay_obj_t *self = native_epaperdisplay(pos_args[0]);
    enum { ARG_start_sequence, ARG_seconds_per_frame };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_start_sequence, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_seconds_per_frame, KR_ARG_OBJ, {.u_obj = KR_OBJ_NEW_SMALL_INT(180)}},
    };
    kr_arg_val_t v[KR_ARRAY_SIZE(allowed_args)];
    // The first positional argument is self, already used above, so parsing starts one further on
    // and the table describes only what follows it.
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, v);
    kr_buffer_info_t start;
    kr_get_buffer_raise(v[ARG_start_sequence].u_obj, &start, KR_BUF_READ);
    kr_float_t seconds_per_frame = seconds_arg(v[ARG_seconds_per_frame].u_obj, KR_QSTR_seconds_per_frame);
    // The new sequence must use the same length format the display was constructed with, so the
    // flag comes from the record and not from an argument.
    displayio_validate_sequence((const uint8_t *)start.buf, (uint16_t)start.len, self->two_byte_sequence_length,
                                KR_QSTR_start_sequence);
    epaperdisplay_epaperdisplay_change_refresh_mode_parameters(self, &start, seconds_per_frame);
    return kr_const_none;
}
// The 1 is the least number of positional arguments. It guarantees that pos_args[0] exists and
// that n_args - 1 does not wrap below zero.
KR_DEFINE_CONST_FUN_OBJ_KW(epaperdisplay_update_refresh_mode_obj, 1, epaperdisplay_obj_update_refresh_mode);

// The driver decides whether a refresh may start now. A false answer becomes RuntimeError; a
// program can avoid it by reading time_to_refresh first.
kr_obj_t epaperdisplay_obj_refresh(kr_obj_t self_in) {
    if (!common_hal_epaperdisplay_epaperdisplay_refresh(native_epaperdisplay(self_in))) {
        kr_raise_RuntimeError(KR_ERROR_TEXT("Refresh too soon"));
    }
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(epaperdisplay_refresh_obj, epaperdisplay_obj_refresh);

// Defines the property object epaperdisplay_epaperdisplay_width_obj that the locals table refers
// to. The following property lines work the same way, each with its own function to turn the
// native value into a Python object.
DISPLAY_PROPERTY_GET(epaperdisplay_epaperdisplay, native_epaperdisplay, width, display_small_int);
DISPLAY_PROPERTY_GET(epaperdisplay_epaperdisplay, native_epaperdisplay, height, display_small_int);
DISPLAY_PROPERTY_GETSET(epaperdisplay_epaperdisplay, native_epaperdisplay, rotation, display_small_int,
                        kr_obj_get_int);
DISPLAY_PROPERTY_GET(epaperdisplay_epaperdisplay, native_epaperdisplay, bus, display_group_or_none);
DISPLAY_PROPERTY_GET(epaperdisplay_epaperdisplay, native_epaperdisplay, busy, kr_obj_new_bool);

// Turns the remaining milliseconds into seconds and adds a tenth of a second unless nothing
// remains, so sleeping for the returned time ends after the deadline and not just before it. 0
// gives 0.0, and 1500 gives (1500 + 100) / 1000 = 1.6. The sum is done in double and narrowed only
// at the end.
kr_obj_t seconds_until(uint32_t ms) {
    return kr_obj_new_float(ms == 0 ? 0.0f : (kr_float_t)(((double)ms + 100.0) / 1000.0));
}
DISPLAY_PROPERTY_GET(epaperdisplay_epaperdisplay, native_epaperdisplay, time_to_refresh, seconds_until);

// Only the getter is generated. The setter is written out below because the driver's answer has to
// be checked, and the two are joined in epaperdisplay_root_group_obj.
DISPLAY_GETTER(epaperdisplay_epaperdisplay, native_epaperdisplay, root_group, display_group_or_none);
// self is resolved before value is converted, so a wrong self is reported first. When the driver
// answers false, the group is already in use and ValueError is raised.
kr_obj_t epaperdisplay_obj_set_root_group(kr_obj_t self_in, kr_obj_t value) {
    epaperdisplay_epaperdisplay_obj_t *self = native_epaperdisplay(self_in);
    if (!common_hal_epaperdisplay_epaperdisplay_set_root_group(self, display_root_group_arg(value))) {
        kr_raise_ValueError(KR_ERROR_TEXT("Group already used"));
    }
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(epaperdisplay_set_root_group_obj, epaperdisplay_obj_set_root_group);
KR_DEFINE_CONST_PROP_GETSET(epaperdisplay_root_group_obj, epaperdisplay_epaperdisplay_get_root_group_obj,
                            epaperdisplay_set_root_group_obj);

// Methods and properties share this table. show is an object shared with FramebufferDisplay, so a
// change to it affects both classes.
const kr_rom_map_elem_t epaperdisplay_locals_table[] = {
    {KR_ROM_QSTR(KR_QSTR_show), KR_ROM_PTR(&display_show_obj)},
    {KR_ROM_QSTR(KR_QSTR_update_refresh_mode), KR_ROM_PTR(&epaperdisplay_update_refresh_mode_obj)},
    {KR_ROM_QSTR(KR_QSTR_refresh), KR_ROM_PTR(&epaperdisplay_refresh_obj)},
    {KR_ROM_QSTR(KR_QSTR_width), KR_ROM_PTR(&epaperdisplay_epaperdisplay_width_obj)},
    {KR_ROM_QSTR(KR_QSTR_height), KR_ROM_PTR(&epaperdisplay_epaperdisplay_height_obj)},
    {KR_ROM_QSTR(KR_QSTR_rotation), KR_ROM_PTR(&epaperdisplay_epaperdisplay_rotation_obj)},
    {KR_ROM_QSTR(KR_QSTR_bus), KR_ROM_PTR(&epaperdisplay_epaperdisplay_bus_obj)},
    {KR_ROM_QSTR(KR_QSTR_busy), KR_ROM_PTR(&epaperdisplay_epaperdisplay_busy_obj)},
    {KR_ROM_QSTR(KR_QSTR_time_to_refresh), KR_ROM_PTR(&epaperdisplay_epaperdisplay_time_to_refresh_obj)},
    {KR_ROM_QSTR(KR_QSTR_root_group), KR_ROM_PTR(&epaperdisplay_root_group_obj)},
};
KR_DEFINE_CONST_DICT(epaperdisplay_locals_dict, epaperdisplay_locals_table);

const kr_rom_map_elem_t epaperdisplay_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_displayio)},
    {KR_ROM_QSTR(KR_QSTR_EPaperDisplay), KR_ROM_PTR(&epaperdisplay_epaperdisplay_type)},
};
KR_DEFINE_CONST_DICT(epaperdisplay_module_globals, epaperdisplay_module_globals_table);

}  // namespace

// Defined outside the unnamed namespace because native_epaperdisplay, far above, already takes its
// address through the header's declaration. KR_TF_ACCESSORS is set here as on the other types in
// these sources whose tables hold property objects.
KR_DEFINE_CONST_OBJ_TYPE(epaperdisplay_epaperdisplay_type, KR_QSTR_EPaperDisplay, KR_TF_ACCESSORS,
                         KR_SLOT(make_new, epaperdisplay_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&epaperdisplay_locals_dict));

// A const object at namespace scope has internal linkage in C++. This declaration, coming before
// the definition, gives the module external linkage.
extern const kr_obj_module_t epaperdisplay_module;
// constinit makes the compiler reject the definition if it would need code at startup, so the
// module is complete before any constructor runs.
constinit const kr_obj_module_t epaperdisplay_module = {{&kr_type_module},
                                                        (kr_obj_dict_t *)&epaperdisplay_module_globals};
KR_REGISTER_MODULE(KR_QSTR_epaperdisplay, epaperdisplay_module);
