// A drive for the tests of supervisor services that read or change files: the
// drive created once per test program on a fresh in-memory flash, and helpers
// over the supervisor's file API.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include "ports/zephyr-fl/supervisor/internal_flash.h"
#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "rtos/flash.h"
#include "runtime_fixture.h"
#include "supervisor/shared/filesystem.h"

namespace drive {

class Env : public rt::Env {
protected:
    static void SetUpTestSuite() {
        port_heap_init();
        rtos_flash_detach_for_test();
        supervisor_flash_reset_for_test();
        ASSERT_TRUE(filesystem_init(true, false));
    }
    static void TearDownTestSuite() {
        supervisor_flash_reset_for_test();
        rtos_flash_detach_for_test();
    }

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
