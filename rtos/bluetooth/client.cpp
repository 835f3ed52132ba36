// The GATT client over ATT: the MTU exchange, discovery of primary services
// (all or by UUID), characteristics and descriptors, reads, writes (queued
// Prepare and Execute Writes past MTU-3), write commands, and subscriptions
// with their notifications and indications. Requests on a link go one at a
// time in the order made; each completes once: with the peer's answer, or
// with an error when the link ends, which an unanswered request makes happen
// after ATT's 30 s time-out.
#include <cstring>

#include "rtos/bluetooth/host_internal.h"
#include "rtos/bluetooth/link.h"

namespace {

// The kind of a queued operation picks its code at three points: start() builds the first request
// from it, bt_gatt_client_rsp() reads the answer by it, and finish() picks the callback by it. A
// new kind needs a case in each, because the default branches there treat it as OP_UNSUB.
enum : uint8_t {
    OP_MTU = 1,
    OP_DISCOVER,
    OP_READ,
    OP_WRITE,
    OP_CCC,    // a subscription's configuration write
    OP_UNSUB,  // the configuration cleared after the last subscription went
};

// ATT gives each of these requests an even opcode and its response the next one up, so a Read
// Request 0x0A is answered by 0x0B. The matching below relies on this by comparing with the
// request's opcode + 1.
enum : uint8_t {
    ATT_ERROR_RSP = 0x01,
    ATT_MTU_REQ = 0x02,
    ATT_FIND_INFO_REQ = 0x04,
    ATT_FIND_TYPE_REQ = 0x06,
    ATT_READ_TYPE_REQ = 0x08,
    ATT_READ_REQ = 0x0A,
    ATT_READ_BLOB_REQ = 0x0C,
    ATT_READ_GROUP_REQ = 0x10,
    ATT_WRITE_REQ = 0x12,
    ATT_PREPARE_REQ = 0x16,
    ATT_EXECUTE_REQ = 0x18,
    ATT_NOTIFY = 0x1B,
    ATT_INDICATE = 0x1D,
    ATT_CONFIRM = 0x1E,
    ATT_WRITE_CMD = 0x52,
};
// The link's end as the status of the requests it cut short.
constexpr uint8_t ATT_ERR_UNLIKELY = 0x0E;
constexpr k_timeout_t ATT_TIMEOUT = K_MSEC(30000);
// The reason the board gives when it drops a link whose request timed out.
constexpr uint8_t HCI_ERR_REMOTE_USER_TERM = 0x13;

// ATT sends its 16-bit fields low byte first, at any alignment, so they go through these helpers
// and not through a cast pointer.
uint16_t le16(const uint8_t *p) { return (uint16_t)bt_get_le(p, 2); }
void put16(uint8_t *p, uint16_t v) { bt_put_le(p, v, 2); }

// The operation in progress stays at the head until it is answered, so a discovery or long write
// of many requests keeps its state here between them. Meaningful only while count is above 0.
bt_att_client_op *head(bt_conn *conn) { return &conn->client.queue[conn->client.head]; }

// A null connection counts as down, so calls that test this first return -ENOTCONN for it.
bool link_up(const bt_conn *conn) { return conn != nullptr && conn->refs > 0 && conn->state == BT_CONN_STATE_CONNECTED; }

// Sends a request and starts ATT's time-out for it.
void send_request(bt_conn *conn, const uint8_t *pdu, size_t len) {
    // The opcode is kept so that bt_gatt_client_rsp() can tell this request's answer, or an Error
    // Response naming it, from any other PDU.
    conn->client.sent_op = pdu[0];
    conn->client.waiting = true;
    // Rescheduling restarts the full time-out for each PDU, so a long write or discovery gets 30 s
    // per step and not for the whole operation.
    k_work_reschedule_for_queue(&bt_rx_work_q, &conn->client.timeout, ATT_TIMEOUT);
    ble_link_send_l2cap(conn, BT_L2CAP_CID_ATT, pdu, len);
}

// --- requests ----------------------------------------------------------------------------------

void send_discover(bt_conn *conn, bt_att_client_op *op) {
    // Each request covers op->next up to the caller's end handle. op->next starts at start_handle
    // and moves on after each response, so the same function sends the first request and the
    // follow-ups.
    auto *params = static_cast<bt_gatt_discover_params *>(op->params);
    // The largest request is a service search by 128-bit UUID: 1 opcode byte, 4 for the handle
    // range, 2 for the type and 16 for the UUID, exactly 23.
    uint8_t pdu[23];
    size_t n = 5;
    put16(pdu + 1, op->next);
    put16(pdu + 3, params->end_handle);
    switch (params->type) {
        case BT_GATT_DISCOVER_PRIMARY:
        case BT_GATT_DISCOVER_SECONDARY: {
            uint16_t type = params->type == BT_GATT_DISCOVER_PRIMARY ? 0x2800 : 0x2801;
            put16(pdu + 5, type);
            n = 7;
            if (params->uuid != nullptr) {
                pdu[0] = ATT_FIND_TYPE_REQ;
                n += bt_uuid_to_wire(params->uuid, pdu + 7);
            } else {
                pdu[0] = ATT_READ_GROUP_REQ;
            }
            break;
        }
        case BT_GATT_DISCOVER_CHARACTERISTIC:
            pdu[0] = ATT_READ_TYPE_REQ;
            put16(pdu + 5, 0x2803);
            n = 7;
            break;
        // Find Information carries no type, only the range, so the request stays at 5 bytes. The
        // peer lists every attribute in the range, not just descriptors.
        default:
            pdu[0] = ATT_FIND_INFO_REQ;
            break;
    }
    send_request(conn, pdu, n);
}

// Sends the next PDU of a write: one Write Request if all of it fits, otherwise a Prepare Write
// per chunk and then an Execute Write. With an MTU of 23, 20 bytes go in one request; 50 bytes go
// as prepared chunks of 18, 18 and 14, and the Execute follows once op->next reaches 50.
void send_write_step(bt_conn *conn, bt_att_client_op *op) {
    auto *params = static_cast<bt_gatt_write_params *>(op->params);
    static uint8_t pdu[BT_ATT_MTU_MAX];
    const auto *data = static_cast<const uint8_t *>(params->data);
    // A Write Request has no offset field, so a write at a non-zero offset takes the prepared path
    // however short it is.
    if (!op->long_write && params->offset == 0 && params->length <= conn->mtu - 3) {
        pdu[0] = ATT_WRITE_REQ;
        put16(pdu + 1, params->handle);
        std::memcpy(pdu + 3, data, params->length);
        send_request(conn, pdu, 3 + (size_t)params->length);
        return;
    }
    // Once set, the flag keeps later steps on the prepared path, even if the MTU has grown in
    // between.
    op->long_write = true;
    if (op->next >= params->length) {
        // The flag 0x01 makes the peer write all it has queued; 0x00, used in on_write_rsp(),
        // drops the queue.
        pdu[0] = ATT_EXECUTE_REQ;
        pdu[1] = 0x01;
        send_request(conn, pdu, 2);
        return;
    }
    // A Prepare Write spends 5 bytes on its opcode, handle and offset, so each chunk holds MTU - 5
    // bytes.
    uint16_t chunk = (uint16_t)(conn->mtu - 5);
    uint16_t left = (uint16_t)(params->length - op->next);
    uint16_t n = left < chunk ? left : chunk;
    pdu[0] = ATT_PREPARE_REQ;
    put16(pdu + 1, params->handle);
    put16(pdu + 3, (uint16_t)(params->offset + op->next));
    std::memcpy(pdu + 5, data + op->next, n);
    // Kept so that on_write_rsp() knows how many bytes the echo must hold and how far to advance
    // op->next.
    op->chunk = n;
    send_request(conn, pdu, 5 + (size_t)n);
}

void send_ccc(bt_conn *conn, uint16_t handle, uint16_t value) {
    uint8_t pdu[5] = {ATT_WRITE_REQ};
    put16(pdu + 1, handle);
    put16(pdu + 3, value);
    send_request(conn, pdu, sizeof(pdu));
}

// Sends the first request of the head operation. The caller makes sure that the queue is not empty
// and that no request is out, since ATT allows one outstanding request per direction.
void start(bt_conn *conn) {
    bt_att_client_op *op = head(conn);
    switch (op->kind) {
        case OP_MTU: {
            uint8_t pdu[3] = {ATT_MTU_REQ};
            put16(pdu + 1, BT_ATT_MTU_MAX);
            send_request(conn, pdu, sizeof(pdu));
            return;
        }
        case OP_DISCOVER: send_discover(conn, op); return;
        case OP_READ: {
            auto *params = static_cast<bt_gatt_read_params *>(op->params);
            uint8_t pdu[5] = {ATT_READ_REQ};
            put16(pdu + 1, params->single.handle);
            // A plain Read has no offset, so any other start needs Read Blob. The plain form sends
            // 3 bytes; the blob form adds the 2 offset bytes.
            if (params->single.offset != 0) {
                pdu[0] = ATT_READ_BLOB_REQ;
                put16(pdu + 3, params->single.offset);
            }
            send_request(conn, pdu, pdu[0] == ATT_READ_REQ ? 3 : 5);
            return;
        }
        case OP_WRITE: send_write_step(conn, op); return;
        case OP_CCC: {
            auto *params = static_cast<bt_gatt_subscribe_params *>(op->params);
            send_ccc(conn, params->ccc_handle, params->value);
            return;
        }
        default: send_ccc(conn, op->handle, 0); return;
    }
}

// Adds an operation at the tail of the ring and sends it at once if it is alone. Only the [params]
// pointer is kept, and its fields are read when the request is built, so the struct and any write
// data must stay valid until the operation completes. A return of 0 means accepted, not done.
int enqueue(bt_conn *conn, uint8_t kind, void *params, uint16_t handle = 0, uint16_t next = 0) {
    if (!link_up(conn)) {
        return -ENOTCONN;
    }
    bt_att_client_t &c = conn->client;
    if (c.count == BT_ATT_CLIENT_QUEUE) {
        return -ENOMEM;
    }
    // The tail wraps round the ring: in a queue of 4 with head 2 and count 3, the new operation
    // goes in slot (2 + 3) % 4 = 1.
    bt_att_client_op &op = c.queue[(c.head + c.count) % BT_ATT_CLIENT_QUEUE];
    op = {};
    op.kind = kind;
    op.params = params;
    op.handle = handle;
    op.next = next;
    c.count++;
    // Starts only when nothing else is queued. When a completion callback adds a request behind
    // others, count is at least 2 here, and the completing code starts the older one afterwards,
    // which keeps the order.
    if (!c.waiting && c.count == 1) {
        start(conn);
    }
    return 0;
}

// --- completion --------------------------------------------------------------------------------

bool subscription_listed(bt_conn *conn, bt_gatt_subscribe_params *params) {
    for (sys_snode_t *n = sys_slist_peek_head(&conn->subscriptions); n != nullptr; n = n->next) {
        if (n == &params->node) {
            return true;
        }
    }
    return false;
}

// Takes [params] off the link's list and tells its owner with no data.
void drop_subscription(bt_conn *conn, bt_gatt_subscribe_params *params) {
    // Removal comes before the call and decides whether it is made, so an owner hears of the end
    // once, even if both a failed write and the link's end lead here.
    if (sys_slist_find_and_remove(&conn->subscriptions, &params->node) && params->notify != nullptr) {
        params->notify(conn, params, nullptr, 0);
    }
}

// Completes the head request with [err] (0: done) and starts the next.
void finish(bt_conn *conn, uint8_t err) {
    bt_att_client_t &c = conn->client;
    // A copy, because popping frees the slot and a callback that makes a new request may overwrite
    // it.
    bt_att_client_op op = *head(conn);
    c.head = (uint8_t)((c.head + 1) % BT_ATT_CLIENT_QUEUE);
    c.count--;
    c.waiting = false;
    switch (op.kind) {
        case OP_MTU: {
            auto *params = static_cast<bt_gatt_exchange_params *>(op.params);
            if (params != nullptr && params->func != nullptr) {
                params->func(conn, err, params);
            }
            break;
        }
        case OP_DISCOVER: {
            auto *params = static_cast<bt_gatt_discover_params *>(op.params);
            // A null attribute tells the callback that the search is over. A callback that
            // returned BT_GATT_ITER_STOP ended it itself and gets no further call.
            if (!op.stopped) {
                params->func(conn, nullptr, params);
            }
            break;
        }
        case OP_READ: {
            auto *params = static_cast<bt_gatt_read_params *>(op.params);
            // Only failed reads come through here; a successful one is completed in
            // bt_gatt_client_rsp(), where the data is at hand.
            params->func(conn, err, params, nullptr, 0);
            break;
        }
        case OP_WRITE: {
            auto *params = static_cast<bt_gatt_write_params *>(op.params);
            if (params->func != nullptr) {
                params->func(conn, err, params);
            }
            break;
        }
        case OP_CCC: {
            auto *params = static_cast<bt_gatt_subscribe_params *>(op.params);
            if (err != 0) {
                drop_subscription(conn, params);
            }
            // If the write failed because the link went down, the owner hears only through notify
            // with no data; subscribe reports a refusal while the link is still up.
            if (params->subscribe != nullptr && (err == 0 || link_up(conn))) {
                params->subscribe(conn, err, params);
            }
            break;
        }
        default: break;
    }
    // The callback may have dropped the link, or made a request that is already out because the
    // queue was empty. Without the test of waiting, that request would be sent twice.
    if (link_up(conn) && !c.waiting && c.count > 0) {
        start(conn);
    }
}

// One discovery response: the attributes it names go to the callback. False
// when the response is malformed or makes no progress.
bool discovered(bt_conn *conn, bt_att_client_op *op, const uint8_t *pdu, size_t len) {
    auto *params = static_cast<bt_gatt_discover_params *>(op->params);
    // Each response: its header, then items of one size (a 16-bit or a
    // 128-bit UUID in them).
    size_t item = 0, head_len = 2;
    uint8_t size = len >= 2 ? pdu[1] : 0;
    switch (pdu[0]) {
        // An item is the handle and end handle, 4 bytes, plus a UUID of 2 or 16 bytes: 6 or 20.
        // Any other size leaves item at 0, which is rejected below.
        case ATT_READ_GROUP_REQ + 1: item = size == 6 || size == 20 ? size : 0; break;
        // Here an item is the declaration handle, the properties byte and the value handle, 5
        // bytes, plus the UUID: 7 or 21.
        case ATT_READ_TYPE_REQ + 1: item = size == 7 || size == 21 ? size : 0; break;
        // Find Information gives a format code instead of a size: 1 means a 2-byte handle with a
        // 16-bit UUID, 2 the handle with a 128-bit one.
        case ATT_FIND_INFO_REQ + 1: item = size == 1 ? 4 : size == 2 ? 18 : 0; break;
        case ATT_FIND_TYPE_REQ + 1:
            item = 4;
            // Find By Type Value has no size byte, so its handle pairs start right after the
            // opcode.
            head_len = 1;
            break;
        default: break;
    }
    // The rest must be a whole number of items, at least one, so that the reads in the loop stay
    // inside the PDU. Testing item for 0 first also keeps the modulo from dividing by zero.
    if (item == 0 || len <= head_len || (len - head_len) % item != 0) {
        return false;
    }
    uint16_t last = 0;
    for (size_t at = head_len; at < len; at += item) {
        const uint8_t *e = pdu + at;
        uint16_t handle = le16(e);
        // A handle below the requested start would let a peer repeat old ranges and keep the
        // search going without end.
        if (handle < op->next || handle > params->end_handle) {
            return false;
        }
        // These live on the stack for one pass, and the attribute points into them. A callback
        // must copy what it wants to keep, including the UUID.
        bt_uuid_128 uuid = {};
        bt_gatt_service_val service = {};
        bt_gatt_chrc chrc = {};
        bt_gatt_attr attr = {};
        attr.handle = handle;
        switch (pdu[0]) {
            case ATT_READ_GROUP_REQ + 1:
                bt_uuid_from_wire(e + 4, item - 4, &uuid);
                service = {&uuid.uuid, le16(e + 2)};
                attr.uuid = params->type == BT_GATT_DISCOVER_PRIMARY ? &bt_uuid_gatt_primary.uuid
                                                                      : &bt_uuid_gatt_secondary.uuid;
                attr.user_data = &service;
                last = service.end_handle;
                break;
            case ATT_FIND_TYPE_REQ + 1:
                service = {params->uuid, le16(e + 2)};
                attr.uuid = &bt_uuid_gatt_primary.uuid;
                attr.user_data = &service;
                last = service.end_handle;
                break;
            case ATT_READ_TYPE_REQ + 1:
                bt_uuid_from_wire(e + 5, item - 5, &uuid);
                // The attribute's own handle is that of the declaration; reads, writes and
                // subscriptions need the value handle, passed in chrc.
                chrc = {&uuid.uuid, le16(e + 3), e[2]};
                attr.uuid = &bt_uuid_gatt_chrc.uuid;
                attr.user_data = &chrc;
                last = handle;
                break;
            default:
                bt_uuid_from_wire(e + 2, item - 2, &uuid);
                attr.uuid = &uuid.uuid;
                last = handle;
                break;
        }
        // A service that ends before it starts is malformed. With the check on the start above,
        // this also ensures that op->next grows with each response.
        if (last < handle) {
            return false;
        }
        if (params->func(conn, &attr, params) == BT_GATT_ITER_STOP) {
            op->stopped = true;
            return true;
        }
    }
    // The next request starts after the last item: a last service covering 0x0010 to 0x001F gives
    // 0x0020. Past 0xFFFF there is no handle, and 0, which is never a valid one, marks the end.
    op->next = last == 0xFFFF ? 0 : (uint16_t)(last + 1);
    return true;
}

void on_discover_rsp(bt_conn *conn, bt_att_client_op *op, const uint8_t *pdu, size_t len) {
    auto *params = static_cast<bt_gatt_discover_params *>(op->params);
    // An Error Response is the usual end of a search, as a server answers Attribute Not Found when
    // nothing more matches. The order matters: discovered() sets the stopped and next fields
    // tested after it.
    if (pdu[0] == ATT_ERROR_RSP || !discovered(conn, op, pdu, len) || op->stopped || op->next == 0 ||
        op->next > params->end_handle) {
        finish(conn, 0);
        return;
    }
    // The follow-up goes out directly and not through the queue, so the operation stays at the
    // head and requests made meanwhile wait for the whole search.
    conn->client.waiting = false;
    send_discover(conn, op);
}

void on_write_rsp(bt_conn *conn, bt_att_client_op *op, const uint8_t *pdu, size_t len) {
    auto *params = static_cast<bt_gatt_write_params *>(op->params);
    if (pdu[0] == ATT_ERROR_RSP) {
        finish(conn, pdu[4]);
        return;
    }
    if (pdu[0] == ATT_WRITE_REQ + 1 || pdu[0] == ATT_EXECUTE_REQ + 1) {
        finish(conn, 0);
        return;
    }
    // A Prepare Write Response echoes the request; one that differs cancels
    // the queue on the peer.
    const auto *data = static_cast<const uint8_t *>(params->data);
    // The length is tested first, so the handle, offset and data compared after it are known to
    // lie inside the PDU.
    if (len != 5u + op->chunk || le16(pdu + 1) != params->handle ||
        le16(pdu + 3) != (uint16_t)(params->offset + op->next) || std::memcmp(pdu + 5, data + op->next, op->chunk) != 0) {
        uint8_t cancel[2] = {ATT_EXECUTE_REQ, 0x00};
        ble_link_send_l2cap(conn, BT_L2CAP_CID_ATT, cancel, sizeof(cancel));
        finish(conn, ATT_ERR_UNLIKELY);
        return;
    }
    // Advances only once the echo has matched; the next step then sends another chunk or, at the
    // end of the data, the Execute Write.
    op->next = (uint16_t)(op->next + op->chunk);
    conn->client.waiting = false;
    send_write_step(conn, op);
}

void timed_out(k_work *work) {
    k_work_delayable *dw = k_work_delayable_from_work(work);
    // The work item is embedded in the connection's client state, so stepping back by its offset
    // gives the connection.
    bt_conn *conn = reinterpret_cast<bt_conn *>(reinterpret_cast<char *>(dw) - offsetof(bt_conn, client.timeout));
    // The answer may have arrived just as the timer fired, too late for the cancel to stop this
    // handler, so the state is tested again.
    if (conn->client.waiting && link_up(conn)) {
        // The Core spec closes the bearer on an ATT time-out: the link drops
        // and the request ends with it.
        bt_conn_disconnect(conn, HCI_ERR_REMOTE_USER_TERM);
    }
}

}  // namespace

