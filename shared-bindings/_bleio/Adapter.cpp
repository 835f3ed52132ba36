// The Adapter class: argument tables, defaults, validation and messages of
// the adapter's properties, advertising, scanning, connecting and bonds.
#include "ports/zephyr-fl/common-hal/_bleio/Adapter.h"

#include "py/argcheck.h"
#include "py/gc.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/krprint.h"
#include "py/objint.h"
#include "py/objarray.h"
#include "py/objtype.h"
#include "shared-bindings/_bleio/__init__.h"

namespace {

// Converts and checks script arguments, then hands plain C values to the common_hal functions that
// do the radio work; no adapter state is kept here. Properties are pairs of small getter and
// setter wrappers, while the calls with many options parse into an array indexed by an enum and
// check the values before the hand-over. A failed check raises, so the common_hal call is not
// reached with refused values. The table near the end ties the script names to these wrappers, and
// the type object publishes that table.
bleio_adapter_obj_t *as_adapter(kr_obj_t o) { return (bleio_adapter_obj_t *)KR_OBJ_TO_PTR(o); }

// Seconds from [obj] under [name], refused outside [lo, hi] (compared in
// single precision) with "interval must be in range %s-%s".
kr_float_t interval_in_range(kr_obj_t obj, qstr name, kr_float_t lo, kr_float_t hi, const char *lo_text,
                             const char *hi_text) {
    kr_float_t v = kr_arg_validate_type_float(obj, name);
    // Both limits are themselves accepted. The texts are passed separately so that the message
    // shows the limits as written, such as 40.959375, and not as a formatted float.
    if (v < lo || v > hi) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("interval must be in range %s-%s"), lo_text, hi_text);
    }
    return v;
}

// Refuses every construction whatever the arguments, so scripts have to use the existing adapter
// object.
kr_obj_t bleio_adapter_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    (void)type;
    (void)n_args;
    (void)n_kw;
    (void)args;
    kr_raise_NotImplementedError(KR_ERROR_TEXT("Cannot create a new Adapter; use _bleio.adapter;"));
}

kr_obj_t bleio_adapter_get_enabled(kr_obj_t self) {
    return kr_obj_new_bool(common_hal_bleio_adapter_get_enabled(as_adapter(self)));
}
kr_obj_t bleio_adapter_set_enabled(kr_obj_t self, kr_obj_t value) {
    // Takes the truth value of any object, so 1 or a non-empty string enables the adapter just as
    // True does.
    common_hal_bleio_adapter_set_enabled(as_adapter(self), kr_obj_is_true(value));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_adapter_get_enabled_obj, bleio_adapter_get_enabled);
KR_DEFINE_CONST_FUN_OBJ_2(bleio_adapter_set_enabled_obj, bleio_adapter_set_enabled);
KR_DEFINE_CONST_PROP_GETSET(bleio_adapter_enabled_obj, bleio_adapter_get_enabled_obj, bleio_adapter_set_enabled_obj);

kr_obj_t bleio_adapter_get_address(kr_obj_t self) {
    return KR_OBJ_FROM_PTR(common_hal_bleio_adapter_get_address(as_adapter(self)));
}
kr_obj_t bleio_adapter_set_address(kr_obj_t self, kr_obj_t value) {
    // The common_hal call reports failure by returning false, and this is where that becomes an
    // exception for the script. A normal return therefore means that the address was accepted.
    if (!common_hal_bleio_adapter_set_address(as_adapter(self), (bleio_address_obj_t *)KR_OBJ_TO_PTR(value))) {
        kr_raise_bleio_BluetoothError(KR_ERROR_TEXT("Could not set address"));
    }
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_adapter_get_address_obj, bleio_adapter_get_address);
KR_DEFINE_CONST_FUN_OBJ_2(bleio_adapter_set_address_obj, bleio_adapter_set_address);
KR_DEFINE_CONST_PROP_GETSET(bleio_adapter_address_obj, bleio_adapter_get_address_obj, bleio_adapter_set_address_obj);

kr_obj_t _bleio_adapter_get_name(kr_obj_t self) { return common_hal_bleio_adapter_get_name(as_adapter(self)); }
kr_obj_t bleio_adapter_set_name(kr_obj_t self, kr_obj_t value) {
    // The setter passes the characters of the string as a C pointer, whereas the getter returns
    // the object from common_hal unchanged.
    common_hal_bleio_adapter_set_name(as_adapter(self), kr_obj_str_get_str(value));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_adapter_get_name_obj, _bleio_adapter_get_name);
