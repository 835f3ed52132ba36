// The security manager: LE legacy pairing by Just Works in either role (c1
// confirm values, s1 short-term key), key distribution (LTK with EDIV and
// Rand, identity key and address), bonds kept in the stored keys, and the
// link's encryption with a stored key or the short-term key. Every pairing
// ends once: complete, failed with a reason, or failed at the 30 s time-out,
// after which the link takes no more SMP.
//
// Encryption crosses the peer link as ENC frames: the central's request
// (EDIV, Rand, SKDm: 18 octets), the peripheral's answer (status, SKDs: 9),
// the central's proof e(SK, 0) (16) and the peripheral's result with its
// proof e(SK, 1...1) (status and 16 octets); SK = e(LTK, SKDm || SKDs). A
// proof that does not match ends the link with MIC Failure (0x3D).
#include <mbedtls/aes.h>

#include <cstring>

#include "rtos/bluetooth/host_internal.h"
#include "rtos/bluetooth/link.h"
#include "rtos/device.h"

namespace {

// --- SMP opcodes, reasons and fields -------------------------------------------------------
enum : uint8_t {
    SMP_PAIRING_REQ = 0x01,
    SMP_PAIRING_RSP = 0x02,
    SMP_PAIRING_CONFIRM = 0x03,
    SMP_PAIRING_RANDOM = 0x04,
    SMP_PAIRING_FAILED = 0x05,
    SMP_ENC_INFO = 0x06,
    SMP_MASTER_IDENT = 0x07,
    SMP_IDENT_INFO = 0x08,
    SMP_IDENT_ADDR_INFO = 0x09,
    SMP_SECURITY_REQ = 0x0B,
};
// The length of each command the board takes, by opcode (0: not taken).
constexpr uint8_t SMP_LEN[] = {0, 7, 7, 17, 17, 2, 17, 11, 17, 8, 0, 2};

enum : uint8_t {
    SMP_ERR_OOB_NOT_AVAILABLE = 0x02,
    SMP_ERR_AUTH_REQUIREMENTS = 0x03,
    SMP_ERR_CONFIRM_FAILED = 0x04,
    SMP_ERR_PAIRING_NOT_SUPPORTED = 0x05,
    SMP_ERR_ENC_KEY_SIZE = 0x06,
    SMP_ERR_CMD_NOT_SUPPORTED = 0x07,
    SMP_ERR_UNSPECIFIED = 0x08,
    SMP_ERR_INVALID_PARAMS = 0x0A,
    SMP_ERR_KEY_REJECTED = 0x0F,
};

constexpr uint8_t SMP_IO_NO_INPUT_NO_OUTPUT = 0x03;
constexpr uint8_t SMP_AUTH_BONDING = 0x01;
constexpr uint8_t SMP_DIST_ENC_KEY = 0x01;
constexpr uint8_t SMP_DIST_ID_KEY = 0x02;
constexpr uint8_t SMP_MIN_KEY_SIZE = 7;
constexpr uint8_t SMP_MAX_KEY_SIZE = 16;
constexpr k_timeout_t SMP_TIMEOUT = K_MSEC(30000);
constexpr k_timeout_t LL_RESPONSE_TIMEOUT = K_MSEC(40000);
constexpr uint8_t HCI_ERR_LL_RESPONSE_TIMEOUT = 0x22;
constexpr uint8_t HCI_ERR_PIN_OR_KEY_MISSING = 0x06;
constexpr uint8_t HCI_ERR_MIC_FAILURE = 0x3D;

// Pairing phases.
enum : uint8_t {
    SMP_IDLE,
    SMP_WAIT_RSP,       // initiator: Pairing Request sent
    SMP_WAIT_CONFIRM,   // waiting for the peer's confirm value
    SMP_WAIT_RANDOM,    // waiting for the peer's random value
    SMP_WAIT_ENC,       // the short-term key is ready; the link encrypts with it
    SMP_WAIT_KEYS,      // encrypted; the peer's keys are due
    SMP_WAIT_SEC,       // peripheral: Security Request sent
};
// Encryption phases.
enum : uint8_t { ENC_IDLE, ENC_WAIT_ANSWER, ENC_WAIT_PROOF, ENC_WAIT_RESULT };

// SMP reasons to the host's errors, by name; any other reason is 9.
bt_security_err reason_to_err(uint8_t reason) {
    switch (reason) {
        case SMP_ERR_CONFIRM_FAILED: return BT_SECURITY_ERR_AUTH_FAIL;
        case SMP_ERR_OOB_NOT_AVAILABLE: return BT_SECURITY_ERR_OOB_NOT_AVAILABLE;
        case SMP_ERR_AUTH_REQUIREMENTS: return BT_SECURITY_ERR_AUTH_REQUIREMENT;
        case SMP_ERR_PAIRING_NOT_SUPPORTED: return BT_SECURITY_ERR_PAIR_NOT_SUPPORTED;
        case SMP_ERR_INVALID_PARAMS: return BT_SECURITY_ERR_INVALID_PARAM;
        case SMP_ERR_KEY_REJECTED: return BT_SECURITY_ERR_KEY_REJECTED;
        default: return BT_SECURITY_ERR_UNSPECIFIED;
    }
}

bool is_central(const bt_conn *conn) { return conn->role == 0; }

void send_smp(bt_conn *conn, const uint8_t *pdu, size_t len) {
    ble_link_send_l2cap(conn, BT_L2CAP_CID_SMP, pdu, len);
}

void send_enc(bt_conn *conn, const uint8_t *body, size_t len) { ble_link_send_enc(conn, body, len); }

// (Re)starts the 30 s time-out: it runs from each command sent or taken
// until the pairing ends.
void arm_timeout(bt_conn *conn) { k_work_reschedule_for_queue(&bt_rx_work_q, &conn->smp.timeout, SMP_TIMEOUT); }

// Moves the encryption procedure to [phase]. While it waits on the peer the
// link layer's response time-out (40 s) runs; it ends the link.
void set_enc(bt_conn *conn, uint8_t phase) {
    conn->smp.enc = phase;
    if (phase == ENC_IDLE) {
        k_work_cancel_delayable(&conn->smp.enc_timeout);
    } else {
        k_work_reschedule_for_queue(&bt_rx_work_q, &conn->smp.enc_timeout, LL_RESPONSE_TIMEOUT);
    }
}

void end_pairing(bt_conn *conn) {
    k_work_cancel_delayable(&conn->smp.timeout);
    conn->smp.state = SMP_IDLE;
    std::memset(conn->smp.stk, 0, sizeof(conn->smp.stk));
}

void report_failed(bt_conn *conn, bt_security_err err) {
    if (bt_auth_info_cb != nullptr && bt_auth_info_cb->pairing_failed != nullptr) {
        bt_auth_info_cb->pairing_failed(conn, err);
    }
}

// Ends the pairing with [reason] sent to the peer and reported.
void fail(bt_conn *conn, uint8_t reason) {
    uint8_t pdu[2] = {SMP_PAIRING_FAILED, reason};
    send_smp(conn, pdu, sizeof(pdu));
    end_pairing(conn);
    report_failed(conn, reason_to_err(reason));
}

void report_security(bt_conn *conn, bt_security_err err) {
    if (bt_conn_callbacks != nullptr && bt_conn_callbacks->security_changed != nullptr) {
        bt_conn_callbacks->security_changed(conn, conn->sec, err);
    }
}

void xor16(uint8_t *a, const uint8_t *b) {
    for (int i = 0; i < 16; i++) {
        a[i] ^= b[i];
    }
}

// --- bonds ----------------------------------------------------------------------------------

bt_keys_t *bond_of(const bt_addr_le_t *addr) {
    for (bt_keys_t &k : bt_settings.bonds) {
        if (k.used && bt_addr_le_eq(&k.addr, addr)) {
            return &k;
        }
    }
    return nullptr;
}

bool bond_room(const bt_addr_le_t *addr) {
    if (bond_of(addr) != nullptr) {
        return true;
    }
    for (const bt_keys_t &k : bt_settings.bonds) {
        if (!k.used) {
            return true;
        }
    }
    return false;
}

void store_bond(bt_conn *conn) {
    bt_keys_t &in = conn->smp.keys;
    bt_keys_t *slot = bond_of(&in.addr);
    // A peer that gave its identity address may have been bonded under the
    // address of its link.
    if (slot == nullptr) {
        slot = bond_of(&conn->peer);
    }
    for (bt_keys_t &k : bt_settings.bonds) {
        if (slot == nullptr && !k.used) {
            slot = &k;
        }
    }
    if (slot == nullptr) {
        return;
    }
    in.used = true;
    *slot = in;
    bt_settings_save();
}

// --- pairing --------------------------------------------------------------------------------

// The addresses the confirm values cover are those on air.
const bt_addr_le_t *initiator_addr(const bt_conn *conn) { return is_central(conn) ? &conn->local : &conn->air; }
const bt_addr_le_t *responder_addr(const bt_conn *conn) { return is_central(conn) ? &conn->air : &conn->local; }

void confirm_of(const bt_conn *conn, const uint8_t rand[16], uint8_t out[16]) {
    static const uint8_t tk[16] = {};  // Just Works
    bt_smp_c1(tk, rand, conn->smp.preq, conn->smp.pres, initiator_addr(conn), responder_addr(conn), out);
}

void send_confirm(bt_conn *conn) {
    sys_csrand_get(conn->smp.local_rand, 16);
    uint8_t pdu[17] = {SMP_PAIRING_CONFIRM};
    confirm_of(conn, conn->smp.local_rand, pdu + 1);
    send_smp(conn, pdu, sizeof(pdu));
}

// The key distribution both sides agreed: the initiator's and the responder's.
uint8_t init_dist(const bt_conn *conn) { return conn->smp.pres[5]; }
uint8_t resp_dist(const bt_conn *conn) { return conn->smp.pres[6]; }
uint8_t own_dist(const bt_conn *conn) { return conn->smp.initiator ? init_dist(conn) : resp_dist(conn); }
uint8_t peer_dist(const bt_conn *conn) { return conn->smp.initiator ? resp_dist(conn) : init_dist(conn); }

// A key-distribution opcode's bit in [keys_seen].
uint8_t key_bit(uint8_t op) { return (uint8_t)(1 << (op - SMP_ENC_INFO)); }

// The opcodes still due from the peer for its distribution.
uint8_t keys_missing(const bt_conn *conn) {
    uint8_t want = 0;
    if (peer_dist(conn) & SMP_DIST_ENC_KEY) {
        want |= key_bit(SMP_ENC_INFO) | key_bit(SMP_MASTER_IDENT);
    }
    if (peer_dist(conn) & SMP_DIST_ID_KEY) {
        want |= key_bit(SMP_IDENT_INFO) | key_bit(SMP_IDENT_ADDR_INFO);
    }
    return (uint8_t)(want & ~conn->smp.keys_seen);
}

void send_own_keys(bt_conn *conn) {
    bt_keys_t &k = conn->smp.keys;
    if (own_dist(conn) & SMP_DIST_ENC_KEY) {
        uint8_t info[17] = {SMP_ENC_INFO};
        sys_csrand_get(k.ltk, 16);
        sys_csrand_get(&k.ediv, sizeof(k.ediv));
        sys_csrand_get(&k.rand, sizeof(k.rand));
        std::memcpy(info + 1, k.ltk, 16);
        send_smp(conn, info, sizeof(info));
        uint8_t ident[11] = {SMP_MASTER_IDENT};
        bt_put_le(ident + 1, k.ediv, 2);
        bt_put_le(ident + 3, k.rand, 8);
        send_smp(conn, ident, sizeof(ident));
    }
    if (own_dist(conn) & SMP_DIST_ID_KEY) {
        uint8_t info[17] = {SMP_IDENT_INFO};
        std::memcpy(info + 1, bt_settings.irk, 16);
        send_smp(conn, info, sizeof(info));
        uint8_t addr[8] = {SMP_IDENT_ADDR_INFO, conn->local.type};
        std::memcpy(addr + 2, conn->local.a.val, 6);
        send_smp(conn, addr, sizeof(addr));
    }
}

void complete(bt_conn *conn) {
    bool bonded = conn->smp.bonding;
    if (bonded) {
        store_bond(conn);
        // The peer is known by the identity it gave from now on.
        const bt_addr_le_t &id = conn->smp.keys.addr;
        if ((conn->smp.keys_seen & key_bit(SMP_IDENT_ADDR_INFO)) != 0 && !bt_addr_le_eq(&id, &conn->peer)) {
            bt_gatt_identity_resolved(&conn->peer, &id);
            conn->peer = id;
        }
    }
    end_pairing(conn);
    report_security(conn, BT_SECURITY_ERR_SUCCESS);
    if (bt_auth_info_cb != nullptr && bt_auth_info_cb->pairing_complete != nullptr) {
        bt_auth_info_cb->pairing_complete(conn, bonded);
    }
}

// The responder sends its keys first; the initiator sends its own once the
// responder's have all come.
void distribute(bt_conn *conn) {
    if (!conn->smp.initiator) {
        send_own_keys(conn);
    }
    if (keys_missing(conn) != 0) {
        conn->smp.state = SMP_WAIT_KEYS;
        arm_timeout(conn);
        return;
    }
    if (conn->smp.initiator) {
        send_own_keys(conn);
    }
    complete(conn);
}

void start_encryption(bt_conn *conn, const uint8_t key[16], uint16_t ediv, uint64_t rand);

// A Pairing Request from the peer (the board responds).
void on_pairing_req(bt_conn *conn, const uint8_t *pdu) {
    bt_smp_t &smp = conn->smp;
    if (is_central(conn) || (smp.state != SMP_IDLE && smp.state != SMP_WAIT_SEC)) {
        fail(conn, SMP_ERR_UNSPECIFIED);
        return;
    }
    if (bt_pairing_policy != nullptr && !bt_pairing_policy(conn)) {
        fail(conn, SMP_ERR_PAIRING_NOT_SUPPORTED);
        return;
    }
    if (pdu[4] < SMP_MIN_KEY_SIZE || pdu[4] > SMP_MAX_KEY_SIZE) {
        fail(conn, SMP_ERR_ENC_KEY_SIZE);
        return;
    }
    smp.initiator = false;
    smp.keys_seen = 0;
    std::memset(&smp.keys, 0, sizeof(smp.keys));
    smp.keys.addr = conn->peer;
    smp.bonding = (pdu[3] & SMP_AUTH_BONDING) != 0 && bond_room(&conn->peer);
    std::memcpy(smp.preq, pdu, 7);
    uint8_t dist = SMP_DIST_ENC_KEY | SMP_DIST_ID_KEY;
    uint8_t rsp[7] = {SMP_PAIRING_RSP,
                      SMP_IO_NO_INPUT_NO_OUTPUT,
                      0,
                      (uint8_t)(smp.bonding ? SMP_AUTH_BONDING : 0),
                      SMP_MAX_KEY_SIZE,
                      (uint8_t)(smp.bonding ? pdu[5] & dist : 0),
                      (uint8_t)(smp.bonding ? pdu[6] & dist : 0)};
    std::memcpy(smp.pres, rsp, 7);
    send_smp(conn, rsp, sizeof(rsp));
    smp.state = SMP_WAIT_CONFIRM;
    arm_timeout(conn);
}

// The peer's Pairing Response (the board initiated).
void on_pairing_rsp(bt_conn *conn, const uint8_t *pdu) {
    bt_smp_t &smp = conn->smp;
    if (smp.state != SMP_WAIT_RSP) {
        fail(conn, SMP_ERR_UNSPECIFIED);
        return;
    }
    if (pdu[4] < SMP_MIN_KEY_SIZE || pdu[4] > SMP_MAX_KEY_SIZE) {
        fail(conn, SMP_ERR_ENC_KEY_SIZE);
        return;
    }
    // The responder may only narrow what was asked.
    if ((pdu[5] & ~smp.preq[5]) != 0 || (pdu[6] & ~smp.preq[6]) != 0) {
        fail(conn, SMP_ERR_INVALID_PARAMS);
        return;
    }
    std::memcpy(smp.pres, pdu, 7);
    smp.bonding = (smp.preq[3] & pdu[3] & SMP_AUTH_BONDING) != 0;
    send_confirm(conn);
    smp.state = SMP_WAIT_CONFIRM;
    arm_timeout(conn);
}

void on_confirm(bt_conn *conn, const uint8_t *pdu) {
    bt_smp_t &smp = conn->smp;
    if (smp.state != SMP_WAIT_CONFIRM) {
        fail(conn, SMP_ERR_UNSPECIFIED);
        return;
    }
    std::memcpy(smp.peer_confirm, pdu + 1, 16);
    if (smp.initiator) {
        // The initiator reveals its random value first.
        uint8_t rnd[17] = {SMP_PAIRING_RANDOM};
        std::memcpy(rnd + 1, smp.local_rand, 16);
        send_smp(conn, rnd, sizeof(rnd));
    } else {
        send_confirm(conn);
    }
    smp.state = SMP_WAIT_RANDOM;
    arm_timeout(conn);
}

void on_random(bt_conn *conn, const uint8_t *pdu) {
    bt_smp_t &smp = conn->smp;
    if (smp.state != SMP_WAIT_RANDOM) {
        fail(conn, SMP_ERR_UNSPECIFIED);
        return;
    }
    uint8_t check[16];
    confirm_of(conn, pdu + 1, check);
    if (std::memcmp(check, smp.peer_confirm, 16) != 0) {
        fail(conn, SMP_ERR_CONFIRM_FAILED);
        return;
    }
    static const uint8_t tk[16] = {};
    if (smp.initiator) {
        bt_smp_s1(tk, pdu + 1, smp.local_rand, smp.stk);  // s1(TK, Srand, Mrand)
    } else {
        uint8_t rnd[17] = {SMP_PAIRING_RANDOM};
        std::memcpy(rnd + 1, smp.local_rand, 16);
        send_smp(conn, rnd, sizeof(rnd));
        bt_smp_s1(tk, smp.local_rand, pdu + 1, smp.stk);
    }
    smp.state = SMP_WAIT_ENC;
    arm_timeout(conn);
    if (smp.initiator) {
        start_encryption(conn, smp.stk, 0, 0);
    }
}

void on_key(bt_conn *conn, const uint8_t *pdu) {
    bt_smp_t &smp = conn->smp;
    uint8_t bit = key_bit(pdu[0]);
    if (smp.state != SMP_WAIT_KEYS || (keys_missing(conn) & bit) == 0) {
        fail(conn, SMP_ERR_UNSPECIFIED);
        return;
    }
    smp.keys_seen |= bit;
    bt_keys_t &k = smp.keys;
    switch (pdu[0]) {
        case SMP_ENC_INFO:
            std::memcpy(k.peer_ltk, pdu + 1, 16);
            break;
        case SMP_MASTER_IDENT:
            k.peer_ediv = (uint16_t)bt_get_le(pdu + 1, 2);
            k.peer_rand = bt_get_le(pdu + 3, 8);
            k.has_peer_ltk = true;
            break;
        case SMP_IDENT_INFO:
            std::memcpy(k.irk, pdu + 1, 16);
            k.has_irk = true;
            break;
        case SMP_IDENT_ADDR_INFO:
            // Only a public or a static random address is an identity.
            if (pdu[1] > BT_ADDR_LE_RANDOM || (pdu[1] == BT_ADDR_LE_RANDOM && (pdu[7] & 0xC0) != 0xC0)) {
                fail(conn, SMP_ERR_INVALID_PARAMS);
                return;
            }
            k.addr.type = pdu[1];
            std::memcpy(k.addr.a.val, pdu + 2, 6);
            break;
    }
    arm_timeout(conn);
    if (keys_missing(conn) == 0) {
        if (smp.initiator) {
            send_own_keys(conn);
        }
        complete(conn);
    }
}

// The peer (central) asks for security: the board's answer is the peer's
// to act on, so nothing waits here.
void on_security_req(bt_conn *conn, const uint8_t *) {
    if (!is_central(conn) || conn->smp.state != SMP_IDLE || conn->smp.encrypted) {
        return;
    }
    bt_smp_start_security(conn);
}

// --- encryption -----------------------------------------------------------------------------

// SK = e(LTK, SKDm || SKDs) and the two proofs made with it.
void session_proof(const bt_conn *conn, uint8_t fill, uint8_t out[16]) {
    uint8_t sk[16], block[16];
    bt_smp_e(conn->smp.enc_key, conn->smp.skd, sk);
    std::memset(block, fill, sizeof(block));
    bt_smp_e(sk, block, out);
}

void start_encryption(bt_conn *conn, const uint8_t key[16], uint16_t ediv, uint64_t rand) {
    bt_smp_t &smp = conn->smp;
    std::memcpy(smp.enc_key, key, 16);
    uint8_t req[18];
    bt_put_le(req, ediv, 2);
    bt_put_le(req + 2, rand, 8);
    sys_csrand_get(smp.skd, 8);
    std::memcpy(req + 10, smp.skd, 8);
    set_enc(conn, ENC_WAIT_ANSWER);
    send_enc(conn, req, sizeof(req));
}

void encryption_failed(bt_conn *conn, bt_security_err err) {
    set_enc(conn, ENC_IDLE);
    if (conn->smp.state != SMP_IDLE) {
        end_pairing(conn);
        report_failed(conn, err);
    }
    report_security(conn, err);
}

void encryption_done(bt_conn *conn) {
    bt_smp_t &smp = conn->smp;
    set_enc(conn, ENC_IDLE);
    smp.encrypted = true;
    conn->sec = BT_SECURITY_L2;
    if (smp.state == SMP_WAIT_SEC) {
        end_pairing(conn);  // the central answered the Security Request with a stored key
    }
    // During a pairing the change is reported once the keys are exchanged,
    // so that a program that sees its link secure also has the bond.
    if (smp.state == SMP_WAIT_ENC) {
        distribute(conn);
        return;
    }
    report_security(conn, BT_SECURITY_ERR_SUCCESS);
}

// The key a peripheral encrypts with for the central's request.
bool key_for_request(bt_conn *conn, uint16_t ediv, uint64_t rand, uint8_t key[16]) {
    if (ediv == 0 && rand == 0) {
        if (conn->smp.state != SMP_WAIT_ENC) {
            return false;
        }
        std::memcpy(key, conn->smp.stk, 16);
        return true;
    }
    const bt_keys_t *k = bond_of(&conn->peer);
    if (k == nullptr || k->ediv != ediv || k->rand != rand) {
        return false;
    }
    std::memcpy(key, k->ltk, 16);
    return true;
}

}  // namespace

