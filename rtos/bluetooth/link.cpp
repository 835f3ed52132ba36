// The peer link: the socket, the frames, the clock the peer holds, and what
// the peer's frames do to the host (links made to the board's advertising,
// their end, L2CAP PDUs). The board is stopped whenever it reads the socket:
// at the granted time, or at the first frame it sent since the last grant.
#include "rtos/bluetooth/link.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "rtos/bluetooth/host_internal.h"
#include "rtos/host.h"

namespace {

int listen_fd = -1;
int peer_fd = -1;
int64_t granted_ns = INT64_MAX;  // the board runs up to here
// How long the board waits on the peer before it looks at its other host
// input again.
constexpr int PEER_POLL_MS = 10;

// --- socket ----------------------------------------------------------------------------------

// Moves all [n] bytes (reading into or sending from [buf]); false when the
// other side has gone.
bool transfer(int fd, uint8_t *buf, size_t n, bool sending) {
    while (n > 0) {
        ssize_t r = sending ? send(fd, buf, n, MSG_NOSIGNAL) : read(fd, buf, n);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            return false;
        }
        buf += r;
        n -= (size_t)r;
    }
    return true;
}
bool read_exact(int fd, uint8_t *buf, size_t n) { return transfer(fd, buf, n, false); }
bool write_exact(int fd, const uint8_t *buf, size_t n) { return transfer(fd, const_cast<uint8_t *>(buf), n, true); }

void drop_peer();
extern const rtos_time_gate link_gate;

// Sends one frame at the present time; the board then stops at its next
// yield point, so the peer sees every frame at the time it was sent.
void send_frame(ble_frame_kind kind, uint8_t device, const uint8_t *body, size_t len, bool stop) {
    if (peer_fd < 0) {
        return;
    }
    uint8_t header[BLE_FRAME_HEADER];
    bt_put_le(header, len, 2);
    header[2] = (uint8_t)kind;
    header[3] = device;
    bt_put_le(header + 4, (uint64_t)rtos_now(), 8);
    if (!write_exact(peer_fd, header, sizeof(header)) || (len > 0 && !write_exact(peer_fd, body, len))) {
        drop_peer();
        return;
    }
    if (stop && granted_ns > rtos_now()) {
        granted_ns = rtos_now();
        rtos_time_gate_changed();
    }
}

// --- the link layer: L2CAP PDUs at connection events ------------------------------------------
//
// Each link moves its L2CAP PDUs (with their 4-octet header) as LL data
// PDUs of at most the link's data length at its connection events: the
// central sends, 150 us later the peripheral answers (an empty packet when
// it has nothing), and the exchange goes on while either side has data and
// the next pair ends before the next event. A packet lasts its octets on
// air (preamble, access address, header, payload, MIC once encrypted, CRC)
// at 1 or 2 Mbit/s. A PDU reaches the other side when its last fragment
// has: the peer's frame then, the host's receive queue for the peer's.
// Encryption frames ride the same queues as LL control PDUs (an opcode
// octet and the body), so an encryption start goes out after what was
// queued before it, and the peer's is taken after its earlier PDUs.

struct ll_pdu_t {
    uint16_t cid;       // L2CAP channel, or BT_RX_ENC for an encryption frame
    uint16_t len;       // the payload, without the L2CAP header
    k_work *sent;       // submitted once the PDU is on air (or the link gone)
    uint8_t data[BLE_FRAME_MAX_BODY - 4];
};
constexpr int LL_QUEUE = 24;
// Notifications and write commands take at most this many of the board's
// places, so that responses always find room.
constexpr int LL_BULK_PLACES = 10;
constexpr int64_t LL_IFS_NS = 150000;
constexpr int64_t LL_FIRST_ANCHOR_NS = 1250000;

struct ll_queue_t {
    ll_pdu_t pdus[LL_QUEUE];
    int head, count;
    uint16_t done;      // octets of the head PDU already sent
};

enum class ll_phase : uint8_t { IDLE, CENTRAL, PERIPHERAL };

struct ll_link_t {
    bt_conn *conn;
    ll_phase phase;
    int64_t anchor0_ns;  // the first connection event
    int64_t event_ns;    // the event under way
    uint16_t in_air;     // payload octets of the packet on air
    bool more;           // a packet of the pair under way had its More Data bit set
    ll_queue_t out;      // the board's PDUs
    ll_queue_t in;       // the peer's PDUs
    uint8_t terminate;   // the board's reason once its queue has drained; 0: none
    k_timer timer;
} ll_links[BLE_MAX_PEER_DEVICES];

