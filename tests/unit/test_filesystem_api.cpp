// The supervisor's file API over a fresh drive in memory: handles that are
// not open, creation with and without a time stamp, emptying, directory
// reads with short name buffers, and the drive's routing of paths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ports/zephyr-fl/supervisor/internal_flash.h"
#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "rtos/flash.h"
#include "supervisor/shared/filesystem.h"

namespace {

// Nanoseconds per second: the API takes and returns times as nanosecond counts, so whole seconds
// are scaled by this.
constexpr uint64_t NS = 1000000000ULL;
// The FAT clock's fixed moment, 2016-09-01 16:43:34, in nanoseconds.
constexpr uint64_t FIXED_TIME_NS = 1472748214ULL * NS;

// Gives each test a freshly created drive. `vfs` is fetched after filesystem_init() has succeeded,
// and the ASSERTs stop a test before its body runs when there is no drive to work on.
class FileApi : public ::testing::Test {
protected:
    void SetUp() override {
        port_heap_init();
        rtos_flash_detach_for_test();
        supervisor_flash_reset_for_test();
        // The flash has just been detached and reset, so the first argument must allow creation;
        // with both arguments false, init fails on a blank drive, as the last test shows.
        ASSERT_TRUE(filesystem_init(true, false));
        vfs = filesystem_ferrolode();
        ASSERT_NE(vfs, nullptr);
    }
    void TearDown() override {
        // Flushed while the drive is still attached; the two resets then run in the reverse of
        // their order in SetUp().
        filesystem_flush();
        supervisor_flash_reset_for_test();
        rtos_flash_detach_for_test();
    }
    supervisor_vfs_t *vfs = nullptr;
};

TEST_F(FileApi, HandlesThatAreNotOpen) {
    supervisor_vfs_file_t file;
    EXPECT_EQ(supervisor_vfs_open_file(vfs, "/missing.txt", SUPERVISOR_VFS_READ, 0, &file), FR_NO_FILE);
    // `file` was never initialised, so the failed open itself must have cleared this flag. The
    // calls below depend on it to see a handle that is not open.
    EXPECT_FALSE(file.open);
    EXPECT_EQ(supervisor_vfs_close_file(&file), FR_OK);
    char buf[8];
    // 99 is a marker: finding 0 afterwards proves that the failing call stored the count rather
    // than leaving it alone.
    size_t n = 99;
    EXPECT_EQ(supervisor_vfs_read_file(&file, buf, sizeof(buf), &n), FR_INT_ERR);
    EXPECT_EQ(n, 0u);
    n = 99;
    EXPECT_EQ(supervisor_vfs_write_file(&file, buf, sizeof(buf), &n), FR_INT_ERR);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(supervisor_vfs_seek_file(&file, 0), FR_INT_ERR);
    EXPECT_EQ(supervisor_vfs_truncate_file(&file), FR_INT_ERR);
    EXPECT_EQ(supervisor_vfs_file_size(&file), 0u);
    EXPECT_EQ(supervisor_vfs_open_file(nullptr, "/code.py", SUPERVISOR_VFS_READ, 0, &file), FR_NO_FILE);
}

TEST_F(FileApi, DefaultFilesAndTheirTimes) {
    // Starts as the opposite of the expected answer, so a stat that left it unwritten would fail
    // the check.
    bool is_dir = true;
    size_t size = 0;
    uint64_t mtime = 0;
    EXPECT_EQ(supervisor_vfs_stat(vfs, "/code.py", &is_dir, &size, &mtime), FR_OK);
    EXPECT_FALSE(is_dir);
    EXPECT_EQ(size, 22u);
    EXPECT_EQ(mtime, FIXED_TIME_NS);
    EXPECT_EQ(supervisor_vfs_stat(vfs, "/sd", &is_dir, &size, &mtime), FR_OK);
    EXPECT_TRUE(is_dir);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(supervisor_vfs_stat(vfs, "/nope", &is_dir, &size, &mtime), FR_NO_FILE);
    // The stat of /sd left this true, so a failed lookup must clear the results, not keep the
    // previous ones.
    EXPECT_FALSE(is_dir);
    EXPECT_EQ(mtime, 0u);
    EXPECT_EQ(supervisor_vfs_stat(vfs, "/sd/placeholder.txt", nullptr, &size, nullptr), FR_OK);
    EXPECT_EQ(size, 57u);
}

TEST_F(FileApi, WriteWithATimeStampThenEmptyIt) {
    supervisor_vfs_file_t file;
    // An even second on purpose: FAT stores seconds in steps of two, so this value comes back
    // exactly.
    const uint64_t t = 1600000000ULL * NS;  // 2020-09-13 12:26:40
    ASSERT_EQ(supervisor_vfs_open_file(vfs, "/t.txt", SUPERVISOR_VFS_WRITE | SUPERVISOR_VFS_OPEN_ALWAYS, t, &file),
              FR_OK);
    size_t n = 0;
    EXPECT_EQ(supervisor_vfs_write_file(&file, "abcdef", 6, &n), FR_OK);
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(supervisor_vfs_file_size(&file), 6u);
    // Truncation cuts at the current position: seeking to 2 in "abcdef" leaves "ab", hence the
    // size of 2 below.
    EXPECT_EQ(supervisor_vfs_seek_file(&file, 2), FR_OK);
    EXPECT_EQ(supervisor_vfs_truncate_file(&file), FR_OK);
    EXPECT_EQ(supervisor_vfs_close_file(&file), FR_OK);
    // Closing again is harmless, because the first close left the handle not open.
    EXPECT_EQ(supervisor_vfs_close_file(&file), FR_OK);
    size_t size = 0;
    uint64_t mtime = 0;
    EXPECT_EQ(supervisor_vfs_stat(vfs, "/t.txt", nullptr, &size, &mtime), FR_OK);
    EXPECT_EQ(size, 2u);
    // The time passed to open is the one kept, even though the write, truncate and close came
    // later.
    EXPECT_EQ(mtime, t);
    // Both disposition flags: an existing file is emptied.
    ASSERT_EQ(supervisor_vfs_open_file(vfs, "/t.txt",
                                       SUPERVISOR_VFS_WRITE | SUPERVISOR_VFS_OPEN_ALWAYS | SUPERVISOR_VFS_CREATE_ALWAYS,
                                       0, &file),
              FR_OK);
    EXPECT_EQ(supervisor_vfs_file_size(&file), 0u);
    EXPECT_EQ(supervisor_vfs_close_file(&file), FR_OK);
    EXPECT_EQ(supervisor_vfs_stat(vfs, "/t.txt", nullptr, nullptr, &mtime), FR_OK);
    // A time of 0 at open means no stamp was given, so the clock's fixed moment replaces the
    // earlier t.
    EXPECT_EQ(mtime, FIXED_TIME_NS);
    EXPECT_EQ(supervisor_vfs_mkdir(vfs, "/m", t + NS), FR_OK);  // odd second: kept to the even one below
    EXPECT_EQ(supervisor_vfs_stat(vfs, "/m", nullptr, nullptr, &mtime), FR_OK);
    // t + 1 s is 12:26:41, which two-second steps store as 12:26:40, equal to t.
    EXPECT_EQ(mtime, t);
    EXPECT_EQ(supervisor_vfs_rename(vfs, "/t.txt", "/m/u.txt"), FR_OK);
    // A directory that still holds an entry cannot be removed; u.txt has to go first, then /m.
    EXPECT_EQ(supervisor_vfs_unlink(vfs, "/m"), FR_DENIED);
    EXPECT_EQ(supervisor_vfs_unlink(vfs, "/m/u.txt"), FR_OK);
    EXPECT_EQ(supervisor_vfs_unlink(vfs, "/m"), FR_OK);
}

TEST_F(FileApi, DirectoryReadsCutNamesAndEndWithAnEmptyOne) {
    supervisor_vfs_dir_t dir;
    // Set by hand because closedir runs before any opendir has filled in the struct.
    dir.open = false;
    EXPECT_EQ(supervisor_vfs_closedir(&dir), FR_OK);
    ASSERT_EQ(supervisor_vfs_opendir(vfs, "/", &dir), FR_OK);
    std::string names;
    // Room for four characters and the NUL, so "code.py" is read as "code" while "sd" and "lib"
    // fit whole.
    char name[5];
    bool is_dir;
    size_t size;
    uint64_t mtime;
    for (;;) {
        ASSERT_EQ(supervisor_vfs_readdir(&dir, name, sizeof(name), &is_dir, &size, &mtime), FR_OK);
        // The end of the directory is an empty name returned with FR_OK, not an error code.
        if (name[0] == '\0') {
            break;
        }
        names += std::string(name) + (is_dir ? "/" : "") + " ";
    }
    EXPECT_EQ(names, "sd/ sett code lib/ ");
    // The last real entry, lib, set this to true, so the end marker must reset the outputs as well
    // as the name.
    EXPECT_FALSE(is_dir);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(mtime, 0u);
    EXPECT_EQ(supervisor_vfs_rewinddir(&dir), FR_OK);
    ASSERT_EQ(supervisor_vfs_readdir(&dir, name, sizeof(name), nullptr, nullptr, nullptr), FR_OK);
    EXPECT_STREQ(name, "sd");
    EXPECT_EQ(supervisor_vfs_closedir(&dir), FR_OK);
    EXPECT_EQ(supervisor_vfs_closedir(&dir), FR_OK);
    // On a closed directory, reading and rewinding fail although closing again succeeds.
    EXPECT_EQ(supervisor_vfs_readdir(&dir, name, sizeof(name), nullptr, nullptr, nullptr), FR_INT_ERR);
    EXPECT_EQ(supervisor_vfs_rewinddir(&dir), FR_INT_ERR);
}

TEST_F(FileApi, RoutingOfAbsolutePaths) {
    const char *under = nullptr;
    EXPECT_EQ(filesystem_for_path("/", &under), vfs);
    EXPECT_STREQ(under, "/");
    EXPECT_EQ(filesystem_for_path("/code.py", &under), vfs);
    EXPECT_STREQ(under, "/code.py");
    EXPECT_TRUE(supervisor_vfs_supported(vfs));
    EXPECT_TRUE(filesystem_present());
}

TEST_F(FileApi, ABlankDriveWithoutLeaveToCreateIsNotPresent) {
    // Undoes what SetUp() created so that init meets a blank drive again. The `vfs` member dates
    // from before this and is not used here.
    filesystem_flush();
    supervisor_flash_reset_for_test();
    rtos_flash_detach_for_test();
    EXPECT_FALSE(filesystem_init(false, false));
    EXPECT_FALSE(filesystem_present());
    EXPECT_EQ(filesystem_ferrolode(), nullptr);
    // force_create makes it whatever it held.
    EXPECT_TRUE(filesystem_init(false, true));
    EXPECT_TRUE(filesystem_present());
}

}  // namespace
