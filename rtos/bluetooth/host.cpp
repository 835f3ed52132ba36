// The host's enabling, identity and name, advertising and scanning state, the
// vendor transmit-power command and the bond list. What the radio hears
// comes from the peer link's advertisers (link.cpp); with no peer
// advertising goes out unheard and scans report nothing.
#include <cstring>

#include "rtos/bluetooth/host_internal.h"
#include "rtos/bluetooth/link.h"
#include "rtos/device.h"

// Holds the host's own state: whether it is enabled, its name, what it advertises, how it scans
// and its transmit power. Changes to advertising or scanning are stored first and then announced
// to the link layer, which asks back through functions such as bt_scan_hears. Reports heard go
// into a small ring and reach the callbacks on the receive work queue, which bt_enable must have
// started. Identity and bonds live in bt_settings and are saved when they change.
const bt_addr_le_t bt_addr_le_any = {0, {{0, 0, 0, 0, 0, 0}}};

bool bt_addr_le_eq(const bt_addr_le_t *a, const bt_addr_le_t *b) {
    // The type counts too: the same six bytes as a public and as a random address are two
    // different devices.
    return a->type == b->type && std::memcmp(a->a.val, b->a.val, 6) == 0;
}

namespace {

bool enabled;
char device_name[CONFIG_BT_DEVICE_NAME_MAX + 1] = "Ferrolite";

// Advertising as the link layer will send it.
struct adv_state_t {
    bool on;
    bt_le_adv_param param;
    uint8_t ad[31];
    uint8_t ad_len;
    uint8_t sd[31];
    uint8_t sd_len;
} adv;

struct scan_state_t {
    bool on;
    bt_le_scan_param param;
    bt_le_scan_cb_t cb;
    int64_t start_ns;
    k_timer timeout;
    k_work timeout_work;
} scan;
sys_slist_t scan_cbs;

// Advertising reports heard, waiting for the receive work queue; one that
// finds the queue full is lost, as a controller short of buffers loses it.
struct scan_report_t {
    bt_le_scan_recv_info info;
    bt_addr_le_t addr;
    uint8_t data[31];
    uint8_t len;
};
constexpr int SCAN_REPORTS = 16;
scan_report_t reports[SCAN_REPORTS];
// The ring's oldest entry and its fill. Setting the count to 0 is enough to discard what waits.
int report_head, report_count;
k_work report_work;

int8_t tx_power_dbm;
net_buf cmd_buf;

// Packs [n] elements into [out] as AD structures; false past 31 bytes.
bool pack_ad(const bt_data *d, size_t n, uint8_t *out, uint8_t *out_len) {
    size_t len = 0;
    for (size_t i = 0; i < n; i++) {
        // Each element costs two bytes beyond its data, for length and type. After a 1-byte
        // element (3 bytes in all), 26 bytes of data just fit, since 3 + 2 + 26 = 31; 27 do not.
        if (len + 2 + d[i].data_len > 31) {
            return false;
        }
        // The length byte counts the type byte as well, hence one more than the data.
        out[len++] = (uint8_t)(d[i].data_len + 1);
        out[len++] = d[i].type;
        std::memcpy(out + len, d[i].data, d[i].data_len);
        len += d[i].data_len;
    }
    *out_len = (uint8_t)len;
    return true;
}

// Tells the link what goes on air now.
void announce_advertising() {
    if (!adv.on) {
        // A null frame tells the link that nothing is on air.
        ble_link_advertising(nullptr);
        return;
    }
    ble_adv_frame f = {};
    size_t count = 1;
    bt_addr_le_t id = bt_addr_le_any;
    bt_id_get(&id, &count);
    f.addr_type = id.type;
    std::memcpy(f.addr, id.a.val, 6);
    // The link layer's PDU types: 0 is connectable, 6 scannable only, 2 neither. The connectable
    // option is compared with its full mask because it may span several bits, and one of them
    // alone must not count.
    f.pdu_type = (adv.param.options & BT_LE_ADV_OPT_CONN) == BT_LE_ADV_OPT_CONN ? 0
                 : (adv.param.options & BT_LE_ADV_OPT_SCANNABLE)                 ? 6
                                                                                 : 2;
    f.interval_min = adv.param.interval_min;
    f.interval_max = adv.param.interval_max;
    f.tx_power = tx_power_dbm;
    // The frame is a local, but these pointers lead to the static adv state, so the packed data
    // remains in place after this call.
    f.ad = adv.ad;
    f.ad_len = adv.ad_len;
    f.sd = adv.sd;
    f.sd_len = adv.sd_len;
    ble_link_advertising(&f);
}

// The scan's time-out: scanning stops at once, the callbacks hear of it on
// the receive work queue.
void scan_timeout_work(k_work *) {
    for (sys_snode_t *n = sys_slist_peek_head(&scan_cbs); n != nullptr; n = n->next) {
        bt_le_scan_cb *cb = SYS_SLIST_CONTAINER(n, bt_le_scan_cb, node);
        if (cb->timeout != nullptr) {
            cb->timeout();
        }
    }
}

void scan_timed_out(k_timer *) {
    scan.on = false;
    // Reports still waiting are dropped with the scan, so none is delivered after the time-out.
    report_count = 0;
    k_work_submit_to_queue(&bt_rx_work_q, &scan.timeout_work);
}

void report_work_handler(k_work *) {
    // Checked again for every report, since a callback may stop the scan; the reports left are
    // then discarded.
    while (report_count > 0 && scan.on) {
        // Copied out before the slot is released, because a new report may overwrite it while the
        // callbacks run.
        scan_report_t r = reports[report_head];
        report_head = (report_head + 1) % SCAN_REPORTS;
        report_count--;
        // The stored info still holds the pointer it came with, so it is aimed at the copy here.
        // Callbacks must copy the address if they want it later.
        r.info.addr = &r.addr;
        net_buf_simple buf = {r.data, r.len};
        for (sys_snode_t *n = sys_slist_peek_head(&scan_cbs); n != nullptr; n = n->next) {
            bt_le_scan_cb *cb = SYS_SLIST_CONTAINER(n, bt_le_scan_cb, node);
            if (cb->recv != nullptr) {
                // Set afresh for every callback, since one may have moved the buffer's start or
                // length while parsing.
                buf = {r.data, r.len};
                cb->recv(&r.info, &buf);
            }
        }
        if (scan.cb != nullptr) {
            buf = {r.data, r.len};
            scan.cb(&r.addr, r.info.rssi, r.info.adv_type, &buf);
        }
    }
    report_count = scan.on ? report_count : 0;
}

}  // namespace

