// The busio.I2C class: construction from two pins, deinit and the context
// manager pair, the lock, probe, scan and the three transfers over buffer
// slices. Every method but deinit refuses a deinitialised bus first, and
// those that touch the bus refuse a caller without the lock before they look
// at their arguments.
#include "ports/zephyr-fl/common-hal/busio/I2C.h"

#include "py/argcheck.h"
#include "py/runtime.h"
#include "shared-bindings/i2c_methods.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared/runtime/context_manager_helpers.h"

namespace {

// A bare pointer cast with no type check, so the argument must already be a busio.I2C object.
busio_i2c_obj_t *to_i2c(kr_obj_t self_in) { return (busio_i2c_obj_t *)KR_OBJ_TO_PTR(self_in); }

// The driver's negative error numbers as the positive ones OSError takes.
const i2c_methods METHODS = {
    [](kr_obj_t self) { return common_hal_busio_i2c_deinited(to_i2c(self)); },
    [](kr_obj_t self) { return common_hal_busio_i2c_has_lock(to_i2c(self)); },
    [](kr_obj_t self, uint8_t address) { return common_hal_busio_i2c_probe(to_i2c(self), address); },
    [](kr_obj_t self, uint16_t address, const uint8_t *data, size_t len) {
        // Negating keeps success as it is and makes a failure positive: 0 stays 0, while -5 from
        // the driver is handed on as 5.
        return -common_hal_busio_i2c_write(to_i2c(self), address, data, len);
    },
    [](kr_obj_t self, uint16_t address, uint8_t *data, size_t len) {
        return -common_hal_busio_i2c_read(to_i2c(self), address, data, len);
    },
    [](kr_obj_t self, uint16_t address, const uint8_t *out, size_t out_len, uint8_t *in, size_t in_len) {
        // Both halves go down in one driver call, so the write and the read that follows it are
        // left to the driver as a single operation.
        return -common_hal_busio_i2c_write_read(to_i2c(self), address, out, out_len, in, in_len);
    },
    KR_QSTR_in_buffer,
};

// Parses the arguments, checks both pins, and only then allocates and constructs. The type passed
// in is ignored: the object made here carries busio_i2c_type.
kr_obj_t busio_i2c_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *all_args) {
    (void)type;
    enum { ARG_scl, ARG_sda, ARG_frequency, ARG_timeout, ARG_COUNT };
    // The rows must stay in the order of the enum above, because the parsed values are picked out
    // by those indexes. Only scl and sda may be given by position.
    static const kr_arg_t allowed_args[ARG_COUNT] = {
        {KR_QSTR_scl, KR_ARG_REQUIRED | KR_ARG_OBJ, {}},
        {KR_QSTR_sda, KR_ARG_REQUIRED | KR_ARG_OBJ, {}},
        {KR_QSTR_frequency, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 100000}},
        {KR_QSTR_timeout, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 255}},
    };
    kr_arg_val_t args[ARG_COUNT];
    kr_arg_parse_all_kw_array(n_args, n_kw, all_args, ARG_COUNT, allowed_args, args);
    // Both pins are checked before anything is allocated, so a pin that is refused leaves no
    // half-built bus behind.
    const mcu_pin_obj_t *scl = validate_obj_is_free_pin(args[ARG_scl].u_obj, KR_QSTR_scl);
    const mcu_pin_obj_t *sda = validate_obj_is_free_pin(args[ARG_sda].u_obj, KR_QSTR_sda);
    // The finaliser makes the collector call __del__, which the method table maps to deinit, so a
    // bus that a script merely drops still gives up its pins.
    busio_i2c_obj_t *self = kr_obj_malloc_with_finaliser(busio_i2c_obj_t, &busio_i2c_type);
    common_hal_busio_i2c_construct(self, scl, sda, (uint32_t)args[ARG_frequency].u_int,
                                   (uint32_t)args[ARG_timeout].u_int);
    return KR_OBJ_FROM_PTR(self);
}

// Has no deinit guard because it can run more than once on one object: a bus closed by hand comes
// here again through __del__ when it is collected. The driver call therefore has to accept a bus
// that is already released.
kr_obj_t busio_i2c_obj_deinit(kr_obj_t self_in) {
    common_hal_busio_i2c_deinit(to_i2c(self_in));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(busio_i2c_deinit_obj, busio_i2c_obj_deinit);

// Hands METHODS to the shared helper, which reaches this driver through the table's callbacks; the
// address is still a Python object at this point.
kr_obj_t busio_i2c_obj_probe(kr_obj_t self_in, kr_obj_t address) { return i2c_methods_probe(METHODS, self_in, address); }
KR_DEFINE_CONST_FUN_OBJ_2(busio_i2c_probe_obj, busio_i2c_obj_probe);

kr_obj_t busio_i2c_obj_scan(kr_obj_t self_in) { return i2c_methods_scan(METHODS, self_in); }
KR_DEFINE_CONST_FUN_OBJ_1(busio_i2c_scan_obj, busio_i2c_obj_scan);

// Needs no lock, since this is how a script gets one. The driver's answer is returned as a bool,
// so a script has to test it before starting a transfer.
kr_obj_t busio_i2c_obj_try_lock(kr_obj_t self_in) {
    i2c_methods_check_deinit(METHODS, self_in);
    return kr_obj_new_bool(common_hal_busio_i2c_try_lock(to_i2c(self_in)));
}
KR_DEFINE_CONST_FUN_OBJ_1(busio_i2c_try_lock_obj, busio_i2c_obj_try_lock);

kr_obj_t busio_i2c_obj_unlock(kr_obj_t self_in) {
    i2c_methods_check_deinit(METHODS, self_in);
    common_hal_busio_i2c_unlock(to_i2c(self_in));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(busio_i2c_unlock_obj, busio_i2c_obj_unlock);

// pos_args still has the bus itself at index 0; the whole array is passed on and the helper
// separates self from the rest.
kr_obj_t busio_i2c_readfrom_into(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    return i2c_methods_readfrom_into(METHODS, n_args, pos_args, kw_args);
}
// The 1 counts self alone, so the call is let through without further positional arguments and the
// helper's own parsing decides what is missing.
KR_DEFINE_CONST_FUN_OBJ_KW(busio_i2c_readfrom_into_obj, 1, busio_i2c_readfrom_into);

kr_obj_t busio_i2c_writeto(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    return i2c_methods_writeto(METHODS, n_args, pos_args, kw_args);
}
KR_DEFINE_CONST_FUN_OBJ_KW(busio_i2c_writeto_obj, 1, busio_i2c_writeto);

kr_obj_t busio_i2c_writeto_then_readfrom(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    return i2c_methods_writeto_then_readfrom(METHODS, n_args, pos_args, kw_args);
}
KR_DEFINE_CONST_FUN_OBJ_KW(busio_i2c_writeto_then_readfrom_obj, 1, busio_i2c_writeto_then_readfrom);

// deinit and __del__ share one function object, and __enter__ is the identity function, so a with
// statement binds the bus itself.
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

// The flags are 0 because the table holds methods only; the SPI and UART types set KR_TF_ACCESSORS
// for their properties.
KR_DEFINE_CONST_OBJ_TYPE(busio_i2c_type, KR_QSTR_I2C, 0, KR_SLOT(make_new, busio_i2c_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&busio_i2c_locals_dict));
