// tindrel_bus_device.spi_device.SPIDevice: a device behind an optional chip
// select; with locks, configures and selects it and hands out the bus.
#include "py/argcheck.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-module/tindrel_bus_device/__init__.h"

namespace {

// Ties an SPI bus to one device's chip select and clock settings, so that a with block can set the
// bus up for that device. The constructor checks the chip select, drives it high and stores
// everything in a new object. Entering and leaving are handed to the shared-module code. There are
// no transfer methods here: scripts transfer through the bus object that entering returns, inside
// the with block.
kr_obj_t spidevice_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *all_args) {
    enum { ARG_spi, ARG_chip_select, ARG_cs_active_value, ARG_baudrate, ARG_polarity, ARG_phase, ARG_extra_clocks,
           ARG_COUNT };
    // Apart from spi and chip_select, everything is keyword-only. The defaults describe an
    // active-low chip select and a 100 kHz clock with polarity 0 and phase 0, which is SPI mode 0.
    static const kr_arg_t allowed_args[ARG_COUNT] = {
        {KR_QSTR_spi, KR_ARG_REQUIRED | KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_chip_select, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
        {KR_QSTR_cs_active_value, KR_ARG_KW_ONLY | KR_ARG_BOOL, {.u_bool = false}},
        {KR_QSTR_baudrate, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 100000}},
        {KR_QSTR_polarity, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 0}},
        {KR_QSTR_phase, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 0}},
        {KR_QSTR_extra_clocks, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 0}},
    };
    kr_arg_val_t args[ARG_COUNT];
    kr_arg_parse_all_kw_array(n_args, n_kw, all_args, ARG_COUNT, allowed_args, args);
    // Accepts None, for a device with no chip select line, or a DigitalInOut. The check comes
    // before the cast below, which reads the object as a DigitalInOut without looking at its type
    // again.
    kr_obj_t cs = kr_arg_validate_type_or_none(args[ARG_chip_select].u_obj, &digitalio_digitalinout_type,
                                               KR_QSTR_chip_select);
    if (cs != kr_const_none) {
        // High at once, whatever level selects the device.
        common_hal_digitalio_digitalinout_switch_to_output((digitalio_digitalinout_obj_t *)KR_OBJ_TO_PTR(cs), true,
                                                           DRIVE_MODE_PUSH_PULL);
    }
    tindrel_bus_device_spidevice_obj_t *self = kr_obj_malloc(tindrel_bus_device_spidevice_obj_t, type);
    // The chip select is passed on as an object that may be None, so the shared-module code has to
    // tell the two cases apart.
    common_hal_tindrel_bus_device_spidevice_construct(self, args[ARG_spi].u_obj, cs, args[ARG_cs_active_value].u_bool,
                                                      (uint32_t)args[ARG_baudrate].u_int,
                                                      (uint8_t)args[ARG_polarity].u_int,
                                                      (uint8_t)args[ARG_phase].u_int,
                                                      (uint8_t)args[ARG_extra_clocks].u_int);
    return KR_OBJ_FROM_PTR(self);
}

// The result is passed straight through, so "with device as spi" binds the bus and not this device
// object, unlike I2CDevice, whose enter returns itself.
kr_obj_t spidevice_enter(kr_obj_t self_in) {
    return common_hal_tindrel_bus_device_spidevice_enter((tindrel_bus_device_spidevice_obj_t *)KR_OBJ_TO_PTR(self_in));
}
KR_DEFINE_CONST_FUN_OBJ_1(tindrel_bus_device_spidevice___enter___obj, spidevice_enter);

// The count is fixed at four: self and the three exception values of a with statement. They go
// unused, and returning None means that an exception raised in the block is not swallowed.
kr_obj_t spidevice_exit(size_t n_args, const kr_obj_t *args) {
    (void)n_args;
    common_hal_tindrel_bus_device_spidevice_exit((tindrel_bus_device_spidevice_obj_t *)KR_OBJ_TO_PTR(args[0]));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tindrel_bus_device_spidevice___exit___obj, 4, 4, spidevice_exit);

// Only the context-manager pair is listed, so a script can reach the bus settings and the chip
// select through this object only by entering and leaving it.
const kr_rom_map_elem_t tindrel_bus_device_spidevice_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR___enter__), KR_ROM_PTR(&tindrel_bus_device_spidevice___enter___obj)},
    {KR_ROM_QSTR(KR_QSTR___exit__), KR_ROM_PTR(&tindrel_bus_device_spidevice___exit___obj)},
};
KR_DEFINE_CONST_DICT(tindrel_bus_device_spidevice_locals_dict, tindrel_bus_device_spidevice_locals_dict_table);

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(tindrel_bus_device_spidevice_type, KR_QSTR_SPIDevice, 0,
                         KR_SLOT(make_new, spidevice_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&tindrel_bus_device_spidevice_locals_dict));
