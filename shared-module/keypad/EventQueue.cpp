// The event ring and the Event record. The writer (a scan, in the tick's
// timer context or the main thread) and the reader (Python, in the main
// thread) meet under the interrupt lock.
#include "shared-module/keypad/EventQueue.h"

#include <cstring>

#include "ports/zephyr-fl/common-hal/microcontroller/__init__.h"
#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "py/misc.h"
#include "py/runtime.h"

// Packs key transitions into fixed-size records in a byte ring and unpacks them for the reader.
// keypad_eventqueue_record writes a whole record or drops it and raises the overflow flag; get
// allocates an Event and lets get_into fill it from the oldest record. Both sides handle a record
// inside a single locked section, so between calls the fill level is a multiple of the record
// size.
void common_hal_keypad_eventqueue_construct(keypad_eventqueue_obj_t *self, size_t max_events, bool use_gc_allocator) {
    size_t bytes = max_events * KEYPAD_EVENT_RECORD_SIZE;
    // Without this bound a 32-bit product could wrap: 715827883 events x 6 bytes would come out as
    // 2, and the ring would be far too small.
    if (max_events > UINT32_MAX / KEYPAD_EVENT_RECORD_SIZE) {
        m_malloc_fail(SIZE_MAX);
    }
    if (use_gc_allocator) {
        ringbuf_alloc(&self->encoded_events, bytes);
    } else {
        uint8_t *buf = (uint8_t *)port_malloc(bytes, false);
        if (buf == nullptr) {
            m_malloc_fail(bytes);
        }
        ringbuf_init(&self->encoded_events, buf, bytes);
    }
    self->overflowed = false;
    self->event_handler = nullptr;
}

bool keypad_eventqueue_record(keypad_eventqueue_obj_t *self, kr_uint_t key_number, bool pressed, kr_obj_t timestamp) {
    common_hal_mcu_disable_interrupts();
    ringbuf_t *ring = &self->encoded_events;
    // Room for the whole record is tested before the first byte goes in, so a full ring keeps its
    // older events and loses the new one.
    if (ringbuf_num_empty(ring) < KEYPAD_EVENT_RECORD_SIZE) {
        self->overflowed = true;
        common_hal_mcu_enable_interrupts();
        return false;
    }
    // Key 5 is stored as 0x8005 when pressed and as 0x0005 when released.
    uint16_t word = (uint16_t)((key_number & 0x7FFF) | (pressed ? 0x8000 : 0));
    ringbuf_put16(ring, word);
    uint8_t stamp[sizeof(kr_obj_t)];
    std::memcpy(stamp, &timestamp, sizeof(stamp));
    ringbuf_put_n(ring, stamp, sizeof(stamp));
    common_hal_mcu_enable_interrupts();
    // The handler runs after the lock is given back, in the context of whoever recorded the event,
    // which may be the tick.
    if (self->event_handler != nullptr) {
        self->event_handler(self);
    }
    return true;
}

bool common_hal_keypad_eventqueue_get_into(keypad_eventqueue_obj_t *self, keypad_event_obj_t *event) {
    common_hal_mcu_disable_interrupts();
    int word = ringbuf_get16(&self->encoded_events);
    // A stored word lies between 0 and 0xFFFF, so a negative int can only mean an empty ring.
    if (word < 0) {
        common_hal_mcu_enable_interrupts();
        return false;
    }
    uint8_t stamp[sizeof(kr_obj_t)];
    ringbuf_get_n(&self->encoded_events, stamp, sizeof(stamp));
    common_hal_mcu_enable_interrupts();
    kr_obj_t timestamp;
    std::memcpy(&timestamp, stamp, sizeof(timestamp));
    event->key_number = (uint16_t)(word & 0x7FFF);
    event->pressed = (word & 0x8000) != 0;
    event->timestamp = timestamp;
    return true;
}

kr_obj_t common_hal_keypad_eventqueue_get(keypad_eventqueue_obj_t *self) {
    // The Event is allocated before anything is taken, so an allocation that raises leaves the
    // record in the queue.
    keypad_event_obj_t *event = kr_obj_malloc(keypad_event_obj_t, &keypad_event_type);
    if (!common_hal_keypad_eventqueue_get_into(self, event)) {
        m_free(event);
        return kr_const_none;
    }
    return KR_OBJ_FROM_PTR(event);
}

size_t common_hal_keypad_eventqueue_get_length(keypad_eventqueue_obj_t *self) {
    return ringbuf_num_filled(&self->encoded_events) / KEYPAD_EVENT_RECORD_SIZE;
}

bool common_hal_keypad_eventqueue_get_overflowed(keypad_eventqueue_obj_t *self) { return self->overflowed; }

void common_hal_keypad_eventqueue_set_overflowed(keypad_eventqueue_obj_t *self, bool overflowed) {
    self->overflowed = overflowed;
}

void common_hal_keypad_eventqueue_clear(keypad_eventqueue_obj_t *self) {
    // Ring and flag change under one lock, so a record from the tick falls wholly before or wholly
    // after the clear.
    common_hal_mcu_disable_interrupts();
    ringbuf_clear(&self->encoded_events);
    self->overflowed = false;
    common_hal_mcu_enable_interrupts();
}

void common_hal_keypad_event_construct(keypad_event_obj_t *self, kr_uint_t key_number, bool pressed,
                                       kr_obj_t timestamp) {
    self->key_number = (uint16_t)key_number;
    self->pressed = pressed;
    self->timestamp = timestamp;
}

kr_int_t common_hal_keypad_event_get_key_number(keypad_event_obj_t *self) { return self->key_number; }
bool common_hal_keypad_event_get_pressed(keypad_event_obj_t *self) { return self->pressed; }
bool common_hal_keypad_event_get_released(keypad_event_obj_t *self) { return !self->pressed; }
kr_obj_t common_hal_keypad_event_get_timestamp(keypad_event_obj_t *self) { return self->timestamp; }
