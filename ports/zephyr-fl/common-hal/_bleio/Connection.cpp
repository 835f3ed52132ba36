// Links as programs see them: pairing with the host's pairing callbacks,
// disconnection, state queries, the packet length, the one Connection object
// of a slot, and GATT discovery of a peer's services, characteristics and
// descriptors.
#include "ports/zephyr-fl/common-hal/_bleio/Connection.h"

#include <cstring>

#include "ports/zephyr-fl/common-hal/_bleio/Characteristic.h"
#include "ports/zephyr-fl/common-hal/_bleio/Descriptor.h"
#include "ports/zephyr-fl/common-hal/_bleio/Service.h"
#include "ports/zephyr-fl/common-hal/zephyr_kernel/__init__.h"
#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "py/argcheck.h"
#include "py/nlr.h"
#include "py/objlist.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "rtos/slist.h"
#include "shared-bindings/_bleio/__init__.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/background_callback.h"

namespace {

// Passes requests to the Bluetooth host and turns its callbacks into results a program can wait
// for. Pairing and discovery share one pattern: state is set up, the request is issued, and the
// caller runs background work until a callback changes that state. Discovery goes in stages, first
// services, then the characteristics of each service, then their descriptors. The stages share one
// static parameter block and one record list, so the records of a stage must be taken off the list
// before the next one starts. A slot whose conn is null has no link.
constexpr uint8_t HCI_ERR_REMOTE_USER_TERM_CONN = 0x13;

// --- pairing -----------------------------------------------------------------------------------

bool auth_info_cb_registered;
// Static because the host keeps the pointer after registration; it must stay valid for as long as
// callbacks can come.
bt_conn_auth_info_cb auth_info_cb;

bleio_connection_internal_t *slot_of(bt_conn *conn) { return bleio_connection_find_by_conn(conn); }

// Writing pair_status is what ends the wait in common_hal_bleio_connection_pair. A link without a
// slot is ignored.
void on_pairing_complete(bt_conn *conn, bool bonded) {
    (void)bonded;
    bleio_connection_internal_t *slot = slot_of(conn);
    if (slot != nullptr) {
        slot->pair_status = PAIR_PAIRED;
        slot->sec_err = 0;
    }
}

// Keeps the host's reason in sec_err, from which the waiting pair call chooses its error message.
void on_pairing_failed(bt_conn *conn, bt_security_err reason) {
    bleio_connection_internal_t *slot = slot_of(conn);
    if (slot != nullptr) {
        slot->pair_status = PAIR_NOT_PAIRED;
        slot->sec_err = reason;
    }
}

}  // namespace

// Can be called before each pairing: the flag lets the structure be registered with the host only
// once.
void bleio_connection_register_auth_callbacks() {
    if (auth_info_cb_registered) {
        return;
    }
    auth_info_cb.pairing_complete = on_pairing_complete;
    auth_info_cb.pairing_failed = on_pairing_failed;
    auth_info_cb.bond_deleted = nullptr;
    bt_conn_auth_info_cb_register(&auth_info_cb);
    auth_info_cb_registered = true;
}

