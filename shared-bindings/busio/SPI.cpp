// busio.SPI: argument checks, the lock discipline, buffer slices, and the
// waiting lock and bus check other native modules use.
#include "shared-bindings/busio/SPI.h"

#include "py/argcheck.h"
#include "py/objint.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/util.h"
#include "shared/runtime/buffer_helper.h"
#include "shared/runtime/context_manager_helpers.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"

namespace {

// The default for every end argument: the largest int32_t, beyond the length of a real buffer, so
// that leaving end out means up to the end of the buffer. It relies on buffer_slice to clip it to
// the length.
constexpr int32_t END_DEFAULT = 2147483647;

// Casts without looking at the type, which suits self in a method call. A bus that arrives as an
// ordinary argument goes through validate_obj_is_spi_bus instead.
busio_spi_obj_t *spi_of(kr_obj_t self_in) { return (busio_spi_obj_t *)KR_OBJ_TO_PTR(self_in); }

// Returns only for a live bus; the raise leaves the calling method at once, so callers need no
// result to test.
void check_for_deinit(busio_spi_obj_t *self) {
    if (common_hal_busio_spi_deinited(self)) {
        raise_deinited_error();
    }
}

// Tests for the lock but does not take it: the script must have had True from try_lock before it
// calls a method that uses this check.
void check_lock(busio_spi_obj_t *self) {
    if (!common_hal_busio_spi_has_lock(self)) {
        kr_raise_RuntimeError(KR_ERROR_TEXT("Function requires lock"));
    }
}

// Both guards, deinit first.
busio_spi_obj_t *locked_spi(kr_obj_t self_in) {
    busio_spi_obj_t *self = spi_of(self_in);
    // In this order a script using a released bus is told that it is deinitialised, rather than
    // being told to take a lock that would not help.
    check_for_deinit(self);
    check_lock(self);
    return self;
}

// Only clock is required by the parser; the rule that at least one data pin is needed is applied
// by hand below. The object takes the type it was called with.
kr_obj_t busio_spi_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *all_args) {
    enum { ARG_clock, ARG_MOSI, ARG_MISO, ARG_half_duplex, ARG_COUNT };
    static const kr_arg_t busio_spi_make_new_args[ARG_COUNT] = {
        {KR_QSTR_clock, KR_ARG_REQUIRED | KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_MOSI, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
        {KR_QSTR_MISO, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
        {KR_QSTR_half_duplex, KR_ARG_KW_ONLY | KR_ARG_BOOL, {.u_bool = false}},
    };
    kr_arg_val_t args[ARG_COUNT];
    kr_arg_parse_all_kw_array(n_args, n_kw, all_args, ARG_COUNT, busio_spi_make_new_args, args);
    // Pin checks come before the allocation, so a refused pin raises with nothing to undo. A data
    // pin given as None comes back as a null pointer, which the test below and the driver use to
    // mean not connected.
    const mcu_pin_obj_t *clock = validate_obj_is_free_pin(args[ARG_clock].u_obj, KR_QSTR_clock);
    const mcu_pin_obj_t *mosi = validate_obj_is_free_pin_or_none(args[ARG_MOSI].u_obj, KR_QSTR_mosi);
    const mcu_pin_obj_t *miso = validate_obj_is_free_pin_or_none(args[ARG_MISO].u_obj, KR_QSTR_miso);
    // One data line is enough, for a bus that only sends or only receives; a clock alone could
    // carry nothing.
    if (mosi == nullptr && miso == nullptr) {
        kr_raise_ValueError(KR_ERROR_TEXT("Must provide MISO or MOSI pin"));
    }
    // With the finaliser, collecting a forgotten bus runs __del__, which is deinit in the table
    // below.
    busio_spi_obj_t *self = kr_obj_malloc_with_finaliser(busio_spi_obj_t, type);
    common_hal_busio_spi_construct(self, clock, mosi, miso, args[ARG_half_duplex].u_bool);
    return KR_OBJ_FROM_PTR(self);
}

// Skips both guards, so it works without the lock and may be repeated, for example by hand and
// then again from the finaliser.
kr_obj_t busio_spi_obj_deinit(kr_obj_t self_in) {
    common_hal_busio_spi_deinit(spi_of(self_in));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(busio_spi_deinit_obj, busio_spi_obj_deinit);

// The guards run before the arguments are parsed, so a call without the lock raises RuntimeError
// even when its arguments are wrong too.
kr_obj_t busio_spi_configure(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_baudrate, ARG_polarity, ARG_phase, ARG_bits, ARG_COUNT };
    // An omitted setting goes back to its default instead of keeping its present value:
    // configure(baudrate=1000000) followed by configure(phase=1) leaves the driver asked for
    // 100000 again.
    static const kr_arg_t busio_spi_configure_args[ARG_COUNT] = {
        {KR_QSTR_baudrate, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 100000}},
        {KR_QSTR_polarity, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 0}},
        {KR_QSTR_phase, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 0}},
        {KR_QSTR_bits, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 8}},
    };
    busio_spi_obj_t *self = locked_spi(pos_args[0]);
    kr_arg_val_t args[ARG_COUNT];
    // Steps over self at index 0, so the rows above describe only what the script wrote in the
    // parentheses.
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ARG_COUNT, busio_spi_configure_args, args);
    // The range test works on the full integer and the narrowing comes after it. A polarity of 256
    // is therefore refused, where casting first would have turned it into a valid 0.
    uint8_t polarity = (uint8_t)kr_arg_validate_int_range(args[ARG_polarity].u_int, 0, 1, KR_QSTR_polarity);
    uint8_t phase = (uint8_t)kr_arg_validate_int_range(args[ARG_phase].u_int, 0, 1, KR_QSTR_phase);
    uint8_t bits = (uint8_t)kr_arg_validate_int_range(args[ARG_bits].u_int, 8, 9, KR_QSTR_bits);
    // The driver reports only true or false, so whatever went wrong reaches the script as the same
    // OSError(5).
    if (!common_hal_busio_spi_configure(self, (uint32_t)args[ARG_baudrate].u_int, polarity, phase, bits)) {
        kr_raise_OSError(5);
    }
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_KW(busio_spi_configure_obj, 1, busio_spi_configure);