// --- the security functions -------------------------------------------------------------------

void bt_smp_e(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) {
    // The Core spec gives keys and blocks most significant octet first;
    // the host keeps them least significant first.
    uint8_t k[16], p[16], c[16];
    for (int i = 0; i < 16; i++) {
        k[i] = key[15 - i];
        p[i] = in[15 - i];
    }
    mbedtls_aes_context ctx;
    mbedtls_aes_init(&ctx);
    mbedtls_aes_setkey_enc(&ctx, k, 128);
    mbedtls_aes_crypt_ecb(&ctx, MBEDTLS_AES_ENCRYPT, p, c);
    mbedtls_aes_free(&ctx);
    for (int i = 0; i < 16; i++) {
        out[i] = c[15 - i];
    }
}

void bt_smp_c1(const uint8_t k[16], const uint8_t r[16], const uint8_t preq[7], const uint8_t pres[7],
               const bt_addr_le_t *ia, const bt_addr_le_t *ra, uint8_t out[16]) {
    // p1 = pres || preq || rat' || iat', p2 = padding || ia || ra.
    uint8_t p1[16], p2[16] = {}, t[16];
    p1[0] = ia->type & 1;
    p1[1] = ra->type & 1;
    std::memcpy(p1 + 2, preq, 7);
    std::memcpy(p1 + 9, pres, 7);
    std::memcpy(p2, ra->a.val, 6);
    std::memcpy(p2 + 6, ia->a.val, 6);
    std::memcpy(t, r, 16);
    xor16(t, p1);
    bt_smp_e(k, t, t);
    xor16(t, p2);
    bt_smp_e(k, t, out);
}

