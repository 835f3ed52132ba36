// The characteristic byte buffer: a ring that collects what a peer writes to
// (or notifies from) a characteristic, read with a time-out.
#pragma once

#include "ports/zephyr-fl/common-hal/_bleio/Characteristic.h"
#include "rtos/ring_buf.h"

struct bleio_characteristic_buffer_obj_t {
    kr_obj_base_t base;
    bleio_characteristic_obj_t *characteristic;  // null once deinitialised
    uint32_t timeout_ms;
    ring_buf ringbuf;
    uint8_t *ringbuf_data;
    bool watch_for_interrupt_char;
    bool owns_ringbuf_data;  // the storage is a collected-heap block of its own
};

extern const kr_obj_type_t bleio_characteristic_buffer_type;

void _common_hal_bleio_characteristic_buffer_construct(bleio_characteristic_buffer_obj_t *self,
                                                        bleio_characteristic_obj_t *characteristic, kr_float_t timeout,
                                                        uint8_t *buffer, size_t buffer_size,
                                                        void *static_handler_entry, bool watch_for_interrupt_char);
// A ring of [buffer_size] bytes from the collected heap (at most
// RING_BUF_MAX_SIZE; the caller checks).
void common_hal_bleio_characteristic_buffer_construct(bleio_characteristic_buffer_obj_t *self,
                                                       bleio_characteristic_obj_t *characteristic, kr_float_t timeout,
                                                       size_t buffer_size);
void bleio_characteristic_buffer_extend(bleio_characteristic_buffer_obj_t *self, const uint8_t *data, size_t len);
uint32_t common_hal_bleio_characteristic_buffer_read(bleio_characteristic_buffer_obj_t *self, uint8_t *data,
                                                     size_t len, int *errcode);
uint32_t common_hal_bleio_characteristic_buffer_rx_characters_available(bleio_characteristic_buffer_obj_t *self);
void common_hal_bleio_characteristic_buffer_clear_rx_buffer(bleio_characteristic_buffer_obj_t *self);
bool common_hal_bleio_characteristic_buffer_deinited(bleio_characteristic_buffer_obj_t *self);
void common_hal_bleio_characteristic_buffer_deinit(bleio_characteristic_buffer_obj_t *self);
bool common_hal_bleio_characteristic_buffer_connected(bleio_characteristic_buffer_obj_t *self);