// Makes a single attempt and returns the driver's answer to the script; native code that wants to
// wait uses common_hal_busio_spi_wait_for_lock.
kr_obj_t busio_spi_obj_try_lock(kr_obj_t self_in) {
    return kr_obj_new_bool(common_hal_busio_spi_try_lock(spi_of(self_in)));
}
KR_DEFINE_CONST_FUN_OBJ_1(busio_spi_try_lock_obj, busio_spi_obj_try_lock);

// Checks only that the bus is live; whether the lock was held is not tested here but left to the
// driver.
kr_obj_t busio_spi_obj_unlock(kr_obj_t self_in) {
    busio_spi_obj_t *self = spi_of(self_in);
    check_for_deinit(self);
    common_hal_busio_spi_unlock(self);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(busio_spi_unlock_obj, busio_spi_obj_unlock);

// Sends buffer[start:end]. The lock is checked first, so even a call with an empty slice raises
// when the bus is not locked.
kr_obj_t busio_spi_write(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_buffer, ARG_start, ARG_end, ARG_COUNT };
    static const kr_arg_t busio_spi_write_args[ARG_COUNT] = {
        {KR_QSTR_buffer, KR_ARG_REQUIRED | KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_start, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 0}},
        {KR_QSTR_end, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = END_DEFAULT}},
    };
    busio_spi_obj_t *self = locked_spi(pos_args[0]);
    kr_arg_val_t args[ARG_COUNT];
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ARG_COUNT, busio_spi_write_args, args);
    size_t len;
    // KR_BUF_READ asks only for readable memory, so an immutable bytes object will do; the methods
    // that receive ask for KR_BUF_WRITE.
    const uint8_t *data = (const uint8_t *)buffer_slice(args[ARG_buffer].u_obj, args[ARG_start].u_int,
                                                        args[ARG_end].u_int, KR_BUF_READ, &len);
    // An empty slice succeeds without reaching the driver: with a 4-byte buffer and start=4 there
    // is nothing left, len is 0 and None is returned.
    if (len == 0) {
        return kr_const_none;
    }
    if (!common_hal_busio_spi_write(self, data, len)) {
        kr_raise_OSError(5);
    }
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_KW(busio_spi_write_obj, 1, busio_spi_write);

