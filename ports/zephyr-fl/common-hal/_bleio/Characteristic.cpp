// Characteristics on the host. Local: the value buffer in the port heap, the
// attribute callbacks the host calls for a peer's read, write and
// configuration, a notification when the program sets the value. Remote:
// reads, writes and subscriptions over the link. Received values go to the
// observer, a CharacteristicBuffer or PacketBuffer.
#include "ports/zephyr-fl/common-hal/_bleio/Characteristic.h"

#include <cstring>

#include "ports/zephyr-fl/common-hal/_bleio/CharacteristicBuffer.h"
#include "ports/zephyr-fl/common-hal/_bleio/Connection.h"
#include "ports/zephyr-fl/common-hal/_bleio/Descriptor.h"
#include "ports/zephyr-fl/common-hal/_bleio/PacketBuffer.h"
#include "ports/zephyr-fl/common-hal/_bleio/__init__.h"
#include "ports/zephyr-fl/common-hal/zephyr_kernel/__init__.h"
#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "py/argcheck.h"
#include "py/gc.h"
#include "py/objlist.h"
#include "py/runtime.h"
#include "rtos/slist.h"

namespace {

// A characteristic without a service counts as local, so code on the local path must still test
// service before using it.
bool is_remote(const bleio_characteristic_obj_t *self) {
    return self->service != nullptr && self->service->is_remote;
}

// A subscription record: the host's parameters first, so the pointer the
// host passes back is the record's.
struct zephyr_subscription_t {
    bt_gatt_subscribe_params params;
    uint16_t value_handle;
    uint16_t ccc_handle;
    bleio_characteristic_obj_t *characteristic;  // null once detached
    volatile bool subscribed;
    sys_snode_t node;  // the records a program made
};
// The nodes sit inside records from the port heap, so the list does not depend on the program's
// heap. Static zero initialisation already makes it a valid empty list.
sys_slist_t subscriptions;

// The cast back to the record holds only while params is its first member. The host signals the
// end of a subscription with null data, which is passed on as length 0. Returning
// BT_GATT_ITER_CONTINUE keeps the subscription, where BT_GATT_ITER_STOP would end it.
uint8_t on_gattc_notify(bt_conn *conn, bt_gatt_subscribe_params *params, const void *data, uint16_t length) {
    auto *sub = reinterpret_cast<zephyr_subscription_t *>(params);
    bleio_characteristic_obj_t *c = sub->characteristic;
    if (c != nullptr) {
        bleio_characteristic_dispatch(c, conn, (const uint8_t *)data, data == nullptr ? 0 : length);
    }
    return BT_GATT_ITER_CONTINUE;
}

}  // namespace

