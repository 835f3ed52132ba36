// Services and the dynamic GATT database: a local service's attribute table
// grows with every added characteristic and is registered with the host again
// each time; registered services on the collected heap stay on the retained
// list (a collector root) until their deinit or the end of the run.
#include "ports/zephyr-fl/common-hal/_bleio/Service.h"

#include <cstring>

#include "ports/zephyr-fl/common-hal/_bleio/Characteristic.h"
#include "ports/zephyr-fl/common-hal/zephyr_kernel/__init__.h"
#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "py/gc.h"
#include "py/runtime.h"

namespace {

// Turns services and characteristics into the attribute records that the Zephyr host serves to
// peers. Construction writes the service declaration into slot 0, and each added characteristic
// appends its own run of attributes behind it. The attributes hold raw pointers into the service
// and characteristic objects, so a registered service must neither be collected nor lose its table
// while the host can still read them. That is why unregistering comes before a table is grown or
// freed, and why the list headed here is handed to the collector. A service found on a peer uses
// the same record but has no table.
bleio_service_obj_t *retained_services;

// Puts a heap service at the head of the list. Objects outside the collected heap are skipped,
// since the collector cannot take them away.
void service_retain(bleio_service_obj_t *self) {
    if (!gc_ptr_on_heap(self)) {
        return;
    }
    // Each added characteristic ends in another call for the same service. Linking it twice would
    // make next_retained point back into the list and turn it into a loop, so a service already
    // present is left where it is.
    for (bleio_service_obj_t *s = retained_services; s != nullptr; s = s->next_retained) {
        if (s == self) {
            return;
        }
    }
    self->next_retained = retained_services;
    retained_services = self;
}

// Walks by the address of each link, so removing the head needs no case of its own. A service that
// was never retained is not found, and only its own link is cleared.
void service_release(bleio_service_obj_t *self) {
    for (bleio_service_obj_t **p = &retained_services; *p != nullptr; p = &(*p)->next_retained) {
        if (*p == self) {
            *p = self->next_retained;
            break;
        }
    }
    self->next_retained = nullptr;
}

// Room for [needed] more attributes; false when the port heap has none (the
// table is then left as it was).
bool service_ensure_capacity(bleio_service_obj_t *self, size_t needed) {
    // Without a table there is nothing to grow. This also keeps a capacity of 0 away from the
    // doubling below, which would never get past 0.
    if (self->attrs == nullptr) {
        return false;
    }
    if (self->attr_capacity >= self->attr_count + needed) {
        return true;
    }
    size_t capacity = self->attr_capacity;
    // Doubles until the new attributes fit. With 13 of 16 slots used and 4 more needed, 17 exceeds
    // 16 and the table grows to 32.
    while (capacity < self->attr_count + needed) {
        capacity *= 2;
    }
    auto *attrs = (bt_gatt_attr *)port_realloc(self->attrs, capacity * sizeof(bt_gatt_attr), false);
    if (attrs == nullptr) {
        return false;
    }
    // Stored only once the reallocation has succeeded; on failure the old pointer and capacity
    // still belong together.
    self->attrs = attrs;
    self->attr_capacity = capacity;
    return true;
}

// Derives the right to subscribe from the right to read: a characteristic whose value needs an
// encrypted or authenticated link asks the same of a client that writes its CCC descriptor.
uint16_t ccc_write_perm(uint8_t read_perm) {
    switch (read_perm) {
        case SECURITY_MODE_ENC_NO_MITM: return BT_GATT_PERM_WRITE_ENCRYPT;
        case SECURITY_MODE_ENC_WITH_MITM: return BT_GATT_PERM_WRITE_AUTHEN;
        case SECURITY_MODE_LESC_ENC_WITH_MITM: return BT_GATT_PERM_WRITE_LESC;
        default: return BT_GATT_PERM_WRITE;
    }
}

// Translates flag by flag, so the module's property bits need not have the same values as the
// host's. The result is the properties byte of the characteristic declaration.
uint8_t chrc_properties(bleio_characteristic_properties_t props) {
    return (uint8_t)(((props & CHAR_PROP_BROADCAST) ? BT_GATT_CHRC_BROADCAST : 0) |
                     ((props & CHAR_PROP_READ) ? BT_GATT_CHRC_READ : 0) |
                     ((props & CHAR_PROP_WRITE_NO_RESPONSE) ? BT_GATT_CHRC_WRITE_WITHOUT_RESP : 0) |
                     ((props & CHAR_PROP_WRITE) ? BT_GATT_CHRC_WRITE : 0) |
                     ((props & CHAR_PROP_NOTIFY) ? BT_GATT_CHRC_NOTIFY : 0) |
                     ((props & CHAR_PROP_INDICATE) ? BT_GATT_CHRC_INDICATE : 0));
}

// Fills one slot of the table and clears it first, because memory gained by growing may hold old
// bytes. The caller must have made room and must update attr_count itself.
bt_gatt_attr *write_attr(bleio_service_obj_t *self, size_t index, const bt_uuid *uuid, bt_gatt_attr_read_func_t read,
                         bt_gatt_attr_write_func_t write, void *user_data, uint16_t perm) {
    bt_gatt_attr *a = &self->attrs[index];
    std::memset(a, 0, sizeof(*a));
    a->uuid = uuid;
    a->read = read;
    a->write = write;
    a->user_data = user_data;
    a->perm = perm & 0x7FFF;
    return a;
}

}  // namespace

