// The packet buffer. Received values (host's receive thread) are queued as a
// 2-byte length and the bytes, the oldest dropped for room; written packets
// leave as notifications through delayable work on the system work queue,
// one in flight per buffer over two outgoing buffers, or as GATT writes to a
// remote characteristic.
#include "ports/zephyr-fl/common-hal/_bleio/PacketBuffer.h"

#include <cstring>

#include "ports/zephyr-fl/common-hal/_bleio/Adapter.h"
#include "ports/zephyr-fl/common-hal/_bleio/Connection.h"
#include "ports/zephyr-fl/common-hal/_bleio/__init__.h"
#include "ports/zephyr-fl/common-hal/microcontroller/__init__.h"
#include "ports/zephyr-fl/common-hal/zephyr_kernel/__init__.h"
#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "py/krstate.h"
#include "py/runtime.h"
#include "supervisor/shared/background_callback.h"

namespace {

// Incoming values go from the observer call into the ring and leave it one whole record per read.
// Outgoing data gathers in the pending buffer until the send work hands it to the host, flips to
// the other buffer and waits for the completion, which starts the work again. The ring,
// pending_size and packet_queued are shared between threads, so the ring and the copy into the
// pending buffer are handled with interrupts disabled. Writers and flush wait in loops that end
// because the work clears pending_size when the link is lost.
constexpr k_timeout_t SEND_RETRY_DELAY = K_MSEC(2);

// Notifications in flight name their buffer through this table, so that a
// completion after the buffer's deinit finds nothing to touch.
constexpr int MAX_IN_FLIGHT = 16;
bleio_packet_buffer_obj_t *in_flight[MAX_IN_FLIGHT];

// The returned index is the token a notification carries as user data; -1 means all 16 slots,
// shared by every packet buffer, are taken.
int in_flight_take(bleio_packet_buffer_obj_t *self) {
    for (int i = 0; i < MAX_IN_FLIGHT; i++) {
        if (in_flight[i] == nullptr) {
            in_flight[i] = self;
            return i;
        }
    }
    return -1;
}

void in_flight_forget(bleio_packet_buffer_obj_t *self) {
    for (bleio_packet_buffer_obj_t *&p : in_flight) {
        if (p == self) {
            p = nullptr;
        }
    }
}

// Has a side effect: a link that is disconnected or cannot be queried is forgotten, so the next
// peer that writes can be adopted by bleio_packet_buffer_extend.
bool conn_is_valid(bleio_packet_buffer_obj_t *self) {
    if (self->conn == nullptr) {
        return false;
    }
    bt_conn_info info;
    if (bt_conn_get_info(self->conn, &info) != 0 || info.state == BT_CONN_STATE_DISCONNECTED) {
        self->conn = nullptr;
        return false;
    }
    return true;
}

// Either property makes a local characteristic need outgoing buffers, and makes a client turn on
// the subscription.
bool has_notify(const bleio_characteristic_obj_t *c) { return (c->props & (CHAR_PROP_NOTIFY | CHAR_PROP_INDICATE)) != 0; }

void notify_complete_cb(bt_conn *conn, void *user_data) {
    (void)conn;
    // The user data is a table index and not a pointer, so it can be looked up even after the
    // buffer itself is gone.
    int token = (int)(intptr_t)user_data;
    bleio_packet_buffer_obj_t *self = in_flight[token];
    // The slot is released before the check, so it is free again even when the buffer was
    // deinitialised meanwhile.
    in_flight[token] = nullptr;
    if (self == nullptr || self->characteristic == nullptr) {
        return;
    }
    self->packet_queued = false;
    // Data written during the flight has gathered in the other outgoing buffer; running the work
    // now sends it without waiting for another write.
    k_work_reschedule(&self->send_work, K_NO_WAIT);
}

void packet_buffer_send_work_handler(k_work *work) {
    // The work item is embedded in the buffer object, so subtracting the member's offset gives the
    // object back.
    auto *self = reinterpret_cast<bleio_packet_buffer_obj_t *>(reinterpret_cast<char *>(k_work_delayable_from_work(work)) -
                                                               offsetof(bleio_packet_buffer_obj_t, send_work));
    if (self->characteristic == nullptr || self->client) {
        return;
    }
    if (!conn_is_valid(self)) {
        // Dropping the unsent data here is what releases a writer or flush that waits for
        // pending_size to reach 0.
        self->pending_size = 0;
        self->packet_queued = false;
        return;
    }
    // With a packet still in flight the work just ends, because the completion schedules it again.
    if (self->packet_queued || self->pending_size == 0) {
        return;
    }
    int token = in_flight_take(self);
    if (token < 0) {
        // No slot is free, so the packet stays pending and is tried again in 2 ms.
        k_work_reschedule(&self->send_work, SEND_RETRY_DELAY);
        return;
    }
    bleio_service_obj_t *service = self->characteristic->service;
    bt_gatt_notify_params &p = self->notify_params;
    p = {};
    // The notification names the value attribute by its index in the service's table.
    p.attr = &service->attrs[self->characteristic->value_attr_index];
    p.data = self->outgoing[self->pending_index];
    p.len = self->pending_size;
    p.func = notify_complete_cb;
    p.user_data = (void *)(intptr_t)token;
    int err = bt_gatt_notify_cb(self->conn, &p);
    if (err == 0) {
        self->packet_queued = true;
        self->pending_size = 0;
        // New writes now fill the other buffer, and the one just handed over stays untouched until
        // its completion, since no second packet is sent before that.
        self->pending_index ^= 1;
        return;
    }
    // The send was refused, so the slot is returned here and does not wait for a completion.
    in_flight[token] = nullptr;
    // A shortage of host buffers is temporary: pending_size is kept, and the same packet goes out
    // on a later try.
    if (err == -ENOMEM || err == -EAGAIN) {
        k_work_reschedule(&self->send_work, SEND_RETRY_DELAY);
        return;
    }
    if (err == -ENOTCONN) {
        self->conn = nullptr;
    }
    // Any other error discards the packet, so that waiting writers do not loop on data that cannot
    // be sent.
    self->pending_size = 0;
    self->packet_queued = false;
    k_work_cancel_delayable(&self->send_work);
}

// Shared end of both constructors. The owns flags record which blocks deinit has to free; memory
// supplied by the caller is left to the caller.
void packet_buffer_init_common(bleio_packet_buffer_obj_t *self, bleio_characteristic_obj_t *characteristic,
                               uint8_t *ringbuf_data, size_t ringbuf_size, bool owns_ringbuf_data, uint8_t *outgoing0,
                               uint8_t *outgoing1, bool owns0, bool owns1, size_t max_packet_size) {
    self->characteristic = characteristic;
    self->max_packet_size = max_packet_size;
    self->conn = nullptr;
    self->client = characteristic->service != nullptr && characteristic->service->is_remote;
    self->outgoing[0] = outgoing0;
    self->outgoing[1] = outgoing1;
    self->owns_outgoing[0] = owns0;
    self->owns_outgoing[1] = owns1;
    self->pending_index = 0;
    self->pending_size = 0;
    self->packet_queued = false;
    self->one_link = false;
    self->ringbuf_data = ringbuf_data;
    // Without storage the ring has size 0, and received packets are then dropped.
    self->ringbuf_size = ringbuf_data != nullptr ? ringbuf_size : 0;
    self->owns_ringbuf_data = owns_ringbuf_data;
    ring_buf_init(&self->ringbuf, (uint32_t)self->ringbuf_size, ringbuf_data);
    k_work_init_delayable(&self->send_work, packet_buffer_send_work_handler);
    // Ring and work item are ready before the observer is set, as values may arrive from another
    // thread from then on.
    bleio_characteristic_set_observer(characteristic, KR_OBJ_FROM_PTR(self));
    if (self->client && has_notify(characteristic)) {
        // Subscribing comes after the observer is in place, so the first notification already
        // finds this buffer.
        common_hal_bleio_characteristic_set_cccd(characteristic, (characteristic->props & CHAR_PROP_NOTIFY) != 0,
                                                 (characteristic->props & CHAR_PROP_INDICATE) != 0);
    }
}

// The user interrupted: a keyboard interrupt is pending. Another pending
// exception (the reload a file change asks for, waiting for its quiet time
// between runs) stops no packet: the file transfer's replies still go out.
bool user_interrupted() {
    return KR_STATE_THREAD(kr_pending_exception) == KR_OBJ_FROM_PTR(&KR_STATE_VM(kr_kbd_exception));
}

// Takes [n] bytes out of the ring, discarding them in small pieces.
void ring_discard(ring_buf *ring, uint32_t n) {
    uint8_t scratch[32];
    while (n > 0) {
        uint32_t step = n < sizeof(scratch) ? n : (uint32_t)sizeof(scratch);
        // Discarding 70 bytes takes steps of 32, 32 and 6; an empty ring ends the loop early, so a
        // count that is too large cannot spin.
        uint32_t got = ring_buf_get(ring, scratch, step);
        if (got == 0) {
            return;
        }
        n -= got;
    }
}

}  // namespace

