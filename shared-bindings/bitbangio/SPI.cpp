// bitbangio.SPI: the constructor, deinit and the context manager pair,
// configure's checks, the lock and the three transfers over buffer windows.
// configure and the transfers refuse a deinitialised or unlocked bus before
// they parse anything; an empty window moves nothing.
#include "shared-module/bitbangio/SPI.h"

#include <cerrno>

#include "py/argcheck.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "shared-bindings/util.h"
#include "shared/runtime/buffer_helper.h"
#include "shared/runtime/context_manager_helpers.h"

namespace {

// The value is 2^31 - 1, the largest int32_t, so the default for an omitted end survives the
// narrowing casts in the transfer methods unchanged.
constexpr kr_int_t END_DEFAULT = 2147483647;
constexpr kr_int_t DEFAULT_BAUDRATE = 100000;

bitbangio_spi_obj_t *to_spi(kr_obj_t self_in) { return (bitbangio_spi_obj_t *)KR_OBJ_TO_PTR(self_in); }

// Raises instead of returning a status, so code after the call can assume a live bus.
void check_for_deinit(bitbangio_spi_obj_t *self) {
    if (shared_module_bitbangio_spi_deinited(self)) {
        raise_deinited_error();
    }
}

// Tests only whether the lock is held. It is called after check_for_deinit, so a dead bus is
// reported as such and not as an unlocked one.
void check_lock(bitbangio_spi_obj_t *self) {
    if (!shared_module_bitbangio_spi_has_lock(self)) {
        kr_raise_RuntimeError(KR_ERROR_TEXT("Function requires lock"));
    }
}

// The common entry of configure and the three transfers. They call it before parsing, so a missing
// lock is reported ahead of a wrong argument.
bitbangio_spi_obj_t *locked_spi(kr_obj_t self_in) {
    bitbangio_spi_obj_t *self = to_spi(self_in);
    check_for_deinit(self);
    check_lock(self);
    return self;
}

// Called after a transfer with its success flag. If the transfer failed and an interrupt is
// pending as well, the interrupt is raised and the EIO is never reached.
void check_done(bool ok) {
    // A Ctrl-C typed during the transfer (its busy waits serve the console)
    // is raised here, inside the caller's try, before the result.
    kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    if (!ok) {
        kr_raise_OSError(EIO);
    }
}

// MOSI and MISO default to None and are passed on in that form, so whether a given combination of
// pins is acceptable is left to the construct call.
kr_obj_t bitbangio_spi_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *all_args) {
    enum { ARG_clock, ARG_MOSI, ARG_MISO, ARG_COUNT };
    static const kr_arg_t allowed_args[ARG_COUNT] = {
        {KR_QSTR_clock, KR_ARG_REQUIRED | KR_ARG_OBJ, {}},
        {KR_QSTR_MOSI, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
        {KR_QSTR_MISO, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
    };
    kr_arg_val_t args[ARG_COUNT];
    kr_arg_parse_all_kw_array(n_args, n_kw, all_args, ARG_COUNT, allowed_args, args);
    // The finaliser pairs with the __del__ entry of the locals table, so a collected bus goes
    // through deinit.
    bitbangio_spi_obj_t *self = kr_obj_malloc_with_finaliser(bitbangio_spi_obj_t, type);
    shared_module_bitbangio_spi_construct(self, args[ARG_clock].u_obj, args[ARG_MOSI].u_obj, args[ARG_MISO].u_obj);
    return KR_OBJ_FROM_PTR(self);
}

// Runs without a deinit check, because __del__ may arrive here after an explicit deinit. The
// shared function must accept a second call.
kr_obj_t bitbangio_spi_obj_deinit(kr_obj_t self_in) {
    shared_module_bitbangio_spi_deinit(to_spi(self_in));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(bitbangio_spi_deinit_obj, bitbangio_spi_obj_deinit);

// Sets all four parameters at once. An omitted one returns to its default and does not keep its
// earlier value: after configure(polarity=1), a call of configure(baudrate=500000) puts polarity
// back to 0.
kr_obj_t bitbangio_spi_configure(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_baudrate, ARG_polarity, ARG_phase, ARG_bits, ARG_COUNT };
    static const kr_arg_t allowed_args[ARG_COUNT] = {
        {KR_QSTR_baudrate, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = DEFAULT_BAUDRATE}},
        {KR_QSTR_polarity, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 0}},
        {KR_QSTR_phase, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 0}},
        {KR_QSTR_bits, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 8}},
    };
    bitbangio_spi_obj_t *self = locked_spi(pos_args[0]);
    kr_arg_val_t args[ARG_COUNT];
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ARG_COUNT, allowed_args, args);
    // The four checks run before anything is stored, so a refused call leaves the earlier settings
    // in place. They also make the narrowing casts below harmless: baudrate is at least 1,
    // polarity and phase are 0 or 1, giving the four usual SPI clock modes, and bits is 8 or 9.
    kr_int_t baudrate = kr_arg_validate_int_min(args[ARG_baudrate].u_int, 1, KR_QSTR_baudrate);
    kr_int_t polarity = kr_arg_validate_int_range(args[ARG_polarity].u_int, 0, 1, KR_QSTR_polarity);
    kr_int_t phase = kr_arg_validate_int_range(args[ARG_phase].u_int, 0, 1, KR_QSTR_phase);
    kr_int_t bits = kr_arg_validate_int_range(args[ARG_bits].u_int, 8, 9, KR_QSTR_bits);
    shared_module_bitbangio_spi_configure(self, (uint32_t)baudrate, (uint8_t)polarity, (uint8_t)phase, (uint8_t)bits);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_KW(bitbangio_spi_configure_obj, 1, bitbangio_spi_configure);