int64_t interval_ns(const bt_conn *conn) { return (int64_t)conn->interval * 1250000; }

int64_t packet_ns(const bt_conn *conn, uint16_t payload) {
    int64_t octets = (conn->phy == 2 ? 11 : 10) + payload + (payload > 0 && conn->smp.encrypted ? 4 : 0);
    return octets * (conn->phy == 2 ? 4000 : 8000);
}

// A PDU's octets on air: the L2CAP header and payload, or a control PDU's
// opcode and body.
size_t pdu_octets(const ll_pdu_t &p) { return p.len + (p.cid == BT_RX_ENC ? 1u : 4u); }

// The octets the next packet of [q] carries.
uint16_t next_fragment(const bt_conn *conn, const ll_queue_t &q) {
    if (q.count == 0) {
        return 0;
    }
    size_t left = pdu_octets(q.pdus[q.head]) - q.done;
    return (uint16_t)(left < conn->data_len ? left : conn->data_len);
}

bool board_is_central(const ll_link_t &l) { return l.conn->role == 0; }
ll_queue_t &central_queue(ll_link_t &l) { return board_is_central(l) ? l.out : l.in; }
ll_queue_t &peripheral_queue(ll_link_t &l) { return board_is_central(l) ? l.in : l.out; }

void deliver(ll_link_t &l, ll_queue_t &q) {
    ll_pdu_t &p = q.pdus[q.head];
    int d = (int)(&l - ll_links);
    if (&q == &l.out && p.cid == BT_RX_ENC) {
        send_frame(ble_frame_kind::ENC, (uint8_t)d, p.data, p.len, true);
    } else if (&q == &l.out) {
        uint8_t body[BLE_FRAME_MAX_BODY];
        bt_put_le(body, p.len, 2);
        bt_put_le(body + 2, p.cid, 2);
        std::memcpy(body + 4, p.data, p.len);
        send_frame(ble_frame_kind::L2CAP, (uint8_t)d, body, p.len + 4u, true);
    } else {
        bt_l2cap_recv(l.conn, p.cid, p.data, p.len);
    }
    if (p.sent != nullptr) {
        k_work_submit(p.sent);
    }
    q.head = (q.head + 1) % LL_QUEUE;
    q.count--;
    q.done = 0;
}

// The packet of [q] carrying [octets] has ended.
void fragment_sent(ll_link_t &l, ll_queue_t &q, uint16_t octets) {
    if (octets == 0 || q.count == 0) {
        return;
    }
    q.done = (uint16_t)(q.done + octets);
    if (q.done >= pdu_octets(q.pdus[q.head])) {
        deliver(l, q);
    }
}

// Whether [q] has more to send after a packet of [octets]: the packet's
// More Data bit.
bool more_data(const ll_queue_t &q, uint16_t octets) {
    return q.count > 1 || (q.count == 1 && q.done + octets < pdu_octets(q.pdus[q.head]));
}

void send_central_packet(ll_link_t &l, int64_t start) {
    l.phase = ll_phase::CENTRAL;
    l.in_air = next_fragment(l.conn, central_queue(l));
    l.more = more_data(central_queue(l), l.in_air);
    rtos_timer_start_at(&l.timer, start + packet_ns(l.conn, l.in_air));
}

void start_event(ll_link_t &l, int64_t anchor) {
    l.event_ns = anchor;
    send_central_packet(l, anchor);
}

// The first connection event at or after the present.
int64_t next_anchor(const ll_link_t &l) {
    int64_t now = rtos_now(), step = interval_ns(l.conn);
    if (now <= l.anchor0_ns) {
        return l.anchor0_ns;
    }
    return l.anchor0_ns + (now - l.anchor0_ns + step - 1) / step * step;
}

void terminate_now(bt_conn *conn, uint8_t reason);

