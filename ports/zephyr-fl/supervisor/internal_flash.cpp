// The flash translation layer of the internal drive. Blocks of a page that
// is not current and still read as erased are written in place; any other
// write makes its page current and lands in the page cache (RAM when the port
// heap can supply it, else the scratch page), which is written back when the
// page is flushed or another page becomes current.
//
// Write-back is atomic: the page's new contents are first complete in the
// scratch page, and a "begin" record naming the page is appended to the
// journal (the first page of the `storage` area, which nothing else uses)
// before the home page is erased; a "done" record follows the rewrite. At
// start-up a "begin" without its "done" is completed from the scratch page.
#include "ports/zephyr-fl/supervisor/internal_flash.h"

#include <cstring>

#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "rtos/device.h"
#include "rtos/flash.h"
#include "rtos/kernel.h"

namespace {

constexpr uint32_t BLOCK_SIZE = 512;
constexpr uint32_t NO_PAGE = 0xFFFFFFFF;
enum : uint8_t {
    ROW_CACHED = 0x01,
    ROW_DIRTY = 0x02,
    ROW_ERASED = 0x04,
};

const flash_area *filesystem_area;
size_t _page_size;
uint8_t _erase_value;
size_t _blocks_per_page;
uint32_t _page_mask;
uint32_t _current_page_address = NO_PAGE;
uint32_t _scratch_page_address;
uint32_t _filesystem_size;
uint8_t *_row_flags;
uint8_t **flash_cache_table;
k_mutex _mutex;
uint32_t erase_count;

// --- low-level operations ------------------------------------------------------------------

bool read_flash(uint32_t offset, void *buffer, size_t length) {
    int err = flash_area_read(filesystem_area, offset, buffer, length);
    if (err != 0) {
        printk("flash read failed: %d\n  address %x length %d\n", err, (unsigned)offset, (int)length);
        return false;
    }
    return true;
}

bool write_flash(uint32_t offset, const void *buffer, size_t length) {
    int err = flash_area_write(filesystem_area, offset, buffer, length);
    if (err != 0) {
        printk("flash write failed: %d\n  address %x length %d\n", err, (unsigned)offset, (int)length);
        return false;
    }
    return true;
}

bool erase_page(uint32_t offset) {
    if (offset != _scratch_page_address) {
        erase_count++;
    }
    int err = flash_area_erase(filesystem_area, offset, _page_size);
    if (err != 0) {
        printk("Erase of %d failed: %d\n", (int)offset, err);
        return false;
    }
    return true;
}

bool copy_block(uint32_t from, uint32_t to) {
    uint8_t buf[BLOCK_SIZE];
    return read_flash(from, buf, BLOCK_SIZE) && write_flash(to, buf, BLOCK_SIZE);
}

bool all_erased(const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (p[i] != _erase_value) {
            return false;
        }
    }
    return true;
}

bool block_erased(uint32_t offset) {
    uint8_t buf[BLOCK_SIZE];
    if (!read_flash(offset, buf, 4) || !all_erased(buf, 4)) {
        return false;
    }
    return read_flash(offset, buf, BLOCK_SIZE) && all_erased(buf, BLOCK_SIZE);
}

int32_t convert_block_to_flash_addr(uint32_t block) {
    if (block >= _filesystem_size / BLOCK_SIZE) {
        return -1;
    }
    return (int32_t)(block * BLOCK_SIZE);
}

void clear_row_flags() {
    std::memset(_row_flags, 0, _blocks_per_page);
}

// --- the write-back journal -----------------------------------------------------------------
// One 16-byte record per write block of the journal page: a magic word, the
// kind, the home page's offset, a sequence number and a check word. A slot
// still erased is free; a slot torn by an abrupt end fails its check and is
// passed over.

constexpr uint32_t JOURNAL_MAGIC = 0x524A4C46;  // "FLJR"
enum : uint32_t { JOURNAL_BEGIN = 1, JOURNAL_DONE = 2 };

struct journal_record_t {
    uint32_t magic;
    uint32_t kind_seq;  // kind in the top byte, sequence number below
    uint32_t page;
    uint32_t check;
};
static_assert(sizeof(journal_record_t) == RTOS_FLASH_WRITE_BLOCK, "one record per write block");

const flash_area *journal_area;
size_t journal_slots;
size_t journal_next;  // first free slot
uint32_t journal_seq;

uint32_t record_check(const journal_record_t &r) {
    return (r.magic ^ 0xA5A5A5A5u) + r.kind_seq * 31u + r.page * 131u;
}

bool record_valid(const journal_record_t &r) {
    return r.magic == JOURNAL_MAGIC && r.check == record_check(r);
}