// Needs a live bus but no lock. When the lock is already taken the result is False, not an
// exception.
kr_obj_t bitbangio_spi_obj_try_lock(kr_obj_t self_in) {
    bitbangio_spi_obj_t *self = to_spi(self_in);
    check_for_deinit(self);
    return kr_obj_new_bool(shared_module_bitbangio_spi_try_lock(self));
}
KR_DEFINE_CONST_FUN_OBJ_1(bitbangio_spi_try_lock_obj, bitbangio_spi_obj_try_lock);

// Checks for deinit only; holding the lock is not verified before it is released.
kr_obj_t bitbangio_spi_obj_unlock(kr_obj_t self_in) {
    bitbangio_spi_obj_t *self = to_spi(self_in);
    check_for_deinit(self);
    shared_module_bitbangio_spi_unlock(self);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(bitbangio_spi_unlock_obj, bitbangio_spi_obj_unlock);

// buffer, start, end, write_value: write takes the first three.
enum { ARG_buffer, ARG_start, ARG_end, ARG_write_value, ARG_COUNT };
// One table serves write and readinto. write passes ARG_write_value, which is 3, as the row count,
// so write_value must stay the last row; a new row after it would be invisible to write, and one
// before it would become an argument of write.
const kr_arg_t buffer_args[ARG_COUNT] = {
    {KR_QSTR_buffer, KR_ARG_REQUIRED | KR_ARG_OBJ, {}},
    {KR_QSTR_start, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 0}},
    {KR_QSTR_end, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = END_DEFAULT}},
    {KR_QSTR_write_value, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 0}},
};

kr_obj_t bitbangio_spi_write(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    bitbangio_spi_obj_t *self = locked_spi(pos_args[0]);
    // Three slots are enough, since the parser is told to fill just the rows before write_value.
    kr_arg_val_t args[ARG_write_value];
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ARG_write_value, buffer_args, args);
    size_t len;
    // buffer_slice stores the window's length in len. Read access is sufficient, so immutable
    // bytes can be sent.
    const uint8_t *data = (const uint8_t *)buffer_slice(args[ARG_buffer].u_obj, (int32_t)args[ARG_start].u_int,
                                                        (int32_t)args[ARG_end].u_int, KR_BUF_READ, &len);
    // An empty window skips check_done as well, so this path neither touches the bus nor handles
    // pending interrupts.
    if (len != 0) {
        check_done(shared_module_bitbangio_spi_write(self, data, len));
    }
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_KW(bitbangio_spi_write_obj, 1, bitbangio_spi_write);

// SPI shifts a byte out for each byte it shifts in, so write_value supplies what is sent during
// the read.
kr_obj_t bitbangio_spi_readinto(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    bitbangio_spi_obj_t *self = locked_spi(pos_args[0]);
    kr_arg_val_t args[ARG_COUNT];
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ARG_COUNT, buffer_args, args);
    size_t len;
    // The window is requested with KR_BUF_WRITE because the received bytes are stored directly
    // into the caller's buffer.
    uint8_t *data = (uint8_t *)buffer_slice(args[ARG_buffer].u_obj, (int32_t)args[ARG_start].u_int,
                                            (int32_t)args[ARG_end].u_int, KR_BUF_WRITE, &len);
    if (len != 0) {
        // write_value is not range checked; only its low eight bits count. Thus 256 sends 0, and
        // 511 and -1 both send 255.
        check_done(shared_module_bitbangio_spi_read(self, data, len, (uint8_t)(args[ARG_write_value].u_int & 0xFF)));
    }
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_KW(bitbangio_spi_readinto_obj, 1, bitbangio_spi_readinto);

