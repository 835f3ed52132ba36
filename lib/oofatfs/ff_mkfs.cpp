// Formatting: lays an empty FAT12, FAT16, FAT32 or exFAT volume on a device,
// choosing type and cluster size from the volume size and the options, then
// marks its partition or writes a one-partition table. Every sector written
// passes through the caller's work buffer; nothing is allocated.
#include <cstring>

#include "lib/oofatfs/ff_internal.h"

namespace {

// Cluster-size steps: FAT12/16 in units of 4096 sectors, FAT32 of 0x20000.
constexpr WORD cst[] = {1, 4, 16, 64, 256, 512, 0};
// The closing 0 ends the scan in auto_cluster, so a new step must go before it and keep the values
// rising.
constexpr WORD cst32[] = {1, 2, 4, 8, 16, 32, 0};

// These limits are inclusive: fat_geometry still accepts a count equal to the constant for that
// type.
constexpr DWORD kMaxFat12Clusters = 0xFF5;
constexpr DWORD kMaxFat16Clusters = 0xFFF5;
constexpr DWORD kMaxFat32Clusters = 0x0FFFFFF5;
constexpr DWORD kMaxExfatClusters = 0x7FFFFFFD;
// 128 is the largest power of two that fits the single sectors-per-cluster byte at offset 13 of
// the boot sector.
constexpr DWORD kMaxAutoClusterFat = 128;  // sectors
constexpr LBA_t kPartitionStart = 63;      // first sector of a made partition

// The caller's buffer: [sz_buf] whole sectors at [buf].
struct Work {
    bdev_t pdrv;
    BYTE *buf;
    // Must be at least 1, which f_mkfs checks before it calls a helper; with 0 the write loops
    // would make no progress.
    UINT sz_buf;
};

// Writes [n] sectors from [sect]: the first sector of the run gets [head] of
// [head_len] bytes, everything else is zero.
FRESULT write_run(const Work &w, LBA_t sect, DWORD n, const BYTE *head, UINT head_len) {
    // The caller's buffer may hold old data, so it is cleared in full once, before the head is
    // copied in.
    memset(w.buf, 0, w.sz_buf * FF_SS);
    if (head) {
        memcpy(w.buf, head, head_len);
    }
    while (n > 0) {
        UINT cnt = n < w.sz_buf ? n : w.sz_buf;
        if (disk_write(w.pdrv, w.buf, sect, cnt) != RES_OK) {
            return FR_DISK_ERR;
        }
        // The head lies within the first sector, so clearing that one sector makes the whole
        // buffer zero again for the next pass.
        memset(w.buf, 0, FF_SS);
        sect += cnt;
        n -= cnt;
    }
    return FR_OK;
}

// Sectors per cluster from a step table, for [n] units of the volume's size.
DWORD auto_cluster(const WORD *table, DWORD n) {
    DWORD pau = 1;
    // Doubles the cluster for each step not above n. With cst and n = 20, the steps 1, 4 and 16
    // pass and 64 stops the scan, giving 8 sectors.
    for (UINT i = 0; table[i] && table[i] <= n; i++) {
        pau <<= 1;
    }
    return pau;
}

// The sz_ members and pau count sectors, while b_fat and b_data are absolute device sectors. The
// caller sets fmt as a starting choice, and it holds the final type on success.
struct Geometry {
    BYTE fmt;
    DWORD pau, n_clst, sz_rsv, sz_fat, sz_dir, n_rootdir;
    LBA_t b_fat, b_data;
};

// FAT12/16/32 geometry; may turn FAT16 into FAT12 or FAT32 (see f_mkfs).
FRESULT fat_geometry(Geometry &g, BYTE opt, DWORD au, LBA_t b_vol, LBA_t sz_vol, DWORD sz_blk) {
    // write_fat_volume stores this count as a literal 1 and writes one FAT, so the two functions
    // must change together.
    const DWORD n_fats = 1;
    g.n_rootdir = sz_vol <= 256 ? 128 : 512;
    // A pass either settles the layout or restarts with another cluster size or type. A size retry
    // sets au, and the retry tests need au to be 0, so the size changes at most once; the switch
    // to FAT32 can also happen only once.
    for (;;) {
        g.pau = au;
        if (g.fmt == FSTYPE_FAT32) {
            if (g.pau == 0) {
                g.pau = auto_cluster(cst32, sz_vol / 0x20000);
            }
            // A first estimate that ignores the reserved sectors, FAT and root. It is too high
            // rather than too low, so the FAT sized from it has an entry for every real cluster.
            g.n_clst = sz_vol / g.pau;
            g.sz_fat = ((g.n_clst + 2) * 4 + FF_SS - 1) / FF_SS;
            g.sz_rsv = 32;
            g.sz_dir = 0;
            if (g.n_clst <= kMaxFat16Clusters || g.n_clst > kMaxFat32Clusters) {
                return FR_MKFS_ABORTED;
            }
        } else {
            if (g.pau == 0) {
                g.pau = auto_cluster(cst, sz_vol / 0x1000);
            }
            g.n_clst = sz_vol / g.pau;
            DWORD nb;
            if (g.n_clst > kMaxFat12Clusters) {
                nb = (g.n_clst + 2) * 2;
            } else {
                g.fmt = FSTYPE_FAT12;
                // Twelve-bit entries take one and a half bytes per cluster, plus 3 bytes for the
                // two reserved entries: 1000 clusters need 1500 + 3 = 1503 bytes, or 3 sectors.
                nb = (g.n_clst * 3 + 1) / 2 + 3;
            }
            g.sz_fat = (nb + FF_SS - 1) / FF_SS;
            g.sz_rsv = 1;
            g.sz_dir = g.n_rootdir * 32 / FF_SS;
        }
        g.b_fat = b_vol + g.sz_rsv;
        g.b_data = g.b_fat + g.sz_fat * n_fats + g.sz_dir;
        // Padding that brings the data area to an erase-block boundary; the mask needs sz_blk to
        // be a power of two. With b_data at 100 and sz_blk 64, the boundary is 128 and n is 28.
        DWORD n = ((g.b_data + sz_blk - 1) & ~(sz_blk - 1)) - g.b_data;
        if (g.fmt == FSTYPE_FAT32) {
            // FAT32 takes the padding as extra reserved sectors, which moves the FAT; the other
            // types lengthen the FAT instead. b_data keeps its unpadded value, and
            // write_fat_volume finds the area after the FAT from b_fat and sz_fat.
            g.sz_rsv += n;
            g.b_fat += n;
        } else {
            g.sz_fat += n / n_fats;
        }
        if (sz_vol < g.b_data + g.pau * 16 - b_vol) {
            return FR_MKFS_ABORTED;
        }
        // The real count, now without the overhead. It can fall below a type's limit that the
        // estimate passed, hence the checks that follow.
        g.n_clst = (sz_vol - g.sz_rsv - g.sz_fat * n_fats - g.sz_dir) / g.pau;
        if (g.fmt == FSTYPE_FAT32) {
            if (g.n_clst <= kMaxFat16Clusters) {
                // Smaller clusters raise the count. With sz_blk 1, a volume of 1048576 sectors
                // starts at 16 per cluster and passes the estimate with 65536, but only 65501
                // clusters remain after the overhead, so the pass is repeated with 8.
                if (au == 0 && g.pau / 2 != 0) {
                    au = g.pau / 2;
                    continue;
                }
                return FR_MKFS_ABORTED;
            }
        }
        if (g.fmt == FSTYPE_FAT16) {
            if (g.n_clst > kMaxFat16Clusters) {
                // The order sets the preference: clusters of up to 64 sectors first, then FAT32 if
                // the options allow it, and 128-sector clusters last.
                if (au == 0 && g.pau * 2 <= 64) {
                    au = g.pau * 2;
                    continue;
                }
                if (opt & MKFS_FAT32) {
                    g.fmt = FSTYPE_FAT32;
                    continue;
                }
                if (au == 0 && g.pau * 2 <= kMaxAutoClusterFat) {
                    au = g.pau * 2;
                    continue;
                }
                return FR_MKFS_ABORTED;
            }
            if (g.n_clst <= kMaxFat12Clusters) {
                // Too few clusters for FAT16, so doubling their size lets the next pass choose
                // FAT12. A volume of 4090 sectors estimates 4090 clusters but keeps 4041; with 2
                // sectors each the estimate is 2045, which is FAT12.
                if (au == 0 && g.pau * 2 <= kMaxAutoClusterFat) {
                    au = g.pau * 2;
                    continue;
                }
                return FR_MKFS_ABORTED;
            }
        }
        if (g.fmt == FSTYPE_FAT12 && g.n_clst > kMaxFat12Clusters) {
            return FR_MKFS_ABORTED;
        }
        return FR_OK;
    }
}

FRESULT write_fat_volume(const Work &w, const Geometry &g, LBA_t b_vol, LBA_t sz_vol, DWORD volid) {
    BYTE bs[FF_SS] = {};
    memcpy(bs, "\xEB\xFE\x90" "MSDOS5.0", 11);
    st_word(bs + 11, FF_SS);
    bs[13] = (BYTE)g.pau;
    st_word(bs + 14, (WORD)g.sz_rsv);
    bs[16] = 1;
    st_word(bs + 17, (WORD)(g.fmt == FSTYPE_FAT32 ? 0 : g.n_rootdir));
    // Only one of the two size fields is filled; the zero left in the 16-bit field tells a reader
    // to use the 32-bit one.
    if (sz_vol < 0x10000) {
        st_word(bs + 19, (WORD)sz_vol);
    } else {
        st_dword(bs + 32, sz_vol);
    }
    bs[21] = 0xF8;
    st_word(bs + 24, 63);
    st_word(bs + 26, 255);
    st_dword(bs + 28, b_vol);
    if (g.fmt == FSTYPE_FAT32) {
        st_dword(bs + 36, g.sz_fat);
        // The root starts at cluster 2, FSInfo is sector 1 and the backup boot sector is sector 6.
        // The writes below must match these fields.
        st_dword(bs + 44, 2);
        st_word(bs + 48, 1);
        st_word(bs + 50, 6);
        bs[64] = 0x80;
        bs[66] = 0x29;
        st_dword(bs + 67, volid);
        memcpy(bs + 71, "NO NAME    FAT32   ", 19);
    } else {
        st_word(bs + 22, (WORD)g.sz_fat);
        bs[36] = 0x80;
        bs[38] = 0x29;
        st_dword(bs + 39, volid);
        memcpy(bs + 43, "NO NAME    FAT     ", 19);
    }
    st_word(bs + 510, 0xAA55);
    if (disk_write(w.pdrv, bs, b_vol, 1) != RES_OK) {
        return FR_DISK_ERR;
    }
    if (g.fmt == FSTYPE_FAT32) {
        disk_write(w.pdrv, bs, b_vol + 6, 1);
        BYTE fsi[FF_SS] = {};
        st_dword(fsi + 0, 0x41615252);
        st_dword(fsi + 484, 0x61417272);
        // One cluster fewer than the total, because the root directory already occupies cluster 2.
        st_dword(fsi + 488, g.n_clst - 1);
        st_dword(fsi + 492, 2);
        st_word(fsi + 510, 0xAA55);
        disk_write(w.pdrv, fsi, b_vol + 7, 1);
        disk_write(w.pdrv, fsi, b_vol + 1, 1);
    }
    BYTE head[12] = {};
    UINT head_len;
    if (g.fmt == FSTYPE_FAT32) {
        // Entries 0 and 1 are reserved. The third entry marks the end of the root's one-cluster
        // chain; without it cluster 2 would look free.
        st_dword(head + 0, 0xFFFFFFF8);
        st_dword(head + 4, 0xFFFFFFFF);
        st_dword(head + 8, 0x0FFFFFFF);
        head_len = 12;
    } else {
        // Stored little-endian, so the FAT12 value gives the bytes F8 FF FF, which are the two
        // 12-bit entries FF8 and FFF.
        st_dword(head, g.fmt == FSTYPE_FAT12 ? 0x00FFFFF8 : 0xFFFFFFF8);
        head_len = g.fmt == FSTYPE_FAT12 ? 3 : 4;
    }
    FRESULT res = write_run(w, g.b_fat, g.sz_fat, head, head_len);
    if (res != FR_OK) {
        return res;
    }
    // The area after the FAT is the root: cluster 2 on FAT32, the fixed table otherwise. It must
    // be zero, since a zero first byte in an entry ends a directory.
    return write_run(w, g.b_fat + g.sz_fat, g.fmt == FSTYPE_FAT32 ? g.pau : g.sz_dir, nullptr, 0);
}

// The compressed up-case table from sector [sect] on: its size in bytes and
// checksum.
FRESULT write_upcase(const Work &w, LBA_t sect, DWORD *szb_case, DWORD *sum) {
    UINT szb_buf = w.sz_buf * FF_SS;
    memset(w.buf, 0, szb_buf);
    UINT i = 0, st = 0;
    DWORD j = 0;
    WCHAR si = 0;
    *szb_case = 0;
    *sum = 0;
    do {
        WCHAR ch = 0;
        // State 0 looks at the next character, state 1 copies out a short run of unchanged
        // characters, and state 2 writes the length of a long run after its 0xFFFF marker.
        switch (st) {
        case 0:
            ch = (WCHAR)ff_wtoupper(si);
            if (ch != si) {
                si++;
                break;
            }
            // Counts the characters from si on that are their own upper case. The test for zero
            // stops the count where the 16-bit code wraps past 0xFFFF.
            for (j = 1; (WCHAR)(si + j) && (WCHAR)(si + j) == ff_wtoupper((WCHAR)(si + j)); j++) {
            }
            // With only a..z mapped, the 97 codes below 'a' are written singly, then 26 mapped
            // ones, then the marker and 0xFF85 for the rest: 125 units, or 250 bytes.
            if (j >= 128) {
                ch = 0xFFFF;
                st = 2;
                break;
            }
            st = 1;
            [[fallthrough]];
        case 1:
            ch = si++;
            if (--j == 0) {
                st = 0;
            }
            break;
        default:
            ch = (WCHAR)j;
            si = (WCHAR)(si + j);
            st = 0;
            break;
        }
        w.buf[i] = (BYTE)ch;
        w.buf[i + 1] = (BYTE)(ch >> 8);
        *sum = xsum32(w.buf[i + 1], xsum32(w.buf[i], *sum));
        i += 2;
        *szb_case += 2;
        // si returns to 0 after code 0xFFFF, which ends the table. The last sector is padded with
        // zeros that count in neither the size nor the checksum.
        if (si == 0 || i == szb_buf) {
            UINT n = (i + FF_SS - 1) / FF_SS;
            if (disk_write(w.pdrv, w.buf, sect, n) != RES_OK) {
                return FR_DISK_ERR;
            }
            sect += n;
            i = 0;
            memset(w.buf, 0, szb_buf);
        }
    } while (si);
    return FR_OK;
}

// The data area holds the bitmap from cluster 2, then the up-case table, then the root. The
// up-case table is written first because its size decides where the root starts and how many
// clusters are marked in use.
FRESULT write_exfat_volume(const Work &w, LBA_t b_vol, LBA_t sz_vol, DWORD au, DWORD sz_blk, DWORD volid) {
    if (sz_vol < 0x1000) {
        return FR_MKFS_ABORTED;
    }
    if (au == 0) {
        au = sz_vol >= 0x4000000 ? 256 : sz_vol >= 0x80000 ? 64 : 8;
    }
    // The 32 sectors before the FAT hold the two 12-sector boot regions, with 8 to spare.
    LBA_t b_fat = b_vol + 32;
    DWORD sz_fat = ((sz_vol / au + 2) * 4 + FF_SS - 1) / FF_SS;
    LBA_t b_data = (b_fat + sz_fat + sz_blk - 1) & ~(sz_blk - 1);
    if (b_data - b_vol >= sz_vol / 2) {
        return FR_MKFS_ABORTED;
    }
    DWORD n_clst = (sz_vol - (b_data - b_vol)) / au;
    if (n_clst < 16 || n_clst > kMaxExfatClusters) {
        return FR_MKFS_ABORTED;
    }
    DWORD szb_bit = (n_clst + 7) / 8;
    DWORD bcs = au * FF_SS;
    DWORD tbl[3];
    // tbl holds the lengths in clusters of the bitmap, the up-case table and the root, in disk
    // order.
    tbl[0] = (szb_bit + bcs - 1) / bcs;

    DWORD szb_case, sum;
    FRESULT res = write_upcase(w, b_data + au * tbl[0], &szb_case, &sum);
    if (res != FR_OK) {
        return res;
    }
    tbl[1] = (szb_case + bcs - 1) / bcs;
    tbl[2] = 1;

    // Allocation bitmap: the clusters of the three system objects are in use.
    DWORD nbit = tbl[0] + tbl[1] + tbl[2];
    LBA_t sect = b_data;
    DWORD nsect = (szb_bit + FF_SS - 1) / FF_SS;
    UINT szb_buf = w.sz_buf * FF_SS;
    while (nsect > 0) {
        memset(w.buf, 0, szb_buf);
        // nbit carries over from one buffer to the next while i restarts. Three one-cluster
        // objects give a first byte of 0x07.
        for (UINT i = 0; nbit != 0 && i / 8 < szb_buf; i++, nbit--) {
            w.buf[i / 8] |= (BYTE)(1 << (i % 8));
        }
        UINT n = nsect < w.sz_buf ? nsect : w.sz_buf;
        if (disk_write(w.pdrv, w.buf, sect, n) != RES_OK) {
            return FR_DISK_ERR;
        }
        sect += n;
        nsect -= n;
    }

    // FAT: the media entries, then the three chains back to back.
    DWORD ends[3] = {2 + tbl[0] - 1, 2 + tbl[0] + tbl[1] - 1, 2 + tbl[0] + tbl[1] + tbl[2] - 1};
    DWORD entry = 0;
    sect = b_fat;
    nsect = sz_fat;
    while (nsect > 0) {
        memset(w.buf, 0, szb_buf);
        // entry also runs on across buffers. If the bitmap takes two clusters, entry 2 holds 3 and
        // entry 3 ends the chain; entries past the root stay 0, meaning free.
        for (UINT i = 0; i < szb_buf && entry <= ends[2]; i += 4, entry++) {
            DWORD v;
            if (entry == 0) {
                v = 0xFFFFFFF8;
            } else if (entry == 1 || entry == ends[0] || entry == ends[1] || entry == ends[2]) {
                v = 0xFFFFFFFF;
            } else {
                v = entry + 1;
            }
            st_dword(w.buf + i, v);
        }
        UINT n = nsect < w.sz_buf ? nsect : w.sz_buf;
        if (disk_write(w.pdrv, w.buf, sect, n) != RES_OK) {
            return FR_DISK_ERR;
        }
        sect += n;
        nsect -= n;
    }

    // Root directory: volume label, bitmap and up-case entries.
    BYTE root[96] = {};
    // The label's character count in byte 1 stays 0, so the new volume has an empty label.
    root[0] = 0x83;
    root[32] = 0x81;
    st_dword(root + 32 + 20, 2);
    st_dword(root + 32 + 24, szb_bit);
    root[64] = 0x82;
    st_dword(root + 64 + 4, sum);
    st_dword(root + 64 + 20, 2 + tbl[0]);
    st_dword(root + 64 + 24, szb_case);
    res = write_run(w, b_data + au * (tbl[0] + tbl[1]), au, root, sizeof root);
    if (res != FR_OK) {
        return res;
    }

    // Main and backup boot regions, each with its checksum sector.
    for (UINT region = 0; region < 2; region++) {
        LBA_t base = b_vol + region * 12;
        DWORD csum = 0;
        for (UINT s = 0; s < 12; s++) {
            BYTE *b = w.buf;
            memset(b, 0, FF_SS);
            if (s == 0) {
                // The literal is split because the E of EXFAT is a hex digit and would otherwise
                // be read as part of the escape before it.
                memcpy(b, "\xEB\x76\x90" "EXFAT   ", 11);
                st_qword(b + 64, b_vol);
                st_qword(b + 72, sz_vol);
                // Positions in the boot sector are relative to the volume, so the absolute sectors
                // have b_vol taken off.
                st_dword(b + 80, b_fat - b_vol);
                st_dword(b + 84, sz_fat);
                st_dword(b + 88, b_data - b_vol);
                st_dword(b + 92, n_clst);
                st_dword(b + 96, 2 + tbl[0] + tbl[1]);
                st_dword(b + 100, volid);
                st_word(b + 104, 0x0100);
                b[108] = 9;
                // Stores the base-2 logarithm of the cluster size in sectors: 8 sectors give 3.
                // This relies on au being a power of two.
                for (DWORD a = au; a > 1; a >>= 1) {
                    b[109]++;
                }
                b[110] = 1;
                b[111] = 0x80;
                st_word(b + 120, 0xFEEB);
                st_word(b + 510, 0xAA55);
            } else if (s <= 8) {
                st_word(b + 510, 0xAA55);
            } else if (s == 11) {
                // The last sector repeats the checksum of the 11 before it, 128 times. Sectors 9
                // and 10 are zero but still count in the sum.
                for (UINT i = 0; i < FF_SS; i += 4) {
                    st_dword(b + i, csum);
                }
            }
            if (s < 11) {
                for (UINT i = 0; i < FF_SS; i++) {
                    // The volume flags (106 and 107) and the percent in use (112) change while the
                    // volume is in use, so the checksum leaves them out.
                    if (s != 0 || (i != 106 && i != 107 && i != 112)) {
                        csum = xsum32(b[i], csum);
                    }
                }
            }
            if (disk_write(w.pdrv, b, base + s, 1) != RES_OK) {
                return FR_DISK_ERR;
            }
        }
    }
    return FR_OK;
}

BYTE partition_sys(BYTE fmt, LBA_t sz_vol) {
    switch (fmt) {
    case FSTYPE_EXFAT: return 0x07;
    case FSTYPE_FAT32: return 0x0C;
    default:
        if (sz_vol >= 0x10000) return 0x06;
        return fmt == FSTYPE_FAT16 ? 0x04 : 0x01;
    }
}

FRESULT write_partition(const Work &w, BYTE part, BYTE opt, BYTE sys, LBA_t b_vol, LBA_t sz_vol) {
    BYTE *b = w.buf;
    if (part != 0) {
        // The sector is read again because formatting has reused the work buffer. Changing just
        // the type byte keeps the other entries and the boot code.
        if (disk_read(w.pdrv, b, 0, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        b[446 + (part - 1) * 16 + 4] = sys;
        return disk_write(w.pdrv, b, 0, 1) == RES_OK ? FR_OK : FR_DISK_ERR;
    }
    if (opt & MKFS_NO_PARTITION) {
        return FR_OK;
    }
    memset(b, 0, FF_SS);
    st_word(b + 510, 0xAA55);
    BYTE *pte = b + 446;
    DWORD n = (b_vol + sz_vol) / (63 * 255);
    // Head 1, sector 1 of cylinder 0 is sector 63 in this geometry of 63 sectors and 255 heads,
    // which matches kPartitionStart.
    pte[1] = 1;
    pte[2] = 1;
    pte[4] = sys;
    pte[5] = 254;
    // Bits 8 and 9 of the end cylinder go above the six-bit sector number. Cylinder 300 (0x12C)
    // gives 0x7F here and 0x2C in the next byte.
    pte[6] = (BYTE)(((n >> 2) & 0xC0) | 63);
    pte[7] = (BYTE)n;
    st_dword(pte + 8, b_vol);
    st_dword(pte + 12, sz_vol);
    return disk_write(w.pdrv, b, 0, 1) == RES_OK ? FR_OK : FR_DISK_ERR;
}

}  // namespace

FRESULT f_mkfs(FATFS *fs, BYTE opt, DWORD au, void *work, UINT len) {
    DWORD volid = make_volid();
    // Cleared before the checks, so the volume counts as unmounted even when formatting is refused
    // or fails.
    fs->fs_type = 0;
    Work w{fs->drv, (BYTE *)work, len / FF_SS};
    BYTE part = fs->part;

    DSTATUS stat = 0;
    if (disk_ioctl(w.pdrv, DISK_INIT, &stat) != RES_OK) {
        stat = DISK_STA_NOT_READY;
    }
    if (stat & DISK_STA_NOT_READY) {
        return FR_NOT_READY;
    }
    if (stat & DISK_STA_PROTECTED) {
        return FR_WRITE_PROTECTED;
    }
    DWORD sz_blk = 0;
    if (disk_ioctl(w.pdrv, DISK_GET_ERASE_BLOCK, &sz_blk) != RES_OK || sz_blk == 0 || sz_blk > 32768 ||
        (sz_blk & (sz_blk - 1))) {
        // An unusable erase-block size falls back to 1, which means no alignment; the rounding
        // masks need a power of two.
        sz_blk = 1;
    }
    if (au != 0 && (au < FF_SS || au > 0x1000000 || (au & (au - 1)))) {
        return FR_INVALID_PARAMETER;
    }
    // From here on au counts sectors; 0 still means that the size is chosen automatically.
    au /= FF_SS;
    if (!w.buf || w.sz_buf == 0) {
        return FR_NOT_ENOUGH_CORE;
    }
    if (part > 4) {
        return FR_INVALID_PARAMETER;
    }

    LBA_t b_vol, sz_vol;
    if (part != 0) {
        if (disk_read(w.pdrv, w.buf, 0, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        const BYTE *pte = w.buf + 446 + (part - 1) * 16;
        if (ld_word(w.buf + 510) != 0xAA55 || pte[4] == 0) {
            return FR_MKFS_ABORTED;
        }
        b_vol = ld_dword(pte + 8);
        sz_vol = ld_dword(pte + 12);
    } else {
        DWORD count;
        if (disk_ioctl(w.pdrv, DISK_GET_BLOCK_COUNT, &count) != RES_OK) {
            return FR_DISK_ERR;
        }
        b_vol = (opt & MKFS_NO_PARTITION) ? 0 : kPartitionStart;
        if (count < b_vol) {
            return FR_MKFS_ABORTED;
        }
        sz_vol = count - b_vol;
    }
    if (sz_vol <= 21) {
        return FR_MKFS_ABORTED;
    }

    BYTE fmt;
    // exFAT is used when it is the sole type allowed, or when it is allowed and the volume has at
    // least 0x4000000 sectors (32 GiB) or the clusters exceed 128 sectors.
    if ((opt & MKFS_EXFAT) && ((opt & MKFS_ANY) == MKFS_EXFAT || sz_vol >= 0x4000000 || au > 128)) {
        fmt = FSTYPE_EXFAT;
    } else if (au > 128) {
        return FR_INVALID_PARAMETER;
    } else if ((opt & MKFS_FAT32) && ((opt & MKFS_ANY) == MKFS_FAT32 || !(opt & MKFS_FAT))) {
        fmt = FSTYPE_FAT32;
    } else if (!(opt & MKFS_FAT)) {
        return FR_INVALID_PARAMETER;
    } else {
        // A starting point: fat_geometry may settle on FAT12, or on FAT32 if the options permit
        // it.
        fmt = FSTYPE_FAT16;
    }

    FRESULT res;
    if (fmt == FSTYPE_EXFAT) {
        res = write_exfat_volume(w, b_vol, sz_vol, au, sz_blk, volid);
    } else {
        Geometry g{};
        g.fmt = fmt;
        res = fat_geometry(g, opt, au, b_vol, sz_vol, sz_blk);
        if (res == FR_OK) {
            // The partition type must follow the type actually laid down, not the first choice.
            fmt = g.fmt;
            res = write_fat_volume(w, g, b_vol, sz_vol, volid);
        }
    }
    if (res == FR_OK) {
        // The partition table is touched after the volume has been written successfully, so a
        // failed format leaves the table as it was.
        res = write_partition(w, part, opt, partition_sys(fmt, sz_vol), b_vol, sz_vol);
    }
    if (res == FR_OK && disk_ioctl(w.pdrv, DISK_CTRL_SYNC, nullptr) != RES_OK) {
        res = FR_DISK_ERR;
    }
    return res;
}
