// The busio.I2C class: construction from two pins, deinit and the context
// manager pair, the lock, probe, scan and the three transfers over buffer
// slices. Every method but deinit refuses a deinitialised bus first, and
// those that touch the bus refuse a caller without the lock before they look
// at their arguments.
#include "ports/zephyr-fl/common-hal/busio/I2C.h"

#include "py/argcheck.h"
#include "py/objlist.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/util.h"
#include "shared/runtime/buffer_helper.h"
#include "shared/runtime/context_manager_helpers.h"

namespace {

// Addresses a scan probes.
constexpr int SCAN_FIRST = 0x08;
constexpr int SCAN_LAST = 0x77;
constexpr kr_int_t END_DEFAULT = 2147483647;

busio_i2c_obj_t *to_i2c(kr_obj_t self_in) { return (busio_i2c_obj_t *)KR_OBJ_TO_PTR(self_in); }

void check_for_deinit(busio_i2c_obj_t *self) {
    if (common_hal_busio_i2c_deinited(self)) {
        raise_deinited_error();
    }
}

void check_lock(busio_i2c_obj_t *self) {
    if (!common_hal_busio_i2c_has_lock(self)) {
        kr_raise_RuntimeError(KR_ERROR_TEXT("Function requires lock"));
    }
}

// The live, locked bus of a method that moves data.
busio_i2c_obj_t *locked_i2c(kr_obj_t self_in) {
    busio_i2c_obj_t *self = to_i2c(self_in);
    check_for_deinit(self);
    check_lock(self);
    return self;
}

void check_result(kr_negative_errno_t r) {
    if (r != 0) {
        kr_raise_OSError(-r);
    }
}

kr_obj_t busio_i2c_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *all_args) {
    (void)type;
    enum { ARG_scl, ARG_sda, ARG_frequency, ARG_timeout, ARG_COUNT };
    static const kr_arg_t allowed_args[ARG_COUNT] = {
        {KR_QSTR_scl, KR_ARG_REQUIRED | KR_ARG_OBJ, {}},
        {KR_QSTR_sda, KR_ARG_REQUIRED | KR_ARG_OBJ, {}},
        {KR_QSTR_frequency, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 100000}},
        {KR_QSTR_timeout, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 255}},
    };
    kr_arg_val_t args[ARG_COUNT];
    kr_arg_parse_all_kw_array(n_args, n_kw, all_args, ARG_COUNT, allowed_args, args);
    const mcu_pin_obj_t *scl = validate_obj_is_free_pin(args[ARG_scl].u_obj, KR_QSTR_scl);
    const mcu_pin_obj_t *sda = validate_obj_is_free_pin(args[ARG_sda].u_obj, KR_QSTR_sda);
    busio_i2c_obj_t *self = kr_obj_malloc_with_finaliser(busio_i2c_obj_t, &busio_i2c_type);
    common_hal_busio_i2c_construct(self, scl, sda, (uint32_t)args[ARG_frequency].u_int,
                                   (uint32_t)args[ARG_timeout].u_int);
    return KR_OBJ_FROM_PTR(self);
}

kr_obj_t busio_i2c_obj_deinit(kr_obj_t self_in) {
    common_hal_busio_i2c_deinit(to_i2c(self_in));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(busio_i2c_deinit_obj, busio_i2c_obj_deinit);

kr_obj_t busio_i2c_obj_probe(kr_obj_t self_in, kr_obj_t address) {
    busio_i2c_obj_t *self = locked_i2c(self_in);
    return kr_obj_new_bool(common_hal_busio_i2c_probe(self, (uint8_t)kr_obj_get_int(address)));
}
KR_DEFINE_CONST_FUN_OBJ_2(busio_i2c_probe_obj, busio_i2c_obj_probe);

kr_obj_t busio_i2c_obj_scan(kr_obj_t self_in) {
    busio_i2c_obj_t *self = locked_i2c(self_in);
    kr_obj_t list = kr_obj_new_list(0, nullptr);
    for (int addr = SCAN_FIRST; addr <= SCAN_LAST; addr++) {
        if (common_hal_busio_i2c_probe(self, (uint8_t)addr)) {
            kr_obj_list_append(list, KR_OBJ_NEW_SMALL_INT(addr));
        }
    }
    return list;
}
KR_DEFINE_CONST_FUN_OBJ_1(busio_i2c_scan_obj, busio_i2c_obj_scan);

kr_obj_t busio_i2c_obj_try_lock(kr_obj_t self_in) {
    busio_i2c_obj_t *self = to_i2c(self_in);
    check_for_deinit(self);
    return kr_obj_new_bool(common_hal_busio_i2c_try_lock(self));
}
KR_DEFINE_CONST_FUN_OBJ_1(busio_i2c_try_lock_obj, busio_i2c_obj_try_lock);

kr_obj_t busio_i2c_obj_unlock(kr_obj_t self_in) {
    busio_i2c_obj_t *self = to_i2c(self_in);
    check_for_deinit(self);
    common_hal_busio_i2c_unlock(self);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(busio_i2c_unlock_obj, busio_i2c_obj_unlock);

// address, buffer, start, end: the rows of readfrom_into and writeto.
enum { ARG_address, ARG_buffer, ARG_start, ARG_end, ARG_COUNT };
const kr_arg_t buffer_args[ARG_COUNT] = {
    {KR_QSTR_address, KR_ARG_REQUIRED | KR_ARG_INT, {}},
    {KR_QSTR_buffer, KR_ARG_REQUIRED | KR_ARG_OBJ, {}},
    {KR_QSTR_start, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 0}},
    {KR_QSTR_end, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = END_DEFAULT}},
};