// --- from the link ---------------------------------------------------------------------------

void bt_gatt_client_link_init(bt_conn *conn) {
    // Clearing comes first, since it would wipe the work item if done after
    // k_work_init_delayable(). The timer must not be pending when this runs.
    std::memset(&conn->client, 0, sizeof(conn->client));
    k_work_init_delayable(&conn->client.timeout, timed_out);
}

void bt_gatt_client_rsp(bt_conn *conn, const uint8_t *pdu, size_t len) {
    bt_att_client_t &c = conn->client;
    // A response with no request out, or to another request, is ignored.
    if (!c.waiting || c.count == 0) {
        return;
    }
    // An Error Response has 5 bytes: opcode, the failed request's opcode, a handle and the error
    // code. The length test is what lets the handlers below read pdu[4].
    bool error = pdu[0] == ATT_ERROR_RSP && len == 5 && pdu[1] == c.sent_op;
    if (!error && pdu[0] != c.sent_op + 1) {
        return;
    }
    k_work_cancel_delayable(&c.timeout);
    bt_att_client_op *op = head(conn);
    switch (op->kind) {
        case OP_MTU:
            if (!error && len == 3) {
                uint16_t server = le16(pdu + 1);
                // The MTU is the smaller of the two sides' sizes, but not below the LE default, so
                // a server offering 10 still gives 23. The upper cap keeps requests within buffers
                // of BT_ATT_MTU_MAX bytes. An error leaves the MTU as it was.
                uint16_t mtu = server < BT_ATT_MTU_MAX ? server : BT_ATT_MTU_MAX;
                conn->mtu = mtu < BT_ATT_DEFAULT_LE_MTU ? BT_ATT_DEFAULT_LE_MTU : mtu;
            }
            finish(conn, error ? pdu[4] : len == 3 ? 0 : BT_ATT_ERR_INVALID_PDU);
            return;
        case OP_DISCOVER: on_discover_rsp(conn, op, pdu, len); return;
        case OP_READ: {
            if (error) {
                finish(conn, pdu[4]);
                return;
            }
            auto *params = static_cast<bt_gatt_read_params *>(op->params);
            // The operation is popped before the callback, as in finish(), so the callback can ask
            // for the next part of a long value. One response brings at most MTU - 1 bytes, and
            // the callback runs once per read, with a length of 0 for an empty value.
            c.head = (uint8_t)((c.head + 1) % BT_ATT_CLIENT_QUEUE);
            c.count--;
            c.waiting = false;
            params->func(conn, 0, params, pdu + 1, (uint16_t)(len - 1));
            if (link_up(conn) && !c.waiting && c.count > 0) {
                start(conn);
            }
            return;
        }
        case OP_WRITE: on_write_rsp(conn, op, pdu, len); return;
        default: finish(conn, error ? pdu[4] : 0); return;
    }
}

