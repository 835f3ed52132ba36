// The SPI bus record over the asynchronous layer (configuration slots, fill
// buffer, completion modes, pending exceptions, a record copied by value) and
// the SD card driver over it against the card model on an image file: start-up
// of each kind and its failures, block addresses, the CRC bytes of the frames,
// frames with a bad CRC refused by the card, CMD25 streaming, refused writes,
// and the bus left free after an exception.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ports/zephyr-fl/common-hal/microcontroller/Pin.h"
#include "ports/zephyr-fl/internal-modules/iobroker/iobroker.h"
#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "py/scheduler.h"
#include "shared/runtime/interrupt_char.h"
#include "rtos/kernel.h"
#include "rtos/nets.h"
#include "rtos/parts/sdcard.h"
#include "rtos/parts/spi_devices.h"
#include "rtos/spi.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/digitalio/DigitalInOutProtocol.h"
#include "shared-module/sdcardio/SDCard.h"
#include "supervisor/shared/main_loop.h"
#include "tests/unit/runtime_fixture.h"

namespace {

constexpr size_t BLOCK = 512;

uint8_t pattern(uint32_t block, size_t i) { return (uint8_t)(block * 7 + i * 13 + (i >> 8)); }

class Bus : public rt::Env {
protected:
    void SetUp() override {
        rt::Env::SetUp();
        port_heap_init();
        rtos_kernel_reset_for_test();
        nets_reset();
        rtos_gpio_reset_for_test();
        iobroker_reset_for_test();
        rtos_spi_reset_for_test();
        supervisor_set_vm_running(true);
        bus = kr_obj_malloc(busio_spi_obj_t, &busio_spi_type);
        common_hal_busio_spi_construct_from_device(bus, &rtos_spi_controllers[0]);
    }
    void TearDown() override {
        supervisor_set_vm_running(false);
        iobroker_reset_for_test();
        rtos_gpio_reset_for_test();
        rt::Env::TearDown();
    }
    void declare(bool immediate) { rtos_spi_declare(0, rtos_spi_setup{true, immediate, "spi0"}); }

public:
    busio_spi_obj_t *bus;
};

TEST_F(Bus, ConfigurationGoesToTheSlotNotInEffect) {
    async_spi_spi_obj_t &a = bus->async_spi;
    EXPECT_EQ(common_hal_busio_spi_get_frequency(bus), 100000u);
    EXPECT_EQ(a.config[0].operation, 0x0100);
    common_hal_busio_spi_configure(bus, 100000, 0, 0, 8);
    EXPECT_EQ(a.active_config, 0);
    common_hal_busio_spi_configure(bus, 4000000, 1, 1, 8);
    EXPECT_EQ(a.active_config, 1);
    EXPECT_EQ(a.config[1].operation, 0x0100 | SPI_MODE_CPOL | SPI_MODE_CPHA);
    common_hal_busio_spi_configure(bus, 100000, 0, 0, 8);
    EXPECT_EQ(a.active_config, 0);
    common_hal_busio_spi_configure(bus, 0, 0, 0, 9);
    EXPECT_EQ(common_hal_busio_spi_get_frequency(bus), 0u);
    EXPECT_EQ(a.config[a.active_config].operation, 9 << 5);
}

TEST_F(Bus, TransfersInBothCompletionModes) {
    spi_loopback_model loop;
    rtos_spi_attach(0, &loop, -1, false, "L");  // never selected: MISO idles high
    for (bool immediate : {false, true}) {
        rtos_spi_reset_for_test();
        declare(immediate);
        uint8_t out[300], in[300];
        for (size_t i = 0; i < sizeof out; i++) {
            out[i] = (uint8_t)i;
        }
        std::memset(in, 0, sizeof in);
        ASSERT_TRUE(common_hal_busio_spi_try_lock(bus));
        EXPECT_TRUE(common_hal_busio_spi_transfer(bus, out, in, sizeof in)) << immediate;
        EXPECT_EQ(in[299], 0xFF);
        EXPECT_TRUE(common_hal_busio_spi_read(bus, in, 10, 0x1FF & 0xFF));
        EXPECT_TRUE(common_hal_busio_spi_write(bus, out, 0));  // nothing reaches the driver
        rtos_spi_log_entry e[4];
        ASSERT_EQ(rtos_spi_log_read(0, e, 4, false), 2u);
        EXPECT_EQ(rtos_spi_log_bytes(0)[e[1].at + 9], 0xFF);  // the fill byte went out
        rtos_spi_log_read(0, e, 0, true);
        EXPECT_EQ(bus->async_spi.done, nullptr);  // nothing stays registered
        common_hal_busio_spi_unlock(bus);
    }
}

TEST_F(Bus, FillBufferGrowsAndAFailedAllocationMovesNothing) {
    declare(true);
    uint8_t in[16];
    EXPECT_TRUE(common_hal_busio_spi_read(bus, in, 4, 0xFF));
    EXPECT_EQ(bus->async_spi.fill_len, 4u);
    EXPECT_TRUE(common_hal_busio_spi_read(bus, in, 10, 0xFF));
    EXPECT_EQ(bus->async_spi.fill_len, 10u);
    EXPECT_TRUE(common_hal_busio_spi_read(bus, in, 4, 0x00));
    EXPECT_EQ(bus->async_spi.fill_len, 10u);
    rtos_spi_log_entry e[4];
    rtos_spi_log_read(0, e, 4, true);
    // A read longer than the port heap can give: false, no bus activity.
    static uint8_t big[8 * 1024 * 1024];
    EXPECT_FALSE(common_hal_busio_spi_read(bus, big, sizeof big, 0xFF));
    EXPECT_EQ(rtos_spi_log_read(0, e, 4, true), 0u);
    EXPECT_EQ(bus->async_spi.fill, nullptr);
}

TEST_F(Bus, WithoutTheAsynchronousEntryATransferFails) {
    declare(true);
    static const spi_driver_api no_async = {nullptr};
    static spi_device_data data = {&no_async};
    static device_state state;
    static const device dev = {"spi9", nullptr, &state, &data};
    common_hal_busio_spi_construct_from_device(bus, &dev);
    uint8_t b = 1;
    EXPECT_FALSE(common_hal_busio_spi_write(bus, &b, 1));
    EXPECT_EQ(bus->async_spi.result, -ENOTSUP);
}

TEST_F(Bus, PendingInterruptIsRaisedAfterTheTransferEnds) {
    declare(false);
    uint8_t out[200] = {};
    kr_sched_keyboard_interrupt();
    struct ctx_t {
        busio_spi_obj_t *bus;
        uint8_t *out;
    } ctx{bus, out};
    kr_obj_t exc = rt::catch_exc(
        [](void *p) {
            ctx_t *c = (ctx_t *)p;
            common_hal_busio_spi_write(c->bus, c->out, 200);
        },
        &ctx);
    ASSERT_NE(exc, KR_OBJ_NULL);
    EXPECT_EQ(rt::type_of(exc), &kr_type_KeyboardInterrupt);
    EXPECT_EQ(bus->async_spi.done, nullptr);
    rtos_spi_log_entry e[2];
    ASSERT_EQ(rtos_spi_log_read(0, e, 2, true), 1u);
    EXPECT_EQ(e[0].len, 200u);  // the whole transfer went out
}

TEST_F(Bus, RecordCopiedByValueWorksOn) {
    declare(false);
    uint8_t in[8];
    ASSERT_TRUE(common_hal_busio_spi_try_lock(bus));
    ASSERT_TRUE(common_hal_busio_spi_read(bus, in, 8, 0xFF));
    busio_spi_obj_t *copy = kr_obj_malloc(busio_spi_obj_t, &busio_spi_type);
    std::memcpy((void *)copy, (const void *)bus, sizeof *bus);
    std::memset((void *)bus, 0xA5, sizeof *bus);  // the original's memory is reused
    EXPECT_TRUE(common_hal_busio_spi_has_lock(copy));
    EXPECT_TRUE(common_hal_busio_spi_read(copy, in, 8, 0xFF));
    EXPECT_TRUE(common_hal_busio_spi_write(copy, in, 8));
}

// --- the SD card driver on the model ------------------------------------------------------------

class Card : public Bus {
protected:
    void SetUp() override {
        Bus::SetUp();
        declare(false);
        char name[] = "/tmp/sdcardio_test_XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        image = name;
    }
    void TearDown() override {
        delete model;
        model = nullptr;
        unlink(image.c_str());
        Bus::TearDown();
    }
    // An image of [blocks] patterned (or, [sparse], zero) blocks and a card of [kind] on it, chip select P1_10.
    void insert(sdcard_kind kind, uint32_t blocks, sdcard_options extra = {}, bool sparse = false) {
        FILE *f = std::fopen(image.c_str(), "wb");
        std::vector<uint8_t> b(BLOCK);
        if (sparse) {
            ASSERT_EQ(ftruncate(fileno(f), (off_t)blocks * BLOCK), 0);
        }
        for (uint32_t k = 0; k < blocks && !sparse; k++) {
            for (size_t i = 0; i < BLOCK; i++) {
                b[i] = pattern(k, i);
            }
            std::fwrite(b.data(), 1, BLOCK, f);
        }
        std::fclose(f);
        extra.kind = kind;
        extra.image = image;
        std::string error;
        model = sdcard_model::create(extra, &error);
        ASSERT_NE(model, nullptr) << error;
        rtos_spi_attach(0, model, net_find("P1_10"), false, "SD");
    }
public:
    std::vector<uint8_t> image_block(uint32_t block) {
        std::vector<uint8_t> b(BLOCK);
        FILE *f = std::fopen(image.c_str(), "rb");
        std::fseek(f, (long)block * BLOCK, SEEK_SET);
        EXPECT_EQ(std::fread(b.data(), 1, BLOCK, f), BLOCK);
        std::fclose(f);
        return b;
    }
protected:
    // Constructs the driver: the exception raised, or KR_OBJ_NULL.
    kr_obj_t construct() {
        card = kr_obj_malloc_with_finaliser(sdcardio_sdcard_obj_t, &sdcardio_SDCard_type);
        return rt::catch_exc(
            [](void *p) {
                Card *t = (Card *)p;
                common_hal_sdcardio_sdcard_construct(t->card, t->bus, KR_OBJ_FROM_PTR(&pin_P1_10), 8000000);
            },
            this);
    }
    // The commands the card received since the last look, as "CMD25" / "ACMD41".
    std::vector<std::string> commands() {
        std::vector<std::string> out;
        for (const sdcard_log_entry &e : model->log()) {
            out.push_back((e.app ? "ACMD" : "CMD") + std::to_string(e.cmd));
        }
        model->clear_log();
        return out;
    }
public:
    std::string image;
    sdcard_model *model = nullptr;
    sdcardio_sdcard_obj_t *card = nullptr;
};

using Cmds = std::vector<std::string>;

TEST_F(Card, EachKindStartsWithItsAddressingAndCapacity) {
    struct {
        sdcard_kind kind;
        uint32_t blocks;
        int cdv;
        uint32_t address_of_block_3;
    } cases[] = {
        {sdcard_kind::sdhc, 2048, 1, 3},
        {sdcard_kind::sdsc, 2048, 512, 3 * 512},
        {sdcard_kind::v1, 1000, 512, 3 * 512},
    };
    for (auto c : cases) {
        SetUp();
        insert(c.kind, c.blocks);
        ASSERT_EQ(construct(), KR_OBJ_NULL) << (int)c.kind;
        EXPECT_EQ(card->cdv, c.cdv);
        EXPECT_EQ(common_hal_sdcardio_sdcard_get_blockcount(card), c.blocks);
        EXPECT_EQ(card->baudrate, 8000000);
        // Every frame carried a good CRC7; the fixed frames carry the known bytes.
        for (const sdcard_log_entry &e : model->log()) {
            EXPECT_TRUE(e.crc_ok) << (int)e.cmd;
            uint8_t want = e.cmd == 0 ? 0x95 : e.cmd == 8 ? 0x87 : e.cmd == 55 ? 0x65 : 0;
            if (e.cmd == 41 && e.arg == 0x40000000) {
                want = 0x77;
            }
            if (want != 0) {
                EXPECT_EQ(e.crc, want) << (int)e.cmd;
            }
        }
        Cmds start = commands();
        EXPECT_EQ(start.front(), "CMD0");
        EXPECT_EQ(start.back(), "CMD16");
        uint8_t buf[BLOCK];
        ASSERT_EQ(sdcardio_sdcard_readblocks(KR_OBJ_FROM_PTR(card), buf, 3, 1), 0);
        EXPECT_EQ(buf[100], pattern(3, 100));
        ASSERT_EQ(model->log().size(), 1u);
        EXPECT_EQ(model->log()[0].cmd, 17);
        EXPECT_EQ(model->log()[0].arg, c.address_of_block_3);
        TearDown();
    }
    SetUp();
}

TEST_F(Card, StartUpFailuresGiveTheirMessages) {
    struct {
        sdcard_kind kind;
        void (*fault)(sdcard_options &);
        const char *message;
    } cases[] = {
        {sdcard_kind::sdhc, [](sdcard_options &o) { o.absent = true; }, "no SD card"},
        {sdcard_kind::sdhc, [](sdcard_options &o) { o.init_ns = 2000000000; }, "timeout waiting for v2 card"},
        {sdcard_kind::v1, [](sdcard_options &o) { o.init_ns = 2000000000; }, "timeout waiting for v1 card"},
        {sdcard_kind::sdhc, [](sdcard_options &o) { o.csd_structure_2 = true; }, "SD card CSD format not supported"},
    };
    for (auto c : cases) {
        SetUp();
        sdcard_options o;
        c.fault(o);
        insert(c.kind, 1024, o);
        kr_obj_t exc = construct();
        ASSERT_NE(exc, KR_OBJ_NULL);
        EXPECT_EQ(rt::type_of(exc), &kr_type_OSError);
        EXPECT_EQ(rt::message_of(exc), c.message);
        EXPECT_TRUE(common_hal_sdcardio_sdcard_deinited(card));
        EXPECT_TRUE(common_hal_mcu_pin_is_free(&pin_P1_10));  // the chip select was given back
        EXPECT_FALSE(common_hal_busio_spi_has_lock(bus));
        TearDown();
    }
    SetUp();
}

TEST_F(Card, ReadsAndWritesReachTheImage) {
    insert(sdcard_kind::sdhc, 2048);
    ASSERT_EQ(construct(), KR_OBJ_NULL);
    std::vector<uint8_t> buf(8 * BLOCK);
    ASSERT_EQ(sdcardio_sdcard_readblocks(KR_OBJ_FROM_PTR(card), buf.data(), 100, 8), 0);
    for (uint32_t k = 0; k < 8; k++) {
        EXPECT_EQ(buf[k * BLOCK + 77], pattern(100 + k, 77)) << k;
    }
    commands();
    for (size_t i = 0; i < buf.size(); i++) {
        buf[i] = (uint8_t)(i ^ 0x5A);
    }
    ASSERT_EQ(sdcardio_sdcard_writeblocks(KR_OBJ_FROM_PTR(card), buf.data(), 500, 8), 0);
    ASSERT_EQ(common_hal_sdcardio_sdcard_sync(card), 0);
    for (uint32_t k = 0; k < 8; k++) {
        EXPECT_EQ(image_block(500 + k), std::vector<uint8_t>(buf.begin() + k * BLOCK, buf.begin() + (k + 1) * BLOCK));
    }
    EXPECT_EQ(image_block(508)[0], pattern(508, 0));  // the next block untouched
    // Zero blocks: CMD18 and CMD12, nothing read.
    commands();
    ASSERT_EQ(sdcardio_sdcard_readblocks(KR_OBJ_FROM_PTR(card), buf.data(), 0, 0), 0);
    EXPECT_EQ(commands(), (Cmds{"CMD18", "CMD12"}));
}

// One byte-wise poll or block of the driver as the card answered it.
struct Transfer {
    int64_t t_ns;
    std::vector<uint8_t> out, in;
};

std::vector<Transfer> take_log() {
    static rtos_spi_log_entry e[4096];
    size_t n = rtos_spi_log_read(0, e, 4096, false);
    const uint8_t *bytes = rtos_spi_log_bytes(0);
    std::vector<Transfer> out;
    for (size_t i = 0; i < n; i++) {
        out.push_back({e[i].t_ns, std::vector<uint8_t>(bytes + e[i].at, bytes + e[i].at + e[i].len),
                       std::vector<uint8_t>(bytes + e[i].at + e[i].len, bytes + e[i].at + 2 * e[i].len)});
    }
    rtos_spi_log_read(0, e, 0, true);
    return out;
}

// What came in after the command frame beginning with [first], up to the next transfer of [until] bytes.
std::vector<uint8_t> answer_to(const std::vector<Transfer> &log, uint8_t first, size_t until) {
    std::vector<uint8_t> in;
    size_t i = 0;
    while (i < log.size() && !(log[i].out.size() == 6 && log[i].out[0] == first)) {
        i++;
    }
    for (i++; i < log.size() && log[i].in.size() != until; i++) {
        in.insert(in.end(), log[i].in.begin(), log[i].in.end());
    }
    return in;
}

TEST_F(Card, ResponseDelaysAndBusyTimeFollowTheCardsOptions) {
    struct {
        int ncr, nac;
        int64_t busy_ns;
    } cases[] = {{3, 5, 450000}, {1, 0, 0}, {8, 64, 2000000}};
    for (auto c : cases) {
        SetUp();
        sdcard_options o;
        o.ncr_bytes = c.ncr;
        o.nac_bytes = c.nac;
        o.busy_ns = c.busy_ns;
        insert(sdcard_kind::sdhc, 1024, o);
        ASSERT_EQ(construct(), KR_OBJ_NULL);
        take_log();
        std::vector<uint8_t> buf(BLOCK);
        kr_obj_t self = KR_OBJ_FROM_PTR(card);
        ASSERT_EQ(sdcardio_sdcard_readblocks(self, buf.data(), 7, 1), 0);
        // CMD17: NCR bytes of 0xFF, R1, NAC bytes of 0xFF, the start token.
        std::vector<uint8_t> expected(c.ncr, 0xFF);
        expected.push_back(0x00);
        expected.insert(expected.end(), c.nac, 0xFF);
        expected.push_back(0xFE);
        EXPECT_EQ(answer_to(take_log(), 0x40 | 17, BLOCK), expected) << c.ncr << " " << c.nac;
        ASSERT_EQ(sdcardio_sdcard_writeblocks(self, buf.data(), 9, 1), 0);
        // After the block's CRC and data response, 0x00 while the card is
        // busy: at least one byte, and up to busy_ns after the CRC's last byte.
        std::vector<Transfer> log = take_log();
        size_t i = 0;
        while (i < log.size() && !(log[i].out.size() == BLOCK)) {
            i++;
        }
        ASSERT_LT(i + 3, log.size());
        int64_t busy_until = log[i + 1].t_ns + 1000 + c.busy_ns;  // 8 MHz: a byte a microsecond
        ASSERT_EQ(log[i + 2].in.size(), 1u);
        EXPECT_EQ(log[i + 2].in[0] & 0x1F, 0x05);
        size_t zeros = 0;
        for (i += 3; i < log.size() && log[i].in == std::vector<uint8_t>{0x00}; i++, zeros++) {
            EXPECT_TRUE(zeros == 0 || log[i].t_ns < busy_until) << log[i].t_ns;
        }
        ASSERT_LT(i, log.size());
        EXPECT_GE(zeros, 1u);
        EXPECT_GE(log[i].t_ns, busy_until) << c.busy_ns;
        TearDown();
    }
    SetUp();
}

// One command frame sent to a started card by hand, its CRC byte right or
// with a bit flipped, and [tail] clocked after it: what came back after the frame.
std::vector<uint8_t> send_frame(Card *t, uint8_t cmd, uint32_t arg, bool bad_crc, const std::vector<uint8_t> &tail) {
    uint8_t frame[6] = {(uint8_t)(0x40 | cmd), (uint8_t)(arg >> 24), (uint8_t)(arg >> 16), (uint8_t)(arg >> 8),
                        (uint8_t)arg, 0};
    frame[5] = (uint8_t)((sdcard_crc7(frame, 5) << 1) | 1);
    if (bad_crc) {
        frame[5] ^= 0x10;
    }
    std::vector<uint8_t> out(frame, frame + 6);
    out.insert(out.end(), tail.begin(), tail.end());
    std::vector<uint8_t> in(out.size());
    EXPECT_TRUE(common_hal_busio_spi_try_lock(t->bus));
    digitalinout_set_value(t->card->cs, false);
    EXPECT_TRUE(common_hal_busio_spi_transfer(t->bus, out.data(), in.data(), out.size()));
    digitalinout_set_value(t->card->cs, true);
    common_hal_busio_spi_unlock(t->bus);
    return std::vector<uint8_t>(in.begin() + 6, in.end());
}

// A frame whose CRC7 is wrong is answered with the CRC error bit in R1 and
// not carried out; the same frame with its CRC right is, for contrast.
TEST_F(Card, FramesWithABadCrcAreRefusedAndNotCarriedOut) {
    std::vector<uint8_t> idle(8, 0xFF), reading(BLOCK + 8, 0xFF);
    std::vector<uint8_t> block(BLOCK + 12, 0xFF);
    block[2] = 0xFE;  // a single block's token, its data, a CRC, then time for the data response
    for (size_t i = 3; i < 3 + BLOCK; i++) {
        block[i] = 0x77;
    }
    struct {
        uint8_t cmd;
        uint32_t arg;
        const std::vector<uint8_t> *tail;
        // Whether the command took effect, from what came back and the card.
        bool (*done)(Card *t, const std::vector<uint8_t> &in);
    } cases[] = {
        {17, 5, &reading,  // a read: the start token and block 5 follow R1
         [](Card *, const std::vector<uint8_t> &in) {
             auto token = std::find(in.begin(), in.end(), 0xFE);
             if (in.end() - token < 1 + (ptrdiff_t)BLOCK) {
                 return false;
             }
             for (size_t i = 0; i < BLOCK; i++) {
                 if (token[1 + i] != pattern(5, i)) {
                     return false;
                 }
             }
             return true;
         }},
        {24, 6, &block,  // a write: the block lands in the image
         [](Card *t, const std::vector<uint8_t> &) { return t->image_block(6)[0] == 0x77; }},
        {0, 0, &idle,  // a reset: the card is idle again
         [](Card *t, const std::vector<uint8_t> &) {
             hw_json state;
             t->model->report(state);
             return !state["initialized"].get<bool>();
         }},
        {55, 0, &idle,  // an application command: the next CMD41 is ACMD41
         [](Card *t, const std::vector<uint8_t> &) {
             send_frame(t, 41, 0x40000000, false, std::vector<uint8_t>(8, 0xFF));
             return t->model->log().back().app;
         }},
    };
    for (auto c : cases) {
        for (bool bad : {true, false}) {
            SetUp();
            insert(sdcard_kind::sdhc, 1024);
            ASSERT_EQ(construct(), KR_OBJ_NULL);
            commands();
            std::vector<uint8_t> in = send_frame(this, c.cmd, c.arg, bad, *c.tail);
            ASSERT_FALSE(model->log().empty());
            const sdcard_log_entry &e = model->log().front();
            EXPECT_EQ(e.cmd, c.cmd);
            EXPECT_EQ(e.crc_ok, !bad) << (int)c.cmd;
            EXPECT_EQ(e.r1 & 0x08, bad ? 0x08 : 0) << (int)c.cmd;
            EXPECT_EQ(in[1], e.r1) << (int)c.cmd;  // after one NCR byte
            EXPECT_EQ(c.done(this, in), !bad) << (int)c.cmd << (bad ? " with a bad CRC" : "");
            TearDown();
        }
    }
    SetUp();
}

TEST_F(Card, ConsecutiveWritesStreamInOneCmd25) {
    insert(sdcard_kind::sdsc, 2048);
    ASSERT_EQ(construct(), KR_OBJ_NULL);
    commands();
    std::vector<uint8_t> buf(2 * BLOCK, 0x42);
    kr_obj_t self = KR_OBJ_FROM_PTR(card);
    ASSERT_EQ(sdcardio_sdcard_writeblocks(self, buf.data(), 10, 2), 0);
    ASSERT_EQ(sdcardio_sdcard_writeblocks(self, buf.data(), 12, 2), 0);
    EXPECT_EQ(commands(), (Cmds{"CMD25"}));
    EXPECT_TRUE(card->in_cmd25);
    EXPECT_EQ(card->next_block, 14u);
    ASSERT_EQ(sdcardio_sdcard_writeblocks(self, buf.data(), 20, 1), 0);
    EXPECT_EQ(commands(), (Cmds{"CMD25"}));  // the open write ended with the stop token first
    EXPECT_EQ(model->log().size(), 0u);
    ASSERT_EQ(common_hal_sdcardio_sdcard_sync(card), 0);
    EXPECT_FALSE(card->in_cmd25);
    ASSERT_EQ(common_hal_sdcardio_sdcard_sync(card), 0);
    EXPECT_EQ(commands(), Cmds{});
    EXPECT_EQ(image_block(13)[511], 0x42);
    EXPECT_EQ(image_block(20)[0], 0x42);
    EXPECT_EQ(image_block(14)[0], pattern(14, 0));
    EXPECT_EQ(image_block(20)[0], 0x42);
}

TEST_F(Card, RefusedWritesGiveEioAndLeaveTheImage) {
    insert(sdcard_kind::sdhc, 1024);
    ASSERT_EQ(construct(), KR_OBJ_NULL);
    kr_obj_t self = KR_OBJ_FROM_PTR(card);
    std::vector<uint8_t> buf(2 * BLOCK, 0x99);
    // A block the card refuses: write error data response.
    model->refuse_block(7, 1, true);
    EXPECT_EQ(sdcardio_sdcard_writeblocks(self, buf.data(), 6, 2), -EIO);
    EXPECT_FALSE(card->in_cmd25);
    EXPECT_EQ(image_block(7)[0], pattern(7, 0));
    // A write past the end: the card answers CMD25 with R1 0x40 and takes nothing.
    EXPECT_EQ(sdcardio_sdcard_writeblocks(self, buf.data(), 1024, 1), -EIO);
    EXPECT_EQ(model->log().back().r1, 0x40);
    // The card is usable afterwards.
    EXPECT_EQ(sdcardio_sdcard_writeblocks(self, buf.data(), 7, 1), 0);
    EXPECT_EQ(common_hal_sdcardio_sdcard_sync(card), 0);
    EXPECT_EQ(image_block(7)[0], 0x99);
    // A read past the end: R1 0x40, no data token.
    uint8_t one[BLOCK];
    EXPECT_EQ(sdcardio_sdcard_readblocks(self, one, 5000, 1), -EIO);
    EXPECT_FALSE(common_hal_busio_spi_has_lock(bus));
}

TEST_F(Card, OutsideARunEveryOperationTimesOut) {
    insert(sdcard_kind::sdhc, 1024);
    ASSERT_EQ(construct(), KR_OBJ_NULL);
    commands();
    supervisor_set_vm_running(false);
    uint8_t buf[BLOCK];
    EXPECT_EQ(sdcardio_sdcard_readblocks(KR_OBJ_FROM_PTR(card), buf, 0, 1), -ETIMEDOUT);
    EXPECT_EQ(sdcardio_sdcard_writeblocks(KR_OBJ_FROM_PTR(card), buf, 0, 1), -ETIMEDOUT);
    EXPECT_EQ(common_hal_sdcardio_sdcard_sync(card), -ETIMEDOUT);
    EXPECT_EQ(commands(), Cmds{});
    EXPECT_FALSE(common_hal_busio_spi_has_lock(bus));
}

TEST_F(Card, AnInterruptedOperationFreesTheBusAndDeselects) {
    insert(sdcard_kind::sdhc, 1024);
    ASSERT_EQ(construct(), KR_OBJ_NULL);
    commands();
    // Ctrl-C a millisecond into a read of four blocks.
    static k_timer ctrl_c;
    k_timer_init(&ctrl_c, [](k_timer *) { kr_sched_keyboard_interrupt(); }, nullptr);
    k_timer_start(&ctrl_c, K_MSEC(1), K_NO_WAIT);
    kr_obj_t exc = rt::catch_exc(
        [](void *p) {
            Card *t = (Card *)p;
            static uint8_t buf[4 * BLOCK];
            sdcardio_sdcard_readblocks(KR_OBJ_FROM_PTR(t->card), buf, 0, 4);
        },
        this);
    ASSERT_NE(exc, KR_OBJ_NULL);
    EXPECT_EQ(rt::type_of(exc), &kr_type_KeyboardInterrupt);
    EXPECT_EQ(commands(), (Cmds{"CMD18"}));  // raised before the stop
    EXPECT_FALSE(common_hal_busio_spi_has_lock(bus));
    EXPECT_EQ(net_level(net_find("P1_10")), 1);
    // The next operation works.
    uint8_t buf[BLOCK];
    EXPECT_EQ(sdcardio_sdcard_readblocks(KR_OBJ_FROM_PTR(card), buf, 5, 1), 0);
    EXPECT_EQ(buf[0], pattern(5, 0));
}

// A Ctrl-C already pending when an operation begins ends the bus lock's
// wait: the operation raises it, sending nothing, and not a time-out that
// the program would see as an I/O error; deinit, which is also the
// finaliser, leaves it pending.
TEST_F(Card, ACtrlCPendingAtTheLockIsRaised) {
    insert(sdcard_kind::sdhc, 1024);
    ASSERT_EQ(construct(), KR_OBJ_NULL);
    static uint8_t buf[2 * BLOCK];
    ASSERT_EQ(sdcardio_sdcard_writeblocks(KR_OBJ_FROM_PTR(card), buf, 4, 1), 0);  // a CMD25 left open
    commands();
    void (*operations[])(void *) = {
        [](void *p) { sdcardio_sdcard_readblocks(KR_OBJ_FROM_PTR(((Card *)p)->card), buf, 2, 2); },
        [](void *p) { sdcardio_sdcard_writeblocks(KR_OBJ_FROM_PTR(((Card *)p)->card), buf, 5, 1); },
        [](void *p) { common_hal_sdcardio_sdcard_sync(((Card *)p)->card); },
    };
    for (auto op : operations) {
        kr_sched_keyboard_interrupt();
        kr_obj_t exc = rt::catch_exc(op, this);
        ASSERT_NE(exc, KR_OBJ_NULL);
        EXPECT_EQ(rt::type_of(exc), &kr_type_KeyboardInterrupt);
        EXPECT_FALSE(kr_hal_is_interrupted());
        EXPECT_EQ(commands(), Cmds{});
        EXPECT_FALSE(common_hal_busio_spi_has_lock(bus));
    }
    EXPECT_TRUE(card->in_cmd25);
    kr_sched_keyboard_interrupt();
    EXPECT_EQ(rt::catch_exc([](void *p) { common_hal_sdcardio_sdcard_deinit(((Card *)p)->card); }, this), KR_OBJ_NULL);
    EXPECT_TRUE(kr_hal_is_interrupted());
    EXPECT_TRUE(common_hal_sdcardio_sdcard_deinited(card));
    kr_sched_exception(KR_OBJ_NULL);
}

// Ctrl-C typed [at_ns] simulated nanoseconds from now.
void ctrl_c_at(int64_t at_ns) {
    static k_timer ctrl_c;
    k_timer_init(&ctrl_c, [](k_timer *) { kr_sched_keyboard_interrupt(); }, nullptr);
    rtos_timer_start_at(&ctrl_c, rtos_now() + at_ns);
}

// A write of three blocks (a fourth streamed on from an earlier call) cut at
// every point of its traffic, 23 us apart: the command, each token, data
// block, CRC, data response and busy wait. The next operations must work and
// put their blocks where they belong; of the blocks being written, those before
// the cut hold the new data, those after it the old, and the one the cut fell
// in either, or 0xFF where the card was given the rest of it: never a command.
TEST_F(Card, ACtrlCAnywhereInAWriteLeavesNoCommandInTheData) {
    int torn = 0, cut = 0;
    for (int64_t at_us = 0; at_us < 2600; at_us += 23) {
        SetUp();
        insert(sdcard_kind::sdhc, 1024);
        ASSERT_EQ(construct(), KR_OBJ_NULL);
        kr_obj_t self = KR_OBJ_FROM_PTR(card);
        static uint8_t data[3 * BLOCK];
        std::memset(data, 0xA1, sizeof data);
        ASSERT_EQ(sdcardio_sdcard_writeblocks(self, data, 19, 1), 0);
        commands();
        ctrl_c_at(at_us * 1000);
        kr_obj_t exc = rt::catch_exc(
            [](void *p) { sdcardio_sdcard_writeblocks(KR_OBJ_FROM_PTR(((Card *)p)->card), data, 20, 3); }, this);
        if (exc == KR_OBJ_NULL) {
            bool closing = kr_hal_is_interrupted();  // in the closing clock byte: left pending
            kr_sched_exception(KR_OBJ_NULL);
            TearDown();
            if (closing) {
                continue;
            }
            break;  // the Ctrl-C came after the write: every point was tried
        }
        cut++;
        EXPECT_EQ(rt::type_of(exc), &kr_type_KeyboardInterrupt);
        EXPECT_FALSE(common_hal_busio_spi_has_lock(bus));
        std::vector<uint8_t> more(2 * BLOCK, 0xB2);
        ASSERT_EQ(sdcardio_sdcard_writeblocks(self, more.data(), 40, 2), 0) << at_us;
        ASSERT_EQ(common_hal_sdcardio_sdcard_sync(card), 0) << at_us;
        std::vector<uint8_t> back(BLOCK);
        ASSERT_EQ(sdcardio_sdcard_readblocks(self, back.data(), 41, 1), 0) << at_us;
        EXPECT_EQ(back, std::vector<uint8_t>(BLOCK, 0xB2)) << at_us;
        // The commands after the cut: CMD25 at block 40, CMD17 at 41, each whole.
        std::vector<std::pair<uint8_t, uint32_t>> sent;
        for (const sdcard_log_entry &e : model->log()) {
            EXPECT_TRUE(e.crc_ok) << at_us;
            sent.push_back({e.cmd, e.arg});
        }
        EXPECT_EQ(sent, (std::vector<std::pair<uint8_t, uint32_t>>{{25, 40}, {17, 41}})) << at_us;
        std::vector<uint8_t> fresh(BLOCK, 0xA1), fill(BLOCK, 0xFF), image_now(1024 * BLOCK);
        FILE *f = std::fopen(image.c_str(), "rb");
        ASSERT_EQ(std::fread(image_now.data(), 1, image_now.size(), f), image_now.size());
        std::fclose(f);
        bool past_cut = false;
        for (uint32_t k = 0; k < 1024; k++) {
            std::vector<uint8_t> b(image_now.begin() + k * BLOCK, image_now.begin() + (k + 1) * BLOCK);
            std::vector<uint8_t> old(BLOCK);
            for (size_t i = 0; i < BLOCK; i++) {
                old[i] = pattern(k, i);
            }
            if (k == 19) {
                EXPECT_EQ(b, fresh) << at_us;
            } else if (k >= 20 && k <= 22) {
                if (!past_cut && b == fresh) {
                    continue;
                }
                bool torn_here = !past_cut && b == fill;
                torn += torn_here;
                EXPECT_TRUE(b == old || torn_here) << at_us << " block " << k;
                past_cut = true;
            } else if (k == 40 || k == 41) {
                EXPECT_EQ(b, std::vector<uint8_t>(BLOCK, 0xB2)) << at_us;
            } else {
                EXPECT_EQ(b, old) << at_us << " block " << k;
            }
        }
        TearDown();
    }
    SetUp();
    EXPECT_GT(cut, 50);
    EXPECT_GT(torn, 0);  // some cut fell between a token and its data
}

// A read of six blocks cut at every point of its traffic: the next reads get
// the blocks asked for, a write lands, and the card saw CMD12 before them.
TEST_F(Card, ACtrlCAnywhereInAMultiBlockReadIsStoppedFirst) {
    int cut = 0;
    for (int64_t at_us = 0; at_us < 6000; at_us += 97) {
        SetUp();
        insert(sdcard_kind::sdsc, 256);
        ASSERT_EQ(construct(), KR_OBJ_NULL);
        kr_obj_t self = KR_OBJ_FROM_PTR(card);
        commands();
        ctrl_c_at(at_us * 1000);
        kr_obj_t exc = rt::catch_exc(
            [](void *p) {
                static uint8_t buf[6 * BLOCK];
                sdcardio_sdcard_readblocks(KR_OBJ_FROM_PTR(((Card *)p)->card), buf, 30, 6);
            },
            this);
        if (exc == KR_OBJ_NULL) {
            bool closing = kr_hal_is_interrupted();
            kr_sched_exception(KR_OBJ_NULL);
            TearDown();
            if (closing) {
                continue;
            }
            break;
        }
        cut++;
        EXPECT_EQ(rt::type_of(exc), &kr_type_KeyboardInterrupt);
        Cmds first = commands();
        bool owed = card->restore != 0;  // a stop is owed; none when the Ctrl-C met the lock
        EXPECT_TRUE(owed || first.empty()) << at_us;
        std::vector<uint8_t> buf(3 * BLOCK);
        ASSERT_EQ(sdcardio_sdcard_readblocks(self, buf.data(), 100, 3), 0) << at_us;
        for (uint32_t k = 0; k < 3; k++) {
            EXPECT_EQ(buf[k * BLOCK + 200], pattern(100 + k, 200)) << at_us;
        }
        ASSERT_EQ(sdcardio_sdcard_readblocks(self, buf.data(), 7, 1), 0) << at_us;
        EXPECT_EQ(buf[5], pattern(7, 5)) << at_us;
        std::vector<uint8_t> one(BLOCK, 0x3C);
        ASSERT_EQ(sdcardio_sdcard_writeblocks(self, one.data(), 9, 1), 0) << at_us;
        ASSERT_EQ(common_hal_sdcardio_sdcard_sync(card), 0) << at_us;
        EXPECT_EQ(image_block(9), one) << at_us;
        // A read cut inside its transaction is stopped first; one the Ctrl-C
        // met at the bus lock sent nothing and needs no stop.
        Cmds expected = {"CMD18", "CMD12", "CMD17", "CMD25"};
        if (owed) {
            expected.insert(expected.begin(), "CMD12");
        }
        EXPECT_EQ(commands(), expected) << at_us;
        for (const sdcard_log_entry &e : model->log()) {
            EXPECT_TRUE(e.crc_ok);
        }
        TearDown();
    }
    SetUp();
    EXPECT_GT(cut, 30);
}

// A card still busy after the cut block (longer than the ready wait) is
// started again from CMD0 before the next command.
TEST_F(Card, ACardThatDoesNotComeBackIsStartedAgain) {
    sdcard_options o;
    o.busy_ns = 400000000;
    insert(sdcard_kind::sdhc, 1024, o);
    ASSERT_EQ(construct(), KR_OBJ_NULL);
    kr_obj_t self = KR_OBJ_FROM_PTR(card);
    commands();
    // 1.3 ms in: in the block's data, after CMD25 and the token.
    ctrl_c_at(1300000);
    static uint8_t data[BLOCK];
    std::memset(data, 0x5D, sizeof data);
    kr_obj_t exc = rt::catch_exc(
        [](void *p) { sdcardio_sdcard_writeblocks(KR_OBJ_FROM_PTR(((Card *)p)->card), data, 12, 1); }, this);
    ASSERT_NE(exc, KR_OBJ_NULL);
    EXPECT_EQ(commands(), (Cmds{"CMD25"}));
    uint8_t buf[BLOCK];
    ASSERT_EQ(sdcardio_sdcard_readblocks(self, buf, 12, 1), 0);
    EXPECT_EQ(buf[0], 0x5D);  // the block was finished, its data whole
    Cmds again = commands();
    ASSERT_GE(again.size(), 3u);
    EXPECT_EQ(again.front(), "CMD0");
    EXPECT_EQ(Cmds(again.end() - 2, again.end()), (Cmds{"CMD16", "CMD17"}));
    EXPECT_EQ(card->baudrate, 8000000);
    EXPECT_EQ(common_hal_busio_spi_get_frequency(bus), 8000000u);
}

TEST_F(Card, DeinitSyncsOnceAndReleasesTheChipSelect) {
    insert(sdcard_kind::sdhc, 1024);
    ASSERT_EQ(construct(), KR_OBJ_NULL);
    std::vector<uint8_t> buf(BLOCK, 0x31);
    ASSERT_EQ(sdcardio_sdcard_writeblocks(KR_OBJ_FROM_PTR(card), buf.data(), 3, 1), 0);
    common_hal_sdcardio_sdcard_deinit(card);
    EXPECT_TRUE(common_hal_sdcardio_sdcard_deinited(card));
    EXPECT_TRUE(common_hal_mcu_pin_is_free(&pin_P1_10));
    EXPECT_EQ(image_block(3)[0], 0x31);
    commands();
    common_hal_sdcardio_sdcard_deinit(card);
    EXPECT_EQ(commands(), Cmds{});
    uint8_t b[BLOCK];
    EXPECT_EQ(sdcardio_sdcard_readblocks(KR_OBJ_FROM_PTR(card), b, 0, 1), -ETIMEDOUT);
}

TEST(SdCardModel, ImagesTheCsdCannotDescribeAreRefused) {
    char name[] = "/tmp/sdcard_model_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    struct {
        sdcard_kind kind;
        off_t size;
        bool ok;
    } cases[] = {
        {sdcard_kind::sdhc, 512 * 1024, true},  {sdcard_kind::sdhc, 512 * 1024 + 512, false},
        {sdcard_kind::sdhc, 1000, false},       {sdcard_kind::sdsc, 512 * 1000, true},
        {sdcard_kind::sdsc, 512 * 4099, false}, {sdcard_kind::v1, 0, false},
    };
    for (auto c : cases) {
        ASSERT_EQ(ftruncate(fd, c.size), 0);
        sdcard_options o;
        o.kind = c.kind;
        o.image = name;
        std::string error;
        sdcard_model *m = sdcard_model::create(o, &error);
        EXPECT_EQ(m != nullptr, c.ok) << c.size << " " << error;
        delete m;
    }
    close(fd);
    unlink(name);
    sdcard_options o;
    o.image = "/nonexistent/card.img";
    std::string error;
    EXPECT_EQ(sdcard_model::create(o, &error), nullptr);
    EXPECT_NE(error.find("cannot be opened"), std::string::npos);
}

TEST_F(Card, CapacityComesFromEitherCsdStructure) {
    // Structure 1 with C_SIZE 15159; structure 0 with READ_BL_LEN 10, C_SIZE
    // 4095 and C_SIZE_MULT 7 (sparse images).
    struct {
        sdcard_kind kind;
        uint32_t blocks;
    } cases[] = {{sdcard_kind::sdhc, 15523840}, {sdcard_kind::sdsc, 4194304}};
    for (auto c : cases) {
        SetUp();
        insert(c.kind, c.blocks, {}, true);
        uint8_t csd[16];
        model->csd(csd);
        if (c.kind == sdcard_kind::sdsc) {
            EXPECT_EQ(csd[5] & 0x0F, 10);
        }
        EXPECT_EQ(csd[15], (uint8_t)((sdcard_crc7(csd, 15) << 1) | 1));
        ASSERT_EQ(construct(), KR_OBJ_NULL);
        EXPECT_EQ(card->sectors, c.blocks);
        TearDown();
    }
    SetUp();
}

}  // namespace