// Prepares a local service but does not register it; that waits for the first characteristic. A
// failed table allocation is not raised here: the table stays null with capacity 0, and adding a
// characteristic then raises MemoryError.
uint32_t _common_hal_bleio_service_construct(bleio_service_obj_t *self, bleio_uuid_obj_t *uuid, bool is_secondary,
                                             kr_obj_list_t *characteristic_list) {
    self->uuid = uuid;
    self->is_secondary = is_secondary;
    self->is_remote = false;
    self->connection = kr_const_none;
    self->characteristic_list = characteristic_list;
    self->start_handle = 0;
    self->end_handle = 0;
    self->registered = false;
    self->next_retained = nullptr;
    // Converted into the object itself because the declaration in slot 0 points at this record for
    // as long as the table exists.
    bleio_uuid_to_zephyr(uuid, &self->zephyr_uuid);
    self->attrs = (bt_gatt_attr *)port_malloc_zero(BLEIO_SERVICE_INITIAL_ATTRS * sizeof(bt_gatt_attr), false);
    self->attr_count = 0;
    self->attr_capacity = self->attrs != nullptr ? BLEIO_SERVICE_INITIAL_ATTRS : 0;
    if (self->attrs != nullptr) {
        write_attr(self, 0, is_secondary ? &bt_uuid_gatt_secondary.uuid : &bt_uuid_gatt_primary.uuid,
                   bt_gatt_attr_read_service, nullptr, &self->zephyr_uuid, BT_GATT_PERM_READ);
        self->attr_count = 1;
    }
    return 0;
}

void common_hal_bleio_service_construct(bleio_service_obj_t *self, bleio_uuid_obj_t *uuid, bool is_secondary) {
    _common_hal_bleio_service_construct(self, uuid, is_secondary,
                                        (kr_obj_list_t *)KR_OBJ_TO_PTR(kr_obj_new_list(0, nullptr)));
}

// Sets up the record without a table, so deinit has nothing to unregister or free, and an attempt
// to add a local characteristic ends in MemoryError.
void common_hal_bleio_service_from_remote_service(bleio_service_obj_t *self, kr_obj_t connection,
                                                  bleio_uuid_obj_t *uuid, bool is_secondary) {
    self->uuid = uuid;
    self->is_secondary = is_secondary;
    self->is_remote = true;
    self->connection = connection;
    self->characteristic_list = (kr_obj_list_t *)KR_OBJ_TO_PTR(kr_obj_new_list(0, nullptr));
    self->start_handle = 0;
    self->end_handle = 0;
    self->registered = false;
    self->next_retained = nullptr;
    self->attrs = nullptr;
    self->attr_count = 0;
    self->attr_capacity = 0;
    bleio_uuid_to_zephyr(uuid, &self->zephyr_uuid);
}

