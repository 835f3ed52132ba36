// The busio.UART class: the constructor's checks of pins and line settings,
// the stream record through which read, readline, readinto, write and poll
// work, the baudrate, in_waiting and timeout properties, reset_input_buffer,
// deinit with the context-manager pair, and the Parity constants.
#include "ports/zephyr-fl/common-hal/busio/UART.h"

#include <climits>
#include <cmath>

#include "py/argcheck.h"
#include "py/krprint.h"
#include "py/objint.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "py/stream.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/util.h"
#include "shared/runtime/context_manager_helpers.h"

// --- Parity ----------------------------------------------------------------------------------

struct busio_uart_parity_obj_t {
    // The base is the whole record: ODD and EVEN carry no value and are told apart by their
    // addresses alone.
    kr_obj_base_t base;
};

// Declared ahead because the definitions form a circle: the two constants point to the type, and
// the type's dictionary points to the constants.
extern const kr_obj_type_t busio_uart_parity_type;
const busio_uart_parity_obj_t busio_uart_parity_odd_obj = {{&busio_uart_parity_type}};
const busio_uart_parity_obj_t busio_uart_parity_even_obj = {{&busio_uart_parity_type}};

namespace {

// Prints the full path, such as busio.UART.Parity.EVEN. Testing for EVEN alone is enough, since
// the only other instance is ODD.
void busio_uart_parity_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    (void)kind;
    qstr which = self_in == KR_OBJ_FROM_PTR(&busio_uart_parity_even_obj) ? KR_QSTR_EVEN : KR_QSTR_ODD;
    kr_printf(print, "%q.%q.%q.%q", KR_QSTR_busio, KR_QSTR_UART, KR_QSTR_Parity, which);
}

const kr_rom_map_elem_t busio_uart_parity_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_ODD), KR_ROM_PTR(&busio_uart_parity_odd_obj)},
    {KR_ROM_QSTR(KR_QSTR_EVEN), KR_ROM_PTR(&busio_uart_parity_even_obj)},
};

}  // namespace

KR_DEFINE_CONST_DICT(busio_uart_parity_locals_dict, busio_uart_parity_locals_dict_table);
// There is no make_new slot, so scripts cannot create further instances, and comparing addresses
// remains a sufficient test.
KR_DEFINE_CONST_OBJ_TYPE(busio_uart_parity_type, KR_QSTR_Parity, 0, KR_SLOT(print, busio_uart_parity_print),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&busio_uart_parity_locals_dict));

// --- the class ---------------------------------------------------------------------------------

namespace {

// The native UART of [obj] (itself, or the native part of a subclass instance).
busio_uart_obj_t *native_uart(kr_obj_t obj) {
    kr_obj_t native = kr_obj_cast_to_native_base(obj, &busio_uart_type);
    if (native == KR_OBJ_NULL) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("Must be a %q subclass."), KR_QSTR_UART);
    }
    // A subclass whose __init__ has not yet called super().__init__() has no native UART behind
    // it. This raises for such an object before the pointer is used.
    kr_obj_assert_native_inited(native);
    return (busio_uart_obj_t *)KR_OBJ_TO_PTR(native);
}