void bt_smp_s1(const uint8_t k[16], const uint8_t r1[16], const uint8_t r2[16], uint8_t out[16]) {
    // r' = the low halves of r1 and r2, r1's the more significant.
    uint8_t r[16];
    std::memcpy(r, r2, 8);
    std::memcpy(r + 8, r1, 8);
    bt_smp_e(k, r, out);
}

void bt_smp_ah(const uint8_t irk[16], const uint8_t r[3], uint8_t out[3]) {
    // r' = 104 bits of padding || r; the hash is the low 24 bits of e(k, r').
    uint8_t block[16] = {r[0], r[1], r[2]}, e[16];
    bt_smp_e(irk, block, e);
    std::memcpy(out, e, 3);
}

bool bt_addr_le_is_rpa(const bt_addr_le_t *addr) {
    return addr->type == BT_ADDR_LE_RANDOM && (addr->a.val[5] & 0xC0) == 0x40;
}

bool bt_rpa_resolve(const bt_addr_le_t *addr, bt_addr_le_t *identity) {
    if (!bt_addr_le_is_rpa(addr)) {
        return false;
    }
    // The address is hash (low 3 octets) || prand (high 3 octets).
    for (const bt_keys_t &k : bt_settings.bonds) {
        uint8_t hash[3];
        if (k.used && k.has_irk) {
            bt_smp_ah(k.irk, addr->a.val + 3, hash);
            if (std::memcmp(hash, addr->a.val, 3) == 0) {
                *identity = k.addr;
                return true;
            }
        }
    }
    return false;
}

