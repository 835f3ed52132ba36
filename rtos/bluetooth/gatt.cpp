// The attribute database (registered services, handles in registration
// order), the host's readers for declarations, client configuration and user
// descriptions with per-peer configuration, notifications and the MTU. The
// client's requests are client.cpp's.
#include <cstring>
#include <utility>

#include "rtos/bluetooth/host_internal.h"

// Holds the registered services in a list, gives their attributes handles and serves the standard
// descriptors. Client configuration is stored per peer address inside the descriptor's own data: a
// write fills an entry, notifications look it up through ccc_value_for, and an entry with value 0
// is free. Whenever entries change, ccc_update_aggregate recomputes the combined value and tells
// the application if it differs. Entries outlive the link for bonded peers, so the end of a link,
// a resolved identity and a deleted bond each have a function here that tidies them.
const bt_uuid_16 bt_uuid_gatt_primary = {{BT_UUID_TYPE_16}, 0x2800};
const bt_uuid_16 bt_uuid_gatt_secondary = {{BT_UUID_TYPE_16}, 0x2801};
const bt_uuid_16 bt_uuid_gatt_chrc = {{BT_UUID_TYPE_16}, 0x2803};
const bt_uuid_16 bt_uuid_gatt_ccc = {{BT_UUID_TYPE_16}, 0x2902};
const bt_uuid_16 bt_uuid_gatt_cud = {{BT_UUID_TYPE_16}, 0x2901};

namespace {

sys_slist_t services;  // registered, by their first handle

// The 16 bytes of [u] (a 16-bit UUID over the Bluetooth base UUID).
void uuid_bytes(const bt_uuid *u, uint8_t out[16]) {
    static const uint8_t base[16] = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80,
                                     0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // The 16-bit value lands in bytes 12 and 13, low byte first: 0x2902 gives out[12] = 0x02 and
    // out[13] = 0x29. A type other than 16-bit is read as a 128-bit UUID.
    if (u->type == BT_UUID_TYPE_16) {
        std::memcpy(out, base, 16);
        uint16_t v = reinterpret_cast<const bt_uuid_16 *>(u)->val;
        out[12] = (uint8_t)v;
        out[13] = (uint8_t)(v >> 8);
    } else {
        std::memcpy(out, reinterpret_cast<const bt_uuid_128 *>(u)->val, 16);
    }
}

uint16_t last_handle_of_services() {
    // An empty list gives 0, which makes 1 the first handle assigned; 0 is never a valid handle.
    uint16_t last = 0;
    for (sys_snode_t *n = sys_slist_peek_head(&services); n != nullptr; n = n->next) {
        bt_gatt_service *s = SYS_SLIST_CONTAINER(n, bt_gatt_service, node);
        // Handles rise within a service, so its last attribute has its highest. Registration
        // refuses a service without attributes, which keeps attr_count - 1 in range.
        uint16_t h = s->attrs[s->attr_count - 1].handle;
        last = h > last ? h : last;
    }
    return last;
}

bt_gatt_ccc_managed_user_data *ccc_of(const bt_gatt_attr *attr) {
    return static_cast<bt_gatt_ccc_managed_user_data *>(attr->user_data);
}

// Calls [fn] for every client configuration descriptor registered.
template <typename F>
void foreach_ccc(F fn) {
    for (sys_snode_t *n = sys_slist_peek_head(&services); n != nullptr; n = n->next) {
        bt_gatt_service *s = SYS_SLIST_CONTAINER(n, bt_gatt_service, node);
        for (size_t i = 0; i < s->attr_count; i++) {
            // A configuration descriptor is known by its write function, not its UUID. Whatever
            // uses this function must have a bt_gatt_ccc_managed_user_data as its user_data.
            if (s->attrs[i].write == bt_gatt_attr_write_ccc) {
                fn(&s->attrs[i]);
            }
        }
    }
}

// The value in force for a link's peer at the configuration descriptor
// [attr]. A bonded peer's value, kept from an earlier link, holds only once
// this link has the security that writing it takes, so a device that only
// claims the peer's address learns nothing.
uint16_t ccc_value_for(const bt_gatt_attr *attr, const bt_conn *conn) {
    if ((attr->perm & BT_GATT_PERM_WRITE_ENCRYPT) != 0 && conn->sec < BT_SECURITY_L2) {
        return 0;
    }
    for (const bt_gatt_ccc_cfg &cfg : ccc_of(attr)->cfg) {
        // Freed entries keep their old address, so the value has to be tested as well.
        if (cfg.value != 0 && bt_addr_le_eq(&cfg.peer, &conn->peer)) {
            return cfg.value;
        }
    }
    return 0;
}

void ccc_update_aggregate(bt_gatt_ccc_managed_user_data *ccc, const bt_gatt_attr *attr) {
    // The aggregate is the OR over the peers: one with 1 and one with 2 give 3. A second peer that
    // also writes 1 changes nothing, so cfg_changed stays quiet; it is called again when the last
    // peer with that bit clears it.
    uint16_t v = 0;
    for (const bt_gatt_ccc_cfg &cfg : ccc->cfg) {
        v |= cfg.value;
    }
    if (v != ccc->value) {
        ccc->value = v;
        if (ccc->cfg_changed != nullptr) {
            ccc->cfg_changed(attr, v);
        }
    }
}

}  // namespace