// The prologue of every method, property and stream function but deinit.
busio_uart_obj_t *live_uart(kr_obj_t obj) {
    // The cast must come first, because the deinit test reads the native record and not the
    // subclass instance.
    busio_uart_obj_t *self = native_uart(obj);
    if (common_hal_busio_uart_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

// The fraction is dropped before the range test, so -0.5 and 100.9 pass.
void validate_timeout(kr_float_t timeout) {
    // Converting NaN, an infinity or a value too large for the integer is undefined in C++, so
    // those are replaced by INT_MIN, which the range test then refuses. NaN gives INT_MIN and an
    // error; 100.9 gives 100 and passes; 101.0 gives 101 and fails.
    kr_int_t whole = std::isfinite(timeout) && timeout > (kr_float_t)INT_MIN && timeout < (kr_float_t)INT_MAX
                         ? (kr_int_t)timeout
                         : (kr_int_t)INT_MIN;
    kr_arg_validate_int_range(whole, 0, 100, KR_QSTR_timeout);
}

// Two pins that were both left out are null and must not count as a clash, hence the null test.
bool same_pin(const mcu_pin_obj_t *a, const mcu_pin_obj_t *b) { return a != nullptr && a == b; }

// All checks of pins and settings come before the allocation, so a bad argument raises without
// leaving an object for the finaliser. Callers see the first failure in the order of the checks
// below, not in the order of the arguments.
kr_obj_t busio_uart_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *all_args) {
    enum {
        ARG_tx, ARG_rx, ARG_baudrate, ARG_bits, ARG_parity, ARG_stop, ARG_timeout, ARG_receiver_buffer_size,
        ARG_rts, ARG_cts, ARG_rs485_dir, ARG_rs485_invert, ARG_COUNT
    };
    // The rows follow the enum's order, by which args is indexed. Only tx and rx may be
    // positional. The timeout is taken as an object and not as an integer so that fractions of a
    // second get through; its default of 1 becomes 1.0 further down.
    static const kr_arg_t allowed_args[ARG_COUNT] = {
        {KR_QSTR_tx, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
        {KR_QSTR_rx, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
        {KR_QSTR_baudrate, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 9600}},
        {KR_QSTR_bits, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 8}},
        {KR_QSTR_parity, KR_ARG_KW_ONLY | KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
        {KR_QSTR_stop, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 1}},
        {KR_QSTR_timeout, KR_ARG_KW_ONLY | KR_ARG_OBJ, {.u_rom_obj = KR_ROM_INT(1)}},
        {KR_QSTR_receiver_buffer_size, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 64}},
        {KR_QSTR_rts, KR_ARG_KW_ONLY | KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
        {KR_QSTR_cts, KR_ARG_KW_ONLY | KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
        {KR_QSTR_rs485_dir, KR_ARG_KW_ONLY | KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
        {KR_QSTR_rs485_invert, KR_ARG_KW_ONLY | KR_ARG_BOOL, {.u_bool = false}},
    };
    kr_arg_val_t args[ARG_COUNT];
    kr_arg_parse_all_kw_array(n_args, n_kw, all_args, ARG_COUNT, allowed_args, args);
    const mcu_pin_obj_t *rx = validate_obj_is_free_pin_or_none(args[ARG_rx].u_obj, KR_QSTR_rx);
    const mcu_pin_obj_t *tx = validate_obj_is_free_pin_or_none(args[ARG_tx].u_obj, KR_QSTR_tx);
    const mcu_pin_obj_t *rts = validate_obj_is_free_pin_or_none(args[ARG_rts].u_obj, KR_QSTR_rts);
    const mcu_pin_obj_t *cts = validate_obj_is_free_pin_or_none(args[ARG_cts].u_obj, KR_QSTR_cts);
    const mcu_pin_obj_t *rs485_dir = validate_obj_is_free_pin_or_none(args[ARG_rs485_dir].u_obj, KR_QSTR_rs485_dir);
    // One direction is enough: a UART that only sends or only receives may leave the other pin
    // out.
    if (tx == nullptr && rx == nullptr) {
        kr_raise_ValueError(KR_ERROR_TEXT("tx and rx cannot both be None"));
    }
    const mcu_pin_obj_t *pins[] = {tx, rx, rts, cts, rs485_dir};
    // Compares each pair once. The free-pin checks above cannot see a pin named twice, because
    // nothing has claimed it yet. With tx and rts on the same pin, i=0 and j=2 find it. The 5 is
    // the length of pins and has to change with it.
    for (int i = 0; i < 5; i++) {
        for (int j = i + 1; j < 5; j++) {
            if (same_pin(pins[i], pins[j])) {
                raise_ValueError_invalid_pins();
            }
        }
    }
    kr_int_t bits = kr_arg_validate_int_range(args[ARG_bits].u_int, 5, 9, KR_QSTR_bits);
    // The upper limit of 65535 is the largest uint16_t, so the cast in the construct call below
    // loses nothing.
    kr_int_t buffer_size =
        kr_arg_validate_int_range(args[ARG_receiver_buffer_size].u_int, 1, 65535, KR_QSTR_receiver_buffer_size);
    // Parity is recognised by identity with the two constants; the default None matches neither
    // and leaves BUSIO_UART_PARITY_NONE.
    busio_uart_parity_t parity = BUSIO_UART_PARITY_NONE;
    if (args[ARG_parity].u_obj == KR_OBJ_FROM_PTR(&busio_uart_parity_even_obj)) {
        parity = BUSIO_UART_PARITY_EVEN;
    } else if (args[ARG_parity].u_obj == KR_OBJ_FROM_PTR(&busio_uart_parity_odd_obj)) {
        parity = BUSIO_UART_PARITY_ODD;
    }
    kr_int_t stop = kr_arg_validate_int_range(args[ARG_stop].u_int, 1, 2, KR_QSTR_stop);
    // Accepts integers as well as floats; the range is then tested by the same function as the
    // property setter uses.
    kr_float_t timeout = kr_obj_get_float(args[ARG_timeout].u_obj);
    validate_timeout(timeout);
    bool rs485_invert = args[ARG_rs485_invert].u_bool;
    // Created with the base type whatever was passed in. The finaliser runs __del__, which is
    // deinit in the table below, when the object is collected.
    busio_uart_obj_t *self = kr_obj_malloc_with_finaliser(busio_uart_obj_t, &busio_uart_type);
    (void)type;
    common_hal_busio_uart_construct(self, tx, rx, rts, cts, rs485_dir, rs485_invert, (uint32_t)args[ARG_baudrate].u_int,
                                    (uint8_t)bits, parity, (uint8_t)stop, timeout, (uint16_t)buffer_size, nullptr,
                                    false);
    return KR_OBJ_FROM_PTR(self);
}

// Uses native_uart and not live_uart, so a UART that is already deinitialised raises no error; the
// finaliser may well follow a deinit made by hand.
kr_obj_t busio_uart_obj_deinit(kr_obj_t self_in) {
    common_hal_busio_uart_deinit(native_uart(self_in));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(busio_uart_deinit_obj, busio_uart_obj_deinit);

// Drops what has been received but not yet read, so the next read returns only later bytes.
kr_obj_t busio_uart_obj_reset_input_buffer(kr_obj_t self_in) {
    common_hal_busio_uart_clear_rx_buffer(live_uart(self_in));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(busio_uart_reset_input_buffer_obj, busio_uart_obj_reset_input_buffer);

// Asks the driver each time and keeps no copy here, so the value follows what the driver reports
// after a change.
kr_obj_t busio_uart_obj_get_baudrate(kr_obj_t self_in) {
    return kr_obj_new_int_from_uint(common_hal_busio_uart_get_baudrate(live_uart(self_in)));
}
KR_DEFINE_CONST_FUN_OBJ_1(busio_uart_get_baudrate_obj, busio_uart_obj_get_baudrate);

// The liveness check comes before the conversion, so a deinitialised UART is reported even when
// the value is no integer.
kr_obj_t busio_uart_obj_set_baudrate(kr_obj_t self_in, kr_obj_t value) {
    busio_uart_obj_t *self = live_uart(self_in);
    common_hal_busio_uart_set_baudrate(self, (uint32_t)kr_obj_get_int(value));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(busio_uart_set_baudrate_obj, busio_uart_obj_set_baudrate);
KR_DEFINE_CONST_PROP_GETSET(busio_uart_baudrate_obj, busio_uart_get_baudrate_obj, busio_uart_set_baudrate_obj);

// Returns the driver's count of received bytes not yet read, the same count that decides
// readability in busio_uart_ioctl.
kr_obj_t busio_uart_obj_get_in_waiting(kr_obj_t self_in) {
    return kr_obj_new_int_from_uint(common_hal_busio_uart_rx_characters_available(live_uart(self_in)));
}
KR_DEFINE_CONST_FUN_OBJ_1(busio_uart_get_in_waiting_obj, busio_uart_obj_get_in_waiting);
KR_DEFINE_CONST_PROP_GET(busio_uart_in_waiting_obj, busio_uart_get_in_waiting_obj);

kr_obj_t busio_uart_obj_get_timeout(kr_obj_t self_in) {
    return kr_obj_new_float(common_hal_busio_uart_get_timeout(live_uart(self_in)));
}
KR_DEFINE_CONST_FUN_OBJ_1(busio_uart_get_timeout_obj, busio_uart_obj_get_timeout);

// The new value is validated before it is stored, so a refused one raises and leaves the old
// timeout in force.
kr_obj_t busio_uart_obj_set_timeout(kr_obj_t self_in, kr_obj_t value) {
    busio_uart_obj_t *self = live_uart(self_in);
    kr_float_t timeout = kr_obj_get_float(value);
    validate_timeout(timeout);
    common_hal_busio_uart_set_timeout(self, timeout);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(busio_uart_set_timeout_obj, busio_uart_obj_set_timeout);
KR_DEFINE_CONST_PROP_GETSET(busio_uart_timeout_obj, busio_uart_get_timeout_obj, busio_uart_set_timeout_obj);

// --- the stream record ---------------------------------------------------------------------------

// The driver's waits end early for a pending exception (a Ctrl-C) and leave it
// pending; it is raised here, inside the caller's try, rather than at a later
// check (not in the driver: the console's own reads of it must not raise).
kr_uint_t raise_pending_or(kr_uint_t n) {
    // The driver call is the argument of this function, so it has finished by now and is not cut
    // short; if an exception is raised, n is not returned.
    kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    return n;
}

// The stream functions behind read, readline and readinto arrive here. Liveness is tested first,
// so even a read of 0 bytes raises on a deinitialised UART.
kr_uint_t busio_uart_read(kr_obj_t self_in, void *buf, kr_uint_t size, int *errcode) {
    busio_uart_obj_t *self = live_uart(self_in);
    // Nothing is asked for, so the driver, which could otherwise wait for input, is not called.
    if (size == 0) {
        return 0;
    }
    return raise_pending_or(common_hal_busio_uart_read(self, (uint8_t *)buf, size, errcode));
}

// The driver's result, a count or the stream error value with errcode set, passes through
// unchanged unless a pending exception is raised instead.
kr_uint_t busio_uart_write(kr_obj_t self_in, const void *buf, kr_uint_t size, int *errcode) {
    busio_uart_obj_t *self = live_uart(self_in);
    return raise_pending_or(common_hal_busio_uart_write(self, (const uint8_t *)buf, size, errcode));
}

// Answers poll requests only; others are refused with EINVAL.
kr_uint_t busio_uart_ioctl(kr_obj_t self_in, kr_uint_t request, uintptr_t arg, int *errcode) {
    busio_uart_obj_t *self = live_uart(self_in);
    if (request != KR_STREAM_POLL) {
        *errcode = EINVAL;
        return KR_STREAM_ERROR;
    }
    // Starts with no events and adds only those that were asked for and are ready. Asked for both
    // with 3 bytes waiting and the transmitter not ready, it returns KR_STREAM_POLL_RD alone.
    kr_uint_t ret = 0;
    if ((arg & KR_STREAM_POLL_RD) != 0 && common_hal_busio_uart_rx_characters_available(self) > 0) {
        ret |= KR_STREAM_POLL_RD;
    }
    if ((arg & KR_STREAM_POLL_WR) != 0 && common_hal_busio_uart_ready_to_tx(self)) {
        ret |= KR_STREAM_POLL_WR;
    }
    return ret;
}

// The generic kr_stream functions in the table below find the driver through this record. It is
// filled by position, so its order must match the fields of kr_stream_p_t.
const kr_stream_p_t uart_stream_p = {0, busio_uart_read, busio_uart_write, busio_uart_ioctl, 0, 1, 0, 0};

// read, readline, readinto and write are the shared stream functions and not UART ones; they work
// only because the type also sets the protocol slot.
const kr_rom_map_elem_t busio_uart_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR___del__), KR_ROM_PTR(&busio_uart_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR_deinit), KR_ROM_PTR(&busio_uart_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR___enter__), KR_ROM_PTR(&kr_identity_obj)},
    {KR_ROM_QSTR(KR_QSTR___exit__), KR_ROM_PTR(&default___exit___obj)},
    {KR_ROM_QSTR(KR_QSTR_read), KR_ROM_PTR(&kr_stream_read_obj)},
    {KR_ROM_QSTR(KR_QSTR_readline), KR_ROM_PTR(&kr_stream_unbuffered_readline_obj)},
    {KR_ROM_QSTR(KR_QSTR_readinto), KR_ROM_PTR(&kr_stream_readinto_obj)},
    {KR_ROM_QSTR(KR_QSTR_write), KR_ROM_PTR(&kr_stream_write_obj)},
    {KR_ROM_QSTR(KR_QSTR_reset_input_buffer), KR_ROM_PTR(&busio_uart_reset_input_buffer_obj)},
    {KR_ROM_QSTR(KR_QSTR_baudrate), KR_ROM_PTR(&busio_uart_baudrate_obj)},
    {KR_ROM_QSTR(KR_QSTR_in_waiting), KR_ROM_PTR(&busio_uart_in_waiting_obj)},
    {KR_ROM_QSTR(KR_QSTR_timeout), KR_ROM_PTR(&busio_uart_timeout_obj)},
    {KR_ROM_QSTR(KR_QSTR_Parity), KR_ROM_PTR(&busio_uart_parity_type)},
};

}  // namespace

KR_DEFINE_CONST_DICT(busio_uart_locals_dict, busio_uart_locals_dict_table);

// KR_TF_ACCESSORS is needed for the baudrate, in_waiting and timeout properties. KR_TF_ITER_NEXT
// goes with the iterator slot, which lets a for loop take lines from the UART.
KR_DEFINE_CONST_OBJ_TYPE(busio_uart_type, KR_QSTR_UART, KR_TF_ACCESSORS | KR_TF_ITER_NEXT,
                         KR_SLOT(make_new, busio_uart_make_new), KR_SLOT_ITERNEXT(kr_stream_unbuffered_iter),
                         KR_SLOT(protocol, &uart_stream_p),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&busio_uart_locals_dict));
