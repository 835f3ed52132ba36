// The Bluetooth LE host stand-in and _bleio's pure helpers: stored keys in the
// "storage" partition (a cut write loses only the last change, garbage reads
// as nothing stored), the attribute database's handles and readers, the
// advertising-data splitter and the scan prefix matcher.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "ports/zephyr-fl/common-hal/_bleio/Adapter.h"
#include "rtos/bluetooth/bluetooth.h"
#include "rtos/bluetooth/host_internal.h"
#include "rtos/flash.h"
#include "shared-module/_bleio/ScanEntry.h"

namespace {

class Host : public testing::Test {
protected:
    void SetUp() override {
        rtos_kernel_reset_for_test();
        rtos_flash_detach_for_test();
        rtos_flash_set_strict(true);
        bt_host_reset_for_test();
    }
    void TearDown() override {
        rtos_flash_cut_power_at(0, RTOS_FLASH_CUT_FREEZE);
        rtos_flash_set_strict(false);
        rtos_flash_detach_for_test();
    }
    // The host as after a restart: state dropped, then loaded from flash.
    void restart() {
        bt_host_reset_for_test();
        ASSERT_EQ(bt_enable(nullptr), 0);
        settings_load();
    }
    static bt_addr_le_t peer(uint8_t n) { return {BT_ADDR_LE_RANDOM, {{n, 2, 3, 4, 5, 0xC6}}}; }
    static void add_bond(const bt_addr_le_t &addr) {
        for (bt_keys_t &k : bt_settings.bonds) {
            if (!k.used) {
                k = {};
                k.used = true;
                k.addr = addr;
                k.ltk[0] = addr.a.val[0];
                ASSERT_EQ(bt_settings_save(), 0);
                return;
            }
        }
        FAIL() << "no room";
    }
    // Reads identity 0 into [id]; false when the host has none.
    static bool identity(bt_addr_le_t *id) {
        size_t count = 1;
        bt_id_get(id, &count);
        return count == 1;
    }
    static int bond_count() {
        int n = 0;
        bt_foreach_bond(0, [](const bt_bond_info *, void *p) { ++*static_cast<int *>(p); }, &n);
        return n;
    }
};

TEST_F(Host, IdentityAndBondsSurviveARestart) {
    restart();
    bt_addr_le_t id, again;
    EXPECT_FALSE(identity(&id));
    ASSERT_EQ(bt_id_create(nullptr, nullptr), 0);
    EXPECT_EQ(bt_id_create(nullptr, nullptr), -ENOMEM);
    ASSERT_TRUE(identity(&id));
    EXPECT_EQ(id.a.val[5] & 0xC0, 0xC0);  // random static
    add_bond(peer(1));
    add_bond(peer(2));
    restart();
    ASSERT_TRUE(identity(&again));
    EXPECT_TRUE(bt_addr_le_eq(&id, &again));
    EXPECT_EQ(bond_count(), 2);
    bt_addr_le_t p1 = peer(1);
    EXPECT_EQ(bt_unpair(0, &p1), 0);
    restart();
    EXPECT_EQ(bond_count(), 1);
}

TEST_F(Host, ManySavesWrapAroundThePartitionHalves) {
    restart();
    ASSERT_EQ(bt_id_create(nullptr, nullptr), 0);
    for (int i = 0; i < 600; i++) {
        bt_settings.bonds[0].used = true;
        bt_settings.bonds[0].addr = peer((uint8_t)i);
        ASSERT_EQ(bt_settings_save(), 0) << i;
    }
    restart();
    ASSERT_EQ(bond_count(), 1);
    bt_addr_le_t last = peer((uint8_t)599);
    EXPECT_TRUE(bt_keys_find(&last));
}

TEST_F(Host, ACutWriteLosesOnlyTheLastChange) {
    restart();
    ASSERT_EQ(bt_id_create(nullptr, nullptr), 0);
    add_bond(peer(1));
    // Every operation of the next save is cut in turn: the state read back is
    // the one before it or the one after it, never anything else.
    for (uint64_t n = 1; n <= 3; n++) {
        restart();
        rtos_flash_reset_operation_count();
        rtos_flash_cut_power_at(n, RTOS_FLASH_CUT_FREEZE);
        add_bond(peer((uint8_t)(10 + n)));
        rtos_flash_cut_power_at(0, RTOS_FLASH_CUT_FREEZE);
        restart();
        bt_addr_le_t p1 = peer(1), id;
        EXPECT_TRUE(bt_keys_find(&p1)) << n;
        EXPECT_TRUE(identity(&id)) << n;
        bt_unpair(0, nullptr);
        add_bond(peer(1));
    }
}

TEST_F(Host, GarbageInThePartitionReadsAsNothingStored) {
    const flash_area *fa;
    ASSERT_EQ(flash_area_open(FLASH_AREA_ID_storage, &fa), 0);
    std::vector<uint8_t> junk(FLASH_AREA_SIZE_storage);
    for (size_t i = 0; i < junk.size(); i++) {
        junk[i] = (uint8_t)(i * 7 + 3);
    }
    ASSERT_EQ(flash_area_write(fa, 0, junk.data(), junk.size()), 0);
    restart();
    bt_addr_le_t id, again;
    EXPECT_FALSE(identity(&id));
    EXPECT_EQ(bond_count(), 0);
    // A fresh identity is stored over the garbage and read back.
    ASSERT_EQ(bt_id_create(nullptr, nullptr), 0);
    ASSERT_TRUE(identity(&id));
    restart();
    ASSERT_TRUE(identity(&again));
    EXPECT_TRUE(bt_addr_le_eq(&id, &again));
}

// --- attribute database --------------------------------------------------------------------------

bt_uuid_16 u16(uint16_t v) { return {{BT_UUID_TYPE_16}, v}; }

TEST_F(Host, HandlesFollowRegistrationOrderAndReadersServeTheWireForms) {
    static bt_uuid_16 svc_uuid = u16(0x180F), chr_uuid = u16(0x2A19);
    static bt_gatt_chrc chrc = {&chr_uuid.uuid, 0, BT_GATT_CHRC_READ | BT_GATT_CHRC_NOTIFY};
    static bt_gatt_attr attrs_a[2] = {
        {&bt_uuid_gatt_primary.uuid, bt_gatt_attr_read_service, nullptr, &svc_uuid, 0, BT_GATT_PERM_READ, 0},
        {&bt_uuid_gatt_chrc.uuid, bt_gatt_attr_read_chrc, nullptr, &chrc, 0, BT_GATT_PERM_READ, 0},
    };
    static bt_gatt_attr attrs_b[1] = {
        {&bt_uuid_gatt_primary.uuid, bt_gatt_attr_read_service, nullptr, &svc_uuid, 0, BT_GATT_PERM_READ, 0},
    };
    bt_gatt_service a = {attrs_a, 2, {}}, b = {attrs_b, 1, {}};
    ASSERT_EQ(bt_gatt_service_register(&a), 0);
    ASSERT_EQ(bt_gatt_service_register(&b), 0);
    EXPECT_EQ(bt_gatt_service_register(&b), -EALREADY);
    EXPECT_EQ(attrs_a[0].handle, 1);
    EXPECT_EQ(attrs_a[1].handle, 2);
    EXPECT_EQ(attrs_b[0].handle, 3);
    uint8_t out[32];
    ASSERT_EQ(bt_gatt_attr_read_chrc(nullptr, &attrs_a[1], out, sizeof(out), 0), 5);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{0x12, 0x03, 0x00, 0x19, 0x2A}));
    EXPECT_EQ(bt_gatt_attr_read_service(nullptr, &attrs_a[0], out, sizeof(out), 3), BT_GATT_ERR(BT_ATT_ERR_INVALID_OFFSET));
    EXPECT_EQ(bt_gatt_attr_read_service(nullptr, &attrs_a[0], out, 1, 1), 1);
    EXPECT_EQ(out[0], 0x18);
    // Unregistered, its handles are free for the next registration.
    ASSERT_EQ(bt_gatt_service_unregister(&b), 0);
    EXPECT_EQ(bt_gatt_service_unregister(&b), -ENOENT);
    ASSERT_EQ(bt_gatt_service_register(&b), 0);
    EXPECT_EQ(attrs_b[0].handle, 3);
}