// Reads the journal: the free slot and the last valid record (kind 0 when none).
journal_record_t journal_scan() {
    journal_record_t last{};
    journal_next = journal_slots;
    for (size_t i = 0; i < journal_slots; i++) {
        journal_record_t r;
        if (flash_area_read(journal_area, (off_t)(i * sizeof(r)), &r, sizeof(r)) != 0) {
            break;
        }
        if (all_erased((const uint8_t *)&r, sizeof(r))) {
            journal_next = i;
            break;
        }
        if (record_valid(r)) {
            last = r;
        }
    }
    journal_seq = (last.kind_seq & 0xFFFFFF) + 1;
    return last;
}

void journal_append(uint32_t kind, uint32_t page) {
    if (journal_area == nullptr) {
        return;
    }
    if (journal_next >= journal_slots) {
        flash_area_erase(journal_area, 0, _page_size);
        journal_next = 0;
    }
    journal_record_t r{JOURNAL_MAGIC, (kind << 24) | (journal_seq++ & 0xFFFFFF), page, 0};
    r.check = record_check(r);
    flash_area_write(journal_area, (off_t)(journal_next * sizeof(r)), &r, sizeof(r));
    journal_next++;
}

// Erases [page] and writes it from the scratch page, whose blocks hold its
// new contents (blocks left erased in the scratch page stay erased).
void copy_scratch_to(uint32_t page) {
    erase_page(page);
    for (size_t i = 0; i < _blocks_per_page; i++) {
        uint32_t from = _scratch_page_address + (uint32_t)(i * BLOCK_SIZE);
        if (!block_erased(from)) {
            copy_block(from, page + (uint32_t)(i * BLOCK_SIZE));
        }
    }
}

void rewrite_from_scratch(uint32_t page) {
    journal_append(JOURNAL_BEGIN, page);
    copy_scratch_to(page);
    journal_append(JOURNAL_DONE, page);
}

// Opens the journal and completes an interrupted write-back.
void journal_recover() {
    if (flash_area_open(FIXED_PARTITION_ID(storage), &journal_area) != 0 || journal_area->fa_size < _page_size) {
        journal_area = nullptr;
        return;
    }
    journal_slots = _page_size / sizeof(journal_record_t);
    journal_record_t last = journal_scan();
    if (last.magic == JOURNAL_MAGIC && (last.kind_seq >> 24) == JOURNAL_BEGIN && last.page < _filesystem_size &&
        (last.page & ~_page_mask) == 0) {
        copy_scratch_to(last.page);
        journal_append(JOURNAL_DONE, last.page);
    }
}

// --- the RAM cache ----------------------------------------------------------------------------

void release_ram_cache() {
    if (flash_cache_table == nullptr) {
        return;
    }
    for (size_t i = 0; i < _blocks_per_page && flash_cache_table[i] != nullptr; i++) {
        port_free(flash_cache_table[i]);
    }
    port_free(flash_cache_table);
    flash_cache_table = nullptr;
    _current_page_address = NO_PAGE;
    clear_row_flags();
}

bool allocate_ram_cache() {
    flash_cache_table = (uint8_t **)port_malloc(_blocks_per_page * sizeof(uint8_t *), false);
    if (flash_cache_table == nullptr) {
        printk("Unable to allocate ram cache table\n");
        return false;
    }
    std::memset(flash_cache_table, 0, _blocks_per_page * sizeof(uint8_t *));
    bool ok = true;
    for (size_t i = 0; i < _blocks_per_page; i++) {
        flash_cache_table[i] = (uint8_t *)port_malloc(BLOCK_SIZE, false);
        if (flash_cache_table[i] == nullptr) {
            printk("Unable to allocate ram cache pages\n");
            release_ram_cache();
            ok = false;
            break;
        }
    }
    clear_row_flags();
    _current_page_address = NO_PAGE;
    return ok;
}

bool load_block_into_cache(size_t i) {
    uint8_t *buf = flash_cache_table[i];
    if (!read_flash(_current_page_address + (uint32_t)(i * BLOCK_SIZE), buf, BLOCK_SIZE)) {
        return false;
    }
    _row_flags[i] |= ROW_CACHED;
    if (all_erased(buf, BLOCK_SIZE)) {
        _row_flags[i] |= ROW_ERASED;
    }
    return true;
}

// --- write-back -------------------------------------------------------------------------------

bool any_dirty() {
    for (size_t i = 0; i < _blocks_per_page; i++) {
        if (_row_flags[i] & ROW_DIRTY) {
            return true;
        }
    }
    return false;
}