// --- enabling, identity, name ----------------------------------------------------------------

int bt_enable(bt_ready_cb_t cb) {
    if (enabled) {
        return -EALREADY;
    }
    // The queue, timer and work items are made ready before the flag is set, since scanning and
    // advertising are let through by that flag alone.
    k_work_queue_start(&bt_rx_work_q, "BT RX WQ", -8);
    k_timer_init(&scan.timeout, scan_timed_out, nullptr);
    k_work_init(&scan.timeout_work, scan_timeout_work);
    k_work_init(&report_work, report_work_handler);
    enabled = true;
    if (cb != nullptr) {
        // Called before bt_enable returns, in the caller's own context. A second bt_enable returns
        // -EALREADY and doesn't call it.
        cb(0);
    }
    return 0;
}

bool bt_is_ready() { return enabled; }

int settings_load() {
    bt_settings_read();
    return 0;
}

void bt_id_get(bt_addr_le_t *addrs, size_t *count) {
    // On entry count is the room in addrs, on return the number of identities held, 0 or 1. With a
    // count of 0 nothing is written, but the number still comes back.
    size_t have = bt_settings.has_identity ? 1 : 0;
    if (*count > 0 && have > 0) {
        addrs[0] = bt_settings.identity;
    }
    *count = have;
}

int bt_id_create(bt_addr_le_t *addr, uint8_t *irk) {
    // There is one identity, and it is not replaced once made.
    if (bt_settings.has_identity) {
        return -ENOMEM;
    }
    bt_addr_le_t id = {BT_ADDR_LE_RANDOM, {}};
    // A null or placeholder address asks for a random one, which is handed back through addr if
    // that was given. A real address is taken as it is.
    if (addr != nullptr && !bt_addr_le_eq(addr, &bt_addr_le_any)) {
        id = *addr;
    } else {
        sys_csrand_get(id.a.val, 6);
        id.a.val[5] |= 0xC0;  // a random static address has its two top bits set
    }
    bt_settings.identity = id;
    if (irk != nullptr) {
        std::memcpy(bt_settings.irk, irk, 16);
    } else {
        sys_csrand_get(bt_settings.irk, 16);
    }
    bt_settings.has_identity = true;
    bt_settings_save();
    if (addr != nullptr) {
        *addr = id;
    }
    return 0;
}

const char *bt_get_name() { return device_name; }

int bt_set_name(const char *name) {
    size_t len = std::strlen(name);
    // Too long a name leaves the old one in place. The copy takes len + 1 bytes so the terminator
    // comes along.
    if (len > CONFIG_BT_DEVICE_NAME_MAX) {
        return -ENOMEM;
    }
    std::memcpy(device_name, name, len + 1);
    return 0;
}