// Fills buffer[start:end] in place and returns None; the bytes outside the slice are not handed to
// the driver.
kr_obj_t busio_spi_readinto(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_buffer, ARG_start, ARG_end, ARG_write_value, ARG_COUNT };
    static const kr_arg_t busio_spi_readinto_args[ARG_COUNT] = {
        {KR_QSTR_buffer, KR_ARG_REQUIRED | KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_start, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 0}},
        {KR_QSTR_end, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = END_DEFAULT}},
        {KR_QSTR_write_value, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 0}},
    };
    busio_spi_obj_t *self = locked_spi(pos_args[0]);
    kr_arg_val_t args[ARG_COUNT];
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ARG_COUNT, busio_spi_readinto_args, args);
    size_t len;
    // The pointer already includes the start offset and len is the size of the slice, so the
    // driver needs no knowledge of start or end.
    uint8_t *data = (uint8_t *)buffer_slice(args[ARG_buffer].u_obj, args[ARG_start].u_int, args[ARG_end].u_int,
                                            KR_BUF_WRITE, &len);
    if (len == 0) {
        return kr_const_none;
    }
    // write_value, the byte to send while receiving, is narrowed to its low eight bits: 0x1FF goes
    // to the driver as 0xFF.
    if (!common_hal_busio_spi_read(self, data, len, (uint8_t)args[ARG_write_value].u_int)) {
        kr_raise_OSError(5);
    }
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_KW(busio_spi_readinto_obj, 1, busio_spi_readinto);

// Sends one slice while receiving into another. The two may start at different offsets, but must
// be equally long because the driver takes a single length for both.
kr_obj_t busio_spi_write_readinto(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_out_buffer, ARG_in_buffer, ARG_out_start, ARG_out_end, ARG_in_start, ARG_in_end, ARG_COUNT };
    static const kr_arg_t busio_spi_write_readinto_args[ARG_COUNT] = {
        {KR_QSTR_out_buffer, KR_ARG_REQUIRED | KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_in_buffer, KR_ARG_REQUIRED | KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_out_start, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 0}},
        {KR_QSTR_out_end, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = END_DEFAULT}},
        {KR_QSTR_in_start, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 0}},
        {KR_QSTR_in_end, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = END_DEFAULT}},
    };
    busio_spi_obj_t *self = locked_spi(pos_args[0]);
    kr_arg_val_t args[ARG_COUNT];
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ARG_COUNT, busio_spi_write_readinto_args, args);
    size_t out_len, in_len;
    const uint8_t *out = (const uint8_t *)buffer_slice(args[ARG_out_buffer].u_obj, args[ARG_out_start].u_int,
                                                       args[ARG_out_end].u_int, KR_BUF_READ, &out_len);
    uint8_t *in = (uint8_t *)buffer_slice(args[ARG_in_buffer].u_obj, args[ARG_in_start].u_int,
                                          args[ARG_in_end].u_int, KR_BUF_WRITE, &in_len);
    // The slices are compared, not the buffers: out 0 to 4 with in 2 to 6 gives 4 and 4 and is
    // accepted, while out 0 to 4 with in 0 to 3 raises before a byte is moved.
    if (out_len != in_len) {
        kr_raise_ValueError(KR_ERROR_TEXT("buffer slices must be of equal length"));
    }
    // The lengths are known to be equal here, so testing one covers both.
    if (out_len == 0) {
        return kr_const_none;
    }
    if (!common_hal_busio_spi_transfer(self, out, in, out_len)) {
        kr_raise_OSError(5);
    }
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_KW(busio_spi_write_readinto_obj, 1, busio_spi_write_readinto);