// Fills the fields for both kinds, then splits: a remote characteristic is only listed in its
// service, while a local one also gets a value buffer, a place in the service's table and, if
// described, a descriptor object.
void common_hal_bleio_characteristic_construct(bleio_characteristic_obj_t *self, bleio_service_obj_t *service,
                                               uint16_t handle, bleio_uuid_obj_t *uuid,
                                               bleio_characteristic_properties_t props,
                                               bleio_attribute_security_mode_t read_perm,
                                               bleio_attribute_security_mode_t write_perm, kr_int_t max_length,
                                               bool fixed_length, kr_buffer_info_t *initial_value,
                                               const char *user_description) {
    self->service = service;
    self->uuid = uuid;
    self->handle = handle;
    self->props = props;
    self->read_perm = read_perm;
    self->write_perm = write_perm;
    // The cast keeps only the low 16 bits, so the caller must have checked the range: 65536 would
    // become 0.
    self->max_length = (uint16_t)max_length;
    self->fixed_length = fixed_length;
    self->deinited = false;
    self->observer = kr_const_none;
    // The list stays null when the heap cannot be used yet. The descriptor getter and
    // common_hal_bleio_characteristic_add_descriptor both allow for that.
    self->descriptor_list = gc_alloc_possible() ? (kr_obj_list_t *)KR_OBJ_TO_PTR(kr_obj_new_list(0, nullptr)) : nullptr;
    // Both pointers are cleared before the port heap allocations below, which can raise, so a
    // later deinit does not find a stray pointer to free.
    self->current_value = nullptr;
    self->user_description = nullptr;
    // A remote characteristic's value lives on the peer: no buffer here, so
    // nothing is left in the port heap when it is collected.
    if (self->max_length > 0 && !is_remote(self)) {
        self->current_value = (uint8_t *)port_malloc_zero(self->max_length, false);
        if (self->current_value == nullptr) {
            kr_raise_msg(&kr_type_MemoryError, nullptr);
        }
    }
    // This is set even when no buffer was allocated, as for a remote characteristic, so test
    // current_value to learn whether there is one.
    self->current_value_alloc = self->max_length;
    self->current_value_len = 0;
    if (initial_value != nullptr && initial_value->len > 0 && self->current_value != nullptr) {
        // A longer initial value is cut without an error: with max_length 20, 32 bytes given store
        // 20. With 3 bytes given the length is 3 and the rest of the buffer stays zero.
        size_t n = initial_value->len < self->max_length ? initial_value->len : self->max_length;
        std::memcpy(self->current_value, initial_value->buf, n);
        self->current_value_len = (uint16_t)n;
    }
    bleio_uuid_to_zephyr(uuid, &self->zephyr_uuid);
    if (is_remote(self)) {
        // A remote characteristic ends here, so its initial value and description arguments have
        // no effect. This path needs the service's characteristic_list to exist already.
        kr_obj_list_append(KR_OBJ_FROM_PTR(service->characteristic_list), KR_OBJ_FROM_PTR(self));
        return;
    }
    // The table serves its own copy of the description, valid while the
    // service is registered whatever happens to the program's string.
    size_t desc_len = user_description != nullptr ? std::strlen(user_description) : 0;
    if (desc_len > 0) {
        // The extra byte holds the terminator, which the copy below includes: "Temp" takes 5
        // bytes.
        self->user_description = (char *)port_malloc(desc_len + 1, false);
        if (self->user_description == nullptr) {
            kr_raise_msg(&kr_type_MemoryError, nullptr);
        }
        std::memcpy(self->user_description, user_description, desc_len + 1);
    }
    // The service gets the port heap copy, not the caller's string, and null when the description
    // is absent or empty. The value buffer and zephyr_uuid are filled in before this call.
    common_hal_bleio_service_add_characteristic(service, self, initial_value, self->user_description);
    if (desc_len > 0) {
        bleio_uuid_obj_t *cud = kr_obj_malloc(bleio_uuid_obj_t, &bleio_uuid_type);
        // 0x2901 is the standard UUID of the Characteristic User Description descriptor. This
        // object makes the description visible in the program's descriptor list.
        common_hal_bleio_uuid_construct(cud, 0x2901, nullptr);
        bleio_descriptor_obj_t *d = kr_obj_malloc(bleio_descriptor_obj_t, &bleio_descriptor_type);
        // The length leaves out the terminator, as an attribute value carries its own length.
        kr_buffer_info_t text = {(void *)user_description, desc_len, 0};
        common_hal_bleio_descriptor_construct(d, self, cud, SECURITY_MODE_OPEN, SECURITY_MODE_OPEN, (kr_int_t)desc_len,
                                              false, &text);
        common_hal_bleio_characteristic_add_descriptor(self, d);
    }
}

// Returns the number of bytes placed in buf. A local value longer than len is cut: 20 bytes stored
// and a len of 8 give 8. A remote value is read over the link on every call, with nothing cached
// here.
size_t common_hal_bleio_characteristic_get_value(bleio_characteristic_obj_t *self, uint8_t *buf, size_t len) {
    if (is_remote(self)) {
        return bleio_gattc_read_sync(bleio_service_require_conn(self->service), self->handle, buf, len);
    }
    size_t n = len < self->current_value_len ? len : self->current_value_len;
    if (n > 0) {
        std::memcpy(buf, self->current_value, n);
    }
    return n;
}

