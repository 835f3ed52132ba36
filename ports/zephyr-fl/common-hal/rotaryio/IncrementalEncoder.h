// rotaryio.IncrementalEncoder on the board: both pins claimed from the I/O
// broker, inputs with pull-ups, and a GPIO callback on both edges of each
// that reads both levels and feeds the decoder (shared-module/rotaryio).
#pragma once

#include <cstdint>

#include "rtos/gpio.h"
#include "shared-bindings/microcontroller/Pin.h"

struct rotaryio_incrementalencoder_obj_t;

struct rotaryio_incrementalencoder_gpio_callback_t {
    gpio_callback callback;
    rotaryio_incrementalencoder_obj_t *encoder;
};

struct rotaryio_incrementalencoder_obj_t {
    kr_obj_base_t base;
    const mcu_pin_obj_t *pin_a;  // null: deinitialised
    const mcu_pin_obj_t *pin_b;
    const device *port_a;
    gpio_pin_t number_a;
    const device *port_b;
    gpio_pin_t number_b;
    rotaryio_incrementalencoder_gpio_callback_t callback_a;
    rotaryio_incrementalencoder_gpio_callback_t callback_b;
    uint8_t state;      // last input state: A in bit 1, B in bit 0
    int8_t sub_count;   // quarter steps since the position last changed
    int8_t divisor;     // quarter steps per position step
    kr_int_t position;
};

// Claims and configures both pins and starts decoding; on an RTOS error
// undoes everything (no claim, callback or interrupt stays) and raises
// through raise_zephyr_error (OSError 16 for the same pin twice).
void common_hal_rotaryio_incrementalencoder_construct(rotaryio_incrementalencoder_obj_t *self,
                                                      const mcu_pin_obj_t *pin_a, const mcu_pin_obj_t *pin_b);
void common_hal_rotaryio_incrementalencoder_deinit(rotaryio_incrementalencoder_obj_t *self);
bool common_hal_rotaryio_incrementalencoder_deinited(rotaryio_incrementalencoder_obj_t *self);
void common_hal_rotaryio_incrementalencoder_mark_deinit(rotaryio_incrementalencoder_obj_t *self);
// Position reads and writes hold the interrupt lock against the callback.
kr_int_t common_hal_rotaryio_incrementalencoder_get_position(rotaryio_incrementalencoder_obj_t *self);
void common_hal_rotaryio_incrementalencoder_set_position(rotaryio_incrementalencoder_obj_t *self, kr_int_t position);
kr_int_t common_hal_rotaryio_incrementalencoder_get_divisor(rotaryio_incrementalencoder_obj_t *self);
// Stores the low 8 bits; they read back signed (200 reads -56).
void common_hal_rotaryio_incrementalencoder_set_divisor(rotaryio_incrementalencoder_obj_t *self, kr_int_t divisor);
