// The sys module: the interpreter's description and the state objects programs
// may inspect (argv, modules, path, the standard streams), and sys.exit.
#include "py/krprint.h"
#include "py/krstate.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/buildinfo.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared/runtime/sys_stdio_krhal.h"

namespace {

// The language version the interpreter follows.
struct version_info_t {
    // The fields follow the layout of a tuple object (type, length, items), with a fixed array so
    // that the whole record can be a constant. Their order must stay that of the real tuple, since
    // the type pointer makes the runtime treat it as one.
    kr_obj_base_t base;
    size_t len;
    kr_obj_t items[3];
};
// The length is written by hand and must equal the number of items.
constinit const version_info_t kr_sys_version_info_obj = {
    {&kr_type_tuple}, 3, {KR_OBJ_NEW_SMALL_INT(3), KR_OBJ_NEW_SMALL_INT(4), KR_OBJ_NEW_SMALL_INT(0)}};

// "3.4.0; Ferrolite <release> on <date>", assembled at build time.
constexpr release_text_t kr_sys_version_text = text_with_build_date("3.4.0; Ferrolite " KR_RELEASE_TEXT " on ");
// The hash is worked out from the same text and length that the record holds, because equal
// strings must have equal hashes for dictionary lookups to work.
const kr_obj_str_t kr_sys_version_obj = {{&kr_type_str},
                                                   qstr_compute_hash(kr_sys_version_text.text, kr_sys_version_text.len),
                                                   kr_sys_version_text.len,
                                                   (const uint8_t *)kr_sys_version_text.text};

// The board and chip the build describes.
constexpr char machine_text[] = "nRF54LM20 simulated boards (BabbleSim) with nRF54LM20A (Zephyr)";
// sizeof counts the closing zero byte, so 1 is taken off for both the hash and the length.
const kr_obj_str_t kr_sys_implementation_machine_obj = {
    {&kr_type_str}, qstr_compute_hash(machine_text, sizeof(machine_text) - 1), sizeof(machine_text) - 1,
    (const uint8_t *)machine_text};

// The same tuple layout with room for four items: three release numbers and then a string.
struct release_tuple_t {
    kr_obj_base_t base;
    size_t len;
    kr_obj_t items[4];
};
constinit const release_tuple_t kr_sys_implementation_version_info_obj = {
    {&kr_type_tuple},
    4,
    {KR_OBJ_NEW_SMALL_INT(RELEASE_MAJOR), KR_OBJ_NEW_SMALL_INT(RELEASE_MINOR), KR_OBJ_NEW_SMALL_INT(RELEASE_MICRO),
     KR_OBJ_NEW_QSTR(KR_QSTR_)}};

// The compiled-module version this build loads: format 6, sub-version 3 in
// bits 8-9, no native architecture.
constexpr int KRX_ABI = 6 | (3 << 8);

const qstr impl_fields[] = {KR_QSTR_name, KR_QSTR_version, KR_QSTR__machine, KR_QSTR__krx};
// Values are matched to impl_fields by position, so the two lists must keep the same order and the
// count of 4. The _krx field reads 6 + 3 * 256 = 774.
const KR_DEFINE_ATTRTUPLE(kr_sys_implementation_obj, impl_fields, 4, KR_OBJ_NEW_QSTR(KR_QSTR_ferrolite),
                                    KR_OBJ_FROM_PTR(&kr_sys_implementation_version_info_obj),
                                    KR_OBJ_FROM_PTR(&kr_sys_implementation_machine_obj),
                                    KR_OBJ_NEW_SMALL_INT(KRX_ABI));

// sys.maxsize, 2^31 - 1, is one past the small-int range: a constant big int.
const uint16_t maxsize_digits[] = {0xffff, 0x7fff};
// Digits are 16 bits, lowest first: 0x7fff * 65536 + 0xffff = 2147483647. The fields are neg 0,
// fixed_dig 1, alloc 2 and len 2; fixed_dig keeps mpz_deinit from freeing the array. The digits
// are constant despite the cast, so this number must never be the destination of an mpz operation.
constinit const kr_obj_int_t kr_sys_maxsize_obj = {{&kr_type_int}, {0, 1, 2, 2, const_cast<uint16_t *>(maxsize_digits)}};

// Leaves by raising SystemExit on both paths, so it needs no return value. The first raise also
// keeps args[0] from being read when there are no arguments; sys.exit(3) raises SystemExit
// carrying 3.
kr_obj_t kr_sys_exit(size_t n_args, const kr_obj_t *args) {
    if (n_args == 0) {
        kr_raise_msg(&kr_type_SystemExit, nullptr);
    }
    kr_raise_type_arg(&kr_type_SystemExit, args[0]);
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kr_sys_exit_obj, 0, 1, kr_sys_exit);

// The table is constant, but argv and modules point at objects inside the interpreter state, so
// their contents can change while the rows stay fixed. An attribute that programs may rebind, such
// as path, is left out and served by kr_module_sys_attr.
const kr_rom_map_elem_t kr_module_sys_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_sys)},
    {KR_ROM_QSTR(KR_QSTR_argv), KR_ROM_PTR(&kr_state_ctx.vm.kr_sys_argv_obj)},
    {KR_ROM_QSTR(KR_QSTR_version), KR_ROM_PTR(&kr_sys_version_obj)},
    {KR_ROM_QSTR(KR_QSTR_version_info), KR_ROM_PTR(&kr_sys_version_info_obj)},
    {KR_ROM_QSTR(KR_QSTR_implementation), KR_ROM_PTR(&kr_sys_implementation_obj)},
    {KR_ROM_QSTR(KR_QSTR_platform), KR_ROM_QSTR(KR_QSTR_Zephyr)},
    {KR_ROM_QSTR(KR_QSTR_byteorder), KR_ROM_QSTR(KR_QSTR_little)},
    {KR_ROM_QSTR(KR_QSTR_maxsize), KR_ROM_PTR(&kr_sys_maxsize_obj)},
    {KR_ROM_QSTR(KR_QSTR_exit), KR_ROM_PTR(&kr_sys_exit_obj)},
    {KR_ROM_QSTR(KR_QSTR_stdin), KR_ROM_PTR(&kr_sys_stdin_obj)},
    {KR_ROM_QSTR(KR_QSTR_stdout), KR_ROM_PTR(&kr_sys_stdout_obj)},
    {KR_ROM_QSTR(KR_QSTR_stderr), KR_ROM_PTR(&kr_sys_stderr_obj)},
    {KR_ROM_QSTR(KR_QSTR_modules), KR_ROM_PTR(&kr_state_ctx.vm.kr_loaded_modules_dict)},
};
KR_DEFINE_CONST_DICT(kr_module_sys_globals, kr_module_sys_globals_table);

// The mutable attributes of sys, kept in the interpreter state.
const uint16_t sys_mutable_keys[] = {KR_QSTR_path, 0};

}  // namespace

// Print sink to the sys.stdout stream.
constinit const kr_print_t kr_sys_stdout_print = {(void *)&kr_sys_stdout_obj, kr_stream_write_adaptor};

extern const kr_obj_module_t kr_module_sys;
constinit const kr_obj_module_t kr_module_sys = {{&kr_type_module}, (kr_obj_dict_t *)&kr_module_sys_globals};

void kr_module_sys_attr(kr_obj_t self_in, qstr attr, kr_obj_t *dest) {
    (void)self_in;
    // Keys and values run in parallel: the value of key i is in slot i of sys_mutable, and the 0
    // ends the key list. A new mutable attribute therefore goes before the 0 and needs a slot of
    // its own in the state.
    kr_module_generic_attr(attr, dest, sys_mutable_keys, KR_STATE_VM(sys_mutable));
}

KR_REGISTER_MODULE(KR_QSTR_sys, kr_module_sys);
// Ties the handler to the module; without it sys.path would not be found, as the globals table has
// no row for it.
KR_REGISTER_MODULE_DELEGATION(kr_module_sys, kr_module_sys_attr);