// --- advertising -----------------------------------------------------------------------------

int bt_le_adv_start(const bt_le_adv_param *param, const bt_data *ad, size_t ad_len, const bt_data *sd,
                    size_t sd_len) {
    if (!enabled) {
        return -EAGAIN;
    }
    if (adv.on) {
        return -EALREADY;
    }
    // In steps of 0.625 ms the smallest interval, 0x20, is 20 ms.
    if (param == nullptr || param->interval_min < 0x20 || param->interval_min > param->interval_max ||
        param->interval_max > 0xFFFFFF) {
        return -EINVAL;
    }
    // Built aside and copied over only once both payloads fit, so a refused call leaves the
    // current state unharmed.
    adv_state_t next = {};
    if (!pack_ad(ad, ad_len, next.ad, &next.ad_len) || !pack_ad(sd, sd == nullptr ? 0 : sd_len, next.sd, &next.sd_len)) {
        return -EINVAL;
    }
    next.param = *param;
    next.on = true;
    adv = next;
    announce_advertising();
    return 0;
}

int bt_le_adv_stop() {
    if (adv.on) {
        // The flag goes down first because announce_advertising decides by it what to tell the
        // link.
        adv.on = false;
        announce_advertising();
    }
    return 0;
}

bool bt_adv_connectable() { return adv.on && (adv.param.options & BT_LE_ADV_OPT_CONN) == BT_LE_ADV_OPT_CONN; }

void bt_adv_taken_by_link() {
    // A connection uses up the advertising; the application has to start it again if it wants to
    // be found.
    adv.on = false;
    announce_advertising();
}

void bt_adv_announce() { announce_advertising(); }

// --- HCI ---------------------------------------------------------------------------------

net_buf *bt_hci_cmd_alloc(k_timeout_t) {
    // There is a single command buffer and no waiting: the time-out is ignored, and nullptr comes
    // back while an earlier command still holds it.
    if (cmd_buf.in_use) {
        return nullptr;
    }
    cmd_buf.in_use = true;
    cmd_buf.len = 0;
    return &cmd_buf;
}

void *net_buf_add(net_buf *buf, size_t len) {
    // Returns the start of the added space for the caller to fill. The caller must keep the total
    // within the buffer.
    void *p = buf->data + buf->len;
    buf->len = (uint16_t)(buf->len + len);
    return p;
}

void net_buf_unref(net_buf *buf) {
    if (buf != nullptr) {
        // There is no count, so one call frees the buffer whoever else still points to it.
        buf->in_use = false;
    }
}

int bt_hci_cmd_send_sync(uint16_t opcode, net_buf *buf, net_buf **rsp) {
    int err = 0;
    // The vendor command: handle type, handle (2 bytes), power in dBm. The
    // controller keeps the power within what its radio can do.
    if (opcode == BT_HCI_OP_VS_WRITE_TX_POWER_LEVEL && buf->len == 4) {
        int8_t p = (int8_t)buf->data[3];
        // Clamped to -40 to 8 dBm: a request for 20 sets 8, and -50 sets -40.
        tx_power_dbm = p < -40 ? -40 : p > 8 ? 8 : p;
    } else {
        err = -EIO;
    }
    // The command's buffer is reused, emptied, as the response, and the caller must release it
    // before another can be allocated. On an error, or if no response is wanted, it is released
    // here and rsp stays unset.
    if (rsp != nullptr && err == 0) {
        buf->len = 0;
        *rsp = buf;
    } else {
        net_buf_unref(buf);
    }
    return err;
}

int8_t bt_hci_tx_power() { return tx_power_dbm; }

// --- scanning ----------------------------------------------------------------------------

int bt_le_scan_cb_register(bt_le_scan_cb *cb) {
    for (sys_snode_t *n = sys_slist_peek_head(&scan_cbs); n != nullptr; n = n->next) {
        // Linking the same node twice would turn the list into a loop.
        if (n == &cb->node) {
            return -EEXIST;
        }
    }
    sys_slist_append(&scan_cbs, &cb->node);
    return 0;
}