int bt_uuid_cmp(const bt_uuid *a, const bt_uuid *b) {
    // Both sides are widened to 128 bits first, so a 16-bit UUID equals its own long form. The
    // bytes are little-endian, so the sign of the result is not a numeric order; test it for zero
    // or not.
    uint8_t x[16], y[16];
    uuid_bytes(a, x);
    uuid_bytes(b, y);
    return std::memcmp(x, y, 16);
}

uint16_t bt_uuid_16_val(const bt_uuid *u) {
    // Gives 0 for a 128-bit UUID, even one that is the long form of a 16-bit value.
    return u->type == BT_UUID_TYPE_16 ? reinterpret_cast<const bt_uuid_16 *>(u)->val : 0;
}

// --- database ------------------------------------------------------------------------------

int bt_gatt_service_register(bt_gatt_service *svc) {
    if (svc->attrs == nullptr || svc->attr_count == 0) {
        return -EINVAL;
    }
    // Appending a node that is already linked would corrupt the list, so a service registered
    // twice is refused.
    for (sys_snode_t *n = sys_slist_peek_head(&services); n != nullptr; n = n->next) {
        if (n == &svc->node) {
            return -EALREADY;
        }
    }
    // Numbering goes on from the highest handle in use, and gaps are not filled. With services at
    // 1 to 5 and 6 to 9, removing the first and registering it again gives it 10 and up.
    uint32_t next = (uint32_t)last_handle_of_services() + 1;
    // Worked out in more than 16 bits so the sum can't wrap. With 0xFFFE as the last handle, one
    // more attribute fits at 0xFFFF and two are refused.
    if (next + svc->attr_count - 1 > 0xFFFF) {
        return -ENOMEM;
    }
    for (size_t i = 0; i < svc->attr_count; i++) {
        // The handles are written into the caller's own array, which therefore has to be writable
        // and must live as long as the registration.
        svc->attrs[i].handle = (uint16_t)(next + i);
    }
    sys_slist_append(&services, &svc->node);
    return 0;
}

int bt_gatt_service_unregister(bt_gatt_service *svc) {
    if (!sys_slist_find_and_remove(&services, &svc->node)) {
        return -ENOENT;
    }
    return 0;
}

uint16_t bt_gatt_last_handle() { return last_handle_of_services(); }

