// The _bleio module's shared pieces: its exception types and their raise
// functions, the attribute security modes with their check, and the
// characteristic property bits.
#pragma once

#include "py/obj.h"
#include "py/objexcept.h"

// Raise _bleio.BluetoothError or _bleio.SecurityError with [fmt] filled
// from the further arguments; never return.
[[noreturn]] void kr_raise_bleio_BluetoothError(kr_rom_error_text_t fmt, ...);
[[noreturn]] void kr_raise_bleio_SecurityError(kr_rom_error_text_t fmt, ...);
// The print slot of the three types: "_bleio." before a traceback's line.
void bleio_exception_print(const kr_print_t *print, kr_obj_t self, kr_print_kind_t kind);

enum bleio_attribute_security_mode_t : uint8_t {
    SECURITY_MODE_NO_ACCESS = 0x00,
    SECURITY_MODE_OPEN = 0x11,
    SECURITY_MODE_ENC_NO_MITM = 0x21,
    SECURITY_MODE_ENC_WITH_MITM = 0x31,
    SECURITY_MODE_LESC_ENC_WITH_MITM = 0x41,
    SECURITY_MODE_SIGNED_NO_MITM = 0x12,
    SECURITY_MODE_SIGNED_WITH_MITM = 0x22,
};
// Returns for the seven modes; ValueError "Invalid security_mode" otherwise.
void common_hal_bleio_attribute_security_mode_check_valid(bleio_attribute_security_mode_t security_mode);

typedef uint8_t bleio_characteristic_properties_t;
enum : uint8_t {
    CHAR_PROP_NONE = 0,
    CHAR_PROP_BROADCAST = 0x01,
    CHAR_PROP_INDICATE = 0x02,
    CHAR_PROP_NOTIFY = 0x04,
    CHAR_PROP_READ = 0x08,
    CHAR_PROP_WRITE = 0x10,
    CHAR_PROP_WRITE_NO_RESPONSE = 0x20,
    CHAR_PROP_ALL = 0x3F,
};

extern const kr_obj_type_t bleio_attribute_type;
extern const kr_obj_module_t bleio_module;

// Whether a program built a local Service during this run; cleared between runs.
extern bool bleio_user_services_created;
void bleio_clear_user_services_created();