int bt_le_scan_start(const bt_le_scan_param *param, bt_le_scan_cb_t cb) {
    if (!enabled) {
        return -EAGAIN;
    }
    if (scan.on) {
        return -EALREADY;
    }
    // In steps of 0.625 ms this allows 2.5 ms to 10.24 s, with a window no longer than the
    // interval.
    if (param->interval < 4 || param->interval > 0x4000 || param->window < 4 || param->window > 0x4000 ||
        param->window > param->interval) {
        return -EINVAL;
    }
    scan.param = *param;
    scan.cb = cb;
    scan.on = true;
    scan.start_ns = rtos_now();
    report_count = 0;
    // In units of 10 ms; 0 scans until bt_le_scan_stop.
    if (param->timeout != 0) {
        k_timer_start(&scan.timeout, K_MSEC((int64_t)param->timeout * 10), K_NO_WAIT);
    }
    ble_link_radio_changed();
    return 0;
}

int bt_le_scan_stop() {
    // Also the answer when the time-out has already ended the scan.
    if (!scan.on) {
        return -EALREADY;
    }
    scan.on = false;
    report_count = 0;
    k_timer_stop(&scan.timeout);
    ble_link_radio_changed();
    return 0;
}

bool bt_scan_hears(bool *active) {
    if (!scan.on) {
        return false;
    }
    // Inside a window: the first [window] of every [interval] from the start.
    int64_t unit = 625000;
    // An interval of 96 is 60 ms and a window of 48 is 30 ms. At 70 ms the scan is 10 ms into its
    // second interval and hears; at 100 ms it is 40 ms in and does not. Equal values leave no gap.
    int64_t into = (rtos_now() - scan.start_ns) % ((int64_t)scan.param.interval * unit);
    *active = scan.param.type == BT_LE_SCAN_TYPE_ACTIVE;
    return into < (int64_t)scan.param.window * unit;
}

bool bt_scanning() { return scan.on; }

void bt_scan_report(const bt_le_scan_recv_info *info, const bt_addr_le_t *addr, const uint8_t *data, uint8_t len) {
    if (!scan.on || report_count == SCAN_REPORTS) {
        return;
    }
    // The next free place, wrapping round: with the head at 14 and 3 waiting, it is 17 % 16 = 1.
    scan_report_t &r = reports[(report_head + report_count) % SCAN_REPORTS];
    r.info = *info;
    r.addr = *addr;
    r.len = len > sizeof(r.data) ? (uint8_t)sizeof(r.data) : len;
    std::memcpy(r.data, data, r.len);
    report_count++;
    k_work_submit_to_queue(&bt_rx_work_q, &report_work);
}

// --- bonds ---------------------------------------------------------------------------------

void bt_foreach_bond(uint8_t id, void (*func)(const bt_bond_info *info, void *user_data), void *user_data) {
    if (id != 0) {
        return;
    }
    for (const bt_keys_t &k : bt_settings.bonds) {
        if (k.used) {
            // Built on the stack for each call, so the callback must copy the address if it wants
            // to keep it.
            bt_bond_info info = {k.addr};
            func(&info, user_data);
        }
    }
}

bool bt_keys_find(const bt_addr_le_t *addr) {
    for (const bt_keys_t &k : bt_settings.bonds) {
        if (k.used && bt_addr_le_eq(&k.addr, addr)) {
            return true;
        }
    }
    return false;
}

int bt_unpair(uint8_t id, const bt_addr_le_t *addr) {
    if (id != 0) {
        return -EINVAL;
    }
    bool changed = false;
    for (bt_keys_t &k : bt_settings.bonds) {
        // A null address removes every bond.
        if (k.used && (addr == nullptr || bt_addr_le_eq(&k.addr, addr))) {
            // Copied first, because the entry is wiped before the attribute database is told. By
            // then bt_keys_find no longer knows the peer, so a link still up loses its
            // configurations when it ends.
            bt_addr_le_t peer = k.addr;
            std::memset(&k, 0, sizeof(k));
            bt_gatt_bond_deleted(&peer);
            changed = true;
        }
    }
    // Saved once after the loop, and not at all if nothing matched, which still counts as success.
    return changed ? bt_settings_save() : 0;
}

// --- test interface ------------------------------------------------------------------------

void bt_host_reset_for_test() {
    enabled = false;
    std::strcpy(device_name, "Ferrolite");
    adv = {};
    // The timer is set up by bt_enable, so it is touched only if a scan is running, which proves
    // that happened.
    if (scan.on) {
        k_timer_stop(&scan.timeout);
    }
    scan.on = false;
    scan.cb = nullptr;
    report_head = report_count = 0;
    sys_slist_init(&scan_cbs);
    tx_power_dbm = 0;
    cmd_buf.in_use = false;
    bt_settings_reset_for_test();
    ble_link_reset_for_test();
    bt_conn_reset_for_test();
    bt_gatt_reset_for_test();
    bt_att_reset_for_test();
}