KR_DEFINE_CONST_FUN_OBJ_2(bleio_adapter_set_name_obj, bleio_adapter_set_name);
KR_DEFINE_CONST_PROP_GETSET(bleio_adapter_name_obj, bleio_adapter_get_name_obj, bleio_adapter_set_name_obj);

// Parses the options, resolves those left out, then checks them in order: buffers, interval,
// timeout, scan response against length, and finally the directed address. When several options
// are wrong, the first check in this order decides which error the script sees.
kr_obj_t bleio_adapter_start_advertising(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    // These indexes must stay in the order of the table below, because the parser fills vals by
    // table position. An option added to one and not at the same place in the other would shift
    // the values read after it.
    enum { ARG_data, ARG_scan_response, ARG_connectable, ARG_anonymous, ARG_timeout, ARG_interval, ARG_tx_power,
           ARG_directed_to };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_data, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_scan_response, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
        {KR_QSTR_connectable, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = true}},
        {KR_QSTR_anonymous, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
        {KR_QSTR_timeout, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
        {KR_QSTR_interval, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_tx_power, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
        {KR_QSTR_directed_to, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    // pos_args[0] is the adapter itself, so the parser gets the arguments after it. The function
    // object demands at least one positional argument, which keeps n_args - 1 from wrapping below
    // zero.
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    bleio_adapter_obj_t *self = as_adapter(pos_args[0]);
    kr_buffer_info_t data;
    kr_get_buffer_raise(vals[ARG_data].u_obj, &data, KR_BUF_READ);
    // Stays empty when the option is None, so the length test below and the common_hal call need
    // no separate flag for a missing scan response.
    kr_buffer_info_t scan_response = {nullptr, 0, 0};
    if (vals[ARG_scan_response].u_obj != kr_const_none) {
        kr_get_buffer_raise(vals[ARG_scan_response].u_obj, &scan_response, KR_BUF_READ);
    }
    kr_obj_t interval_obj = vals[ARG_interval].u_obj;
    // A null object marks an interval that was left out, which is different from None: an explicit
    // None is not replaced by the default and goes on to the float check.
    if (interval_obj == KR_OBJ_NULL) {
        interval_obj = kr_obj_new_float(0.1f);
    }
    kr_float_t interval = interval_in_range(interval_obj, KR_QSTR_interval, 0.02f, 10.24f, "0.02", "10.24");
    // Advertising takes its timeout as an integer, unlike scanning and connecting, which take
    // floats. Zero, the default, passes; negative values are refused, which also makes the later
    // cast to uint32_t keep the sign right.
    kr_int_t timeout = kr_arg_validate_int_min(vals[ARG_timeout].u_int, 0, KR_QSTR_timeout);
    bool connectable = vals[ARG_connectable].u_bool;
    // All three conditions must hold. Data one byte over BLEIO_ADV_MAX_LEN with a one-byte scan
    // response is refused when connectable, but passes when not connectable or when the scan
    // response is empty.
    if (data.len > BLEIO_ADV_MAX_LEN && connectable && scan_response.len > 0) {
        kr_raise_bleio_BluetoothError(KR_ERROR_TEXT("Cannot have scan responses for extended, connectable advertisements."));
    }
    const bleio_address_obj_t *directed_to = nullptr;
    if (vals[ARG_directed_to].u_obj != kr_const_none) {
        // Tested before the type of directed_to, so a non-connectable call gets this error even if
        // the object is not an Address.
        if (!connectable) {
            kr_raise_bleio_BluetoothError(KR_ERROR_TEXT("Only connectable advertisements can be directed"));
        }
        // The cast on the next line is unchecked, so the type has to be proved here first.
        kr_arg_validate_type(vals[ARG_directed_to].u_obj, &bleio_address_type, KR_QSTR_directed_to);
        directed_to = (const bleio_address_obj_t *)KR_OBJ_TO_PTR(vals[ARG_directed_to].u_obj);
    }
    // The two buffer descriptors are locals of this function, so their addresses are valid only
    // until it returns.
    common_hal_bleio_adapter_start_advertising(self, connectable, vals[ARG_anonymous].u_bool, (uint32_t)timeout,
                                               interval, &data, &scan_response, vals[ARG_tx_power].u_int,
                                               directed_to);
    return kr_const_none;
}
// The 1 counts self alone; a missing data argument is caught by the parser through its required
// flag.
KR_DEFINE_CONST_FUN_OBJ_KW(bleio_adapter_start_advertising_obj, 1, bleio_adapter_start_advertising);

kr_obj_t bleio_adapter_stop_advertising(kr_obj_t self) {
    common_hal_bleio_adapter_stop_advertising(as_adapter(self));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_adapter_stop_advertising_obj, bleio_adapter_stop_advertising);

kr_obj_t bleio_adapter_get_advertising(kr_obj_t self) {
    return kr_obj_new_bool(common_hal_bleio_adapter_get_advertising(as_adapter(self)));
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_adapter_get_advertising_obj, bleio_adapter_get_advertising);
// Built with a getter only, so scripts can read this property but have no setter for it.
KR_DEFINE_CONST_PROP_GET(bleio_adapter_advertising_obj, bleio_adapter_get_advertising_obj);

// Resolves the timing options first because they depend on each other: the interval is checked
// against the timeout, then the window against the interval. The prefixes and the buffer size
// follow, and the object made by common_hal is returned to the script as it is.
kr_obj_t bleio_adapter_start_scan(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    // Same pairing as in start_advertising: the order here must match the rows of the table.
    enum { ARG_prefixes, ARG_buffer_size, ARG_extended, ARG_timeout, ARG_interval, ARG_window, ARG_minimum_rssi,
           ARG_active };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_prefixes, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_buffer_size, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 512}},
        {KR_QSTR_extended, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
        {KR_QSTR_timeout, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
        {KR_QSTR_interval, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_window, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_minimum_rssi, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = -80}},
        {KR_QSTR_active, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = true}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    bleio_adapter_obj_t *self = as_adapter(pos_args[0]);
    // Zero stands for no timeout given, and an explicit 0 has the same effect as None.
    kr_float_t timeout = 0.0f;
    if (vals[ARG_timeout].u_obj != kr_const_none) {
        timeout = kr_arg_validate_obj_float_non_negative(vals[ARG_timeout].u_obj, 0.0f, KR_QSTR_timeout);
    }
    // Interval and window both default to 0.1 s, which satisfies the window check below because
    // equal values are allowed.
    kr_obj_t interval_obj = vals[ARG_interval].u_obj == KR_OBJ_NULL ? kr_obj_new_float(0.1f) : vals[ARG_interval].u_obj;
    kr_obj_t window_obj = vals[ARG_window].u_obj == KR_OBJ_NULL ? kr_obj_new_float(0.1f) : vals[ARG_window].u_obj;
    kr_float_t interval =
        interval_in_range(interval_obj, KR_QSTR_interval, 0.0025f, 40.959375f, "0.0025", "40.959375");
    // A zero timeout skips the comparison. With the default interval of 0.1, a timeout of 0.05 is
    // refused and one of 0.1 or more passes.
    if (timeout != 0.0f && interval > timeout) {
        kr_raise_ValueError(KR_ERROR_TEXT("non-zero timeout must be >= interval"));
    }
    kr_float_t window = kr_arg_validate_type_float(window_obj, KR_QSTR_window);
    // The default window counts too: passing interval=0.05 alone fails, since the window is still
    // 0.1. A caller who goes below 0.1 has to pass a window as well.
    if (window > interval) {
        kr_raise_ValueError(KR_ERROR_TEXT("window must be <= interval"));
    }
    kr_buffer_info_t prefixes = {nullptr, 0, 0};
    if (vals[ARG_prefixes].u_obj != KR_OBJ_NULL) {
        kr_get_buffer_raise(vals[ARG_prefixes].u_obj, &prefixes, KR_BUF_READ);
        // The raw pointer is handed on without a copy made here, so it must point into the
        // garbage-collected heap. An empty buffer is exempt, as there are no bytes to keep.
        if (prefixes.len != 0 && !gc_ptr_on_heap(prefixes.buf)) {
            kr_raise_ValueError(KR_ERROR_TEXT("Prefix buffer must be on the heap"));
        }
    }
    // At least one byte is required; 512 applies when the option is left out.
    kr_int_t buffer_size = kr_arg_validate_int_min(vals[ARG_buffer_size].u_int, 1, KR_QSTR_buffer_size);
    return common_hal_bleio_adapter_start_scan(self, (uint8_t *)prefixes.buf, prefixes.len, vals[ARG_extended].u_bool,
                                               buffer_size, timeout, interval, window, vals[ARG_minimum_rssi].u_int,
                                               vals[ARG_active].u_bool);
}
KR_DEFINE_CONST_FUN_OBJ_KW(bleio_adapter_start_scan_obj, 1, bleio_adapter_start_scan);

kr_obj_t bleio_adapter_stop_scan(kr_obj_t self) {
    common_hal_bleio_adapter_stop_scan(as_adapter(self));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_adapter_stop_scan_obj, bleio_adapter_stop_scan);

// Both arguments are required, and the timeout can be given by keyword only, so a script has to
// state how long it is willing to wait.
kr_obj_t bleio_adapter_connect(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_address, ARG_timeout };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_address, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_timeout, KR_ARG_OBJ | KR_ARG_KW_ONLY | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    // Must come before the cast in the call below, which would otherwise read a foreign object as
    // an address.
    kr_arg_validate_type(vals[ARG_address].u_obj, &bleio_address_type, KR_QSTR_address);
    // Fractions of a second are accepted, and so is zero; a negative value raises.
    kr_float_t timeout = kr_arg_validate_obj_float_non_negative(vals[ARG_timeout].u_obj, 0.0f, KR_QSTR_timeout);
    return common_hal_bleio_adapter_connect(as_adapter(pos_args[0]),
                                            (bleio_address_obj_t *)KR_OBJ_TO_PTR(vals[ARG_address].u_obj), timeout);
}
KR_DEFINE_CONST_FUN_OBJ_KW(bleio_adapter_connect_obj, 1, bleio_adapter_connect);

kr_obj_t bleio_adapter_get_connected(kr_obj_t self) {
    return kr_obj_new_bool(common_hal_bleio_adapter_get_connected(as_adapter(self)));
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_adapter_get_connected_obj, bleio_adapter_get_connected);
KR_DEFINE_CONST_PROP_GET(bleio_adapter_connected_obj, bleio_adapter_get_connected_obj);

// Returns the object from common_hal directly, with no wrapping or copying at this level.
kr_obj_t bleio_adapter_get_connections(kr_obj_t self) { return common_hal_bleio_adapter_get_connections(as_adapter(self)); }
KR_DEFINE_CONST_FUN_OBJ_1(bleio_adapter_get_connections_obj, bleio_adapter_get_connections);
KR_DEFINE_CONST_PROP_GET(bleio_adapter_connections_obj, bleio_adapter_get_connections_obj);

kr_obj_t bleio_adapter_erase_bonding(kr_obj_t self) {
    common_hal_bleio_adapter_erase_bonding(as_adapter(self));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_adapter_erase_bonding_obj, bleio_adapter_erase_bonding);

// Scripts find only the names listed here. Properties are entered as property objects and methods
// as function objects, so a new wrapper also needs its row in this table.
const kr_rom_map_elem_t bleio_adapter_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_enabled), KR_ROM_PTR(&bleio_adapter_enabled_obj)},
    {KR_ROM_QSTR(KR_QSTR_address), KR_ROM_PTR(&bleio_adapter_address_obj)},
    {KR_ROM_QSTR(KR_QSTR_name), KR_ROM_PTR(&bleio_adapter_name_obj)},
    {KR_ROM_QSTR(KR_QSTR_start_advertising), KR_ROM_PTR(&bleio_adapter_start_advertising_obj)},
    {KR_ROM_QSTR(KR_QSTR_stop_advertising), KR_ROM_PTR(&bleio_adapter_stop_advertising_obj)},
    {KR_ROM_QSTR(KR_QSTR_advertising), KR_ROM_PTR(&bleio_adapter_advertising_obj)},
    {KR_ROM_QSTR(KR_QSTR_start_scan), KR_ROM_PTR(&bleio_adapter_start_scan_obj)},
    {KR_ROM_QSTR(KR_QSTR_stop_scan), KR_ROM_PTR(&bleio_adapter_stop_scan_obj)},
    {KR_ROM_QSTR(KR_QSTR_connect), KR_ROM_PTR(&bleio_adapter_connect_obj)},
    {KR_ROM_QSTR(KR_QSTR_connected), KR_ROM_PTR(&bleio_adapter_connected_obj)},
    {KR_ROM_QSTR(KR_QSTR_connections), KR_ROM_PTR(&bleio_adapter_connections_obj)},
    {KR_ROM_QSTR(KR_QSTR_erase_bonding), KR_ROM_PTR(&bleio_adapter_erase_bonding_obj)},
};
KR_DEFINE_CONST_DICT(bleio_adapter_locals_dict, bleio_adapter_locals_dict_table);

}  // namespace

// The make_new slot is filled although instances cannot be created, so that calling the type gives
// the specific message above.
KR_DEFINE_CONST_OBJ_TYPE(bleio_adapter_type, KR_QSTR_Adapter, KR_TF_ACCESSORS, KR_SLOT(make_new, bleio_adapter_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&bleio_adapter_locals_dict));