void common_hal_bleio_packet_buffer_construct(bleio_packet_buffer_obj_t *self,
                                              bleio_characteristic_obj_t *characteristic, size_t buffer_size,
                                              size_t max_packet_size) {
    // Each packet needs 2 more bytes for its length: 4 packets of up to 20 bytes take 4 * 22 = 88
    // bytes. Shorter packets leave room for more than buffer_size of them.
    size_t ring_size = buffer_size * (max_packet_size + 2);
    uint8_t *ring = (uint8_t *)port_malloc(ring_size, false);
    bool client = characteristic->service != nullptr && characteristic->service->is_remote;
    uint8_t *out0 = nullptr, *out1 = nullptr;
    if (client) {
        // A client sends each write directly and needs a single buffer, to join header and data.
        out0 = (uint8_t *)port_malloc(max_packet_size, false);
    } else if (has_notify(characteristic)) {
        out0 = (uint8_t *)port_malloc(max_packet_size, false);
        out1 = (uint8_t *)port_malloc(max_packet_size, false);
        // One outgoing buffer is not enough to notify: both or none.
        if (out0 == nullptr || out1 == nullptr) {
            port_free(out0);
            port_free(out1);
            out0 = out1 = nullptr;
        }
    }
    packet_buffer_init_common(self, characteristic, ring, ring_size, true, out0, out1, true, true, max_packet_size);
}