bool flush_ram_cache(bool keep_cache) {
    if (flash_cache_table == nullptr) {
        return true;
    }
    if (_current_page_address == NO_PAGE || !any_dirty()) {
        if (!keep_cache) {
            release_ram_cache();
        }
        return true;
    }
    for (size_t i = 0; i < _blocks_per_page; i++) {
        if (!(_row_flags[i] & ROW_CACHED) && !load_block_into_cache(i)) {
            return false;
        }
    }
    // The new contents go to the scratch page first, so that the page can be
    // completed from there if the process ends while it is rewritten.
    erase_page(_scratch_page_address);
    for (size_t i = 0; i < _blocks_per_page; i++) {
        if (!(_row_flags[i] & ROW_ERASED)) {
            write_flash(_scratch_page_address + (uint32_t)(i * BLOCK_SIZE), flash_cache_table[i], BLOCK_SIZE);
        }
    }
    journal_append(JOURNAL_BEGIN, _current_page_address);
    erase_page(_current_page_address);
    for (size_t i = 0; i < _blocks_per_page; i++) {
        if (!(_row_flags[i] & ROW_ERASED)) {
            write_flash(_current_page_address + (uint32_t)(i * BLOCK_SIZE), flash_cache_table[i], BLOCK_SIZE);
        }
    }
    journal_append(JOURNAL_DONE, _current_page_address);
    for (size_t i = 0; i < _blocks_per_page; i++) {
        _row_flags[i] &= (uint8_t)~ROW_DIRTY;
    }
    if (!keep_cache) {
        release_ram_cache();
    }
    return true;
}

bool flush_scratch_flash() {
    if (_current_page_address == NO_PAGE) {
        return true;
    }
    bool copied = true;
    for (size_t i = 0; i < _blocks_per_page; i++) {
        if (!(_row_flags[i] & ROW_DIRTY) && copied) {
            uint32_t off = (uint32_t)(i * BLOCK_SIZE);
            // A clean block still erased in the page stays erased in scratch.
            if (!block_erased(_current_page_address + off)) {
                copied = copy_block(_current_page_address + off, _scratch_page_address + off);
            }
        }
        _row_flags[i] |= ROW_CACHED;
    }
    if (!copied) {
        return false;
    }
    rewrite_from_scratch(_current_page_address);
    _current_page_address = NO_PAGE;
    clear_row_flags();
    return true;
}

bool flush_keep_cache(bool keep_cache) {
    return flash_cache_table != nullptr ? flush_ram_cache(keep_cache) : flush_scratch_flash();
}

// --- one block ---------------------------------------------------------------------------------

bool flash_read_block(uint8_t *dest, uint32_t block) {
    int32_t address = convert_block_to_flash_addr(block);
    if (address < 0) {
        return false;
    }
    uint32_t page = (uint32_t)address & _page_mask;
    size_t i = (address / BLOCK_SIZE) % _blocks_per_page;
    if (page == _current_page_address && (_row_flags[i] & ROW_CACHED)) {
        if (flash_cache_table != nullptr) {
            std::memcpy(dest, flash_cache_table[i], BLOCK_SIZE);
            return true;
        }
        return read_flash(_scratch_page_address + (uint32_t)(i * BLOCK_SIZE), dest, BLOCK_SIZE);
    }
    return read_flash((uint32_t)address, dest, BLOCK_SIZE);
}

bool flash_write_block(const uint8_t *data, uint32_t block) {
    int32_t address = convert_block_to_flash_addr(block);
    if (address < 0) {
        return false;
    }
    uint32_t page = (uint32_t)address & _page_mask;
    size_t i = (address / BLOCK_SIZE) % _blocks_per_page;
    bool current = page == _current_page_address;
    bool scratch_rewrite = flash_cache_table == nullptr && current && (_row_flags[i] & ROW_DIRTY);
    if (!current || scratch_rewrite) {
        if (block_erased((uint32_t)address) && !(current && (_row_flags[i] & ROW_CACHED))) {
            return write_flash((uint32_t)address, data, BLOCK_SIZE);
        }
        if (_current_page_address != NO_PAGE && !flush_keep_cache(true)) {
            // The page could not be written back (a reload failed before
            // anything was erased): refuse this write, keep the page pending.
            return false;
        }
        if (flash_cache_table == nullptr && !allocate_ram_cache()) {
            erase_page(_scratch_page_address);
        }
        _current_page_address = page;
        clear_row_flags();
    }
    _row_flags[i] = ROW_CACHED | ROW_DIRTY;
    if (flash_cache_table != nullptr) {
        std::memcpy(flash_cache_table[i], data, BLOCK_SIZE);
        return true;
    }
    return write_flash(_scratch_page_address + (uint32_t)(i * BLOCK_SIZE), data, BLOCK_SIZE);
}

