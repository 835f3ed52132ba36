// Keypad events and the event queue: a byte ring of 6-byte records (the key
// word, most significant byte first, then the timestamp's object word in
// memory order) with an overflow flag. Recording runs in the tick's timer
// context; record, take and clear hold the interrupt lock so records are whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/ringbuf.h"

struct keypad_event_obj_t {
    kr_obj_base_t base;
    uint16_t key_number;
    bool pressed;
    kr_obj_t timestamp;
};

struct keypad_eventqueue_obj_t {
    kr_obj_base_t base;
    ringbuf_t encoded_events;
    bool overflowed;
    void (*event_handler)(keypad_eventqueue_obj_t *queue);
};

constexpr size_t KEYPAD_EVENT_RECORD_SIZE = 6;

extern const kr_obj_type_t keypad_event_type;
extern const kr_obj_type_t keypad_eventqueue_type;

// Ring storage for [max_events] records on the collected heap (MemoryError) or,
// with [use_gc_allocator] false, the port heap (MemoryError when exhausted).
void common_hal_keypad_eventqueue_construct(keypad_eventqueue_obj_t *self, size_t max_events, bool use_gc_allocator);
// Appends one record (key number modulo 32768, bit 15 for a press): true; a
// full ring drops it, sets overflowed and answers false. Allocates nothing.
bool keypad_eventqueue_record(keypad_eventqueue_obj_t *self, kr_uint_t key_number, bool pressed, kr_obj_t timestamp);
// Takes the oldest record into [event]: true; false, [event] untouched, when empty.
bool common_hal_keypad_eventqueue_get_into(keypad_eventqueue_obj_t *self, keypad_event_obj_t *event);
// The oldest event as a new Event, or None.
kr_obj_t common_hal_keypad_eventqueue_get(keypad_eventqueue_obj_t *self);
size_t common_hal_keypad_eventqueue_get_length(keypad_eventqueue_obj_t *self);
bool common_hal_keypad_eventqueue_get_overflowed(keypad_eventqueue_obj_t *self);
void common_hal_keypad_eventqueue_set_overflowed(keypad_eventqueue_obj_t *self, bool overflowed);
void common_hal_keypad_eventqueue_clear(keypad_eventqueue_obj_t *self);

void common_hal_keypad_event_construct(keypad_event_obj_t *self, kr_uint_t key_number, bool pressed,
                                       kr_obj_t timestamp);
kr_int_t common_hal_keypad_event_get_key_number(keypad_event_obj_t *self);
bool common_hal_keypad_event_get_pressed(keypad_event_obj_t *self);
bool common_hal_keypad_event_get_released(keypad_event_obj_t *self);
kr_obj_t common_hal_keypad_event_get_timestamp(keypad_event_obj_t *self);