// Equal windows of two buffers (or one buffer twice), exchanged byte by byte.
kr_obj_t bitbangio_spi_write_readinto(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_out_buffer, ARG_in_buffer, ARG_out_start, ARG_out_end, ARG_in_start, ARG_in_end, ARG_N };
    static const kr_arg_t allowed_args[ARG_N] = {
        {KR_QSTR_out_buffer, KR_ARG_REQUIRED | KR_ARG_OBJ, {}},
        {KR_QSTR_in_buffer, KR_ARG_REQUIRED | KR_ARG_OBJ, {}},
        {KR_QSTR_out_start, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 0}},
        {KR_QSTR_out_end, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = END_DEFAULT}},
        {KR_QSTR_in_start, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 0}},
        {KR_QSTR_in_end, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = END_DEFAULT}},
    };
    // The lock is verified before the two buffers are even parsed, as in the other transfers.
    bitbangio_spi_obj_t *self = locked_spi(pos_args[0]);
    kr_arg_val_t args[ARG_N];
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ARG_N, allowed_args, args);
    size_t out_len, in_len;
    // The outgoing window needs read access only, whereas the incoming one below must be writable.
    const uint8_t *out = (const uint8_t *)buffer_slice(args[ARG_out_buffer].u_obj, (int32_t)args[ARG_out_start].u_int,
                                                       (int32_t)args[ARG_out_end].u_int, KR_BUF_READ, &out_len);
    uint8_t *in = (uint8_t *)buffer_slice(args[ARG_in_buffer].u_obj, (int32_t)args[ARG_in_start].u_int,
                                          (int32_t)args[ARG_in_end].u_int, KR_BUF_WRITE, &in_len);
    // The windows are compared after both have been resolved and before any clock edge, so 4 bytes
    // out against 3 bytes in raises with nothing transferred.
    if (out_len != in_len) {
        kr_raise_ValueError(KR_ERROR_TEXT("buffer slices must be of equal length"));
    }
    // Testing one length covers both, because they are known to be equal here.
    if (out_len != 0) {
        check_done(shared_module_bitbangio_spi_transfer(self, out, in, out_len));
    }
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_KW(bitbangio_spi_write_readinto_obj, 1, bitbangio_spi_write_readinto);

// __del__ shares the deinit object, and __enter__ is the identity function. A with block therefore
// manages the bus's lifetime but does not lock it; try_lock is still required before configure or
// a transfer.
const kr_rom_map_elem_t bitbangio_spi_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_deinit), KR_ROM_PTR(&bitbangio_spi_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR___del__), KR_ROM_PTR(&bitbangio_spi_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR___enter__), KR_ROM_PTR(&kr_identity_obj)},
    {KR_ROM_QSTR(KR_QSTR___exit__), KR_ROM_PTR(&default___exit___obj)},
    {KR_ROM_QSTR(KR_QSTR_configure), KR_ROM_PTR(&bitbangio_spi_configure_obj)},
    {KR_ROM_QSTR(KR_QSTR_try_lock), KR_ROM_PTR(&bitbangio_spi_try_lock_obj)},
    {KR_ROM_QSTR(KR_QSTR_unlock), KR_ROM_PTR(&bitbangio_spi_unlock_obj)},
    {KR_ROM_QSTR(KR_QSTR_readinto), KR_ROM_PTR(&bitbangio_spi_readinto_obj)},
    {KR_ROM_QSTR(KR_QSTR_write), KR_ROM_PTR(&bitbangio_spi_write_obj)},
    {KR_ROM_QSTR(KR_QSTR_write_readinto), KR_ROM_PTR(&bitbangio_spi_write_readinto_obj)},
};

}  // namespace

KR_DEFINE_CONST_DICT(bitbangio_spi_locals_dict, bitbangio_spi_locals_dict_table);

KR_DEFINE_CONST_OBJ_TYPE(bitbangio_spi_type, KR_QSTR_SPI, 0, KR_SLOT(make_new, bitbangio_spi_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&bitbangio_spi_locals_dict));
