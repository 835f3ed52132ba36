// The keypad scanner core: the record every key scanner begins with, the
// registry of running scanners that the supervisor tick walks, the scan
// schedule, the debounce counters and the set-up every scanner class shares.
// The classes add their pins and scan routines (Keys, KeyMatrix,
// ShiftRegisterKeys here, DemuxKeyMatrix in keypad_demux); the event queue is
// EventQueue.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "supervisor/shared/lock.h"

struct keypad_eventqueue_obj_t;
struct digitalio_digitalinout_obj_t;

// The operations of one scanner class. scan_now reads every key once and
// reports debounced changes with [timestamp] (a small int of
// supervisor_ticks_ms); it allocates nothing and raises nothing.
struct keypad_scanner_funcs_t {
    void (*scan_now)(void *self, kr_obj_t timestamp);
    size_t (*get_key_count)(void *self);
};

// The head of every scanner's record, in this order.
struct keypad_scanner_obj_t {
    kr_obj_base_t base;
    keypad_scanner_obj_t *next;            // registry link; null when unregistered
    const keypad_scanner_funcs_t *funcs;
    uint64_t next_scan_ticks;              // raw tick from which the next scan is due
    int8_t *debounce_counter;              // one per key
    keypad_eventqueue_obj_t *events;       // null: deinitialised
    kr_uint_t interval_ticks;
    uint8_t debounce_threshold;            // N, 1 to 127
};

// Limits the constructors check: the event record keeps 15 bits of key number.
constexpr kr_int_t KEYPAD_MAX_KEY_COUNT = 32768;
// The interval stored when interval x 1024 is NaN or does not fit 32 bits:
// such a scanner is scanned only at start and by reset().
constexpr kr_uint_t KEYPAD_INTERVAL_TICKS_NEVER = 0xFFFFFFFFu;

// interval x 1024 in single precision, truncated; NaN or too large: NEVER.
kr_uint_t keypad_interval_to_ticks(kr_float_t interval);

// Sizes the counters for get_key_count (funcs must be set), converts the
// interval and makes the scanner's queue, on the collected heap or, with
// [use_gc_allocator] false, the port heap (MemoryError when exhausted). The
// scanner stays deinitialised: the queue is returned, not stored.
keypad_eventqueue_obj_t *keypad_allocate_common(keypad_scanner_obj_t *self, kr_float_t interval, size_t max_events,
                                                uint8_t debounce_threshold, bool use_gc_allocator);
// Stores [events], registers the scanner and scans it once now.
void keypad_start_common(keypad_scanner_obj_t *self, keypad_eventqueue_obj_t *events);
// Registry: new scanners go to the head; each registration holds one tick claim.
void keypad_register_scanner(keypad_scanner_obj_t *scanner);
// Drops the tick claim, then unlinks [scanner] wherever it stands (nothing
// when it is not in the list).
void keypad_deregister_scanner(keypad_scanner_obj_t *scanner);
// The supervisor tick's share, in timer context every millisecond: scans every
// registered scanner that is due, most recently registered first; a tick that
// finds the registry locked scans nothing.
void keypad_tick();
// One reading of key [key_number]: true when a change is to be recorded (a
// press when [current], else a release).
bool keypad_debounce(keypad_scanner_obj_t *self, kr_uint_t key_number, bool current);

// Every counter to -N (all settled released), then a scan now.
void common_hal_keypad_generic_reset(void *self);
size_t common_hal_keypad_generic_get_key_count(void *self);
kr_obj_t common_hal_keypad_generic_get_events(void *self);
void common_hal_keypad_deinit_core(void *self);
bool common_hal_keypad_deinited(void *self);

// Claims [pin] for [dio]. When the broker refuses it (its claims all taken, or
// the pin taken since it was validated), [release_pins] gives back every pin
// the scanner claimed so far and ValueError "%q in use" (Pin) is raised; the
// scanner is then still deinitialised and unregistered.
void keypad_claim_pin(void *self, digitalio_digitalinout_obj_t *dio, const struct mcu_pin_obj_t *pin,
                      void (*release_pins)(void *self));
// A zeroed DigitalInOut for a scanner, on the collected heap or the port
// heap (MemoryError when exhausted).
digitalio_digitalinout_obj_t *keypad_new_digitalinout(bool use_gc_allocator);
// A tuple of [n] new DigitalInOuts, on the chosen heap.
kr_obj_t keypad_new_digitalinout_tuple(size_t n, bool use_gc_allocator);
// Deinitialises every DigitalInOut of [tuple] in order (None: nothing).
void keypad_deinit_digitalinout_tuple(kr_obj_t tuple);
// The items of a tuple of DigitalInOuts and their count.
digitalio_digitalinout_obj_t *keypad_tuple_item(kr_obj_t tuple, size_t i);
size_t keypad_tuple_len(kr_obj_t tuple);

// Refuses a key count above KEYPAD_MAX_KEY_COUNT: ValueError "%q must be <= %d"
// with key_count.
void keypad_validate_key_count(uint64_t key_count);
// The temporary array of the pins of sequence [seq] ([n] of them), each
// validated as a free pin; on the collected heap, sized by [n].
const struct mcu_pin_obj_t **keypad_validate_free_pins(kr_obj_t seq, size_t n);

// The registry lock (for the tests of the schedule).
extern supervisor_lock_t keypad_scanners_linked_list_lock;
