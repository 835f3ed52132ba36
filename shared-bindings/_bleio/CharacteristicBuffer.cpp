// The CharacteristicBuffer and PacketBuffer classes: construction with its
// checks, the stream operations of the byte buffer, and the packet buffer's
// reads, writes and packet lengths.
#include "ports/zephyr-fl/common-hal/_bleio/CharacteristicBuffer.h"

#include <cerrno>

#include "ports/zephyr-fl/common-hal/_bleio/PacketBuffer.h"
#include "py/argcheck.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "py/krprint.h"
#include "py/objint.h"
#include "py/objarray.h"
#include "py/objtype.h"
#include "py/stream.h"
#include "shared-bindings/_bleio/__init__.h"
#include "shared-bindings/util.h"

namespace {

// --- CharacteristicBuffer ------------------------------------------------------------------

bleio_characteristic_buffer_obj_t *as_cb(kr_obj_t o) { return (bleio_characteristic_buffer_obj_t *)KR_OBJ_TO_PTR(o); }

// Comes first in the methods that use the buffer, ahead of any connection test, so that a deinited
// buffer is reported as such and its state is not examined further.
void check_cb_deinit(bleio_characteristic_buffer_obj_t *self) {
    if (common_hal_bleio_characteristic_buffer_deinited(self)) {
        raise_deinited_error();
    }
}

// Expects a buffer that is not deinited; its callers check that first. It raises instead of
// returning a flag, so the code after it can assume there was a connection at that moment.
void raise_error_if_not_connected(bleio_characteristic_buffer_obj_t *self) {
    if (!common_hal_bleio_characteristic_buffer_connected(self)) {
        kr_raise_ConnectionError(KR_ERROR_TEXT("Not connected"));
    }
}

// Checks the arguments, then allocates and constructs. The timeout is parsed as an object so that
// both integers and floats are accepted, and a negative one raises. The buffer size must lie
// between 1 and the largest ring, with 64 as the default.
kr_obj_t bleio_characteristic_buffer_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw,
                                              const kr_obj_t *args) {
    enum { ARG_characteristic, ARG_timeout, ARG_buffer_size };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_characteristic, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_timeout, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = KR_OBJ_NEW_SMALL_INT(1)}},
        {KR_QSTR_buffer_size, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 64}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all_kw_array(n_args, n_kw, args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    // Needed because the object is cast to a characteristic struct below without another look at
    // its type.
    kr_arg_validate_type(vals[ARG_characteristic].u_obj, &bleio_characteristic_type, KR_QSTR_characteristic);
    kr_float_t timeout = kr_arg_validate_obj_float_non_negative(vals[ARG_timeout].u_obj, 1.0f, KR_QSTR_timeout);
    kr_int_t buffer_size = kr_arg_validate_int_min(vals[ARG_buffer_size].u_int, 1, KR_QSTR_buffer_size);
    // The ring's positions are 16-bit.
    kr_arg_validate_int_range(buffer_size, 1, (kr_int_t)RING_BUF_MAX_SIZE, KR_QSTR_buffer_size);
    // The finaliser makes the garbage collector call __del__, which is the deinit function here,
    // so a buffer dropped without deinit is still released.
    bleio_characteristic_buffer_obj_t *self = kr_obj_malloc_with_finaliser(bleio_characteristic_buffer_obj_t, type);
    // Set before the construct call, which may raise. The finaliser can later run on this object,
    // and deinit then finds a null pointer instead of whatever the memory held.
    self->characteristic = nullptr;
    common_hal_bleio_characteristic_buffer_construct(
        self, (bleio_characteristic_obj_t *)KR_OBJ_TO_PTR(vals[ARG_characteristic].u_obj), timeout,
        (size_t)buffer_size);
    return KR_OBJ_FROM_PTR(self);
}