// --- the host's side ----------------------------------------------------------------------------

namespace {
void timed_out(k_work *work) {
    k_work_delayable *dw = k_work_delayable_from_work(work);
    bt_conn *conn = reinterpret_cast<bt_conn *>(reinterpret_cast<char *>(dw) - offsetof(bt_conn, smp.timeout));
    if (conn->smp.state == SMP_IDLE || conn->state != BT_CONN_STATE_CONNECTED) {
        return;
    }
    // The Core spec allows no further SMP on a link once a procedure timed out.
    conn->smp.timed_out = true;
    conn->smp.state = SMP_IDLE;
    report_failed(conn, BT_SECURITY_ERR_UNSPECIFIED);
}

// The peer left an encryption step unanswered: the link ends.
void enc_timed_out(k_work *work) {
    k_work_delayable *dw = k_work_delayable_from_work(work);
    bt_conn *conn = reinterpret_cast<bt_conn *>(reinterpret_cast<char *>(dw) - offsetof(bt_conn, smp.enc_timeout));
    if (conn->smp.enc == ENC_IDLE || conn->state != BT_CONN_STATE_CONNECTED) {
        return;
    }
    conn->smp.enc = ENC_IDLE;
    bt_conn_disconnect(conn, HCI_ERR_LL_RESPONSE_TIMEOUT);
}
}  // namespace