void packet_ended(k_timer *timer) {
    ll_link_t &l = *static_cast<ll_link_t *>(timer->user_data);
    if (l.conn == nullptr) {
        return;
    }
    int64_t now = rtos_now();
    if (l.phase == ll_phase::CENTRAL) {
        fragment_sent(l, central_queue(l), l.in_air);
        if (l.conn == nullptr) {
            return;
        }
        l.phase = ll_phase::PERIPHERAL;
        l.in_air = next_fragment(l.conn, peripheral_queue(l));
        l.more = l.more || more_data(peripheral_queue(l), l.in_air);
        rtos_timer_start_at(&l.timer, now + LL_IFS_NS + packet_ns(l.conn, l.in_air));
        return;
    }
    fragment_sent(l, peripheral_queue(l), l.in_air);
    if (l.conn == nullptr) {
        return;
    }
    if (l.terminate != 0 && l.out.count == 0) {
        terminate_now(l.conn, l.terminate);
        return;
    }
    // The event goes on while a packet of the pair said it had more (data
    // queued since waits for the next event) and another pair fits.
    bool pending = l.out.count > 0 || l.in.count > 0;
    int64_t pair = 2 * packet_ns(l.conn, l.conn->data_len) + 2 * LL_IFS_NS;
    int64_t next = l.event_ns + interval_ns(l.conn);
    if (l.more && pending && now + pair <= next) {
        send_central_packet(l, now + LL_IFS_NS);
    } else if (pending) {
        start_event(l, next);
    } else {
        l.phase = ll_phase::IDLE;
    }
}

// Queues a PDU on [l]; false when there is no room.
bool ll_queue(ll_link_t &l, ll_queue_t &q, uint16_t cid, const uint8_t *data, size_t len, k_work *sent, bool bulk) {
    if (len > sizeof(q.pdus[0].data) || q.count == LL_QUEUE || (bulk && q.count >= LL_BULK_PLACES)) {
        return false;
    }
    ll_pdu_t &p = q.pdus[(q.head + q.count) % LL_QUEUE];
    p.cid = cid;
    p.len = (uint16_t)len;
    p.sent = sent;
    std::memcpy(p.data, data, len);
    q.count++;
    if (l.phase == ll_phase::IDLE) {
        start_event(l, next_anchor(l));
    }
    return true;
}

// Ends the link from the board's side: the peer hears [reason], the host
// reports its own end of the link.
void terminate_now(bt_conn *conn, uint8_t reason) {
    if (conn->device >= 0) {
        send_frame(ble_frame_kind::TERMINATE, (uint8_t)conn->device, &reason, 1, true);
    }
    bt_conn_link_down(conn, BT_HCI_ERR_LOCALHOST_TERM_CONN);
}

void ll_link_up(bt_conn *conn) {
    ll_link_t &l = ll_links[conn->device];
    k_timer_init(&l.timer, packet_ended, nullptr);
    l.timer.user_data = &l;
    l.conn = conn;
    l.phase = ll_phase::IDLE;
    l.terminate = 0;
    l.anchor0_ns = rtos_now() + LL_FIRST_ANCHOR_NS;
    l.out.head = l.out.count = l.out.done = 0;
    l.in.head = l.in.count = l.in.done = 0;
}

// --- the peer's advertising and the board's radio ---------------------------------------------

// A peer device's advertising as the board's radio hears it.
struct advertiser_t {
    bool on;
    bt_addr_le_t addr;
    uint8_t pdu_type;   // 0 ADV_IND, 1 ADV_DIRECT_IND, 2 ADV_NONCONN_IND, 6 ADV_SCAN_IND
    uint32_t interval;  // units of 0.625 ms
    int8_t tx_power;
    int8_t rssi;
    uint8_t ad[31], ad_len;
    uint8_t sd[31], sd_len;
    int64_t next_ns;    // its next advertising event
} advertisers[BLE_MAX_PEER_DEVICES];

k_timer radio_timer;
bool radio_ready;
constexpr int64_t ADV_UNIT_NS = 625000;

int64_t advertising_step(const advertiser_t &a) { return (int64_t)a.interval * ADV_UNIT_NS; }

// Brings [a]'s next event up to the present.
void catch_up(advertiser_t &a) {
    int64_t now = rtos_now();
    if (a.next_ns < now) {
        int64_t step = advertising_step(a);
        a.next_ns += (now - a.next_ns + step - 1) / step * step;
    }
}

void radio_event(k_timer *);

