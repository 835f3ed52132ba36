// bitbangio.I2C: the constructor's checks, deinit and the context manager
// pair, the lock, probe, scan and the three transfers over buffer windows.
// Every method but deinit refuses a deinitialised bus first, and those that
// touch the bus refuse a caller without the lock before they parse anything.
#include "shared-module/bitbangio/I2C.h"

#include "py/argcheck.h"
#include "py/runtime.h"
#include "shared-bindings/i2c_methods.h"
#include "shared/runtime/context_manager_helpers.h"

namespace {

constexpr kr_int_t DEFAULT_FREQUENCY = 400000;
constexpr kr_int_t DEFAULT_TIMEOUT = 255;

bitbangio_i2c_obj_t *to_i2c(kr_obj_t self_in) { return (bitbangio_i2c_obj_t *)KR_OBJ_TO_PTR(self_in); }

// writeto_then_readfrom: the write without STOP, then the read after a
// repeated START; a refused write gives its error without the read.
int write_then_read(kr_obj_t self, uint16_t address, const uint8_t *out, size_t out_len, uint8_t *in,
                    size_t in_len) {
    // The final false withholds the STOP. Status 0 means success, so a non-zero write status is
    // returned as it is and the read is never started.
    int status = shared_module_bitbangio_i2c_write(to_i2c(self), address, out, out_len, false);
    return status != 0 ? status : shared_module_bitbangio_i2c_read(to_i2c(self), address, in, in_len);
}

// Adapts this bus to the shared i2c_methods helpers, which hold the argument parsing and checks.
// The entries are positional, so their order must follow the fields of i2c_methods. Each lambda
// unwraps the object and forwards to the shared module.
const i2c_methods METHODS = {
    [](kr_obj_t self) { return shared_module_bitbangio_i2c_deinited(to_i2c(self)); },
    [](kr_obj_t self) { return shared_module_bitbangio_i2c_has_lock(to_i2c(self)); },
    [](kr_obj_t self, uint8_t address) { return shared_module_bitbangio_i2c_probe(to_i2c(self), address); },
    [](kr_obj_t self, uint16_t address, const uint8_t *data, size_t len) {
        // Here the last argument is true, so a plain writeto ends with a STOP, unlike the write
        // half of write_then_read.
        return (int)shared_module_bitbangio_i2c_write(to_i2c(self), address, data, len, true);
    },
    [](kr_obj_t self, uint16_t address, uint8_t *data, size_t len) {
        return (int)shared_module_bitbangio_i2c_read(to_i2c(self), address, data, len);
    },
    write_then_read,
    KR_QSTR_buffer,
};

// The arguments are parsed and the frequency checked before the object is allocated; the pins are
// passed on to the construct call unexamined.
kr_obj_t bitbangio_i2c_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *all_args) {
    (void)type;
    enum { ARG_scl, ARG_sda, ARG_frequency, ARG_timeout, ARG_COUNT };
    // Both pins are required, while frequency and timeout can be given by keyword only. The rows
    // follow the order of the enum above, which indexes args.
    static const kr_arg_t allowed_args[ARG_COUNT] = {
        {KR_QSTR_scl, KR_ARG_REQUIRED | KR_ARG_OBJ, {}},
        {KR_QSTR_sda, KR_ARG_REQUIRED | KR_ARG_OBJ, {}},
        {KR_QSTR_frequency, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = DEFAULT_FREQUENCY}},
        {KR_QSTR_timeout, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = DEFAULT_TIMEOUT}},
    };
    kr_arg_val_t args[ARG_COUNT];
    kr_arg_parse_all_kw_array(n_args, n_kw, all_args, ARG_COUNT, allowed_args, args);
    // The minimum of 1 refuses zero and negative values before the cast to uint32_t, where -1
    // would turn into 4294967295.
    kr_int_t frequency = kr_arg_validate_int_min(args[ARG_frequency].u_int, 1, KR_QSTR_frequency);
    // The finaliser goes with the __del__ entry of the locals table, which maps to deinit, so
    // collecting a forgotten bus shuts it down too.
    bitbangio_i2c_obj_t *self = kr_obj_malloc_with_finaliser(bitbangio_i2c_obj_t, &bitbangio_i2c_type);
    shared_module_bitbangio_i2c_construct(self, args[ARG_scl].u_obj, args[ARG_sda].u_obj, (uint32_t)frequency,
                                          (uint32_t)args[ARG_timeout].u_int);
    return KR_OBJ_FROM_PTR(self);
}

