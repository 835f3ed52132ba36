// The _bleio module: its table, the exception types with their "_bleio."
// print form, the Attribute class and the security-mode check.
#include "shared-bindings/_bleio/__init__.h"

#include <cstdarg>

#include "ports/zephyr-fl/common-hal/_bleio/Adapter.h"
#include "ports/zephyr-fl/common-hal/_bleio/Characteristic.h"
#include "ports/zephyr-fl/common-hal/_bleio/CharacteristicBuffer.h"
#include "ports/zephyr-fl/common-hal/_bleio/Connection.h"
#include "ports/zephyr-fl/common-hal/_bleio/Descriptor.h"
#include "ports/zephyr-fl/common-hal/_bleio/PacketBuffer.h"
#include "ports/zephyr-fl/common-hal/_bleio/Service.h"
#include "ports/zephyr-fl/common-hal/_bleio/UUID.h"
#include "ports/zephyr-fl/common-hal/_bleio/__init__.h"
#include "py/argcheck.h"
#include "py/nlr.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "py/krprint.h"
#include "py/objint.h"
#include "py/objarray.h"
#include "py/objtype.h"
#include "shared-module/_bleio/Address.h"
#include "shared-module/_bleio/ScanEntry.h"
#include "shared-module/_bleio/ScanResults.h"

// Assembles the _bleio module that programs import: its classes, the single adapter object, the
// exceptions and the start-up function. Module start-up initialises the Bluetooth layer and then
// enables the adapter. Errors raised from C go through the variadic raise functions, which share
// one helper and end in a non-local jump. The flag defined here is shared state: the Service
// constructor sets it and the clear function resets it. Nearly all the rest is constant tables.
bool bleio_user_services_created;

// The flag is not a count: building several services sets it once, and this call resets it
// whatever number was made.
void bleio_clear_user_services_created() { bleio_user_services_created = false; }

// --- exceptions ----------------------------------------------------------------------------

void bleio_exception_print(const kr_print_t *print, kr_obj_t self, kr_print_kind_t kind) {
    // The first test ignores the subclass bit to find the traceback kind; the second then rules
    // that bit out, so the prefix is left off when a subclass is being printed. str() and repr()
    // do not use this kind and get no prefix either.
    if ((kind & ~PRINT_EXC_SUBCLASS) == PRINT_EXC && (kind & PRINT_EXC_SUBCLASS) == 0) {
        kr_printf(print, "_bleio.");
    }
    kr_obj_exception_print(print, self, kind);
}

// Pastes name into both the C symbol and the interned name: RoleError gives
// kr_type_bleio_RoleError and KR_QSTR_RoleError. The base is passed as the type object itself,
// because the macro takes its address for the parent slot.
#define BLEIO_EXCEPTION(name, base)                                                                           \
    KR_DEFINE_CONST_OBJ_TYPE(kr_type_bleio_##name, KR_QSTR_##name, 0, KR_SLOT(make_new, kr_obj_exception_make_new), \
                             KR_SLOT(print, bleio_exception_print), KR_SLOT(attr, kr_obj_exception_attr),     \
                             KR_SLOT(parent, &base))
BLEIO_EXCEPTION(BluetoothError, kr_type_Exception);
// With BluetoothError as the parent of this type and the next, an except clause for BluetoothError
// catches all three.
BLEIO_EXCEPTION(RoleError, kr_type_bleio_BluetoothError);
BLEIO_EXCEPTION(SecurityError, kr_type_bleio_BluetoothError);

namespace {
// The exception object is built before the jump, while the caller's variable arguments still
// exist. nlr_raise then unwinds to the nearest handler, so control does not come back.
[[noreturn]] void raise_vlist(const kr_obj_type_t *type, kr_rom_error_text_t fmt, va_list args) {
    nlr_raise(kr_obj_new_exception_msg_vlist(type, fmt, args));
}
}  // namespace

void kr_raise_bleio_BluetoothError(kr_rom_error_text_t fmt, ...) {
    va_list args;
    // The argument list has to be started in the function that declares the "...", which is why
    // each raise function does this itself and the shared helper takes a va_list.
    va_start(args, fmt);
    raise_vlist(&kr_type_bleio_BluetoothError, fmt, args);
}

void kr_raise_bleio_SecurityError(kr_rom_error_text_t fmt, ...) {
    va_list args;
    va_start(args, fmt);
    raise_vlist(&kr_type_bleio_SecurityError, fmt, args);
}

// --- Attribute -----------------------------------------------------------------------------

void common_hal_bleio_attribute_security_mode_check_valid(bleio_attribute_security_mode_t security_mode) {
    // There is no default case, so a value outside the list, such as 0x13, drops out of the switch
    // to the error. The enum is one byte wide and can carry such a value when it was converted
    // from a program's integer.
    switch (security_mode) {
        case SECURITY_MODE_NO_ACCESS:
        case SECURITY_MODE_OPEN:
        case SECURITY_MODE_ENC_NO_MITM:
        case SECURITY_MODE_ENC_WITH_MITM:
        case SECURITY_MODE_LESC_ENC_WITH_MITM:
        case SECURITY_MODE_SIGNED_NO_MITM:
        case SECURITY_MODE_SIGNED_WITH_MITM:
            return;
    }
    kr_arg_error_invalid(KR_QSTR_security_mode);
}