// The stream protocol's read function, reached through the generic read, readinto and readline
// methods in the class table. A deinited buffer or a lost connection raises before anything is
// read. The driver does the waiting and copying, and reports errors through errcode.
kr_uint_t bleio_characteristic_buffer_read(kr_obj_t self_in, void *buf, kr_uint_t size, int *errcode) {
    bleio_characteristic_buffer_obj_t *self = as_cb(self_in);
    check_cb_deinit(self);
    raise_error_if_not_connected(self);
    // A request for no bytes returns at once, so it does not enter the driver's wait. The state
    // checks above still apply to it.
    if (size == 0) {
        return 0;
    }
    uint32_t n = common_hal_bleio_characteristic_buffer_read(self, (uint8_t *)buf, size, errcode);
    // The wait ends early for a pending exception (a Ctrl-C) and leaves it
    // pending; raised here, inside the caller's try (not in the driver, which
    // the Bluetooth LE console reads too).
    kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    return n;
}

// Fills the write slot of the stream protocol, and raises whatever the arguments. The class table
// has no write entry, so this is reached through code that uses the protocol directly.
kr_uint_t bleio_characteristic_buffer_write(kr_obj_t self_in, const void *buf, kr_uint_t size, int *errcode) {
    (void)self_in;
    (void)buf;
    (void)size;
    (void)errcode;
    kr_raise_NotImplementedError(KR_ERROR_TEXT("CharacteristicBuffer writing not provided"));
}

// Answers poll requests and refuses the others with EINVAL. Since it makes the same state checks
// as read, polling a deinited or disconnected buffer raises instead of reporting an event.
kr_uint_t bleio_characteristic_buffer_ioctl(kr_obj_t self_in, kr_uint_t request, uintptr_t arg, int *errcode) {
    bleio_characteristic_buffer_obj_t *self = as_cb(self_in);
    check_cb_deinit(self);
    raise_error_if_not_connected(self);
    if (request == KR_STREAM_POLL) {
        // Readiness to read is the one event reported, and just when the caller asked for it. With
        // 3 bytes waiting, a request for reading or writing returns the read flag alone, and a
        // request for writing alone returns 0.
        bool readable =
            (arg & KR_STREAM_POLL_RD) != 0 && common_hal_bleio_characteristic_buffer_rx_characters_available(self) > 0;
        return readable ? (kr_uint_t)KR_STREAM_POLL_RD : 0;
    }
    *errcode = EINVAL;
    return KR_STREAM_ERROR;
}

// Makes no deinit check, so an explicit deinit followed by the finaliser's __del__ raises nothing
// at this layer.
kr_obj_t bleio_characteristic_buffer_deinit(kr_obj_t self) {
    common_hal_bleio_characteristic_buffer_deinit(as_cb(self));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_characteristic_buffer_deinit_obj, bleio_characteristic_buffer_deinit);

// Drops the received bytes that have not been read. It needs a live buffer but no connection, so
// leftovers can be cleared after the peer has gone.
kr_obj_t bleio_characteristic_buffer_reset_input_buffer(kr_obj_t self_in) {
    bleio_characteristic_buffer_obj_t *self = as_cb(self_in);
    check_cb_deinit(self);
    common_hal_bleio_characteristic_buffer_clear_rx_buffer(self);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_characteristic_buffer_reset_input_buffer_obj, bleio_characteristic_buffer_reset_input_buffer);

// Bytes that arrived before a disconnection are still counted. The connection is tested just when
// the count is 0, so a loop polling in_waiting gets a ConnectionError instead of seeing 0 for ever
// once the peer is gone.
kr_obj_t bleio_characteristic_buffer_get_in_waiting(kr_obj_t self_in) {
    bleio_characteristic_buffer_obj_t *self = as_cb(self_in);
    check_cb_deinit(self);
    uint32_t n = common_hal_bleio_characteristic_buffer_rx_characters_available(self);
    if (n == 0) {
        raise_error_if_not_connected(self);
    }
    return kr_obj_new_int_from_uint(n);
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_characteristic_buffer_get_in_waiting_obj, bleio_characteristic_buffer_get_in_waiting);
KR_DEFINE_CONST_PROP_GET(bleio_characteristic_buffer_in_waiting_obj, bleio_characteristic_buffer_get_in_waiting_obj);

