// Link records: a pool of 32 handed out round-robin and never while
// referenced, link creation with its initiation time-out, disconnection
// reported on the system work queue, security and the pairing hooks.
#include <cstring>

#include "rtos/bluetooth/host_internal.h"
#include "rtos/bluetooth/link.h"

// Keeps the link records and moves them between connecting, connected, disconnecting and
// disconnected. bt_conn_le_create starts an outgoing attempt; bt_conn_link_up and
// bt_conn_link_down then follow the link as it comes and goes. A slot is free exactly when its
// reference count is 0, so the caller, the host and a queued report hold a reference for as long
// as they need the record. The application's connected and disconnected callbacks run from work
// items, not inside the call that changed the state.
const bt_conn_cb *bt_conn_callbacks;
bt_conn_auth_info_cb *bt_auth_info_cb;
bt_pairing_policy_t bt_pairing_policy;

namespace {

bt_conn pool[BT_CONN_POOL];
int next_slot;

// A disconnection as the host reports it: on the system work queue, after
// the link's state has changed.
struct disconnect_report_t {
    // Must stay the first member: report_disconnected casts the work pointer straight back to the
    // whole report.
    k_work work;
    bt_conn *conn;
    uint8_t reason;
    bool busy;
} reports[BT_CONN_POOL];

void report_disconnected(k_work *work) {
    auto *r = reinterpret_cast<disconnect_report_t *>(work);
    if (bt_conn_callbacks != nullptr && bt_conn_callbacks->disconnected != nullptr) {
        bt_conn_callbacks->disconnected(r->conn, r->reason);
    }
    r->busy = false;
    bt_conn_unref(r->conn);
}

void initiation_timed_out(k_timer *timer) {
    bt_conn *conn = static_cast<bt_conn *>(timer->user_data);
    // The link may have come up, or been given up, before the timer ran. Going on would then drop
    // a reference the attempt no longer owns.
    if (conn->state != BT_CONN_STATE_CONNECTING) {
        return;
    }
    conn->state = BT_CONN_STATE_DISCONNECTED;
    // The creation's own reference is the caller's; the host drops the one it
    // held for the attempt.
    bt_conn_unref(conn);
}

}  // namespace

void bt_conn_cb_set(const bt_conn_cb *cb) { bt_conn_callbacks = cb; }

namespace {
void report_connected(k_work *work) {
    bt_conn *conn = reinterpret_cast<bt_conn *>(reinterpret_cast<char *>(work) - offsetof(bt_conn, connected_work));
    // The state is looked at again because the link can drop between the queueing and this run;
    // such a link gets no connected call. The reference that bt_conn_link_up took for this work is
    // dropped either way.
    if (conn->state == BT_CONN_STATE_CONNECTED && bt_conn_callbacks != nullptr &&
        bt_conn_callbacks->connected != nullptr) {
        bt_conn_callbacks->connected(conn, 0);
    }
    bt_conn_unref(conn);
}
}  // namespace

bt_conn *bt_conn_alloc() {
    for (int i = 0; i < BT_CONN_POOL; i++) {
        // The search starts after the slot handed out last, so a freed record is not reused at
        // once. With 32 slots and next_slot 30, the order is 30, 31, 0, 1 and so on; taking 31
        // sets next_slot to 0.
        int n = (next_slot + i) % BT_CONN_POOL;
        if (pool[n].refs == 0) {
            next_slot = (n + 1) % BT_CONN_POOL;
            bt_conn *c = &pool[n];
            std::memset(c, 0, sizeof(*c));
            c->refs = 1;
            c->mtu = BT_ATT_DEFAULT_LE_MTU;
            c->sec = BT_SECURITY_L1;
            c->ccc_index = (uint16_t)n;
            c->device = -1;
            k_work_init(&c->connected_work, report_connected);
            k_timer_init(&c->timeout, initiation_timed_out, nullptr);
            c->timeout.user_data = c;
            sys_slist_init(&c->subscriptions);
            c->interval = 24;
            c->supervision = 400;
            c->phy = 1;
            c->data_len = 27;
            // bt_id_get reads count as the room available. With no identity created it writes
            // nothing, and local keeps the placeholder set just before.
            size_t count = 1;
            c->local = bt_addr_le_any;
            bt_id_get(&c->local, &count);
            bt_smp_link_init(c);
            bt_gatt_client_link_init(c);
            return c;
        }
    }
    return nullptr;
}