void common_hal_bleio_characteristic_set_value(bleio_characteristic_obj_t *self, kr_buffer_info_t *bufinfo) {
    if (is_remote(self)) {
        bt_conn *conn = bleio_service_require_conn(self->service);
        // When the peer offers both kinds of write, the one without response wins, so the program
        // gets no confirmation from the peer.
        if (self->props & CHAR_PROP_WRITE_NO_RESPONSE) {
            // The host takes a 16-bit length. Without this check the cast below would turn 65536
            // bytes into an empty write.
            if (bufinfo->len > 0xFFFF) {
                kr_arg_error_invalid(KR_QSTR_length);
            }
            // The result is passed on even when it is 0, so raise_zephyr_error has to return
            // normally for success.
            raise_zephyr_error(bt_gatt_write_without_response(conn, self->handle, bufinfo->buf, (uint16_t)bufinfo->len,
                                                              false));
        } else {
            bleio_gattc_write_sync(conn, self->handle, (const uint8_t *)bufinfo->buf, bufinfo->len);
        }
        return;
    }
    size_t n = bufinfo->len < self->max_length ? bufinfo->len : self->max_length;
    // There is no buffer after deinit or when max_length is 0. The value then becomes empty and
    // nothing is copied.
    if (self->current_value == nullptr) {
        n = 0;
    }
    if (n > 0) {
        std::memcpy(self->current_value, bufinfo->buf, n);
    }
    self->current_value_len = (uint16_t)n;
    // The attrs entry is used only while the service is registered. A null connection makes the
    // host notify every subscribed peer, and the result is ignored, so the new value stays stored
    // even if nobody is listening.
    if ((self->props & CHAR_PROP_NOTIFY) && self->service != nullptr && self->service->registered) {
        bt_gatt_notify(nullptr, &self->service->attrs[self->value_attr_index], self->current_value, (uint16_t)n);
    }
}

// Only a remote characteristic has a configuration to write on the peer; for a local one the peers
// do that, so the call returns without effect.
void common_hal_bleio_characteristic_set_cccd(bleio_characteristic_obj_t *self, bool notify, bool indicate) {
    if (!is_remote(self)) {
        return;
    }
    bt_conn *conn = bleio_service_require_conn(self->service);
    if (!notify && !indicate) {
        // Both flags off unsubscribes the characteristic's records on the link.
        for (sys_snode_t *n = sys_slist_peek_head(&subscriptions); n != nullptr;) {
            zephyr_subscription_t *sub = SYS_SLIST_CONTAINER(n, zephyr_subscription_t, node);
            // The next node is fetched before the host is called, so the walk does not rely on the
            // current record afterwards.
            n = n->next;
            if (sub->characteristic == self && sub->subscribed) {
                // Clearing the flag first keeps a repeated call from unsubscribing the same record
                // again.
                sub->subscribed = false;
                bt_gatt_unsubscribe(conn, &sub->params);
            }
        }
        return;
    }
    // Attribute handles start at 1, so 0 means that no configuration descriptor is known for this
    // characteristic. Switching off does not reach this check.
    if (self->cccd_handle == 0) {
        kr_raise_bleio_BluetoothError(KR_ERROR_TEXT("No CCCD for this Characteristic"));
    }
    // The host keeps the pointer to params after the call returns, so the record cannot live on
    // the stack. It is zeroed because the host reads parameters that are not set below.
    auto *sub = (zephyr_subscription_t *)port_malloc_zero(sizeof(zephyr_subscription_t), false);
    if (sub == nullptr) {
        kr_raise_msg(&kr_type_MemoryError, nullptr);
    }
    sub->params.notify = on_gattc_notify;
    sub->params.value_handle = self->handle;
    sub->params.ccc_handle = self->cccd_handle;
    // Notification wins when both flags are set: notify and indicate together write 1, not 3. Only
    // indicate alone writes 2.
    sub->params.value = notify ? BT_GATT_CCC_NOTIFY : BT_GATT_CCC_INDICATE;
    sub->value_handle = self->handle;
    sub->ccc_handle = self->cccd_handle;
    // This must be set before subscribing, since on_gattc_notify drops whatever arrives while it
    // is null.
    sub->characteristic = self;
    int err = bt_gatt_subscribe(conn, &sub->params);
    if (err != 0) {
        // The record is not in the list yet, so freeing it is all the cleanup a refused
        // subscription needs. It must happen before the raise, which does not return here.
        port_free(sub);
        raise_zephyr_error(err);
    }
    // This says that the host accepted the request, not that the peer has already answered it.
    sub->subscribed = true;
    sys_slist_append(&subscriptions, &sub->node);
}

void bleio_characteristic_detach_subscriptions() {
    // The host may keep a bonded peer's records; they must no longer reach a
    // characteristic of the heap that goes away. Records the host dropped go
    // back to the port heap.
    for (sys_snode_t *n = sys_slist_peek_head(&subscriptions); n != nullptr; n = n->next) {
        // A null characteristic makes on_gattc_notify ignore the data, and the switch-off loop no
        // longer matches the record. The record stays linked because the host may still hold its
        // params.
        SYS_SLIST_CONTAINER(n, zephyr_subscription_t, node)->characteristic = nullptr;
    }
}

bleio_characteristic_properties_t common_hal_bleio_characteristic_get_properties(bleio_characteristic_obj_t *self) {
    return self->props;
}