kr_obj_t busio_i2c_readfrom_into(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    busio_i2c_obj_t *self = locked_i2c(pos_args[0]);
    kr_arg_val_t args[ARG_COUNT];
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ARG_COUNT, buffer_args, args);
    size_t len;
    uint8_t *data = (uint8_t *)buffer_slice(args[ARG_buffer].u_obj, (int32_t)args[ARG_start].u_int,
                                            (int32_t)args[ARG_end].u_int, KR_BUF_WRITE, &len);
    kr_arg_validate_length_min(len, 1, KR_QSTR_buffer);
    check_result(common_hal_busio_i2c_read(self, (uint16_t)args[ARG_address].u_int, data, len));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_KW(busio_i2c_readfrom_into_obj, 1, busio_i2c_readfrom_into);

kr_obj_t busio_i2c_writeto(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    busio_i2c_obj_t *self = locked_i2c(pos_args[0]);
    kr_arg_val_t args[ARG_COUNT];
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ARG_COUNT, buffer_args, args);
    size_t len;
    const uint8_t *data = (const uint8_t *)buffer_slice(args[ARG_buffer].u_obj, (int32_t)args[ARG_start].u_int,
                                                        (int32_t)args[ARG_end].u_int, KR_BUF_READ, &len);
    check_result(common_hal_busio_i2c_write(self, (uint16_t)args[ARG_address].u_int, data, len));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_KW(busio_i2c_writeto_obj, 1, busio_i2c_writeto);

kr_obj_t busio_i2c_writeto_then_readfrom(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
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
    busio_i2c_obj_t *self = locked_i2c(pos_args[0]);
    kr_arg_val_t args[ARG_N];
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ARG_N, allowed_args, args);
    size_t out_len, in_len;
    const uint8_t *out = (const uint8_t *)buffer_slice(args[ARG_out_buffer].u_obj, (int32_t)args[ARG_out_start].u_int,
                                                       (int32_t)args[ARG_out_end].u_int, KR_BUF_READ, &out_len);
    uint8_t *in = (uint8_t *)buffer_slice(args[ARG_in_buffer].u_obj, (int32_t)args[ARG_in_start].u_int,
                                          (int32_t)args[ARG_in_end].u_int, KR_BUF_WRITE, &in_len);
    kr_arg_validate_length_min(in_len, 1, KR_QSTR_in_buffer);
    check_result(common_hal_busio_i2c_write_read(self, (uint16_t)args[ARG_address].u_int, out, out_len, in, in_len));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_KW(busio_i2c_writeto_then_readfrom_obj, 1, busio_i2c_writeto_then_readfrom);

const kr_rom_map_elem_t busio_i2c_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_deinit), KR_ROM_PTR(&busio_i2c_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR___del__), KR_ROM_PTR(&busio_i2c_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR___enter__), KR_ROM_PTR(&kr_identity_obj)},
    {KR_ROM_QSTR(KR_QSTR___exit__), KR_ROM_PTR(&default___exit___obj)},
    {KR_ROM_QSTR(KR_QSTR_probe), KR_ROM_PTR(&busio_i2c_probe_obj)},
    {KR_ROM_QSTR(KR_QSTR_scan), KR_ROM_PTR(&busio_i2c_scan_obj)},
    {KR_ROM_QSTR(KR_QSTR_try_lock), KR_ROM_PTR(&busio_i2c_try_lock_obj)},
    {KR_ROM_QSTR(KR_QSTR_unlock), KR_ROM_PTR(&busio_i2c_unlock_obj)},
    {KR_ROM_QSTR(KR_QSTR_readfrom_into), KR_ROM_PTR(&busio_i2c_readfrom_into_obj)},
    {KR_ROM_QSTR(KR_QSTR_writeto), KR_ROM_PTR(&busio_i2c_writeto_obj)},
    {KR_ROM_QSTR(KR_QSTR_writeto_then_readfrom), KR_ROM_PTR(&busio_i2c_writeto_then_readfrom_obj)},
};

}  // namespace

KR_DEFINE_CONST_DICT(busio_i2c_locals_dict, busio_i2c_locals_dict_table);

KR_DEFINE_CONST_OBJ_TYPE(busio_i2c_type, KR_QSTR_I2C, 0, KR_SLOT(make_new, busio_i2c_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&busio_i2c_locals_dict));
