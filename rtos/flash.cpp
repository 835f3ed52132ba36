// The flash simulator and the flash map. The flash's bytes are a shared
// mapping of the backing file, so each completed write is in the host's page
// cache at once and survives an abrupt end of the process.
#include "rtos/flash.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr flash_parameters parameters = {RTOS_FLASH_WRITE_BLOCK, RTOS_FLASH_ERASE_VALUE};

// The areas lie back to back from offset 0. The device pointer stays null in both rows, so callers
// get the device from flash_area_get_device, not from fa_dev.
const flash_area areas[] = {
    {FLASH_AREA_ID_filesystem, 0, FLASH_AREA_SIZE_filesystem, nullptr},
    {FLASH_AREA_ID_storage, (off_t)FLASH_AREA_SIZE_filesystem, FLASH_AREA_SIZE_storage, nullptr},
};
// The two sizes fill the flash exactly: 2,052,096 + 32,768 = 2,084,864 bytes, or 509 pages of
// 4096. Growing one area means shrinking the other.
static_assert(FLASH_AREA_SIZE_filesystem + FLASH_AREA_SIZE_storage <= RTOS_FLASH_SIZE);

uint8_t *flash_mem;  // RTOS_FLASH_SIZE bytes: the file's mapping or anonymous memory
bool strict;

uint64_t operations;  // program and erase operations asked for
uint64_t cut_at;      // 0: no power cut
rtos_flash_cut_mode cut_mode;
FILE *operation_log;

// Counts one operation; false when the power is cut before it (the process
// has ended unless the cut freezes the flash).
bool powered(const char *what, off_t offset, size_t len) {
    // Counted and logged before the cut is decided, so the operation that is cut, and those
    // dropped after it, still have a number and a log line.
    operations++;
    if (operation_log != nullptr) {
        std::fprintf(operation_log, "%s %ld %zu\n", what, (long)offset, len);
        std::fflush(operation_log);
    }
    // With cut_at 3, operations 1 and 2 pass and 3 and later do not. Resetting the count during a
    // freeze lets operations through again until it reaches cut_at once more.
    if (cut_at == 0 || operations < cut_at) {
        return true;
    }
    if (cut_mode == RTOS_FLASH_CUT_EXIT) {
        std::fprintf(stderr, "flash: power cut before operation %" PRIu64 " (%s at %ld)\n", operations, what,
                     (long)offset);
        std::fflush(stderr);
        // _exit skips exit handlers and the flushing of stdio buffers, hence the explicit flushes
        // above.
        _exit(RTOS_FLASH_CUT_STATUS);
    }
    return false;
}

// Creates erased anonymous memory on first use when no file is attached. Callers must test for
// null before they touch flash_mem.
uint8_t *mem() {
    if (flash_mem == nullptr) {
        void *p = mmap(nullptr, RTOS_FLASH_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            return nullptr;
        }
        flash_mem = static_cast<uint8_t *>(p);
        std::memset(flash_mem, RTOS_FLASH_ERASE_VALUE, RTOS_FLASH_SIZE);
    }
    return flash_mem;
}

bool in_range(off_t offset, size_t len, size_t limit) {
    // Subtracts instead of adding offset and len, as a sum could wrap round. For limit 100, offset
    // 90 and len 20, 20 is more than the 10 left, so the range is refused. A zero length at the
    // limit itself passes.
    return offset >= 0 && (size_t)offset <= limit && len <= limit - (size_t)offset;
}

// Extends the file at [fd] of [have] bytes to the flash's size with erased bytes.
int fill_erased(int fd, off_t have) {
    uint8_t page[RTOS_FLASH_PAGE_SIZE];
    std::memset(page, RTOS_FLASH_ERASE_VALUE, sizeof(page));
    off_t at = have;
    while ((size_t)at < RTOS_FLASH_SIZE) {
        size_t n = RTOS_FLASH_SIZE - (size_t)at;
        n = n < sizeof(page) ? n : sizeof(page);
        // pwrite may store less than asked, so the position moves by what was written. The start
        // need not be on a page boundary: a 5000-byte file is filled from byte 5000.
        ssize_t w = pwrite(fd, page, n, at);
        if (w <= 0) {
            return w < 0 ? -errno : -EIO;
        }
        at += w;
    }
    return 0;
}

}  // namespace

// --- the device --------------------------------------------------------------------------------

int flash_read(const device *dev, off_t offset, void *data, size_t len) {
    // mem() stands last, so a call with bad arguments allocates nothing; a failed mapping also
    // ends as -EINVAL.
    if (dev != rtos_dt_flash() || !in_range(offset, len, RTOS_FLASH_SIZE) || mem() == nullptr) {
        return -EINVAL;
    }
    std::memcpy(data, flash_mem + offset, len);
    return 0;
}

int flash_write(const device *dev, off_t offset, const void *data, size_t len) {
    if (dev != rtos_dt_flash() || !in_range(offset, len, RTOS_FLASH_SIZE) || offset % RTOS_FLASH_WRITE_BLOCK != 0 ||
        len % RTOS_FLASH_WRITE_BLOCK != 0 || mem() == nullptr) {
        return -EINVAL;
    }
    // Reached with false only when the cut freezes the flash: the caller is told 0 although
    // nothing was stored.
    if (!powered("write", offset, len)) {
        return 0;
    }
    // The whole range is checked before the first byte is copied, so a refused write changes
    // nothing. It still counts as an operation.
    if (strict) {
        for (size_t i = 0; i < len; i++) {
            if (flash_mem[offset + i] != RTOS_FLASH_ERASE_VALUE) {
                printk("flash: write over programmed bytes at 0x%lx refused\n", (long)(offset + i));
                return -EIO;
            }
        }
    }
    // Without strict mode the new bytes simply replace the old ones, erased or not.
    std::memcpy(flash_mem + offset, data, len);
    return 0;
}

