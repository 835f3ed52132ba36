// The drive's flash translation layer and block device over the simulated
// flash in strict mode (a write over programmed bytes is a fault): geometry,
// in-place writes, the page cache in RAM and scratch modes, erases per flush,
// the made-up partition table, the tick claim of a dirty drive, and the
// completion of a write-back that a power cut interrupted at each step.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "extmod/vfs_blockdev.h"
#include "ports/zephyr-fl/supervisor/internal_flash.h"
#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "rtos/flash.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/flash.h"
#include "supervisor/shared/tick.h"

namespace {

constexpr uint32_t BLOCK = 512;
constexpr uint32_t PAGE = 4096;
constexpr uint32_t BLOCKS = 4000;
constexpr uint32_t SCRATCH = 500 * PAGE;

class Flash : public ::testing::Test {
protected:
    void SetUp() override {
        port_heap_init();
        rtos_flash_detach_for_test();
        rtos_flash_set_strict(true);
        supervisor_flash_reset_for_test();
        supervisor_flash_init();
        ASSERT_EQ(supervisor_flash_get_block_count(), BLOCKS);
        flash_area_open(FIXED_PARTITION_ID(filesystem), &area);
    }
    void TearDown() override {
        supervisor_flash_reset_for_test();
        rtos_flash_set_strict(false);
        rtos_flash_detach_for_test();
    }
    // The block as it is in flash now, whatever the cache holds.
    std::vector<uint8_t> raw(uint32_t block) {
        std::vector<uint8_t> b(BLOCK);
        flash_area_read(area, block * BLOCK, b.data(), BLOCK);
        return b;
    }
    std::vector<uint8_t> read(uint32_t block) {
        std::vector<uint8_t> b(BLOCK);
        EXPECT_EQ(supervisor_flash_read_blocks(b.data(), block, 1), 0u);
        return b;
    }
    static std::vector<uint8_t> pattern(uint8_t v) {
        return std::vector<uint8_t>(BLOCK, v);
    }
    void write(uint32_t block, uint8_t v) {
        std::vector<uint8_t> b = pattern(v);
        ASSERT_EQ(supervisor_flash_write_blocks(b.data(), block, 1), 0u);
    }
    const flash_area *area = nullptr;
};

TEST_F(Flash, GeometryAndTheLastBlock) {
    EXPECT_EQ(supervisor_flash_get_block_size(), BLOCK);
    uint8_t buf[2 * BLOCK] = {};
    EXPECT_EQ(supervisor_flash_write_blocks(buf, BLOCKS - 1, 1), 0u);
    EXPECT_EQ(supervisor_flash_read_blocks(buf, BLOCKS - 1, 1), 0u);
    EXPECT_EQ(supervisor_flash_read_blocks(buf, BLOCKS, 1), 1u);
    EXPECT_EQ(supervisor_flash_write_blocks(buf, BLOCKS, 1), 1u);
    // A transfer running past the end moves the blocks before the end.
    EXPECT_EQ(supervisor_flash_read_blocks(buf, BLOCKS - 1, 2), 1u);
    EXPECT_EQ(supervisor_flash_read_blocks(buf, 7, 0), 0u);
}

TEST_F(Flash, ErasedBlocksOfOtherPagesAreWrittenInPlace) {
    write(17, 0x11);
    EXPECT_EQ(raw(17), pattern(0x11));
    EXPECT_EQ(supervisor_flash_erase_count(), 0u);
    // A second block of the same page, still erased: in place too.
    write(18, 0x12);
    EXPECT_EQ(raw(18), pattern(0x12));
    EXPECT_EQ(supervisor_flash_erase_count(), 0u);
}

TEST_F(Flash, RewritesGoThroughTheCacheUntilFlushed) {
    write(9, 0x01);
    write(9, 0x02);  // not erased any more: the page becomes current
    EXPECT_EQ(raw(9), pattern(0x01));
    EXPECT_EQ(read(9), pattern(0x02));
    EXPECT_EQ(read(10), pattern(0xFF));
    port_internal_flash_flush();
    EXPECT_EQ(raw(9), pattern(0x02));
    EXPECT_EQ(supervisor_flash_erase_count(), 1u);
    // The page stays cached after the flush: a further write changes RAM only.
    write(9, 0x03);
    EXPECT_EQ(raw(9), pattern(0x02));
    EXPECT_EQ(read(9), pattern(0x03));
    supervisor_flash_release_cache();
    EXPECT_EQ(raw(9), pattern(0x03));
    EXPECT_EQ(supervisor_flash_erase_count(), 2u);
    // Nothing pending: flushes erase nothing.
    port_internal_flash_flush();
    supervisor_flash_release_cache();
    EXPECT_EQ(supervisor_flash_erase_count(), 2u);
}

TEST_F(Flash, OneErasePerFlushForSequentialWritesInAPage) {
    for (uint32_t b = 0; b < 16; b++) {
        write(b, 0x40);
    }
    for (int round = 0; round < 3; round++) {
        uint32_t before = supervisor_flash_erase_count();
        for (uint32_t b = 0; b < 8; b++) {
            write(b, (uint8_t)(0x50 + round));
        }
        port_internal_flash_flush();
        EXPECT_EQ(supervisor_flash_erase_count() - before, 1u) << "round " << round;
        for (uint32_t b = 0; b < 8; b++) {
            EXPECT_EQ(raw(b), pattern((uint8_t)(0x50 + round)));
        }
    }
    // Moving on to the next page writes the first back once, and that page's
    // erased-then-programmed blocks need one erase at its own flush.
    uint32_t before = supervisor_flash_erase_count();
    for (uint32_t b = 0; b < 16; b++) {
        write(b, 0x60);
    }
    supervisor_flash_release_cache();
    EXPECT_EQ(supervisor_flash_erase_count() - before, 2u);
}

TEST_F(Flash, ErasedBlocksOfAWrittenBackPageStayErased) {
    write(40, 0x21);
    write(40, 0x22);  // page 5 current; blocks 41..47 never written
    supervisor_flash_release_cache();
    EXPECT_EQ(raw(40), pattern(0x22));
    for (uint32_t b = 41; b < 48; b++) {
        EXPECT_EQ(raw(b), pattern(0xFF)) << b;
    }
    // Strict mode would refuse this if the write-back had programmed them.
    write(45, 0x23);
    EXPECT_EQ(raw(45), pattern(0x23));
}

TEST_F(Flash, ScratchModeWhenThePortHeapIsFull) {
    supervisor_flash_release_cache();
    std::vector<void *> hog;
    for (void *p; (p = port_malloc(256, false)) != nullptr;) {
        hog.push_back(p);
    }
    write(80, 0x31);
    write(80, 0x32);  // page 10 current in the scratch page
    EXPECT_EQ(raw(80), pattern(0x31));
    EXPECT_EQ(read(80), pattern(0x32));
    EXPECT_EQ(read(81), pattern(0xFF));
    write(80, 0x33);  // a second write of the block: write-back, then again
    EXPECT_EQ(raw(80), pattern(0x32));
    EXPECT_EQ(read(80), pattern(0x33));
    port_internal_flash_flush();
    EXPECT_EQ(raw(80), pattern(0x33));
    EXPECT_EQ(raw(81), pattern(0xFF));
    for (void *p : hog) {
        port_free(p);
    }
}

// A write-back of a whole page in RAM mode is 20 flash operations: the
// scratch page's erase (1), its eight blocks (2-9), the "begin" record (10),
// the home page's erase (11), its eight blocks (12-19), the "done" record
// (20). The power is cut before each point of the table; the next start
// finds the page either as it was (no "begin" yet) or with all its new
// contents, and leaves no write-back pending behind it.
TEST_F(Flash, APowerCutWriteBackIsCompletedAtStart) {
    struct Cut {
        const char *where;
        uint64_t before_op;
        bool new_contents;  // and so completed from the scratch page at start
    };
    const Cut cuts[] = {
        {"before the scratch page's erase", 1, false},
        {"after the first scratch block", 3, false},
        {"with the scratch page full, before the begin record", 10, false},
        {"after the begin record, before the home page's erase", 11, true},
        {"after the home page's erase", 12, true},
        {"after the first block", 13, true},
        {"after a middle block", 16, true},
        {"after the last block, before the done record", 20, true},
        {"after the done record", 21, true},
    };
    for (const Cut &cut : cuts) {
        SCOPED_TRACE(cut.where);
        TearDown();
        SetUp();
        for (uint32_t b = 24; b < 32; b++) {
            write(b, 0x70);  // page 3: erased blocks written in place
        }
        for (uint32_t b = 24; b < 32; b++) {
            write(b, (uint8_t)(0x80 + b));  // the new contents, in the RAM cache
        }
        rtos_flash_reset_operation_count();
        rtos_flash_cut_power_at(cut.before_op, RTOS_FLASH_CUT_FREEZE);
        port_internal_flash_flush();
        rtos_flash_cut_power_at(0, RTOS_FLASH_CUT_FREEZE);
        EXPECT_EQ(rtos_flash_operation_count(), 20u);
        supervisor_flash_reset_for_test();
        supervisor_flash_init();
        for (uint32_t b = 24; b < 32; b++) {
            EXPECT_EQ(raw(b), pattern(cut.new_contents ? (uint8_t)(0x80 + b) : 0x70)) << b;
        }
        bool pending = cut.new_contents && cut.before_op <= 20;
        EXPECT_EQ(supervisor_flash_erase_count(), pending ? 1u : 0u);
        // Completed once: the next start finds nothing left to do.
        supervisor_flash_reset_for_test();
        supervisor_flash_init();
        EXPECT_EQ(supervisor_flash_erase_count(), 0u);
        for (uint32_t b = 24; b < 32; b++) {
            EXPECT_EQ(raw(b), pattern(cut.new_contents ? (uint8_t)(0x80 + b) : 0x70)) << b;
        }
    }
}

// A journal record torn by an abrupt end (programmed in part, failing its
// check) is passed over: a write-back begun after it is still completed at
// the next start.
TEST_F(Flash, ATornJournalRecordIsPassedOver) {
    const flash_area *journal = nullptr;
    ASSERT_EQ(flash_area_open(FIXED_PARTITION_ID(storage), &journal), 0);
    for (uint32_t b = 24; b < 32; b++) {
        write(b, 0x70);
    }
    for (uint32_t b = 24; b < 32; b++) {
        write(b, 0x71);
    }
    port_internal_flash_flush();  // a finished write-back: "begin" and "done" in slots 0 and 1
    uint8_t torn[16];
    std::memset(torn, 0xFF, sizeof(torn));
    const uint8_t start[] = {0x46, 0x4C, 0x4A, 0x52, 0x03, 0x00};  // the magic word, then cut short
    std::memcpy(torn, start, sizeof(start));
    ASSERT_EQ(flash_area_write(journal, 2 * sizeof(torn), torn, sizeof(torn)), 0);
    supervisor_flash_reset_for_test();
    supervisor_flash_init();
    for (uint32_t b = 24; b < 32; b++) {
        write(b, (uint8_t)(0x80 + b));
    }
    rtos_flash_reset_operation_count();
    rtos_flash_cut_power_at(11, RTOS_FLASH_CUT_FREEZE);  // after the "begin" record
    port_internal_flash_flush();
    rtos_flash_cut_power_at(0, RTOS_FLASH_CUT_FREEZE);
    supervisor_flash_reset_for_test();
    supervisor_flash_init();
    for (uint32_t b = 24; b < 32; b++) {
        EXPECT_EQ(raw(b), pattern((uint8_t)(0x80 + b))) << b;
    }
}

TEST_F(Flash, DriveBlockZeroIsAMadeUpPartitionTable) {
    kr_vfs_blockdev_t bd{};
    bd.block_size = BLOCK;
    kr_obj_t self = KR_OBJ_FROM_PTR(&bd);
    uint8_t buf[3 * BLOCK];
    std::memset(buf, 0xAB, sizeof(buf));
    write(0, 0x44);
    write(1, 0x45);
    ASSERT_EQ(flash_read_blocks(self, buf, 0, 3), 0u);
    const uint8_t entry1[16] = {0x00, 0xFF, 0xFF, 0xFF, 0x06, 0xFF, 0xFF, 0xFF,
                                0x01, 0x00, 0x00, 0x00, 0xA0, 0x0F, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(buf + 446, entry1, 16), 0);
    for (size_t i = 0; i < 446; i++) {
        ASSERT_EQ(buf[i], 0) << i;
    }
    for (size_t i = 462; i < 510; i++) {
        ASSERT_EQ(buf[i], 0) << i;
    }
    EXPECT_EQ(buf[510], 0x55);
    EXPECT_EQ(buf[511], 0xAA);
    EXPECT_EQ(buf[BLOCK], 0x44);
    EXPECT_EQ(buf[2 * BLOCK], 0x45);
    // Block 0 cannot be written: alone it counts as done, with more it fails.
    EXPECT_EQ(flash_write_blocks(self, buf, 0, 1), 0u);
    EXPECT_EQ(flash_write_blocks(self, buf, 0, 2), 1u);
    kr_int_t out = -1;
    EXPECT_TRUE(flash_ioctl(self, BDEV_OP_BLOCK_COUNT, 0, &out));
    EXPECT_EQ(out, 4001);
    EXPECT_TRUE(flash_ioctl(self, BDEV_OP_BLOCK_SIZE, 0, &out));
    EXPECT_EQ(out, 512);
    for (size_t op : {0, 6}) {
        out = -1;
        EXPECT_FALSE(flash_ioctl(self, op, 0, &out));
        EXPECT_EQ(out, 0);
    }
}

TEST_F(Flash, ADirtyDriveHoldsOneTickClaimUntilFlushed) {
    kr_vfs_blockdev_t bd{};
    bd.block_size = BLOCK;
    kr_obj_t self = KR_OBJ_FROM_PTR(&bd);
    size_t base = supervisor_tick_claims();
    uint8_t buf[BLOCK] = {1};
    flash_write_blocks(self, buf, 1, 1);
    flash_write_blocks(self, buf, 2, 1);
    EXPECT_EQ(supervisor_tick_claims(), base + 1);
    supervisor_flash_flush();
    EXPECT_EQ(supervisor_tick_claims(), base);
    supervisor_flash_flush();
    EXPECT_EQ(supervisor_tick_claims(), base);
    // A failed write marks the drive dirty too.
    flash_write_blocks(self, buf, 5000, 1);
    EXPECT_EQ(supervisor_tick_claims(), base + 1);
    supervisor_flash_flush();
}

TEST_F(Flash, TheTickCountdownFlushesAfterAThousandTicks) {
    kr_vfs_blockdev_t bd{};
    bd.block_size = BLOCK;
    kr_obj_t self = KR_OBJ_FROM_PTR(&bd);
    filesystem_flush();  // restarts the countdown at 1000
    size_t base = supervisor_tick_claims();
    write(200, 0x51);
    uint8_t buf[BLOCK];
    std::memset(buf, 0x52, sizeof(buf));
    ASSERT_EQ(flash_write_blocks(self, buf, 201, 1), 0u);  // drive block 201 = layer block 200
    EXPECT_EQ(supervisor_tick_claims(), base + 1);
    for (int i = 0; i < 999; i++) {
        filesystem_tick();
    }
    filesystem_background();
    EXPECT_EQ(supervisor_tick_claims(), base + 1);
    EXPECT_EQ(raw(200), pattern(0x51));
    filesystem_tick();
    filesystem_background();
    EXPECT_EQ(supervisor_tick_claims(), base);
    EXPECT_EQ(raw(200), pattern(0x52));
}

}  // namespace