void bt_smp_link_init(bt_conn *conn) {
    std::memset(&conn->smp, 0, sizeof(conn->smp));
    k_work_init_delayable(&conn->smp.timeout, timed_out);
    k_work_init_delayable(&conn->smp.enc_timeout, enc_timed_out);
}

void bt_smp_link_ended(bt_conn *conn) {
    k_work_cancel_delayable(&conn->smp.timeout);
    conn->smp.state = SMP_IDLE;
    set_enc(conn, ENC_IDLE);
}

int bt_smp_start_security(bt_conn *conn) {
    bt_smp_t &smp = conn->smp;
    if (smp.timed_out) {
        return -EIO;
    }
    if (smp.state != SMP_IDLE || smp.enc != ENC_IDLE) {
        return 0;  // already under way
    }
    if (!is_central(conn)) {
        uint8_t req[2] = {SMP_SECURITY_REQ, SMP_AUTH_BONDING};
        send_smp(conn, req, sizeof(req));
        smp.state = SMP_WAIT_SEC;
        arm_timeout(conn);
        return 0;
    }
    const bt_keys_t *k = bond_of(&conn->peer);
    if (k != nullptr && k->has_peer_ltk) {
        start_encryption(conn, k->peer_ltk, k->peer_ediv, k->peer_rand);
        return 0;
    }
    smp.initiator = true;
    smp.keys_seen = 0;
    std::memset(&smp.keys, 0, sizeof(smp.keys));
    smp.keys.addr = conn->peer;
    bool bond = bond_room(&conn->peer);
    uint8_t dist = bond ? SMP_DIST_ENC_KEY | SMP_DIST_ID_KEY : 0;
    uint8_t req[7] = {SMP_PAIRING_REQ, SMP_IO_NO_INPUT_NO_OUTPUT, 0, (uint8_t)(bond ? SMP_AUTH_BONDING : 0),
                      SMP_MAX_KEY_SIZE, dist, dist};
    std::memcpy(smp.preq, req, 7);
    send_smp(conn, req, sizeof(req));
    smp.state = SMP_WAIT_RSP;
    arm_timeout(conn);
    return 0;
}

