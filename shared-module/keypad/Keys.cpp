// The Keys scanner: reads every pin once per scan, in key order.
#include "shared-module/keypad/Keys.h"

#include "ports/zephyr-fl/common-hal/digitalio/DigitalInOut.h"
#include "shared-module/keypad/EventQueue.h"

namespace {

// Turns the level of each pin into a pressed or released reading, passes it through
// keypad_debounce and records the changes that come out, with the pin's position as key number.
// The shared core drives the scan through keys_funcs, on its schedule and once at start.
keypad_keys_obj_t *keys_of(void *self) { return (keypad_keys_obj_t *)self; }

size_t keys_get_key_count(void *self) { return keypad_tuple_len(keys_of(self)->digitalinouts); }

void keypad_keys_scan_now(void *self_in, kr_obj_t timestamp) {
    keypad_keys_obj_t *self = keys_of(self_in);
    size_t key_count = keys_get_key_count(self);
    for (size_t k = 0; k < key_count; k++) {
        bool pressed =
            common_hal_digitalio_digitalinout_get_value(keypad_tuple_item(self->digitalinouts, k)) ==
            self->value_when_pressed;
        if (keypad_debounce(&self->scanner, (kr_uint_t)k, pressed)) {
            keypad_eventqueue_record(self->scanner.events, (kr_uint_t)k, pressed, timestamp);
        }
    }
}

const keypad_scanner_funcs_t keys_funcs = {keypad_keys_scan_now, keys_get_key_count};

void release_pins(void *self) { keypad_deinit_digitalinout_tuple(keys_of(self)->digitalinouts); }

}  // namespace

void common_hal_keypad_keys_construct(keypad_keys_obj_t *self, kr_uint_t num_pins, const mcu_pin_obj_t **pins,
                                      bool value_when_pressed, bool pull, kr_float_t interval, size_t max_events,
                                      uint8_t debounce_threshold) {
    common_hal_keypad_deinit_core(self);
    self->digitalinouts = keypad_new_digitalinout_tuple(num_pins, true);
    self->value_when_pressed = value_when_pressed;
    self->scanner.funcs = &keys_funcs;
    // This asks keys_funcs for the key count, so the tuple and funcs have to be in place. No pin
    // is claimed yet, so a failed allocation has none to release.
    keypad_eventqueue_obj_t *queue = keypad_allocate_common(&self->scanner, interval, max_events, debounce_threshold, true);
    for (kr_uint_t n = 0; n < num_pins; n++) {
        digitalio_digitalinout_obj_t *dio = keypad_tuple_item(self->digitalinouts, n);
        keypad_claim_pin(self, dio, pins[n], release_pins);
        if (pull) {
            // The pull holds an open key at the released level: a key that reads high when pressed
            // needs a pull-down, one that reads low a pull-up.
            common_hal_digitalio_digitalinout_set_pull(dio, value_when_pressed ? PULL_DOWN : PULL_UP);
        }
    }
    keypad_start_common(&self->scanner, queue);
}

void common_hal_keypad_keys_deinit(keypad_keys_obj_t *self) {
    if (common_hal_keypad_deinited(self)) {
        return;
    }
    // Off the registry first: a tick must not read pins that are already released or a tuple
    // already replaced by None.
    keypad_deregister_scanner(&self->scanner);
    release_pins(self);
    self->digitalinouts = kr_const_none;
    common_hal_keypad_deinit_core(self);
}