// The three read entries are the generic stream functions, which do their work through the
// protocol table below. deinit and __del__ are the same function, which the finaliser requested in
// make_new depends on.
const kr_rom_map_elem_t bleio_characteristic_buffer_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_deinit), KR_ROM_PTR(&bleio_characteristic_buffer_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR___del__), KR_ROM_PTR(&bleio_characteristic_buffer_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR_read), KR_ROM_PTR(&kr_stream_read_obj)},
    {KR_ROM_QSTR(KR_QSTR_readline), KR_ROM_PTR(&kr_stream_unbuffered_readline_obj)},
    {KR_ROM_QSTR(KR_QSTR_readinto), KR_ROM_PTR(&kr_stream_readinto_obj)},
    {KR_ROM_QSTR(KR_QSTR_reset_input_buffer), KR_ROM_PTR(&bleio_characteristic_buffer_reset_input_buffer_obj)},
    {KR_ROM_QSTR(KR_QSTR_in_waiting), KR_ROM_PTR(&bleio_characteristic_buffer_in_waiting_obj)},
};
KR_DEFINE_CONST_DICT(bleio_characteristic_buffer_locals_dict, bleio_characteristic_buffer_locals_dict_table);

// Initialised by position, so the entries must keep the field order of kr_stream_p_t. Swapping two
// of them could still compile and change what the stream functions do.
const kr_stream_p_t characteristic_buffer_stream_p = {
    0, bleio_characteristic_buffer_read, bleio_characteristic_buffer_write, bleio_characteristic_buffer_ioctl, 0, 1, 0, 0,
};

// --- PacketBuffer --------------------------------------------------------------------------

bleio_packet_buffer_obj_t *as_pb(kr_obj_t o) { return (bleio_packet_buffer_obj_t *)KR_OBJ_TO_PTR(o); }

// Used by readinto and write before they hand the buffer to the driver.
void check_pb_deinit(bleio_packet_buffer_obj_t *self) {
    if (common_hal_bleio_packet_buffer_deinited(self)) {
        raise_deinited_error();
    }
}