bleio_uuid_obj_t *common_hal_bleio_characteristic_get_uuid(bleio_characteristic_obj_t *self) { return self->uuid; }

size_t common_hal_bleio_characteristic_get_max_length(bleio_characteristic_obj_t *self) { return self->max_length; }

// The tuple is a copy, so descriptors added later do not show up in one already handed out.
kr_obj_tuple_t *common_hal_bleio_characteristic_get_descriptors(bleio_characteristic_obj_t *self) {
    if (self->descriptor_list == nullptr) {
        return (kr_obj_tuple_t *)KR_OBJ_TO_PTR(kr_const_empty_tuple);
    }
    return (kr_obj_tuple_t *)KR_OBJ_TO_PTR(kr_obj_new_tuple(self->descriptor_list->len, self->descriptor_list->items));
}

void common_hal_bleio_characteristic_add_descriptor(bleio_characteristic_obj_t *self,
                                                    bleio_descriptor_obj_t *descriptor) {
    if (self->descriptor_list == nullptr) {
        self->descriptor_list = (kr_obj_list_t *)KR_OBJ_TO_PTR(kr_obj_new_list(0, nullptr));
    }
    kr_obj_list_append(KR_OBJ_FROM_PTR(self->descriptor_list), KR_OBJ_FROM_PTR(descriptor));
}

void common_hal_bleio_characteristic_deinit(bleio_characteristic_obj_t *self) {
    // The value is released only once, but the description part below runs on every call, so that
    // a second deinit can finish what the first had to leave.
    if (!self->deinited) {
        // The flag goes up before the buffer is freed, because bleio_char_write_cb tests it, and
        // not the pointer, before copying.
        self->deinited = true;
        port_free(self->current_value);
        self->current_value = nullptr;
        self->current_value_alloc = 0;
        // With length 0 a peer's read through bleio_char_read_cb gets an empty value instead of
        // touching the freed buffer.
        self->current_value_len = 0;
    }
    // The description copy stays while the table may still serve it; the
    // reset after the run deinits again once the service is unregistered.
    if (self->service == nullptr || !self->service->registered) {
        port_free(self->user_description);
        // Clearing the pointer keeps a further deinit from freeing the same copy twice.
        self->user_description = nullptr;
    }
}

bool common_hal_bleio_characteristic_deinited(bleio_characteristic_obj_t *self) {
    // An object without a service counts as deinited even if the flag was never set.
    return self->service == nullptr || self->deinited;
}

void bleio_characteristic_set_observer(bleio_characteristic_obj_t *self, kr_obj_t observer) { self->observer = observer; }

void bleio_characteristic_clear_observer(bleio_characteristic_obj_t *self) { self->observer = kr_const_none; }

// The properties decide which directions are open at all, and the security mode then picks one
// permission for each. With read and notify properties, read mode SECURITY_MODE_ENC_NO_MITM and
// write mode open, the result is BT_GATT_PERM_READ_ENCRYPT alone, as no write property is set.
uint16_t bleio_security_to_zephyr_perm(uint8_t read_perm, uint8_t write_perm, uint8_t props) {
    auto part = [](uint8_t mode, uint16_t open, uint16_t enc, uint16_t authen, uint16_t lesc) -> uint16_t {
        switch (mode) {
            case SECURITY_MODE_OPEN: return open;
            case SECURITY_MODE_ENC_NO_MITM: return enc;
            case SECURITY_MODE_ENC_WITH_MITM: return authen;
            case SECURITY_MODE_LESC_ENC_WITH_MITM: return lesc;
            // Any mode not listed grants nothing, so an unexpected value closes the attribute
            // rather than opening it.
            default: return BT_GATT_PERM_NONE;
        }
    };
    uint16_t perm = BT_GATT_PERM_NONE;
    if (props & CHAR_PROP_READ) {
        perm |= part(read_perm, BT_GATT_PERM_READ, BT_GATT_PERM_READ_ENCRYPT, BT_GATT_PERM_READ_AUTHEN,
                     BT_GATT_PERM_READ_LESC);
    }
    // Both kinds of write share one permission, since the host does not tell them apart at this
    // level.
    if (props & (CHAR_PROP_WRITE | CHAR_PROP_WRITE_NO_RESPONSE)) {
        perm |= part(write_perm, BT_GATT_PERM_WRITE, BT_GATT_PERM_WRITE_ENCRYPT, BT_GATT_PERM_WRITE_AUTHEN,
                     BT_GATT_PERM_WRITE_LESC);
    }
    return perm;
}