const bt_gatt_attr *bt_gatt_find_by_handle(uint16_t handle) {
    for (sys_snode_t *n = sys_slist_peek_head(&services); n != nullptr; n = n->next) {
        bt_gatt_service *s = SYS_SLIST_CONTAINER(n, bt_gatt_service, node);
        for (size_t i = 0; i < s->attr_count; i++) {
            if (s->attrs[i].handle == handle) {
                return &s->attrs[i];
            }
        }
    }
    return nullptr;
}

// --- the host's attribute readers and writers -----------------------------------------------

int bt_gatt_attr_read(bt_conn *, const bt_gatt_attr *, void *buf, uint16_t buf_len, uint16_t offset,
                      const void *value, uint16_t value_len) {
    // An offset equal to the length is allowed and reads 0 bytes, which is how a long read finds
    // the end. A 5-byte value read from offset 3 into a 22-byte buffer returns 2.
    if (offset > value_len) {
        return BT_GATT_ERR(BT_ATT_ERR_INVALID_OFFSET);
    }
    uint16_t n = (uint16_t)(value_len - offset) < buf_len ? (uint16_t)(value_len - offset) : buf_len;
    if (n > 0) {
        std::memcpy(buf, static_cast<const uint8_t *>(value) + offset, n);
    }
    return n;
}

uint16_t bt_uuid_to_wire(const bt_uuid *u, uint8_t *out) {
    // The caller's buffer must have room for 16 bytes; the return value says whether 2 or 16 were
    // used.
    if (u->type == BT_UUID_TYPE_16) {
        bt_put_le(out, reinterpret_cast<const bt_uuid_16 *>(u)->val, 2);
        return 2;
    }
    std::memcpy(out, reinterpret_cast<const bt_uuid_128 *>(u)->val, 16);
    return 16;
}

bool bt_uuid_from_wire(const uint8_t *p, size_t len, bt_uuid_128 *out) {
    if (len == 2) {
        // A short UUID is stored in the larger object's space and is told apart by its type, so
        // readers must check the type before the value. Lengths other than 2 and 16 leave the
        // output untouched.
        auto *u = reinterpret_cast<bt_uuid_16 *>(out);
        u->uuid.type = BT_UUID_TYPE_16;
        u->val = (uint16_t)bt_get_le(p, 2);
        return true;
    }
    if (len == 16) {
        out->uuid.type = BT_UUID_TYPE_128;
        std::memcpy(out->val, p, 16);
        return true;
    }
    return false;
}

int bt_gatt_attr_read_service(bt_conn *conn, const bt_gatt_attr *attr, void *buf, uint16_t len, uint16_t offset) {
    uint8_t v[16];
    uint16_t n = bt_uuid_to_wire(static_cast<const bt_uuid *>(attr->user_data), v);
    return bt_gatt_attr_read(conn, attr, buf, len, offset, v, n);
}

int bt_gatt_attr_read_chrc(bt_conn *conn, const bt_gatt_attr *attr, void *buf, uint16_t len, uint16_t offset) {
    const bt_gatt_chrc *chrc = static_cast<const bt_gatt_chrc *>(attr->user_data);
    // One byte of properties, two of value handle and up to 16 of UUID.
    uint8_t v[19];
    // With no value handle given, the value is taken to follow its declaration: a declaration at
    // handle 3 announces 4.
    uint16_t handle = chrc->value_handle != 0 ? chrc->value_handle : (uint16_t)(attr->handle + 1);
    v[0] = chrc->properties;
    v[1] = (uint8_t)handle;
    v[2] = (uint8_t)(handle >> 8);
    uint16_t n = (uint16_t)(3 + bt_uuid_to_wire(chrc->uuid, v + 3));
    return bt_gatt_attr_read(conn, attr, buf, len, offset, v, n);
}

