// libFuzzer target: a mutated disk image mounted by the FAT engine, its tree
// walked and read, then written to (files, directories, renames, labels,
// truncation, fast seek). Any crash, out-of-bounds access or hang is a defect;
// every engine result is acceptable.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/oofatfs/ff.h"
#include "rtos/device.h"
#include "tests/fatdisk/ramdisk.h"

// The engine's format takes a volume serial from the entropy source; this
// target links the engine alone, so the source fails and the serial is zero,
// which keeps every run of an input the same.
int sys_csrand_get(void *, size_t) { return -1; }

namespace {

constexpr uint32_t kDiskSectors = 1 << 17;  // 64 MiB: the image sits at the start, the rest reads as zeros
constexpr int kMaxDepth = 4;
constexpr int kMaxEntries = 64;
constexpr UINT kMaxRead = 1 << 16;

void read_file(FATFS *fs, const std::string &path, bool fast_seek) {
    FIL f{};
    if (f_open(fs, &f, path.c_str(), FILE_READ) != FR_OK) {
        return;
    }
    DWORD map[16] = {16};
    if (fast_seek) {
        f.cltbl = map;
        if (f_lseek(&f, ~(FSIZE_t)0) != FR_OK) {
            f.cltbl = nullptr;
        }
    }
    static BYTE buf[kMaxRead];
    UINT br;
    f_read(&f, buf, 700, &br);
    f_lseek(&f, f.obj.objsize / 2);
    f_read(&f, buf, kMaxRead, &br);
    f_close(&f);
}

void walk(FATFS *fs, const std::string &dir, int depth, int *budget) {
    FF_DIR d{};
    if (depth > kMaxDepth || f_opendir(fs, &d, dir.c_str()) != FR_OK) {
        return;
    }
    FILINFO fno;
    while (--*budget > 0 && f_readdir(&d, &fno) == FR_OK && fno.fname[0]) {
        std::string p = dir + "/" + fno.fname;
        FILINFO st;
        f_stat(fs, p.c_str(), &st);
        if (fno.fattrib & ATTR_DIRECTORY) {
            walk(fs, p, depth + 1, budget);
        } else {
            read_file(fs, p, *budget % 2);
        }
    }
    f_closedir(&d);
}

void write_some(FATFS *fs) {
    static BYTE data[3000];
    for (size_t i = 0; i < sizeof data; i++) {
        data[i] = (BYTE)i;
    }
    FIL f{};
    UINT bw;
    if (f_open(fs, &f, "/new file.txt", FILE_WRITE | FILE_OPEN_ALWAYS) == FR_OK) {
        f_write(&f, data, sizeof data, &bw);
        f_lseek(&f, 10000);
        f_write(&f, data, 100, &bw);
        f_lseek(&f, 700);
        f_truncate(&f);
        f_close(&f);
    }
    if (f_open(fs, &f, "/new file.txt", FILE_WRITE | FILE_APPEND) == FR_OK) {
        f_write(&f, data, 600, &bw);
        f_close(&f);
    }
    f_mkdir(fs, "/fz");
    f_mkdir(fs, "/fz/inner");
    f_rename(fs, "/new file.txt", "/fz/renamed.TXT");
    f_chdir(fs, "/fz/inner");
    char cwd[64];
    f_getcwd(fs, cwd, sizeof cwd);
    f_chdir(fs, "/");
    f_unlink(fs, "/fz/renamed.TXT");
    f_unlink(fs, "/fz/inner");
    f_setlabel(fs, "FUZZ");
    DWORD nclst;
    f_getfree(fs, &nclst);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    RamDisk disk(kDiskSectors);
    disk.load(std::string((const char *)data, size));
    FATFS fs{};
    fs.drv = &disk;
    if (f_mount(&fs) != FR_OK) {
        return 0;
    }
    int budget = kMaxEntries;
    walk(&fs, "", 0, &budget);
    char label[34];
    DWORD vsn;
    f_getlabel(&fs, label, &vsn);
    write_some(&fs);
    budget = kMaxEntries;
    walk(&fs, "", 0, &budget);
    return 0;
}
