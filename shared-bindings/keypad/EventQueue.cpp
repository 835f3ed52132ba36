// keypad.EventQueue: made by a scanner only; get, get_into, clear,
// overflowed, len() and bool(), and select.poll through the stream ioctl.
#include <cerrno>

#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-module/keypad/EventQueue.h"

namespace {

// Exposes a scanner's queue of key events to Python through methods, operators and the stream poll
// protocol, so a program can either ask for events or wait for them. The functions unwrap the
// object and delegate to the common_hal_keypad_eventqueue calls. Truth value, len() and poll
// readiness all rest on the same length, so they use one idea of an empty queue. The type has no
// make_new slot, which is what keeps Python code from constructing a queue.
keypad_eventqueue_obj_t *queue_of(kr_obj_t self_in) { return (keypad_eventqueue_obj_t *)KR_OBJ_TO_PTR(self_in); }

kr_obj_t keypad_eventqueue_get(kr_obj_t self_in) { return common_hal_keypad_eventqueue_get(queue_of(self_in)); }
KR_DEFINE_CONST_FUN_OBJ_1(keypad_eventqueue_get_obj, keypad_eventqueue_get);

kr_obj_t keypad_eventqueue_get_into(kr_obj_t self_in, kr_obj_t event_in) {
    // The type is checked before the queue is touched, so a wrong argument raises without
    // disturbing the queued events.
    keypad_event_obj_t *event =
        (keypad_event_obj_t *)KR_OBJ_TO_PTR(kr_arg_validate_type(event_in, &keypad_event_type, KR_QSTR_event));
    return kr_obj_new_bool(common_hal_keypad_eventqueue_get_into(queue_of(self_in), event));
}
KR_DEFINE_CONST_FUN_OBJ_2(keypad_eventqueue_get_into_obj, keypad_eventqueue_get_into);

kr_obj_t keypad_eventqueue_clear(kr_obj_t self_in) {
    common_hal_keypad_eventqueue_clear(queue_of(self_in));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(keypad_eventqueue_clear_obj, keypad_eventqueue_clear);

kr_obj_t keypad_eventqueue_get_overflowed(kr_obj_t self_in) {
    return kr_obj_new_bool(common_hal_keypad_eventqueue_get_overflowed(queue_of(self_in)));
}
KR_DEFINE_CONST_FUN_OBJ_1(keypad_eventqueue_get_overflowed_obj, keypad_eventqueue_get_overflowed);
KR_DEFINE_CONST_PROP_GET(keypad_eventqueue_overflowed_obj, keypad_eventqueue_get_overflowed_obj);

kr_obj_t keypad_eventqueue_unary_op(kr_unary_op_t op, kr_obj_t self_in) {
    size_t len = common_hal_keypad_eventqueue_get_length(queue_of(self_in));
    switch (op) {
    case KR_UNARY_OP_BOOL:
        return kr_obj_new_bool(len != 0);
    case KR_UNARY_OP_LEN:
        return KR_OBJ_NEW_SMALL_INT((kr_int_t)len);
    // Other unary operators, hash among them, are reported to the runtime as unsupported.
    default:
        return KR_OBJ_NULL;
    }
}

kr_uint_t eventqueue_ioctl(kr_obj_t self_in, kr_uint_t request, uintptr_t arg, int *errcode) {
    // Polling is the only request understood; others fail with EINVAL in errcode.
    if (request != KR_STREAM_POLL) {
        *errcode = EINVAL;
        return KR_STREAM_ERROR;
    }
    // Readiness is reported only to a caller that asked about reading: a poll for writing alone
    // gets 0 even with events waiting.
    if ((arg & KR_STREAM_POLL_RD) != 0 && common_hal_keypad_eventqueue_get_length(queue_of(self_in)) != 0) {
        return KR_STREAM_POLL_RD;
    }
    return 0;
}

// The initialisers are positional and depend on the field order of kr_stream_p_t. The ioctl is the
// only function supplied, so the queue can be polled but not read or written as a stream.
const kr_stream_p_t eventqueue_p = {0, nullptr, nullptr, eventqueue_ioctl, 0, 0, 0, 0};

const kr_rom_map_elem_t keypad_eventqueue_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_clear), KR_ROM_PTR(&keypad_eventqueue_clear_obj)},
    {KR_ROM_QSTR(KR_QSTR_get), KR_ROM_PTR(&keypad_eventqueue_get_obj)},
    {KR_ROM_QSTR(KR_QSTR_get_into), KR_ROM_PTR(&keypad_eventqueue_get_into_obj)},
    {KR_ROM_QSTR(KR_QSTR_overflowed), KR_ROM_PTR(&keypad_eventqueue_overflowed_obj)},
};
KR_DEFINE_CONST_DICT(keypad_eventqueue_locals_dict, keypad_eventqueue_locals_dict_table);

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(keypad_eventqueue_type, KR_QSTR_EventQueue, KR_TF_ACCESSORS,
                         KR_SLOT(unary_op, keypad_eventqueue_unary_op), KR_SLOT(protocol, &eventqueue_p),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&keypad_eventqueue_locals_dict));
