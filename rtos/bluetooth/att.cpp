// The attribute protocol server on the host's receive queue: every request
// of the Core specification is answered (the optional queued writes and
// multiple reads with Request Not Supported), malformed requests with Invalid
// PDU, unknown requests with Request Not Supported, commands that are not
// known are ignored. Permissions are checked before any attribute callback.
// Notifications go out here too.
#include <cstring>

#include "rtos/bluetooth/host_internal.h"
#include "rtos/bluetooth/link.h"

// Turns PDUs received on a link into attribute replies, and sends notifications the other way.
// bt_l2cap_recv copies each accepted PDU, with a reference to its connection, into a ring of slots
// and submits one work item; rx_work_handler takes them out in arrival order and passes them to
// handle_pdu or to the SMP functions. handle_pdu picks a handler by opcode, which checks the
// length, looks attributes up by handle and builds a reply or an error in the shared tx buffer.
// Reads go through read_attr, writes through check_perm and the attribute's own callback.
// bt_att_notify builds in tx as well, and takes a record from done_pool when its caller wants to
// hear of completion.
bool is_service_decl_uuid(const bt_uuid *u);

namespace {

// --- opcodes ---------------------------------------------------------------------------------
enum : uint8_t {
    ATT_ERROR_RSP = 0x01,
    ATT_MTU_REQ = 0x02,
    ATT_MTU_RSP = 0x03,
    ATT_FIND_INFO_REQ = 0x04,
    ATT_FIND_INFO_RSP = 0x05,
    ATT_FIND_TYPE_REQ = 0x06,
    ATT_FIND_TYPE_RSP = 0x07,
    ATT_READ_TYPE_REQ = 0x08,
    ATT_READ_TYPE_RSP = 0x09,
    ATT_READ_REQ = 0x0A,
    ATT_READ_RSP = 0x0B,
    ATT_READ_BLOB_REQ = 0x0C,
    ATT_READ_BLOB_RSP = 0x0D,
    ATT_READ_GROUP_REQ = 0x10,
    ATT_READ_GROUP_RSP = 0x11,
    ATT_WRITE_REQ = 0x12,
    ATT_WRITE_RSP = 0x13,
    ATT_NOTIFY = 0x1B,
    ATT_WRITE_CMD = 0x52,
    // A bit within the opcode, not an opcode of its own: ATT_WRITE_CMD (0x52) is ATT_WRITE_REQ
    // (0x12) with this bit set. PDUs that carry it never get an answer, not even an error.
    ATT_COMMAND_FLAG = 0x40,
};

// --- received PDUs, handed to the receive queue ---------------------------------------------
struct rx_pdu_t {
    bt_conn *conn;
    uint16_t cid;
    uint16_t len;
    // Sized for the largest MTU; bt_l2cap_recv checks the length against the link's limit before
    // it copies.
    uint8_t data[BT_ATT_MTU_MAX];
};
constexpr int RX_QUEUE = 16;
rx_pdu_t rx_queue[RX_QUEUE];
// rx_head is the slot of the oldest waiting PDU and rx_count how many wait; the next free slot is
// their sum modulo RX_QUEUE.
int rx_head, rx_count;
k_work rx_work;
bool rx_work_ready;

// The outgoing PDU being built, at most the link's MTU.
uint8_t tx[BT_ATT_MTU_MAX];

uint16_t le16(const uint8_t *p) { return (uint16_t)bt_get_le(p, 2); }
void put16(uint8_t *p, uint16_t v) { bt_put_le(p, v, 2); }

void send(bt_conn *conn, size_t len) { ble_link_send_l2cap(conn, BT_L2CAP_CID_ATT, tx, len); }

// Overwrites the start of tx, so a reply under construction is lost and the caller must return
// without sending it. Handlers pass handle 0 when the request was too malformed to take a handle
// from.
void send_error(bt_conn *conn, uint8_t req, uint16_t handle, uint8_t err) {
    tx[0] = ATT_ERROR_RSP;
    tx[1] = req;
    put16(tx + 2, handle);
    tx[4] = err;
    send(conn, 5);
}

// The attribute at [handle]; null for a free handle.
const bt_gatt_attr *attr_at(uint16_t handle) { return bt_gatt_find_by_handle(handle); }

// The last handle worth looking at for a request's range.
uint32_t range_end(uint16_t end) {
    // Clients may ask up to 0xFFFF, so the scan is cut at the last handle in use: with 40 as the
    // last, a range of 1 to 0xFFFF is walked as 1 to 40. A start beyond the last handle leaves the
    // loop with no turns, which the handlers report as Attribute Not Found. Callers count in 32
    // bits so that stepping past 0xFFFF ends the loop rather than wrapping to 0.
    uint16_t last = bt_gatt_last_handle();
    return end < last ? end : last;
}

// --- permissions -------------------------------------------------------------------------------

// 0 when [conn] may read (or write) [attr], else the ATT error.
uint8_t check_perm(bt_conn *conn, const bt_gatt_attr *attr, bool write) {
    uint16_t perm = attr->perm;
    uint16_t plain = write ? BT_GATT_PERM_WRITE : BT_GATT_PERM_READ;
    uint16_t enc = write ? BT_GATT_PERM_WRITE_ENCRYPT : BT_GATT_PERM_READ_ENCRYPT;
    uint16_t authen = write ? (BT_GATT_PERM_WRITE_AUTHEN | BT_GATT_PERM_WRITE_LESC)
                            : (BT_GATT_PERM_READ_AUTHEN | BT_GATT_PERM_READ_LESC);
    // Passing this test also proves that the callback is not null, which read_attr and
    // handle_write rely on when they call it.
    if ((perm & (plain | enc | authen)) == 0 || (write ? attr->write == nullptr : attr->read == nullptr)) {
        return write ? BT_ATT_ERR_WRITE_NOT_PERMITTED : BT_ATT_ERR_READ_NOT_PERMITTED;
    }
    // Links are never authenticated (no MITM protection is offered).
    if (perm & authen) {
        return BT_ATT_ERR_AUTHENTICATION;
    }
    // The encryption bit wins over a plain one: an attribute with both still needs an encrypted
    // link. The error tells the peer what to do next: with stored keys it only has to start
    // encryption, without them it has to pair first.
    if ((perm & enc) && conn->sec < BT_SECURITY_L2) {
        return bt_keys_find(&conn->peer) ? BT_ATT_ERR_ENCRYPTION : BT_ATT_ERR_AUTHENTICATION;
    }
    return 0;
}

// Reads [attr] from [offset] into [out] (room [room]): the count, or a
// negative ATT error.
int read_attr(bt_conn *conn, const bt_gatt_attr *attr, uint8_t *out, uint16_t room, uint16_t offset) {
    uint8_t err = check_perm(conn, attr, false);
    if (err != 0) {
        return -err;
    }
    int r = attr->read(conn, attr, out, room, offset);
    // The sign tells an error from a count, and a count of 0 is a valid empty value. Masking to 8
    // bits keeps the error within the one byte that send_error has for it.
    return r < 0 ? -((-r) & 0xFF) : r;
}

uint16_t uuid_len(const bt_uuid *u) { return u->type == BT_UUID_TYPE_16 ? 2 : 16; }
bool is_service_decl(const bt_gatt_attr *a) {
    return bt_uuid_cmp(a->uuid, &bt_uuid_gatt_primary.uuid) == 0 ||
           bt_uuid_cmp(a->uuid, &bt_uuid_gatt_secondary.uuid) == 0;
}

// The last handle of the group that the declaration at [attr] opens.
uint16_t group_end(const bt_gatt_attr *attr) {
    uint16_t end = attr->handle;
    // Walks upwards until the next service declaration or a free handle, so a gap in the handles
    // also closes the group. A service at 10 with attributes at 11 to 13 and another service at 14
    // gives 13; a declaration with nothing after it gives its own handle.
    for (uint32_t h = attr->handle + 1u; h <= bt_gatt_last_handle(); h++) {
        const bt_gatt_attr *a = attr_at((uint16_t)h);
        if (a == nullptr || is_service_decl(a)) {
            break;
        }
        end = (uint16_t)h;
    }
    return end;
}

// --- requests --------------------------------------------------------------------------------

void handle_mtu(bt_conn *conn, const uint8_t *pdu, size_t len) {
    if (len != 3) {
        send_error(conn, pdu[0], 0, BT_ATT_ERR_INVALID_PDU);
        return;
    }
    uint16_t client = le16(pdu + 1);
    uint16_t mtu = client < BT_ATT_MTU_MAX ? client : BT_ATT_MTU_MAX;
    tx[0] = ATT_MTU_RSP;
    // The reply states this side's own maximum, not the agreed size; each side then takes the
    // smaller of the two.
    put16(tx + 1, BT_ATT_MTU_MAX);
    send(conn, 3);
    // The agreed size never drops below the default: a client offering 185 gets 185, one offering
    // 600 gets 517, and one offering 10 gets 23. Other handlers count on this floor when they
    // subtract header sizes from the MTU.
    conn->mtu = mtu < BT_ATT_DEFAULT_LE_MTU ? BT_ATT_DEFAULT_LE_MTU : mtu;
}

// Checks a handle range: 0 when good, else sends the error and returns it.
bool bad_range(bt_conn *conn, uint8_t op, uint16_t start, uint16_t end) {
    // Handle 0 is reserved, so it can't start a range. Once this returns true the error has been
    // sent and the handler must only return.
    if (start == 0 || start > end) {
        send_error(conn, op, start, BT_ATT_ERR_INVALID_HANDLE);
        return true;
    }
    return false;
}

// Lists handle and UUID pairs for the range. One reply carries a single UUID size, fixed by the
// first attribute found.
void handle_find_info(bt_conn *conn, const uint8_t *pdu, size_t len) {
    if (len != 5) {
        send_error(conn, pdu[0], 0, BT_ATT_ERR_INVALID_PDU);
        return;
    }
    uint16_t start = le16(pdu + 1), end = le16(pdu + 3);
    if (bad_range(conn, pdu[0], start, end)) {
        return;
    }
    size_t n = 2, format_len = 0;
    tx[0] = ATT_FIND_INFO_RSP;
    for (uint32_t h = start; h <= range_end(end); h++) {
        const bt_gatt_attr *a = attr_at((uint16_t)h);
        if (a == nullptr) {
            continue;
        }
        size_t ul = uuid_len(a->uuid);
        if (format_len == 0) {
            format_len = ul;
            // Format 1 means 16-bit UUIDs, format 2 means 128-bit ones.
            tx[1] = ul == 2 ? 1 : 2;
        }
        // Stopping early is not an error: the client asks again from the handle after the last one
        // it got. At an MTU of 23, five 16-bit entries of 4 bytes fit after the 2-byte header, but
        // only one 128-bit entry of 18 bytes.
        if (ul != format_len || n + 2 + ul > conn->mtu) {
            break;
        }
        put16(tx + n, a->handle);
        bt_uuid_to_wire(a->uuid, tx + n + 2);
        n += 2 + ul;
    }
    if (format_len == 0) {
        send_error(conn, pdu[0], start, BT_ATT_ERR_ATTRIBUTE_NOT_FOUND);
        return;
    }
    send(conn, n);
}

// Finds attributes by 16-bit type and exact value, typically the services with a given UUID. The
// value is whatever follows the first 7 bytes, and it may be empty.
void handle_find_type(bt_conn *conn, const uint8_t *pdu, size_t len) {
    if (len < 7) {
        send_error(conn, pdu[0], 0, BT_ATT_ERR_INVALID_PDU);
        return;
    }
    uint16_t start = le16(pdu + 1), end = le16(pdu + 3), type = le16(pdu + 5);
    if (bad_range(conn, pdu[0], start, end)) {
        return;
    }
    const uint8_t *value = pdu + 7;
    size_t value_len = len - 7;
    size_t n = 1;
    tx[0] = ATT_FIND_TYPE_RSP;
    for (uint32_t h = start; h <= range_end(end); h++) {
        const bt_gatt_attr *a = attr_at((uint16_t)h);
        if (a == nullptr || a->uuid->type != BT_UUID_TYPE_16 || bt_uuid_16_val(a->uuid) != type) {
            continue;
        }
        uint8_t buf[BT_ATT_MTU_MAX];
        int r = read_attr(conn, a, buf, sizeof(buf), 0);
        // An attribute that may not be read, or whose callback fails, counts as no match, so the
        // search goes on and no permission error is sent. The length is compared first, so memcmp
        // looks only at bytes the read has filled in.
        if (r < 0 || (size_t)r != value_len || std::memcmp(buf, value, value_len) != 0) {
            continue;
        }
        if (n + 4 > conn->mtu) {
            break;
        }
        put16(tx + n, a->handle);
        // Each entry is a found handle and the end of its group. A service at 10 that runs to 13
        // gives 10 and 13; an attribute that opens no group gives its own handle twice.
        put16(tx + n + 2, is_service_decl(a) ? group_end(a) : a->handle);
        n += 4;
    }
    if (n == 1) {
        send_error(conn, pdu[0], start, BT_ATT_ERR_ATTRIBUTE_NOT_FOUND);
        return;
    }
    send(conn, n);
}

// Read By Type and Read By Group Type: attributes of the type in the range,
// each with its value (cut to fit), all of the first one's value length.
void handle_read_type(bt_conn *conn, const uint8_t *pdu, size_t len, bool group) {
    bt_uuid_128 type;
    // After 5 bytes of opcode and range comes the type: a length of 7 leaves a 2-byte UUID and 21
    // a 16-byte one.
    if ((len != 7 && len != 21) || !bt_uuid_from_wire(pdu + 5, len - 5, &type)) {
        send_error(conn, pdu[0], 0, BT_ATT_ERR_INVALID_PDU);
        return;
    }
    uint16_t start = le16(pdu + 1), end = le16(pdu + 3);
    if (bad_range(conn, pdu[0], start, end)) {
        return;
    }
    if (group && !is_service_decl_uuid(&type.uuid)) {
        send_error(conn, pdu[0], start, BT_ATT_ERR_UNSUPPORTED_GROUP_TYPE);
        return;
    }
    size_t n = 2, item_len = 0;
    tx[0] = group ? ATT_READ_GROUP_RSP : ATT_READ_TYPE_RSP;
    // Bytes ahead of the value in each item: the handle, and for groups the end handle too.
    size_t head = group ? 4 : 2;
    // Limits a value so that at least one item always fits. At an MTU of 23 that is 19 bytes for
    // Read By Type and 17 for groups, enough for a 16-byte service UUID.
    size_t max_value = conn->mtu - 2 - head < 253 - head ? conn->mtu - 2 - head : 253 - head;
    for (uint32_t h = start; h <= range_end(end); h++) {
        const bt_gatt_attr *a = attr_at((uint16_t)h);
        if (a == nullptr || bt_uuid_cmp(a->uuid, &type.uuid) != 0) {
            continue;
        }
        uint8_t value[BT_ATT_MTU_MAX];
        int r = read_attr(conn, a, value, (uint16_t)max_value, 0);
        if (r < 0) {
            // A failed read is reported only when nothing has been gathered yet, and with the
            // handle of the failing attribute. Later on it just ends the list; the client meets
            // the error when it asks again from that handle.
            if (item_len == 0) {
                send_error(conn, pdu[0], a->handle, (uint8_t)-r);
                return;
            }
            break;
        }
        if (item_len == 0) {
            // The first value fixes the item size, since the reply has just one length byte for
            // all its items. A service with a 16-bit UUID gives 4 + 2 = 6 bytes, so three such
            // items fit into an MTU of 23.
            item_len = head + (size_t)r;
            tx[1] = (uint8_t)item_len;
        } else if (head + (size_t)r != item_len) {
            break;
        }
        if (n + item_len > conn->mtu) {
            break;
        }
        put16(tx + n, a->handle);
        if (group) {
            put16(tx + n + 2, group_end(a));
        }
        std::memcpy(tx + n + head, value, (size_t)r);
        n += item_len;
        if (group) {
            // Jumps to the group's last handle, and the loop's increment then moves on to the
            // first handle after it.
            h = group_end(a);
        }
    }
    if (item_len == 0) {
        send_error(conn, pdu[0], start, BT_ATT_ERR_ATTRIBUTE_NOT_FOUND);
        return;
    }
    send(conn, n);
}

void handle_read(bt_conn *conn, const uint8_t *pdu, size_t len, bool blob) {
    // A blob read carries a 2-byte offset after the handle, hence 5 bytes instead of 3.
    if (len != (blob ? 5u : 3u)) {
        send_error(conn, pdu[0], 0, BT_ATT_ERR_INVALID_PDU);
        return;
    }
    uint16_t handle = le16(pdu + 1);
    uint16_t offset = blob ? le16(pdu + 3) : 0;
    const bt_gatt_attr *a = attr_at(handle);
    if (a == nullptr) {
        send_error(conn, pdu[0], handle, BT_ATT_ERR_INVALID_HANDLE);
        return;
    }
    // The value is read straight into its place behind the opcode byte. One longer than the MTU
    // less 1 is cut without an error; the client fetches the rest with blob reads, whose offset
    // goes to the attribute's callback.
    int r = read_attr(conn, a, tx + 1, (uint16_t)(conn->mtu - 1), offset);
    if (r < 0) {
        send_error(conn, pdu[0], handle, (uint8_t)-r);
        return;
    }
    tx[0] = blob ? ATT_READ_BLOB_RSP : ATT_READ_RSP;
    send(conn, 1 + (size_t)r);
}

void handle_write(bt_conn *conn, const uint8_t *pdu, size_t len, bool command) {
    if (len < 3) {
        if (!command) {
            send_error(conn, pdu[0], 0, BT_ATT_ERR_INVALID_PDU);
        }
        return;
    }
    uint16_t handle = le16(pdu + 1);
    const bt_gatt_attr *a = attr_at(handle);
    // The lookup comes first because check_perm reads through the pointer. A bad handle or a
    // refused permission leaves err nonzero, which skips the callback.
    uint8_t err = a == nullptr ? BT_ATT_ERR_INVALID_HANDLE : check_perm(conn, a, true);
    if (err == 0) {
        // The last argument tells the callback whether this was a write command (1) or a request
        // (0); the offset is 0 in both cases, as queued writes are not served.
        int r = a->write(conn, a, pdu + 3, (uint16_t)(len - 3), 0, command ? 1 : 0);
        if (r < 0) {
            err = (uint8_t)((-r) & 0xFF);
        }
    }
    if (command) {
        return;  // a command is never answered
    }
    if (err != 0) {
        send_error(conn, pdu[0], handle, err);
        return;
    }
    tx[0] = ATT_WRITE_RSP;
    send(conn, 1);
}

void handle_pdu(bt_conn *conn, const uint8_t *pdu, size_t len) {
    if (len == 0) {
        return;
    }
    switch (pdu[0]) {
        case ATT_MTU_REQ: handle_mtu(conn, pdu, len); return;
        case ATT_FIND_INFO_REQ: handle_find_info(conn, pdu, len); return;
        case ATT_FIND_TYPE_REQ: handle_find_type(conn, pdu, len); return;
        case ATT_READ_TYPE_REQ: handle_read_type(conn, pdu, len, false); return;
        case ATT_READ_GROUP_REQ: handle_read_type(conn, pdu, len, true); return;
        case ATT_READ_REQ: handle_read(conn, pdu, len, false); return;
        case ATT_READ_BLOB_REQ: handle_read(conn, pdu, len, true); return;
        case ATT_WRITE_REQ: handle_write(conn, pdu, len, false); return;
        case ATT_WRITE_CMD: handle_write(conn, pdu, len, true); return;
        case ATT_NOTIFY:
        case 0x1D:  // indication
            bt_gatt_client_notification(conn, pdu, len);
            return;
        default:
            // Responses go to the client. Requests not served (queued
            // writes, multiple reads, unknown ones) are refused; commands and
            // confirmations are ignored.
            if ((pdu[0] & 1) != 0 && (pdu[0] & ATT_COMMAND_FLAG) == 0 && pdu[0] < 0x1B) {
                bt_gatt_client_rsp(conn, pdu, len);
                return;
            }
            // Requests have even opcodes, so 0x0E is refused here. Bytes 1 and 2 are echoed as the
            // handle when present; a 2-byte request such as 0x18 with its flags gets handle 0.
            if ((pdu[0] & ATT_COMMAND_FLAG) == 0 && pdu[0] != 0x1E && (pdu[0] & 1) == 0) {
                send_error(conn, pdu[0], len >= 3 ? le16(pdu + 1) : 0, BT_ATT_ERR_NOT_SUPPORTED);
            }
            return;
    }
}

void rx_work_handler(k_work *) {
    // Drains the whole ring, so one run of the work item can serve several PDUs.
    while (rx_count > 0) {
        rx_pdu_t &p = rx_queue[rx_head];
        rx_head = (rx_head + 1) % RX_QUEUE;
        rx_count--;
        bt_conn *conn = p.conn;
        // The link may have ended while the PDU was waiting. Such a PDU is dropped, but the
        // reference taken in bt_l2cap_recv is still given back below.
        if (conn->state == BT_CONN_STATE_CONNECTED) {
            if (p.cid == BT_L2CAP_CID_ATT) {
                handle_pdu(conn, p.data, p.len);
            } else if (p.cid == BT_L2CAP_CID_SMP) {
                bt_smp_handle(conn, p.data, p.len);
            } else {
                bt_smp_handle_enc(conn, p.data, p.len);
            }
        }
        bt_conn_unref(conn);
    }
}

}  // namespace