// Asks the host for security level 2 and waits for the pairing callbacks to move pair_status away
// from PAIR_WAITING. A slot that is already paired returns at once; a refused or failed pairing
// raises SecurityError, and an error from the request itself is raised as a host error.
void common_hal_bleio_connection_pair(bleio_connection_internal_t *self, bool bond) {
    (void)bond;
    if (self == nullptr || self->conn == nullptr) {
        kr_raise_bleio_BluetoothError(KR_ERROR_TEXT("Not connected"));
    }
    if (self->pair_status == PAIR_PAIRED) {
        return;
    }
    bleio_connection_register_auth_callbacks();
    // Set before the request, because a callback may answer before the call returns; setting it
    // later would overwrite that answer and leave the loop waiting.
    self->pair_status = PAIR_WAITING;
    self->sec_err = 0;
    int err = bt_conn_set_security(self->conn, BT_SECURITY_L2);
    if (err != 0) {
        self->pair_status = PAIR_NOT_PAIRED;
        raise_zephyr_error(err);
    }
    // A link that already has this level needs no new pairing, so no callback would come to end
    // the wait.
    if (bt_conn_get_security(self->conn) >= BT_SECURITY_L2) {
        self->pair_status = PAIR_PAIRED;
        return;
    }
    // The conn test ends the wait when the link goes away without a pairing callback.
    while (self->pair_status == PAIR_WAITING && self->conn != nullptr && !kr_hal_is_interrupted()) {
        background_callback_run_all();
    }
    // An interrupt cancels the pairing and returns without raising here, so a normal return does
    // not prove that the link is paired; pair_status tells.
    if (kr_hal_is_interrupted()) {
        if (self->conn != nullptr) {
            bt_conn_auth_cancel(self->conn);
        }
        self->pair_status = PAIR_NOT_PAIRED;
        return;
    }
    if (self->pair_status == PAIR_PAIRED) {
        return;
    }
    if (self->sec_err == 0 || self->sec_err == BT_SECURITY_ERR_UNSPECIFIED) {
        kr_raise_bleio_SecurityError(KR_ERROR_TEXT(
            "Unspecified issue. The pairing request on the other device may have been declined or ignored."));
    }
    // The reason is shown as four hex digits, so a sec_err of 4 reads 0x0004.
    kr_raise_bleio_SecurityError(KR_ERROR_TEXT("Unknown security error: 0x%04x"), self->sec_err);
}

// Does nothing on an empty slot. A link the host already reports as down (-ENOTCONN) is treated
// like a successful request, so connection_objs is cleared in that case too.
void common_hal_bleio_connection_disconnect(bleio_connection_internal_t *self) {
    if (self == nullptr || self->conn == nullptr) {
        return;
    }
    int err = bt_conn_disconnect(self->conn, HCI_ERR_REMOTE_USER_TERM_CONN);
    if (err != 0 && err != -ENOTCONN) {
        raise_zephyr_error(err);
    }
    common_hal_bleio_adapter_obj.connection_objs = nullptr;
}

// Asks the host for the state instead of relying on the slot alone. A link that is still
// disconnecting counts as connected; a failed query counts as not connected.
bool common_hal_bleio_connection_get_connected(bleio_connection_obj_t *self) {
    if (self == nullptr || self->connection == nullptr || self->connection->conn == nullptr) {
        return false;
    }
    bt_conn_info info;
    if (bt_conn_get_info(self->connection->conn, &info) != 0) {
        return false;
    }
    return info.state == BT_CONN_STATE_CONNECTED || info.state == BT_CONN_STATE_DISCONNECTING;
}

bool common_hal_bleio_connection_get_paired(bleio_connection_obj_t *self) {
    return self->connection != nullptr && self->connection->pair_status == PAIR_PAIRED;
}

bool common_hal_bleio_connection_get_authenticated(bleio_connection_obj_t *self) {
    (void)self;
    return false;
}

kr_obj_t common_hal_bleio_connection_get_numeric_comparison(bleio_connection_obj_t *self) {
    (void)self;
    return kr_const_none;
}

void common_hal_bleio_connection_confirm_pairing(bleio_connection_obj_t *self, bool accept) {
    (void)self;
    (void)accept;
    kr_raise_NotImplementedError(nullptr);
}

kr_float_t common_hal_bleio_connection_get_connection_interval(bleio_connection_internal_t *self) {
    (void)self;
    kr_raise_NotImplementedError(nullptr);
}

void common_hal_bleio_connection_set_connection_interval(bleio_connection_internal_t *self, kr_float_t interval) {
    (void)self;
    (void)interval;
    kr_raise_NotImplementedError(nullptr);
}