// Variant for callers that bring their own memory. A null outgoing buffer is allocated here and
// owned, while the incoming one is never allocated; its size counts bytes although the pointer is
// to words.
void _common_hal_bleio_packet_buffer_construct(bleio_packet_buffer_obj_t *self,
                                               bleio_characteristic_obj_t *characteristic, uint32_t *incoming_buffer,
                                               size_t incoming_buffer_size, uint32_t *outgoing_buffer1,
                                               uint32_t *outgoing_buffer2, size_t max_packet_size,
                                               void *static_handler_entry) {
    (void)static_handler_entry;
    bool client = characteristic->service != nullptr && characteristic->service->is_remote;
    uint8_t *out0 = nullptr, *out1 = nullptr;
    bool owns0 = false, owns1 = false;
    if (client) {
        out0 = (uint8_t *)outgoing_buffer1;
        if (out0 == nullptr) {
            out0 = (uint8_t *)port_malloc(max_packet_size, false);
            owns0 = true;
        }
    } else if (has_notify(characteristic)) {
        out0 = (uint8_t *)outgoing_buffer1;
        out1 = (uint8_t *)outgoing_buffer2;
        if (out0 == nullptr) {
            out0 = (uint8_t *)port_malloc(max_packet_size, false);
            owns0 = true;
        }
        if (out1 == nullptr) {
            out1 = (uint8_t *)port_malloc(max_packet_size, false);
            owns1 = true;
        }
    }
    packet_buffer_init_common(self, characteristic, (uint8_t *)incoming_buffer,
                              incoming_buffer == nullptr ? 0 : incoming_buffer_size, false, out0, out1, owns0, owns1,
                              max_packet_size);
}