// --- host callbacks --------------------------------------------------------------------------

void bleio_characteristic_dispatch(bleio_characteristic_obj_t *self, bt_conn *conn, const uint8_t *data,
                                   uint16_t len) {
    // Both directions end here: a peer's write to a local characteristic and a notification from a
    // remote one. The observer is read once, so the checks and the call work on the same object.
    kr_obj_t observer = self->observer;
    if (observer == KR_OBJ_NULL || observer == kr_const_none) {
        return;
    }
    // The type is checked before the cast, and an observer of another type is ignored. Only the
    // packet buffer is told which link the data came from.
    if (kr_obj_is_type(observer, &bleio_characteristic_buffer_type)) {
        bleio_characteristic_buffer_extend((bleio_characteristic_buffer_obj_t *)KR_OBJ_TO_PTR(observer), data, len);
    } else if (kr_obj_is_type(observer, &bleio_packet_buffer_type)) {
        bleio_packet_buffer_extend((bleio_packet_buffer_obj_t *)KR_OBJ_TO_PTR(observer), conn, data, len);
    }
}

int bleio_char_read_cb(bt_conn *conn, const bt_gatt_attr *attr, void *buf, uint16_t len, uint16_t offset) {
    auto *self = static_cast<bleio_characteristic_obj_t *>(attr->user_data);
    // The host helper applies the offset and the limit: with 20 bytes stored, offset 18 and room
    // for 22, it returns 2. An offset beyond the end gives an ATT error.
    return bt_gatt_attr_read(conn, attr, buf, len, offset, self->current_value, self->current_value_len);
}

int bleio_char_write_cb(bt_conn *conn, const bt_gatt_attr *attr, const void *buf, uint16_t len, uint16_t offset,
                        uint8_t flags) {
    (void)flags;
    auto *self = static_cast<bleio_characteristic_obj_t *>(attr->user_data);
    // A deinited characteristic still in the table stores nothing.
    if (self->deinited) {
        return BT_GATT_ERR(BT_ATT_ERR_WRITE_NOT_PERMITTED);
    }
    // The sum is taken in 32 bits so that it cannot wrap. With max_length 20, offset 18 and len 2
    // fit, while len 3 reaches 21 and is refused. With max_length 0, where there is no buffer,
    // only an empty write passes.
    if ((uint32_t)offset + len > self->max_length) {
        return BT_GATT_ERR(BT_ATT_ERR_INVALID_OFFSET);
    }
    if (len > 0) {
        std::memcpy(self->current_value + offset, buf, len);
    }
    if ((uint32_t)offset + len > self->current_value_len) {
        self->current_value_len = (uint16_t)(offset + len);
    }
    // The observer gets just the bytes of this write, not the whole value, and only after they are
    // stored. Returning len tells the host that all of them were taken.
    bleio_characteristic_dispatch(self, conn, (const uint8_t *)buf, len);
    return len;
}

int bleio_ccc_write_cb(bt_conn *conn, const bt_gatt_attr *attr, uint16_t value) {
    auto *ccc = static_cast<bt_gatt_ccc_managed_user_data *>(attr->user_data);
    // Here user_data points to the configuration data and not to the characteristic, so the object
    // is found by stepping back from its zephyr_ccc member. This works only while that member is
    // embedded in the object and not a pointer.
    auto *self = reinterpret_cast<bleio_characteristic_obj_t *>(reinterpret_cast<char *>(ccc) -
                                                                offsetof(bleio_characteristic_obj_t, zephyr_ccc));
    kr_obj_t observer = self->observer;
    // Only a packet buffer follows subscriptions. Notify (1) and indicate (2) both count as
    // subscribed, and 0 as unsubscribed.
    if (observer != KR_OBJ_NULL && kr_obj_is_type(observer, &bleio_packet_buffer_type)) {
        bleio_packet_buffer_subscription((bleio_packet_buffer_obj_t *)KR_OBJ_TO_PTR(observer), conn, value != 0);
    }
    // The configuration value is two bytes long, and returning that size accepts the write.
    return 2;
}

// This callback gets one value combined over all peers and no connection, so subscriptions are
// followed in bleio_ccc_write_cb, which knows the peer.
void bleio_ccc_changed_cb(const bt_gatt_attr *attr, uint16_t value) {
    (void)attr;
    (void)value;
}