// Works out the packet size first, because the limit on buffer_size depends on it. Here
// buffer_size counts packets, not bytes as in CharacteristicBuffer, and it has no default.
kr_obj_t bleio_packet_buffer_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    enum { ARG_characteristic, ARG_buffer_size, ARG_max_packet_size };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_characteristic, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_buffer_size, KR_ARG_INT | KR_ARG_KW_ONLY | KR_ARG_REQUIRED, {.u_int = 0}},
        {KR_QSTR_max_packet_size, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all_kw_array(n_args, n_kw, args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    kr_arg_validate_type(vals[ARG_characteristic].u_obj, &bleio_characteristic_type, KR_QSTR_characteristic);
    auto *characteristic = (bleio_characteristic_obj_t *)KR_OBJ_TO_PTR(vals[ARG_characteristic].u_obj);
    kr_int_t buffer_size = kr_arg_validate_int_min(vals[ARG_buffer_size].u_int, 1, KR_QSTR_buffer_size);
    kr_int_t max_packet_size;
    // Without an explicit size, packets may be as long as the characteristic's values. That length
    // can be 0, which add_to_service allows, and the range check below then raises.
    if (vals[ARG_max_packet_size].u_obj == kr_const_none) {
        max_packet_size = (kr_int_t)common_hal_bleio_characteristic_get_max_length(characteristic);
    } else {
        // The argument is parsed as an object so that None can mean not given, which is why the
        // integer check has to be made by hand here.
        max_packet_size = kr_arg_validate_type_int(vals[ARG_max_packet_size].u_obj, KR_QSTR_max_packet_size);
        kr_arg_validate_int_min(max_packet_size, 1, KR_QSTR_max_packet_size);
    }
    // The incoming ring has 16-bit positions: buffer_size records of
    // max_packet_size + 2 bytes must fit in it.
    kr_arg_validate_int_range(max_packet_size, 1, (kr_int_t)RING_BUF_MAX_SIZE - 2, KR_QSTR_max_packet_size);
    // A packet size of 20 takes 22 bytes in the ring, so the limit is RING_BUF_MAX_SIZE / 22,
    // rounded down. The range check before this keeps the divisor between 3 and RING_BUF_MAX_SIZE,
    // so the division is valid and the result is at least 1.
    kr_int_t max_records = (kr_int_t)RING_BUF_MAX_SIZE / (max_packet_size + 2);
    kr_arg_validate_int_range(buffer_size, 1, max_records, KR_QSTR_buffer_size);
    bleio_packet_buffer_obj_t *self = kr_obj_malloc_with_finaliser(bleio_packet_buffer_obj_t, type);
    // As in the other constructor, a null is stored before the call that may raise, for the sake
    // of the finaliser.
    self->characteristic = nullptr;
    common_hal_bleio_packet_buffer_construct(self, characteristic, (size_t)buffer_size, (size_t)max_packet_size);
    return KR_OBJ_FROM_PTR(self);
}

// Passes the caller's memory to the driver, which writes straight into it, so the object must be a
// writable buffer; a bytes object raises. A result of 0 or more is returned to Python unchanged.
kr_obj_t bleio_packet_buffer_readinto(kr_obj_t self_in, kr_obj_t buffer) {
    bleio_packet_buffer_obj_t *self = as_pb(self_in);
    check_pb_deinit(self);
    kr_buffer_info_t buf;
    kr_get_buffer_raise(buffer, &buf, KR_BUF_WRITE);
    kr_int_t n = common_hal_bleio_packet_buffer_readinto(self, (uint8_t *)buf.buf, buf.len);
    // A negative result carries the number of missing bytes: -5 becomes the message that the
    // buffer is too short by 5 bytes.
    if (n < 0) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("Buffer too short by %d bytes"), (int)-n);
    }
    return KR_OBJ_NEW_SMALL_INT(n);
}
KR_DEFINE_CONST_FUN_OBJ_2(bleio_packet_buffer_readinto_obj, bleio_packet_buffer_readinto);

// Arguments are parsed before the deinit check, so a wrong call reports its argument error first,
// even on a deinited buffer. Data and header reach the driver as two separate ranges, and
// combining them is its task.
kr_obj_t bleio_packet_buffer_write(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_data, ARG_header };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_data, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_header, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    bleio_packet_buffer_obj_t *self = as_pb(pos_args[0]);
    check_pb_deinit(self);
    kr_buffer_info_t data;
    kr_get_buffer_raise(vals[ARG_data].u_obj, &data, KR_BUF_READ);
    // Starts as a null pointer with length 0, which is what the driver receives when no header is
    // given. Without this the call below would pass uninitialised values.
    kr_buffer_info_t header = {nullptr, 0, 0};
    if (vals[ARG_header].u_obj != kr_const_none) {
        kr_get_buffer_raise(vals[ARG_header].u_obj, &header, KR_BUF_READ);
    }
    kr_int_t n = common_hal_bleio_packet_buffer_write(self, (const uint8_t *)data.buf, data.len, (uint8_t *)header.buf,
                                                      header.len);
    // A negative result from the driver is turned into 0, so Python code sees a count that is not
    // negative and no exception for that case.
    return kr_obj_new_int(n < 0 ? 0 : n);
}
KR_DEFINE_CONST_FUN_OBJ_KW(bleio_packet_buffer_write_obj, 1, bleio_packet_buffer_write);