// Client configuration per peer: a bonded peer's kept from link to link,
// holding once the new link has the security its writing takes; others'
// cleared with their link; a deleted bond's cleared once its link is gone;
// one made from a private address moved to the identity the peer gives.
TEST_F(Host, ClientConfigurationsAcrossLinks) {
    restart();
    static bt_uuid_16 svc_uuid = u16(0x180F);
    static bt_gatt_ccc_managed_user_data ccc;
    ccc = {};
    static bt_gatt_attr attrs[2] = {
        {&bt_uuid_gatt_primary.uuid, bt_gatt_attr_read_service, nullptr, &svc_uuid, 0, BT_GATT_PERM_READ, 0},
        {&bt_uuid_gatt_ccc.uuid, bt_gatt_attr_read_ccc, bt_gatt_attr_write_ccc, &ccc, 0,
         BT_GATT_PERM_READ | BT_GATT_PERM_WRITE_ENCRYPT, 0},
    };
    bt_gatt_service svc = {attrs, 2, {}};
    ASSERT_EQ(bt_gatt_service_register(&svc), 0);
    add_bond(peer(1));
    auto link = [](const bt_addr_le_t &addr, bt_security_t sec) {
        bt_conn *c = bt_conn_alloc();
        c->peer = c->air = addr;
        c->state = BT_CONN_STATE_CONNECTED;
        c->sec = sec;
        return c;
    };
    auto value = [](bt_conn *c) {
        uint8_t v[2] = {};
        bt_gatt_attr_read_ccc(c, &attrs[1], v, 2, 0);
        return v[0] | v[1] << 8;
    };
    auto subscribe = [](bt_conn *c) {
        static const uint8_t notify[2] = {1, 0};
        return bt_gatt_attr_write_ccc(c, &attrs[1], notify, 2, 0, 0);
    };
    auto end = [](bt_conn *c) {
        c->state = BT_CONN_STATE_DISCONNECTED;
        bt_gatt_link_ended(c);
        bt_conn_unref(c);
    };
    bt_conn *bonded = link(peer(1), BT_SECURITY_L2), *other = link(peer(2), BT_SECURITY_L2);
    ASSERT_EQ(subscribe(bonded), 2);
    ASSERT_EQ(subscribe(other), 2);
    end(bonded);
    end(other);
    EXPECT_EQ(ccc.value, 1);  // the bonded peer's remains
    bonded = link(peer(1), BT_SECURITY_L1);
    other = link(peer(2), BT_SECURITY_L2);
    EXPECT_EQ(value(bonded), 0);  // not before the link is encrypted
    bonded->sec = BT_SECURITY_L2;
    EXPECT_EQ(value(bonded), 1);
    EXPECT_EQ(value(other), 0);
    bt_addr_le_t p1 = peer(1);
    ASSERT_EQ(bt_unpair(0, &p1), 0);
    EXPECT_EQ(value(bonded), 1);  // its link is still up
    end(bonded);
    EXPECT_EQ(ccc.value, 0);
    // A bond deleted while its peer is away takes the peer's along.
    add_bond(peer(4));
    bt_conn *away = link(peer(4), BT_SECURITY_L2);
    ASSERT_EQ(subscribe(away), 2);
    end(away);
    bt_addr_le_t p4 = peer(4);
    ASSERT_EQ(bt_unpair(0, &p4), 0);
    EXPECT_EQ(ccc.value, 0);

    bt_addr_le_t rpa = {BT_ADDR_LE_RANDOM, {{1, 2, 3, 4, 5, 0x45}}}, id = peer(3);
    bt_conn *fresh = link(rpa, BT_SECURITY_L2);
    ASSERT_EQ(subscribe(fresh), 2);
    bt_gatt_identity_resolved(&rpa, &id);
    fresh->peer = id;
    EXPECT_EQ(value(fresh), 1);
    end(fresh);
    EXPECT_EQ(ccc.value, 0);  // no bond for the identity: cleared with the link
    end(other);
}