bool is_service_decl_uuid(const bt_uuid *u) {
    return bt_uuid_cmp(u, &bt_uuid_gatt_primary.uuid) == 0 || bt_uuid_cmp(u, &bt_uuid_gatt_secondary.uuid) == 0;
}

void bt_l2cap_recv(bt_conn *conn, uint16_t cid, const uint8_t *pdu, size_t len) {
    // The work item is set up on first use and then left alone, as initialising it again while it
    // is queued would corrupt the work queue.
    if (!rx_work_ready) {
        k_work_init(&rx_work, rx_work_handler);
        rx_work_ready = true;
    }
    // An ATT PDU over the link's MTU is malformed (SMP's are at most 65
    // octets); one that does not fit the queue is lost, as a full controller
    // buffer would lose it.
    size_t max = cid == BT_L2CAP_CID_ATT ? conn->mtu : 65;
    // With a full ring the PDU is dropped without an answer. Only an ATT PDU that is too long, and
    // is not a command, gets an error.
    if (len > max || rx_count == RX_QUEUE) {
        if (cid == BT_L2CAP_CID_ATT && len > 0 && (pdu[0] & ATT_COMMAND_FLAG) == 0 && len > conn->mtu) {
            send_error(conn, pdu[0], 0, BT_ATT_ERR_INVALID_PDU);
        }
        return;
    }
    // The sum wraps around the ring: head 14 with 3 waiting gives slot 17 % 16 = 1.
    rx_pdu_t &p = rx_queue[(rx_head + rx_count) % RX_QUEUE];
    // Keeps the connection record alive until rx_work_handler is done with the PDU.
    p.conn = bt_conn_ref(conn);
    p.cid = cid;
    p.len = (uint16_t)len;
    std::memcpy(p.data, pdu, len);
    rx_count++;
    k_work_submit_to_queue(&bt_rx_work_q, &rx_work);
}