void bleio_packet_buffer_extend(bleio_packet_buffer_obj_t *self, bt_conn *conn, const uint8_t *data, size_t len) {
    // The first link to deliver a value becomes the buffer's link when there is no live one. This
    // must precede the one_link test, which compares against the recorded link.
    if (conn != nullptr && !conn_is_valid(self)) {
        self->conn = conn;
    }
    // The length prefix has 16 bits, so longer values cannot be stored.
    if (len > 0xFFFF || (self->one_link && conn != nullptr && conn != self->conn)) {
        return;
    }
    common_hal_mcu_disable_interrupts();
    ring_buf *ring = &self->ringbuf;
    // Whole records are removed from the front, so the ring still starts at a length prefix. With
    // 44 bytes filled by two 20-byte packets, a third one evicts 22 bytes.
    while (ring_buf_space_get(ring) < len + 2) {
        // Nothing is left to evict and the packet still does not fit; the reset makes the full
        // size available.
        if (ring_buf_size_get(ring) < 2) {
            ring_buf_reset(ring);
            break;
        }
        uint8_t le[2];
        ring_buf_get(ring, le, 2);
        ring_discard(ring, (uint32_t)(le[0] | le[1] << 8));
    }
    // A packet larger than the whole ring keeps what fits, under a length
    // that tells exactly that count.
    uint32_t space = ring_buf_space_get(ring);
    if (space >= 2) {
        // A 20-byte packet in an empty 10-byte ring keeps 8 bytes under a length of 8.
        size_t keep = len + 2 <= space ? len : space - 2;
        uint8_t le[2] = {(uint8_t)keep, (uint8_t)(keep >> 8)};
        ring_buf_put(ring, le, 2);
        ring_buf_put(ring, data, (uint32_t)keep);
    }
    common_hal_mcu_enable_interrupts();
    bleio_request_bluetooth_background();
}

// Sets the target without any check, even when the buffer serves one link.
void bleio_packet_buffer_set_conn(bleio_packet_buffer_obj_t *self, bt_conn *conn) { self->conn = conn; }

void bleio_packet_buffer_subscription(bleio_packet_buffer_obj_t *self, bt_conn *conn, bool subscribed) {
    // While the recorded link is alive, another link can neither take over nor clear the target.
    if (self->one_link && conn_is_valid(self) && conn != self->conn) {
        return;
    }
    self->conn = subscribed ? conn : nullptr;
}

void bleio_packet_buffer_serve_one_link(bleio_packet_buffer_obj_t *self) { self->one_link = true; }

// Takes one packet from the ring and returns its size, or 0 when the ring is empty. A packet that
// does not fit in data is removed anyway, and the result is the shortage as a negative number: 23
// bytes into room for 20 give -3.
kr_int_t common_hal_bleio_packet_buffer_readinto(bleio_packet_buffer_obj_t *self, uint8_t *data, size_t len) {
    common_hal_mcu_disable_interrupts();
    kr_int_t result = 0;
    uint8_t le[2];
    // Peeking first means that an incomplete prefix consumes nothing.
    if (ring_buf_peek(&self->ringbuf, le, 2) == 2) {
        size_t n = (size_t)(le[0] | le[1] << 8);
        ring_buf_get(&self->ringbuf, nullptr, 2);
        if (len >= n) {
            ring_buf_get(&self->ringbuf, data, (uint32_t)n);
            result = (kr_int_t)n;
        } else {
            ring_discard(&self->ringbuf, (uint32_t)n);
            result = (kr_int_t)len - (kr_int_t)n;
        }
    }
    common_hal_mcu_enable_interrupts();
    return result;
}