// A public transfer: under the mutex, [one] moves block j (0 to [num_blocks]
// - 1) and answers 0, or the failing block number plus 1; the first failure
// is printed with [fail_format] and ends the transfer with 1.
template <typename F> kr_uint_t transfer(uint32_t num_blocks, const char *fail_format, F one) {
    if (filesystem_area == nullptr) {
        return 1;
    }
    k_mutex_lock(&_mutex, K_FOREVER);
    for (uint32_t j = 0; j < num_blocks; j++) {
        uint32_t failed = one(j);
        if (failed != 0) {
            printk(fail_format, (int)(failed - 1));
            k_mutex_unlock(&_mutex);
            return 1;
        }
    }
    k_mutex_unlock(&_mutex);
    return 0;
}

}  // namespace

void supervisor_flash_init(void) {
    if (filesystem_area != nullptr) {
        return;
    }
    int err = flash_area_open(FIXED_PARTITION_ID(filesystem), &filesystem_area);
    if (err != 0) {
        printk("Unable to open FERROLODE flash area: %d\n", err);
    }
    if (filesystem_area == nullptr) {
        printk("no flash found for filesystem\n");
        return;
    }
    const device *dev = flash_area_get_device(filesystem_area);
    _erase_value = flash_get_parameters(dev)->erase_value;
    flash_pages_info info{};
    flash_get_page_info_by_offs(dev, filesystem_area->fa_off, &info);
    _page_size = info.size < BLOCK_SIZE ? BLOCK_SIZE : info.size;
    _blocks_per_page = _page_size / BLOCK_SIZE;
    _page_mask = (uint32_t)-(int32_t)_page_size;
    printk("  erase page size %d\n", (int)_page_size);
    printk("  blocks per page %d\n", (int)_blocks_per_page);
    size_t page_count = filesystem_area->fa_size / _page_size;
    if (page_count < 2) {
        printk("Filesystem area too small (%zu pages)\n", page_count);
        filesystem_area = nullptr;
        return;
    }
    _row_flags = (uint8_t *)port_malloc(_blocks_per_page, false);
    if (_row_flags == nullptr) {
        printk("Unable to allocate row flags (%d bytes)\n", (int)_blocks_per_page);
        filesystem_area = nullptr;
        return;
    }
    k_mutex_init(&_mutex);
    clear_row_flags();
    _current_page_address = NO_PAGE;
    _scratch_page_address = _filesystem_size = (uint32_t)((page_count - 1) * _page_size);
    journal_recover();
}

uint32_t supervisor_flash_get_block_size(void) {
    return BLOCK_SIZE;
}

uint32_t supervisor_flash_get_block_count(void) {
    return filesystem_area != nullptr ? _filesystem_size / BLOCK_SIZE : 0;
}

kr_uint_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t num_blocks) {
    return transfer(num_blocks, "error reading block %04d\n",
                    [&](uint32_t j) { return flash_read_block(dest + j * BLOCK_SIZE, block + j) ? 0 : block + j + 1; });
}

kr_uint_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t num_blocks) {
    return transfer(num_blocks, "error writing block %04d\n",
                    [&](uint32_t j) { return flash_write_block(src + j * BLOCK_SIZE, block + j) ? 0 : block + j + 1; });
}

void port_internal_flash_flush(void) {
    if (filesystem_area == nullptr) {
        return;
    }
    k_mutex_lock(&_mutex, K_FOREVER);
    flush_keep_cache(true);
    k_mutex_unlock(&_mutex);
}

void supervisor_flash_release_cache(void) {
    if (filesystem_area == nullptr) {
        return;
    }
    k_mutex_lock(&_mutex, K_FOREVER);
    flush_keep_cache(false);
    k_mutex_unlock(&_mutex);
}

uint32_t supervisor_flash_erase_count(void) {
    return erase_count;
}

void supervisor_flash_reset_for_test(void) {
    if (filesystem_area == nullptr) {
        return;
    }
    if (flash_cache_table != nullptr) {
        for (size_t i = 0; i < _blocks_per_page && flash_cache_table[i] != nullptr; i++) {
            port_free(flash_cache_table[i]);
        }
        port_free(flash_cache_table);
        flash_cache_table = nullptr;
    }
    port_free(_row_flags);
    _row_flags = nullptr;
    _current_page_address = NO_PAGE;
    filesystem_area = nullptr;
    journal_area = nullptr;
    erase_count = 0;
}
