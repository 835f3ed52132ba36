// tindrel_bus_device.i2c_device.I2CDevice: a target at a fixed address; with
// enters and leaves the bus lock, and the transfers call the bus's methods
// with the address, passing an end keyword only when one was given.
#include "py/argcheck.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "shared-module/tindrel_bus_device/__init__.h"

namespace {

// Wraps an I2C bus object and one target address so that scripts can transfer without repeating
// the address. The constructor stores both and can probe for the target; entering and leaving a
// with block take and release the bus lock. The three transfer methods parse their arguments and
// meet in call_bus, which calls the bus's own method by name. The constant here stands for an end
// that was not given, and call_bus compares against it to decide whether to pass the keyword on.
constexpr kr_int_t END_DEFAULT = 2147483647;

tindrel_bus_device_i2cdevice_obj_t *device_of(kr_obj_t self_in) {
    return (tindrel_bus_device_i2cdevice_obj_t *)KR_OBJ_TO_PTR(self_in);
}

// Parses the arguments, allocates the object, fills it and then probes by default. The order
// matters because the probe takes the bus and the address from the object. If the probe raises,
// the caller never receives the object.
kr_obj_t i2cdevice_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *all_args) {
    enum { ARG_i2c, ARG_device_address, ARG_probe, ARG_COUNT };
    static const kr_arg_t allowed_args[ARG_COUNT] = {
        {KR_QSTR_i2c, KR_ARG_REQUIRED | KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_device_address, KR_ARG_REQUIRED | KR_ARG_INT, {.u_int = 0}},
        {KR_QSTR_probe, KR_ARG_BOOL, {.u_bool = true}},
    };
    kr_arg_val_t args[ARG_COUNT];
    kr_arg_parse_all_kw_array(n_args, n_kw, all_args, ARG_COUNT, allowed_args, args);
    tindrel_bus_device_i2cdevice_obj_t *self = kr_obj_malloc(tindrel_bus_device_i2cdevice_obj_t, type);
    common_hal_tindrel_bus_device_i2cdevice_construct(self, args[ARG_i2c].u_obj,
                                                      (uint8_t)args[ARG_device_address].u_int);
    // probe=False skips this step, so a device object can be made before its target is ready to
    // answer.
    if (args[ARG_probe].u_bool) {
        common_hal_tindrel_bus_device_i2cdevice_probe_for_device(self);
    }
    return KR_OBJ_FROM_PTR(self);
}

// Returns the device itself, so the name bound by "with device as d" offers this class's transfer
// methods while the lock is held.
kr_obj_t i2cdevice_enter(kr_obj_t self_in) {
    common_hal_tindrel_bus_device_i2cdevice_lock(device_of(self_in));
    return self_in;
}
KR_DEFINE_CONST_FUN_OBJ_1(tindrel_bus_device_i2cdevice___enter___obj, i2cdevice_enter);

// Takes exactly four arguments: self and the exception type, value and traceback that a with
// statement passes. They are ignored, and the None result lets an exception from the block carry
// on after the unlock.
kr_obj_t i2cdevice_exit(size_t n_args, const kr_obj_t *args) {
    (void)n_args;
    common_hal_tindrel_bus_device_i2cdevice_unlock(device_of(args[0]));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tindrel_bus_device_i2cdevice___exit___obj, 4, 4, i2cdevice_exit);

// Calls [method] of the bus with the address, the [n_buffers] buffers, and
// the keyword pairs of [names] (starts always; ends only when not the default).
kr_obj_t call_bus(kr_obj_t self_in, qstr method, size_t n_buffers, const kr_obj_t *buffers, const qstr *names,
                  const kr_arg_val_t *values, size_t n_values) {
    tindrel_bus_device_i2cdevice_obj_t *self = device_of(self_in);
    // Two slots for the method and its self, three for the address and up to two buffers, and two
    // for each of up to four keywords: 13 in all. write_then_readinto with both ends given fills
    // every slot, so a further buffer or keyword needs a larger array.
    kr_obj_t call[2 + 3 + 2 * 4];
    // The method is looked up by name on whatever object was given as the bus, so the bus need not
    // be of one particular type. The lookup fills the first two slots, which is why n starts at 2.
    kr_load_method(self->i2c, method, call);
    size_t n = 2;
    call[n++] = KR_OBJ_NEW_SMALL_INT(self->device_address);
    for (size_t i = 0; i < n_buffers; i++) {
        call[n++] = buffers[i];
    }
    size_t n_kw = 0;
    for (size_t i = 0; i < n_values; i++) {
        // The name lists alternate start and end, so an odd index is an end. A new caller must
        // keep that order.
        bool is_end = (i % 2) == 1;
        // Leaving the keyword out lets the bus method use its own default end. An explicit end of
        // 2147483647 is treated in the same way. For example, readinto(buf, start=2) gives the
        // address, buf and the pair start, 2, so n ends at 6 and n_kw at 1.
        if (is_end && values[i].u_int == END_DEFAULT) {
            continue;
        }
        call[n++] = KR_OBJ_NEW_QSTR(names[i]);
        call[n++] = kr_obj_new_int(values[i].u_int);
        n_kw++;
    }
    // The positional count covers the address and the buffers but not the method and self in the
    // first two slots. Whatever the bus method returns is dropped.
    kr_call_method_n_kw(1 + n_buffers, n_kw, call);
    return kr_const_none;
}

