// keypad_demux.DemuxKeyMatrix(row_addr_pins, column_pins, *,
// columns_to_anodes=True, transpose=False, interval=0.02, max_events=64,
// debounce_threshold=1), its mapping methods and the keypad_demux module.
#include "py/argcheck.h"
#include "py/objmodule.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/keypad/__init__.h"
#include "shared-module/keypad_demux/DemuxKeyMatrix.h"
#include "shared/runtime/context_manager_helpers.h"

// Builds the Python class for a key matrix whose rows are selected through address pins. The
// constructor parses its arguments, checks the pin counts, lets the shared keypad helper turn pins
// and timing settings into a plain struct, and only then allocates the object and passes
// everything to the common_hal construct call. The mapping methods refuse a deinitialised object,
// then hand the work to shared keypad helpers together with this object's own counts. Events, key
// count and reset come straight from the generic keypad bindings through the class dictionary.
extern const kr_obj_type_t keypad_demux_demuxkeymatrix_type;

namespace {

// Makes no type check, so self_in must already be known to be a DemuxKeyMatrix object.
keypad_demux_demuxkeymatrix_obj_t *demux_of(kr_obj_t self_in) {
    return (keypad_demux_demuxkeymatrix_obj_t *)KR_OBJ_TO_PTR(self_in);
}

kr_obj_t keypad_demux_demuxkeymatrix_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw,
                                              const kr_obj_t *all_args) {
    // These values index both allowed_args and args, so their order must match the rows of the
    // table below.
    enum { ARG_row_addr_pins, ARG_column_pins, ARG_columns_to_anodes, ARG_transpose, ARG_interval, ARG_max_events,
           ARG_debounce_threshold, ARG_COUNT };
    // The interval stays an object and is null when the caller omits it. Its final value comes
    // from keypad_validate_matrix_args, so the default is not visible in this table.
    static const kr_arg_t allowed_args[ARG_COUNT] = {
        {KR_QSTR_row_addr_pins, KR_ARG_REQUIRED | KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_column_pins, KR_ARG_REQUIRED | KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_columns_to_anodes, KR_ARG_KW_ONLY | KR_ARG_BOOL, {.u_bool = true}},
        {KR_QSTR_transpose, KR_ARG_KW_ONLY | KR_ARG_BOOL, {.u_bool = false}},
        {KR_QSTR_interval, KR_ARG_KW_ONLY | KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_max_events, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 64}},
        {KR_QSTR_debounce_threshold, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 1}},
    };
    // The matrix helper receives just the address of the interval slot, yet its result also
    // carries max_events and debounce_threshold. Those two must therefore sit directly behind it,
    // and reordering the enum stops the build here.
    static_assert(ARG_max_events == ARG_interval + 1 && ARG_debounce_threshold == ARG_interval + 2);
    kr_arg_val_t args[ARG_COUNT];
    kr_arg_parse_all_kw_array(n_args, n_kw, all_args, ARG_COUNT, allowed_args, args);
    kr_obj_t addr_pins = args[ARG_row_addr_pins].u_obj, column_pins = args[ARG_column_pins].u_obj;
    size_t n = (size_t)kr_obj_get_int(kr_obj_len(addr_pins));
    size_t m = (size_t)kr_obj_get_int(kr_obj_len(column_pins));
    // 2^n must fit its word and the key numbers their 15 bits.
    kr_arg_validate_length_max((kr_uint_t)n, KEYPAD_DEMUX_MAX_ADDRESS_PINS, KR_QSTR_row_addr_pins);
    // The length check has to come first, because shifting a 64-bit value by 64 or more is
    // undefined. The product is formed in 64 bits: 3 address pins and 8 columns give 8 * 8 = 64
    // keys.
    keypad_validate_key_count(((uint64_t)1 << n) * m);
    keypad_matrix_args a =
        keypad_validate_matrix_args(addr_pins, n, KR_QSTR_row_addr_pins, column_pins, m, &args[ARG_interval]);
    // Allocated after the argument checks above, so a rejected argument raises before there is an
    // object whose finaliser could run.
    keypad_demux_demuxkeymatrix_obj_t *self = (keypad_demux_demuxkeymatrix_obj_t *)kr_obj_malloc_with_finaliser_helper(
        sizeof(keypad_demux_demuxkeymatrix_obj_t), type);
    // The count n is the number of address pins, not of rows, and a.row_pins likewise holds the
    // address pins.
    common_hal_keypad_demux_demuxkeymatrix_construct(self, (kr_uint_t)n, a.row_pins, (kr_uint_t)m, a.column_pins,
                                                     args[ARG_columns_to_anodes].u_bool, args[ARG_transpose].u_bool,
                                                     a.interval, a.max_events, a.debounce_threshold, true);
    return KR_OBJ_FROM_PTR(self);
}