bt_conn *bt_conn_ref(bt_conn *conn) {
    // A count of 0 means the slot may be handed out again, so a dead record can't be revived; the
    // caller gets nullptr.
    if (conn == nullptr || conn->refs == 0) {
        return nullptr;
    }
    conn->refs++;
    return conn;
}

void bt_conn_unref(bt_conn *conn) {
    // Reaching 0 is all that frees a slot. Nothing is cleaned up here; bt_conn_alloc wipes the
    // record when it next hands it out.
    if (conn != nullptr && conn->refs > 0) {
        conn->refs--;
    }
}

int bt_conn_get_info(const bt_conn *conn, bt_conn_info *info) {
    if (conn == nullptr || conn->refs == 0) {
        return -EINVAL;
    }
    std::memset(info, 0, sizeof(*info));
    info->role = conn->role;
    info->state = conn->state;
    // Points into the record itself, so it is good only while the caller holds a reference.
    info->le_dst = &conn->peer;
    return 0;
}

int bt_conn_le_create(const bt_addr_le_t *peer, const bt_conn_le_create_param *create, const bt_le_conn_param *param,
                      bt_conn **conn) {
    if (!bt_is_ready()) {
        return -EAGAIN;
    }
    // In the units of the Bluetooth standard the interval runs from 6 to 3200 steps of 1.25 ms
    // (7.5 ms to 4 s) and the time-out from 10 to 3200 steps of 10 ms (100 ms to 32 s).
    if (param == nullptr || param->interval_min < 6 || param->interval_min > param->interval_max ||
        param->interval_max > 3200 || param->timeout < 10 || param->timeout > 3200) {
        return -EINVAL;
    }
    // One outgoing attempt at a time, which lets bt_conn_initiating return the first match.
    for (bt_conn &c : pool) {
        if (c.refs > 0 && c.state == BT_CONN_STATE_CONNECTING && c.role == 0) {
            return -EALREADY;
        }
    }
    bt_conn *c = bt_conn_alloc();
    if (c == nullptr) {
        return -ENOMEM;
    }
    bt_conn_set_peer(c, peer);
    c->role = 0;
    c->state = BT_CONN_STATE_CONNECTING;
    c->interval = param->interval_min;
    c->latency = param->latency;
    c->supervision = param->timeout;
    // In units of 10 ms, with 0 taking the default: 300 gives 3000 ms.
    uint16_t t = create->timeout != 0 ? create->timeout : BT_CREATE_CONN_TIMEOUT_DEFAULT;
    k_timer_start(&c->timeout, K_MSEC((int64_t)t * 10), K_NO_WAIT);
    // One reference for the caller, one that the host holds while it tries.
    bt_conn_ref(c);
    *conn = c;
    ble_link_radio_changed();
    return 0;
}

void bt_conn_set_peer(bt_conn *conn, const bt_addr_le_t *air) {
    // The address as heard is kept beside the identity it resolves to. Bonds and per-peer
    // configurations are looked up by peer, so an unresolved address stands in for itself there.
    conn->air = *air;
    if (!bt_rpa_resolve(air, &conn->peer)) {
        conn->peer = *air;
    }
}

bt_conn *bt_conn_initiating() {
    for (bt_conn &c : pool) {
        if (c.refs > 0 && c.role == 0 && c.state == BT_CONN_STATE_CONNECTING) {
            return &c;
        }
    }
    return nullptr;
}

bt_conn *bt_conn_by_device(int device) {
    for (bt_conn &c : pool) {
        // A closed link's record can stay referenced for long after, so the reference count alone
        // does not show that the link exists.
        if (c.refs > 0 && c.device == device && c.state != BT_CONN_STATE_DISCONNECTED) {
            return &c;
        }
    }
    return nullptr;
}

void bt_conn_foreach_connected(void (*fn)(bt_conn *conn, void *data), void *data) {
    for (bt_conn &c : pool) {
        if (c.refs > 0 && c.state == BT_CONN_STATE_CONNECTED) {
            fn(&c, data);
        }
    }
}

