// The keypad scanner core: registry, schedule, debounce and the set-up the
// scanner classes share.
//
// Main-thread scans (at start and in reset()) hold the registry lock, so a
// tick that comes during their busy waits skips instead of scanning the same
// pins and counters at the same time.
#include "shared-module/keypad/__init__.h"

#include <cmath>
#include <cstring>

#include "ports/zephyr-fl/common-hal/digitalio/DigitalInOut.h"
#include "ports/zephyr-fl/supervisor/port.h"
#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "py/krstate.h"
#include "py/misc.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/supervisor/__init__.h"
#include "shared-module/keypad/EventQueue.h"
#include "supervisor/shared/tick.h"

// Keeps the active scanners in a linked list and lets the supervisor tick scan those whose time
// has come. A scanner class sets its funcs and pins, calls keypad_allocate_common, claims the pins
// and ends with keypad_start_common, which links the scanner in and scans at once. Each scan calls
// back into the class, which feeds raw readings to keypad_debounce and records the confirmed
// changes. The events pointer doubles as the life mark: null means deinited. This lock guards the
// list and the scans run from it.
supervisor_lock_t keypad_scanners_linked_list_lock;

namespace {

constexpr float RAW_TICKS_PER_SECOND = 1024.0f;

keypad_scanner_obj_t *registry_head() {
    return (keypad_scanner_obj_t *)KR_OBJ_TO_PTR(KR_STATE_VM(keypad_scanners_linked_list));
}

void set_registry_head(keypad_scanner_obj_t *head) {
    KR_STATE_VM(keypad_scanners_linked_list) = head == nullptr ? KR_OBJ_NULL : KR_OBJ_FROM_PTR(head);
}

keypad_scanner_obj_t *scanner_of(void *self) { return (keypad_scanner_obj_t *)self; }

void keypad_scan_now(keypad_scanner_obj_t *self, uint64_t now) {
    // The next time counts from this scan, not from the missed deadline, so late scans are not
    // made up: with 20 ticks, a scan at 1023 sets 1043 even if it was due at 1020.
    self->next_scan_ticks = now + self->interval_ticks;
    // A single timestamp serves the whole scan, so keys that change together carry the same time.
    kr_obj_t timestamp = supervisor_ticks_ms();
    self->funcs->scan_now(self, timestamp);
}

void keypad_scan_maybe(keypad_scanner_obj_t *self, uint64_t now) {
    if (now < self->next_scan_ticks) {
        return;
    }
    keypad_scan_now(self, now);
}

// A scan in the main thread, with the registry lock held against the tick.
void scan_in_main_thread(keypad_scanner_obj_t *self) {
    supervisor_acquire_lock(&keypad_scanners_linked_list_lock);
    keypad_scan_now(self, port_get_raw_ticks(nullptr));
    supervisor_release_lock(&keypad_scanners_linked_list_lock);
}

}  // namespace

// --- schedule -------------------------------------------------------------------------------

kr_uint_t keypad_interval_to_ticks(kr_float_t interval) {
    // An interval of 0.02 s gives 20.48, cut down to 20 ticks.
    float ticks = interval * RAW_TICKS_PER_SECOND;
    // 4294967296.0f is the first float beyond 32 bits.
    if (std::isnan(ticks) || ticks >= 4294967296.0f) {
        return KEYPAD_INTERVAL_TICKS_NEVER;
    }
    // A negative float must not reach the unsigned cast. With 0 ticks the scanner is due at every
    // call of keypad_tick.
    return ticks <= 0.0f ? 0 : (kr_uint_t)ticks;
}

void keypad_tick() {
    // A cheap way out before the lock is touched when no scanner is registered.
    if (registry_head() == nullptr) {
        return;
    }
    // The tick does not wait: the holder may be the main thread it interrupted, which could then
    // never release the lock. A scanner skipped here stays due and is scanned at a later tick.
    if (!supervisor_try_lock(&keypad_scanners_linked_list_lock)) {
        return;
    }
    uint64_t now = port_get_raw_ticks(nullptr);
    for (keypad_scanner_obj_t *s = registry_head(); s != nullptr; s = s->next) {
        keypad_scan_maybe(s, now);
    }
    supervisor_release_lock(&keypad_scanners_linked_list_lock);
}

void keypad_register_scanner(keypad_scanner_obj_t *scanner) {
    supervisor_acquire_lock(&keypad_scanners_linked_list_lock);
    // The link is set before the head moves, and the tick is enabled only once the scanner is in
    // the list.
    scanner->next = registry_head();
    set_registry_head(scanner);
    supervisor_release_lock(&keypad_scanners_linked_list_lock);
    supervisor_enable_tick();
}