// There is no deinit check here, because the same function serves explicit calls and __del__. The
// shared deinit must therefore cope with an object that is already deinitialised.
kr_obj_t bitbangio_i2c_obj_deinit(kr_obj_t self_in) {
    shared_module_bitbangio_i2c_deinit(to_i2c(self_in));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(bitbangio_i2c_deinit_obj, bitbangio_i2c_obj_deinit);

// Holds no checks of its own: i2c_methods_probe makes them through the METHODS table, as the scan
// and transfer helpers do.
kr_obj_t bitbangio_i2c_obj_probe(kr_obj_t self_in, kr_obj_t address) {
    return i2c_methods_probe(METHODS, self_in, address);
}
KR_DEFINE_CONST_FUN_OBJ_2(bitbangio_i2c_probe_obj, bitbangio_i2c_obj_probe);

kr_obj_t bitbangio_i2c_obj_scan(kr_obj_t self_in) { return i2c_methods_scan(METHODS, self_in); }
KR_DEFINE_CONST_FUN_OBJ_1(bitbangio_i2c_scan_obj, bitbangio_i2c_obj_scan);

// Only the deinit check applies, since this is the call that obtains the lock. A failed attempt is
// reported as False and does not raise, so scripts can loop until it gives True.
kr_obj_t bitbangio_i2c_obj_try_lock(kr_obj_t self_in) {
    i2c_methods_check_deinit(METHODS, self_in);
    return kr_obj_new_bool(shared_module_bitbangio_i2c_try_lock(to_i2c(self_in)));
}
KR_DEFINE_CONST_FUN_OBJ_1(bitbangio_i2c_try_lock_obj, bitbangio_i2c_obj_try_lock);

// Refuses a deinitialised bus, but does not test whether the lock is held before releasing it.
kr_obj_t bitbangio_i2c_obj_unlock(kr_obj_t self_in) {
    i2c_methods_check_deinit(METHODS, self_in);
    shared_module_bitbangio_i2c_unlock(to_i2c(self_in));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(bitbangio_i2c_unlock_obj, bitbangio_i2c_obj_unlock);

// The argument array is handed over whole, with self still at index 0. The registered minimum of
// one positional argument ensures it is there.
kr_obj_t bitbangio_i2c_readfrom_into(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    return i2c_methods_readfrom_into(METHODS, n_args, pos_args, kw_args);
}
KR_DEFINE_CONST_FUN_OBJ_KW(bitbangio_i2c_readfrom_into_obj, 1, bitbangio_i2c_readfrom_into);

kr_obj_t bitbangio_i2c_writeto(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    return i2c_methods_writeto(METHODS, n_args, pos_args, kw_args);
}
KR_DEFINE_CONST_FUN_OBJ_KW(bitbangio_i2c_writeto_obj, 1, bitbangio_i2c_writeto);

// Reaches the bus through write_then_read, so the two halves form one transaction joined by a
// repeated START.
kr_obj_t bitbangio_i2c_writeto_then_readfrom(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    return i2c_methods_writeto_then_readfrom(METHODS, n_args, pos_args, kw_args);
}
KR_DEFINE_CONST_FUN_OBJ_KW(bitbangio_i2c_writeto_then_readfrom_obj, 1, bitbangio_i2c_writeto_then_readfrom);

// deinit appears twice, once under its own name and once as the finaliser hook. __enter__ is the
// identity function, so entering a with block does not take the lock; the script still has to call
// try_lock before a transfer.
const kr_rom_map_elem_t bitbangio_i2c_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_deinit), KR_ROM_PTR(&bitbangio_i2c_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR___del__), KR_ROM_PTR(&bitbangio_i2c_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR___enter__), KR_ROM_PTR(&kr_identity_obj)},
    {KR_ROM_QSTR(KR_QSTR___exit__), KR_ROM_PTR(&default___exit___obj)},
    {KR_ROM_QSTR(KR_QSTR_probe), KR_ROM_PTR(&bitbangio_i2c_probe_obj)},
    {KR_ROM_QSTR(KR_QSTR_scan), KR_ROM_PTR(&bitbangio_i2c_scan_obj)},
    {KR_ROM_QSTR(KR_QSTR_try_lock), KR_ROM_PTR(&bitbangio_i2c_try_lock_obj)},
    {KR_ROM_QSTR(KR_QSTR_unlock), KR_ROM_PTR(&bitbangio_i2c_unlock_obj)},
    {KR_ROM_QSTR(KR_QSTR_readfrom_into), KR_ROM_PTR(&bitbangio_i2c_readfrom_into_obj)},
    {KR_ROM_QSTR(KR_QSTR_writeto), KR_ROM_PTR(&bitbangio_i2c_writeto_obj)},
    {KR_ROM_QSTR(KR_QSTR_writeto_then_readfrom), KR_ROM_PTR(&bitbangio_i2c_writeto_then_readfrom_obj)},
};

}  // namespace

KR_DEFINE_CONST_DICT(bitbangio_i2c_locals_dict, bitbangio_i2c_locals_dict_table);

KR_DEFINE_CONST_OBJ_TYPE(bitbangio_i2c_type, KR_QSTR_I2C, 0, KR_SLOT(make_new, bitbangio_i2c_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&bitbangio_i2c_locals_dict));
