// The microcontroller module: the processor object, the microsecond busy wait,
// the global interrupt lock, the run mode of the next start and the reset, with
// the pin class and table and the watchdog object; RunMode's four members.
#include "shared-bindings/microcontroller/__init__.h"

#include "ports/zephyr-fl/common-hal/microcontroller/__init__.h"

#include "ports/zephyr-fl/common-hal/watchdog/WatchDogTimer.h"
#include "py/argcheck.h"
#include "py/krprint.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/microcontroller/Processor.h"

// --- RunMode ---------------------------------------------------------------------------------

struct mcu_runmode_obj_t {
    kr_obj_base_t base;
};

extern const kr_obj_type_t mcu_runmode_type;

namespace {

// Members carry no value: they are told apart by identity.
constinit const mcu_runmode_obj_t mcu_runmode_uf2_obj = {{&mcu_runmode_type}};
constinit const mcu_runmode_obj_t mcu_runmode_normal_obj = {{&mcu_runmode_type}};
constinit const mcu_runmode_obj_t mcu_runmode_safe_mode_obj = {{&mcu_runmode_type}};
constinit const mcu_runmode_obj_t mcu_runmode_bootloader_obj = {{&mcu_runmode_type}};

void mcu_runmode_print(const kr_print_t *print, kr_obj_t self, kr_print_kind_t kind) {
    (void)kind;
    qstr name = KR_QSTR_NORMAL;
    if (self == KR_OBJ_FROM_PTR(&mcu_runmode_uf2_obj)) {
        name = KR_QSTR_UF2;
    } else if (self == KR_OBJ_FROM_PTR(&mcu_runmode_safe_mode_obj)) {
        name = KR_QSTR_SAFE_MODE;
    } else if (self == KR_OBJ_FROM_PTR(&mcu_runmode_bootloader_obj)) {
        name = KR_QSTR_BOOTLOADER;
    }
    kr_printf(print, "%q.%q.%q", KR_QSTR_microcontroller, KR_QSTR_RunMode, name);
}

const kr_rom_map_elem_t mcu_runmode_locals_table[] = {
    {KR_ROM_QSTR(KR_QSTR_UF2), KR_ROM_PTR(&mcu_runmode_uf2_obj)},
    {KR_ROM_QSTR(KR_QSTR_NORMAL), KR_ROM_PTR(&mcu_runmode_normal_obj)},
    {KR_ROM_QSTR(KR_QSTR_SAFE_MODE), KR_ROM_PTR(&mcu_runmode_safe_mode_obj)},
    {KR_ROM_QSTR(KR_QSTR_BOOTLOADER), KR_ROM_PTR(&mcu_runmode_bootloader_obj)},
};
KR_DEFINE_CONST_DICT(mcu_runmode_locals_dict, mcu_runmode_locals_table);

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(mcu_runmode_type, KR_QSTR_RunMode, 0, KR_SLOT(print, mcu_runmode_print),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&mcu_runmode_locals_dict));

// --- module functions ------------------------------------------------------------------------