kr_int_t common_hal_bleio_connection_get_max_packet_length(bleio_connection_internal_t *self) {
    if (self == nullptr || self->conn == nullptr) {
        return 20;
    }
    uint16_t mtu = bt_gatt_get_mtu(self->conn);
    // Three bytes of the MTU go to the ATT header (opcode and handle): an MTU of 23 leaves 20 for
    // the value, and 247 leaves 244.
    return mtu > 2 ? mtu - 3 : 20;
}

// Gives null when the service has no connection or when the stored object is not a Connection, so
// callers must test the result. A non-null result does not mean that the link is up.
bleio_connection_obj_t *bleio_service_connection(const bleio_service_obj_t *service) {
    kr_obj_t connection = service->connection;
    if (connection == KR_OBJ_NULL || !kr_obj_is_type(connection, &bleio_connection_type)) {
        return nullptr;
    }
    return (bleio_connection_obj_t *)KR_OBJ_TO_PTR(connection);
}

// For callers that need a live link: it raises instead of returning null, so the result can be
// used without a test.
bt_conn *bleio_service_require_conn(const bleio_service_obj_t *service) {
    bleio_connection_obj_t *obj = bleio_service_connection(service);
    if (obj == nullptr || obj->connection == nullptr || obj->connection->conn == nullptr) {
        kr_raise_bleio_BluetoothError(KR_ERROR_TEXT("Not connected"));
    }
    return obj->connection->conn;
}

// Creates the Connection object on first use and keeps it in the slot, so later calls for the same
// slot return the same object. It is stored only after it is filled in; a failed allocation leaves
// the slot as it was.
kr_obj_t bleio_connection_new_from_internal(bleio_connection_internal_t *connection) {
    if (connection == nullptr) {
        return kr_const_none;
    }
    if (connection->connection_obj == KR_OBJ_NULL || connection->connection_obj == kr_const_none) {
        bleio_connection_obj_t *obj = kr_obj_malloc(bleio_connection_obj_t, &bleio_connection_type);
        obj->connection = connection;
        obj->disconnect_reason = 0;
        connection->connection_obj = KR_OBJ_FROM_PTR(obj);
    }
    return connection->connection_obj;
}

// --- discovery ---------------------------------------------------------------------------------

