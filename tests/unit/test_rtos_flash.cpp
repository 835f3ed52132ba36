// The flash simulator and flash map: geometry, aligned writes and erases,
// strict mode, the backing file's creation and that every completed write
// survives an abrupt end of the process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rtos/flash.h"

namespace {

class Flash : public testing::Test {
protected:
    std::string path;
    void SetUp() override {
        char tmpl[] = "/tmp/flash_test_XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        unlink(tmpl);  // the flash layer creates it
        path = tmpl;
        rtos_flash_set_strict(false);
    }
    void TearDown() override {
        rtos_flash_detach_for_test();
        rtos_flash_set_strict(false);
        unlink(path.c_str());
    }
    std::vector<uint8_t> file_bytes() {
        std::vector<uint8_t> b(RTOS_FLASH_SIZE + 16);
        int fd = open(path.c_str(), O_RDONLY);
        ssize_t n = fd >= 0 ? read(fd, b.data(), b.size()) : -1;
        if (fd >= 0) {
            close(fd);
        }
        b.resize(n < 0 ? 0 : (size_t)n);
        return b;
    }
};

TEST_F(Flash, BoardGeometryAndPartitions) {
    const device *dev = rtos_dt_flash();
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(device_get_binding("rram-controller@5004e000"), dev);
    EXPECT_EQ(flash_get_page_count(dev), 509u);
    EXPECT_EQ(flash_get_parameters(dev)->erase_value, 0xFF);
    EXPECT_EQ(flash_get_parameters(dev)->write_block_size, 16u);
    flash_pages_info info;
    ASSERT_EQ(flash_get_page_info_by_offs(dev, 4096 * 7 + 100, &info), 0);
    EXPECT_EQ(info.index, 7u);
    EXPECT_EQ(info.start_offset, 4096 * 7);
    EXPECT_EQ(info.size, 4096u);
    EXPECT_EQ(flash_get_page_info_by_offs(dev, 509 * 4096, &info), -EINVAL);

    const flash_area *fs, *st, *none;
    ASSERT_EQ(flash_area_open(FIXED_PARTITION_ID(filesystem), &fs), 0);
    ASSERT_EQ(flash_area_open(FIXED_PARTITION_ID(storage), &st), 0);
    EXPECT_EQ(flash_area_open(7, &none), -ENOENT);
    EXPECT_EQ(fs->fa_off, 0);
    EXPECT_EQ(fs->fa_size, 2052096u);
    EXPECT_EQ(st->fa_off, 2052096);
    EXPECT_EQ(st->fa_size, 32768u);
    EXPECT_EQ(flash_area_get_device(fs), dev);
}

TEST_F(Flash, NewFileIsErasedAndWritesAndErasesMustBeAligned) {
    ASSERT_EQ(rtos_flash_attach_file(path.c_str()), 0);
    std::vector<uint8_t> f = file_bytes();
    ASSERT_EQ(f.size(), RTOS_FLASH_SIZE);
    EXPECT_EQ(std::count(f.begin(), f.end(), 0xFF), (long)RTOS_FLASH_SIZE);

    const flash_area *fs;
    ASSERT_EQ(flash_area_open(FIXED_PARTITION_ID(filesystem), &fs), 0);
    uint8_t data[64];
    for (int i = 0; i < 64; i++) {
        data[i] = (uint8_t)i;
    }
    struct Case {
        const char *what;
        int (*op)(const flash_area *, off_t, size_t, const uint8_t *);
        off_t off;
        size_t len;
        int want;
    };
    auto wr = [](const flash_area *a, off_t o, size_t n, const uint8_t *d) { return flash_area_write(a, o, d, n); };
    auto er = [](const flash_area *a, off_t o, size_t n, const uint8_t *) { return flash_area_erase(a, o, n); };
    auto rd = [](const flash_area *a, off_t o, size_t n, const uint8_t *) {
        uint8_t buf[64];
        return flash_area_read(a, o, buf, n);
    };
    const Case cases[] = {
        {"aligned write", wr, 32, 32, 0},
        {"write off the write block", wr, 8, 16, -EINVAL},
        {"write of part of a block", wr, 64, 20, -EINVAL},
        {"write past the area", wr, 2052096 - 16, 32, -EINVAL},
        {"page erase", er, 4096, 4096, 0},
        {"erase inside a page", er, 512, 4096, -EINVAL},
        {"erase of part of a page", er, 8192, 512, -EINVAL},
        {"erase past the area", er, 2052096 - 4096, 8192, -EINVAL},
        {"read of 4 bytes anywhere", rd, 3, 4, 0},
        {"read past the area", rd, 2052096 - 2, 4, -EINVAL},
        {"negative offset", rd, -4, 4, -EINVAL},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.op(fs, c.off, c.len, data), c.want) << c.what;
    }
    uint8_t back[32];
    ASSERT_EQ(flash_area_read(fs, 32, back, 32), 0);
    EXPECT_EQ(0, std::memcmp(back, data, 32));
    // The storage partition addresses the device after the filesystem.
    const flash_area *st;
    ASSERT_EQ(flash_area_open(FIXED_PARTITION_ID(storage), &st), 0);
    ASSERT_EQ(flash_area_write(st, 0, data, 16), 0);
    f = file_bytes();
    EXPECT_EQ(0, std::memcmp(f.data() + 2052096, data, 16));
    EXPECT_EQ(0, std::memcmp(f.data() + 32, data, 32));
}