// The largest packet a write may hold now, or -1 after deinit or, for local notifications, without
// a live link.
kr_int_t common_hal_bleio_packet_buffer_get_outgoing_packet_length(bleio_packet_buffer_obj_t *self) {
    bleio_characteristic_obj_t *c = self->characteristic;
    if (c == nullptr) {
        return -1;
    }
    size_t limit = self->max_packet_size < c->max_length ? self->max_packet_size : c->max_length;
    if (!self->client && c->service != nullptr && has_notify(c)) {
        if (!conn_is_valid(self)) {
            return -1;
        }
        uint16_t mtu = bt_gatt_get_mtu(self->conn);
        if (mtu <= 2) {
            return -1;
        }
        // An ATT notification spends 3 bytes on opcode and handle: an MTU of 23 leaves 20 bytes,
        // unless the characteristic or the buffer allows less.
        return (kr_int_t)((size_t)(mtu - 3) < limit ? (size_t)(mtu - 3) : limit);
    }
    return (kr_int_t)limit;
}

kr_int_t common_hal_bleio_packet_buffer_get_incoming_packet_length(bleio_packet_buffer_obj_t *self) {
    bleio_characteristic_obj_t *c = self->characteristic;
    if (c == nullptr) {
        return -1;
    }
    // A client buffer was built on a characteristic with a service, so service can be followed
    // here without a null check.
    if (has_notify(c) && self->client && c->service->connection != kr_const_none) {
        bleio_connection_obj_t *obj = bleio_service_connection(c->service);
        if (obj != nullptr && obj->connection != nullptr && common_hal_bleio_connection_get_connected(obj)) {
            return common_hal_bleio_connection_get_max_packet_length(obj->connection);
        }
        return -1;
    }
    return c->max_length;
}

// Returns the bytes accepted, or -1 when the link is missing or the user interrupted. A local
// write only queues its data, while a client write hands it to the host before returning.
kr_int_t common_hal_bleio_packet_buffer_write(bleio_packet_buffer_obj_t *self, const uint8_t *data, size_t len,
                                              uint8_t *header, size_t header_len) {
    // Deinit clears the outgoing pointers too, so writing to a deinitialised buffer raises this
    // error.
    if (self->outgoing[0] == nullptr) {
        kr_raise_bleio_BluetoothError(KR_ERROR_TEXT("Writes not supported on Characteristic"));
    }
    kr_int_t limit = common_hal_bleio_packet_buffer_get_outgoing_packet_length(self);
    if (limit < 0) {
        return -1;
    }
    // The limit never exceeds max_packet_size, the size the outgoing buffers are allocated with,
    // so the copies below stay inside them.
    if (len + header_len > (size_t)limit) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("Total data to write is larger than %q"), KR_QSTR_outgoing_packet_length);
    }
    bleio_characteristic_obj_t *c = self->characteristic;
    if (self->client) {
        bleio_connection_obj_t *obj = bleio_service_connection(c->service);
        bleio_connection_internal_t *slot = obj != nullptr ? obj->connection : nullptr;
        if (slot == nullptr || slot->conn == nullptr) {
            return -1;
        }
        uint8_t *packet = self->outgoing[0];
        if (header_len > 0) {
            std::memcpy(packet, header, header_len);
        }
        std::memcpy(packet + header_len, data, len);
        uint16_t total = (uint16_t)(len + header_len);
        // The write without response wins when the characteristic offers both kinds.
        if (c->props & CHAR_PROP_WRITE_NO_RESPONSE) {
            int err;
            while ((err = bt_gatt_write_without_response(slot->conn, c->handle, packet, total, false)) == -EAGAIN) {
                // The host has no room yet; background work keeps running between the tries.
                background_callback_run_all();
            }
            raise_zephyr_error(err);
        } else if (c->props & CHAR_PROP_WRITE) {
            bleio_gattc_write_sync(slot->conn, c->handle, packet, total);
        } else {
            return -1;
        }
        return (kr_int_t)total;
    }
    if (user_interrupted()) {
        return -1;
    }
    // Data that fits joins the pending packet. With a limit of 20 and 15 bytes pending, 5 more are
    // appended, but 8 more wait until the 15 have been taken.
    if (len + self->pending_size > (size_t)limit) {
        while (self->pending_size != 0 && conn_is_valid(self) && !user_interrupted()) {
            k_work_reschedule(&self->send_work, K_NO_WAIT);
            background_callback_run_all();
        }
    }
    // The wait can also end through a lost link or an interrupt, so both are tested again before
    // anything is copied.
    if (!conn_is_valid(self) || user_interrupted()) {
        return -1;
    }
    common_hal_mcu_disable_interrupts();
    uint8_t *pending = self->outgoing[self->pending_index];
    // The header opens a packet and is left out when data is appended. A 2-byte header with 5
    // bytes returns 7; 5 more bytes while that is pending return 5 and make a packet of 12.
    bool with_header = self->pending_size == 0 && header_len > 0;
    if (with_header) {
        std::memcpy(pending, header, header_len);
        self->pending_size = (uint16_t)(self->pending_size + header_len);
    }
    std::memcpy(pending + self->pending_size, data, len);
    self->pending_size = (uint16_t)(self->pending_size + len);
    common_hal_mcu_enable_interrupts();
    // With a packet in flight, its completion will start the work.
    if (!self->packet_queued) {
        k_work_reschedule(&self->send_work, K_NO_WAIT);
    }
    return (kr_int_t)(with_header ? header_len + len : len);
}