namespace {

// A negative count reads as a large unsigned one: a busy wait that long in
// simulated time, which an idle-free jump of the clock covers at once.
kr_obj_t mcu_delay_us(kr_obj_t delay_obj) {
    common_hal_mcu_delay_us((uint32_t)kr_obj_get_int(delay_obj));
    // The wait is not cut short by a Ctrl-C, which its busy wait still sees:
    // raised here, inside the caller's try, not at a later check.
    kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(mcu_delay_us_obj, mcu_delay_us);

// The levels of the lock that the program holds through these two functions.
uint32_t program_levels = 0;

kr_obj_t mcu_disable_interrupts() {
    common_hal_mcu_disable_interrupts();
    program_levels++;
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_0(mcu_disable_interrupts_obj, mcu_disable_interrupts);

kr_obj_t mcu_enable_interrupts() {
    common_hal_mcu_enable_interrupts();
    if (program_levels > 0) {
        program_levels--;
    }
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_0(mcu_enable_interrupts_obj, mcu_enable_interrupts);

// The member by identity, in the order UF2, NORMAL, SAFE_MODE, BOOTLOADER.
kr_obj_t mcu_on_next_reset(kr_obj_t run_mode_obj) {
    static const mcu_runmode_obj_t *const members[] = {&mcu_runmode_uf2_obj, &mcu_runmode_normal_obj,
                                                       &mcu_runmode_safe_mode_obj, &mcu_runmode_bootloader_obj};
    static const mcu_runmode_t modes[] = {RUNMODE_UF2, RUNMODE_NORMAL, RUNMODE_SAFE_MODE, RUNMODE_BOOTLOADER};
    for (size_t i = 0; i < KR_ARRAY_SIZE(members); i++) {
        if (run_mode_obj == KR_OBJ_FROM_PTR(members[i])) {
            common_hal_mcu_on_next_reset(modes[i]);
            return kr_const_none;
        }
    }
    kr_arg_error_invalid(KR_QSTR_run_mode);
}
KR_DEFINE_CONST_FUN_OBJ_1(mcu_on_next_reset_obj, mcu_on_next_reset);

kr_obj_t mcu_reset() { common_hal_mcu_reset(); }
KR_DEFINE_CONST_FUN_OBJ_0(mcu_reset_obj, mcu_reset);

const kr_rom_map_elem_t mcu_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_microcontroller)},
    {KR_ROM_QSTR(KR_QSTR_cpu), KR_ROM_PTR(&common_hal_mcu_processor_obj)},
    {KR_ROM_QSTR(KR_QSTR_delay_us), KR_ROM_PTR(&mcu_delay_us_obj)},
    {KR_ROM_QSTR(KR_QSTR_disable_interrupts), KR_ROM_PTR(&mcu_disable_interrupts_obj)},
    {KR_ROM_QSTR(KR_QSTR_enable_interrupts), KR_ROM_PTR(&mcu_enable_interrupts_obj)},
    {KR_ROM_QSTR(KR_QSTR_on_next_reset), KR_ROM_PTR(&mcu_on_next_reset_obj)},
    {KR_ROM_QSTR(KR_QSTR_reset), KR_ROM_PTR(&mcu_reset_obj)},
    {KR_ROM_QSTR(KR_QSTR_nvm), KR_ROM_NONE},
    {KR_ROM_QSTR(KR_QSTR_watchdog), KR_ROM_PTR(&common_hal_mcu_watchdogtimer_obj)},
    {KR_ROM_QSTR(KR_QSTR_ResetReason), KR_ROM_PTR(&mcu_reset_reason_type)},
    {KR_ROM_QSTR(KR_QSTR_RunMode), KR_ROM_PTR(&mcu_runmode_type)},
    {KR_ROM_QSTR(KR_QSTR_Pin), KR_ROM_PTR(&mcu_pin_type)},
    {KR_ROM_QSTR(KR_QSTR_pin), KR_ROM_PTR(&mcu_pin_module)},
    {KR_ROM_QSTR(KR_QSTR_Processor), KR_ROM_PTR(&mcu_processor_type)},
};
static_assert(KR_ARRAY_SIZE(mcu_module_globals_table) == 14);
KR_DEFINE_CONST_DICT(mcu_module_globals, mcu_module_globals_table);

}  // namespace

extern const kr_obj_module_t mcu_module;
constinit const kr_obj_module_t mcu_module = {{&kr_type_module}, (kr_obj_dict_t *)&mcu_module_globals};
KR_REGISTER_MODULE(KR_QSTR_microcontroller, mcu_module);

void microcontroller_release_program_interrupt_levels(void) {
    for (; program_levels > 0; program_levels--) {
        common_hal_mcu_enable_interrupts();
    }
}