void bt_smp_cancel(bt_conn *conn) {
    if (conn->smp.state != SMP_IDLE) {
        uint8_t pdu[2] = {SMP_PAIRING_FAILED, SMP_ERR_UNSPECIFIED};
        send_smp(conn, pdu, sizeof(pdu));
        end_pairing(conn);
    }
}

void bt_smp_handle(bt_conn *conn, const uint8_t *pdu, size_t len) {
    bt_smp_t &smp = conn->smp;
    if (len == 0 || smp.timed_out) {
        return;
    }
    uint8_t op = pdu[0];
    if (op >= sizeof(SMP_LEN) || SMP_LEN[op] == 0) {
        uint8_t rsp[2] = {SMP_PAIRING_FAILED, SMP_ERR_CMD_NOT_SUPPORTED};
        send_smp(conn, rsp, sizeof(rsp));
        if (smp.state != SMP_IDLE) {
            end_pairing(conn);
            report_failed(conn, reason_to_err(SMP_ERR_CMD_NOT_SUPPORTED));
        }
        return;
    }
    if (len != SMP_LEN[op]) {
        if (op == SMP_PAIRING_FAILED) {
            return;  // no answer to a malformed failure
        }
        fail(conn, SMP_ERR_INVALID_PARAMS);
        return;
    }
    switch (op) {
        case SMP_PAIRING_REQ: on_pairing_req(conn, pdu); return;
        case SMP_PAIRING_RSP: on_pairing_rsp(conn, pdu); return;
        case SMP_PAIRING_CONFIRM: on_confirm(conn, pdu); return;
        case SMP_PAIRING_RANDOM: on_random(conn, pdu); return;
        case SMP_PAIRING_FAILED:
            if (smp.state != SMP_IDLE) {
                end_pairing(conn);
                report_failed(conn, reason_to_err(pdu[1]));
            }
            return;
        case SMP_SECURITY_REQ: on_security_req(conn, pdu); return;
        default: on_key(conn, pdu); return;
    }
}