void bt_gatt_client_notification(bt_conn *conn, const uint8_t *pdu, size_t len) {
    if (len < 3) {
        return;
    }
    uint16_t handle = le16(pdu + 1);
    for (sys_snode_t *n = sys_slist_peek_head(&conn->subscriptions); n != nullptr;) {
        bt_gatt_subscribe_params *params = SYS_SLIST_CONTAINER(n, bt_gatt_subscribe_params, node);
        n = n->next;  // the callback may unsubscribe
        if (params->value_handle == handle && params->notify != nullptr) {
            params->notify(conn, params, pdu + 3, (uint16_t)(len - 3));
        }
    }
    // The confirmation goes out after the callbacks and even when no subscription matched, since
    // the peer may send no further indication until it has one. It is not a request, so it
    // bypasses the queue. The link is tested again because a callback may have dropped it.
    if (pdu[0] == ATT_INDICATE && link_up(conn)) {
        uint8_t confirm = ATT_CONFIRM;
        ble_link_send_l2cap(conn, BT_L2CAP_CID_ATT, &confirm, 1);
    }
}

void bt_gatt_client_link_ended(bt_conn *conn) {
    bt_att_client_t &c = conn->client;
    k_work_cancel_delayable(&c.timeout);
    // Each finish() removes one operation and runs its callback with an error. A failed OP_CCC
    // also takes its subscription off the list, so the loop below reaches only those that remain.
    while (c.count > 0) {
        c.waiting = true;  // no next request starts on a dead link
        finish(conn, ATT_ERR_UNLIKELY);
    }
    c.waiting = false;
    while (sys_snode_t *n = sys_slist_peek_head(&conn->subscriptions)) {
        drop_subscription(conn, SYS_SLIST_CONTAINER(n, bt_gatt_subscribe_params, node));
    }
}