// Shared body of readinto and write, which take the same arguments and differ only in the bus
// method named by [method]. The first positional argument is self, so parsing starts one past it.
kr_obj_t i2cdevice_readinto_or_write(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args, qstr method) {
    enum { ARG_buffer, ARG_start, ARG_end, ARG_COUNT };
    static const kr_arg_t allowed_args[ARG_COUNT] = {
        {KR_QSTR_buffer, KR_ARG_REQUIRED | KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_start, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 0}},
        {KR_QSTR_end, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = END_DEFAULT}},
    };
    kr_arg_val_t args[ARG_COUNT];
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ARG_COUNT, allowed_args, args);
    static const qstr names[2] = {KR_QSTR_start, KR_QSTR_end};
    // Passes the parsed values from ARG_start onwards as an array of two. This relies on ARG_end
    // following ARG_start and on [names] having the same order.
    return call_bus(pos_args[0], method, 1, &args[ARG_buffer].u_obj, names, &args[ARG_start], 2);
}

kr_obj_t i2cdevice_readinto(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    return i2cdevice_readinto_or_write(n_args, pos_args, kw_args, KR_QSTR_readfrom_into);
}
// The minimum of 1 covers self alone; a missing buffer is left to the parser through its required
// flag.
KR_DEFINE_CONST_FUN_OBJ_KW(tindrel_bus_device_i2cdevice_readinto_obj, 1, i2cdevice_readinto);

kr_obj_t i2cdevice_write(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    return i2cdevice_readinto_or_write(n_args, pos_args, kw_args, KR_QSTR_writeto);
}
KR_DEFINE_CONST_FUN_OBJ_KW(tindrel_bus_device_i2cdevice_write_obj, 1, i2cdevice_write);

kr_obj_t i2cdevice_write_then_readinto(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_out_buffer, ARG_in_buffer, ARG_out_start, ARG_out_end, ARG_in_start, ARG_in_end, ARG_COUNT };
    static const kr_arg_t allowed_args[ARG_COUNT] = {
        {KR_QSTR_out_buffer, KR_ARG_REQUIRED | KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_in_buffer, KR_ARG_REQUIRED | KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_out_start, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 0}},
        {KR_QSTR_out_end, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = END_DEFAULT}},
        {KR_QSTR_in_start, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 0}},
        {KR_QSTR_in_end, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = END_DEFAULT}},
    };
    kr_arg_val_t args[ARG_COUNT];
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ARG_COUNT, allowed_args, args);
    // Must follow the enum from ARG_out_start on, since call_bus pairs names[i] with values[i] and
    // takes the odd entries as ends.
    static const qstr names[4] = {KR_QSTR_out_start, KR_QSTR_out_end, KR_QSTR_in_start, KR_QSTR_in_end};
    // call_bus wants plain objects side by side, while the parsed arguments are unions, so the two
    // buffers are copied out. The outgoing one goes first, as the bus method receives them by
    // position.
    kr_obj_t buffers[2] = {args[ARG_out_buffer].u_obj, args[ARG_in_buffer].u_obj};
    return call_bus(pos_args[0], KR_QSTR_writeto_then_readfrom, 2, buffers, names, &args[ARG_out_start], 4);
}
KR_DEFINE_CONST_FUN_OBJ_KW(tindrel_bus_device_i2cdevice_write_then_readinto_obj, 1, i2cdevice_write_then_readinto);

const kr_rom_map_elem_t tindrel_bus_device_i2cdevice_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR___enter__), KR_ROM_PTR(&tindrel_bus_device_i2cdevice___enter___obj)},
    {KR_ROM_QSTR(KR_QSTR___exit__), KR_ROM_PTR(&tindrel_bus_device_i2cdevice___exit___obj)},
    {KR_ROM_QSTR(KR_QSTR_readinto), KR_ROM_PTR(&tindrel_bus_device_i2cdevice_readinto_obj)},
    {KR_ROM_QSTR(KR_QSTR_write), KR_ROM_PTR(&tindrel_bus_device_i2cdevice_write_obj)},
    {KR_ROM_QSTR(KR_QSTR_write_then_readinto), KR_ROM_PTR(&tindrel_bus_device_i2cdevice_write_then_readinto_obj)},
};
KR_DEFINE_CONST_DICT(tindrel_bus_device_i2cdevice_locals_dict, tindrel_bus_device_i2cdevice_locals_dict_table);

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(tindrel_bus_device_i2cdevice_type, KR_QSTR_I2CDevice, 0,
                         KR_SLOT(make_new, i2cdevice_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&tindrel_bus_device_i2cdevice_locals_dict));
