// The I2C bus classes' shared methods: guards, argument tables, buffer
// windows and the error of a failed transfer.
#include "shared-bindings/i2c_methods.h"

#include "py/argcheck.h"
#include "py/objlist.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "shared-bindings/util.h"
#include "shared/runtime/buffer_helper.h"

namespace {

// Addresses a scan probes.
constexpr int SCAN_FIRST = 0x08;
// The loop bound is inclusive, so a scan makes 112 probes. The 7-bit addresses below 0x08 and
// above 0x77 are reserved by the I2C standard.
constexpr int SCAN_LAST = 0x77;
// The largest int32_t, standing for "to the end of the buffer". window() narrows the bounds to
// int32_t, and this value passes through that cast unchanged.
constexpr kr_int_t END_DEFAULT = 2147483647;

// Common ending of the three transfers: 0 returns quietly, a positive number becomes an OSError.
// An exception raised by the pending work wins over the transfer's own error.
void check_result(int error) {
    // A Ctrl-C typed during the transfer (the driver's waits serve the
    // console) is raised here, inside the caller's try, before the result.
    kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    if (error != 0) {
        kr_raise_OSError(error);
    }
}

// address, buffer, start, end: the arguments of readfrom_into and writeto.
enum { ARG_address, ARG_buffer, ARG_start, ARG_end, ARG_COUNT };
// Shared by readfrom_into and writeto; the rows must keep the order of the enum above. start and
// end are keyword-only, so a third positional argument is refused.
const kr_arg_t buffer_args[ARG_COUNT] = {
    {KR_QSTR_address, KR_ARG_REQUIRED | KR_ARG_INT, {}},
    {KR_QSTR_buffer, KR_ARG_REQUIRED | KR_ARG_OBJ, {}},
    {KR_QSTR_start, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 0}},
    {KR_QSTR_end, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = END_DEFAULT}},
};

// Returns a pointer into the caller's buffer and stores the window's length in len. flags says
// whether the buffer must be readable or writable, so a read from the bus needs KR_BUF_WRITE.
void *window(kr_obj_t buffer, kr_int_t start, kr_int_t end, kr_uint_t flags, size_t *len) {
    return buffer_slice(buffer, (int32_t)start, (int32_t)end, flags, len);
}

}  // namespace

void i2c_methods_check_deinit(const i2c_methods &m, kr_obj_t self) {
    if (m.deinited(self)) {
        raise_deinited_error();
    }
}

// The deinit check comes first, so has_lock is never asked about a bus that has been shut down,
// and the caller gets the more telling error.
void i2c_methods_check_lock(const i2c_methods &m, kr_obj_t self) {
    i2c_methods_check_deinit(m, self);
    if (!m.has_lock(self)) {
        kr_raise_RuntimeError(KR_ERROR_TEXT("Function requires lock"));
    }
}

// The address is converted only after the guards have passed, so an unlocked bus is reported
// before a bad address.
kr_obj_t i2c_methods_probe(const i2c_methods &m, kr_obj_t self, kr_obj_t address) {
    i2c_methods_check_lock(m, self);
    return kr_obj_new_bool(m.probe(self, (uint8_t)kr_obj_get_int(address)));
}

// The lock is checked once, ahead of the loop, and not between probes. When no device answers, the
// result is an empty list, not an error.
kr_obj_t i2c_methods_scan(const i2c_methods &m, kr_obj_t self) {
    i2c_methods_check_lock(m, self);
    kr_obj_t list = kr_obj_new_list(0, nullptr);
    for (int addr = SCAN_FIRST; addr <= SCAN_LAST; addr++) {
        if (m.probe(self, (uint8_t)addr)) {
            kr_obj_list_append(list, KR_OBJ_NEW_SMALL_INT(addr));
        }
    }
    return list;
}

kr_obj_t i2c_methods_readfrom_into(const i2c_methods &m, size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    i2c_methods_check_lock(m, pos_args[0]);
    kr_arg_val_t args[ARG_COUNT];
    // Slot 0 is the bus object, already used by the guard, so parsing begins at the address.
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ARG_COUNT, buffer_args, args);
    size_t len;
    uint8_t *data = (uint8_t *)window(args[ARG_buffer].u_obj, args[ARG_start].u_int, args[ARG_end].u_int,
                                      KR_BUF_WRITE, &len);
    // Checks the window, not the whole buffer: a long buffer with start equal to end is refused
    // too.
    kr_arg_validate_length_min(len, 1, KR_QSTR_buffer);
    // The driver writes straight into the caller's buffer, so the method returns None and the
    // bytes are found there.
    check_result(m.read(pos_args[0], (uint16_t)args[ARG_address].u_int, data, len));
    return kr_const_none;
}

// Follows readfrom_into step by step but asks for a readable buffer and sets no minimum length.
kr_obj_t i2c_methods_writeto(const i2c_methods &m, size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    i2c_methods_check_lock(m, pos_args[0]);
    kr_arg_val_t args[ARG_COUNT];
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ARG_COUNT, buffer_args, args);
    size_t len;
    const uint8_t *data = (const uint8_t *)window(args[ARG_buffer].u_obj, args[ARG_start].u_int, args[ARG_end].u_int,
                                                  KR_BUF_READ, &len);
    check_result(m.write(pos_args[0], (uint16_t)args[ARG_address].u_int, data, len));
    return kr_const_none;
}

kr_obj_t i2c_methods_writeto_then_readfrom(const i2c_methods &m, size_t n_args, const kr_obj_t *pos_args,
                                           kr_map_t *kw_args) {
    // These enumerators hide the file-level ones of the same name inside this function, so
    // ARG_address here indexes allowed_args and not buffer_args.
    enum { ARG_address, ARG_out_buffer, ARG_in_buffer, ARG_out_start, ARG_out_end, ARG_in_start, ARG_in_end, ARG_N };
    static const kr_arg_t allowed_args[ARG_N] = {
        {KR_QSTR_address, KR_ARG_REQUIRED | KR_ARG_INT, {}},
        {KR_QSTR_out_buffer, KR_ARG_REQUIRED | KR_ARG_OBJ, {}},
        {KR_QSTR_in_buffer, KR_ARG_REQUIRED | KR_ARG_OBJ, {}},
        {KR_QSTR_out_start, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 0}},
        {KR_QSTR_out_end, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = END_DEFAULT}},
        {KR_QSTR_in_start, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 0}},
        {KR_QSTR_in_end, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = END_DEFAULT}},
    };
    i2c_methods_check_lock(m, pos_args[0]);
    kr_arg_val_t args[ARG_N];
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ARG_N, allowed_args, args);
    size_t out_len, in_len;
    const uint8_t *out = (const uint8_t *)window(args[ARG_out_buffer].u_obj, args[ARG_out_start].u_int,
                                                 args[ARG_out_end].u_int, KR_BUF_READ, &out_len);
    uint8_t *in = (uint8_t *)window(args[ARG_in_buffer].u_obj, args[ARG_in_start].u_int, args[ARG_in_end].u_int,
                                    KR_BUF_WRITE, &in_len);
    // Only the read window needs at least one byte; an empty out window is passed on as it is.
    // Both windows are resolved before this point, so a bad buffer or a short window is reported
    // with nothing sent.
    kr_arg_validate_length_min(in_len, 1, m.in_window_name);
    // Both halves go to the driver in a single call, so no Python code runs between the write and
    // the read.
    check_result(m.write_read(pos_args[0], (uint16_t)args[ARG_address].u_int, out, out_len, in, in_len));
    return kr_const_none;
}