// --- advertising data and the prefix matcher -------------------------------------------------

TEST(BleioAdvData, SplitterTable) {
    struct case_t {
        std::vector<uint8_t> raw;
        std::vector<std::pair<uint8_t, std::vector<uint8_t>>> want;  // empty: refused
    } cases[] = {
        {{0x02, 0x01, 0x06, 0x00, 0x03, 0x03, 0x0F, 0x18}, {{0x01, {0x06}}, {0x03, {0x0F, 0x18}}}},
        {{0x05, 0xFF, 0x01, 0x02}, {}},
        {{}, {}},
        {{0x00, 0x00, 0x00}, {}},
        {{0x01, 0x09}, {{0x09, {}}}},
        {{0x02, 0x01}, {}},
    };
    for (const case_t &c : cases) {
        bt_data out[16];
        uint8_t storage[31];
        size_t n = bleio_parse_adv_data(c.raw.data(), c.raw.size(), out, 16, storage, sizeof(storage));
        ASSERT_EQ(n, c.want.size());
        for (size_t i = 0; i < n; i++) {
            EXPECT_EQ(out[i].type, c.want[i].first);
            EXPECT_EQ(std::vector<uint8_t>(out[i].data, out[i].data + out[i].data_len), c.want[i].second);
        }
    }
    // More structures than elements, or payloads past the storage: refused.
    const uint8_t three[] = {0x01, 0x09, 0x01, 0x09, 0x02, 0x09, 0x41};
    bt_data out[16];
    uint8_t storage[31];
    EXPECT_EQ(bleio_parse_adv_data(three, sizeof(three), out, 2, storage, sizeof(storage)), 0u);
    EXPECT_EQ(bleio_parse_adv_data(three, sizeof(three), out, 3, storage, 0), 0u);
    EXPECT_EQ(bleio_parse_adv_data(three, sizeof(three), out, 3, storage, 1), 3u);
}

