// Test helpers over the FAT engine: a RAM device with its FATFS, and whole-file
// and listing shortcuts that fail the test on any engine error.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/oofatfs/ff.h"
#include "tests/fatdisk/ramdisk.h"

// Ties a FAT file system object to its own RAM disk, so that a test can format it, store files and
// compare listings. The engine reaches the disk through the drive handle set at construction.
// Formatting and put return the engine's result for the test to judge, while get and list record a
// gtest failure and carry on.
struct Entry {
    std::string name;
    FSIZE_t size;
    BYTE attr;
    bool operator<(const Entry &o) const { return name < o.name; }
    // Only the directory bit 0x10 of attr counts, so entries differing in other attribute bits are
    // still equal.
    bool operator==(const Entry &o) const { return name == o.name && size == o.size && (attr & 0x10) == (o.attr & 0x10); }
};

inline std::ostream &operator<<(std::ostream &os, const Entry &e) {
    return os << "{" << e.name << "," << e.size << "," << ((e.attr & 0x10) ? "dir" : "file") << "}";
}

struct Volume {
    RamDisk disk;
    FATFS fs{};

    explicit Volume(uint32_t sectors, BYTE part = 0) : disk(sectors) {
        // Points into this object, so a copied or moved Volume would still use the old one's disk.
        fs.drv = &disk;
        fs.part = part;
    }

    FRESULT mkfs(BYTE opt, DWORD au = 0) {
        BYTE work[512];
        return f_mkfs(&fs, opt, au, work, sizeof work);
    }

    FRESULT put(const std::string &path, const std::string &data, BYTE mode = FILE_WRITE | FILE_CREATE_ALWAYS) {
        FIL f{};
        FRESULT res = f_open(&fs, &f, path.c_str(), mode);
        if (res != FR_OK) {
            return res;
        }
        UINT bw = 0;
        res = f_write(&f, data.data(), (UINT)data.size(), &bw);
        // A full volume gives FR_OK with a short count; this turns it into an error.
        if (res == FR_OK && bw != data.size()) {
            res = FR_DENIED;
        }
        // Closes even after a failed write, whose error takes precedence.
        FRESULT cres = f_close(&f);
        return res != FR_OK ? res : cres;
    }

    std::string get(const std::string &path) {
        FIL f{};
        EXPECT_EQ(f_open(&fs, &f, path.c_str(), FILE_READ), FR_OK) << path;
        std::string out;
        char buf[4096];
        UINT br;
        do {
            EXPECT_EQ(f_read(&f, buf, sizeof buf, &br), FR_OK) << path;
            out.append(buf, br);
        } while (br == sizeof buf);
        EXPECT_EQ(f_close(&f), FR_OK);
        return out;
    }

    std::vector<Entry> list(const std::string &path) {
        FF_DIR d{};
        std::vector<Entry> out;
        EXPECT_EQ(f_opendir(&fs, &d, path.c_str()), FR_OK) << path;
        for (;;) {
            FILINFO fno;
            FRESULT res = f_readdir(&d, &fno);
            EXPECT_EQ(res, FR_OK);
            if (res != FR_OK || fno.fname[0] == 0) {
                break;
            }
            out.push_back({fno.fname, fno.fsize, fno.fattrib});
        }
        f_closedir(&d);
        // Sorted so that comparisons don't depend on directory slot order.
        std::sort(out.begin(), out.end());
        return out;
    }
};
