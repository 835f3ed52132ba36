// A block device in RAM for the FAT engine's tests and fuzzer: 512-byte
// sectors in lazily allocated chunks (so that multi-GiB volumes cost only what
// is written), with failure injection and transfer counters. The engine's
// disk services are bound to it by the drive handle (the RamDisk itself).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/oofatfs/diskio.h"

struct RamDisk {
    static constexpr uint32_t kChunkSectors = 128;

    uint32_t sectors;
    std::vector<std::unique_ptr<uint8_t[]>> chunks;
    DSTATUS status = 0;              // answer to DISK_INIT and DISK_STATUS
    uint32_t fail_read_from = ~0u;   // reads of this sector and beyond fail
    uint32_t fail_write_from = ~0u;  // writes of this sector and beyond fail
    bool fail_sync = false;
    unsigned reads = 0, writes = 0, syncs = 0;  // calls of the disk services

    explicit RamDisk(uint32_t n) : sectors(n), chunks((n + kChunkSectors - 1) / kChunkSectors) {}

    uint8_t *sector(uint32_t s, bool create) {
        auto &c = chunks[s / kChunkSectors];
        if (!c) {
            if (!create) {
                return nullptr;
            }
            c.reset(new uint8_t[kChunkSectors * 512]());
        }
        return c.get() + (s % kChunkSectors) * 512;
    }
    void read(uint32_t s, uint8_t *out) {
        const uint8_t *p = sector(s, false);
        if (p) {
            memcpy(out, p, 512);
        } else {
            memset(out, 0, 512);
        }
    }
    void write(uint32_t s, const uint8_t *in) { memcpy(sector(s, true), in, 512); }

    // The whole device as one byte string, and back.
    std::string image() {
        std::string out(size_t(sectors) * 512, '\0');
        for (uint32_t s = 0; s < sectors; s++) {
            read(s, (uint8_t *)&out[size_t(s) * 512]);
        }
        return out;
    }
    void load(const std::string &img) {
        for (uint32_t s = 0; s < sectors && size_t(s) * 512 < img.size(); s++) {
            uint8_t buf[512] = {};
            memcpy(buf, img.data() + size_t(s) * 512, std::min<size_t>(512, img.size() - size_t(s) * 512));
            write(s, buf);
        }
    }
};

DRESULT disk_read(bdev_t drv, BYTE *buff, DWORD sector, UINT count) {
    RamDisk *d = (RamDisk *)drv;
    d->reads++;
    for (UINT i = 0; i < count; i++) {
        if (sector + i >= d->sectors || sector + i >= d->fail_read_from) {
            return RES_ERROR;
        }
        d->read(sector + i, buff + i * 512);
    }
    return RES_OK;
}

DRESULT disk_write(bdev_t drv, const BYTE *buff, DWORD sector, UINT count) {
    RamDisk *d = (RamDisk *)drv;
    d->writes++;
    for (UINT i = 0; i < count; i++) {
        if (sector + i >= d->sectors || sector + i >= d->fail_write_from) {
            return RES_ERROR;
        }
        d->write(sector + i, buff + i * 512);
    }
    return RES_OK;
}

DRESULT disk_ioctl(bdev_t drv, BYTE cmd, void *buff) {
    RamDisk *d = (RamDisk *)drv;
    switch (cmd) {
    case DISK_CTRL_SYNC:
        d->syncs++;
        return d->fail_sync ? RES_ERROR : RES_OK;
    case DISK_GET_BLOCK_COUNT:
        *(DWORD *)buff = d->sectors;
        return RES_OK;
    case DISK_GET_ERASE_BLOCK:
        *(DWORD *)buff = 1;
        return RES_OK;
    case DISK_INIT:
    case DISK_STATUS:
        *(DSTATUS *)buff = d->status;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}