void common_hal_bleio_service_add_characteristic(bleio_service_obj_t *self, bleio_characteristic_obj_t *characteristic,
                                                 kr_buffer_info_t *initial_value_bufinfo,
                                                 const char *user_description) {
    (void)initial_value_bufinfo;
    // The host has to let go of the table before it changes, as growing it may move it to another
    // address.
    if (self->registered) {
        bt_gatt_service_unregister(&self->zephyr_service);
        self->registered = false;
    }
    bool has_ccc = (characteristic->props & (CHAR_PROP_NOTIFY | CHAR_PROP_INDICATE)) != 0;
    bool has_cud = user_description != nullptr && user_description[0] != 0;
    // The declaration and the value take two slots, and the CCC and user description one each: 2
    // for a plain readable characteristic, 4 for one that notifies and has a description.
    size_t needed = 2 + (has_ccc ? 1 : 0) + (has_cud ? 1 : 0);
    if (!service_ensure_capacity(self, needed)) {
        kr_raise_msg(&kr_type_MemoryError, nullptr);
    }
    characteristic->zephyr_chrc.uuid = &characteristic->zephyr_uuid.uuid;
    characteristic->zephyr_chrc.value_handle = 0;
    characteristic->zephyr_chrc.properties = chrc_properties(characteristic->props);
    uint16_t value_perm =
        bleio_security_to_zephyr_perm(characteristic->read_perm, characteristic->write_perm, characteristic->props);
    // Filled in the order GATT prescribes: declaration, value, then descriptors. For the first
    // characteristic, with both descriptors, these are slots 1 to 4 and attr_count ends at 5.
    size_t i = self->attr_count;
    write_attr(self, i++, &bt_uuid_gatt_chrc.uuid, bt_gatt_attr_read_chrc, nullptr, &characteristic->zephyr_chrc,
               BT_GATT_PERM_READ);
    // Kept as an index, not a pointer, so that it stays right when a later characteristic makes
    // the table move.
    characteristic->value_attr_index = i;
    write_attr(self, i++, &characteristic->zephyr_uuid.uuid,
               (characteristic->props & CHAR_PROP_READ) ? bleio_char_read_cb : nullptr,
               (characteristic->props & (CHAR_PROP_WRITE | CHAR_PROP_WRITE_NO_RESPONSE)) ? bleio_char_write_cb : nullptr,
               characteristic, value_perm);
    if (has_ccc) {
        std::memset(&characteristic->zephyr_ccc, 0, sizeof(characteristic->zephyr_ccc));
        characteristic->zephyr_ccc.cfg_changed = bleio_ccc_changed_cb;
        characteristic->zephyr_ccc.cfg_write = bleio_ccc_write_cb;
        write_attr(self, i++, &bt_uuid_gatt_ccc.uuid, bt_gatt_attr_read_ccc, bt_gatt_attr_write_ccc,
                   &characteristic->zephyr_ccc,
                   (uint16_t)(BT_GATT_PERM_READ | ccc_write_perm(characteristic->read_perm)));
    }
    if (has_cud) {
        // The table keeps the caller's pointer, not a copy, so the text must live as long as the
        // attribute does.
        write_attr(self, i++, &bt_uuid_gatt_cud.uuid, bt_gatt_attr_read_cud, nullptr, (void *)user_description,
                   BT_GATT_PERM_READ);
    }
    self->attr_count = i;
    kr_obj_list_append(KR_OBJ_FROM_PTR(self->characteristic_list), KR_OBJ_FROM_PTR(characteristic));
    // Taken over again for each registration, since both the table's address and its length may
    // have changed.
    self->zephyr_service.attrs = self->attrs;
    self->zephyr_service.attr_count = self->attr_count;
    raise_zephyr_error(bt_gatt_service_register(&self->zephyr_service));
    // Reached only if registering raised no error, so deinit never unregisters a service that the
    // host did not accept.
    self->registered = true;
    service_retain(self);
}

// Can be called again: after the first call the flag is false and the table null, which leaves
// only a harmless search of the list.
void common_hal_bleio_service_deinit(bleio_service_obj_t *self) {
    if (self->registered) {
        bt_gatt_service_unregister(&self->zephyr_service);
        self->registered = false;
    }
    service_release(self);
    // Freed after unregistering, because the host reads attributes straight from this memory.
    if (self->attrs != nullptr) {
        port_free(self->attrs);
        self->attrs = nullptr;
        self->attr_capacity = 0;
        self->attr_count = 0;
    }
}

bleio_uuid_obj_t *common_hal_bleio_service_get_uuid(bleio_service_obj_t *self) { return self->uuid; }

kr_obj_tuple_t *common_hal_bleio_service_get_characteristics(bleio_service_obj_t *self) {
    kr_obj_list_t *list = self->characteristic_list;
    // A missing list gives an empty tuple.
    return (kr_obj_tuple_t *)KR_OBJ_TO_PTR(kr_obj_new_tuple(list == nullptr ? 0 : list->len,
                                                             list == nullptr ? nullptr : list->items));
}

bool common_hal_bleio_service_get_is_remote(bleio_service_obj_t *self) { return self->is_remote; }
bool common_hal_bleio_service_get_is_secondary(bleio_service_obj_t *self) { return self->is_secondary; }

// Passing the head is enough, as the other services are reached through next_retained.
void bleio_service_gc_collect() { gc_collect_ptr(retained_services); }

void bleio_service_unregister_retained() {
    // Starts from the head each time, because deinit unlinks the service and clears its
    // next_retained; a saved position in the list would be lost.
    while (retained_services != nullptr) {
        bleio_service_obj_t *service = retained_services;
        common_hal_bleio_service_deinit(service);
        kr_obj_list_t *list = service->characteristic_list;
        // The characteristics follow after their service is off the host, so no registered
        // attribute points at one being torn down. Deinit leaves characteristic_list in place for
        // this.
        for (size_t i = 0; list != nullptr && i < list->len; i++) {
            common_hal_bleio_characteristic_deinit((bleio_characteristic_obj_t *)KR_OBJ_TO_PTR(list->items[i]));
        }
    }
}