namespace {

// Lives on the stack of common_hal_bleio_connection_discover_remote_services and is reached by
// callbacks through active_discovery_ctx. The two flags are volatile because they change while
// run_stage loops on them.
struct discovery_context_t {
    volatile bool done;
    volatile int err;
    bt_conn *conn;  // the link being discovered
};

// One attribute found by the host, copied out of the callback. It is allocated with port_malloc,
// so it must be released with port_free. The uuid field has room for a 128-bit UUID but may hold a
// 16-bit one; its type tag tells which.
struct discovered_record_t {
    sys_snode_t node;
    bt_uuid_128 uuid;
    uint16_t handle;        // service: start; characteristic: value; descriptor: its own
    uint16_t decl_or_end;   // service: end handle; characteristic: declaration handle
    uint8_t properties;
};

// Keeps the declaration handle beside the object, since the record that carried it is freed before
// the descriptor stage needs it.
struct char_with_decl_t {
    bleio_characteristic_obj_t *characteristic;
    uint16_t decl_handle;
};
constexpr size_t MAX_CHARS_WITH_DESCRIPTORS = 16;

// Null when no discovery is running, which makes a late callback stop without touching a context
// that is gone.
discovery_context_t *volatile active_discovery_ctx;
sys_slist_t discovered_list;
sys_slist_t gathered_list;  // the whitelist's services, item after item
bt_gatt_discover_params discovery_params;

// Takes each record off the list before freeing it, so the list ends up empty and a second call
// does nothing. The error paths rely on that, as both check_connected and the unwind may clean up.
void free_records(sys_slist_t *list) {
    while (sys_snode_t *n = sys_slist_get(list)) {
        port_free(SYS_SLIST_CONTAINER(n, discovered_record_t, node));
    }
}
void free_discovered_list() {
    free_records(&discovered_list);
    free_records(&gathered_list);
}

// A 16-bit UUID is a shorter structure than bt_uuid_128, so copying the full size from it would
// read past its end; only its type and value are taken.
void copy_uuid(const bt_uuid *from, bt_uuid_128 *to) {
    if (from->type == BT_UUID_TYPE_16) {
        bt_uuid_16 *u = reinterpret_cast<bt_uuid_16 *>(to);
        u->uuid.type = BT_UUID_TYPE_16;
        u->val = reinterpret_cast<const bt_uuid_16 *>(from)->val;
    } else {
        std::memcpy(to, from, sizeof(bt_uuid_128));
    }
}

// Called by the host once for each attribute found and once more with a null [attr] at the end,
// which sets done and releases run_stage. The attribute data belongs to the host, so what is
// needed is copied into a record. Callbacks for another link, or with no active discovery, are
// stopped.
uint8_t on_discovered(bt_conn *conn, const bt_gatt_attr *attr, bt_gatt_discover_params *params) {
    discovery_context_t *ctx = active_discovery_ctx;
    if (ctx == nullptr || conn != ctx->conn) {
        return BT_GATT_ITER_STOP;
    }
    if (attr == nullptr) {
        ctx->done = true;
        return BT_GATT_ITER_STOP;
    }
    auto *rec = (discovered_record_t *)port_malloc(sizeof(discovered_record_t), false);
    if (rec == nullptr) {
        ctx->done = true;
        return BT_GATT_ITER_STOP;
    }
    std::memset(rec, 0, sizeof(*rec));
    switch (params->type) {
        case BT_GATT_DISCOVER_PRIMARY: {
            auto *val = static_cast<const bt_gatt_service_val *>(attr->user_data);
            rec->handle = attr->handle;
            rec->decl_or_end = val->end_handle;
            copy_uuid(val->uuid, &rec->uuid);
            break;
        }
        case BT_GATT_DISCOVER_CHARACTERISTIC: {
            auto *chrc = static_cast<const bt_gatt_chrc *>(attr->user_data);
            rec->handle = chrc->value_handle;
            rec->decl_or_end = attr->handle;
            rec->properties = chrc->properties;
            copy_uuid(chrc->uuid, &rec->uuid);
            break;
        }
        default:
            rec->handle = attr->handle;
            copy_uuid(attr->uuid, &rec->uuid);
            break;
    }
    sys_slist_append(&discovered_list, &rec->node);
    return BT_GATT_ITER_CONTINUE;
}

// Ends the discovery with "Not connected" when the link is gone.
void check_connected(bleio_connection_internal_t *slot, discovery_context_t *ctx) {
    if (slot->conn != nullptr && slot->conn == ctx->conn && ctx->err == 0) {
        return;
    }
    free_discovered_list();
    active_discovery_ctx = nullptr;
    kr_raise_bleio_BluetoothError(KR_ERROR_TEXT("Not connected"));
}

// Issues one request and waits for its end. -ENOENT (nothing there) is
// quiet when [quiet_enoent].
void run_stage(bleio_connection_internal_t *slot, discovery_context_t *ctx, bool quiet_enoent) {
    sys_slist_init(&discovered_list);
    ctx->done = false;
    ctx->err = 0;
    discovery_params.func = on_discovered;
    int err = bt_gatt_discover(slot->conn, &discovery_params);
    if (err != 0) {
        // Frees the gathered whitelist records too. The quiet stages run only after those have
        // been moved out, so a quiet return loses nothing.
        free_discovered_list();
        if (quiet_enoent && err == -ENOENT) {
            return;
        }
        active_discovery_ctx = nullptr;
        raise_zephyr_error(err);
    }
    // There is no time limit here: the loop ends when on_discovered sees the end of the request or
    // bleio_connection_discovery_abort sets done.
    while (!ctx->done) {
        background_callback_run_all();
    }
    // The request cannot be withdrawn, so its wait runs on through a Ctrl-C
    // (to the answer or ATT's time-out): raised here, inside the caller's try,
    // before the link's loss (the unwind frees the records).
    kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    check_connected(slot, ctx);
}

// Clears what the previous request left in the shared block. The [uuid] pointer is stored, not the
// UUID, so it must stay valid until run_stage returns; null places no filter on the UUID.
void set_params(uint8_t type, uint16_t start, uint16_t end, const bt_uuid *uuid) {
    std::memset(&discovery_params, 0, sizeof(discovery_params));
    discovery_params.type = type;
    discovery_params.start_handle = start;
    discovery_params.end_handle = end;
    discovery_params.uuid = uuid;
}

// Translates the peer's property bits one by one, since the CHAR_PROP flags need not have the same
// values. 0x12, for example, is 0x10 and 0x02 and becomes notify and read; bits 0x40 and 0x80 are
// dropped.
constexpr bleio_characteristic_properties_t map_props(uint8_t p) {
    return (bleio_characteristic_properties_t)(((p & 0x01) ? CHAR_PROP_BROADCAST : 0) | ((p & 0x02) ? CHAR_PROP_READ : 0) |
                                               ((p & 0x04) ? CHAR_PROP_WRITE_NO_RESPONSE : 0) |
                                               ((p & 0x08) ? CHAR_PROP_WRITE : 0) | ((p & 0x10) ? CHAR_PROP_NOTIFY : 0) |
                                               ((p & 0x20) ? CHAR_PROP_INDICATE : 0));
}

void create_descriptors_from_discovered(bleio_characteristic_obj_t *characteristic) {
    // A record stays listed until its object exists, so a MemoryError leaves
    // it for the clean-up.
    while (sys_snode_t *n = sys_slist_peek_head(&discovered_list)) {
        discovered_record_t *rec = SYS_SLIST_CONTAINER(n, discovered_record_t, node);
        bleio_uuid_obj_t *uuid = bleio_uuid_from_zephyr(&rec->uuid.uuid);
        if (rec->uuid.uuid.type == BT_UUID_TYPE_16) {
            // These three descriptors also have their handles kept in the characteristic, so they
            // can be reached without searching its descriptor list.
            switch (reinterpret_cast<bt_uuid_16 *>(&rec->uuid)->val) {
                case 0x2901: characteristic->user_desc_handle = rec->handle; break;
                case 0x2902: characteristic->cccd_handle = rec->handle; break;
                case 0x2903: characteristic->sccd_handle = rec->handle; break;
                default: break;
            }
        }
        uint16_t handle = rec->handle;
        bleio_descriptor_obj_t *d = kr_obj_malloc(bleio_descriptor_obj_t, &bleio_descriptor_type);
        d->characteristic = characteristic;
        d->uuid = uuid;
        d->handle = handle;
        d->read_perm = SECURITY_MODE_OPEN;
        d->write_perm = SECURITY_MODE_OPEN;
        d->max_length = 20;
        d->fixed_length = false;
        d->value = (uint8_t *)m_malloc(20);
        std::memset(d->value, 0, 20);
        // The value itself is not read during discovery: the object starts with 20 zeroed bytes
        // and a length of 0.
        d->value_length = 0;
        common_hal_bleio_characteristic_add_descriptor(characteristic, d);
        port_free(SYS_SLIST_CONTAINER(sys_slist_get(&discovered_list), discovered_record_t, node));
    }
}

void discover_descriptors(bleio_connection_internal_t *slot, discovery_context_t *ctx,
                          bleio_characteristic_obj_t *characteristic, uint16_t end_handle) {
    check_connected(slot, ctx);
    // Descriptors follow the characteristic's own handle, up to and including [end_handle]. If the
    // next declaration comes directly after it, the range is empty and no request is sent.
    uint16_t start = (uint16_t)(characteristic->handle + 1);
    if (end_handle < start) {
        return;
    }
    set_params(BT_GATT_DISCOVER_DESCRIPTOR, start, end_handle, nullptr);
    run_stage(slot, ctx, true);
    create_descriptors_from_discovered(characteristic);
}

void discover_characteristics(bleio_connection_internal_t *slot, discovery_context_t *ctx,
                              bleio_service_obj_t *service) {
    check_connected(slot, ctx);
    if (service->start_handle >= service->end_handle) {
        return;
    }
    // Starts one past the service's own declaration. The early return above guarantees that this
    // stays within end_handle and cannot overflow.
    set_params(BT_GATT_DISCOVER_CHARACTERISTIC, (uint16_t)(service->start_handle + 1), service->end_handle, nullptr);
    run_stage(slot, ctx, true);
    char_with_decl_t chars[MAX_CHARS_WITH_DESCRIPTORS + 1];
    size_t count = 0;
    // Every record becomes an object before the descriptor stages below, which reuse the same
    // list.
    while (sys_snode_t *n = sys_slist_peek_head(&discovered_list)) {
        discovered_record_t *rec = SYS_SLIST_CONTAINER(n, discovered_record_t, node);
        bleio_uuid_obj_t *uuid = bleio_uuid_from_zephyr(&rec->uuid.uuid);
        bleio_characteristic_obj_t *c = kr_obj_malloc(bleio_characteristic_obj_t, &bleio_characteristic_type);
        common_hal_bleio_characteristic_construct(c, service, rec->handle, uuid, map_props(rec->properties),
                                                  SECURITY_MODE_OPEN, SECURITY_MODE_OPEN, 20, false, nullptr, nullptr);
        // One entry past the 16 keeps the 17th declaration handle, so the
        // 16th characteristic's descriptors end before it.
        if (count <= MAX_CHARS_WITH_DESCRIPTORS) {
            chars[count] = {c, rec->decl_or_end};
        }
        count++;
        port_free(SYS_SLIST_CONTAINER(sys_slist_get(&discovered_list), discovered_record_t, node));
    }
    for (size_t i = 0; i < count && i < MAX_CHARS_WITH_DESCRIPTORS; i++) {
        // A characteristic ends just before the next declaration, the last one at the end of the
        // service. In a service of handles 10 to 20 with declarations at 11 and 15 and values at
        // 12 and 16, descriptors are looked for in 13 to 14 and in 17 to 20.
        uint16_t end = i + 1 < count ? (uint16_t)(chars[i + 1].decl_handle - 1) : service->end_handle;
        discover_descriptors(slot, ctx, chars[i].characteristic, end);
    }
}

// Clears the active context when an exception leaves the discovery.
void discovery_unwind(void *ctx) {
    (void)ctx;
    free_discovered_list();
    active_discovery_ctx = nullptr;
}

}  // namespace