int flash_erase(const device *dev, off_t offset, size_t size) {
    if (dev != rtos_dt_flash() || !in_range(offset, size, RTOS_FLASH_SIZE) || offset % RTOS_FLASH_PAGE_SIZE != 0 ||
        size % RTOS_FLASH_PAGE_SIZE != 0 || mem() == nullptr) {
        return -EINVAL;
    }
    if (!powered("erase", offset, size)) {
        return 0;
    }
    std::memset(flash_mem + offset, RTOS_FLASH_ERASE_VALUE, size);
    return 0;
}

const flash_parameters *flash_get_parameters(const device *) { return &parameters; }
size_t flash_get_write_block_size(const device *) { return RTOS_FLASH_WRITE_BLOCK; }
size_t flash_get_page_count(const device *) { return RTOS_FLASH_PAGE_COUNT; }

int flash_get_page_info_by_offs(const device *, off_t offset, flash_pages_info *info) {
    if (offset < 0 || (size_t)offset >= RTOS_FLASH_SIZE) {
        return -EINVAL;
    }
    // Offset 5000 gives index 1, start 4096 and size 4096.
    info->index = (uint32_t)((size_t)offset / RTOS_FLASH_PAGE_SIZE);
    info->start_offset = (off_t)(info->index * RTOS_FLASH_PAGE_SIZE);
    info->size = RTOS_FLASH_PAGE_SIZE;
    return 0;
}

// --- the flash map -------------------------------------------------------------------------------

int flash_area_open(uint8_t id, const flash_area **fa) {
    for (const flash_area &a : areas) {
        if (a.fa_id == id) {
            *fa = &a;
            return 0;
        }
    }
    return -ENOENT;
}

// Nothing to release: flash_area_open hands out pointers into the static table.
void flash_area_close(const flash_area *) {}

const device *flash_area_get_device(const flash_area *) { return rtos_dt_flash(); }

int flash_area_read(const flash_area *fa, off_t off, void *dst, size_t len) {
    // Checked against the area first, since the device's own check would let a range run on into
    // the neighbouring area.
    if (!in_range(off, len, fa->fa_size)) {
        return -EINVAL;
    }
    return flash_read(rtos_dt_flash(), fa->fa_off + off, dst, len);
}

int flash_area_write(const flash_area *fa, off_t off, const void *src, size_t len) {
    if (!in_range(off, len, fa->fa_size)) {
        return -EINVAL;
    }
    // Alignment is checked on the device offset. Both areas start on a page boundary (storage at
    // page 501), so an offset aligned within the area is aligned in the device too.
    return flash_write(rtos_dt_flash(), fa->fa_off + off, src, len);
}

int flash_area_erase(const flash_area *fa, off_t off, size_t len) {
    if (!in_range(off, len, fa->fa_size)) {
        return -EINVAL;
    }
    return flash_erase(rtos_dt_flash(), fa->fa_off + off, len);
}

// --- backing store -------------------------------------------------------------------------------

int rtos_flash_attach_file(const char *path) {
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -errno;
    }
    struct stat st;
    int res = fstat(fd, &st) == 0 ? 0 : -errno;
    // Only the missing tail is filled, and bytes already in the file are kept. Mapping past the
    // end of a short file would fault on access, so this comes before mmap.
    if (res == 0 && (size_t)st.st_size < RTOS_FLASH_SIZE) {
        res = fill_erased(fd, st.st_size);
    }
    void *p = MAP_FAILED;
    if (res == 0) {
        p = mmap(nullptr, RTOS_FLASH_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            res = -errno;
        }
    }
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    if (res != 0) {
        return res;
    }
    // The old memory goes only once the new mapping exists, so a failed attach leaves the flash as
    // it was. Its contents are not copied into the file.
    rtos_flash_detach_for_test();
    flash_mem = static_cast<uint8_t *>(p);
    return 0;
}

void rtos_flash_set_strict(bool on) { strict = on; }

// Operation count, power cut, strict mode and log all stay as they are; only the memory is
// dropped.
void rtos_flash_detach_for_test() {
    if (flash_mem != nullptr) {
        munmap(flash_mem, RTOS_FLASH_SIZE);
        flash_mem = nullptr;
    }
}

// --- power cuts ----------------------------------------------------------------------------------

void rtos_flash_cut_power_at(uint64_t n, rtos_flash_cut_mode mode) {
    // The count is not reset here, so n is compared with all operations so far; if n has already
    // passed, the very next operation is cut.
    cut_at = n;
    cut_mode = mode;
}

uint64_t rtos_flash_operation_count() { return operations; }

void rtos_flash_reset_operation_count() { operations = 0; }

int rtos_flash_log_operations(const char *path) {
    if (operation_log != nullptr) {
        std::fclose(operation_log);
        operation_log = nullptr;
    }
    if (path == nullptr) {
        return 0;
    }
    // Mode "w" empties an existing file, and "e" closes the log in programs started by exec.
    operation_log = std::fopen(path, "we");
    return operation_log != nullptr ? 0 : -errno;
}