// Runs the radio to the earliest advertising event while the board scans
// or creates a link.
void radio_schedule() {
    if (!radio_ready) {
        k_timer_init(&radio_timer, radio_event, nullptr);
        radio_ready = true;
    }
    k_timer_stop(&radio_timer);
    if (!bt_scanning() && bt_conn_initiating() == nullptr) {
        return;
    }
    int64_t due = INT64_MAX;
    for (advertiser_t &a : advertisers) {
        if (a.on) {
            catch_up(a);
            due = a.next_ns < due ? a.next_ns : due;
        }
    }
    if (due != INT64_MAX) {
        rtos_timer_start_at(&radio_timer, due);
    }
}

// The board's connection request, sent in answer to device [d]'s
// connectable advertising: the link is up, the advertising stops.
void connect_to(bt_conn *conn, int d) {
    advertisers[d].on = false;
    conn->device = (int8_t)d;
    uint8_t body[15];
    body[0] = conn->local.type;
    std::memcpy(body + 1, conn->local.a.val, 6);
    bt_put_le(body + 7, conn->interval, 2);
    bt_put_le(body + 9, conn->latency, 2);
    bt_put_le(body + 11, conn->supervision, 2);
    body[13] = conn->phy;
    body[14] = conn->data_len;
    ll_link_up(conn);
    bt_conn_link_up(conn);
    send_frame(ble_frame_kind::CONNECT, (uint8_t)d, body, sizeof(body), true);
}

// One advertising event of device [d]: a link being created to it is made,
// else a scan window that is open hears it (and its scan response when the
// scan is active and the advertising scannable).
void advertising_event(int d) {
    advertiser_t &a = advertisers[d];
    bool connectable = a.pdu_type == 0 || a.pdu_type == 1;
    bool scannable = a.pdu_type == 0 || a.pdu_type == 6;
    // A link being created takes the address it names or, for a bonded
    // peer, any private address that resolves to its identity.
    bt_conn *conn = bt_conn_initiating();
    bt_addr_le_t id;
    if (conn != nullptr && connectable &&
        (bt_addr_le_eq(&conn->air, &a.addr) ||
         (bt_rpa_resolve(&a.addr, &id) && bt_addr_le_eq(&id, &conn->peer)))) {
        bt_conn_set_peer(conn, &a.addr);
        connect_to(conn, d);
        return;
    }
    bool active = false;
    if (!bt_scan_hears(&active)) {
        return;
    }
    static const uint8_t gap_type[] = {0, 1, 3, 0, 0, 0, 2};  // by PDU type
    bt_le_scan_recv_info info = {};
    info.rssi = a.rssi;
    info.tx_power = a.tx_power;
    info.adv_type = gap_type[a.pdu_type];
    info.adv_props = (uint16_t)((connectable ? BT_GAP_ADV_PROP_CONNECTABLE : 0) |
                                (scannable ? BT_GAP_ADV_PROP_SCANNABLE : 0) |
                                (a.pdu_type == 1 ? BT_GAP_ADV_PROP_DIRECTED : 0));
    info.interval = (uint16_t)(a.interval * 625 / 1250);
    bt_scan_report(&info, &a.addr, a.ad, a.ad_len);
    if (active && scannable) {
        info.adv_type = 4;  // scan response
        info.adv_props |= BT_GAP_ADV_PROP_SCAN_RESPONSE;
        bt_scan_report(&info, &a.addr, a.sd, a.sd_len);
    }
}

void radio_event(k_timer *) {
    int64_t now = rtos_now();
    for (int d = 0; d < BLE_MAX_PEER_DEVICES; d++) {
        advertiser_t &a = advertisers[d];
        if (a.on && a.next_ns <= now) {
            a.next_ns += advertising_step(a);
            advertising_event(d);
        }
    }
    radio_schedule();
}