// Bound to both deinit and __del__, so it can run again on an object that was already
// deinitialised.
kr_obj_t keypad_demux_demuxkeymatrix_deinit(kr_obj_t self_in) {
    common_hal_keypad_demux_demuxkeymatrix_deinit(demux_of(self_in));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(keypad_demux_demuxkeymatrix_deinit_obj, keypad_demux_demuxkeymatrix_deinit);

kr_obj_t keypad_demux_demuxkeymatrix_key_number_to_row_column(kr_obj_t self_in, kr_obj_t key_number) {
    keypad_demux_demuxkeymatrix_obj_t *self = demux_of(self_in);
    // Comes before the column count is read, so a deinitialised object raises instead of answering
    // from stale state.
    keypad_check_for_deinit(self);
    return keypad_key_number_to_row_column(self, key_number,
                                           common_hal_keypad_demux_demuxkeymatrix_get_column_count(self));
}
KR_DEFINE_CONST_FUN_OBJ_2(keypad_demux_demuxkeymatrix_key_number_to_row_column_obj,
                          keypad_demux_demuxkeymatrix_key_number_to_row_column);

kr_obj_t keypad_demux_demuxkeymatrix_row_column_to_key_number(kr_obj_t self_in, kr_obj_t row, kr_obj_t column) {
    keypad_demux_demuxkeymatrix_obj_t *self = demux_of(self_in);
    keypad_check_for_deinit(self);
    // This direction passes both counts, while the reverse mapping above needs the column count
    // alone.
    return keypad_row_column_to_key_number(self, row, column,
                                           common_hal_keypad_demux_demuxkeymatrix_get_row_count(self),
                                           common_hal_keypad_demux_demuxkeymatrix_get_column_count(self));
}
KR_DEFINE_CONST_FUN_OBJ_3(keypad_demux_demuxkeymatrix_row_column_to_key_number_obj,
                          keypad_demux_demuxkeymatrix_row_column_to_key_number);

// __enter__ returns the object itself, which is what a with statement binds to its name. The
// generic entries are shared keypad objects, so the struct must keep the layout they expect.
const kr_rom_map_elem_t keypad_demux_demuxkeymatrix_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_deinit), KR_ROM_PTR(&keypad_demux_demuxkeymatrix_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR___del__), KR_ROM_PTR(&keypad_demux_demuxkeymatrix_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR___enter__), KR_ROM_PTR(&kr_identity_obj)},
    {KR_ROM_QSTR(KR_QSTR___exit__), KR_ROM_PTR(&default___exit___obj)},
    {KR_ROM_QSTR(KR_QSTR_events), KR_ROM_PTR(&keypad_generic_events_obj)},
    {KR_ROM_QSTR(KR_QSTR_key_count), KR_ROM_PTR(&keypad_generic_key_count_obj)},
    {KR_ROM_QSTR(KR_QSTR_reset), KR_ROM_PTR(&keypad_generic_reset_obj)},
    {KR_ROM_QSTR(KR_QSTR_key_number_to_row_column),
     KR_ROM_PTR(&keypad_demux_demuxkeymatrix_key_number_to_row_column_obj)},
    {KR_ROM_QSTR(KR_QSTR_row_column_to_key_number),
     KR_ROM_PTR(&keypad_demux_demuxkeymatrix_row_column_to_key_number_obj)},
};
KR_DEFINE_CONST_DICT(keypad_demux_demuxkeymatrix_locals_dict, keypad_demux_demuxkeymatrix_locals_dict_table);

}  // namespace

// Defined outside the unnamed namespace to match the extern declaration at the top; the module
// table below takes its address.
KR_DEFINE_CONST_OBJ_TYPE(keypad_demux_demuxkeymatrix_type, KR_QSTR_DemuxKeyMatrix, KR_TF_ACCESSORS,
                         KR_SLOT(make_new, keypad_demux_demuxkeymatrix_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&keypad_demux_demuxkeymatrix_locals_dict));

namespace {

const kr_rom_map_elem_t keypad_demux_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_keypad_demux)},
    {KR_ROM_QSTR(KR_QSTR_DemuxKeyMatrix), KR_ROM_PTR(&keypad_demux_demuxkeymatrix_type)},
};
KR_DEFINE_CONST_DICT(keypad_demux_module_globals, keypad_demux_module_globals_table);

}  // namespace

// A const object at namespace scope has internal linkage in C++, so this declaration is what makes
// the module visible to other source files.
extern const kr_obj_module_t keypad_demux_module;
// constinit makes the build fail if this ever needed code at startup to initialise it.
constinit const kr_obj_module_t keypad_demux_module = {{&kr_type_module},
                                                       (kr_obj_dict_t *)&keypad_demux_module_globals};
KR_REGISTER_MODULE(KR_QSTR_keypad_demux, keypad_demux_module);