TEST(BleioScanMatcher, PrefixTable) {
    const std::vector<uint8_t> p = {0x02, 0x01, 0x06, 0x05, 0x09, 0x54, 0x65, 0x73, 0x74};
    struct case_t {
        std::vector<uint8_t> payload, prefixes;
        bool all, any;
    } cases[] = {
        {p, {0x02, 0x09, 0x54}, true, true},
        {p, {0x06, 0x09, 0x54, 0x65, 0x73, 0x74, 0x21}, false, false},
        {p, {0x02, 0x09, 0x54, 0x02, 0xFF, 0x00}, false, true},
        {p, {}, true, true},
        {{}, {}, true, true},
        {{}, {0x02, 0x09, 0x54}, false, false},
        {p, {0x00}, true, true},
        {{0x00, 0x02, 0x09, 0x54}, {0x00}, false, false},
        {{0x00, 0x02, 0x09, 0x54}, {0x02, 0x09, 0x54}, false, false},
        {p, {0x02, 0x01}, false, false},                                   // entry cut short by the list's end
        {{0x02, 0x01, 0x06, 0x09, 0x09, 0x54}, {0x02, 0x09, 0x54}, false, false},  // structure past the payload
        {p, {0x01, 0x09, 0x01, 0x01}, true, true},
    };
    for (const case_t &c : cases) {
        EXPECT_EQ(bleio_scanentry_data_matches(c.payload.data(), c.payload.size(), c.prefixes.data(), c.prefixes.size(), false), c.all);
        EXPECT_EQ(bleio_scanentry_data_matches(c.payload.data(), c.payload.size(), c.prefixes.data(), c.prefixes.size(), true), c.any);
    }
}

}  // namespace