// Shared by both length properties, which keeps their error the same. A negative length from the
// driver means that it cannot be determined, while 0 is returned as an ordinary number.
kr_obj_t packet_length_or_raise(kr_int_t n) {
    if (n < 0) {
        kr_raise_ValueError(KR_ERROR_TEXT("No connection: length cannot be determined"));
    }
    return kr_obj_new_int(n);
}

// Exposed as a read-only property, so merely reading the attribute can raise ValueError when no
// length is known.
kr_obj_t bleio_packet_buffer_get_incoming_packet_length(kr_obj_t self) {
    return packet_length_or_raise(common_hal_bleio_packet_buffer_get_incoming_packet_length(as_pb(self)));
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_packet_buffer_get_incoming_packet_length_obj, bleio_packet_buffer_get_incoming_packet_length);
KR_DEFINE_CONST_PROP_GET(bleio_packet_buffer_incoming_packet_length_obj, bleio_packet_buffer_get_incoming_packet_length_obj);

// The outgoing counterpart, kept separate because the driver determines the two directions by
// different calls.
kr_obj_t bleio_packet_buffer_get_outgoing_packet_length(kr_obj_t self) {
    return packet_length_or_raise(common_hal_bleio_packet_buffer_get_outgoing_packet_length(as_pb(self)));
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_packet_buffer_get_outgoing_packet_length_obj, bleio_packet_buffer_get_outgoing_packet_length);
KR_DEFINE_CONST_PROP_GET(bleio_packet_buffer_outgoing_packet_length_obj, bleio_packet_buffer_get_outgoing_packet_length_obj);

// Serves as both deinit and __del__, and like the other deinit functions it does not object to
// being called again.
kr_obj_t bleio_packet_buffer_deinit(kr_obj_t self) {
    common_hal_bleio_packet_buffer_deinit(as_pb(self));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_packet_buffer_deinit_obj, bleio_packet_buffer_deinit);

// readinto and write are this class's own methods, not the generic stream functions that the byte
// buffer lists.
const kr_rom_map_elem_t bleio_packet_buffer_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_deinit), KR_ROM_PTR(&bleio_packet_buffer_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR___del__), KR_ROM_PTR(&bleio_packet_buffer_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR_readinto), KR_ROM_PTR(&bleio_packet_buffer_readinto_obj)},
    {KR_ROM_QSTR(KR_QSTR_write), KR_ROM_PTR(&bleio_packet_buffer_write_obj)},
    {KR_ROM_QSTR(KR_QSTR_incoming_packet_length), KR_ROM_PTR(&bleio_packet_buffer_incoming_packet_length_obj)},
    {KR_ROM_QSTR(KR_QSTR_outgoing_packet_length), KR_ROM_PTR(&bleio_packet_buffer_outgoing_packet_length_obj)},
};
KR_DEFINE_CONST_DICT(bleio_packet_buffer_locals_dict, bleio_packet_buffer_locals_dict_table);

}  // namespace

// The protocol slot is what connects the generic stream methods to the read, write and ioctl
// functions above. The iterator slot holds a next function, as its flag states, so a for loop over
// the buffer yields lines.
KR_DEFINE_CONST_OBJ_TYPE(bleio_characteristic_buffer_type, KR_QSTR_CharacteristicBuffer,
                         KR_TF_ACCESSORS | KR_TF_ITER_NEXT, KR_SLOT(make_new, bleio_characteristic_buffer_make_new),
                         KR_SLOT_ITERNEXT(kr_stream_unbuffered_iter), KR_SLOT(protocol, &characteristic_buffer_stream_p),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&bleio_characteristic_buffer_locals_dict));
// Has neither a protocol nor an iterator slot, so a PacketBuffer cannot be used as a stream; its
// data moves packet by packet through readinto and write.
KR_DEFINE_CONST_OBJ_TYPE(bleio_packet_buffer_type, KR_QSTR_PacketBuffer, KR_TF_ACCESSORS,
                         KR_SLOT(make_new, bleio_packet_buffer_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&bleio_packet_buffer_locals_dict));
