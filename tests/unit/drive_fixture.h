// A drive for the tests of supervisor services that read or change files: a
// fresh flash file, the drive created on it once per test program, and a
// helper that writes a file through the supervisor's file API.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "rtos/flash.h"
#include "runtime_fixture.h"
#include "supervisor/shared/filesystem.h"

namespace drive {

class Env : public rt::Env {
protected:
    static inline std::string flash_path;
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/unit_flash_XXXXXX";
        int fd = mkstemp(tmpl);
        close(fd);
        unlink(tmpl);
        flash_path = tmpl;
        ASSERT_EQ(rtos_flash_attach_file(flash_path.c_str()), 0);
        ASSERT_TRUE(filesystem_init(true, false));
    }
    static void TearDownTestSuite() { unlink(flash_path.c_str()); }

    static void write_file(const char *path, const std::string &text) {
        supervisor_vfs_file_t f;
        ASSERT_EQ(supervisor_vfs_open_file(filesystem_ferrolode(), path,
                                           SUPERVISOR_VFS_WRITE | SUPERVISOR_VFS_CREATE_ALWAYS, 0, &f),
                  FR_OK);
        size_t n;
        ASSERT_EQ(supervisor_vfs_write_file(&f, text.data(), text.size(), &n), FR_OK);
        supervisor_vfs_close_file(&f);
    }
    static bool exists(const char *path) {
        return supervisor_vfs_stat(filesystem_ferrolode(), path, nullptr, nullptr, nullptr) == FR_OK;
    }
};

}  // namespace drive