// ADV from the peer: the board's own layout, then the RSSI the board hears.
bool peer_advertising(uint8_t device, const uint8_t *body, size_t len) {
    if (device >= BLE_MAX_PEER_DEVICES || len < 21) {
        return false;
    }
    size_t ad_len = body[17];
    if (ad_len > 31 || 19 + ad_len >= len) {
        return false;
    }
    size_t sd_len = body[18 + ad_len];
    uint32_t interval = (uint32_t)bt_get_le(body + 8, 4);
    uint8_t pdu = body[7];
    if (sd_len > 31 || len != 20 + ad_len + sd_len || body[0] > BT_ADDR_LE_RANDOM || interval < 0x20 ||
        interval > 0x4000 || (pdu != 0 && pdu != 1 && pdu != 2 && pdu != 6)) {
        return false;
    }
    advertiser_t &a = advertisers[device];
    a.on = true;
    a.addr.type = body[0];
    std::memcpy(a.addr.a.val, body + 1, 6);
    a.pdu_type = pdu;
    a.interval = interval;
    a.tx_power = (int8_t)body[16];
    a.ad_len = (uint8_t)ad_len;
    std::memcpy(a.ad, body + 18, ad_len);
    a.sd_len = (uint8_t)sd_len;
    std::memcpy(a.sd, body + 19 + ad_len, sd_len);
    a.rssi = (int8_t)body[len - 1];
    a.next_ns = rtos_now();
    radio_schedule();
    return true;
}

// --- the peer's frames -------------------------------------------------------------------------

void peer_connect(uint8_t device, const uint8_t *body, size_t len) {
    // Address type and 6 bytes, interval, latency, time-out (16 bits each),
    // PHY and data length.
    if (len != 15 || device >= BLE_MAX_PEER_DEVICES || bt_conn_by_device(device) != nullptr) {
        return;
    }
    // Link parameters within the Core spec's ranges: interval 7.5 ms to 4 s,
    // PHY 1M or 2M, data length 27 to 251.
    uint16_t interval = (uint16_t)bt_get_le(body + 7, 2);
    if (interval < 6 || interval > 3200 || (body[13] != 1 && body[13] != 2) || body[14] < 27 || body[14] > 251) {
        return;
    }
    if (!bt_adv_connectable()) {
        return;  // taken only during connectable advertising
    }
    bt_conn *conn = bt_conn_alloc();
    if (conn == nullptr) {
        return;
    }
    conn->role = 1;
    conn->device = (int8_t)device;
    bt_addr_le_t air = {body[0], {}};
    std::memcpy(air.a.val, body + 1, 6);
    bt_conn_set_peer(conn, &air);
    conn->interval = (uint16_t)bt_get_le(body + 7, 2);
    conn->latency = (uint16_t)bt_get_le(body + 9, 2);
    conn->supervision = (uint16_t)bt_get_le(body + 11, 2);
    conn->phy = body[13];
    conn->data_len = body[14];
    ll_link_up(conn);
    bt_adv_taken_by_link();
    bt_conn_link_up(conn);
    bt_addr_le_t id = bt_addr_le_any;
    size_t count = 1;
    bt_id_get(&id, &count);
    uint8_t reply[7];
    reply[0] = id.type;
    std::memcpy(reply + 1, id.a.val, 6);
    send_frame(ble_frame_kind::CONNECT, device, reply, sizeof(reply), true);
}

// Applies one frame; false when it is malformed.
bool dispatch(ble_frame_kind kind, uint8_t device, const uint8_t *body, size_t len) {
    switch (kind) {
        case ble_frame_kind::HELLO:
        case ble_frame_kind::GRANT:
            return true;
        case ble_frame_kind::ENC: {
            // The four bodies have four lengths; no other is well formed.
            if (len != 9 && len != 16 && len != 17 && len != 18) {
                return false;
            }
            bt_conn *conn = bt_conn_by_device(device);
            if (conn != nullptr && conn->state == BT_CONN_STATE_CONNECTED) {
                ll_link_t &l = ll_links[device];
                ll_queue(l, l.in, BT_RX_ENC, body, len, nullptr, false);
            }
            return true;
        }
        case ble_frame_kind::BYE:
            return false;
        case ble_frame_kind::ADV:
            return peer_advertising(device, body, len);
        case ble_frame_kind::ADV_STOP:
            if (device >= BLE_MAX_PEER_DEVICES) {
                return false;
            }
            advertisers[device].on = false;
            return true;
        case ble_frame_kind::CONNECT:
            peer_connect(device, body, len);
            return true;
        case ble_frame_kind::TERMINATE: {
            if (len != 1) {
                return false;
            }
            bt_conn *conn = bt_conn_by_device(device);
            if (conn != nullptr) {
                bt_conn_link_down(conn, body[0]);
            }
            return true;
        }
        case ble_frame_kind::L2CAP: {
            if (len < 4 || bt_get_le(body, 2) != len - 4) {
                return false;
            }
            bt_conn *conn = bt_conn_by_device(device);
            if (conn == nullptr || conn->state != BT_CONN_STATE_CONNECTED) {
                return true;
            }
            uint16_t cid = (uint16_t)bt_get_le(body + 2, 2);
            if (cid == BT_L2CAP_CID_ATT || cid == BT_L2CAP_CID_SMP) {
                // A peer that floods the link loses what finds no room, as
                // a controller out of buffers would.
                ll_link_t &l = ll_links[device];
                ll_queue(l, l.in, cid, body + 4, len - 4, nullptr, false);
            }
            return true;
        }
    }
    return false;
}