void bt_smp_handle_enc(bt_conn *conn, const uint8_t *body, size_t len) {
    bt_smp_t &smp = conn->smp;
    if (!is_central(conn) && len == 18) {
        // The central's request: EDIV, Rand, SKDm.
        uint8_t answer[9] = {0};
        if (smp.enc != ENC_IDLE || !key_for_request(conn, (uint16_t)bt_get_le(body, 2), bt_get_le(body + 2, 8),
                                                     smp.enc_key)) {
            answer[0] = HCI_ERR_PIN_OR_KEY_MISSING;
            send_enc(conn, answer, sizeof(answer));
            encryption_failed(conn, BT_SECURITY_ERR_PIN_OR_KEY_MISSING);
            return;
        }
        std::memcpy(smp.skd, body + 10, 8);
        sys_csrand_get(smp.skd + 8, 8);
        std::memcpy(answer + 1, smp.skd + 8, 8);
        set_enc(conn, ENC_WAIT_PROOF);
        send_enc(conn, answer, sizeof(answer));
    } else if (!is_central(conn) && len == 16 && smp.enc == ENC_WAIT_PROOF) {
        uint8_t want[16], result[17] = {0};
        session_proof(conn, 0x00, want);
        if (std::memcmp(want, body, 16) != 0) {
            result[0] = HCI_ERR_MIC_FAILURE;
            send_enc(conn, result, sizeof(result));
            set_enc(conn, ENC_IDLE);
            bt_conn_disconnect(conn, HCI_ERR_MIC_FAILURE);
            return;
        }
        session_proof(conn, 0xFF, result + 1);
        send_enc(conn, result, sizeof(result));
        encryption_done(conn);
    } else if (is_central(conn) && len == 9 && smp.enc == ENC_WAIT_ANSWER) {
        if (body[0] != 0) {
            encryption_failed(conn, BT_SECURITY_ERR_PIN_OR_KEY_MISSING);
            return;
        }
        std::memcpy(smp.skd + 8, body + 1, 8);
        uint8_t proof[16];
        session_proof(conn, 0x00, proof);
        set_enc(conn, ENC_WAIT_RESULT);
        send_enc(conn, proof, sizeof(proof));
    } else if (is_central(conn) && len == 17 && smp.enc == ENC_WAIT_RESULT) {
        uint8_t want[16];
        session_proof(conn, 0xFF, want);
        if (body[0] != 0 || std::memcmp(want, body + 1, 16) != 0) {
            set_enc(conn, ENC_IDLE);
            bt_conn_disconnect(conn, HCI_ERR_MIC_FAILURE);
            return;
        }
        encryption_done(conn);
    }
    // Anything else is out of turn and ignored, as a controller drops an
    // unexpected encryption PDU.
}
