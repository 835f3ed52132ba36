// libFuzzer target: packet sequences fed to the Bluetooth LE file-transfer
// engine over a fresh drive in the in-memory flash, as the peer's writes
// reach it through the transfer characteristic's packet buffer. Input:
// records of [u8 n][n bytes], each one packet (n 0 to 254, cut at the end of
// the input); n = 255 runs the engine's background step, which also runs
// after the last record, so packets pile up in the ring between steps. No
// link exists, so replies are refused as on a dropped link. After each input
// the link's end is taken and the volume checked: every directory lists,
// every file reads to its size, and a probe file is written, read back and
// deleted. With FUZZ_FT_FSCK set, the drive is written to that path after
// each input and fsck.fat -n must find nothing but the label remark.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ports/zephyr-fl/common-hal/_bleio/PacketBuffer.h"
#include "ports/zephyr-fl/common-hal/_bleio/__init__.h"
#include "ports/zephyr-fl/supervisor/internal_flash.h"
#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "py/stackctrl.h"
#include "rtos/bluetooth/host_internal.h"
#include "rtos/flash.h"
#include "rtos/kernel.h"
#include "rtos/main_thread.h"
#include "supervisor/shared/bluetooth/file_transfer.h"
#include "supervisor/shared/filesystem.h"

namespace {

struct Input {
    const uint8_t *data;
    size_t size;
};

[[noreturn]] void fail(const char *what, const char *path) {
    std::fprintf(stderr, "fuzz_file_transfer: %s: %s\n", what, path);
    std::abort();
}

// Reads every file below [path] to its end and lists every directory.
void walk(supervisor_vfs_t *vfs, char *path, size_t len, int depth) {
    supervisor_vfs_dir_t dir;
    dir.open = false;
    if (supervisor_vfs_opendir(vfs, len == 0 ? "/" : path, &dir) != FR_OK) {
        fail("directory does not open", path);
    }
    char name[256];
    bool is_dir;
    size_t size;
    for (;;) {
        if (supervisor_vfs_readdir(&dir, name, sizeof(name), &is_dir, &size, nullptr) != FR_OK) {
            fail("directory does not read", path);
        }
        if (name[0] == '\0') {
            break;
        }
        size_t n = std::strlen(name);
        if (len + 1 + n + 1 > 1100 || depth > 40) {
            continue;
        }
        path[len] = '/';
        std::memcpy(path + len + 1, name, n + 1);
        if (is_dir) {
            walk(vfs, path, len + 1 + n, depth + 1);
        } else {
            supervisor_vfs_file_t f;
            f.open = false;
            if (supervisor_vfs_open_file(vfs, path, SUPERVISOR_VFS_READ, 0, &f) != FR_OK) {
                fail("file does not open", path);
            }
            uint8_t buf[512];
            size_t total = 0, got = 0;
            do {
                if (supervisor_vfs_read_file(&f, buf, sizeof(buf), &got) != FR_OK) {
                    fail("file does not read", path);
                }
                total += got;
            } while (got != 0);
            supervisor_vfs_close_file(&f);
            if (total != size) {
                fail("file reads to a length other than its size", path);
            }
        }
        path[len] = '\0';
    }
    supervisor_vfs_closedir(&dir);
}

void probe(supervisor_vfs_t *vfs) {
    static uint8_t data[3000];
    for (size_t i = 0; i < sizeof(data); i++) {
        data[i] = (uint8_t)(i * 7);
    }
    supervisor_vfs_file_t f;
    f.open = false;
    size_t n = 0;
    // A full drive may refuse the probe; what it writes must read back.
    if (supervisor_vfs_open_file(vfs, "/probe.bin", SUPERVISOR_VFS_WRITE | SUPERVISOR_VFS_CREATE_ALWAYS, 0, &f) !=
        FR_OK) {
        return;
    }
    supervisor_vfs_write_file(&f, data, sizeof(data), &n);
    supervisor_vfs_close_file(&f);
    static uint8_t back[sizeof(data)];
    size_t got = 0;
    if (supervisor_vfs_open_file(vfs, "/probe.bin", SUPERVISOR_VFS_READ, 0, &f) != FR_OK ||
        supervisor_vfs_read_file(&f, back, sizeof(back), &got) != FR_OK || got != n ||
        std::memcmp(back, data, n) != 0) {
        fail("a new file does not read back", "/probe.bin");
    }
    supervisor_vfs_close_file(&f);
    supervisor_vfs_unlink(vfs, "/probe.bin");
}

void fsck(const char *image) {
    FILE *out = std::fopen(image, "wb");
    uint8_t block[512];
    for (uint32_t b = 0; out != nullptr && b < supervisor_flash_get_block_count(); b++) {
        supervisor_flash_read_blocks(block, b, 1);
        std::fwrite(block, 1, sizeof(block), out);
    }
    if (out != nullptr) {
        std::fclose(out);
    }
    char cmd[600];
    std::snprintf(cmd, sizeof(cmd),
                  "fsck.fat -n '%s' 2>&1 | grep -v -e '^fsck.fat ' -e '^Leaving filesystem unchanged' "
                  "-e 'files, .* clusters$' -e '^$' -e 'no label in boot sector' -e 'Auto-copying volume label' "
                  "| grep -q .",
                  image);
    if (std::system(cmd) == 0) {
        fail("fsck.fat finds faults in the drive", image);
    }
}

int run_one(void *arg) {
    auto *in = static_cast<Input *>(arg);
    static bool built;
    kr_stack_set_top(rtos_main_stack_end());
    kr_stack_set_limit(256 * 1024);
    if (!built) {
        port_heap_init();
        rtos_kernel_reset_for_test();
        bt_host_reset_for_test();
        bt_enable(nullptr);
        common_hal_bleio_init();
        supervisor_start_bluetooth_file_transfer();
        built = true;
    }
    rtos_flash_detach_for_test();
    supervisor_flash_reset_for_test();
    if (!filesystem_init(true, true)) {
        fail("no drive", "/");
    }
    bleio_packet_buffer_obj_t *pb = supervisor_bluetooth_file_transfer_packet_buffer();
    size_t at = 0;
    while (at < in->size) {
        uint8_t n = in->data[at++];
        if (n == 255) {
            supervisor_bluetooth_file_transfer_background();
            continue;
        }
        size_t len = n < in->size - at ? n : in->size - at;
        bleio_packet_buffer_extend(pb, nullptr, in->data + at, len);
        at += len;
    }
    supervisor_bluetooth_file_transfer_background();
    supervisor_bluetooth_file_transfer_disconnected();
    supervisor_vfs_t *vfs = filesystem_ferrolode();
    static char path[1200];
    path[0] = '\0';
    walk(vfs, path, 0, 0);
    probe(vfs);
    walk(vfs, path, 0, 0);
    filesystem_flush();
    if (const char *image = std::getenv("FUZZ_FT_FSCK")) {
        fsck(image);
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in{data, size};
    return rtos_run_main_thread(run_one, &in);
}