namespace {

// Python sees ENCRYPT where the C names say ENC, and the values are plain integers:
// Attribute.ENCRYPT_NO_MITM is 0x21, or 33. A new mode needs an enumerator, a case in the check
// above and a line here.
const kr_rom_map_elem_t bleio_attribute_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_NO_ACCESS), KR_ROM_INT(SECURITY_MODE_NO_ACCESS)},
    {KR_ROM_QSTR(KR_QSTR_OPEN), KR_ROM_INT(SECURITY_MODE_OPEN)},
    {KR_ROM_QSTR(KR_QSTR_ENCRYPT_NO_MITM), KR_ROM_INT(SECURITY_MODE_ENC_NO_MITM)},
    {KR_ROM_QSTR(KR_QSTR_ENCRYPT_WITH_MITM), KR_ROM_INT(SECURITY_MODE_ENC_WITH_MITM)},
    {KR_ROM_QSTR(KR_QSTR_LESC_ENCRYPT_WITH_MITM), KR_ROM_INT(SECURITY_MODE_LESC_ENC_WITH_MITM)},
    {KR_ROM_QSTR(KR_QSTR_SIGNED_NO_MITM), KR_ROM_INT(SECURITY_MODE_SIGNED_NO_MITM)},
    {KR_ROM_QSTR(KR_QSTR_SIGNED_WITH_MITM), KR_ROM_INT(SECURITY_MODE_SIGNED_WITH_MITM)},
};
KR_DEFINE_CONST_DICT(bleio_attribute_locals_dict, bleio_attribute_locals_dict_table);

}  // namespace

// Has no make_new slot, so the class serves as a holder for the constants. Its flags are 0, where
// the types with properties in their tables have KR_TF_ACCESSORS.
KR_DEFINE_CONST_OBJ_TYPE(bleio_attribute_type, KR_QSTR_Attribute, 0,
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&bleio_attribute_locals_dict));

// --- the module ----------------------------------------------------------------------------

namespace {

// Raises for any argument, without looking at it: the module's adapter is the fixed object in the
// table below and cannot be replaced.
kr_obj_t bleio_set_adapter(kr_obj_t adapter) {
    (void)adapter;
    kr_raise_NotImplementedError(KR_ERROR_TEXT("Read-only"));
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_set_adapter_obj, bleio_set_adapter);

kr_obj_t bleio___init__() {
    // Initialisation comes first because the adapter is switched on through the layer it prepares.
    // If it raises, the adapter is not enabled.
    common_hal_bleio_init();
    common_hal_bleio_adapter_set_enabled(&common_hal_bleio_adapter_obj, true);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_0(bleio___init___obj, bleio___init__);

// Adapter and adapter differ just in case: the first is the class, the second the one instance
// that programs use. An exception or class left out of this table would still work in C, but
// programs could not name it.
const kr_rom_map_elem_t bleio_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR__bleio)},
    {KR_ROM_QSTR(KR_QSTR_Adapter), KR_ROM_PTR(&bleio_adapter_type)},
    {KR_ROM_QSTR(KR_QSTR_Address), KR_ROM_PTR(&bleio_address_type)},
    {KR_ROM_QSTR(KR_QSTR_Attribute), KR_ROM_PTR(&bleio_attribute_type)},
    {KR_ROM_QSTR(KR_QSTR_Connection), KR_ROM_PTR(&bleio_connection_type)},
    {KR_ROM_QSTR(KR_QSTR_Characteristic), KR_ROM_PTR(&bleio_characteristic_type)},
    {KR_ROM_QSTR(KR_QSTR_CharacteristicBuffer), KR_ROM_PTR(&bleio_characteristic_buffer_type)},
    {KR_ROM_QSTR(KR_QSTR_Descriptor), KR_ROM_PTR(&bleio_descriptor_type)},
    {KR_ROM_QSTR(KR_QSTR_PacketBuffer), KR_ROM_PTR(&bleio_packet_buffer_type)},
    {KR_ROM_QSTR(KR_QSTR_ScanEntry), KR_ROM_PTR(&bleio_scanentry_type)},
    {KR_ROM_QSTR(KR_QSTR_ScanResults), KR_ROM_PTR(&bleio_scanresults_type)},
    {KR_ROM_QSTR(KR_QSTR_Service), KR_ROM_PTR(&bleio_service_type)},
    {KR_ROM_QSTR(KR_QSTR_UUID), KR_ROM_PTR(&bleio_uuid_type)},
    {KR_ROM_QSTR(KR_QSTR_adapter), KR_ROM_PTR(&common_hal_bleio_adapter_obj)},
    {KR_ROM_QSTR(KR_QSTR_set_adapter), KR_ROM_PTR(&bleio_set_adapter_obj)},
    {KR_ROM_QSTR(KR_QSTR_BluetoothError), KR_ROM_PTR(&kr_type_bleio_BluetoothError)},
    {KR_ROM_QSTR(KR_QSTR_RoleError), KR_ROM_PTR(&kr_type_bleio_RoleError)},
    {KR_ROM_QSTR(KR_QSTR_SecurityError), KR_ROM_PTR(&kr_type_bleio_SecurityError)},
    {KR_ROM_QSTR(KR_QSTR___init__), KR_ROM_PTR(&bleio___init___obj)},
};
KR_DEFINE_CONST_DICT(bleio_module_globals, bleio_module_globals_table);

}  // namespace

// constinit makes the compiler reject this object unless it can be initialised at compile time, so
// it does not depend on start-up order. The cast removes const from the globals dict, which still
// must not be written to.
constinit const kr_obj_module_t bleio_module = {{&kr_type_module}, (kr_obj_dict_t *)&bleio_module_globals};
KR_REGISTER_MODULE(KR_QSTR__bleio, bleio_module);