// The security manager's c1 and s1 at the Core specification's sample data
// (octets least significant first, as the host keeps them).
TEST(BluetoothSmp, ConfirmAndShortTermKeyAtTheSampleData) {
    auto le = [](const char *hex, uint8_t *out, size_t n) {
        for (size_t i = 0; i < n; i++) {
            unsigned v;
            std::sscanf(hex + 2 * (n - 1 - i), "%2x", &v);
            out[i] = (uint8_t)v;
        }
    };
    uint8_t k[16] = {}, r[16], preq[7], pres[7], out[16], want[16];
    le("5783D52156AD6F0E6388274EC6702EE0", r, 16);
    le("07071000000101", preq, 7);
    le("05000800000302", pres, 7);
    bt_addr_le_t ia = {BT_ADDR_LE_RANDOM, {}}, ra = {BT_ADDR_LE_PUBLIC, {}};
    le("A1A2A3A4A5A6", ia.a.val, 6);
    le("B1B2B3B4B5B6", ra.a.val, 6);
    bt_smp_c1(k, r, preq, pres, &ia, &ra, out);
    le("1E1E3FEF878988EAD2A74DC5BEF13B86", want, 16);
    EXPECT_EQ(0, std::memcmp(out, want, 16));

    uint8_t r1[16], r2[16];
    le("000F0E0D0C0B0A091122334455667788", r1, 16);
    le("010203040506070899AABBCCDDEEFF00", r2, 16);
    bt_smp_s1(k, r1, r2, out);
    le("9A1FE1F0E8B0F49B5B4216AE796DA062", want, 16);
    EXPECT_EQ(0, std::memcmp(out, want, 16));
}

// ah at the Core specification's sample data, and resolvable private
// addresses resolved with the identity keys stored with bonds.
TEST(BluetoothSmp, RandomAddressHashAtTheSampleData) {
    const uint8_t irk[16] = {0x9B, 0x7D, 0x39, 0x0A, 0xA6, 0x10, 0x10, 0x34,
                             0x05, 0xAD, 0xC8, 0x57, 0xA3, 0x34, 0x02, 0xEC};
    const uint8_t r[3] = {0x94, 0x81, 0x70};
    uint8_t hash[3];
    bt_smp_ah(irk, r, hash);
    EXPECT_EQ(hash[0], 0xAA);
    EXPECT_EQ(hash[1], 0xFB);
    EXPECT_EQ(hash[2], 0x0D);
}

TEST_F(Host, PrivateAddressesResolveToTheBondedIdentity) {
    restart();
    const bt_addr_le_t id = peer(7);
    add_bond(peer(1));  // a bond without an identity key
    add_bond(id);
    for (bt_keys_t &k : bt_settings.bonds) {
        if (bt_addr_le_eq(&k.addr, &id)) {
            k.has_irk = true;
            for (int i = 0; i < 16; i++) {
                k.irk[i] = (uint8_t)(0x10 + i);
            }
        }
    }
    ASSERT_EQ(bt_settings_save(), 0);
    restart();
    // An address made with the key: hash || prand, prand's top bits 01.
    uint8_t irk[16];
    for (int i = 0; i < 16; i++) {
        irk[i] = (uint8_t)(0x10 + i);
    }
    bt_addr_le_t rpa = {BT_ADDR_LE_RANDOM, {{0, 0, 0, 0x12, 0x34, 0x56}}};
    bt_smp_ah(irk, rpa.a.val + 3, rpa.a.val);
    bt_addr_le_t wrong_hash = rpa, static_addr = rpa, public_addr = rpa;
    wrong_hash.a.val[0] ^= 1;
    static_addr.a.val[5] |= 0xC0;
    public_addr.type = BT_ADDR_LE_PUBLIC;
    struct {
        const bt_addr_le_t *addr;
        bool resolves;
    } cases[] = {{&rpa, true}, {&wrong_hash, false}, {&static_addr, false}, {&public_addr, false}};
    for (auto &c : cases) {
        bt_addr_le_t got = bt_addr_le_any;
        EXPECT_EQ(bt_rpa_resolve(c.addr, &got), c.resolves);
        EXPECT_EQ(bt_addr_le_eq(&got, &id), c.resolves);
    }
    // Once the bond is gone the address resolves no more.
    ASSERT_EQ(bt_unpair(0, &id), 0);
    bt_addr_le_t got;
    EXPECT_FALSE(bt_rpa_resolve(&rpa, &got));
}