// No state is kept per link here: PDUs still queued for an ended link are dropped by the state
// check in rx_work_handler.
void bt_att_link_ended(bt_conn *conn) { (void)conn; }

void bt_att_reset_for_test() {
    rx_head = rx_count = 0;
    // Makes the next bt_l2cap_recv set up the work item again.
    rx_work_ready = false;
}

// --- notifications -----------------------------------------------------------------------------

namespace {
struct notify_done_t {
    // Must stay the first member: notify_done_handler gets a pointer to it and casts that to the
    // whole record.
    k_work work;
    bt_conn *conn;
    bt_gatt_complete_func_t func;
    void *user_data;
    bool busy;
};
notify_done_t done_pool[8];

void notify_done_handler(k_work *work) {
    auto *d = reinterpret_cast<notify_done_t *>(work);
    d->busy = false;
    if (d->func != nullptr) {
        d->func(d->conn, d->user_data);
    }
    bt_conn_unref(d->conn);
}
}  // namespace

// Queues a notification of [params] on [conn]: 0, or -ENOMEM when no
// completion record or link buffer is free.
int bt_att_notify(bt_conn *conn, const bt_gatt_notify_params *params) {
    notify_done_t *d = nullptr;
    // Only a caller with a completion function needs a record, so notifications without one can go
    // out even when the pool is used up.
    if (params->func != nullptr) {
        for (notify_done_t &c : done_pool) {
            if (!c.busy) {
                d = &c;
                break;
            }
        }
        if (d == nullptr) {
            return -ENOMEM;
        }
    }
    // Data beyond the MTU less the 3-byte header is cut without an error: at an MTU of 23, 20
    // bytes go out and the return value is still 0.
    uint16_t n = params->len < conn->mtu - 3 ? params->len : (uint16_t)(conn->mtu - 3);
    tx[0] = ATT_NOTIFY;
    put16(tx + 1, params->attr->handle);
    std::memcpy(tx + 3, params->data, n);
    if (d != nullptr) {
        d->busy = true;
        // Keeps the connection valid for the completion function. If the send is refused no
        // completion will come, so the failure path below returns both this reference and the
        // record.
        d->conn = bt_conn_ref(conn);
        d->func = params->func;
        d->user_data = params->user_data;
        k_work_init(&d->work, notify_done_handler);
    }
    // The completion is reported once the notification is on air.
    if (!ble_link_send_l2cap(conn, BT_L2CAP_CID_ATT, tx, 3 + (size_t)n, d != nullptr ? &d->work : nullptr, true)) {
        if (d != nullptr) {
            d->busy = false;
            bt_conn_unref(conn);
        }
        return -ENOMEM;
    }
    return 0;
}
