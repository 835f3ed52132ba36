// The encoder's pins, callbacks and interrupts on the RTOS GPIO driver.
// Interrupts are enabled only once both callbacks are in place; deinit
// disables them and removes the callbacks before it gives the pins back.
#include "ports/zephyr-fl/common-hal/rotaryio/IncrementalEncoder.h"

#include <cerrno>

#include "ports/zephyr-fl/common-hal/microcontroller/__init__.h"
#include "ports/zephyr-fl/common-hal/zephyr_kernel/__init__.h"
#include "ports/zephyr-fl/internal-modules/iobroker/iobroker.h"
#include "shared-module/rotaryio/IncrementalEncoder.h"

namespace {

constexpr gpio_flags_t INPUT_PULL_UP = GPIO_INPUT | GPIO_PULL_UP;  // 0x10010

// Runs for an edge on either pin. It ignores which line fired and reads both, because the decoder
// needs the complete A/B state, not the one level that changed.
void incrementalencoder_gpio_callback(const device *port, gpio_callback *cb, gpio_port_pins_t pins) {
    (void)port, (void)pins;
    // The cast from the inner callback to its wrapper holds only while callback is the first
    // member of rotaryio_incrementalencoder_gpio_callback_t.
    rotaryio_incrementalencoder_obj_t *self = ((rotaryio_incrementalencoder_gpio_callback_t *)cb)->encoder;
    if (self == nullptr || common_hal_rotaryio_incrementalencoder_deinited(self)) {
        return;
    }
    int a = gpio_pin_get(self->port_a, self->number_a);
    int b = gpio_pin_get(self->port_b, self->number_b);
    // A negative result is an error number, not a level; shifting it into the state would feed the
    // decoder a false step, so this edge is dropped.
    if (a < 0 || b < 0) {
        return;
    }
    // A goes to bit 1 and B to bit 0: A high with B low gives 2. The starting state in construct
    // uses the same layout, and the two must stay alike.
    shared_module_softencoder_state_update(self, (uint8_t)((a << 1) | b));
}

// Undoes the construction so far and raises [result].
[[noreturn]] void fail(rotaryio_incrementalencoder_obj_t *self, int result) {
    // Cleans up before raising, since the raise does not return. Deinit copes with a half-built
    // object by testing the ports, but it returns at once when pin_a is null, so pin_a must be set
    // before the first call that can fail.
    common_hal_rotaryio_incrementalencoder_deinit(self);
    raise_zephyr_error(result);
    __builtin_unreachable();
}

void start_callback(rotaryio_incrementalencoder_obj_t *self, rotaryio_incrementalencoder_gpio_callback_t *cb,
                    const device *port, gpio_pin_t number) {
    // The back pointer is set before the callback is registered, so the handler finds its encoder
    // from the first call on.
    cb->encoder = self;
    gpio_init_callback(&cb->callback, incrementalencoder_gpio_callback, (gpio_port_pins_t)1 << number);
    int result = gpio_add_callback(port, &cb->callback);
    if (result < 0) {
        fail(self, result);
    }
}

}  // namespace

