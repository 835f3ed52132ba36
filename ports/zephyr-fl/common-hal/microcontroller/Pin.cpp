// The board's pin objects and the microcontroller.pin module, expanded from the
// pin list generated from the board description; the free test asks the I/O
// broker.
#include "ports/zephyr-fl/common-hal/microcontroller/Pin.h"

#include "ports/zephyr-fl/internal-modules/iobroker/iobroker.h"

#define FL_DEFINE_PIN(q, name, package_pin) \
    constinit const mcu_pin_obj_t pin_##name = {{&mcu_pin_type}, package_pin};
FL_FOR_EACH_PIN(FL_DEFINE_PIN)
#undef FL_DEFINE_PIN

namespace {

#define FL_PIN_ROW(q, name, package_pin) {KR_ROM_QSTR(q), KR_ROM_PTR(&pin_##name)},
const kr_rom_map_elem_t mcu_pin_globals_table[] = {FL_FOR_EACH_PIN(FL_PIN_ROW)};
#undef FL_PIN_ROW
static_assert(KR_ARRAY_SIZE(mcu_pin_globals_table) == FL_PIN_COUNT);

}  // namespace

KR_DEFINE_CONST_DICT(mcu_pin_globals, mcu_pin_globals_table);
constinit const kr_obj_module_t mcu_pin_module = {{&kr_type_module}, (kr_obj_dict_t *)&mcu_pin_globals};

bool common_hal_mcu_pin_is_free(const mcu_pin_obj_t *pin) {
    return pin == nullptr || !iobroker_pin_in_use(pin->package_pin);
}