void drop_peer() {
    if (peer_fd >= 0) {
        close(peer_fd);
        peer_fd = -1;
    }
    for (int d = 0; d < BLE_MAX_PEER_DEVICES; d++) {
        if (bt_conn *conn = bt_conn_by_device(d)) {
            bt_conn_link_down(conn, BT_HCI_ERR_CONN_TIMEOUT);
        }
    }
    for (advertiser_t &a : advertisers) {
        a.on = false;
    }
    // With no peer the board runs freely.
    granted_ns = INT64_MAX;
    rtos_time_gate_remove(&link_gate);
}

// Reads one frame and applies it; false when the peer left or sent a
// malformed frame (it is dropped then).
bool read_frame(ble_frame_kind *kind_out, int64_t *ns_out) {
    static uint8_t body[BLE_FRAME_MAX_BODY];
    uint8_t header[BLE_FRAME_HEADER];
    if (!read_exact(peer_fd, header, sizeof(header))) {
        return false;
    }
    size_t len = (size_t)bt_get_le(header, 2);
    if (len > sizeof(body)) {
        std::fprintf(stderr, "ble: peer sent a frame of %zu bytes; dropped\n", len);
        return false;
    }
    if (len > 0 && !read_exact(peer_fd, body, len)) {
        return false;
    }
    auto kind = (ble_frame_kind)header[2];
    *kind_out = kind;
    *ns_out = (int64_t)bt_get_le(header + 4, 8);
    if (!dispatch(kind, header[3], body, len)) {
        if (kind != ble_frame_kind::BYE) {
            std::fprintf(stderr, "ble: malformed frame (kind %u, %zu bytes); peer dropped\n", header[2], len);
        }
        return false;
    }
    return true;
}

// --- the clock ---------------------------------------------------------------------------------

int64_t gate_limit() { return granted_ns; }

void gate_block() {
    send_frame(ble_frame_kind::GRANT, 0, nullptr, 0, false);
    while (peer_fd >= 0) {
        // While the peer holds the clock, the board's console output goes
        // out and the control client is served (its start, its requests).
        rtos_host_poll(true);
        pollfd p = {peer_fd, POLLIN, 0};
        int r = poll(&p, 1, PEER_POLL_MS);
        if (r == 0 || (r < 0 && errno == EINTR)) {
            continue;
        }
        ble_frame_kind kind;
        int64_t ns;
        if (!read_frame(&kind, &ns)) {
            drop_peer();
            return;
        }
        if (kind == ble_frame_kind::GRANT && ns > rtos_now()) {
            granted_ns = ns;
            return;
        }
    }
}

extern const rtos_time_gate link_gate = {gate_limit, gate_block};

}  // namespace

int ble_link_start(const char *path) {
    // An empty path would bind an abstract socket with no name, which no
    // peer finds.
    if (*path == '\0') {
        return -ENOENT;
    }
    listen_fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (listen_fd < 0) {
        return -errno;
    }
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof(addr.sun_path)) {
        return -ENAMETOOLONG;
    }
    std::strcpy(addr.sun_path, path);
    // A socket an earlier run left is replaced; any other file is kept.
    struct stat st;
    if (lstat(path, &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            return -EEXIST;
        }
        unlink(path);
    }
    if (bind(listen_fd, (sockaddr *)&addr, sizeof(addr)) != 0 || listen(listen_fd, 1) != 0) {
        return -errno;
    }
    std::fprintf(stderr, "waiting for a Bluetooth LE peer on %s: the board boots on its hello\n", path);
    peer_fd = accept(listen_fd, nullptr, nullptr);
    if (peer_fd < 0) {
        return -errno;
    }
    // The board boots after the peer's HELLO; until then it has no time.
    ble_frame_kind kind;
    int64_t ns;
    if (!read_frame(&kind, &ns) || kind != ble_frame_kind::HELLO) {
        drop_peer();
        return -EPROTO;
    }
    granted_ns = 0;
    rtos_time_gate_add(&link_gate);
    return 0;
}