void bt_conn_link_up(bt_conn *conn) {
    conn->state = BT_CONN_STATE_CONNECTED;
    k_timer_stop(&conn->timeout);
    k_work_submit_to_queue(&bt_rx_work_q, &conn->connected_work);
    bt_conn_ref(conn);
}

void bt_conn_link_down(bt_conn *conn, uint8_t reason) {
    // Makes a second call harmless: the host's reference must be dropped once per link.
    if (conn->state == BT_CONN_STATE_DISCONNECTED) {
        return;
    }
    conn->state = BT_CONN_STATE_DISCONNECTED;
    ble_link_down(conn);
    conn->device = -1;
    bt_smp_link_ended(conn);
    bt_gatt_client_link_ended(conn);
    bt_att_link_ended(conn);
    bt_gatt_link_ended(conn);
    // The report takes its own reference before the host's goes. If the host held the last one,
    // the count runs 1, 2, 1, and the slot can't be reused until the callback has returned.
    bt_conn_report_disconnected(conn, reason);
    bt_conn_unref(conn);
}

void bt_conn_report_disconnected(bt_conn *conn, uint8_t reason) {
    // One report per pool slot, found by the record's index, so no allocation can fail here.
    disconnect_report_t &r = reports[conn - pool];
    if (r.busy) {
        return;
    }
    r.busy = true;
    r.conn = bt_conn_ref(conn);
    r.reason = reason;
    k_work_init(&r.work, report_disconnected);
    k_work_submit(&r.work);
}

int bt_conn_disconnect(bt_conn *conn, uint8_t reason) {
    if (conn == nullptr || conn->refs == 0) {
        return -EINVAL;
    }
    // No link exists yet, so there is nothing to terminate: the attempt ends here, the host's
    // reference goes, and no disconnected callback follows.
    if (conn->state == BT_CONN_STATE_CONNECTING) {
        k_timer_stop(&conn->timeout);
        conn->state = BT_CONN_STATE_DISCONNECTED;
        bt_conn_unref(conn);
        return 0;
    }
    if (conn->state != BT_CONN_STATE_CONNECTED) {
        return -ENOTCONN;
    }
    // The peer hears the reason once what the board queued has gone out;
    // the host then reports its own end of the link.
    conn->state = BT_CONN_STATE_DISCONNECTING;
    ble_link_terminate(conn, reason);
    return 0;
}

int bt_conn_set_security(bt_conn *conn, bt_security_t sec) {
    if (conn == nullptr || conn->refs == 0 || conn->state != BT_CONN_STATE_CONNECTED) {
        return -ENOTCONN;
    }
    // Security is never lowered: asking for a level already reached succeeds without any exchange.
    if (conn->sec >= sec) {
        return 0;
    }
    // Just Works gives level 2 at most: no MITM protection is offered.
    if (sec > BT_SECURITY_L2) {
        return -EINVAL;
    }
    return bt_smp_start_security(conn);
}

bt_security_t bt_conn_get_security(const bt_conn *conn) { return conn == nullptr ? BT_SECURITY_L0 : conn->sec; }

int bt_conn_auth_cancel(bt_conn *conn) {
    if (conn == nullptr || conn->refs == 0) {
        return -EINVAL;
    }
    bt_smp_cancel(conn);
    return 0;
}

int bt_conn_auth_info_cb_register(bt_conn_auth_info_cb *cb) {
    // There is room for one registration, and a second is refused even for the same pointer.
    if (bt_auth_info_cb != nullptr) {
        return -EALREADY;
    }
    bt_auth_info_cb = cb;
    return 0;
}

void bt_conn_set_pairing_policy(bt_pairing_policy_t policy) { bt_pairing_policy = policy; }

void bt_conn_reset_for_test() {
    for (bt_conn &c : pool) {
        if (c.refs > 0) {
            // Timers and delayed work live inside the records, so they are stopped before the pool
            // is zeroed under them.
            k_timer_stop(&c.timeout);
            k_work_cancel_delayable(&c.smp.timeout);
            k_work_cancel_delayable(&c.smp.enc_timeout);
            k_work_cancel_delayable(&c.client.timeout);
        }
    }
    std::memset(pool, 0, sizeof(pool));
    std::memset(reports, 0, sizeof(reports));
    next_slot = 0;
    bt_auth_info_cb = nullptr;
    bt_pairing_policy = nullptr;
}