void common_hal_rotaryio_incrementalencoder_construct(rotaryio_incrementalencoder_obj_t *self,
                                                      const mcu_pin_obj_t *pin_a, const mcu_pin_obj_t *pin_b) {
    // Clears the ports first, so that a failure below does not make deinit act on stale ones. With
    // the same pin given twice, the second claim is refused, port_b is still null, and only the
    // first claim is given back.
    common_hal_rotaryio_incrementalencoder_mark_deinit(self);
    self->pin_a = pin_a;
    self->pin_b = pin_b;
    self->divisor = 4;
    int result = iobroker_gpio_allocate(pin_a->package_pin, &self->port_a, &self->number_a);
    if (result < 0) {
        fail(self, result);
    }
    result = iobroker_gpio_allocate(pin_b->package_pin, &self->port_b, &self->number_b);
    if (result < 0) {
        fail(self, result);
    }
    if (!device_is_ready(self->port_a) || !device_is_ready(self->port_b)) {
        fail(self, -ENODEV);
    }
    // The assignments inside the condition keep the error of whichever call failed first; the
    // second pin is not configured when the first is refused.
    if ((result = gpio_pin_configure(self->port_a, self->number_a, INPUT_PULL_UP)) < 0 ||
        (result = gpio_pin_configure(self->port_b, self->number_b, INPUT_PULL_UP)) < 0) {
        fail(self, result);
    }
    start_callback(self, &self->callback_a, self->port_a, self->number_a);
    start_callback(self, &self->callback_b, self->port_b, self->number_b);
    if ((result = gpio_pin_interrupt_configure(self->port_a, self->number_a, GPIO_INT_EDGE_BOTH)) < 0 ||
        (result = gpio_pin_interrupt_configure(self->port_b, self->number_b, GPIO_INT_EDGE_BOTH)) < 0) {
        fail(self, result);
    }
    // The resting levels seed the decoder: both lines held high by their pull-ups give 2 + 1 = 3.
    // A read error counts as low here.
    uint8_t quiescent = (uint8_t)((gpio_pin_get(self->port_a, self->number_a) > 0 ? 2 : 0) +
                                  (gpio_pin_get(self->port_b, self->number_b) > 0 ? 1 : 0));
    // Interrupts are already enabled, so the lock keeps a callback from updating the decoder's
    // fields halfway through their initialisation.
    common_hal_mcu_disable_interrupts();
    shared_module_softencoder_state_init(self, quiescent);
    common_hal_mcu_enable_interrupts();
}

void common_hal_rotaryio_incrementalencoder_deinit(rotaryio_incrementalencoder_obj_t *self) {
    if (common_hal_rotaryio_incrementalencoder_deinited(self)) {
        return;
    }
    // Callbacks and interrupts are set up only after both pins have been claimed, so with one port
    // still null there is nothing of that kind to undo.
    if (self->port_a != nullptr && self->port_b != nullptr) {
        gpio_pin_interrupt_configure(self->port_a, self->number_a, GPIO_INT_MODE_DISABLED);
        gpio_pin_interrupt_configure(self->port_b, self->number_b, GPIO_INT_MODE_DISABLED);
        gpio_remove_callback(self->port_a, &self->callback_a.callback);
        gpio_remove_callback(self->port_b, &self->callback_b.callback);
    }
    if (self->port_a != nullptr) {
        iobroker_gpio_release(self->port_a, self->number_a);
        self->port_a = nullptr;
    }
    if (self->port_b != nullptr) {
        iobroker_gpio_release(self->port_b, self->number_b);
        self->port_b = nullptr;
    }
    common_hal_rotaryio_incrementalencoder_mark_deinit(self);
}

bool common_hal_rotaryio_incrementalencoder_deinited(rotaryio_incrementalencoder_obj_t *self) {
    return self->pin_a == nullptr;
}

void common_hal_rotaryio_incrementalencoder_mark_deinit(rotaryio_incrementalencoder_obj_t *self) {
    self->pin_a = nullptr;
    self->pin_b = nullptr;
    self->port_a = nullptr;
    self->port_b = nullptr;
}

kr_int_t common_hal_rotaryio_incrementalencoder_get_position(rotaryio_incrementalencoder_obj_t *self) {
    common_hal_mcu_disable_interrupts();
    kr_int_t position = self->position;
    common_hal_mcu_enable_interrupts();
    return position;
}

void common_hal_rotaryio_incrementalencoder_set_position(rotaryio_incrementalencoder_obj_t *self, kr_int_t position) {
    common_hal_mcu_disable_interrupts();
    // Only the whole position is replaced; sub_count is left alone, so quarter steps already
    // counted carry over.
    self->position = position;
    common_hal_mcu_enable_interrupts();
}

kr_int_t common_hal_rotaryio_incrementalencoder_get_divisor(rotaryio_incrementalencoder_obj_t *self) {
    return self->divisor;
}

void common_hal_rotaryio_incrementalencoder_set_divisor(rotaryio_incrementalencoder_obj_t *self, kr_int_t divisor) {
    self->divisor = (int8_t)(uint8_t)(divisor & 0xFF);
}
