// The packet buffer: whole GATT values in both directions, received ones
// queued as length-prefixed records, sent ones as notifications (local) or
// writes (remote) through a delayable work item on the system work queue.
#pragma once

#include "ports/zephyr-fl/common-hal/_bleio/Characteristic.h"
#include "rtos/ring_buf.h"
#include "rtos/work.h"

struct bleio_packet_buffer_obj_t {
    kr_obj_base_t base;
    bleio_characteristic_obj_t *characteristic;  // null once deinitialised
    bt_conn *conn;
    bool client;
    size_t max_packet_size;
    ring_buf ringbuf;
    uint8_t *ringbuf_data;
    size_t ringbuf_size;
    uint8_t *outgoing[2];
    uint8_t pending_index;
    volatile uint16_t pending_size;
    volatile bool packet_queued;
    k_work_delayable send_work;
    bool owns_ringbuf_data;
    bool owns_outgoing[2];
    bt_gatt_notify_params notify_params;
    bool one_link;  // only the recorded link's values and subscription count
};

extern const kr_obj_type_t bleio_packet_buffer_type;

void common_hal_bleio_packet_buffer_construct(bleio_packet_buffer_obj_t *self,
                                              bleio_characteristic_obj_t *characteristic, size_t buffer_size,
                                              size_t max_packet_size);
void _common_hal_bleio_packet_buffer_construct(bleio_packet_buffer_obj_t *self,
                                               bleio_characteristic_obj_t *characteristic, uint32_t *incoming_buffer,
                                               size_t incoming_buffer_size, uint32_t *outgoing_buffer1,
                                               uint32_t *outgoing_buffer2, size_t max_packet_size,
                                               void *static_handler_entry);
kr_int_t common_hal_bleio_packet_buffer_readinto(bleio_packet_buffer_obj_t *self, uint8_t *data, size_t len);
kr_int_t common_hal_bleio_packet_buffer_write(bleio_packet_buffer_obj_t *self, const uint8_t *data, size_t len,
                                              uint8_t *header, size_t header_len);
void common_hal_bleio_packet_buffer_flush(bleio_packet_buffer_obj_t *self);
kr_int_t common_hal_bleio_packet_buffer_get_incoming_packet_length(bleio_packet_buffer_obj_t *self);
kr_int_t common_hal_bleio_packet_buffer_get_outgoing_packet_length(bleio_packet_buffer_obj_t *self);
bool common_hal_bleio_packet_buffer_deinited(bleio_packet_buffer_obj_t *self);
void common_hal_bleio_packet_buffer_deinit(bleio_packet_buffer_obj_t *self);
bool common_hal_bleio_packet_buffer_connected(bleio_packet_buffer_obj_t *self);
void bleio_packet_buffer_extend(bleio_packet_buffer_obj_t *self, bt_conn *conn, const uint8_t *data, size_t len);
void bleio_packet_buffer_set_conn(bleio_packet_buffer_obj_t *self, bt_conn *conn);
// A peer's subscription to the local characteristic turned on or off: the
// buffer notifies [conn] from now on, or no link.
void bleio_packet_buffer_subscription(bleio_packet_buffer_obj_t *self, bt_conn *conn, bool subscribed);
// From now on the buffer belongs to one link at a time: the first that
// writes or subscribes, until it unsubscribes or its link ends. Other links'
// values are dropped and their subscriptions do not move the target (the
// workflow's file transfer: two centrals would mix their commands).
void bleio_packet_buffer_serve_one_link(bleio_packet_buffer_obj_t *self);
