// The Connection class: pairing, disconnection, discovery and the link's
// properties, each guarded by the connected check where it must be.
#include "ports/zephyr-fl/common-hal/_bleio/Connection.h"

#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "py/krprint.h"
#include "py/objint.h"
#include "py/objarray.h"
#include "py/objtype.h"

namespace {

// Bridges Python calls on a connection object to the common_hal_bleio_connection functions. A call
// arrives through the type's table, has its arguments parsed, is turned into a typed pointer here,
// and its C result is boxed as a Python object on the way out. Calls that pass on self->connection
// first make sure the link is up, either by raising or, for disconnect, by skipping the call. The
// plain state queries hand over the whole object instead and do not raise for a lost link
// themselves. Nothing is cached here, so a property read asks the lower layer afresh.
bleio_connection_obj_t *as_conn(kr_obj_t o) { return (bleio_connection_obj_t *)KR_OBJ_TO_PTR(o); }

// Raises instead of returning a flag, so the code after a call runs just when the link was up at
// that moment. Call it before reading self->connection, as pair, discovery, the interval pair and
// the packet length do.
void bleio_connection_ensure_connected(bleio_connection_obj_t *self) {
    if (!common_hal_bleio_connection_get_connected(self)) {
        kr_raise_ConnectionError(
            KR_ERROR_TEXT("Connection has been disconnected and can no longer be used. Create a new connection."));
    }
}

kr_obj_t bleio_connection_pair(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    // The enumerator indexes both allowed_args and vals, so its order has to follow the table's. A
    // new argument needs an entry in both places at the same position.
    enum { ARG_bond };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_bond, KR_ARG_BOOL, {.u_bool = true}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    // pos_args[0] is the connection itself, so parsing starts one further on with one argument
    // fewer. For conn.pair(bond=True), n_args is 1 and the parser sees no positional arguments,
    // with bond coming from kw_args.
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    bleio_connection_obj_t *self = as_conn(pos_args[0]);
    // Unbonded pairing is refused before the link is looked at, so pair(bond=False) gives
    // NotImplementedError with the text "bond=False" even on a closed connection.
    if (!vals[ARG_bond].u_bool) {
        kr_raise_NotImplementedError_varg(KR_ERROR_TEXT("%q=%q"), KR_QSTR_bond, KR_QSTR_False);
    }
    bleio_connection_ensure_connected(self);
    // The literal true is the sole value that can reach this point, since a false bond has already
    // raised above.
    common_hal_bleio_connection_pair(self->connection, true);
    // The wait for the peer ends at a Ctrl-C and cancels the pairing, leaving
    // the interrupt pending: raised here, inside the caller's try.
    kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    return kr_const_none;
}
// The 1 is the least number of positional arguments, which self fills; bond may be left out and is
// then true.
KR_DEFINE_CONST_FUN_OBJ_KW(bleio_connection_pair_obj, 1, bleio_connection_pair);

// Takes any object for accept and goes by its truth value, so False, 0 and None all refuse the
// pairing and a non-empty string accepts it.
kr_obj_t bleio_connection_confirm_pairing(kr_obj_t self, kr_obj_t accept) {
    common_hal_bleio_connection_confirm_pairing(as_conn(self), kr_obj_is_true(accept));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(bleio_connection_confirm_pairing_obj, bleio_connection_confirm_pairing);

// Disconnecting twice is harmless to the caller: when the link is already down the call is skipped
// and None is returned, with no ConnectionError. That is why it tests the state itself and does
// not use bleio_connection_ensure_connected.
kr_obj_t bleio_connection_disconnect(kr_obj_t self_in) {
    bleio_connection_obj_t *self = as_conn(self_in);
    if (common_hal_bleio_connection_get_connected(self)) {
        common_hal_bleio_connection_disconnect(self->connection);
    }
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_connection_disconnect_obj, bleio_connection_disconnect);

// Parses the optional whitelist, checks the link and returns the object that the lower layer
// builds. It passes self, not self->connection, to the lower layer.
kr_obj_t bleio_connection_discover_remote_services(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_service_uuids_whitelist };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_service_uuids_whitelist, KR_ARG_OBJ, {.u_obj = kr_const_none}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    bleio_connection_obj_t *self = as_conn(pos_args[0]);
    bleio_connection_ensure_connected(self);
    // Index 0 is ARG_service_uuids_whitelist, the single argument. It goes down unchecked, and
    // when the caller leaves it out the value passed is None.
    return KR_OBJ_FROM_PTR(common_hal_bleio_connection_discover_remote_services(self, vals[0].u_obj));
}
KR_DEFINE_CONST_FUN_OBJ_KW(bleio_connection_discover_remote_services_obj, 1, bleio_connection_discover_remote_services);

// Must not use the raising check: a program reads this property to learn that the link is gone,
// and expects False rather than an exception.
kr_obj_t bleio_connection_get_connected(kr_obj_t self) {
    return kr_obj_new_bool(common_hal_bleio_connection_get_connected(as_conn(self)));
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_connection_get_connected_obj, bleio_connection_get_connected);
KR_DEFINE_CONST_PROP_GET(bleio_connection_connected_obj, bleio_connection_get_connected_obj);

kr_obj_t bleio_connection_get_paired(kr_obj_t self) {
    return kr_obj_new_bool(common_hal_bleio_connection_get_paired(as_conn(self)));
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_connection_get_paired_obj, bleio_connection_get_paired);
KR_DEFINE_CONST_PROP_GET(bleio_connection_paired_obj, bleio_connection_get_paired_obj);

kr_obj_t bleio_connection_get_authenticated(kr_obj_t self) {
    return kr_obj_new_bool(common_hal_bleio_connection_get_authenticated(as_conn(self)));
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_connection_get_authenticated_obj, bleio_connection_get_authenticated);
KR_DEFINE_CONST_PROP_GET(bleio_connection_authenticated_obj, bleio_connection_get_authenticated_obj);

// The lower layer already returns a Python object here, so unlike the paired and authenticated
// getters the result is passed on without boxing it as a bool.
kr_obj_t bleio_connection_get_numeric_comparison(kr_obj_t self) {
    return common_hal_bleio_connection_get_numeric_comparison(as_conn(self));
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_connection_get_numeric_comparison_obj, bleio_connection_get_numeric_comparison);
KR_DEFINE_CONST_PROP_GET(bleio_connection_numeric_comparison_obj, bleio_connection_get_numeric_comparison_obj);

// Checks the link on each read, so reading the property after a disconnection raises
// ConnectionError and gives no stale number.
kr_obj_t bleio_connection_get_connection_interval(kr_obj_t self_in) {
    bleio_connection_obj_t *self = as_conn(self_in);
    bleio_connection_ensure_connected(self);
    return kr_obj_new_float(common_hal_bleio_connection_get_connection_interval(self->connection));
}
kr_obj_t bleio_connection_set_connection_interval(kr_obj_t self_in, kr_obj_t value) {
    // The value is converted before the link is checked, so a value that is not a number is
    // reported as such even on a dropped connection. Nothing has been changed at that point.
    kr_float_t interval = kr_obj_get_float(value);
    bleio_connection_obj_t *self = as_conn(self_in);
    bleio_connection_ensure_connected(self);
    common_hal_bleio_connection_set_connection_interval(self->connection, interval);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_connection_get_connection_interval_obj, bleio_connection_get_connection_interval);
KR_DEFINE_CONST_FUN_OBJ_2(bleio_connection_set_connection_interval_obj, bleio_connection_set_connection_interval);
// The one property of this class with a setter; assigning to it runs the set function, while the
// others are defined with a getter alone.
KR_DEFINE_CONST_PROP_GETSET(bleio_connection_connection_interval_obj, bleio_connection_get_connection_interval_obj,
                            bleio_connection_set_connection_interval_obj);

kr_obj_t bleio_connection_get_max_packet_length(kr_obj_t self_in) {
    bleio_connection_obj_t *self = as_conn(self_in);
    bleio_connection_ensure_connected(self);
    return kr_obj_new_int(common_hal_bleio_connection_get_max_packet_length(self->connection));
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_connection_get_max_packet_length_obj, bleio_connection_get_max_packet_length);
KR_DEFINE_CONST_PROP_GET(bleio_connection_max_packet_length_obj, bleio_connection_get_max_packet_length_obj);

// Names that programs can look up on a connection. Methods are entered as function objects and
// properties as property objects, so a new getter needs its function object, its property object
// and a line here.
const kr_rom_map_elem_t bleio_connection_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_pair), KR_ROM_PTR(&bleio_connection_pair_obj)},
    {KR_ROM_QSTR(KR_QSTR_confirm_pairing), KR_ROM_PTR(&bleio_connection_confirm_pairing_obj)},
    {KR_ROM_QSTR(KR_QSTR_disconnect), KR_ROM_PTR(&bleio_connection_disconnect_obj)},
    {KR_ROM_QSTR(KR_QSTR_discover_remote_services), KR_ROM_PTR(&bleio_connection_discover_remote_services_obj)},
    {KR_ROM_QSTR(KR_QSTR_connected), KR_ROM_PTR(&bleio_connection_connected_obj)},
    {KR_ROM_QSTR(KR_QSTR_paired), KR_ROM_PTR(&bleio_connection_paired_obj)},
    {KR_ROM_QSTR(KR_QSTR_authenticated), KR_ROM_PTR(&bleio_connection_authenticated_obj)},
    {KR_ROM_QSTR(KR_QSTR_numeric_comparison), KR_ROM_PTR(&bleio_connection_numeric_comparison_obj)},
    {KR_ROM_QSTR(KR_QSTR_connection_interval), KR_ROM_PTR(&bleio_connection_connection_interval_obj)},
    {KR_ROM_QSTR(KR_QSTR_max_packet_length), KR_ROM_PTR(&bleio_connection_max_packet_length_obj)},
};
KR_DEFINE_CONST_DICT(bleio_connection_locals_dict, bleio_connection_locals_dict_table);

}  // namespace

// There is no make_new slot, so a program cannot build a Connection by calling the class; it gets
// instances from other calls.
KR_DEFINE_CONST_OBJ_TYPE(bleio_connection_type, KR_QSTR_Connection, KR_TF_ACCESSORS,
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&bleio_connection_locals_dict));