void keypad_deregister_scanner(keypad_scanner_obj_t *scanner) {
    // Balances the enable made at registration, even if the scanner is not found below, so call
    // this once per registration; the deinit functions ensure that with their deinited check.
    supervisor_disable_tick();
    supervisor_acquire_lock(&keypad_scanners_linked_list_lock);
    keypad_scanner_obj_t *head = registry_head();
    if (head == scanner) {
        set_registry_head(scanner->next);
    } else {
        for (keypad_scanner_obj_t *s = head; s != nullptr; s = s->next) {
            if (s->next == scanner) {
                s->next = scanner->next;
                break;
            }
        }
    }
    scanner->next = nullptr;
    supervisor_release_lock(&keypad_scanners_linked_list_lock);
}

// --- debounce -------------------------------------------------------------------------------

bool keypad_debounce(keypad_scanner_obj_t *self, kr_uint_t key_number, bool current) {
    // The counter's sign holds the accepted state and its size the confidence. With a threshold of
    // 3 a released key rests at -3; pressed readings take it to -2, to -1 and then straight to 3,
    // which reports the press on the third. A released reading in between moves it one step back.
    // Zero is only a starting value, as both crossings jump over it. The threshold must fit in an
    // int8_t, so at most 127.
    int8_t *c = &self->debounce_counter[key_number];
    int8_t n = (int8_t)self->debounce_threshold;
    if (current) {
        if (*c >= n) {
            return false;
        }
        if (*c == -1) {
            *c = n;
            return true;
        }
        *c = (int8_t)(*c + 1);
        return false;
    }
    if (*c <= -n) {
        return false;
    }
    if (*c == 1) {
        *c = (int8_t)-n;
        return true;
    }
    *c = (int8_t)(*c - 1);
    return false;
}

// --- set-up and start -----------------------------------------------------------------------

keypad_eventqueue_obj_t *keypad_allocate_common(keypad_scanner_obj_t *self, kr_float_t interval, size_t max_events,
                                                uint8_t debounce_threshold, bool use_gc_allocator) {
    // The class's funcs, and whatever its key count is computed from, must be set before this
    // call.
    size_t key_count = self->funcs->get_key_count(self);
    if (use_gc_allocator) {
        // The heap's blocks come zeroed; no keys gives no block (null).
        self->debounce_counter = (int8_t *)m_malloc_without_collect(key_count);
    } else {
        self->debounce_counter = (int8_t *)port_malloc_zero(key_count, false);
        // Null is a failure only when there are keys to count for.
        if (self->debounce_counter == nullptr && key_count != 0) {
            m_malloc_fail(key_count);
        }
    }
    self->interval_ticks = keypad_interval_to_ticks(interval);
    keypad_eventqueue_obj_t *queue;
    if (use_gc_allocator) {
        queue = kr_obj_malloc(keypad_eventqueue_obj_t, &keypad_eventqueue_type);
    } else {
        queue = (keypad_eventqueue_obj_t *)kr_obj_port_malloc_helper(sizeof(keypad_eventqueue_obj_t),
                                                                     &keypad_eventqueue_type);
        if (queue == nullptr) {
            m_malloc_fail(sizeof(keypad_eventqueue_obj_t));
        }
    }
    common_hal_keypad_eventqueue_construct(queue, max_events, use_gc_allocator);
    self->debounce_threshold = debounce_threshold;
    // The queue is returned, not stored, so the scanner still counts as deinited while its pins
    // are being claimed.
    return queue;
}

void keypad_start_common(keypad_scanner_obj_t *self, keypad_eventqueue_obj_t *events) {
    // The queue must be in place before registration, since a tick may scan and record as soon as
    // the scanner is in the list.
    self->events = events;
    keypad_register_scanner(self);
    scan_in_main_thread(self);
}

// --- what every scanner class shares --------------------------------------------------------

void common_hal_keypad_generic_reset(void *self_in) {
    keypad_scanner_obj_t *self = scanner_of(self_in);
    size_t key_count = self->funcs->get_key_count(self);
    // A scanner of no keys has no counter block (null).
    if (key_count != 0) {
        // Every key is set to fully released, so a key still held is reported as pressed again
        // once enough scans agree. memset stores the low byte: -3 becomes 0xFD, which reads back
        // as -3 in an int8_t.
        std::memset(self->debounce_counter, -(int)self->debounce_threshold, key_count);
    }
    scan_in_main_thread(self);
}