// Waits until nothing is pending and the last notification has completed, or until the link ends
// or the user interrupts. Client writes are never queued, so there is nothing to wait for.
void common_hal_bleio_packet_buffer_flush(bleio_packet_buffer_obj_t *self) {
    if (self->client) {
        return;
    }
    while ((self->pending_size != 0 || self->packet_queued) && conn_is_valid(self) && !user_interrupted()) {
        k_work_reschedule(&self->send_work, K_NO_WAIT);
        background_callback_run_all();
    }
}

bool common_hal_bleio_packet_buffer_deinited(bleio_packet_buffer_obj_t *self) { return self->characteristic == nullptr; }

void common_hal_bleio_packet_buffer_deinit(bleio_packet_buffer_obj_t *self) {
    if (self->characteristic == nullptr) {
        return;
    }
    // Another object may have become the observer since, and its registration must stay.
    if (self->characteristic->observer == KR_OBJ_FROM_PTR(self)) {
        bleio_characteristic_clear_observer(self->characteristic);
    }
    // Cleared before the memory is freed, because the send work and the completion both return
    // early on a null characteristic.
    self->characteristic = nullptr;
    k_work_cancel_delayable(&self->send_work);
    in_flight_forget(self);
    if (self->owns_ringbuf_data) {
        port_free(self->ringbuf_data);
    }
    self->ringbuf_data = nullptr;
    // An empty ring makes later reads return 0 and not reach into the freed storage.
    ring_buf_init(&self->ringbuf, 0, nullptr);
    for (int i = 0; i < 2; i++) {
        // Borrowed buffers are only let go of, not freed.
        if (self->owns_outgoing[i]) {
            port_free(self->outgoing[i]);
        }
        self->outgoing[i] = nullptr;
    }
}

// A local buffer reports true until deinit, whether or not a peer is subscribed; only a remote
// characteristic depends on its Connection.
bool common_hal_bleio_packet_buffer_connected(bleio_packet_buffer_obj_t *self) {
    bleio_characteristic_obj_t *c = self->characteristic;
    if (c == nullptr) {
        return false;
    }
    if (c->service == nullptr || !c->service->is_remote) {
        return true;
    }
    bleio_connection_obj_t *obj = bleio_service_connection(c->service);
    return obj != nullptr && common_hal_bleio_connection_get_connected(obj);
}