TEST_F(Flash, StrictModeRefusesWritesOverProgrammedBytes) {
    ASSERT_EQ(rtos_flash_attach_file(path.c_str()), 0);
    const device *dev = rtos_dt_flash();
    uint8_t ones[16], zeros[16];
    std::memset(ones, 0xFF, 16);
    std::memset(zeros, 0, 16);
    uint8_t pattern[16] = {0xFF, 0xFE};
    ASSERT_EQ(flash_write(dev, 4096, zeros, 16), 0);
    ASSERT_EQ(flash_write(dev, 4096, pattern, 16), 0);  // forgiving mode: plain overwrite
    rtos_flash_set_strict(true);
    EXPECT_EQ(flash_write(dev, 4096, ones, 16), -EIO);   // any programmed byte refuses
    EXPECT_EQ(flash_write(dev, 8192, zeros, 16), 0);     // erased bytes take it
    EXPECT_EQ(flash_write(dev, 8192, zeros, 16), -EIO);
    uint8_t back[16];
    ASSERT_EQ(flash_read(dev, 4096, back, 16), 0);
    EXPECT_EQ(0, std::memcmp(back, pattern, 16));  // the refused write changed nothing
    ASSERT_EQ(flash_erase(dev, 8192, 4096), 0);
    EXPECT_EQ(flash_write(dev, 8192, zeros, 16), 0);  // erased again: writable
}

TEST_F(Flash, ExistingFileIsKeptAndAShortOneIsExtendedErased) {
    // A file holding a few programmed bytes, shorter than the flash.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const uint8_t head[4] = {1, 2, 3, 4};
    ASSERT_EQ(write(fd, head, 4), 4);
    close(fd);
    ASSERT_EQ(rtos_flash_attach_file(path.c_str()), 0);
    uint8_t back[8];
    ASSERT_EQ(flash_read(rtos_dt_flash(), 0, back, 8), 0);
    const uint8_t want[8] = {1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(back, want, 8));
    EXPECT_EQ(file_bytes().size(), RTOS_FLASH_SIZE);
    EXPECT_EQ(rtos_flash_attach_file("/nonexistent-dir/flash.bin"), -ENOENT);
}

TEST_F(Flash, EveryCompletedWriteSurvivesAKilledProcess) {
    // A child writes blocks one after another and is killed while writing;
    // every block it reported done must be in the file.
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(pipefd[0]);
        if (rtos_flash_attach_file(path.c_str()) != 0) {
            _exit(2);
        }
        uint8_t block[512];
        for (uint32_t i = 0;; i++) {
            std::memset(block, (int)(i % 251), sizeof(block));
            uint32_t off = (i % 4000) * 512;
            if (off % 4096 == 0) {
                flash_erase(rtos_dt_flash(), off, 4096);
            }
            flash_write(rtos_dt_flash(), off, block, sizeof(block));
            if (write(pipefd[1], &i, sizeof(i)) != sizeof(i)) {
                _exit(3);
            }
        }
    }
    close(pipefd[1]);
    uint32_t done = 0, i;
    while (done < 300 && read(pipefd[0], &i, sizeof(i)) == sizeof(i)) {
        done = i + 1;
    }
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
    while (read(pipefd[0], &i, sizeof(i)) == sizeof(i)) {
        done = i + 1;  // reports written before the kill
    }
    close(pipefd[0]);
    ASSERT_TRUE(WIFSIGNALED(status));
    std::vector<uint8_t> f = file_bytes();
    ASSERT_EQ(f.size(), RTOS_FLASH_SIZE);
    ASSERT_GE(done, 300u);
    // The child runs on while this process reads, under load past the 4000
    // slots its blocks wrap around: a slot holds the last block reported for
    // it, but for the slots the write in flight at the kill (block [done],
    // with the erase of its page) may have changed.
    const uint32_t slots = 4000;
    for (uint32_t b = done > slots ? done - slots + 8 : 0; b < done; b++) {
        uint32_t at = (b % slots) * 512;
        ASSERT_EQ(f[at], (uint8_t)(b % 251)) << "block " << b;
        ASSERT_EQ(f[at + 511], (uint8_t)(b % 251)) << "block " << b;
    }
}

}  // namespace
