// The link to the Bluetooth LE peer: a Unix-domain socket the board serves
// (--ble=PATH), whose one client plays up to six devices. Frames are
// little-endian: u16 body length, u8 kind, u8 device, u64 simulated ns, body.
// The peer holds the clock: the board runs up to the time it grants, stops at
// the first frame it sends, and applies the peer's frames where it stopped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtos/bluetooth/bluetooth.h"

enum class ble_frame_kind : uint8_t {
    HELLO = 1,      // peer: starts the link; board: answers with its identity address
    BYE = 2,        // either side: leaves (the peer's links drop with 0x08)
    GRANT = 3,      // peer: run up to the header's time; board: stopped at it
    ADV = 4,        // advertising starts: address, PDU type, intervals, power, AD data, scan response
    ADV_STOP = 5,   // advertising stops
    CONNECT = 6,    // peer: connect to the board's advertising; board: the link is up
    TERMINATE = 7,  // the link ends; body: the reason
    ENC = 8,        // encryption: request (EDIV, Rand, SKDm), answer, proofs (smp.cpp)
    L2CAP = 9,      // one L2CAP basic frame (length, CID, payload)
};
constexpr size_t BLE_FRAME_HEADER = 12;
constexpr size_t BLE_FRAME_MAX_BODY = 4 + BT_ATT_MTU_MAX + 64;
constexpr int BLE_MAX_PEER_DEVICES = 6;
constexpr uint16_t BT_L2CAP_CID_ATT = 0x0004;
constexpr uint16_t BT_L2CAP_CID_SMP = 0x0006;
// HCI reasons of a link's end.
constexpr uint8_t BT_HCI_ERR_CONN_TIMEOUT = 0x08;
constexpr uint8_t BT_HCI_ERR_LOCALHOST_TERM_CONN = 0x16;

// Serves [path] and waits for the peer's HELLO (the board boots after it).
// Returns 0, or -errno when the socket cannot be served.
int ble_link_start(const char *path);
// Whether a peer holds the link.
bool ble_link_active();

// --- from the host ---------------------------------------------------------------------------
// The advertising the link layer now sends (null: stopped).
struct ble_adv_frame {
    uint8_t addr_type;
    uint8_t addr[6];
    uint8_t pdu_type;  // 0 ADV_IND, 2 ADV_NONCONN_IND, 6 ADV_SCAN_IND
    uint32_t interval_min;
    uint32_t interval_max;
    int8_t tx_power;
    const uint8_t *ad;
    uint8_t ad_len;
    const uint8_t *sd;
    uint8_t sd_len;
};
void ble_link_advertising(const ble_adv_frame *adv);
// Scanning or link creation began or ended: the radio listens to the peer's
// advertising events while either runs.
void ble_link_radio_changed();
// Queues one L2CAP PDU on [conn]'s link for its connection events; [sent]
// (may be null) is submitted once it is on air or the link is gone. False
// when the link is gone or full ([bulk]: notifications and write commands,
// which leave room for responses).
bool ble_link_send_l2cap(bt_conn *conn, uint16_t cid, const uint8_t *data, size_t len, k_work *sent = nullptr,
                         bool bulk = false);
// The link layer's side of [conn]'s end: queued PDUs are dropped.
void ble_link_down(bt_conn *conn);
// Sends one encryption frame on [conn]'s link (see smp.cpp for the bodies).
void ble_link_send_enc(bt_conn *conn, const uint8_t *body, size_t len);
// The board ends [conn]'s link with [reason].
void ble_link_terminate(bt_conn *conn, uint8_t reason);

// --- test interface --------------------------------------------------------------------------
// Feeds one frame as if the peer had sent it (fuzzing, unit tests); false when
// the frame is malformed, and the peer's links are dropped as on the board.
bool ble_link_feed_for_test(const uint8_t *frame, size_t len);
// Forgets the peer's advertising and the radio's schedule.
void ble_link_reset_for_test();