size_t common_hal_keypad_generic_get_key_count(void *self) { return scanner_of(self)->funcs->get_key_count(self); }

kr_obj_t common_hal_keypad_generic_get_events(void *self) { return KR_OBJ_FROM_PTR(scanner_of(self)->events); }

void common_hal_keypad_deinit_core(void *self) { scanner_of(self)->events = nullptr; }

bool common_hal_keypad_deinited(void *self) { return scanner_of(self)->events == nullptr; }

// --- pins -----------------------------------------------------------------------------------

void keypad_claim_pin(void *self, digitalio_digitalinout_obj_t *dio, const mcu_pin_obj_t *pin,
                      void (*release_pins)(void *self)) {
    if (common_hal_digitalio_digitalinout_construct(dio, pin) == DIGITALINOUT_OK) {
        return;
    }
    // The pins go back before the error is raised, because nothing after check_result would run.
    // Any refusal is reported as a busy pin.
    release_pins(self);
    check_result(DIGITALINOUT_PIN_BUSY);
}

digitalio_digitalinout_obj_t *keypad_new_digitalinout(bool use_gc_allocator) {
    constexpr size_t size = sizeof(digitalio_digitalinout_obj_t);
    if (use_gc_allocator) {
        return (digitalio_digitalinout_obj_t *)kr_obj_malloc_helper(size, &digitalio_digitalinout_type);
    }
    void *dio = kr_obj_port_malloc_helper(size, &digitalio_digitalinout_type);
    // The port heap reports failure with null, which becomes a MemoryError here.
    if (dio == nullptr) {
        m_malloc_fail(size);
    }
    return (digitalio_digitalinout_obj_t *)dio;
}

kr_obj_t keypad_new_digitalinout_tuple(size_t n, bool use_gc_allocator) {
    kr_obj_t tuple = use_gc_allocator ? kr_obj_new_tuple(n, nullptr) : kr_obj_new_port_tuple(n, nullptr);
    if (tuple == KR_OBJ_NULL) {
        m_malloc_fail(n * sizeof(kr_obj_t));
    }
    // The tuple starts without items and is filled with pin objects from the same heap as itself.
    // They are unclaimed until keypad_claim_pin constructs each on its pin.
    kr_obj_tuple_t *t = (kr_obj_tuple_t *)KR_OBJ_TO_PTR(tuple);
    for (size_t i = 0; i < n; i++) {
        t->items[i] = KR_OBJ_FROM_PTR(keypad_new_digitalinout(use_gc_allocator));
    }
    return tuple;
}

// The argument is cast unchecked, so it must be a real tuple and not the None left by a deinit.
size_t keypad_tuple_len(kr_obj_t tuple) { return ((kr_obj_tuple_t *)KR_OBJ_TO_PTR(tuple))->len; }

digitalio_digitalinout_obj_t *keypad_tuple_item(kr_obj_t tuple, size_t i) {
    return (digitalio_digitalinout_obj_t *)KR_OBJ_TO_PTR(((kr_obj_tuple_t *)KR_OBJ_TO_PTR(tuple))->items[i]);
}

void keypad_deinit_digitalinout_tuple(kr_obj_t tuple) {
    // None or null means there are no pins to release, so a repeated release does nothing.
    if (tuple == kr_const_none || tuple == KR_OBJ_NULL) {
        return;
    }
    for (size_t i = 0; i < keypad_tuple_len(tuple); i++) {
        common_hal_digitalio_digitalinout_deinit(keypad_tuple_item(tuple, i));
    }
}

// The 64-bit parameter leaves room for a full product: 65536 rows x 65536 columns would wrap to 0
// in 32 bits and pass.
void keypad_validate_key_count(uint64_t key_count) {
    if (key_count > (uint64_t)KEYPAD_MAX_KEY_COUNT) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("%q must be <= %d"), KR_QSTR_key_count, (int)KEYPAD_MAX_KEY_COUNT);
    }
}

// Fetches the items by index, so seq must support subscripting and hold at least n of them. The
// claims come later, through keypad_claim_pin.
const mcu_pin_obj_t **keypad_validate_free_pins(kr_obj_t seq, size_t n) {
    const mcu_pin_obj_t **pins = (const mcu_pin_obj_t **)m_malloc(n == 0 ? 1 : n * sizeof(pins[0]));
    for (size_t i = 0; i < n; i++) {
        kr_obj_t item = kr_obj_subscr(seq, KR_OBJ_NEW_SMALL_INT((kr_int_t)i), KR_OBJ_MARKER);
        pins[i] = validate_obj_is_free_pin(item, KR_QSTR_pin);
    }
    return pins;
}
