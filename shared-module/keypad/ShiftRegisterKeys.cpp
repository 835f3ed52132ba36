// The ShiftRegisterKeys scan: latch, then for each bit position the clock
// low, the data lines that still have keys read, the clock high (the rising
// edge brings the next bit); the latch released at the end.
#include "shared-module/keypad/ShiftRegisterKeys.h"

#include "ports/zephyr-fl/common-hal/digitalio/DigitalInOut.h"
#include "py/misc.h"
#include "shared-module/keypad/EventQueue.h"

namespace {

// Reads chains of shift registers in parallel, one bit position at a time, and turns every bit
// that stands for a key into a debounced reading. Keys are numbered chain after chain, although
// the scan visits them position by position, so each key number is worked out from the lengths of
// the chains before it. Construction copies those lengths, claims clock, latch and data pins and
// hands over to the shared core, which scans through shiftregisterkeys_funcs.
keypad_shiftregisterkeys_obj_t *srk_of(void *self) { return (keypad_shiftregisterkeys_obj_t *)self; }

size_t shiftregisterkeys_get_key_count(void *self_in) {
    keypad_shiftregisterkeys_obj_t *self = srk_of(self_in);
    size_t total = 0;
    for (kr_uint_t i = 0; i < self->num_key_counts; i++) {
        total += self->key_counts[i];
    }
    return total;
}

void shiftregisterkeys_scan_now(void *self_in, kr_obj_t timestamp) {
    keypad_shiftregisterkeys_obj_t *self = srk_of(self_in);
    common_hal_digitalio_digitalinout_set_value(self->latch, self->value_to_latch);
    // The clock runs for the longest chain. With key counts 8 and 5 there are 8 pulses, and the
    // second data line is read only for the first 5.
    for (kr_uint_t s = 0; s < self->max_key_count; s++) {
        common_hal_digitalio_digitalinout_set_value(self->clock, false);
        kr_uint_t base = 0;
        for (kr_uint_t i = 0; i < self->num_key_counts; i++) {
            if (s < self->key_counts[i]) {
                bool level = common_hal_digitalio_digitalinout_get_value(keypad_tuple_item(self->data_pins, i));
                bool pressed = level == self->value_when_pressed;
                // With key counts 8 and 5, position 2 of the second chain is key 8 + 2 = 10.
                kr_uint_t key = base + s;
                if (keypad_debounce(&self->scanner, key, pressed)) {
                    keypad_eventqueue_record(self->scanner.events, key, pressed, timestamp);
                }
            }
            // The base moves on even when this chain has no key left at this position, or the
            // later chains would get wrong numbers.
            base += self->key_counts[i];
        }
        common_hal_digitalio_digitalinout_set_value(self->clock, true);
    }
    common_hal_digitalio_digitalinout_set_value(self->latch, !self->value_to_latch);
}

const keypad_scanner_funcs_t shiftregisterkeys_funcs = {shiftregisterkeys_scan_now, shiftregisterkeys_get_key_count};

// Called when a claim is refused, so it also reaches pin objects whose turn to be claimed had not
// come.
void release_pins(void *self_in) {
    keypad_shiftregisterkeys_obj_t *self = srk_of(self_in);
    common_hal_digitalio_digitalinout_deinit(self->clock);
    common_hal_digitalio_digitalinout_deinit(self->latch);
    keypad_deinit_digitalinout_tuple(self->data_pins);
}

}  // namespace

void common_hal_keypad_shiftregisterkeys_construct(keypad_shiftregisterkeys_obj_t *self,
                                                   const mcu_pin_obj_t *clock_pin, kr_uint_t num_data_pins,
                                                   const mcu_pin_obj_t **data_pins, const mcu_pin_obj_t *latch_pin,
                                                   bool value_to_latch, kr_uint_t num_key_counts,
                                                   const size_t *key_counts, bool value_when_pressed,
                                                   kr_float_t interval, size_t max_events, uint8_t debounce_threshold) {
    common_hal_keypad_deinit_core(self);
    self->clock = keypad_new_digitalinout(true);
    self->latch = keypad_new_digitalinout(true);
    self->data_pins = keypad_new_digitalinout_tuple(num_data_pins, true);
    // The lengths are copied, so the scanner does not depend on the caller's array. At least one
    // byte is requested, even with no chains.
    self->key_counts = (kr_uint_t *)m_malloc_without_collect(num_key_counts == 0 ? 1 : num_key_counts * sizeof(kr_uint_t));
    self->num_key_counts = num_key_counts;
    self->max_key_count = 0;
    for (kr_uint_t i = 0; i < num_key_counts; i++) {
        self->key_counts[i] = (kr_uint_t)key_counts[i];
        if (self->key_counts[i] > self->max_key_count) {
            self->max_key_count = self->key_counts[i];
        }
    }
    self->value_to_latch = value_to_latch;
    self->value_when_pressed = value_when_pressed;
    self->scanner.funcs = &shiftregisterkeys_funcs;
    // The copied lengths must be complete here, because their sum sizes the debounce counters.
    // Memory is obtained before any pin is claimed.
    keypad_eventqueue_obj_t *events = keypad_allocate_common(&self->scanner, interval, max_events, debounce_threshold, true);
    keypad_claim_pin(self, self->clock, clock_pin, release_pins);
    common_hal_digitalio_digitalinout_switch_to_output(self->clock, false, DRIVE_MODE_PUSH_PULL);
    keypad_claim_pin(self, self->latch, latch_pin, release_pins);
    common_hal_digitalio_digitalinout_switch_to_output(self->latch, true, DRIVE_MODE_PUSH_PULL);
    // The scan picks data pins by chain index up to num_key_counts, so there must be at least as
    // many data pins as key counts.
    for (kr_uint_t i = 0; i < num_data_pins; i++) {
        digitalio_digitalinout_obj_t *dio = keypad_tuple_item(self->data_pins, i);
        keypad_claim_pin(self, dio, data_pins[i], release_pins);
        // No pull is set: the register outputs drive these lines themselves.
        common_hal_digitalio_digitalinout_switch_to_input(dio, PULL_NONE);
    }
    keypad_start_common(&self->scanner, events);
}

void common_hal_keypad_shiftregisterkeys_deinit(keypad_shiftregisterkeys_obj_t *self) {
    if (common_hal_keypad_deinited(self)) {
        return;
    }
    // Once this returns no tick can reach the scanner, and the pins and key_counts can go.
    keypad_deregister_scanner(&self->scanner);
    common_hal_digitalio_digitalinout_deinit(self->clock);
    self->clock = nullptr;
    common_hal_digitalio_digitalinout_deinit(self->latch);
    self->latch = nullptr;
    keypad_deinit_digitalinout_tuple(self->data_pins);
    self->data_pins = kr_const_none;
    self->key_counts = nullptr;
    common_hal_keypad_deinit_core(self);
}