// The unsigned frequency: a rate above 2^30 - 1 is no small integer.
kr_obj_t busio_spi_obj_get_frequency(kr_obj_t self_in) {
    busio_spi_obj_t *self = spi_of(self_in);
    // Only the deinit check is made, so the frequency can be read without holding the lock.
    check_for_deinit(self);
    return kr_obj_new_int_from_uint(common_hal_busio_spi_get_frequency(self));
}
KR_DEFINE_CONST_FUN_OBJ_1(busio_spi_get_frequency_obj, busio_spi_obj_get_frequency);
// Built with a getter alone, which makes frequency read-only; configure is the way to change it.
KR_DEFINE_CONST_PROP_GET(busio_spi_frequency_obj, busio_spi_get_frequency_obj);

const kr_rom_map_elem_t busio_spi_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_deinit), KR_ROM_PTR(&busio_spi_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR___del__), KR_ROM_PTR(&busio_spi_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR___enter__), KR_ROM_PTR(&kr_identity_obj)},
    {KR_ROM_QSTR(KR_QSTR___exit__), KR_ROM_PTR(&default___exit___obj)},
    {KR_ROM_QSTR(KR_QSTR_configure), KR_ROM_PTR(&busio_spi_configure_obj)},
    {KR_ROM_QSTR(KR_QSTR_try_lock), KR_ROM_PTR(&busio_spi_try_lock_obj)},
    {KR_ROM_QSTR(KR_QSTR_unlock), KR_ROM_PTR(&busio_spi_unlock_obj)},
    {KR_ROM_QSTR(KR_QSTR_readinto), KR_ROM_PTR(&busio_spi_readinto_obj)},
    {KR_ROM_QSTR(KR_QSTR_write), KR_ROM_PTR(&busio_spi_write_obj)},
    {KR_ROM_QSTR(KR_QSTR_write_readinto), KR_ROM_PTR(&busio_spi_write_readinto_obj)},
    {KR_ROM_QSTR(KR_QSTR_frequency), KR_ROM_PTR(&busio_spi_frequency_obj)},
};
KR_DEFINE_CONST_DICT(busio_spi_locals_dict, busio_spi_locals_dict_table);

}  // namespace

// KR_TF_ACCESSORS belongs with the frequency entry: it tells attribute lookup that the table holds
// a property whose getter must be run.
KR_DEFINE_CONST_OBJ_TYPE(busio_spi_type, KR_QSTR_SPI, KR_TF_ACCESSORS, KR_SLOT(make_new, busio_spi_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&busio_spi_locals_dict));

// The type check comes before the cast because a native caller may have been given any Python
// object here.
busio_spi_obj_t *validate_obj_is_spi_bus(kr_obj_t obj, qstr arg_name) {
    return (busio_spi_obj_t *)KR_OBJ_TO_PTR(kr_arg_validate_type(obj, &busio_spi_type, arg_name));
}

// On true the caller holds the lock and must release it; on false it holds nothing.
bool common_hal_busio_spi_wait_for_lock(busio_spi_obj_t *self, uint32_t timeout_ms) {
    // The sum is made in 64 bits, so adding the timeout does not wrap.
    uint64_t deadline = supervisor_ticks_ms64() + timeout_ms;
    for (;;) {
        // The deadline is tested before the try. Called at tick 1000 with 200, it keeps trying
        // while the tick is below 1200; with 0 the deadline is 1000 already, and it returns false
        // without a try.
        if (supervisor_ticks_ms64() >= deadline) {
            return false;
        }
        // Looked at before the try, so that a pending exception never leaves the caller unwinding
        // with a lock it has just gained.
        if (kr_hal_is_interrupted()) {
            return false;
        }
        if (common_hal_busio_spi_try_lock(self)) {
            return true;
        }
        // Without this, background work would stand still for as long as the loop waits.
        background_callback_run_all();
    }
}
