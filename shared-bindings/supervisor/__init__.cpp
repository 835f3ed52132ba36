// The supervisor module: reload, the next-code request, the 29-bit tick, the
// previous run's traceback, typed settings, the terminal reset, and the
// runtime, RunReason and status_bar objects.
#include "shared-bindings/supervisor/__init__.h"

#include <cstring>

#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "py/argcheck.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/supervisor/Runtime.h"
#include "shared-bindings/time/__init__.h"
#include "shared-bindings/util.h"
#include "supervisor/shared/display.h"
#include "shared-module/supervisor/StatusBar.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/settings.h"

// Lets a running program steer what the board does next and look back at what happened before. The
// two pointers here are the state shared with the main loop: a program's call stores a request in
// the first, and the text behind the second is read and copied for the program. The remaining
// functions are thin: they check or convert Python arguments, call the supervisor, settings or
// clock code, and box the result. The table at the end binds all of this to the names that Python
// sees.
supervisor_next_code_info_t *next_code_configuration = nullptr;
char *prev_traceback_string = nullptr;

// The counter starts 65536 ms short of its wrap, so programs meet the wrap early: at 0 ms it reads
// 536805376, at 65536 ms it reads 0, and at 65636 ms it reads 100. Callers must compare two ticks
// modulo 2^29, not with a plain less-than.
kr_obj_t supervisor_ticks_ms(void) {
    return KR_OBJ_NEW_SMALL_INT((kr_int_t)supervisor_ticks_ms_from(common_hal_time_monotonic_ms()));
}

