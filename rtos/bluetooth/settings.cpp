// The host's stored keys in the "storage" flash partition: each change is
// written as a whole snapshot record (sequence number, contents, CRC-32)
// after the last one; loading takes the valid record of the highest
// sequence. The partition is used as two halves: when the current half is
// full the other is erased and the snapshot goes there, so a cut write or
// erase never touches the last good record.
#include <cstring>
#include <initializer_list>

#include "rtos/bluetooth/host_internal.h"
#include "rtos/flash.h"

bt_settings_t bt_settings;

namespace {

constexpr uint32_t RECORD_MAGIC = 0x42544B32;  // "BTK2"
constexpr size_t HALF = FLASH_AREA_SIZE_storage / 2;

struct record_t {
    uint32_t magic;
    uint32_t seq;
    bt_settings_t body;
    uint32_t crc;
};
constexpr size_t RECORD_SIZE =
    (sizeof(record_t) + RTOS_FLASH_WRITE_BLOCK - 1) / RTOS_FLASH_WRITE_BLOCK * RTOS_FLASH_WRITE_BLOCK;

uint32_t last_seq;
off_t cur_base;  // the half that holds the last record
off_t next_off;  // where the next record goes

uint32_t crc32(const uint8_t *p, size_t n) {
    uint32_t c = 0xFFFFFFFF;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++) {
            c = (c >> 1) ^ (0xEDB88320 & (0u - (c & 1)));
        }
    }
    return ~c;
}

uint32_t record_crc(const record_t &r) { return crc32(reinterpret_cast<const uint8_t *>(&r), offsetof(record_t, crc)); }

bool erased(const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (p[i] != RTOS_FLASH_ERASE_VALUE) {
            return false;
        }
    }
    return true;
}

}  // namespace

void bt_settings_read() {
    std::memset(&bt_settings, 0, sizeof(bt_settings));
    last_seq = 0;
    cur_base = 0;
    next_off = 0;
    const flash_area *fa;
    if (flash_area_open(FLASH_AREA_ID_storage, &fa) != 0) {
        return;
    }
    bool found = false;
    off_t best_off = 0;
    uint8_t raw[RECORD_SIZE];
    for (off_t base : {(off_t)0, (off_t)HALF}) {
        for (off_t off = base; off + (off_t)RECORD_SIZE <= base + (off_t)HALF; off += RECORD_SIZE) {
            if (flash_area_read(fa, off, raw, RECORD_SIZE) != 0) {
                continue;
            }
            record_t r;
            std::memcpy(&r, raw, sizeof(r));
            if (r.magic != RECORD_MAGIC || r.crc != record_crc(r)) {
                continue;
            }
            if (!found || r.seq > last_seq) {
                found = true;
                last_seq = r.seq;
                best_off = off;
                bt_settings = r.body;
            }
        }
    }
    flash_area_close(fa);
    // Unreadable contents count as nothing stored; a bond without its flag
    // set stays unused.
    for (bt_keys_t &k : bt_settings.bonds) {
        if (!k.used) {
            std::memset(&k, 0, sizeof(k));
        }
    }
    cur_base = found ? best_off / (off_t)HALF * (off_t)HALF : 0;
    next_off = found ? best_off + (off_t)RECORD_SIZE : 0;
}

int bt_settings_save() {
    const flash_area *fa;
    int err = flash_area_open(FLASH_AREA_ID_storage, &fa);
    if (err != 0) {
        return err;
    }
    uint8_t raw[RECORD_SIZE];
    // The next place must be erased and in the current half; otherwise the
    // other half is erased and used from its start.
    bool fits = next_off + (off_t)RECORD_SIZE <= cur_base + (off_t)HALF &&
                flash_area_read(fa, next_off, raw, RECORD_SIZE) == 0 && erased(raw, RECORD_SIZE);
    if (!fits) {
        off_t other = cur_base == 0 ? (off_t)HALF : 0;
        err = flash_area_erase(fa, other, HALF);
        if (err != 0) {
            flash_area_close(fa);
            return err;
        }
        cur_base = other;
        next_off = other;
    }
    record_t r;
    std::memset(&r, 0, sizeof(r));
    r.magic = RECORD_MAGIC;
    r.seq = ++last_seq;
    std::memcpy(&r.body, &bt_settings, sizeof(bt_settings));
    r.crc = record_crc(r);
    std::memset(raw, RTOS_FLASH_ERASE_VALUE, sizeof(raw));
    std::memcpy(raw, &r, sizeof(r));
    err = flash_area_write(fa, next_off, raw, RECORD_SIZE);
    flash_area_close(fa);
    if (err == 0) {
        next_off += (off_t)RECORD_SIZE;
    }
    return err;
}

void bt_settings_reset_for_test() {
    std::memset(&bt_settings, 0, sizeof(bt_settings));
    last_seq = 0;
    cur_base = 0;
    next_off = 0;
}