// --- the client calls ----------------------------------------------------------------------------

int bt_gatt_exchange_mtu(bt_conn *conn, bt_gatt_exchange_params *params) {
    if (!link_up(conn)) {
        return -ENOTCONN;
    }
    // The peer's client asks as the central; the board asks as the central.
    if (conn->role != 0) {
        return -EALREADY;
    }
    return enqueue(conn, OP_MTU, params);
}

int bt_gatt_discover(bt_conn *conn, bt_gatt_discover_params *params) {
    if (params == nullptr || params->func == nullptr || params->start_handle == 0 ||
        params->start_handle > params->end_handle) {
        return -EINVAL;
    }
    return enqueue(conn, OP_DISCOVER, params, 0, params->start_handle);
}

int bt_gatt_read(bt_conn *conn, bt_gatt_read_params *params) {
    // The request is built from params->single, which describes one handle, so reads of several
    // handles are refused.
    if (params == nullptr || params->func == nullptr || params->handle_count != 1) {
        return -EINVAL;
    }
    return enqueue(conn, OP_READ, params);
}

int bt_gatt_write(bt_conn *conn, bt_gatt_write_params *params) {
    if (params == nullptr || (params->data == nullptr && params->length > 0)) {
        return -EINVAL;
    }
    return enqueue(conn, OP_WRITE, params);
}