namespace {

// Passes on RUN_REASON_SUPERVISOR_RELOAD, which tells this reload apart from those with another
// run reason.
kr_obj_t supervisor_reload(void) {
    reload_initiate(RUN_REASON_SUPERVISOR_RELOAD);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_0(supervisor_reload_obj, supervisor_reload);

// TypeError unless [obj] is a str, bytes or None.
void validate_name_or_none(kr_obj_t obj, qstr arg_name) {
    if (obj != kr_const_none && !kr_obj_is_str_or_bytes(obj)) {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name, KR_QSTR_str,
                                KR_QSTR_None, kr_obj_get_type_qstr(obj));
    }
}

// Replaces the pending request in three stages: check all arguments, free the old block, then
// build the new one. Since the argument and path checks come first, a call that they reject leaves
// the earlier request in force.
kr_obj_t supervisor_set_next_code_file(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    // The five flags must stay next to each other and in the order of the SUPERVISOR_NEXT_CODE_OPT
    // bits, because the loop below derives each bit from its position.
    enum { ARG_filename, ARG_working_directory, ARG_reload_on_success, ARG_reload_on_error, ARG_sticky_on_success,
           ARG_sticky_on_error, ARG_sticky_on_reload, ARG_COUNT };
    static const kr_arg_t allowed_args[ARG_COUNT] = {
        {KR_QSTR_filename, KR_ARG_REQUIRED | KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_working_directory, KR_ARG_KW_ONLY | KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
        {KR_QSTR_reload_on_success, KR_ARG_KW_ONLY | KR_ARG_BOOL, {.u_bool = false}},
        {KR_QSTR_reload_on_error, KR_ARG_KW_ONLY | KR_ARG_BOOL, {.u_bool = false}},
        {KR_QSTR_sticky_on_success, KR_ARG_KW_ONLY | KR_ARG_BOOL, {.u_bool = false}},
        {KR_QSTR_sticky_on_error, KR_ARG_KW_ONLY | KR_ARG_BOOL, {.u_bool = false}},
        {KR_QSTR_sticky_on_reload, KR_ARG_KW_ONLY | KR_ARG_BOOL, {.u_bool = false}},
    };
    kr_arg_val_t args[ARG_COUNT];
    kr_arg_parse_all(n_args, pos_args, kw_args, ARG_COUNT, allowed_args, args);
    kr_obj_t filename = args[ARG_filename].u_obj;
    kr_obj_t working_directory = args[ARG_working_directory].u_obj;
    validate_name_or_none(filename, KR_QSTR_filename);
    validate_name_or_none(working_directory, KR_QSTR_working_directory);
    // None is turned into an empty bytes object, so the code below has one path for text and
    // length; the length is then 0.
    if (filename == kr_const_none) {
        filename = KR_OBJ_FROM_PTR(&kr_const_empty_bytes_obj);
    }
    uint8_t options = 0;
    // Argument i sets bit i: reload_on_success gives 1 and sticky_on_error, the fourth, gives 8,
    // so both together make 9.
    for (int i = 0; i < 5; i++) {
        if (args[ARG_reload_on_success + i].u_bool) {
            options |= (uint8_t)(1u << i);
        }
    }
    size_t len;
    const char *name = kr_obj_str_get_data(filename, &len);
    if (!path_exists(name)) {
        kr_raise_ValueError(KR_ERROR_TEXT("File not found"));
    }
    // A null dir with length 0 stands for no directory; an empty name also has length 0 and is
    // later stored as null.
    size_t len_dir = 0;
    const char *dir = nullptr;
    if (working_directory != kr_const_none) {
        dir = kr_obj_str_get_data(working_directory, &len_dir);
        if (!path_exists(dir)) {
            kr_raise_ValueError_varg(KR_ERROR_TEXT("Invalid %q"), KR_QSTR_working_directory);
        }
    }
    // The pointer is cleared right after the free, so neither the early return nor a failed
    // allocation below leaves it on freed memory.
    if (next_code_configuration != nullptr) {
        port_free(next_code_configuration);
        next_code_configuration = nullptr;
    }
    // No file and no flag means there is nothing to request, so such a call just cancels the old
    // one. With a flag set, an empty name is still stored, to carry the options.
    if (options == 0 && len == 0) {
        return kr_const_none;
    }
    // Each text needs one byte more for its NUL. A 4-character file name and a 4-character
    // directory add 5 + 5 = 10 bytes to the record.
    size_t size = sizeof(supervisor_next_code_info_t) + len + 1;
    if (len_dir > 0) {
        size += len_dir + 1;
    }
    next_code_configuration = (supervisor_next_code_info_t *)port_malloc(size, false);
    if (next_code_configuration == nullptr) {
        m_malloc_fail(size);
    }
    // Adding 1 to the record pointer skips the whole record, so the text begins right behind it
    // and a single port_free releases everything.
    char *filename_copy = (char *)(next_code_configuration + 1);
    std::memcpy(filename_copy, name, len);
    filename_copy[len] = '\0';
    char *dir_copy = nullptr;
    if (len_dir > 0) {
        // The directory begins after the file name's NUL: with a 4-character name, at offset 5 of
        // the text area.
        dir_copy = filename_copy + len + 1;
        std::memcpy(dir_copy, dir, len_dir);
        dir_copy[len_dir] = '\0';
    }
    next_code_configuration->filename = filename_copy;
    next_code_configuration->working_directory = dir_copy;
    // The new-request bit is added only now, after the test for zero options, which it would
    // otherwise defeat. Flags of 9 are stored as 9 + 32 = 41.
    next_code_configuration->options = options | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_next_code_file_obj, 0, supervisor_set_next_code_file);

kr_obj_t supervisor_ticks_ms_fun(void) { return supervisor_ticks_ms(); }
KR_DEFINE_CONST_FUN_OBJ_0(supervisor_ticks_ms_obj, supervisor_ticks_ms_fun);

// A copy on the collected heap: the main loop frees its text when the next
// run ends, which a str sharing it would outlive.
kr_obj_t supervisor_get_previous_traceback(void) {
    const char *text = prev_traceback_string;
    // A null pointer and an empty text both come back as None, so a program needs just one test.
    if (text == nullptr || text[0] == '\0') {
        return kr_const_none;
    }
    return kr_obj_new_str(text, std::strlen(text));
}
KR_DEFINE_CONST_FUN_OBJ_0(supervisor_get_previous_traceback_obj, supervisor_get_previous_traceback);

// Looks a key up and lets the status decide the outcome: the found value, the caller's default, or
// an exception.
kr_obj_t supervisor_get_setting(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_key, ARG_default, ARG_COUNT };
    static const kr_arg_t allowed_args[ARG_COUNT] = {
        {KR_QSTR_key, KR_ARG_REQUIRED | KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_default, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
    };
    kr_arg_val_t args[ARG_COUNT];
    kr_arg_parse_all(n_args, pos_args, kw_args, ARG_COUNT, allowed_args, args);
    const char *key = kr_obj_str_get_str(args[ARG_key].u_obj);
    kr_obj_t value = kr_const_none;
    switch (settings_get_obj(key, &value)) {
        case SETTINGS_OK:
            return value;
        // A settings source that cannot be opened counts as a missing key, so a program with a
        // default runs without one. Without a default the result is None.
        case SETTINGS_ERR_OPEN:
        case SETTINGS_ERR_NOT_FOUND:
            return args[ARG_default].u_obj;
        // Other failures are raised and not hidden behind the default, so a broken setting does
        // not pass for an absent one.
        default:
            kr_raise_ValueError_varg(KR_ERROR_TEXT("Invalid %q"), KR_QSTR_value);
    }
}
KR_DEFINE_CONST_FUN_OBJ_KW(supervisor_get_setting_obj, 1, supervisor_get_setting);

// Stops the display terminal first: a size that is not an int leaves it stopped.
kr_obj_t supervisor_reset_terminal(kr_obj_t x_pixels, kr_obj_t y_pixels) {
    supervisor_stop_terminal();
    // Both sizes are converted before the restart, y first, so if both are bad the error raised is
    // the one for y_pixels.
    uint16_t y = (uint16_t)kr_obj_get_int(y_pixels);
    uint16_t x = (uint16_t)kr_obj_get_int(x_pixels);
    supervisor_start_terminal(x, y);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(supervisor_reset_terminal_obj, supervisor_reset_terminal);

// Accepts whatever arguments are passed and raises NotImplementedError without a message, so the
// name exists but the call fails.
kr_obj_t supervisor_set_usb_identification(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    (void)n_args;
    (void)pos_args;
    (void)kw_args;
    kr_raise_msg(&kr_type_NotImplementedError, nullptr);
}
KR_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_usb_identification_obj, 0, supervisor_set_usb_identification);

// runtime and status_bar are ready-made objects, while RunReason is a class. SafeModeReason is
// bound to None, so looking the name up still succeeds.
const kr_rom_map_elem_t supervisor_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_supervisor)},
    {KR_ROM_QSTR(KR_QSTR_runtime), KR_ROM_PTR(&common_hal_supervisor_runtime_obj)},
    {KR_ROM_QSTR(KR_QSTR_reload), KR_ROM_PTR(&supervisor_reload_obj)},
    {KR_ROM_QSTR(KR_QSTR_RunReason), KR_ROM_PTR(&supervisor_run_reason_type)},
    {KR_ROM_QSTR(KR_QSTR_SafeModeReason), KR_ROM_NONE},
    {KR_ROM_QSTR(KR_QSTR_set_next_code_file), KR_ROM_PTR(&supervisor_set_next_code_file_obj)},
    {KR_ROM_QSTR(KR_QSTR_ticks_ms), KR_ROM_PTR(&supervisor_ticks_ms_obj)},
    {KR_ROM_QSTR(KR_QSTR_get_previous_traceback), KR_ROM_PTR(&supervisor_get_previous_traceback_obj)},
    {KR_ROM_QSTR(KR_QSTR_get_setting), KR_ROM_PTR(&supervisor_get_setting_obj)},
    {KR_ROM_QSTR(KR_QSTR_reset_terminal), KR_ROM_PTR(&supervisor_reset_terminal_obj)},
    {KR_ROM_QSTR(KR_QSTR_set_usb_identification), KR_ROM_PTR(&supervisor_set_usb_identification_obj)},
    {KR_ROM_QSTR(KR_QSTR_status_bar), KR_ROM_PTR(&shared_module_supervisor_status_bar_obj)},
};
KR_DEFINE_CONST_DICT(supervisor_module_globals, supervisor_module_globals_table);

}  // namespace

// A const object at namespace scope has internal linkage in C++; this earlier extern declaration
// makes the module object visible to other source files.
extern const kr_obj_module_t supervisor_module;
constinit const kr_obj_module_t supervisor_module = {{&kr_type_module}, (kr_obj_dict_t *)&supervisor_module_globals};
KR_REGISTER_MODULE(KR_QSTR_supervisor, supervisor_module);