int bt_gatt_attr_read_ccc(bt_conn *conn, const bt_gatt_attr *attr, void *buf, uint16_t len, uint16_t offset) {
    // The answer depends on who asks: another peer's setting is not shown, and a bonded peer reads
    // 0 until the link has the security that writing needs.
    uint16_t v = conn == nullptr ? 0 : ccc_value_for(attr, conn);
    uint8_t le[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
    return bt_gatt_attr_read(conn, attr, buf, len, offset, le, 2);
}

int bt_gatt_attr_write_ccc(bt_conn *conn, const bt_gatt_attr *attr, const void *buf, uint16_t len, uint16_t offset,
                           uint8_t) {
    if (offset != 0) {
        return BT_GATT_ERR(BT_ATT_ERR_INVALID_OFFSET);
    }
    if (len == 0 || len > 2) {
        return BT_GATT_ERR(BT_ATT_ERR_INVALID_ATTRIBUTE_LEN);
    }
    const uint8_t *b = static_cast<const uint8_t *>(buf);
    // A single byte is accepted as the low half, with the high half 0.
    uint16_t value = (uint16_t)(b[0] | (len == 2 ? b[1] << 8 : 0));
    bt_gatt_ccc_managed_user_data *ccc = ccc_of(attr);
    // The application can veto the value before anything is stored. A negative result goes back as
    // it is, 1 or 2 accepts, and other results are turned into a write-not-permitted error.
    if (ccc->cfg_write != nullptr) {
        int r = ccc->cfg_write(conn, attr, value);
        if (r < 0) {
            return r;
        }
        if (r != 1 && r != 2) {
            return BT_GATT_ERR(BT_ATT_ERR_WRITE_NOT_PERMITTED);
        }
    }
    // One entry per peer: the link's own, else a free one.
    bt_gatt_ccc_cfg *slot = nullptr;
    for (bt_gatt_ccc_cfg &cfg : ccc->cfg) {
        if (cfg.value != 0 && bt_addr_le_eq(&cfg.peer, &conn->peer)) {
            slot = &cfg;
        }
    }
    // Free entries are considered only after the whole table was searched for the peer's own. In
    // one pass, a free entry ahead of the peer's would be taken and the peer would end up with
    // two.
    for (bt_gatt_ccc_cfg &cfg : ccc->cfg) {
        if (slot == nullptr && cfg.value == 0) {
            slot = &cfg;
        }
    }
    if (slot == nullptr) {
        // With the table full and no entry for this peer, switching off has nothing to clear and
        // succeeds; switching on fails for want of room.
        return value == 0 ? len : BT_GATT_ERR(BT_ATT_ERR_INSUFFICIENT_RESOURCES);
    }
    slot->peer = conn->peer;
    // Storing 0 releases the entry for other peers.
    slot->value = value;
    ccc_update_aggregate(ccc, attr);
    return len;
}

int bt_gatt_attr_read_cud(bt_conn *conn, const bt_gatt_attr *attr, void *buf, uint16_t len, uint16_t offset) {
    const char *text = static_cast<const char *>(attr->user_data);
    // The terminating zero is not part of the value sent.
    return bt_gatt_attr_read(conn, attr, buf, len, offset, text, (uint16_t)std::strlen(text));
}

namespace {
// Clears every per-peer configuration of [peer].
void forget_peer(const bt_addr_le_t *peer) {
    foreach_ccc([peer](const bt_gatt_attr *attr) {
        bt_gatt_ccc_managed_user_data *ccc = ccc_of(attr);
        for (bt_gatt_ccc_cfg &cfg : ccc->cfg) {
            if (bt_addr_le_eq(&cfg.peer, peer)) {
                cfg.value = 0;
            }
        }
        // Clearing a peer can change the aggregate, so the application may get a cfg_changed call
        // from here.
        ccc_update_aggregate(ccc, attr);
    });
}

void find_link_to(bt_conn *conn, void *data) {
    auto *want = static_cast<std::pair<const bt_addr_le_t *, bool> *>(data);
    // Once set, the flag stays set through the remaining links.
    want->second = want->second || bt_addr_le_eq(&conn->peer, want->first);
}
}  // namespace

// A bonded peer's configurations last from link to link; others' end with
// the link.
void bt_gatt_link_ended(bt_conn *conn) {
    // Goes by the bond list at this moment, so a bond deleted while the link was up is honoured
    // when the link ends.
    if (!bt_keys_find(&conn->peer)) {
        forget_peer(&conn->peer);
    }
}

void bt_gatt_identity_resolved(const bt_addr_le_t *from, const bt_addr_le_t *to) {
    foreach_ccc([from, to](const bt_gatt_attr *attr) {
        bt_gatt_ccc_managed_user_data *ccc = ccc_of(attr);
        // Whether the old address has a live entry must be known before the rewrite starts,
        // because the entry kept under the new address may come earlier in the table. If there is
        // none, the kept entry stays in force.
        bool moved = false;
        for (bt_gatt_ccc_cfg &cfg : ccc->cfg) {
            moved = moved || (cfg.value != 0 && bt_addr_le_eq(&cfg.peer, from));
        }
        // The configuration this link made replaces one kept from before.
        for (bt_gatt_ccc_cfg &cfg : ccc->cfg) {
            if (bt_addr_le_eq(&cfg.peer, from)) {
                cfg.peer = *to;
            } else if (moved && bt_addr_le_eq(&cfg.peer, to)) {
                cfg.value = 0;
            }
        }
        ccc_update_aggregate(ccc, attr);
    });
}

void bt_gatt_bond_deleted(const bt_addr_le_t *peer) {
    // A link still up keeps them until it ends (its peer is no longer bonded then).
    std::pair<const bt_addr_le_t *, bool> linked = {peer, false};
    bt_conn_foreach_connected(find_link_to, &linked);
    if (!linked.second) {
        forget_peer(peer);
    }
}

// --- notifications and the MTU ------------------------------------------------------------

namespace {
struct notify_all_t {
    const bt_gatt_attr *ccc;
    bt_gatt_notify_params *params;
};
void notify_one(bt_conn *conn, void *data) {
    auto *n = static_cast<notify_all_t *>(data);
    // Links whose peer has not asked for notifications are passed over, and a failed send on one
    // link does not stop the others.
    if ((ccc_value_for(n->ccc, conn) & BT_GATT_CCC_NOTIFY) != 0) {
        bt_att_notify(conn, n->params);
    }
}
}  // namespace

int bt_gatt_notify_cb(bt_conn *conn, bt_gatt_notify_params *params) {
    if (conn != nullptr && conn->state != BT_CONN_STATE_CONNECTED) {
        return -ENOTCONN;
    }
    // The configuration descriptor follows the value.
    const bt_gatt_attr *ccc = bt_gatt_find_by_handle((uint16_t)(params->attr->handle + 1));
    if (ccc == nullptr || ccc->write != bt_gatt_attr_write_ccc) {
        return -EINVAL;
    }
    if (conn == nullptr) {
        // To everyone: the result is 0 even if no link was subscribed. With a given link, a
        // missing subscription is an error instead.
        notify_all_t n = {ccc, params};
        bt_conn_foreach_connected(notify_one, &n);
        return 0;
    }
    if ((ccc_value_for(ccc, conn) & BT_GATT_CCC_NOTIFY) == 0) {
        return -EINVAL;
    }
    return bt_att_notify(conn, params);
}

int bt_gatt_notify(bt_conn *conn, const bt_gatt_attr *attr, const void *data, uint16_t len) {
    bt_gatt_notify_params params = {nullptr, attr, data, len, nullptr, nullptr};
    return bt_gatt_notify_cb(conn, &params);
}

uint16_t bt_gatt_get_mtu(bt_conn *conn) { return conn == nullptr ? 0 : conn->mtu; }

// Empties the list without touching the services, which can then be registered again and are
// numbered from 1.
void bt_gatt_reset_for_test() { sys_slist_init(&services); }