int bt_gatt_write_without_response(bt_conn *conn, uint16_t handle, const void *data, uint16_t length, bool) {
    if (!link_up(conn)) {
        return -ENOTCONN;
    }
    // The opcode and handle take 3 bytes, and a command cannot be split as a queued write can: at
    // an MTU of 23, 20 bytes is the most.
    if (length > conn->mtu - 3) {
        return -ENOMEM;
    }
    uint8_t pdu[BT_ATT_MTU_MAX];
    pdu[0] = ATT_WRITE_CMD;
    put16(pdu + 1, handle);
    if (length > 0) {
        std::memcpy(pdu + 3, data, length);
    }
    // A full link says try again, as a controller out of buffers does.
    return ble_link_send_l2cap(conn, BT_L2CAP_CID_ATT, pdu, 3 + (size_t)length, nullptr, true) ? 0 : -EAGAIN;
}

int bt_gatt_subscribe(bt_conn *conn, bt_gatt_subscribe_params *params) {
    if (!link_up(conn)) {
        return -ENOTCONN;
    }
    if (params == nullptr || params->notify == nullptr || params->value_handle == 0 || params->ccc_handle == 0 ||
        params->value == 0) {
        return -EINVAL;
    }
    if (subscription_listed(conn, params)) {
        return -EALREADY;
    }
    // The configuration is written only when no subscription of the value
    // already asks for as much.
    bool write = true;
    for (sys_snode_t *n = sys_slist_peek_head(&conn->subscriptions); n != nullptr; n = n->next) {
        bt_gatt_subscribe_params *p = SYS_SLIST_CONTAINER(n, bt_gatt_subscribe_params, node);
        // With a listed value of 2, a new subscription for 1 needs no write; with 1 listed, one
        // for 2 does. Without a write there is no OP_CCC operation, and so no call to subscribe.
        if (p->value_handle == params->value_handle && p->value >= params->value) {
            write = false;
        }
    }
    if (write) {
        int err = enqueue(conn, OP_CCC, params);
        if (err != 0) {
            return err;
        }
    }
    // Listed only once the write is accepted, so a full queue leaves nothing to undo. If the peer
    // later refuses the write, finish() takes it off again.
    sys_slist_append(&conn->subscriptions, &params->node);
    return 0;
}

int bt_gatt_unsubscribe(bt_conn *conn, bt_gatt_subscribe_params *params) {
    if (!link_up(conn)) {
        return -ENOTCONN;
    }
    // Removed before the scan below, so that it does not count itself as another subscription to
    // the value.
    if (params == nullptr || !sys_slist_find_and_remove(&conn->subscriptions, &params->node)) {
        return -EINVAL;
    }
    for (sys_snode_t *n = sys_slist_peek_head(&conn->subscriptions); n != nullptr; n = n->next) {
        if (SYS_SLIST_CONTAINER(n, bt_gatt_subscribe_params, node)->value_handle == params->value_handle) {
            return 0;  // another subscription keeps the configuration
        }
    }
    // The operation carries the handle and no params, so this write does not need the caller's
    // struct after the return. Its outcome is reported to no callback.
    return enqueue(conn, OP_UNSUB, nullptr, params->ccc_handle);
}