bool ble_link_active() { return peer_fd >= 0; }

void ble_link_radio_changed() { radio_schedule(); }

void ble_link_advertising(const ble_adv_frame *adv) {
    if (adv == nullptr) {
        send_frame(ble_frame_kind::ADV_STOP, 0, nullptr, 0, true);
        return;
    }
    uint8_t body[7 + 1 + 8 + 1 + 1 + 31 + 1 + 31];
    size_t n = 0;
    body[n++] = adv->addr_type;
    std::memcpy(body + n, adv->addr, 6);
    n += 6;
    body[n++] = adv->pdu_type;
    bt_put_le(body + n, adv->interval_min, 4);
    bt_put_le(body + n + 4, adv->interval_max, 4);
    n += 8;
    body[n++] = (uint8_t)adv->tx_power;
    body[n++] = adv->ad_len;
    std::memcpy(body + n, adv->ad, adv->ad_len);
    n += adv->ad_len;
    body[n++] = adv->sd_len;
    std::memcpy(body + n, adv->sd, adv->sd_len);
    n += adv->sd_len;
    send_frame(ble_frame_kind::ADV, 0, body, n, true);
}

bool ble_link_send_l2cap(bt_conn *conn, uint16_t cid, const uint8_t *data, size_t len, k_work *sent, bool bulk) {
    if (conn->device < 0 || ll_links[conn->device].conn != conn) {
        return false;
    }
    ll_link_t &l = ll_links[conn->device];
    return ll_queue(l, l.out, cid, data, len, sent, bulk);
}

void ble_link_down(bt_conn *conn) {
    if (conn->device < 0 || ll_links[conn->device].conn != conn) {
        return;
    }
    ll_link_t &l = ll_links[conn->device];
    k_timer_stop(&l.timer);
    l.conn = nullptr;
    l.phase = ll_phase::IDLE;
    // Completions still owed are reported: their records go back.
    for (ll_queue_t *q : {&l.out, &l.in}) {
        for (; q->count > 0; q->count--, q->head = (q->head + 1) % LL_QUEUE) {
            if (q->pdus[q->head].sent != nullptr) {
                k_work_submit(q->pdus[q->head].sent);
            }
        }
    }
}

void ble_link_send_enc(bt_conn *conn, const uint8_t *body, size_t len) {
    if (conn->device < 0 || ll_links[conn->device].conn != conn) {
        return;
    }
    // Behind what the board queued before; a full queue (the peer is not
    // taking anything) cannot hold the procedure up.
    ll_link_t &l = ll_links[conn->device];
    if (!ll_queue(l, l.out, BT_RX_ENC, body, len, nullptr, false)) {
        send_frame(ble_frame_kind::ENC, (uint8_t)conn->device, body, len, true);
    }
}

void ble_link_terminate(bt_conn *conn, uint8_t reason) {
    if (conn->device >= 0 && ll_links[conn->device].conn == conn && ll_links[conn->device].out.count > 0) {
        ll_links[conn->device].terminate = reason;  // sent when the queue has drained
        return;
    }
    terminate_now(conn, reason);
}
bool ble_link_feed_for_test(const uint8_t *frame, size_t len) {
    bool ok = len >= BLE_FRAME_HEADER && bt_get_le(frame, 2) == len - BLE_FRAME_HEADER &&
              len - BLE_FRAME_HEADER <= BLE_FRAME_MAX_BODY &&
              dispatch((ble_frame_kind)frame[2], frame[3], frame + BLE_FRAME_HEADER, len - BLE_FRAME_HEADER);
    if (!ok) {
        drop_peer();
    }
    return ok;
}

void ble_link_reset_for_test() {
    for (advertiser_t &a : advertisers) {
        a = {};
    }
    for (ll_link_t &l : ll_links) {
        l.conn = nullptr;
        l.phase = ll_phase::IDLE;
    }
    radio_ready = false;
    granted_ns = INT64_MAX;
}
