// FAT engine throughput on a RAM device: a 4 MiB file written then read
// sequentially for each volume type, the device alone for comparison, and
// opening a file in a directory of 1,000 entries.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/oofatfs/ff.h"
#include "tests/fatdisk/ramdisk.h"
#include "tests/fatdisk/volume.h"

namespace {

constexpr UINT kFileSize = 4 << 20;
constexpr UINT kChunk = 64 << 10;  // bytes per f_write / f_read call (or the benchmark's second argument)

// One volume to format: its label, size in sectors, f_mkfs option flags and allocation unit in
// bytes, where 0 lets f_mkfs choose.
struct Layout {
    const char *what;
    uint32_t sectors;
    BYTE opt;
    DWORD au;
};

// MKFS_FAT settles on FAT12 or FAT16 by cluster count. With 512-byte sectors, 24000 sectors in
// 4096-byte units make about 3000 clusters, under FAT12's limit of 4084. FAT32 needs more than
// 65524 clusters, which 40960 sectors could not supply even at one sector each, hence its larger
// volume. Benchmarks pick a row by index, so the order matters.
const Layout kLayouts[] = {
    {"FAT12", 24000, MKFS_FAT | MKFS_NO_PARTITION, 4096},
    {"FAT16", 40960, MKFS_FAT | MKFS_NO_PARTITION, 0},
    {"FAT32", 614400, MKFS_FAT32 | MKFS_NO_PARTITION, 0},
    {"exFAT", 40960, MKFS_EXFAT | MKFS_NO_PARTITION, 0},
};

void BM_WriteThenRead4MiB(benchmark::State &state) {
    const Layout &l = kLayouts[state.range(0)];
    const UINT chunk = (UINT)state.range(1);
    std::vector<char> data(chunk, 'd');
    Volume v(l.sectors);
    // Formatting and mounting happen once, before timing starts.
    if (v.mkfs(l.opt, l.au) != FR_OK || f_mount(&v.fs) != FR_OK) {
        state.SkipWithError("format failed");
        return;
    }
    state.SetLabel(std::string(l.what) + " chunk " + std::to_string(chunk));
    for (auto _ : state) {
        FIL f{};
        UINT n;
        // FILE_CREATE_ALWAYS truncates the file left by the previous iteration, so from the second
        // pass on the time includes freeing its clusters.
        f_open(&v.fs, &f, "/big.bin", FILE_WRITE | FILE_READ | FILE_CREATE_ALWAYS);
        // The size is capped at what remains: with 1000-byte chunks, 4194304 bytes take 4194 full
        // calls and a last one of 304.
        for (UINT done = 0; done < kFileSize; done += n) {
            f_write(&f, data.data(), std::min(chunk, kFileSize - done), &n);
        }
        // Rewinding the open file lets the read pass reuse the same FIL without a second open.
        f_lseek(&f, 0);
        for (UINT done = 0; done < kFileSize; done += n) {
            f_read(&f, data.data(), std::min(chunk, kFileSize - done), &n);
        }
        // Closing flushes what is still cached, so it belongs in the timed work, and its result
        // shows whether that flush succeeded.
        if (f_close(&f) != FR_OK) {
            state.SkipWithError("close failed");
            return;
        }
    }
    // Doubled because each iteration moves the file's bytes twice, once out and once back.
    state.SetBytesProcessed(int64_t(state.iterations()) * kFileSize * 2);
}
BENCHMARK(BM_WriteThenRead4MiB)->ArgsProduct({{0, 1, 2, 3}, {kChunk, 1000}})->Unit(benchmark::kMillisecond);

// The same bytes through the RAM device's own transfer functions.
void BM_DeviceAlone4MiB(benchmark::State &state) {
    RamDisk disk(20000);
    std::vector<BYTE> data(kChunk, 'd');
    for (auto _ : state) {
        for (int pass = 0; pass < 2; pass++) {
            for (UINT done = 0; done < kFileSize; done += kChunk) {
                // Transfers cover sectors 64 to 8255, well inside the 20000-sector device, at 128
                // sectors a call.
                DWORD sect = 64 + done / 512;
                if (pass == 0) {
                    disk_write(&disk, data.data(), sect, kChunk / 512);
                } else {
                    disk_read(&disk, data.data(), sect, kChunk / 512);
                }
            }
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFileSize * 2);
}
BENCHMARK(BM_DeviceAlone4MiB)->Unit(benchmark::kMillisecond);

// Opening the last of 1,000 long-named files in one directory.
void BM_OpenIn1000(benchmark::State &state) {
    const Layout &l = kLayouts[state.range(0)];
    Volume v(l.sectors);
    if (v.mkfs(l.opt, l.au) != FR_OK || f_mount(&v.fs) != FR_OK || f_mkdir(&v.fs, "/d") != FR_OK) {
        state.SkipWithError("format failed");
        return;
    }
    for (int i = 0; i < 1000; i++) {
        // The names are far too long for the 8.3 form, so on FAT volumes each file takes several
        // directory entries.
        if (v.put("/d/entry with a long name " + std::to_string(i) + ".dat", "x") != FR_OK) {
            state.SkipWithError("fill failed");
            return;
        }
    }
    state.SetLabel(l.what);
    for (auto _ : state) {
        FIL f{};
        if (f_open(&v.fs, &f, "/d/entry with a long name 999.dat", FILE_READ) != FR_OK) {
            state.SkipWithError("open failed");
            return;
        }
        f_close(&f);
    }
}
// Rows 1 to 3 are FAT16, FAT32 and exFAT; FAT12 is left out.
BENCHMARK(BM_OpenIn1000)->DenseRange(1, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
