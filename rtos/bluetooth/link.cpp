// The peer link: the socket, the frames, the clock the peer holds, and what
// the peer's frames do to the host (links made to the board's advertising,
// their end, L2CAP PDUs). The board is stopped whenever it reads the socket:
// at the granted time, or at the first frame it sent since the last grant.
#include "rtos/bluetooth/link.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "rtos/bluetooth/host_internal.h"

namespace {

int listen_fd = -1;
int peer_fd = -1;
int64_t granted_ns = INT64_MAX;  // the board runs up to here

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

void put_le(uint8_t *p, uint64_t v, int n) {
    for (int i = 0; i < n; i++) {
        p[i] = (uint8_t)(v >> (8 * i));
    }
}

uint64_t get_le(const uint8_t *p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; i++) {
        v |= (uint64_t)p[i] << (8 * i);
    }
    return v;
}

void drop_peer();

// Sends one frame at the present time; the board then stops at its next
// yield point, so the peer sees every frame at the time it was sent.
void send_frame(ble_frame_kind kind, uint8_t device, const uint8_t *body, size_t len, bool stop = true) {
    if (peer_fd < 0) {
        return;
    }
    uint8_t header[BLE_FRAME_HEADER];
    put_le(header, len, 2);
    header[2] = (uint8_t)kind;
    header[3] = device;
    put_le(header + 4, (uint64_t)rtos_now(), 8);
    if (!write_exact(peer_fd, header, sizeof(header)) || (len > 0 && !write_exact(peer_fd, body, len))) {
        drop_peer();
        return;
    }
    if (stop && granted_ns > rtos_now()) {
        granted_ns = rtos_now();
        rtos_time_gate_changed();
    }
}

// --- the peer's frames -------------------------------------------------------------------------

void peer_connect(uint8_t device, const uint8_t *body, size_t len) {
    // Address type and 6 bytes, interval, latency, time-out (16 bits each),
    // PHY and data length.
    if (len != 15 || device >= BLE_MAX_PEER_DEVICES || bt_conn_by_device(device) != nullptr) {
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
    conn->peer.type = body[0];
    std::memcpy(conn->peer.a.val, body + 1, 6);
    bt_adv_taken_by_link();
    bt_conn_link_up(conn);
    bt_addr_le_t id = bt_addr_le_any;
    size_t count = 1;
    bt_id_get(&id, &count);
    uint8_t reply[7];
    reply[0] = id.type;
    std::memcpy(reply + 1, id.a.val, 6);
    send_frame(ble_frame_kind::CONNECT, device, reply, sizeof(reply));
}

// Applies one frame; false when it is malformed.
bool dispatch(ble_frame_kind kind, uint8_t device, const uint8_t *body, size_t len) {
    switch (kind) {
        case ble_frame_kind::HELLO:
        case ble_frame_kind::GRANT:
        case ble_frame_kind::ENC:
            return true;
        case ble_frame_kind::BYE:
            return false;
        case ble_frame_kind::ADV:
        case ble_frame_kind::ADV_STOP:
            // The peer's own advertising: scanning it is not served yet.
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
            if (len < 4 || get_le(body, 2) != len - 4) {
                return false;
            }
            bt_conn *conn = bt_conn_by_device(device);
            if (conn == nullptr || conn->state != BT_CONN_STATE_CONNECTED) {
                return true;
            }
            uint16_t cid = (uint16_t)get_le(body + 2, 2);
            if (cid == BT_L2CAP_CID_ATT) {
                bt_att_recv(conn, body + 4, len - 4);
            } else if (cid == BT_L2CAP_CID_SMP && len > 4) {
                // Pairing is not served yet: Pairing Failed, Pairing Not Supported.
                static const uint8_t failed[] = {0x05, 0x05};
                ble_link_send_l2cap(conn, BT_L2CAP_CID_SMP, failed, sizeof(failed));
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
    // With no peer the board runs freely.
    granted_ns = INT64_MAX;
    rtos_set_time_gate(nullptr);
}

// Reads one frame and applies it; false when the peer left or sent a
// malformed frame (it is dropped then).
bool read_frame(ble_frame_kind *kind_out, int64_t *ns_out) {
    static uint8_t body[BLE_FRAME_MAX_BODY];
    uint8_t header[BLE_FRAME_HEADER];
    if (!read_exact(peer_fd, header, sizeof(header))) {
        return false;
    }
    size_t len = (size_t)get_le(header, 2);
    if (len > sizeof(body)) {
        std::fprintf(stderr, "ble: peer sent a frame of %zu bytes; dropped\n", len);
        return false;
    }
    if (len > 0 && !read_exact(peer_fd, body, len)) {
        return false;
    }
    auto kind = (ble_frame_kind)header[2];
    *kind_out = kind;
    *ns_out = (int64_t)get_le(header + 4, 8);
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

const rtos_time_gate link_gate = {gate_limit, gate_block};

}  // namespace

int ble_link_start(const char *path) {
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
    unlink(path);
    if (bind(listen_fd, (sockaddr *)&addr, sizeof(addr)) != 0 || listen(listen_fd, 1) != 0) {
        return -errno;
    }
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
    rtos_set_time_gate(&link_gate);
    return 0;
}

bool ble_link_active() { return peer_fd >= 0; }

void ble_link_advertising(const ble_adv_frame *adv) {
    if (adv == nullptr) {
        send_frame(ble_frame_kind::ADV_STOP, 0, nullptr, 0);
        return;
    }
    uint8_t body[7 + 1 + 8 + 1 + 1 + 31 + 1 + 31];
    size_t n = 0;
    body[n++] = adv->addr_type;
    std::memcpy(body + n, adv->addr, 6);
    n += 6;
    body[n++] = adv->pdu_type;
    put_le(body + n, adv->interval_min, 4);
    put_le(body + n + 4, adv->interval_max, 4);
    n += 8;
    body[n++] = (uint8_t)adv->tx_power;
    body[n++] = adv->ad_len;
    std::memcpy(body + n, adv->ad, adv->ad_len);
    n += adv->ad_len;
    body[n++] = adv->sd_len;
    std::memcpy(body + n, adv->sd, adv->sd_len);
    n += adv->sd_len;
    send_frame(ble_frame_kind::ADV, 0, body, n);
}

void ble_link_send_l2cap(bt_conn *conn, uint16_t cid, const uint8_t *data, size_t len) {
    if (conn->device < 0) {
        return;
    }
    uint8_t body[BLE_FRAME_MAX_BODY];
    if (len + 4 > sizeof(body)) {
        return;
    }
    put_le(body, len, 2);
    put_le(body + 2, cid, 2);
    std::memcpy(body + 4, data, len);
    send_frame(ble_frame_kind::L2CAP, (uint8_t)conn->device, body, len + 4);
}

void ble_link_terminate(bt_conn *conn, uint8_t reason) {
    if (conn->device >= 0) {
        send_frame(ble_frame_kind::TERMINATE, (uint8_t)conn->device, &reason, 1);
    }
}

bool ble_link_feed_for_test(const uint8_t *frame, size_t len) {
    if (len < BLE_FRAME_HEADER || get_le(frame, 2) != len - BLE_FRAME_HEADER) {
        return false;
    }
    return dispatch((ble_frame_kind)frame[2], frame[3], frame + BLE_FRAME_HEADER, len - BLE_FRAME_HEADER);
}