// Lets a lost link end a running discovery, whose end might otherwise not be reported. The error
// is written before done, because run_stage reads it as soon as done is set. Other links are left
// alone.
void bleio_connection_discovery_abort(bt_conn *conn) {
    discovery_context_t *ctx = active_discovery_ctx;
    if (ctx != nullptr && ctx->conn == conn) {
        ctx->err = -ENOTCONN;
        ctx->done = true;
    }
}

// Returns a tuple of Service objects with their characteristics and descriptors filled in. With
// None as the whitelist it asks for all primary services, otherwise once for each UUID; an empty
// whitelist gives an empty tuple, and a UUID listed twice yields its services twice.
kr_obj_tuple_t *common_hal_bleio_connection_discover_remote_services(bleio_connection_obj_t *self,
                                                                     kr_obj_t service_uuids_whitelist) {
    bleio_connection_internal_t *slot = self->connection;
    if (slot == nullptr || slot->conn == nullptr) {
        kr_raise_bleio_BluetoothError(KR_ERROR_TEXT("Not connected"));
    }
    discovery_context_t ctx = {false, 0, slot->conn};
    active_discovery_ctx = &ctx;
    sys_slist_init(&discovered_list);
    nlr_jump_callback_node_t unwind;
    // From here on, any exception frees the records and clears active_discovery_ctx, which would
    // otherwise point into a stack frame that is gone.
    nlr_push_jump_callback(&unwind, discovery_unwind);
    kr_obj_t services = kr_obj_new_list(0, nullptr);
    if (service_uuids_whitelist == kr_const_none) {
        set_params(BT_GATT_DISCOVER_PRIMARY, 1, 0xFFFF, nullptr);
        run_stage(slot, &ctx, false);
    } else {
        // Records of every item gather in one list, item after item.
        sys_slist_init(&gathered_list);
        kr_obj_iter_buf_t iter_buf;
        kr_obj_t iterable = kr_getiter(service_uuids_whitelist, &iter_buf);
        kr_obj_t item;
        while ((item = kr_iternext(iterable)) != KR_OBJ_NULL) {
            kr_arg_validate_type(item, &bleio_uuid_type, KR_QSTR_uuid);
            // The request refers to this local by pointer; that works because run_stage does not
            // return before the request has ended.
            bt_uuid_128 zuuid;
            bleio_uuid_to_zephyr((bleio_uuid_obj_t *)KR_OBJ_TO_PTR(item), &zuuid);
            set_params(BT_GATT_DISCOVER_PRIMARY, 1, 0xFFFF, &zuuid.uuid);
            run_stage(slot, &ctx, false);
            // Empties discovered_list, which the next run_stage initialises again. The nodes are
            // moved, not copied, so each record stays in one list only.
            while (sys_snode_t *n = sys_slist_get(&discovered_list)) {
                sys_slist_append(&gathered_list, n);
            }
        }
        discovered_list = gathered_list;
        // Both heads would otherwise refer to the same records, and the clean-up would free them
        // twice.
        sys_slist_init(&gathered_list);
    }
    while (sys_snode_t *n = sys_slist_peek_head(&discovered_list)) {
        discovered_record_t *rec = SYS_SLIST_CONTAINER(n, discovered_record_t, node);
        bleio_uuid_obj_t *uuid = bleio_uuid_from_zephyr(&rec->uuid.uuid);
        bleio_service_obj_t *service = kr_obj_malloc(bleio_service_obj_t, &bleio_service_type);
        common_hal_bleio_service_from_remote_service(service, KR_OBJ_FROM_PTR(self), uuid, false);
        service->start_handle = rec->handle;
        service->end_handle = rec->decl_or_end;
        kr_obj_list_append(services, KR_OBJ_FROM_PTR(service));
        port_free(SYS_SLIST_CONTAINER(sys_slist_get(&discovered_list), discovered_record_t, node));
    }
    kr_obj_list_t *list = (kr_obj_list_t *)KR_OBJ_TO_PTR(services);
    // Starts only after all service records have been consumed, because the characteristic stages
    // reuse their list.
    for (size_t i = 0; i < list->len; i++) {
        bleio_service_obj_t *service = (bleio_service_obj_t *)KR_OBJ_TO_PTR(list->items[i]);
        if (service->start_handle < service->end_handle) {
            check_connected(slot, &ctx);
            discover_characteristics(slot, &ctx, service);
        }
    }
    // Passing true runs discovery_unwind on the normal path too, so the active context is cleared
    // before [ctx] goes out of scope.
    nlr_pop_jump_callback(true);
    return (kr_obj_tuple_t *)KR_OBJ_TO_PTR(kr_obj_new_tuple(list->len, list->items));
}
