// The FAT engine: on-disk primitives, the one-sector window, cluster chains,
// directory entries and names, path resolution, mounting, file and namespace
// operations. Formatting lives in ff_mkfs.cpp, code page 437 in ffunicode.cpp.
// Every loop over on-disk links is bounded so that a crafted image ends an
// operation with an error instead of looping (see ff.h).
#include "lib/oofatfs/ff_internal.h"

#include <cstring>

// --- shared state ---------------------------------------------------------------------
// One long-name buffer, one exFAT entry-set buffer and one mount counter for
// every volume: the engine runs one operation at a time.
static WCHAR LfnBuf[FF_MAX_LFN + 1];
// Each mounted volume's dirbuf points at this array, so an entry set in it lasts only until the
// next load_xdir or create_xdir on any volume. Code that needs fields of two sets at once has to
// copy one of them out first, as f_rename does.
static BYTE DirBuf[FF_DIRBUF_SIZE];
// Raised by one for each successful mount and copied into the volume's id. Open records keep the
// id they were opened under, and validate refuses a record whose id no longer agrees.
static WORD Fsid;

namespace {

// Limits of a directory walk: 65536 entries on FAT, 256 MiB on exFAT.
constexpr DWORD kMaxDirFat = 0x200000;
// Both limits are exclusive byte offsets: 0x200000 / 32 is the 65536 entries. dir_sdi refuses an
// offset at the limit, and dir_next treats reaching it as the end of the directory.
constexpr DWORD kMaxDirExfat = 0x10000000;
// Value of blk_ofs for a short entry with no valid long-name entries before it. Real FAT offsets
// stay below kMaxDirFat, so the two cannot be confused.
constexpr DWORD kNoLfn = 0xFFFFFFFF;
// The same number as kEndOfChain, without a clash: read_fat_entry masks what it reads to 12, 16,
// 28 or 31 bits, so 0xFFFFFFFF coming back from get_fat can only mean a failed transfer, while
// kEndOfChain is only a value handed to put_fat.
constexpr DWORD kDiskErrClst = 0xFFFFFFFF;
constexpr DWORD kEndOfChain = 0xFFFFFFFF;

// Name-status bits of FF_DIR.fn[11].
enum : BYTE {
    // The short name does not stand for the whole name. dir_find then ignores a short-name match,
    // and dir_register has to make a numbered name.
    NAMEF_LOSSY = 0x01,
    // The name needs long-name entries, either because the short form loses something or because
    // the letter case cannot be kept by the two case bits.
    NAMEF_LFN = 0x02,
    NAMEF_LAST = 0x04,
    NAMEF_BODY_LOWER = 0x08,
    NAMEF_EXT_LOWER = 0x10,
    NAMEF_DOT = 0x20,
    // Set by dir_register while it probes numbered names, so that dir_find compares short names
    // only and passes over the long entries.
    NAMEF_SFN_ONLY = 0x40,
    // The path ended on the starting directory itself, so no directory entry stands behind
    // dp->dir. Callers have to test this bit before they use the entry.
    NAMEF_SELF = 0x80,
};

// Offsets of the 13 UTF-16 units in a long-name entry.
constexpr BYTE LfnOfs[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Upper-case forms of code-page-437 codes 0x80..0xA4.
constexpr BYTE ExCvt[37] = {
    0x80, 0x9A, 0x45, 0x41, 0x8E, 0x41, 0x8F, 0x80, 0x45, 0x45, 0x45, 0x49, 0x49, 0x49, 0x8E, 0x8F,
    0x90, 0x92, 0x92, 0x4F, 0x99, 0x4F, 0x55, 0x55, 0x59, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
    0x41, 0x49, 0x4F, 0x55, 0xA5,
};

// Characters refused in volume labels; exFAT refuses only those from the slash on.
constexpr char badchr[] = "+.,;=[]/\\\"*:<>?|\x7F";
// Index of the slash in badchr: the seven characters "+.,;=[]" take places 0 to 6, so the list
// from place 7 on is the one exFAT uses.
constexpr UINT kBadchrExfat = 7;

bool is_exfat(const FATFS *fs) { return fs->fs_type == FSTYPE_EXFAT; }

bool is_surrogate_high(WCHAR wc) { return wc >= 0xD800 && wc <= 0xDBFF; }

}  // namespace

// --- little-endian fields -------------------------------------------------------------
WORD ld_word(const BYTE *p) { return (WORD)(p[0] | p[1] << 8); }
// The bytes are put together one at a time, so [p] needs no alignment, and each is widened before
// its shift so that the top byte does not run into the sign bit of an int.
DWORD ld_dword(const BYTE *p) { return (DWORD)p[0] | (DWORD)p[1] << 8 | (DWORD)p[2] << 16 | (DWORD)p[3] << 24; }
QWORD ld_qword(const BYTE *p) { return (QWORD)ld_dword(p) | (QWORD)ld_dword(p + 4) << 32; }
void st_word(BYTE *p, WORD v) { p[0] = (BYTE)v; p[1] = (BYTE)(v >> 8); }
void st_dword(BYTE *p, DWORD v) { st_word(p, (WORD)v); st_word(p + 2, (WORD)(v >> 16)); }
void st_qword(BYTE *p, QWORD v) { st_dword(p, (DWORD)v); st_dword(p + 4, (DWORD)(v >> 32)); }

// Returns the character found, or the string's terminating 0 when there is none, so the result can
// be used as a truth value. A [chr] above 0xFF matches nothing, as the comparison is with single
// bytes.
int chk_chr(const char *str, int chr) {
    while (*str && (BYTE)*str != chr) {
        str++;
    }
    return *str;
}

// --- window ---------------------------------------------------------------------------
FRESULT sync_window(FATFS *fs) {
    // A clean window has nothing to write. Whoever changes fs->win must set wflag, or the change
    // is lost when the window moves.
    if (!fs->wflag) {
        return FR_OK;
    }
    if (disk_write(fs->drv, fs->win, fs->winsect, 1) != RES_OK) {
        return FR_DISK_ERR;
    }
    // The second FAT copy is written only here, when a dirty FAT sector
    // leaves; one that failed leaves the window dirty, to be written again,
    // as two FATs that differ are a damaged volume.
    if (fs->winsect - fs->fatbase < fs->fsize && fs->n_fats == 2 &&
        disk_write(fs->drv, fs->win, fs->winsect + fs->fsize, 1) != RES_OK) {
        return FR_DISK_ERR;
    }
    // Cleared only after both writes have succeeded, so a failed call can be repeated without
    // losing the sector.
    fs->wflag = 0;
    return FR_OK;
}

// Makes the window hold sector [sect]. A dirty window is written out first, and if that fails the
// window stays where it was. Pointers into fs->win keep their address across this call but then
// show another sector's bytes, so a value needed later must be copied before the window moves.
FRESULT move_window(FATFS *fs, LBA_t sect) {
    if (sect == fs->winsect) {
        return FR_OK;
    }
    FRESULT res = sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    if (disk_read(fs->drv, fs->win, sect, 1) != RES_OK) {
        // The buffer may be partly overwritten by now. A sector number that matches no request
        // makes the next move_window read again rather than use those bytes.
        fs->winsect = 0xFFFFFFFF;
        return FR_DISK_ERR;
    }
    fs->winsect = sect;
    return FR_OK;
}

// Brings the medium up to date in order: the dirty window, then the FAT32 information sector when
// its counts have changed, then the device's own flush. Operations that change the volume end with
// this call.
FRESULT sync_fs(FATFS *fs) {
    FRESULT res = sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    // The comparison is with exactly 1. mount_fat leaves 0x80 in the flag when there is no
    // information sector to update, and a later "|= 1" makes that 0x81, which is passed over here.
    if (fs->fs_type == FSTYPE_FAT32 && fs->fsi_flag == 1) {
        // The window serves as the buffer for the information sector. Nothing is lost by this,
        // because sync_window has just written it out, but the caller's former sector is no longer
        // in it.
        memset(fs->win, 0, FF_SS);
        st_word(fs->win + 510, 0xAA55);
        st_dword(fs->win + 0, 0x41615252);
        st_dword(fs->win + 484, 0x61417272);
        st_dword(fs->win + 488, fs->free_clst);
        st_dword(fs->win + 492, fs->last_clst);
        fs->winsect = fs->volbase + 1;
        disk_write(fs->drv, fs->win, fs->winsect, 1);
        fs->fsi_flag = 0;
    }
    return disk_ioctl(fs->drv, DISK_CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// --- cluster chains ---------------------------------------------------------------------
LBA_t clst2sect(FATFS *fs, DWORD clst) {
    // Clusters are numbered from 2. The subtraction wraps for 0 and 1, so the one comparison below
    // refuses both ends of the range, and 0 is the result for a bad cluster. With csize 8, cluster
    // 5 gives database + 24.
    clst -= 2;
    if (clst >= fs->n_fatent - 2) {
        return 0;
    }
    return fs->database + (LBA_t)fs->csize * clst;
}

// The FAT entry of [clst] as the width of the volume's FAT stores it.
static DWORD read_fat_entry(FATFS *fs, DWORD clst) {
    switch (fs->fs_type) {
    case FSTYPE_FAT12: {
        // A FAT12 entry is one and a half bytes long. Cluster 4 starts at byte 6 and takes all of
        // it with the low half of byte 7; cluster 5 starts at byte 5 + 2 = 7 and takes its high
        // half with all of byte 8, hence the shift by 4 for odd clusters.
        UINT bc = clst + clst / 2;
        if (move_window(fs, fs->fatbase + bc / FF_SS) != FR_OK) {
            return kDiskErrClst;
        }
        // The first byte is kept before the window may move, as an entry can straddle two sectors:
        // cluster 341 starts at byte 341 + 170 = 511 and ends in byte 512, the first of the next
        // sector.
        UINT wc = fs->win[bc % FF_SS];
        bc++;
        if (move_window(fs, fs->fatbase + bc / FF_SS) != FR_OK) {
            return kDiskErrClst;
        }
        wc |= (UINT)fs->win[bc % FF_SS] << 8;
        return (clst & 1) ? wc >> 4 : wc & 0xFFF;
    }
    case FSTYPE_FAT16:
        if (move_window(fs, fs->fatbase + clst / (FF_SS / 2)) != FR_OK) {
            return kDiskErrClst;
        }
        return ld_word(fs->win + clst * 2 % FF_SS);
    default:
        if (move_window(fs, fs->fatbase + clst / (FF_SS / 4)) != FR_OK) {
            return kDiskErrClst;
        }
        // The top four bits of a FAT32 entry are not part of the link, and exFAT links are cut to
        // 31 bits. Both masks also keep a stored 0xFFFFFFFF apart from kDiskErrClst.
        return ld_dword(fs->win + clst * 4 % FF_SS) & (fs->fs_type == FSTYPE_FAT32 ? 0x0FFFFFFF : 0x7FFFFFFF);
    }
}

// The link that follows [clst]: 0 for a free cluster, 1 for a cluster out of range or an object
// whose chain makes no sense, 0xFFFFFFFF for a failed read, a value of n_fatent or more for the
// end of the chain, otherwise the next cluster. Callers have to sort out these cases before they
// use the value as a cluster.
DWORD get_fat(FFOBJID *obj, DWORD clst) {
    FATFS *fs = obj->fs;
    if (clst < 2 || clst >= fs->n_fatent) {
        return 1;
    }
    if (!is_exfat(fs)) {
        return read_fat_entry(fs, clst);
    }
    // exFAT: contiguous objects keep no chain; their links follow from the size.
    if (!((obj->objsize != 0 && obj->sclust != 0) || obj->stat == CHAIN_FAT)) {
        // On exFAT a link can be worked out only when the object has both a size and a first
        // cluster, or when its links are known to be in the FAT.
        return 1;
    }
    DWORD cofs = clst - obj->sclust;
    // Index of the object's last cluster, counted from 0. With csize 8 and 40000 bytes: 39999 /
    // 512 = 78, and 78 / 8 = 9, so offsets 0 to 8 lead to the following cluster and offset 9 gives
    // the end mark.
    DWORD clen = (DWORD)(((obj->objsize - 1) / FF_SS) / fs->csize);
    if (obj->stat == CHAIN_CONTIGUOUS && cofs <= clen) {
        return cofs == clen ? 0x7FFFFFFF : clst + 1;
    }
    if (obj->stat == CHAIN_FRAGMENTED && cofs < obj->n_cont) {
        // The first n_cont links of an object that has just stopped being contiguous are not in
        // the FAT until fill_first_frag writes them, so they are worked out here.
        return clst + 1;
    }
    if (obj->stat == CHAIN_CONTIGUOUS) {
        // A contiguous object was asked about a cluster beyond its own size; there is no link to
        // give.
        return 1;
    }
    if (obj->n_frag != 0) {
        return 0x7FFFFFFF;  // on the growing edge, links not yet written
    }
    return read_fat_entry(fs, clst);
}

// Sets the FAT entry of [clst] to [val], cut to the width of the entry. Only the window changes:
// the sector, and its second copy where there is one, reaches the medium when the window is
// written out.
FRESULT put_fat(FATFS *fs, DWORD clst, DWORD val) {
    if (clst < 2 || clst >= fs->n_fatent) {
        return FR_INT_ERR;
    }
    FRESULT res;
    switch (fs->fs_type) {
    case FSTYPE_FAT12: {
        UINT bc = clst + clst / 2;
        res = move_window(fs, fs->fatbase + bc / FF_SS);
        if (res != FR_OK) {
            return res;
        }
        BYTE *p = fs->win + bc % FF_SS;
        *p = (clst & 1) ? (BYTE)((*p & 0x0F) | ((BYTE)val << 4)) : (BYTE)val;
        // Marked dirty before the window may move to the sector with the entry's other half.
        // Otherwise move_window would drop the half just stored.
        fs->wflag = 1;
        bc++;
        res = move_window(fs, fs->fatbase + bc / FF_SS);
        if (res != FR_OK) {
            return res;
        }
        p = fs->win + bc % FF_SS;
        *p = (clst & 1) ? (BYTE)(val >> 4) : (BYTE)((*p & 0xF0) | ((BYTE)(val >> 8) & 0x0F));
        fs->wflag = 1;
        return FR_OK;
    }
    case FSTYPE_FAT16:
        res = move_window(fs, fs->fatbase + clst / (FF_SS / 2));
        if (res != FR_OK) {
            return res;
        }
        st_word(fs->win + clst * 2 % FF_SS, (WORD)val);
        fs->wflag = 1;
        return FR_OK;
    default: {
        res = move_window(fs, fs->fatbase + clst / (FF_SS / 4));
        if (res != FR_OK) {
            return res;
        }
        BYTE *p = fs->win + clst * 4 % FF_SS;
        if (fs->fs_type == FSTYPE_FAT32) {
            // The upper four bits of a FAT32 entry are kept as they were found; only the lower 28
            // carry the link. An end mark of 0xFFFFFFFF is stored as 0x0FFFFFFF with those four
            // bits put back.
            val = (val & 0x0FFFFFFF) | (ld_dword(p) & 0xF0000000);
        }
        st_dword(p, val);
        fs->wflag = 1;
        return FR_OK;
    }
    }
}

// --- exFAT allocation bitmap -------------------------------------------------------------
DWORD find_bitmap(FATFS *fs, DWORD clst, DWORD ncl) {
    // Bit 0 of the bitmap stands for cluster 2. The test below also catches an n_fatent under 2,
    // for which this subtraction wraps to a huge number.
    DWORD nbits = fs->n_fatent - 2;
    if (nbits == 0 || nbits > fs->n_fatent) {
        return 0;
    }
    // The scan goes once round the bitmap from the hint [clst] and gives up with 0 when it is back
    // at its start. A hint outside the volume, including 0 and 1 which wrap here, starts it at bit
    // 0.
    DWORD start = clst - 2;
    if (start >= nbits) {
        start = 0;
    }
    DWORD bit = start;
    DWORD run_start = start;
    DWORD run = 0;
    do {
        if (move_window(fs, fs->bitbase + bit / (FF_SS * 8)) != FR_OK) {
            return kDiskErrClst;
        }
        bool used = (fs->win[bit / 8 % FF_SS] >> (bit % 8)) & 1;
        DWORD next = (bit + 1 == nbits) ? 0 : bit + 1;
        if (used) {
            run = 0;
            // A used bit ends the run, and the next can begin right after it. For bits used, free,
            // free, with [ncl] 2 and a start at bit 0: run_start becomes 1, the run reaches 2 at
            // bit 2, and the result is cluster 1 + 2 = 3.
            run_start = next;
        } else {
            if (run == 0) {
                run_start = bit;
            }
            if (++run == ncl) {
                return run_start + 2;
            }
        }
        if (next == 0) {
            run = 0;  // a run does not wrap round the end of the volume
        }
        bit = next;
    } while (bit != start);
    return 0;
}

// Marks [ncl] clusters from [clst] as used ([bv] 1) or free ([bv] 0). Each bit has to be in the
// opposite state beforehand: allocating a used cluster or freeing a free one is FR_INT_ERR, and
// the bits changed before that point stay changed.
FRESULT change_bitmap(FATFS *fs, DWORD clst, DWORD ncl, int bv) {
    DWORD bit = clst - 2;
    for (DWORD k = 0; k < ncl; k++, bit++) {
        if (bit >= fs->n_fatent - 2) {
            return FR_INT_ERR;
        }
        if (move_window(fs, fs->bitbase + bit / (FF_SS * 8)) != FR_OK) {
            return FR_DISK_ERR;
        }
        BYTE *p = fs->win + bit / 8 % FF_SS;
        BYTE mask = (BYTE)(1 << (bit % 8));
        // With this test passed the bit is known to differ from [bv], so flipping it gives the
        // wanted value.
        if (((*p & mask) != 0) == (bv != 0)) {
            return FR_INT_ERR;
        }
        *p ^= mask;
        fs->wflag = 1;
    }
    return FR_OK;
}

// Writes the links that an exFAT object did without while it was contiguous. With sclust 10 and
// n_cont 3 these are 10 to 11, 11 to 12 and 12 to 13; the link of cluster 13, the last of the run,
// is the business of fill_last_frag. From then on the object is an ordinary FAT chain.
FRESULT fill_first_frag(FFOBJID *obj) {
    if (obj->stat == CHAIN_FRAGMENTED) {
        for (DWORD cl = obj->sclust, n = obj->n_cont; n; cl++, n--) {
            FRESULT res = put_fat(obj->fs, cl, cl + 1);
            if (res != FR_OK) {
                return res;
            }
        }
        obj->stat = CHAIN_FAT;
    }
    return FR_OK;
}

// Writes the links of the newest fragment, whose last cluster is [lcl], and ends it with [term].
// With [lcl] 22 and n_frag 3 it writes 20 to 21, 21 to 22 and 22 to [term]. The count goes down
// with each link, so after a failure a new call goes on from the link that failed.
FRESULT fill_last_frag(FFOBJID *obj, DWORD lcl, DWORD term) {
    while (obj->n_frag > 0) {
        DWORD cl = lcl - obj->n_frag + 1;
        FRESULT res = put_fat(obj->fs, cl, obj->n_frag > 1 ? cl + 1 : term);
        if (res != FR_OK) {
            return res;
        }
        obj->n_frag--;
    }
    return FR_OK;
}

// --- allocation and freeing ---------------------------------------------------------------
FRESULT remove_chain(FFOBJID *obj, DWORD clst, DWORD pclst) {
    // Frees the chain from [clst] to its end. [pclst] is the cluster that becomes the last one, or
    // 0 when the whole object goes. On FAT the entries are zeroed one by one; on exFAT the bitmap
    // is cleared a run at a time and the old links stay in the FAT.
    FATFS *fs = obj->fs;
    if (clst < 2 || clst >= fs->n_fatent) {
        return FR_INT_ERR;
    }
    FRESULT res;
    // The shortened chain gets its end mark before anything is freed. A contiguous exFAT object is
    // left out because its end follows from its size.
    if (pclst != 0 && (!is_exfat(fs) || obj->stat != CHAIN_CONTIGUOUS)) {
        res = put_fat(fs, pclst, kEndOfChain);
        if (res != FR_OK) {
            return res;
        }
    }
    DWORD scl = clst, ecl = clst;  // the current run of consecutive clusters
    DWORD steps = 0;
    do {
        // The link has to be read before the entry is zeroed below, or the rest of the chain could
        // not be found. A 0 here means the chain runs into a cluster that is already free, and the
        // walk ends there.
        DWORD nxt = get_fat(obj, clst);
        if (nxt == 0) {
            break;
        }
        if (nxt == 1) {
            return FR_INT_ERR;
        }
        if (nxt == kDiskErrClst) {
            return FR_DISK_ERR;
        }
        if (!is_exfat(fs)) {
            res = put_fat(fs, clst, 0);
            if (res != FR_OK) {
                return res;
            }
        }
        // An unknown count is 0xFFFFFFFF, which fails this test and stays unknown. The test also
        // keeps the count from rising above the number of clusters.
        if (fs->free_clst < fs->n_fatent - 2) {
            fs->free_clst++;
            fs->fsi_flag |= 1;
        }
        // Consecutive clusters are gathered so that the bitmap is changed once for each run. For
        // the chain 5, 6, 9: link 6 extends the run, link 9 clears 5 to 6 and starts a new run,
        // and the end mark after 9 clears 9 on its own.
        if (ecl + 1 == nxt) {
            ecl = nxt;
        } else {
            if (is_exfat(fs)) {
                res = change_bitmap(fs, scl, ecl - scl + 1, 0);
                if (res != FR_OK) {
                    return res;
                }
            }
            scl = ecl = nxt;
        }
        clst = nxt;
        if (++steps > fs->n_fatent) {
            return FR_INT_ERR;  // the chain loops
        }
    } while (clst < fs->n_fatent);

    if (is_exfat(fs)) {
        if (pclst == 0) {
            // Nothing of the object is left, so neither its contiguous state nor its fragment
            // state may carry over to the clusters it gets next.
            obj->stat = CHAIN_FAT;
        } else if (obj->stat == CHAIN_FAT) {
            // Is what remains contiguous? Then it needs no FAT chain.
            clst = obj->sclust;
            while (clst != pclst) {
                DWORD nxt = get_fat(obj, clst);
                if (nxt < 2) {
                    return FR_INT_ERR;
                }
                if (nxt == kDiskErrClst) {
                    return FR_DISK_ERR;
                }
                if (nxt != clst + 1) {
                    break;
                }
                clst++;
            }
            if (clst == pclst) {
                obj->stat = CHAIN_CONTIGUOUS;
            }
        } else if (obj->stat == CHAIN_FRAGMENTED && pclst >= obj->sclust && pclst <= obj->sclust + obj->n_cont) {
            // The cut fell inside the first run, whose clusters are consecutive, so what is left
            // can go without links again.
            obj->stat = CHAIN_CONTIGUOUS;
        }
    }
    return FR_OK;
}

// FAT12/16/32: a free cluster after [scl] for a chain whose end is [clst]
// (0 for a new chain); 0 none, 1 or 0xFFFFFFFF on failure.
static DWORD find_free_fat(FFOBJID *obj, DWORD clst, DWORD scl) {
    FATFS *fs = obj->fs;
    DWORD ncl = 0;
    if (scl == clst) {
        // Stretching: the cluster right after the end is the first choice.
        ncl = scl + 1;
        if (ncl >= fs->n_fatent) {
            ncl = 2;
        }
        // A free neighbour keeps the file in one piece. When it is taken, the search below starts
        // from the volume's last allocation instead of from the end of the file, as long as that
        // hint is in range.
        DWORD cs = get_fat(obj, ncl);
        if (cs == 1 || cs == kDiskErrClst) {
            return cs;
        }
        if (cs != 0) {
            if (fs->last_clst >= 2 && fs->last_clst < fs->n_fatent) {
                scl = fs->last_clst;
            }
            ncl = 0;
        }
    }
    if (ncl == 0) {
        // The search begins one past [scl], wraps from the last cluster to 2 and ends with [scl]
        // itself, so each cluster is looked at once before the volume counts as full.
        ncl = scl;
        for (;;) {
            ncl++;
            if (ncl >= fs->n_fatent) {
                ncl = 2;
                // Happens when [scl] is 1, the start used without a hint: after wrapping, 2 is
                // already past it and every cluster has been tried.
                if (ncl > scl) {
                    return 0;
                }
            }
            DWORD cs = get_fat(obj, ncl);
            if (cs == 0) {
                break;
            }
            if (cs == 1 || cs == kDiskErrClst) {
                return cs;
            }
            if (ncl == scl) {
                return 0;
            }
        }
    }
    return ncl;
}

// Appends a cluster after [clst], or starts a chain when [clst] is 0. Gives the cluster, 0 when
// the volume is full, 1 for a damaged structure and 0xFFFFFFFF for a failed transfer. If [clst]
// already has a successor, that one is returned and nothing is allocated, which is why f_write can
// call this when overwriting as well as when growing.
DWORD create_chain(FFOBJID *obj, DWORD clst) {
    FATFS *fs = obj->fs;
    DWORD scl;
    if (clst == 0) {
        scl = fs->last_clst;
        // 1 is not a cluster but a starting point: the FAT search looks at the one after it, and
        // find_bitmap turns it into bit 0.
        if (scl == 0 || scl >= fs->n_fatent) {
            scl = 1;
        }
    } else {
        DWORD cs = get_fat(obj, clst);
        if (cs < 2) {
            return 1;
        }
        if (cs == kDiskErrClst) {
            return cs;
        }
        if (cs < fs->n_fatent) {
            return cs;  // already followed by a cluster
        }
        scl = clst;
    }
    // Only a known count can be 0, as an unknown one is 0xFFFFFFFF, so the full scan is saved when
    // the volume is known to be full.
    if (fs->free_clst == 0) {
        return 0;
    }
    DWORD ncl;
    FRESULT res;
    if (is_exfat(fs)) {
        ncl = find_bitmap(fs, scl, 1);
        if (ncl == 0 || ncl == kDiskErrClst) {
            return ncl;
        }
        res = change_bitmap(fs, ncl, 1, 1);
        if (res == FR_INT_ERR) {
            return 1;
        }
        if (res == FR_DISK_ERR) {
            return kDiskErrClst;
        }
        if (clst == 0) {
            // A single cluster is contiguous by itself. The object keeps this state, with no links
            // in the FAT, for as long as each new cluster is the one right after the last.
            obj->stat = CHAIN_CONTIGUOUS;
        } else if (obj->stat == CHAIN_CONTIGUOUS && ncl != scl + 1) {
            // The number of links in the first run, one less than its clusters. For a file on 10
            // to 13 that gets cluster 20: n_cont = 13 - 10 = 3, and the link from 13 to 20 is
            // written by the fill_last_frag call below.
            obj->n_cont = scl - obj->sclust;
            obj->stat = CHAIN_FRAGMENTED;
        }
        if (obj->stat != CHAIN_CONTIGUOUS) {
            if (ncl == clst + 1) {
                // n_frag counts the clusters at the growing end whose links are still to be
                // written. A count that starts here starts at 2, because both the old last cluster
                // and the new one lack theirs.
                obj->n_frag = obj->n_frag ? obj->n_frag + 1 : 2;
            } else {
                if (obj->n_frag == 0) {
                    obj->n_frag = 1;
                }
                // The new cluster lies elsewhere, so the finished fragment is written with its
                // last link leading to it. The new fragment then consists of that one cluster.
                res = fill_last_frag(obj, clst, ncl);
                if (res == FR_OK) {
                    obj->n_frag = 1;
                }
            }
        }
    } else {
        ncl = find_free_fat(obj, clst, scl);
        if (ncl < 2 || ncl == kDiskErrClst) {
            return ncl;
        }
        // The new cluster gets its end mark before the old end is linked to it. If the first step
        // fails, the existing chain is untouched.
        res = put_fat(fs, ncl, kEndOfChain);
        if (res == FR_OK && clst != 0) {
            res = put_fat(fs, clst, ncl);
        }
    }
    if (res != FR_OK) {
        return res == FR_DISK_ERR ? kDiskErrClst : 1;
    }
    fs->last_clst = ncl;
    // Taken off only when the count is known; 0xFFFFFFFF fails the test and remains the mark for
    // unknown.
    if (fs->free_clst <= fs->n_fatent - 2) {
        fs->free_clst--;
    }
    fs->fsi_flag |= 1;
    return ncl;
}

// Looks up the cluster of byte [ofs] in the fast-seek map without reading the FAT. The map holds
// its length, then pairs of run length and first cluster, then 0. For the chain 5, 6, 9 it is 6,
// 2, 5, 1, 9, 0: index 2 passes the run of two, becomes 0 in the next run and gives 9. An offset
// past the map gives 0.
DWORD clmt_clust(FIL *fp, FSIZE_t ofs) {
    const DWORD *tbl = fp->cltbl;
    DWORD used = tbl[0];  // elements the built map uses, its closing 0 included
    DWORD cl = (DWORD)(ofs / FF_SS / fp->obj.fs->csize);
    for (DWORD i = 1; i + 1 < used; i += 2) {
        DWORD ncl = tbl[i];
        if (ncl == 0) {
            return 0;
        }
        if (cl < ncl) {
            return cl + tbl[i + 1];
        }
        cl -= ncl;
    }
    return 0;
}

// Fills the cluster with zeros, which a directory walk reads as its end. The window is used as the
// source and is left clean on the cluster's first sector; f_mkdir depends on this when it puts the
// dot entries there.
FRESULT dir_clear(FATFS *fs, DWORD clst) {
    if (sync_window(fs) != FR_OK) {
        return FR_DISK_ERR;
    }
    LBA_t sect = clst2sect(fs, clst);
    // The window takes on the new sector without reading it, since the whole content is replaced.
    // That is why a dirty window had to be written out first.
    fs->winsect = sect;
    memset(fs->win, 0, FF_SS);
    for (UINT n = 0; n < fs->csize; n++) {
        if (disk_write(fs->drv, fs->win, sect + n, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
    }
    return FR_OK;
}

// --- text conversion ----------------------------------------------------------------------
// The next character of UTF-8 text: a UTF-16 unit, a surrogate pair packed as
// high * 65536 + low, or 0xFFFFFFFF for a malformed sequence (text not moved).
static DWORD tchar2uni(const TCHAR **str) {
    const BYTE *p = (const BYTE *)*str;
    DWORD uc = *p++;
    if (uc & 0x80) {
        UINT nf;
        // The first byte gives the number of continuation bytes: one, two or three. A stray
        // continuation byte or a lead byte of 0xF8 and above fits none of the cases.
        if ((uc & 0xE0) == 0xC0) {
            uc &= 0x1F;
            nf = 1;
        } else if ((uc & 0xF0) == 0xE0) {
            uc &= 0x0F;
            nf = 2;
        } else if ((uc & 0xF8) == 0xF0) {
            uc &= 0x07;
            nf = 3;
        } else {
            return 0xFFFFFFFF;
        }
        do {
            BYTE b = *p++;
            // The terminating 0 is not a continuation byte either, so text cut off in the middle
            // of a sequence is refused here and nothing behind its end is read.
            if ((b & 0xC0) != 0x80) {
                return 0xFFFFFFFF;
            }
            uc = uc << 6 | (b & 0x3F);
        } while (--nf);
        // Refuses values that need no sequence at all, halves of surrogate pairs, and values above
        // the last Unicode code point.
        if (uc < 0x80 || (uc >= 0xD800 && uc <= 0xDFFF) || uc >= 0x110000) {
            return 0xFFFFFFFF;
        }
        if (uc >= 0x10000) {
            // Packs both halves into one word. For U+1F600 the high half gets 0x3D and the low
            // half 0x200, which makes 0xD83DDE00.
            uc = 0xD800DC00 | ((uc - 0x10000) << 6 & 0x3FF0000) | (uc & 0x3FF);
        }
    }
    *str = (const TCHAR *)p;
    return uc;
}

// UTF-8 of a UTF-16 unit or packed pair into [buf] of [szb] bytes: the byte
// count, 0 when it does not fit or cannot be encoded.
static UINT put_utf(DWORD chr, TCHAR *buf, UINT szb) {
    if (chr < 0x80) {
        if (szb < 1) return 0;
        buf[0] = (TCHAR)chr;
        return 1;
    }
    if (chr < 0x800) {
        if (szb < 2) return 0;
        buf[0] = (TCHAR)(0xC0 | chr >> 6);
        buf[1] = (TCHAR)(0x80 | (chr & 0x3F));
        return 2;
    }
    if (chr < 0x10000) {
        if (szb < 3 || (chr >= 0xD800 && chr <= 0xDFFF)) return 0;
        buf[0] = (TCHAR)(0xE0 | chr >> 12);
        buf[1] = (TCHAR)(0x80 | (chr >> 6 & 0x3F));
        buf[2] = (TCHAR)(0x80 | (chr & 0x3F));
        return 3;
    }
    if (szb < 4) return 0;
    DWORD hi = chr >> 16, lo = chr & 0xFFFF;
    if (hi < 0xD800 || hi > 0xDBFF || lo < 0xDC00 || lo > 0xDFFF) return 0;
    // The reverse of the packing in tchar2uni: 0xD83DDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600, which goes out as four bytes.
    DWORD cp = 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
    buf[0] = (TCHAR)(0xF0 | cp >> 18);
    buf[1] = (TCHAR)(0x80 | (cp >> 12 & 0x3F));
    buf[2] = (TCHAR)(0x80 | (cp >> 6 & 0x3F));
    buf[3] = (TCHAR)(0x80 | (cp & 0x3F));
    return 4;
}

// UTF-16 units [get(i)] for i < [n] to UTF-8 in [out] of [room] bytes,
// pairing surrogates; the byte count, or 0 on any failure.
template <typename Get>
static UINT utf16_to_utf8(Get get, UINT n, TCHAR *out, UINT room) {
    UINT di = 0;
    WCHAR hs = 0;
    for (UINT i = 0; i < n; i++) {
        WCHAR wc = get(i);
        // A high half waits for the next unit. If that is not a low half, put_utf refuses the pair
        // and the whole text fails, as it does when a high half is left over at the end. No
        // terminator is written, and empty text gives 0 as well, so callers cannot tell it from a
        // failure.
        if (hs == 0 && is_surrogate_high(wc)) {
            hs = wc;
            continue;
        }
        UINT nw = put_utf((DWORD)hs << 16 | wc, out + di, room - di);
        if (nw == 0) {
            return 0;
        }
        di += nw;
        hs = 0;
    }
    return hs != 0 ? 0 : di;
}

// --- long-name entries and short names ------------------------------------------------
static int cmp_lfn(const WCHAR *lfnbuf, const BYTE *dir) {
    // Compares one long-name entry with the part of the name it should hold, ignoring case. The
    // cluster field of such an entry has to be 0.
    if (ld_word(dir + 26) != 0) {
        return 0;
    }
    // Entry 1 holds units 0 to 12, entry 2 units 13 to 25, and so on; 0x3F strips the mark of the
    // last entry. An order of 0 turns into a huge index, which the range check in the loop
    // refuses.
    UINT i = ((dir[0] & 0x3F) - 1) * 13;
    WCHAR wc = 1;
    for (UINT s = 0; s < 13; s++) {
        WCHAR uc = ld_word(dir + LfnOfs[s]);
        if (wc != 0) {
            if (i > FF_MAX_LFN || ff_wtoupper(uc) != ff_wtoupper(lfnbuf[i++])) {
                return 0;
            }
            // wc remembers the last unit compared. Once it is the terminating 0, the remaining
            // places of the entry have to hold 0xFFFF.
            wc = uc;
        } else if (uc != 0xFFFF) {
            return 0;
        }
    }
    // A last entry filled to its thirteenth unit has no terminator of its own, so the wanted name
    // has to end exactly there. Without this a 13-unit name would match the beginning of a longer
    // one.
    if ((dir[0] & 0x40) && wc != 0 && (i > FF_MAX_LFN || lfnbuf[i] != 0)) {
        return 0;
    }
    return 1;
}

// Copies the units of one long-name entry to their place in [lfnbuf], under the same layout rules
// as cmp_lfn. It returns 0 for an entry that breaks them, which makes dir_read drop the long name.
static int pick_lfn(WCHAR *lfnbuf, const BYTE *dir) {
    if (ld_word(dir + 26) != 0) {
        return 0;
    }
    UINT i = ((dir[0] & 0xBF) - 1) * 13;
    WCHAR wc = 1;
    for (UINT s = 0; s < 13; s++) {
        WCHAR uc = ld_word(dir + LfnOfs[s]);
        if (wc != 0) {
            if (i > FF_MAX_LFN) {
                return 0;
            }
            lfnbuf[i++] = wc = uc;
        } else if (uc != 0xFFFF) {
            return 0;
        }
    }
    if ((dir[0] & 0x40) && wc != 0) {
        if (i > FF_MAX_LFN) {
            return 0;
        }
        // The name filled its last entry completely, so no terminator was copied and one is added.
        // The buffer has FF_MAX_LFN + 1 units, so index FF_MAX_LFN is the last that fits.
        lfnbuf[i] = 0;
    }
    return 1;
}

// Fills one long-name entry, number [ord] counted from 1, with its 13 units of [lfn]. [sum] is the
// checksum of the short entry that follows and ties the two together.
static void put_lfn(const WCHAR *lfn, BYTE *dir, BYTE ord, BYTE sum) {
    dir[13] = sum;
    dir[11] = ATTR_LONG_NAME;
    dir[12] = 0;
    st_word(dir + 26, 0);
    UINT i = (ord - 1) * 13;
    WCHAR wc = 0;
    for (UINT s = 0; s < 13; s++) {
        if (wc != 0xFFFF) {
            wc = lfn[i++];
        }
        st_word(dir + LfnOfs[s], wc);
        if (wc == 0) {
            // The terminating 0 is stored once, and the places after it are filled with 0xFFFF.
            wc = 0xFFFF;
        }
    }
    // This is the last part if the terminator went into it or if the name ends right after it. A
    // name of 13 units fills entry 1 without a terminator, and lfn[13] being 0 marks it as last.
    if (wc == 0xFFFF || !lfn[i]) {
        ord |= 0x40;
    }
    dir[0] = ord;
}

// Turns the sum right by one bit and adds the next of the 11 name bytes. Long entries carry this
// value, so dir_read and dir_find notice when the short entry after them belongs to another name,
// for example after a system without long names has rewritten it.
static BYTE sum_sfn(const BYTE *dir) {
    BYTE sum = 0;
    for (UINT n = 0; n < 11; n++) {
        sum = (BYTE)((sum >> 1) + (sum << 7) + dir[n]);
    }
    return sum;
}

// Makes a numbered short name in [dst] from [src]: the body is cut as far as needed and "~" with
// the number follows, while the extension stays. The number is written in base 16.
static void gen_numname(BYTE *dst, const BYTE *src, const WCHAR *lfn, UINT seq) {
    memcpy(dst, src, 11);
    if (seq > 5) {
        // Past five collisions the number is a hash of the long name.
        DWORD sreg = seq;
        while (*lfn) {
            WCHAR wc = *lfn++;
            for (UINT i = 0; i < 16; i++) {
                // Starting from [seq] gives each further attempt a different number for the same
                // long name. The step below folds the value back to 16 bits, so it needs at most
                // four digits.
                sreg = (sreg << 1) + (wc & 1);
                wc >>= 1;
                if (sreg & 0x10000) {
                    sreg ^= 0x11021;
                }
            }
        }
        seq = (UINT)sreg;
    }
    BYTE ns[8];
    UINT i = 7;
    do {
        BYTE c = (BYTE)(seq % 16 + '0');
        seq /= 16;
        if (c > '9') {
            // Skips the codes between "9" and "A": the value 10 gives the code after "9", and 7
            // more make it "A".
            c += 7;
        }
        ns[i--] = c;
    } while (i && seq);
    ns[i] = '~';
    // The tail goes right after a short body or replaces the end of a long one. With number 1,
    // "LONGNAME" becomes "LONGNA~1", and "AB" becomes "AB~1" padded with spaces to 8.
    UINT j = 0;
    while (j < i && dst[j] != ' ') {
        j++;
    }
    do {
        dst[j++] = (i < 8) ? ns[i++] : ' ';
    } while (j < 8);
}

// Checksum of an exFAT name, taken over the low and high byte of each unit. It is stored with the
// entry set, and dir_find uses it to pass over most sets without comparing names.
static WORD xname_sum(const WCHAR *name) {
    WORD sum = 0;
    for (WCHAR chr; (chr = *name++) != 0;) {
        // Folding the case first gives names that differ only in case the same sum, as they have
        // to find each other.
        chr = (WCHAR)ff_wtoupper(chr);
        sum = (WORD)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + (chr & 0xFF));
        sum = (WORD)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + (chr >> 8));
    }
    return sum;
}

// Checksum over a whole entry set. Bytes 2 and 3 are left out because they hold the sum itself, so
// the same function serves for checking a set and for storing it. A set longer than the buffer is
// summed only as far as the buffer goes.
static WORD xdir_sum(const BYTE *dirb) {
    UINT szblk = (dirb[1] + 1U) * 32;
    if (szblk > FF_DIRBUF_SIZE) {
        szblk = FF_DIRBUF_SIZE;
    }
    WORD sum = 0;
    for (UINT i = 0; i < szblk; i++) {
        if (i == 2) {
            // Together with the step of the loop this jumps from byte 2 to byte 4.
            i++;
            continue;
        }
        sum = (WORD)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + dirb[i]);
    }
    return sum;
}

// Adds one byte to a running 32-bit checksum after turning the sum right by one bit. The caller
// feeds the result of one call into the next.
DWORD xsum32(BYTE dat, DWORD sum) {
    return ((sum & 1) ? 0x80000000 : 0) + (sum >> 1) + dat;
}

// Parses the next segment of *[path] into lfnbuf and dp->fn (see ff.h).
static FRESULT create_name(FF_DIR *dp, const TCHAR **path) {
    // Works in two passes. The first decodes the segment into the long-name buffer and moves
    // *[path] behind it and its separators; the second derives the 8+3 name in dp->fn, with the
    // status bits in fn[11] recording what that form loses. dir_find and dir_register then use
    // both forms.
    WCHAR *lfn = dp->obj.fs->lfnbuf;
    const TCHAR *p = *path;
    UINT di = 0;
    WCHAR wc;
    for (;;) {
        DWORD uc = tchar2uni(&p);
        if (uc == 0xFFFFFFFF) {
            return FR_INVALID_NAME;
        }
        if (uc >= 0x10000) {
            // The high half goes in without a check of its own. At worst it takes the place kept
            // for the terminator, and the check further down then refuses the name.
            lfn[di++] = (WCHAR)(uc >> 16);
        }
        wc = (WCHAR)uc;
        // Any control character ends the path, not just the terminating 0, and counts as the end
        // of the last segment.
        if (wc < ' ' || wc == '/' || wc == '\\') {
            break;
        }
        if (wc < 0x80 && chk_chr("\"*:<>?|\x7F", wc)) {
            return FR_INVALID_NAME;
        }
        if (di >= FF_MAX_LFN) {
            return FR_INVALID_NAME;
        }
        lfn[di++] = wc;
    }
    BYTE cf = 0;
    if (wc < ' ') {
        cf = NAMEF_LAST;
    } else {
        // Repeated separators count as one.
        while (*p == '/' || *p == '\\') {
            p++;
        }
    }
    *path = p;

    if ((di == 1 && lfn[0] == '.') || (di == 2 && lfn[0] == '.' && lfn[1] == '.')) {
        lfn[di] = 0;
        // The dot names are stored as bare dots padded with spaces, just as a FAT directory stores
        // them, so dir_find can match them by their short form.
        memset(dp->fn, ' ', 11);
        for (UINT i = 0; i < di; i++) {
            dp->fn[i] = '.';
        }
        dp->fn[11] = cf | NAMEF_DOT;
        return FR_OK;
    }
    // Trailing spaces and dots do not belong to a name: "abc. " is looked up and stored as "abc".
    while (di > 0 && (lfn[di - 1] == ' ' || lfn[di - 1] == '.')) {
        di--;
    }
    lfn[di] = 0;
    if (di == 0) {
        // Also reached by a name made of spaces and dots alone, such as "...", and by the empty
        // segment after the slash of "a/".
        return FR_INVALID_NAME;
    }

    // The short name and its case bits.
    memset(dp->fn, ' ', 11);
    UINT si = 0;
    while (lfn[si] == ' ') {
        si++;
    }
    if (si > 0 || lfn[si] == '.') {
        cf |= NAMEF_LOSSY | NAMEF_LFN;
    }
    while (di > 0 && lfn[di - 1] != '.') {
        di--;  // di: just after the last dot, 0 when there is none
    }
    // i is the next place in fn and ni the end of the part being filled, 8 for the body and 11 for
    // the extension. b collects the letter cases seen, 2 for upper and 1 for lower, and is shifted
    // by two bits when the extension begins.
    UINT i = 0, ni = 8;
    BYTE b = 0;
    for (;;) {
        wc = lfn[si++];
        if (wc == 0) {
            break;
        }
        if (wc == ' ' || (wc == '.' && si != di)) {
            // Spaces, and dots other than the last, are dropped from the short name, so it no
            // longer stands for the whole name.
            cf |= NAMEF_LOSSY | NAMEF_LFN;
            continue;
        }
        // Either the current part is full or the last dot has just been read. For
        // "longfilename.txt" di is 13: the ninth letter finds the body full, the name is marked
        // lossy, reading jumps to unit 13 and the result is LONGFILE with TXT. In "a.txt" the dot
        // itself leads here and nothing is lost.
        if (i >= ni || si == di) {
            if (ni == 11) {
                cf |= NAMEF_LOSSY | NAMEF_LFN;
                break;
            }
            if (si != di) {
                cf |= NAMEF_LOSSY | NAMEF_LFN;
            }
            // There is no extension left to jump to, so the cut body is the whole short name.
            if (si > di) {
                break;
            }
            si = di;
            i = 8;
            ni = 11;
            b <<= 2;
            continue;
        }
        if (wc >= 0x80) {
            cf |= NAMEF_LFN;
            // Characters outside ASCII go through code page 437 and get their upper case from the
            // table. A character the code page lacks comes back as 0 and becomes an underscore
            // below.
            wc = ff_uni2oem(wc, 437);
            if (wc >= 0x80 && wc <= 0xA4) {
                wc = ExCvt[wc - 0x80];
            }
        }
        if (wc == 0 || chk_chr("+,;=[]", wc)) {
            wc = '_';
            cf |= NAMEF_LOSSY | NAMEF_LFN;
        } else if (wc >= 'A' && wc <= 'Z') {
            b |= 2;
        } else if (wc >= 'a' && wc <= 'z') {
            b |= 1;
            wc -= 0x20;
        }
        dp->fn[i++] = (BYTE)wc;
    }
    if (dp->fn[0] == 0xE5) {
        // A first byte of 0xE5 marks a deleted entry, so a name that really begins with that code
        // is stored with 0x05. get_fileinfo turns it back.
        dp->fn[0] = 0x05;
    }
    if (ni == 8) {
        // Without an extension the shift has not happened yet. After it, bits 2 and 3 describe the
        // body and bits 0 and 1 the extension in either case.
        b <<= 2;
    }
    // A part with both cases cannot be described by one case bit and needs long-name entries.
    // "ReadMe" is such a name, while "README.txt" has one case in each part and gets by with the
    // bit for a lower-case extension.
    if ((b & 0x0C) == 0x0C || (b & 0x03) == 0x03) {
        cf |= NAMEF_LFN;
    }
    if (!(cf & NAMEF_LFN)) {
        if (b & 0x01) {
            cf |= NAMEF_EXT_LOWER;
        }
        if (b & 0x04) {
            cf |= NAMEF_BODY_LOWER;
        }
    }
    dp->fn[11] = cf;
    return FR_OK;
}

// --- directory positioning --------------------------------------------------------------
static DWORD ld_clust(const FATFS *fs, const BYTE *dir) {
    DWORD cl = ld_word(dir + 26);
    // Only FAT32 keeps the upper half of the cluster number at byte 20, so on FAT12 and FAT16 that
    // field must not be mixed in.
    if (fs->fs_type == FSTYPE_FAT32) {
        cl |= (DWORD)ld_word(dir + 20) << 16;
    }
    return cl;
}

static void st_clust(const FATFS *fs, BYTE *dir, DWORD cl) {
    st_word(dir + 26, (WORD)cl);
    if (fs->fs_type == FSTYPE_FAT32) {
        st_word(dir + 20, (WORD)(cl >> 16));
    }
}

static DWORD max_dir(const FATFS *fs) { return is_exfat(fs) ? kMaxDirExfat : kMaxDirFat; }

// Places [dp] on the entry at byte [ofs] of its directory by walking the chain from the start. It
// only works out the sector and the place within the window and does not load the sector: callers
// need move_window(fs, dp->sect) before they read through dp->dir.
static FRESULT dir_sdi(FF_DIR *dp, DWORD ofs) {
    FATFS *fs = dp->obj.fs;
    if (ofs >= max_dir(fs) || ofs % 32) {
        return FR_INT_ERR;
    }
    dp->dptr = ofs;
    DWORD clst = dp->obj.sclust;
    // A first cluster of 0 stands for the root. On FAT32 and exFAT dirbase is the root's cluster
    // and takes its place; on FAT12 and FAT16 the root is a fixed run of sectors, dirbase is its
    // first sector and clst stays 0.
    if (clst == 0 && fs->fs_type >= FSTYPE_FAT32) {
        clst = fs->dirbase;
        if (is_exfat(fs)) {
            dp->obj.stat = CHAIN_FAT;  // the root always has a FAT chain
        }
    }
    LBA_t sect;
    if (clst == 0) {
        if (ofs / 32 >= fs->n_rootdir) {
            return FR_INT_ERR;
        }
        sect = fs->dirbase;
    } else {
        DWORD csz = (DWORD)fs->csize * FF_SS;
        // One link for each whole cluster of the offset. The walk ends even on a chain that loops,
        // because [ofs] was checked against the directory limit and gets smaller with every step.
        while (ofs >= csz) {
            clst = get_fat(&dp->obj, clst);
            if (clst == kDiskErrClst) {
                return FR_DISK_ERR;
            }
            if (clst < 2 || clst >= fs->n_fatent) {
                return FR_INT_ERR;
            }
            ofs -= csz;
        }
        sect = clst2sect(fs, clst);
    }
    dp->clust = clst;
    if (sect == 0) {
        return FR_INT_ERR;
    }
    dp->sect = sect + ofs / FF_SS;
    dp->dir = fs->win + ofs % FF_SS;
    return FR_OK;
}

// Moves [dp] on by one 32-byte entry, again without loading the sector. At the end it gives
// FR_NO_FILE and sets sect to 0, which later calls see as the end too. With [stretch] set, a
// directory that ends at a cluster boundary gets another cluster; the fixed root of FAT12 and
// FAT16 cannot grow.
static FRESULT dir_next(FF_DIR *dp, int stretch) {
    FATFS *fs = dp->obj.fs;
    DWORD ofs = dp->dptr + 32;
    if (ofs >= max_dir(fs)) {
        dp->sect = 0;
    }
    if (dp->sect == 0) {
        return FR_NO_FILE;
    }
    // Sector and cluster change only at these offsets. With csize 4 the next cluster is needed
    // whenever the new offset is a multiple of 2048.
    if (ofs % FF_SS == 0) {
        dp->sect++;
        if (dp->clust == 0) {
            if (ofs / 32 >= fs->n_rootdir) {
                dp->sect = 0;
                return FR_NO_FILE;
            }
        } else if ((ofs / FF_SS & (fs->csize - 1U)) == 0) {
            DWORD clst = get_fat(&dp->obj, dp->clust);
            if (clst <= 1) {
                return FR_INT_ERR;
            }
            if (clst == kDiskErrClst) {
                return FR_DISK_ERR;
            }
            if (clst >= fs->n_fatent) {
                if (!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                clst = create_chain(&dp->obj, dp->clust);
                if (clst == 0) {
                    return FR_DENIED;
                }
                if (clst == 1) {
                    return FR_INT_ERR;
                }
                if (clst == kDiskErrClst) {
                    return FR_DISK_ERR;
                }
                // Old data in the new cluster would be read as entries, so it is zeroed before the
                // walk enters it.
                if (dir_clear(fs, clst) != FR_OK) {
                    return FR_DISK_ERR;
                }
                // Tells dir_register that on exFAT the directory's deferred links and its recorded
                // size still have to be brought up to date.
                dp->obj.stat |= CHAIN_STRETCHED;
            }
            dp->clust = clst;
            dp->sect = clst2sect(fs, clst);
        }
    }
    dp->dptr = ofs;
    dp->dir = fs->win + ofs % FF_SS;
    return FR_OK;
}

// exFAT marks an entry as used with the top bit of its type byte. On FAT 0xE5 is a deleted entry
// and 0 one after which nothing has been used.
static bool entry_free(const FATFS *fs, const BYTE *dir) {
    return is_exfat(fs) ? !(dir[0] & 0x80) : (dir[0] == 0xE5 || dir[0] == 0);
}

// Finds [nent] free entries in a row, growing the directory if needed, and leaves [dp] on the last
// of them. Callers go back [nent] - 1 entries to the first. Nothing is marked as used here, so the
// entries have to be written before the next search.
static FRESULT dir_alloc(FF_DIR *dp, UINT nent) {
    FATFS *fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    if (res == FR_OK) {
        UINT n = 0;
        do {
            res = move_window(fs, dp->sect);
            if (res != FR_OK) {
                break;
            }
            if (entry_free(fs, dp->dir)) {
                if (++n == nent) {
                    break;
                }
            } else {
                // A used entry breaks the row, since the entries of one name have to be adjacent.
                n = 0;
            }
            res = dir_next(dp, 1);
        } while (res == FR_OK);
    }
    return res == FR_NO_FILE ? FR_DENIED : res;
}

// --- exFAT entry sets ---------------------------------------------------------------------
static FRESULT next_entry_of_set(FF_DIR *dp) {
    // A directory that ends in the middle of an entry set is damaged, so the end is reported as an
    // error and not as a name that was not found.
    FRESULT res = dir_next(dp, 0);
    if (res == FR_NO_FILE) {
        return FR_INT_ERR;
    }
    return res == FR_OK ? move_window(dp->obj.fs, dp->sect) : res;
}

// Reads the entry set starting at [dp] into dirbuf: the file entry 0x85, the stream entry 0xC0,
// then the name entries 0xC1. It checks types, lengths and the checksum on the way and leaves [dp]
// on the set's last entry, which dir_remove relies on to know where the set ends.
static FRESULT load_xdir(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    BYTE *dirb = fs->dirbuf;
    FRESULT res = move_window(fs, dp->sect);
    if (res != FR_OK) {
        return res;
    }
    if (dp->dir[0] != 0x85) {
        return FR_INT_ERR;
    }
    memcpy(dirb, dp->dir, 32);
    UINT sz_ent = (dirb[1] + 1U) * 32;
    // A set has the two fixed entries and 1 to 17 name entries.
    if (sz_ent < 3 * 32 || sz_ent > 19 * 32) {
        return FR_INT_ERR;
    }
    res = next_entry_of_set(dp);
    if (res != FR_OK) {
        return res;
    }
    if (dp->dir[0] != 0xC0) {
        return FR_INT_ERR;
    }
    memcpy(dirb + 32, dp->dir, 32);
    // The set needs two entries and one more for each 15 units of the name. For 16 units, (16 +
    // 44) / 15 gives 4 entries, so a set of three is refused.
    if (sz_ent < (dirb[35] + 44U) / 15 * 32) {
        return FR_INT_ERR;
    }
    UINT i = 64;
    do {
        res = next_entry_of_set(dp);
        if (res != FR_OK) {
            return res;
        }
        if (dp->dir[0] != 0xC1) {
            return FR_INT_ERR;
        }
        // Entries beyond the buffer are still read and their type checked, but not kept. The
        // checksum cannot be formed for such a set and is then left out.
        if (i < FF_DIRBUF_SIZE) {
            memcpy(dirb + i, dp->dir, 32);
        }
        i += 32;
    } while (i < sz_ent);
    if (i <= FF_DIRBUF_SIZE && xdir_sum(dirb) != ld_word(dirb + 2)) {
        return FR_INT_ERR;
    }
    return FR_OK;
}

// Takes an object's first cluster, size and chain state from the set in dirbuf. Bit 1 of byte 33
// says that the object is contiguous and has no links in the FAT.
static void init_alloc_info(FATFS *fs, FFOBJID *obj) {
    obj->sclust = ld_dword(fs->dirbuf + 52);
    obj->objsize = ld_qword(fs->dirbuf + 56);
    obj->stat = fs->dirbuf[33] & 2;
    obj->n_frag = 0;
}

// Finds an open object's entry set again from the c_ fields, which name the directory it lies in
// and its place there, and loads it into dirbuf. No path is needed for this.
static FRESULT load_obj_xdir(FF_DIR *dp, const FFOBJID *obj) {
    *dp = FF_DIR{};
    dp->obj.fs = obj->fs;
    dp->obj.sclust = obj->c_scl;
    // c_size carries two things: the low 8 bits are the directory's chain state and the rest its
    // size. They do not collide, because a directory's size is a multiple of its cluster size and
    // so of at least 512.
    dp->obj.stat = (BYTE)obj->c_size;
    dp->obj.objsize = obj->c_size & 0xFFFFFF00;
    dp->obj.n_frag = 0;
    dp->blk_ofs = obj->c_ofs;
    FRESULT res = dir_sdi(dp, dp->blk_ofs);
    return res == FR_OK ? load_xdir(dp) : res;
}

// Writes the set in dirbuf back to the place dp->blk_ofs names, with a new checksum, so callers
// may change any field beforehand. The changes go through the window, and the last sector is still
// dirty on return.
static FRESULT store_xdir(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    BYTE *dirb = fs->dirbuf;
    UINT nent = dirb[1] + 1U;
    if (nent > FF_DIRBUF_SIZE / 32) {
        nent = FF_DIRBUF_SIZE / 32;
    }
    st_word(dirb + 2, xdir_sum(dirb));
    FRESULT res = dir_sdi(dp, dp->blk_ofs);
    while (res == FR_OK) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) {
            break;
        }
        memcpy(dp->dir, dirb, 32);
        fs->wflag = 1;
        if (--nent == 0) {
            break;
        }
        dirb += 32;
        res = dir_next(dp, 0);
    }
    return (res == FR_OK || res == FR_DISK_ERR) ? res : FR_INT_ERR;
}

// Builds a new entry set in [dirb] with its name, name length, name sum and number of entries.
// Attributes, times and clusters are left 0 for the caller to fill in.
static void create_xdir(BYTE *dirb, const WCHAR *lfn) {
    memset(dirb, 0, 64);
    dirb[0] = 0x85;
    dirb[32] = 0xC0;
    UINT nlen = 0, nc1 = 0, i = 64;
    WCHAR wc = 1;
    do {
        dirb[i++] = 0xC1;
        dirb[i++] = 0;
        do {
            // Once the terminator has been met wc stays 0, so the rest of the entry is filled with
            // zeros and [lfn] is not read past its end. A name of 16 units gives two name entries,
            // and byte 1 becomes 3.
            if (wc != 0 && (wc = lfn[nlen]) != 0) {
                nlen++;
            }
            st_word(dirb + i, wc);
            i += 2;
        } while (i % 32 != 0);
        nc1++;
    } while (lfn[nlen]);
    dirb[35] = (BYTE)nlen;
    dirb[1] = (BYTE)(1 + nc1);
    st_word(dirb + 36, xname_sum(lfn));
}

// --- reading, finding, registering and removing entries ---------------------------------
static FRESULT dir_read(FF_DIR *dp, int vol) {
    // Goes on from [dp] to the next file or directory, or to the volume label when [vol] is 1, and
    // stays on that entry. On FAT it collects the long name in lfnbuf on the way; on exFAT it
    // loads the entry set.
    FATFS *fs = dp->obj.fs;
    FRESULT res = FR_NO_FILE;
    // ord is the number the next long-name entry has to carry, 0 when all of them have been seen,
    // and 0xFF when no valid series is under way.
    BYTE ord = 0xFF, sum = 0xFF;
    while (dp->sect) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) {
            break;
        }
        BYTE b = dp->dir[0];
        if (b == 0) {
            res = FR_NO_FILE;
            break;
        }
        if (is_exfat(fs)) {
            if (vol) {
                if (b == 0x83) {
                    break;
                }
            } else if (b == 0x85) {
                dp->blk_ofs = dp->dptr;
                res = load_xdir(dp);
                if (res == FR_OK) {
                    dp->obj.attr = fs->dirbuf[4] & 0x3F;
                }
                break;
            }
        } else {
            BYTE attr = dp->dir[11] & 0x3F;
            dp->obj.attr = attr;
            // Passes over deleted entries and names that start with a dot, and lets labels through
            // only when they are asked for. A long-name entry has the label bit too, but with
            // other bits beside it, so it does not count as a label.
            if (b == 0xE5 || b == '.' || (int)((attr & ~ATTR_ARCHIVE) == ATTR_VOLUME_ID) != vol) {
                ord = 0xFF;
            } else if (attr == ATTR_LONG_NAME) {
                // The last part of a long name comes first on the disk, so this mark begins a new
                // series. Its place is kept in blk_ofs as the start of the whole name.
                if (b & 0x40) {
                    sum = dp->dir[13];
                    b &= (BYTE)~0x40;
                    ord = b;
                    dp->blk_ofs = dp->dptr;
                }
                // The parts count down to 1. For a name of three parts ord goes 3, 2, 1 and is 0
                // when the short entry follows. A gap, another checksum or a bad entry makes it
                // 0xFF, and the name is dropped.
                ord = (b == ord && sum == dp->dir[13] && pick_lfn(fs->lfnbuf, dp->dir)) ? (BYTE)(ord - 1) : 0xFF;
            } else {
                if (ord != 0 || sum != sum_sfn(dp->dir)) {
                    dp->blk_ofs = kNoLfn;
                }
                break;
            }
        }
        res = dir_next(dp, 0);
        if (res != FR_OK) {
            break;
        }
    }
    if (res != FR_OK) {
        // Marks the walk as finished after an error as well as at the end. get_fileinfo then gives
        // an empty name.
        dp->sect = 0;
    }
    return res;
}

// Looks in the directory of [dp] for the name create_name left in lfnbuf and dp->fn. On success
// [dp] stands on the short entry, or on the last entry of the exFAT set, and blk_ofs on the first
// entry of the name.
static FRESULT dir_find(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    if (res != FR_OK) {
        return res;
    }
    if (is_exfat(fs)) {
        WORD hash = xname_sum(fs->lfnbuf);
        // There is no step between the calls: load_xdir leaves [dp] on the last name entry of the
        // set, and dir_read passes over entries of that type by itself.
        while ((res = dir_read(dp, 0)) == FR_OK) {
            if (ld_word(fs->dirbuf + 36) != hash) {
                continue;
            }
            UINT nc = fs->dirbuf[35], di = 64, ni = 0;
            for (; nc; nc--, di += 2, ni++) {
                // Each name entry begins with two bytes that are not part of the name, so the
                // first unit is at 66 and the sixteenth at 98.
                if (di % 32 == 0) {
                    di += 2;
                }
                if (ff_wtoupper(ld_word(fs->dirbuf + di)) != ff_wtoupper(fs->lfnbuf[ni])) {
                    break;
                }
            }
            // Both names have to end together. Otherwise a name on the disk would match any longer
            // name that begins with it.
            if (nc == 0 && fs->lfnbuf[ni] == 0) {
                break;
            }
        }
        return res;
    }
    BYTE ord = 0xFF, sum = 0xFF;
    dp->blk_ofs = kNoLfn;
    do {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) {
            break;
        }
        BYTE c = dp->dir[0];
        if (c == 0) {
            res = FR_NO_FILE;
            break;
        }
        BYTE attr = dp->dir[11] & 0x3F;
        dp->obj.attr = attr;
        if (c == 0xE5 || ((attr & ATTR_VOLUME_ID) && attr != ATTR_LONG_NAME)) {
            ord = 0xFF;
            dp->blk_ofs = kNoLfn;
        } else if (attr == ATTR_LONG_NAME) {
            if (!(dp->fn[11] & NAMEF_SFN_ONLY)) {
                if (c & 0x40) {
                    sum = dp->dir[13];
                    c &= (BYTE)~0x40;
                    ord = c;
                    // Kept even if the long name then fails to match: an entry found by its short
                    // name still needs to know where its long entries begin, or dir_remove would
                    // leave them behind.
                    dp->blk_ofs = dp->dptr;
                }
                ord = (c == ord && sum == dp->dir[13] && cmp_lfn(fs->lfnbuf, dp->dir)) ? (BYTE)(ord - 1) : 0xFF;
            }
        } else {
            if (ord == 0 && sum == sum_sfn(dp->dir)) {
                break;
            }
            // A lossy short name may stand for several long names, so an equal short name proves
            // nothing and only the long name counts.
            if (!(dp->fn[11] & NAMEF_LOSSY) && memcmp(dp->dir, dp->fn, 11) == 0) {
                break;
            }
            ord = 0xFF;
            dp->blk_ofs = kNoLfn;
        }
        res = dir_next(dp, 0);
    } while (res == FR_OK);
    return res;
}

// exFAT: after a stretch of [dp]'s directory, write its deferred links and,
// for a sub-directory, its grown size into its own entry set.
static FRESULT grow_exfat_dir(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    // The mark is a flag beside the chain state. It has to go before the state is compared or
    // stored in the entry set.
    dp->obj.stat &= (BYTE)~CHAIN_STRETCHED;
    FRESULT res = fill_first_frag(&dp->obj);
    if (res == FR_OK) {
        res = fill_last_frag(&dp->obj, dp->clust, kEndOfChain);
    }
    // The root has no entry set of its own, so there is no size to record for it.
    if (res != FR_OK || dp->obj.sclust == 0) {
        return res;
    }
    FF_DIR dj;
    res = load_obj_xdir(&dj, &dp->obj);
    if (res != FR_OK) {
        return res;
    }
    dp->obj.objsize += (DWORD)fs->csize * FF_SS;
    st_qword(fs->dirbuf + 56, dp->obj.objsize);
    st_qword(fs->dirbuf + 40, dp->obj.objsize);
    fs->dirbuf[33] = dp->obj.stat | 1;
    return store_xdir(&dj);
}

// Creates the entry of the name held in lfnbuf and dp->fn. On FAT the name entries are written to
// the window, with attributes, times and clusters left 0. On exFAT the set is only built in
// dirbuf, and the caller has to complete it and call store_xdir.
static FRESULT dir_register(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    if (dp->fn[11] & (NAMEF_DOT | NAMEF_SELF)) {
        return FR_INVALID_NAME;
    }
    UINT nlen = 0;
    while (fs->lfnbuf[nlen]) {
        nlen++;
    }
    FRESULT res;
    if (is_exfat(fs)) {
        // Two fixed entries and one for each 15 units begun: a name of 16 units needs (16 + 14) /
        // 15 + 2 = 4.
        UINT nent = (nlen + 14) / 15 + 2;
        res = dir_alloc(dp, nent);
        if (res != FR_OK) {
            return res;
        }
        dp->blk_ofs = dp->dptr - 32 * (nent - 1);
        if (dp->obj.stat & CHAIN_STRETCHED) {
            res = grow_exfat_dir(dp);
            if (res != FR_OK) {
                return res;
            }
        }
        // Built only now because grow_exfat_dir loads the directory's own set into the same
        // buffer.
        create_xdir(fs->dirbuf, fs->lfnbuf);
        return FR_OK;
    }
    BYTE sn[12];
    // dir_find compares with dp->fn, so the numbered candidates go there while the original short
    // name and its status bits are kept here.
    memcpy(sn, dp->fn, 12);
    if (sn[11] & NAMEF_LOSSY) {
        // Numbered short names ~1..~99 until one is free.
        dp->fn[11] = NAMEF_SFN_ONLY;
        UINT n;
        for (n = 1; n < 100; n++) {
            gen_numname(dp->fn, sn, fs->lfnbuf, n);
            // FR_OK means that the candidate is taken. The way out wanted here is FR_NO_FILE, and
            // anything else is a real error.
            res = dir_find(dp);
            if (res != FR_OK) {
                break;
            }
        }
        if (n == 100) {
            return FR_DENIED;
        }
        if (res != FR_NO_FILE) {
            return res;
        }
        dp->fn[11] = sn[11];
    }
    // One short entry, and one long entry for each 13 units begun: a name of 16 units needs 28 /
    // 13 + 1 = 3.
    UINT nent = (sn[11] & NAMEF_LFN) ? (nlen + 12) / 13 + 1 : 1;
    res = dir_alloc(dp, nent);
    if (res == FR_OK && --nent) {
        // dir_alloc left [dp] on the last entry of the row. nent is now the number of long
        // entries, so for a row of three this goes back 64 bytes to the first.
        res = dir_sdi(dp, dp->dptr - nent * 32);
        if (res == FR_OK) {
            BYTE sum = sum_sfn(dp->fn);
            do {
                res = move_window(fs, dp->sect);
                if (res != FR_OK) {
                    break;
                }
                // The parts are written from the highest number down to 1, and the last dir_next
                // leaves [dp] on the place for the short entry.
                put_lfn(fs->lfnbuf, dp->dir, (BYTE)nent, sum);
                fs->wflag = 1;
                res = dir_next(dp, 0);
            } while (res == FR_OK && --nent);
        }
    }
    if (res == FR_OK) {
        res = move_window(fs, dp->sect);
        if (res == FR_OK) {
            memset(dp->dir, 0, 32);
            memcpy(dp->dir, dp->fn, 11);
            // Byte 12 keeps the case of body and extension for names that need no long entry.
            // get_fileinfo applies these bits when it shows the name.
            dp->dir[12] = dp->fn[11] & (NAMEF_BODY_LOWER | NAMEF_EXT_LOWER);
            fs->wflag = 1;
        }
    }
    return res;
}

// Marks all entries of a name as deleted, from its first long or file entry at blk_ofs to the
// entry [dp] stands on. It expects [dp] as dir_find left it and does not free the object's
// clusters.
static FRESULT dir_remove(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    DWORD last = dp->dptr;
    FRESULT res = (dp->blk_ofs == kNoLfn) ? FR_OK : dir_sdi(dp, dp->blk_ofs);
    if (res != FR_OK) {
        return res;
    }
    do {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) {
            break;
        }
        if (is_exfat(fs)) {
            // Only the used bit is cleared, which leaves the rest of the type byte readable; on
            // FAT the first byte is overwritten.
            dp->dir[0] &= 0x7F;
        } else {
            dp->dir[0] = 0xE5;
        }
        fs->wflag = 1;
        if (dp->dptr >= last) {
            break;
        }
        res = dir_next(dp, 0);
    } while (res == FR_OK);
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

// --- file information ----------------------------------------------------------------------
static void get_xfileinfo(const BYTE *dirb, FILINFO *fno) {
    UINT nlen = dirb[35];
    // Name units sit after the two leading bytes of each 32-byte name entry.
    auto unit_at = [](UINT k) { return 64 + (k / 15) * 32 + 2 + (k % 15) * 2; };
    UINT di = 0;
    // The whole name has to lie in dirbuf, since load_xdir does not keep entries beyond it. Unit
    // 15 is at 64 + 32 + 2 = 98, for example. A name that does not fit or cannot be converted is
    // shown as "?".
    if (nlen > 0 && unit_at(nlen - 1) + 2 <= FF_DIRBUF_SIZE) {
        di = utf16_to_utf8([&](UINT k) { return ld_word(dirb + unit_at(k)); }, nlen, fno->fname, FF_MAX_LFN);
    }
    if (di == 0) {
        fno->fname[di++] = '?';
    }
    fno->fname[di] = 0;
    fno->altname[0] = 0;
    fno->fattrib = dirb[4];
    fno->fsize = (fno->fattrib & ATTR_DIRECTORY) ? 0 : ld_qword(dirb + 56);
    fno->ftime = ld_word(dirb + 12);
    fno->fdate = ld_word(dirb + 14);
}

// Fills [fno] from the entry dir_read or dir_find stopped at. The window, or dirbuf on exFAT, must
// still hold that entry and lfnbuf its long name, so nothing else may run in between.
static void get_fileinfo(FF_DIR *dp, FILINFO *fno) {
    FATFS *fs = dp->obj.fs;
    fno->fname[0] = 0;
    // The empty name is how f_readdir tells its caller that the directory has ended.
    if (dp->sect == 0) {
        return;
    }
    if (is_exfat(fs)) {
        get_xfileinfo(fs->dirbuf, fno);
        return;
    }
    UINT di = 0;
    if (dp->blk_ofs != kNoLfn) {
        UINT n = 0;
        while (n < FF_MAX_LFN && fs->lfnbuf[n]) {
            n++;
        }
        di = utf16_to_utf8([&](UINT k) { return fs->lfnbuf[k]; }, n, fno->fname, FF_MAX_LFN);
        // A conversion that failed gives di 0 and thus an empty name, and the code further down
        // falls back to the short name.
        fno->fname[di] = 0;
    }
    // The short name, with a dot before a non-blank extension.
    UINT ai = 0;
    for (UINT si = 0; si < 11;) {
        WCHAR wc = dp->dir[si++];
        if (wc == ' ') {
            continue;
        }
        if (wc == 0x05) {
            wc = 0xE5;
        }
        // si has already moved on, so 9 means the first byte of the extension.
        if (si == 9 && ai < 12) {
            fno->altname[ai++] = '.';
        }
        wc = ff_oem2uni(wc, 437);
        UINT nw = wc ? put_utf(wc, fno->altname + ai, 12 - ai) : 0;
        if (nw == 0) {
            // A single character that cannot be shown drops the whole short name, as a partial one
            // would name nothing.
            ai = 0;
            break;
        }
        ai += nw;
    }
    fno->altname[ai] = 0;
    if (fno->fname[0] == 0) {
        if (ai == 0) {
            fno->fname[0] = '?';
            fno->fname[1] = 0;
        } else {
            // The body's case bit applies until the dot and the extension's after it: README and
            // TXT with only the extension bit set come out as "README.txt".
            BYTE lcf = NAMEF_BODY_LOWER;
            UINT i = 0;
            for (; fno->altname[i]; i++) {
                TCHAR c = fno->altname[i];
                if (c == '.') {
                    lcf = NAMEF_EXT_LOWER;
                }
                if (c >= 'A' && c <= 'Z' && (dp->dir[12] & lcf)) {
                    c += 0x20;
                }
                fno->fname[i] = c;
            }
            fno->fname[i] = 0;
        }
        // Without case bits the name shown is the short name itself, so giving it a second time as
        // altname would say nothing new.
        if (dp->dir[12] == 0) {
            fno->altname[0] = 0;
        }
    }
    fno->fattrib = dp->dir[11];
    fno->fsize = ld_dword(dp->dir + 28);
    fno->ftime = ld_word(dp->dir + 22);
    fno->fdate = ld_word(dp->dir + 24);
}

// --- path resolution --------------------------------------------------------------------------
static bool is_separator(TCHAR c) { return c == '/' || c == '\\'; }

// exFAT: [dp] enters the directory whose entry set is in dirbuf.
static void enter_xdir(FF_DIR *dp) {
    // The place of the set is saved first, because init_alloc_info overwrites sclust, objsize and
    // stat with those of the directory being entered.
    dp->obj.c_scl = dp->obj.sclust;
    dp->obj.c_size = ((DWORD)dp->obj.objsize & 0xFFFFFF00) | dp->obj.stat;
    dp->obj.c_ofs = dp->blk_ofs;
    init_alloc_info(dp->obj.fs, &dp->obj);
}

// Walks [path] one segment at a time from the root or the current directory and leaves [dp] on the
// last segment's entry. A missing last segment gives FR_NO_FILE with [dp] still in the parent
// directory and the name parsed, which is what dir_register needs to create it.
static FRESULT follow_path(FF_DIR *dp, const TCHAR *path) {
    FATFS *fs = dp->obj.fs;
    if (is_separator(*path)) {
        while (is_separator(*path)) {
            path++;
        }
        dp->obj.sclust = 0;
    } else {
        dp->obj.sclust = fs->cdir;
    }
    dp->obj.n_frag = 0;
    if (is_exfat(fs) && dp->obj.sclust) {
        // A relative path starts in the current directory, whose size and chain
        // status live in its entry set.
        dp->obj.c_scl = fs->cdc_scl;
        dp->obj.c_size = fs->cdc_size;
        dp->obj.c_ofs = fs->cdc_ofs;
        FF_DIR dj;
        FRESULT res = load_obj_xdir(&dj, &dp->obj);
        if (res != FR_OK) {
            return res;
        }
        dp->obj.objsize = ld_dword(fs->dirbuf + 56);
        dp->obj.stat = fs->dirbuf[33] & 2;
    }
    // Nothing is left of the path, as with "/" or an empty text: the result is the starting
    // directory itself and no entry.
    if ((BYTE)*path < ' ') {
        dp->fn[11] = NAMEF_SELF;
        return dir_sdi(dp, 0);
    }
    for (;;) {
        FRESULT res = create_name(dp, &path);
        if (res != FR_OK) {
            return res;
        }
        res = dir_find(dp);
        BYTE ns = dp->fn[11];
        if (res != FR_OK) {
            if (res == FR_NO_FILE) {
                if (ns & NAMEF_DOT) {
                    // The root and exFAT directories have no dot entries: stay.
                    if (!(ns & NAMEF_LAST)) {
                        continue;
                    }
                    dp->fn[11] = NAMEF_SELF;
                    res = FR_OK;
                } else if (!(ns & NAMEF_LAST)) {
                    // A missing directory on the way is told apart from a missing last name, so
                    // that a create is not tried in a place that does not exist.
                    res = FR_NO_PATH;
                }
            }
            return res;
        }
        if (ns & NAMEF_LAST) {
            return FR_OK;
        }
        if (!(dp->obj.attr & ATTR_DIRECTORY)) {
            return FR_NO_PATH;
        }
        if (is_exfat(fs)) {
            enter_xdir(dp);
        } else {
            // A ".." entry in a directory right under the root holds cluster 0, which dir_sdi
            // takes as the root, so going up needs no special case.
            dp->obj.sclust = ld_clust(fs, fs->win + dp->dptr % FF_SS);
        }
    }
}

// --- mounting ---------------------------------------------------------------------------------
static DSTATUS disk_status_of(FATFS *fs, BYTE cmd) {
    DSTATUS st = 0;
    if (disk_ioctl(fs->drv, cmd, &st) != RES_OK) {
        // A device that cannot answer counts as not ready.
        st = DISK_STA_NOT_READY;
    }
    return st;
}

// Class of sector [sect]: 0 FAT boot record, 1 exFAT, 2 another boot sector,
// 3 no boot sector, 4 unreadable.
static UINT check_fs(FATFS *fs, LBA_t sect) {
    // Forgets the window without writing it. Whatever it held belongs to an earlier mount, and the
    // sector must really be read again even if its number is the same.
    fs->wflag = 0;
    fs->winsect = 0xFFFFFFFF;
    if (move_window(fs, sect) != FR_OK) {
        return 4;
    }
    if (ld_word(fs->win + 510) != 0xAA55) {
        return 3;
    }
    if (memcmp(fs->win, "\xEB\x76\x90" "EXFAT   ", 11) == 0) {
        return 1;
    }
    BYTE b = fs->win[0];
    // A FAT boot sector starts with a jump instruction and names its file system at byte 54 or, on
    // FAT32, at byte 82. A sector with the end signature but without these may still be a
    // partition table, which is what class 2 is for.
    if ((b == 0xE9 || b == 0xEB || b == 0xE8) &&
        (memcmp(fs->win + 54, "FAT", 3) == 0 || memcmp(fs->win + 82, "FAT32", 5) == 0)) {
        return 0;
    }
    return 2;
}

// Checks the exFAT boot sector in the window and fills in the volume's layout. fs_type is left to
// find_volume, so a refusal part-way leaves the volume unmounted.
static FRESULT mount_exfat(FATFS *fs, LBA_t bsect) {
    // Points into the window, so all boot fields have to be read before the first move_window
    // below replaces them.
    const BYTE *w = fs->win;
    // These bytes hold the parameters of a FAT volume, and exFAT requires them to be 0.
    for (UINT i = 11; i < 64; i++) {
        if (w[i] != 0) {
            return FR_NO_FILESYSTEM;
        }
    }
    // Only revision 1.00 and sectors of 2^9 = 512 bytes, the one size this engine works with.
    if (ld_word(w + 104) != 0x0100 || w[108] != 9) {
        return FR_NO_FILESYSTEM;
    }
    QWORD maxlba = ld_qword(w + 72) + bsect;
    // Sector numbers are kept in 32 bits, so a volume that reaches beyond them is refused.
    if (maxlba >= 0x100000000ULL) {
        return FR_NO_FILESYSTEM;
    }
    fs->fsize = ld_dword(w + 84);
    fs->n_fats = w[110];
    if (fs->n_fats != 1) {
        return FR_NO_FILESYSTEM;
    }
    // csize is a 16-bit field, and 2^15 is the largest power of two it holds.
    if (w[109] > 15) {
        return FR_NO_FILESYSTEM;
    }
    fs->csize = (WORD)(1U << w[109]);
    DWORD nclst = ld_dword(w + 92);
    // Keeps n_fatent at or below 0x7FFFFFFF, the end mark get_fat gives for exFAT, so that the
    // mark cannot be taken for a cluster.
    if (nclst > 0x7FFFFFFD) {
        return FR_NO_FILESYSTEM;
    }
    fs->n_fatent = nclst + 2;
    fs->volbase = bsect;
    fs->database = bsect + ld_dword(w + 88);
    fs->fatbase = bsect + ld_dword(w + 80);
    if (maxlba < (QWORD)fs->database + (DWORD)(nclst * fs->csize)) {
        return FR_NO_FILESYSTEM;
    }
    fs->dirbase = ld_dword(w + 96);

    // The allocation bitmap's entry must be in the root's first cluster.
    LBA_t so = clst2sect(fs, fs->dirbase);
    if (so == 0) {
        return FR_NO_FILESYSTEM;
    }
    DWORD bcl = 0;
    bool found = false;
    for (UINT s = 0; s < fs->csize && !found; s++) {
        if (move_window(fs, so + s) != FR_OK) {
            return FR_DISK_ERR;
        }
        for (UINT i = 0; i < FF_SS; i += 32) {
            // 0x81 is the type of the allocation bitmap's entry, and its first cluster is at byte
            // 20.
            if (fs->win[i] == 0x81) {
                bcl = ld_dword(fs->win + i + 20);
                found = true;
                break;
            }
        }
    }
    if (!found || bcl < 2 || bcl >= fs->n_fatent) {
        return FR_NO_FILESYSTEM;
    }
    fs->bitbase = fs->database + fs->csize * (bcl - 2);
    // ... and the bitmap must be one contiguous chain in the FAT.
    for (;;) {
        if (move_window(fs, fs->fatbase + bcl / (FF_SS / 4)) != FR_OK) {
            return FR_DISK_ERR;
        }
        DWORD cv = ld_dword(fs->win + bcl % (FF_SS / 4) * 4);
        if (cv == 0xFFFFFFFF) {
            break;
        }
        // find_bitmap and change_bitmap work out a bit's sector from bitbase alone, so a bitmap in
        // several pieces cannot be used.
        if (cv != ++bcl || bcl >= fs->n_fatent) {
            return FR_NO_FILESYSTEM;
        }
    }
    fs->free_clst = fs->last_clst = 0xFFFFFFFF;
    fs->n_rootdir = 0;
    return FR_OK;
}

// Checks the FAT boot sector in the window, works out the areas of the volume and decides which
// FAT type it is. [type] is set only on success.
static FRESULT mount_fat(FATFS *fs, LBA_t bsect, BYTE *type) {
    const BYTE *w = fs->win;
    if (ld_word(w + 11) != FF_SS) {
        return FR_NO_FILESYSTEM;
    }
    // Small volumes give the FAT's size in 16 bits at byte 22. A 0 there means that the 32-bit
    // field at byte 36 holds it; the total sector count below works the same way.
    DWORD fasize = ld_word(w + 22);
    if (fasize == 0) {
        fasize = ld_dword(w + 36);
    }
    fs->fsize = fasize;
    fs->n_fats = w[16];
    if (fs->n_fats != 1 && fs->n_fats != 2) {
        return FR_NO_FILESYSTEM;
    }
    fasize *= fs->n_fats;
    fs->csize = w[13];
    // A power of two is required because csize - 1 is used as a mask to find the sector within a
    // cluster.
    if (fs->csize == 0 || (fs->csize & (fs->csize - 1))) {
        return FR_NO_FILESYSTEM;
    }
    fs->n_rootdir = ld_word(w + 17);
    // The fixed root has to fill whole sectors, so its entries come in multiples of 16.
    if (fs->n_rootdir % (FF_SS / 32)) {
        return FR_NO_FILESYSTEM;
    }
    DWORD tsect = ld_word(w + 19);
    if (tsect == 0) {
        tsect = ld_dword(w + 32);
    }
    DWORD nrsv = ld_word(w + 14);
    if (nrsv == 0) {
        return FR_NO_FILESYSTEM;
    }
    // Sectors before the first data cluster: the reserved ones, all FAT copies and the fixed root.
    // What is left, divided by csize, is the number of clusters.
    DWORD sysect = nrsv + fasize + fs->n_rootdir / (FF_SS / 32);
    if (tsect < sysect) {
        return FR_NO_FILESYSTEM;
    }
    DWORD nclst = (tsect - sysect) / fs->csize;
    if (nclst == 0) {
        return FR_NO_FILESYSTEM;
    }
    BYTE fmt;
    // The number of clusters alone decides the type; the name in the boot sector is only a label.
    // With it the width of the FAT entries is settled.
    if (nclst <= 4085) {
        fmt = FSTYPE_FAT12;
    } else if (nclst <= 65525) {
        fmt = FSTYPE_FAT16;
    } else if (nclst <= 0x0FFFFFF5) {
        fmt = FSTYPE_FAT32;
    } else {
        return FR_NO_FILESYSTEM;
    }
    fs->n_fatent = nclst + 2;
    fs->volbase = bsect;
    fs->fatbase = bsect + nrsv;
    fs->database = bsect + sysect;
    DWORD szbfat;
    if (fmt == FSTYPE_FAT32) {
        if (ld_word(w + 42) != 0 || fs->n_rootdir != 0) {
            return FR_NO_FILESYSTEM;
        }
        fs->dirbase = ld_dword(w + 44);
        szbfat = fs->n_fatent * 4;
    } else {
        if (fs->n_rootdir == 0) {
            return FR_NO_FILESYSTEM;
        }
        // On FAT12 and FAT16 dirbase is a sector number, while on FAT32 it is a cluster. dir_sdi
        // depends on this difference.
        fs->dirbase = fs->fatbase + fasize;
        // FAT12 takes three bytes for two entries, rounded up: 5 entries give 15 / 2 + 1 = 8
        // bytes.
        szbfat = (fmt == FSTYPE_FAT16) ? fs->n_fatent * 2 : fs->n_fatent * 3 / 2 + (fs->n_fatent & 1);
    }
    // The FAT has to hold an entry for every cluster. After this check a cluster below n_fatent
    // cannot lead to a sector outside the FAT.
    if (fs->fsize < (szbfat + FF_SS - 1) / FF_SS) {
        return FR_NO_FILESYSTEM;
    }
    fs->free_clst = fs->last_clst = 0xFFFFFFFF;
    // Means that there is no information sector to keep up to date. It is cleared only if FAT32
    // names one and it can be read.
    fs->fsi_flag = 0x80;
    if (fmt == FSTYPE_FAT32 && ld_word(w + 48) == 1 && move_window(fs, bsect + 1) == FR_OK) {
        fs->fsi_flag = 0;
        // The counts are taken only with all three signatures in place; otherwise they stay
        // unknown and f_getfree counts. They are hints: create_chain checks last_clst against the
        // cluster range, and f_getfree uses free_clst only when it is not larger than the volume.
        if (ld_word(fs->win + 510) == 0xAA55 && ld_dword(fs->win) == 0x41615252 &&
            ld_dword(fs->win + 484) == 0x61417272) {
            fs->free_clst = ld_dword(fs->win + 488);
            fs->last_clst = ld_dword(fs->win + 492);
        }
    }
    *type = fmt;
    return FR_OK;
}

// The first step of each path operation: makes sure that the volume is mounted, mounting it if
// necessary. [mode] says what the caller intends, and any bit besides FILE_READ needs a medium
// that can be written.
static FRESULT find_volume(FATFS *fs, BYTE mode) {
    mode &= (BYTE)~FILE_READ;
    if (fs->fs_type != 0) {
        DSTATUS st = disk_status_of(fs, DISK_STATUS);
        if (!(st & DISK_STA_NOT_READY)) {
            return (mode && (st & DISK_STA_PROTECTED)) ? FR_WRITE_PROTECTED : FR_OK;
        }
    }
    // Stays 0 until the mount has succeeded as a whole, so after a failure validate refuses all
    // records and the next call starts again.
    fs->fs_type = 0;
    DSTATUS st = disk_status_of(fs, DISK_INIT);
    if (st & DISK_STA_NOT_READY) {
        return FR_NOT_READY;
    }
    if (mode && (st & DISK_STA_PROTECTED)) {
        return FR_WRITE_PROTECTED;
    }
    if (fs->part > 4) {
        return FR_NO_FILESYSTEM;
    }
    LBA_t bsect = 0;
    UINT fmt = check_fs(fs, 0);
    // Sector 0 is no FAT or exFAT boot record, or a certain partition was asked for, so it is read
    // as a partition table.
    if (fmt == 2 || (fmt < 2 && fs->part != 0)) {
        LBA_t br[4];
        for (UINT i = 0; i < 4; i++) {
            // The four partition entries of 16 bytes start at byte 446, with the type at byte 4
            // and the first sector at byte 8. They are copied out because check_fs loads other
            // sectors into the window.
            const BYTE *pt = fs->win + 446 + i * 16;
            br[i] = pt[4] ? ld_dword(pt + 8) : 0;
        }
        // Partition 1 to 4 is tried alone. With 0 the entries are tried in turn until one holds a
        // FAT or exFAT boot record, and an entry without a type counts as holding none.
        UINT i = fs->part ? fs->part - 1U : 0;
        do {
            bsect = br[i];
            fmt = bsect ? check_fs(fs, bsect) : 3;
        } while (fs->part == 0 && fmt >= 2 && ++i < 4);
    }
    if (fmt == 4) {
        return FR_DISK_ERR;
    }
    if (fmt >= 2) {
        return FR_NO_FILESYSTEM;
    }
    BYTE type = FSTYPE_EXFAT;
    FRESULT res = (fmt == 1) ? mount_exfat(fs, bsect) : mount_fat(fs, bsect, &type);
    if (res != FR_OK) {
        return res;
    }
    // From here on records opened under an earlier mount fail in validate, since their clusters
    // and sectors may no longer mean the same.
    fs->id = ++Fsid;
    // Records opened before are invalid now: none of them holds a share.
    memset(fs->locks, 0, sizeof fs->locks);
    fs->lfnbuf = LfnBuf;
    fs->dirbuf = DirBuf;
    fs->cdir = 0;
    fs->fs_type = type;
    return FR_OK;
}

// Tells whether an open record still belongs to the present mount of a ready volume, and gives its
// FATFS. f_close, f_closedir and failed opens set obj->fs to null, so a closed record fails here
// too.
static FRESULT validate(FFOBJID *obj, FATFS **rfs) {
    if (obj && obj->fs && obj->fs->fs_type && obj->id == obj->fs->id &&
        !(disk_status_of(obj->fs, DISK_STATUS) & DISK_STA_NOT_READY)) {
        *rfs = obj->fs;
        return FR_OK;
    }
    *rfs = nullptr;
    return FR_INVALID_OBJECT;
}

FRESULT f_mount(FATFS *fs) {
    // Forces a new mount even if the volume is mounted already; find_volume alone would keep the
    // old one while the device is ready.
    fs->fs_type = 0;
    return find_volume(fs, 0);
}

// --- file operations --------------------------------------------------------------------------
namespace {

// Largest FAT12/16/32 file.
constexpr FSIZE_t kMaxFatFileSize = 0xFFFFFFFF;

// Stores a hard error in the file and returns it.
FRESULT abort_file(FIL *fp, FRESULT res) {
    // check_file returns this error for every later read, write, seek and truncate on the record.
    // Only a new open clears it.
    fp->err = (BYTE)res;
    return res;
}

// A cluster-valued result as an error: 1 and anything below 2 is an internal
// error, 0xFFFFFFFF a disk error.
FRESULT cluster_error(DWORD clst) {
    return clst == kDiskErrClst ? FR_DISK_ERR : FR_INT_ERR;
}

}  // namespace

// --- sharing table ----------------------------------------------------------------------------
// Each open file holds a slot of its volume's table, keyed by its entry's
// directory and place (the short entry on FAT, the entry set's start on
// exFAT): two records that write one file would each keep their own idea of
// its clusters, and a file removed or renamed under an open record would have
// its entry rewritten where it no longer is.
namespace {

// remove also stands for renaming: both need an object that no record has open.
enum class Share { read, write, remove };
// Readers of one file at most: the count stays below FF_LOCK_WRITER.
constexpr WORD kMaxReaders = 0xFF;

DWORD share_ofs(const FF_DIR *dp) {
    return is_exfat(dp->obj.fs) ? dp->blk_ofs : dp->dptr;
}

FFLOCK *find_share(FATFS *fs, const FF_DIR *dp) {
    for (FFLOCK &l : fs->locks) {
        // A slot with a count of 0 is free, whatever is left in its other fields.
        if (l.ctr != 0 && l.clu == dp->obj.sclust && l.ofs == share_ofs(dp)) {
            return &l;
        }
    }
    return nullptr;
}

FFLOCK *free_share(FATFS *fs) {
    for (FFLOCK &l : fs->locks) {
        if (l.ctr == 0) {
            return &l;
        }
    }
    return nullptr;
}

// Whether the object found at [dp] may be opened (or removed) for [acc].
FRESULT check_share(const FF_DIR *dp, Share acc) {
    FATFS *fs = dp->obj.fs;
    const FFLOCK *l = find_share(fs, dp);
    if (l == nullptr) {
        // Not open anywhere. An open needs a free slot to record it, while a removal records
        // nothing.
        return (acc == Share::remove || free_share(fs) != nullptr) ? FR_OK : FR_TOO_MANY_OPEN_FILES;
    }
    // An object that is open admits only further readers, and those only while no writer has it.
    if (acc != Share::read || l->ctr == FF_LOCK_WRITER) {
        return FR_LOCKED;
    }
    return l->ctr < kMaxReaders ? FR_OK : FR_TOO_MANY_OPEN_FILES;
}

// Records an open of the object at [dp] that check_share allowed, by a
// record of the running program when [run]; its lockid.
UINT take_share(const FF_DIR *dp, bool write, bool run) {
    FATFS *fs = dp->obj.fs;
    FFLOCK *l = find_share(fs, dp);
    if (l == nullptr) {
        l = free_share(fs);
        if (l == nullptr) {
            return 0;
        }
        l->clu = dp->obj.sclust;
        l->ofs = share_ofs(dp);
        l->ctr = 0;
        l->run = 0;
    }
    // A writer has the slot to itself and is shown by a fixed mark, while readers are counted. run
    // counts how many of these opens belong to the running program, so that f_release_run_shares
    // can take off just those.
    l->ctr = write ? (WORD)FF_LOCK_WRITER : (WORD)(l->ctr + 1);
    l->run = (WORD)(l->run + run);
    // The slot's index plus 1, which leaves 0 to mean that no share is held.
    return (UINT)(l - fs->locks) + 1;
}

void release_share(FATFS *fs, UINT lockid, bool run) {
    // Accepts a record that holds no share, so error paths can call this without asking.
    if (lockid == 0 || lockid > FF_FS_LOCK) {
        return;
    }
    FFLOCK &l = fs->locks[lockid - 1];
    l.ctr = (l.ctr == FF_LOCK_WRITER || l.ctr == 0) ? 0 : (WORD)(l.ctr - 1);
    if (l.ctr == 0) {
        l.run = 0;
    } else if (run && l.run != 0) {
        l.run--;
    }
}

}  // namespace

// exFAT: the directory of an object's entry set, for the object's c_* fields.
static void set_container(FFOBJID *obj, const FF_DIR *dj) {
    obj->c_scl = dj->obj.sclust;
    // The packing that load_obj_xdir takes apart: the directory's size with its chain state in the
    // low 8 bits.
    obj->c_size = ((DWORD)dj->obj.objsize & 0xFFFFFF00) | dj->obj.stat;
    obj->c_ofs = dj->blk_ofs;
}

// Empties the object found at [dj] (its entry stays): new creation and
// modification times (a file just created reads as made now, not as the
// zero date, while it is open), archive attribute, no clusters.
static FRESULT reset_entry(FATFS *fs, FF_DIR *dj, FIL *fp) {
    if (is_exfat(fs)) {
        fp->obj.fs = fs;
        // The old clusters are noted before the set is cleared, as they are freed from this copy
        // afterwards.
        init_alloc_info(fs, &fp->obj);
        // Clears the file and stream entries but for their types, the number of entries, and the
        // length and sum of the name. The name entries are not touched, so the object keeps its
        // name.
        memset(fs->dirbuf + 2, 0, 30);
        memset(fs->dirbuf + 38, 0, 26);
        fs->dirbuf[4] = ATTR_ARCHIVE;
        st_dword(fs->dirbuf + 8, get_fattime());
        st_dword(fs->dirbuf + 12, get_fattime());
        fs->dirbuf[33] = 1;
        // The empty entry is stored before the clusters are freed, so there is no moment when an
        // entry names clusters that are free for others.
        FRESULT res = store_xdir(dj);
        if (res == FR_OK && fp->obj.sclust != 0) {
            res = remove_chain(&fp->obj, fp->obj.sclust, 0);
            fs->last_clst = fp->obj.sclust - 1;
        }
        return res;
    }
    // The old first cluster has to be read before the entry is set to 0 below.
    DWORD cl = ld_clust(fs, dj->dir);
    st_dword(dj->dir + 14, get_fattime());
    st_dword(dj->dir + 22, get_fattime());
    dj->dir[11] = ATTR_ARCHIVE;
    st_clust(fs, dj->dir, 0);
    st_dword(dj->dir + 28, 0);
    fs->wflag = 1;
    if (cl == 0) {
        return FR_OK;
    }
    // remove_chain moves the window through the FAT. Going back to the entry's sector afterwards
    // matters to f_open, which takes the window's sector and dj.dir as the place of the entry.
    LBA_t sc = fs->winsect;
    FRESULT res = remove_chain(&dj->obj, cl, 0);
    if (res == FR_OK) {
        res = move_window(fs, sc);
        // The search for a free cluster starts one after this hint, so the first cluster just
        // freed is the first to be tried.
        fs->last_clst = cl - 1;
    }
    return res;
}

// Follows a file's chain from its first cluster over [size] bytes: the
// cluster holding the last of them, or an error. Bounded by the cluster count.
static FRESULT walk_to(FIL *fp, FSIZE_t size, DWORD *out) {
    FATFS *fs = fp->obj.fs;
    FSIZE_t bcs = (FSIZE_t)fs->csize * FF_SS;
    DWORD clst = fp->obj.sclust;
    // The comparison is "greater than", so a size that ends exactly at a cluster boundary stays on
    // the last full cluster: with clusters of 4096 bytes, 8192 bytes take one step and end on the
    // second cluster.
    for (DWORD steps = 0; size > bcs; size -= bcs) {
        clst = get_fat(&fp->obj, clst);
        if (clst <= 1) {
            return FR_INT_ERR;
        }
        if (clst == kDiskErrClst) {
            return FR_DISK_ERR;
        }
        if (++steps > fs->n_fatent) {
            return FR_INT_ERR;
        }
    }
    *out = clst;
    return FR_OK;
}

// Opens [path]: finds or creates the entry, checks attributes and shares, takes a share and then
// fills in the record. fp->run has to be set by the caller beforehand, as it is read here and not
// set. After a failure the record holds no share and its volume is null.
FRESULT f_open(FATFS *fs, FIL *fp, const TCHAR *path, BYTE mode) {
    if (!fp) {
        return FR_INVALID_OBJECT;
    }
    mode &= FILE_READ | FILE_WRITE | FILE_CREATE_NEW | FILE_CREATE_ALWAYS | FILE_OPEN_ALWAYS | FILE_AT_END;
    // Set before anything can fail, so that the clean-up at the end does not release a slot this
    // open has not taken.
    fp->lockid = 0;
    bool writes = (mode & (BYTE)~FILE_READ) != 0;
    FRESULT res = find_volume(fs, mode);
    FF_DIR dj{};
    if (res == FR_OK) {
        dj.obj.fs = fs;
        res = follow_path(&dj, path);
        if (res == FR_OK && (dj.fn[11] & NAMEF_SELF)) {
            res = FR_INVALID_NAME;
        }
        // (A directory, or an existing file for FILE_CREATE_NEW, fails below.)
        if (res == FR_OK && !(dj.obj.attr & ATTR_DIRECTORY) && !(mode & FILE_CREATE_NEW)) {
            res = check_share(&dj, writes ? Share::write : Share::read);
        }
        if (mode & (FILE_CREATE_NEW | FILE_CREATE_ALWAYS | FILE_OPEN_ALWAYS)) {
            if (res == FR_NO_FILE) {
                // The free slot is looked for before the entry is made, so that a full table does
                // not leave a new empty file behind.
                res = free_share(fs) != nullptr ? dir_register(&dj) : FR_TOO_MANY_OPEN_FILES;
                // A new entry also goes through reset_entry below, which gives it its times and
                // its archive attribute.
                mode |= FILE_CREATE_ALWAYS;
            } else if (res == FR_OK) {
                if (dj.obj.attr & (ATTR_READ_ONLY | ATTR_DIRECTORY)) {
                    res = FR_DENIED;
                } else if (mode & FILE_CREATE_NEW) {
                    res = FR_EXIST;
                }
            }
            if (res == FR_OK && (mode & FILE_CREATE_ALWAYS)) {
                res = reset_entry(fs, &dj, fp);
            }
        } else if (res == FR_OK) {
            if (dj.obj.attr & ATTR_DIRECTORY) {
                res = FR_NO_FILE;
            } else if ((mode & FILE_WRITE) && (dj.obj.attr & ATTR_READ_ONLY)) {
                res = FR_DENIED;
            }
        }
        if (res == FR_OK) {
            if (mode & FILE_CREATE_ALWAYS) {
                mode |= FILE_MODIFIED;
            }
            // On FAT the window still holds the entry's sector here. f_sync uses this sector and
            // pointer to write size and first cluster back without looking the path up again.
            fp->dir_sect = fs->winsect;
            fp->dir_ptr = dj.dir;
            fp->lockid = take_share(&dj, writes, fp->run);
            if (fp->lockid == 0) {
                res = FR_INT_ERR;
            }
        }
    }
    if (res == FR_OK) {
        if (is_exfat(fs)) {
            set_container(&fp->obj, &dj);
            // The set in dirbuf is still this file's own: either dir_find loaded it or reset_entry
            // has just stored it.
            init_alloc_info(fs, &fp->obj);
        } else {
            fp->obj.sclust = ld_clust(fs, dj.dir);
            fp->obj.objsize = ld_dword(dj.dir + 28);
        }
        fp->cltbl = nullptr;
        fp->obj.fs = fs;
        fp->obj.id = fs->id;
        fp->flag = mode;
        fp->err = 0;
        fp->sect = 0;
        fp->fptr = 0;
        if ((mode & FILE_AT_END) && fp->obj.objsize > 0) {
            // To append, the record has to look as if the file had been read to its end: the
            // position is the size, and the current cluster is the one holding the last byte.
            fp->fptr = fp->obj.objsize;
            DWORD clst;
            res = walk_to(fp, fp->obj.objsize, &clst);
            if (res == FR_OK) {
                fp->clust = clst;
                FSIZE_t rest = fp->obj.objsize % ((FSIZE_t)fs->csize * FF_SS);
                // A position in the middle of a sector needs that sector at hand. At a sector
                // boundary the next write works it out, so it is not needed. With clusters of 4096
                // bytes and a size of 5000, rest is 904 and the sector is the second of the
                // cluster.
                if (fp->obj.objsize % FF_SS) {
                    LBA_t sc = clst2sect(fs, clst);
                    if (sc == 0) {
                        res = FR_INT_ERR;
                    } else {
                        fp->sect = sc + (DWORD)(rest / FF_SS);
                    }
                }
            }
        }
    }
    if (res != FR_OK) {
        release_share(fs, fp->lockid, fp->run);
        fp->lockid = 0;
        fp->obj.fs = nullptr;
    }
    return res;
}

// The common start of the data operations: the file must be open, free of a
// sticky error and opened with the access bits [need].
static FRESULT check_file(FIL *fp, FATFS **fs, BYTE need) {
    FRESULT res = validate(&fp->obj, fs);
    if (res != FR_OK) {
        return res;
    }
    if (fp->err) {
        return (FRESULT)fp->err;
    }
    return (fp->flag & need) == need ? FR_OK : FR_DENIED;
}

// The data sector [csect] of the file's current cluster, and how many whole
// sectors of [bytes] can be moved from it without leaving the cluster.
static FRESULT data_sector(FIL *fp, FATFS *fs, UINT csect, UINT bytes, LBA_t *sect, UINT *cc) {
    *sect = clst2sect(fs, fp->clust);
    if (*sect == 0) {
        return abort_file(fp, FR_INT_ERR);
    }
    *sect += csect;
    *cc = bytes / FF_SS;
    // A transfer stops at the end of the cluster, since the next one may be elsewhere. With csize
    // 8, csect 6 and 2048 bytes, four sectors are cut to two.
    if (csect + *cc > fs->csize) {
        *cc = fs->csize - csect;
    }
    return FR_OK;
}

// Reads up to [btr] bytes from the current position. Reaching the end of the file is no error:
// *[br] is then smaller than [btr]. A hard error is kept in the record, and *[br] still counts
// what was read before it.
FRESULT f_read(FIL *fp, void *buff, UINT btr, UINT *br) {
    *br = 0;
    FATFS *fs;
    FRESULT res = check_file(fp, &fs, FILE_READ);
    if (res != FR_OK) {
        return res;
    }
    FSIZE_t remain = fp->fptr < fp->obj.objsize ? fp->obj.objsize - fp->fptr : 0;
    if (btr > remain) {
        btr = (UINT)remain;
    }
    BYTE *rbuff = (BYTE *)buff;
    // Each pass moves either a run of whole sectors or a part of one and sets rcnt. The advance
    // stands in the loop head so that it also happens after "continue".
    for (UINT rcnt; btr > 0; btr -= rcnt, *br += rcnt, rbuff += rcnt, fp->fptr += rcnt) {
        if (fp->fptr % FF_SS == 0) {
            UINT csect = (UINT)(fp->fptr / FF_SS) & (fs->csize - 1U);
            // At a cluster boundary the next cluster is needed: the first one at the start of the
            // file, otherwise from the map if there is one or from the chain. fp->clust is still
            // the cluster of the byte before.
            if (csect == 0) {
                DWORD clst;
                if (fp->fptr == 0) {
                    clst = fp->obj.sclust;
                } else if (fp->cltbl) {
                    clst = clmt_clust(fp, fp->fptr);
                } else {
                    clst = get_fat(&fp->obj, fp->clust);
                }
                if (clst < 2 || clst == kDiskErrClst) {
                    return abort_file(fp, cluster_error(clst));
                }
                fp->clust = clst;
            }
            LBA_t sect;
            UINT cc;
            res = data_sector(fp, fs, csect, btr, &sect, &cc);
            if (res != FR_OK) {
                return res;
            }
            if (cc > 0) {
                // Whole sectors go straight to the caller; a dirty window wins.
                if (disk_read(fs->drv, rbuff, sect, cc) != RES_OK) {
                    return abort_file(fp, FR_DISK_ERR);
                }
                // The subtraction is unsigned, so a window before [sect] gives a huge number and
                // one test covers both ends. The window may hold newer bytes than the medium,
                // because all files share it.
                if (fs->wflag && fs->winsect - sect < cc) {
                    memcpy(rbuff + (fs->winsect - sect) * FF_SS, fs->win, FF_SS);
                }
                rcnt = FF_SS * cc;
                continue;
            }
            // Kept in the record, so that reads which begin in the middle of this sector find it
            // again.
            fp->sect = sect;
        }
        rcnt = FF_SS - (UINT)(fp->fptr % FF_SS);
        if (rcnt > btr) {
            rcnt = btr;
        }
        if (move_window(fs, fp->sect) != FR_OK) {
            return abort_file(fp, FR_DISK_ERR);
        }
        memcpy(rbuff, fs->win + fp->fptr % FF_SS, rcnt);
    }
    return FR_OK;
}

// Writes [btw] bytes at the current position, adding clusters as needed. A full volume is not an
// error: the call gives FR_OK with *[bw] smaller than [btw], and callers have to compare the two.
FRESULT f_write(FIL *fp, const void *buff, UINT btw, UINT *bw) {
    *bw = 0;
    FATFS *fs;
    FRESULT res = check_file(fp, &fs, FILE_WRITE);
    if (res != FR_OK) {
        return res;
    }
    // The size field of a FAT entry has 32 bits, so the data is cut to what still fits.
    if (!is_exfat(fs) && fp->fptr + btw > kMaxFatFileSize) {
        btw = (UINT)(kMaxFatFileSize - fp->fptr);
    }
    // Set before anything moves, so that a write failing part-way still has
    // the clusters and size it reached recorded at close.
    if (btw > 0) {
        fp->flag |= FILE_MODIFIED;
    }
    const BYTE *wbuff = (const BYTE *)buff;
    for (UINT wcnt; btw > 0; btw -= wcnt, *bw += wcnt, wbuff += wcnt, fp->fptr += wcnt,
                             fp->obj.objsize = fp->fptr > fp->obj.objsize ? fp->fptr : fp->obj.objsize) {
        if (fp->fptr % FF_SS == 0) {
            UINT csect = (UINT)(fp->fptr / FF_SS) & (fs->csize - 1U);
            if (csect == 0) {
                DWORD clst;
                if (fp->fptr == 0) {
                    clst = fp->obj.sclust;
                    if (clst == 0) {
                        clst = create_chain(&fp->obj, 0);
                    }
                } else if (fp->cltbl) {
                    clst = clmt_clust(fp, fp->fptr);
                } else {
                    // Gives the next cluster when overwriting and a new one at the end of the
                    // chain, so both cases need no telling apart.
                    clst = create_chain(&fp->obj, fp->clust);
                }
                if (clst == 0) {
                    break;  // the volume is full
                }
                if (clst == 1 || clst == kDiskErrClst) {
                    return abort_file(fp, cluster_error(clst));
                }
                fp->clust = clst;
                // The first cluster of an empty file is noted at once, so that f_sync can record
                // it even if the transfer then fails.
                if (fp->obj.sclust == 0) {
                    fp->obj.sclust = clst;
                }
            }
            // The sector being left is written out if the window still holds it.
            if (fs->winsect == fp->sect && sync_window(fs) != FR_OK) {
                return abort_file(fp, FR_DISK_ERR);
            }
            LBA_t sect;
            UINT cc;
            res = data_sector(fp, fs, csect, btw, &sect, &cc);
            if (res != FR_OK) {
                return res;
            }
            if (cc > 0) {
                // Whole sectors go straight to the device; a window holding one is refreshed.
                if (disk_write(fs->drv, wbuff, sect, cc) != RES_OK) {
                    return abort_file(fp, FR_DISK_ERR);
                }
                if (fs->winsect - sect < cc) {
                    memcpy(fs->win, wbuff + (fs->winsect - sect) * FF_SS, FF_SS);
                    // The window now equals what has just gone to the device. Leaving it dirty
                    // would write older bytes over the new ones later.
                    fs->wflag = 0;
                }
                wcnt = FF_SS * cc;
                continue;
            }
            if (fp->fptr >= fp->obj.objsize) {
                // The growing edge: nothing worth reading lies in this sector.
                if (sync_window(fs) != FR_OK) {
                    return abort_file(fp, FR_DISK_ERR);
                }
                // The window simply takes on the new sector number, which saves a read. This needs
                // the sync before it, as a dirty sector would otherwise be stored under the wrong
                // number.
                fs->winsect = sect;
            }
            fp->sect = sect;
        }
        wcnt = FF_SS - (UINT)(fp->fptr % FF_SS);
        if (wcnt > btw) {
            wcnt = btw;
        }
        if (move_window(fs, fp->sect) != FR_OK) {
            return abort_file(fp, FR_DISK_ERR);
        }
        memcpy(fs->win + fp->fptr % FF_SS, wbuff, wcnt);
        fs->wflag = 1;
    }
    fp->flag |= FILE_MODIFIED;
    return FR_OK;
}

// A write that failed part-way may have linked a cluster the file's size
// does not reach: the chain is cut back to the size, as a longer chain than
// the size is a damaged volume.
static FRESULT trim_chain(FIL *fp) {
    if (fp->obj.sclust == 0) {
        return FR_OK;
    }
    // Nothing of the file counts, so the whole chain goes and the entry will show no first
    // cluster.
    if (fp->obj.objsize == 0) {
        FRESULT res = remove_chain(&fp->obj, fp->obj.sclust, 0);
        if (res == FR_OK) {
            fp->obj.sclust = 0;
        }
        return res;
    }
    DWORD last;
    FRESULT res = walk_to(fp, fp->obj.objsize, &last);
    if (res != FR_OK) {
        return res;
    }
    // The successor of the cluster with the last byte. An end mark here means that chain and size
    // agree and nothing has to be cut.
    DWORD ncl = get_fat(&fp->obj, last);
    if (ncl == kDiskErrClst) {
        return FR_DISK_ERR;
    }
    if (ncl == 1) {
        return FR_INT_ERR;
    }
    return ncl >= 2 && ncl < fp->obj.fs->n_fatent ? remove_chain(&fp->obj, ncl, last) : FR_OK;
}

// Writes the file's size, first cluster and modification time to its entry and flushes the volume.
// The data of whole sectors is on the device already, but until this call the entry may still show
// the old size.
FRESULT f_sync(FIL *fp) {
    FATFS *fs;
    FRESULT res = validate(&fp->obj, &fs);
    if (res != FR_OK || !(fp->flag & FILE_MODIFIED)) {
        return res;
    }
    if (fp->err && !is_exfat(fs)) {
        res = trim_chain(fp);
        if (res != FR_OK) {
            return res;
        }
    }
    DWORD tm = get_fattime();
    if (is_exfat(fs)) {
        // Links put off while the file grew have to be in the FAT before the entry set describes
        // the file as a chain.
        res = fill_first_frag(&fp->obj);
        if (res == FR_OK) {
            res = fill_last_frag(&fp->obj, fp->clust, kEndOfChain);
        }
        if (res != FR_OK) {
            return res;
        }
        FF_DIR dj;
        res = load_obj_xdir(&dj, &fp->obj);
        if (res != FR_OK) {
            return res;
        }
        BYTE *d = fs->dirbuf;
        d[4] |= ATTR_ARCHIVE;
        d[33] = fp->obj.stat | 1;
        st_dword(d + 52, fp->obj.sclust);
        st_qword(d + 56, fp->obj.objsize);
        st_qword(d + 40, fp->obj.objsize);
        st_dword(d + 12, tm);
        d[21] = 0;
        st_dword(d + 16, 0);
        res = store_xdir(&dj);
        if (res != FR_OK) {
            return res;
        }
    } else {
        // dir_ptr points into the window, so it shows the entry only after its sector has been
        // loaded again.
        res = move_window(fs, fp->dir_sect);
        if (res != FR_OK) {
            return res;
        }
        BYTE *dir = fp->dir_ptr;
        dir[11] |= ATTR_ARCHIVE;
        st_clust(fs, dir, fp->obj.sclust);
        st_dword(dir + 28, (DWORD)fp->obj.objsize);
        st_dword(dir + 22, tm);
        st_word(dir + 18, 0);
        fs->wflag = 1;
    }
    res = sync_fs(fs);
    fp->flag &= (BYTE)~FILE_MODIFIED;
    return res;
}

// Writes the file out and gives up its share. If writing fails, the record stays open with its
// share, and f_abandon is the way to let go of it.
FRESULT f_close(FIL *fp) {
    FRESULT res = f_sync(fp);
    if (res == FR_OK) {
        FATFS *fs;
        res = validate(&fp->obj, &fs);
        if (res == FR_OK) {
            release_share(fs, fp->lockid, fp->run);
            fp->lockid = 0;
            fp->obj.fs = nullptr;
        }
    }
    return res;
}

// Gives up the share without writing anything, so changes not yet synced to the entry are lost. It
// can be called on a record that is closed already.
void f_abandon(FIL *fp) {
    FATFS *fs = fp->obj.fs;
    // A record of an earlier mount holds no share: the mount cleared them.
    if (fs != nullptr && fs->fs_type != 0 && fp->obj.id == fs->id) {
        release_share(fs, fp->lockid, fp->run);
    }
    fp->lockid = 0;
    fp->obj.fs = nullptr;
}

// Takes off the shares held by records of the running program and leaves the others: three
// readers, two of them the program's, leave a count of 1. The records themselves are not touched.
void f_release_run_shares(FATFS *fs) {
    for (FFLOCK &l : fs->locks) {
        if (l.run == 0) {
            continue;
        }
        // A writer is alone on its entry: the run's writer was the one.
        l.ctr = (l.ctr == FF_LOCK_WRITER || l.ctr <= l.run) ? 0 : (WORD)(l.ctr - l.run);
        l.run = 0;
    }
}

// Builds the fast-seek map in fp->cltbl (element 0 holds its length).
static FRESULT build_link_map(FIL *fp) {
    FATFS *fs = fp->obj.fs;
    DWORD *tbl = fp->cltbl;
    // tlen is the number of elements the caller provided. ulen counts those needed and starts at
    // 2, for the length in front and the 0 at the end.
    DWORD tlen = *tbl++, ulen = 2;
    DWORD cl = fp->obj.sclust;
    if (cl != 0) {
        DWORD steps = 0;
        do {
            DWORD tcl = cl, ncl = 0, pcl;
            do {
                pcl = cl;
                ncl++;
                cl = get_fat(&fp->obj, cl);
                if (cl <= 1) {
                    return abort_file(fp, FR_INT_ERR);
                }
                if (cl == kDiskErrClst) {
                    return abort_file(fp, FR_DISK_ERR);
                }
                if (++steps > fs->n_fatent) {
                    return abort_file(fp, FR_INT_ERR);  // the chain loops
                }
            } while (cl == pcl + 1);
            // Counting goes on when the table is full, though nothing more is stored. A call that
            // fails with FR_NOT_ENOUGH_CORE thus leaves the needed length in element 0, and the
            // caller can try again with a larger table.
            ulen += 2;
            if (ulen <= tlen) {
                *tbl++ = ncl;
                *tbl++ = tcl;
            }
        } while (cl < fs->n_fatent);
    }
    *fp->cltbl = ulen;
    if (ulen <= tlen) {
        *tbl = 0;
        return FR_OK;
    }
    return FR_NOT_ENOUGH_CORE;
}

// Moves the position to [ofs]. A file open for writing is extended when [ofs] lies beyond its end,
// while a reader stops at the end. Success does not mean that [ofs] was reached, as a full volume
// ends the move early; fp->fptr tells where it is.
FRESULT f_lseek(FIL *fp, FSIZE_t ofs) {
    FATFS *fs;
    FRESULT res = check_file(fp, &fs, 0);
    if (res != FR_OK) {
        return res;
    }
    if (is_exfat(fs)) {
        // The links of the growing end are counted back from the current cluster, so they have to
        // be written before the seek changes it.
        res = fill_last_frag(&fp->obj, fp->clust, kEndOfChain);
        if (res != FR_OK) {
            return res;
        }
    }
    if (fp->cltbl) {
        // All bits set is the request to build the map rather than a position.
        if (ofs == ~(FSIZE_t)0) {
            return build_link_map(fp);
        }
        // The map describes the chain as it was when built, so with a map a file cannot be
        // extended by seeking.
        if (ofs > fp->obj.objsize) {
            ofs = fp->obj.objsize;
        }
        fp->fptr = ofs;
        if (ofs > 0) {
            // The current cluster is that of the byte before the position. At 4096 with clusters
            // of 4096 bytes this is still the first cluster, and the next read or write steps to
            // the second by itself.
            fp->clust = clmt_clust(fp, ofs - 1);
            LBA_t dsc = clst2sect(fs, fp->clust);
            if (dsc == 0) {
                return abort_file(fp, FR_INT_ERR);
            }
            dsc += (DWORD)((ofs - 1) / FF_SS) & (fs->csize - 1U);
            if (fp->fptr % FF_SS && dsc != fp->sect) {
                fp->sect = dsc;
            }
        }
        return FR_OK;
    }

    if (!is_exfat(fs) && ofs >= 0x100000000ULL) {
        ofs = 0xFFFFFFFF;
    }
    if (ofs > fp->obj.objsize && !(fp->flag & FILE_WRITE)) {
        ofs = fp->obj.objsize;
    }
    FSIZE_t ifptr = fp->fptr;
    fp->fptr = 0;
    LBA_t nsect = 0;
    if (ofs > 0) {
        FSIZE_t bcs = (FSIZE_t)fs->csize * FF_SS;
        DWORD clst;
        if (ifptr > 0 && (ofs - 1) / bcs >= (ifptr - 1) / bcs) {
            // A seek forward, or within the same cluster, goes on from the current cluster. With
            // clusters of 4096 bytes, from 5000 to 10000: fptr becomes 4096 and ofs 5904, one step
            // leads to 8192 with 1808 left, and the position ends as 10000. A seek to an earlier
            // cluster has to start from the first one.
            fp->fptr = (ifptr - 1) & ~(bcs - 1);
            ofs -= fp->fptr;
            clst = fp->clust;
        } else {
            clst = fp->obj.sclust;
            if (clst == 0) {
                clst = create_chain(&fp->obj, 0);
                if (clst == 1 || clst == kDiskErrClst) {
                    return abort_file(fp, cluster_error(clst));
                }
                fp->obj.sclust = clst;
            }
            fp->clust = clst;
        }
        if (clst != 0) {
            for (DWORD steps = 0; ofs > bcs; ) {
                ofs -= bcs;
                fp->fptr += bcs;
                if (fp->flag & FILE_WRITE) {
                    // The size grows before the next cluster is asked for, because on exFAT
                    // get_fat works out the links of a contiguous file from its size.
                    if (fp->fptr > fp->obj.objsize) {
                        fp->obj.objsize = fp->fptr;
                        fp->flag |= FILE_MODIFIED;
                    }
                    clst = create_chain(&fp->obj, clst);
                    if (clst == 0) {
                        // The position stays at the last cluster boundary that was reached.
                        ofs = 0;  // the volume is full: stop here
                        break;
                    }
                } else {
                    clst = get_fat(&fp->obj, clst);
                }
                if (clst == kDiskErrClst) {
                    return abort_file(fp, FR_DISK_ERR);
                }
                if (clst <= 1 || clst >= fs->n_fatent || ++steps > fs->n_fatent) {
                    return abort_file(fp, FR_INT_ERR);
                }
                fp->clust = clst;
            }
            fp->fptr += ofs;
            if (ofs % FF_SS) {
                nsect = clst2sect(fs, clst);
                if (nsect == 0) {
                    return abort_file(fp, FR_INT_ERR);
                }
                nsect += (DWORD)(ofs / FF_SS);
            }
        }
    }
    if (fp->fptr > fp->obj.objsize) {
        fp->obj.objsize = fp->fptr;
        fp->flag |= FILE_MODIFIED;
    }
    if (fp->fptr % FF_SS && nsect != fp->sect) {
        fp->sect = nsect;
    }
    return FR_OK;
}

// Cuts the file at the current position and frees the clusters behind it. The entry is brought up
// to date only by f_sync or f_close.
FRESULT f_truncate(FIL *fp) {
    FATFS *fs;
    FRESULT res = check_file(fp, &fs, FILE_WRITE);
    if (res != FR_OK) {
        return res;
    }
    if (fp->fptr >= fp->obj.objsize) {
        return FR_OK;
    }
    if (fp->fptr == 0) {
        res = remove_chain(&fp->obj, fp->obj.sclust, 0);
        fp->obj.sclust = 0;
    } else {
        // The current cluster holds the last byte that stays, so the first to go is its successor.
        // An end mark means that the cut lies in the last cluster and nothing is freed.
        DWORD ncl = get_fat(&fp->obj, fp->clust);
        res = FR_OK;
        if (ncl == kDiskErrClst) {
            res = FR_DISK_ERR;
        } else if (ncl == 1) {
            res = FR_INT_ERR;
        } else if (ncl < fs->n_fatent) {
            res = remove_chain(&fp->obj, ncl, fp->clust);
        }
    }
    fp->obj.objsize = fp->fptr;
    fp->flag |= FILE_MODIFIED;
    if (res != FR_OK) {
        return abort_file(fp, res);
    }
    return FR_OK;
}

// --- directories and names ----------------------------------------------------------------
// Starts a lookup of [path] on [fs]: [dj] walks from the root or the current directory.
static FRESULT lookup(FATFS *fs, FF_DIR *dj, const TCHAR *path, BYTE mode) {
    FRESULT res = find_volume(fs, mode);
    if (res != FR_OK) {
        return res;
    }
    *dj = FF_DIR{};
    dj->obj.fs = fs;
    return follow_path(dj, path);
}

// Makes [path] the current directory, which relative paths start from. On exFAT the place of the
// directory's own entry set is kept too, as its size and chain state have to be loaded from there
// each time.
FRESULT f_chdir(FATFS *fs, const TCHAR *path) {
    FF_DIR dj;
    FRESULT res = lookup(fs, &dj, path, 0);
    if (res == FR_OK) {
        if (dj.fn[11] & NAMEF_SELF) {
            fs->cdir = dj.obj.sclust;
            if (is_exfat(fs)) {
                fs->cdc_scl = dj.obj.c_scl;
                fs->cdc_size = dj.obj.c_size;
                fs->cdc_ofs = dj.obj.c_ofs;
            }
        } else if (dj.obj.attr & ATTR_DIRECTORY) {
            if (is_exfat(fs)) {
                // dirbuf holds the set of the directory found, while dj.obj still describes its
                // parent: the first gives the cluster, the second the place of the set.
                fs->cdir = ld_dword(fs->dirbuf + 52);
                fs->cdc_scl = dj.obj.sclust;
                fs->cdc_size = ((DWORD)dj.obj.objsize & 0xFFFFFF00) | dj.obj.stat;
                fs->cdc_ofs = dj.blk_ofs;
            } else {
                fs->cdir = ld_clust(fs, dj.dir);
            }
        } else {
            res = FR_NO_PATH;
        }
    }
    return res == FR_NO_FILE ? FR_NO_PATH : res;
}

FRESULT f_getcwd(FATFS *fs, TCHAR *buff, UINT len) {
    buff[0] = 0;
    FRESULT res = find_volume(fs, 0);
    if (res != FR_OK) {
        return res;
    }
    UINT i = len;  // the text is built backwards from the end of buff
    if (!is_exfat(fs)) {
        FF_DIR dj{};
        dj.obj.fs = fs;
        dj.obj.sclust = fs->cdir;
        DWORD ccl;
        while ((ccl = dj.obj.sclust) != 0) {
            // The parent is the ".." entry's cluster; find ccl's entry in it.
            res = dir_sdi(&dj, 32);
            if (res == FR_OK) {
                res = move_window(fs, dj.sect);
            }
            if (res != FR_OK) {
                break;
            }
            // The search for the name goes on in the parent. In a directory right under the root
            // this is 0, which ends the outer loop after its name has been found.
            dj.obj.sclust = ld_clust(fs, dj.dir);
            res = dir_sdi(&dj, 0);
            while (res == FR_OK) {
                res = dir_read(&dj, 0);
                // The only way to learn a directory's name is to look for the entry in its parent
                // that has its first cluster.
                if (res != FR_OK || ccl == ld_clust(fs, dj.dir)) {
                    break;
                }
                res = dir_next(&dj, 0);
            }
            if (res == FR_NO_FILE) {
                res = FR_INT_ERR;
            }
            if (res != FR_OK) {
                break;
            }
            FILINFO fno;
            get_fileinfo(&dj, &fno);
            UINT n = (UINT)strlen(fno.fname);
            // Room for the name, its slash and the terminator. As each level takes at least two
            // bytes, the length of the buffer also bounds the climb on a volume whose parents form
            // a circle.
            if (i < n + 2) {
                res = FR_NOT_ENOUGH_CORE;
                break;
            }
            while (n) {
                buff[--i] = fno.fname[--n];
            }
            buff[--i] = '/';
        }
    }
    // No name was added, so the current directory is the root, written as a single slash.
    if (res == FR_OK && i == len) {
        if (len < 2) {
            res = FR_NOT_ENOUGH_CORE;
        } else {
            buff[--i] = '/';
        }
    }
    if (res != FR_OK) {
        buff[0] = 0;
        return res;
    }
    UINT n = len - i;
    // Moves the text to the front. With 10 bytes and the path "/a/b", the text was built in places
    // 6 to 9, and 4 bytes move.
    memmove(buff, buff + i, n);
    buff[n] = 0;
    return FR_OK;
}

// Opens a directory for f_readdir. [dp] enters the directory itself, unless the path already ended
// on its starting point, and is put on its first entry.
FRESULT f_opendir(FATFS *fs, FF_DIR *dp, const TCHAR *path) {
    if (!dp) {
        return FR_INVALID_OBJECT;
    }
    FRESULT res = lookup(fs, dp, path, 0);
    if (res == FR_OK) {
        if (!(dp->fn[11] & NAMEF_SELF)) {
            if (dp->obj.attr & ATTR_DIRECTORY) {
                if (is_exfat(fs)) {
                    enter_xdir(dp);
                } else {
                    dp->obj.sclust = ld_clust(fs, dp->dir);
                }
            } else {
                res = FR_NO_PATH;
            }
        }
        if (res == FR_OK) {
            // Ties the record to this mount, so that validate refuses it after the volume has been
            // mounted again.
            dp->obj.id = fs->id;
            res = dir_sdi(dp, 0);
        }
    }
    if (res == FR_NO_FILE) {
        res = FR_NO_PATH;
    }
    if (res != FR_OK) {
        dp->obj.fs = nullptr;
    }
    return res;
}

FRESULT f_closedir(FF_DIR *dp) {
    FATFS *fs;
    FRESULT res = validate(&dp->obj, &fs);
    if (res == FR_OK) {
        dp->obj.fs = nullptr;
    }
    return res;
}

// Gives the next entry, or goes back to the first when [fno] is null. The end is not an error: the
// call gives FR_OK with an empty name.
FRESULT f_readdir(FF_DIR *dp, FILINFO *fno) {
    FATFS *fs;
    FRESULT res = validate(&dp->obj, &fs);
    if (res != FR_OK) {
        return res;
    }
    if (!fno) {
        return dir_sdi(dp, 0);
    }
    res = dir_read(dp, 0);
    if (res == FR_NO_FILE) {
        res = FR_OK;
    }
    if (res == FR_OK) {
        get_fileinfo(dp, fno);
        // Steps past the entry just given. Reaching the end here is not reported yet, since this
        // call still delivers an entry; the next one finds sect at 0.
        res = dir_next(dp, 0);
        if (res == FR_NO_FILE) {
            res = FR_OK;
        }
    }
    return res;
}

FRESULT f_stat(FATFS *fs, const TCHAR *path, FILINFO *fno) {
    FF_DIR dj;
    FRESULT res = lookup(fs, &dj, path, 0);
    if (res == FR_OK) {
        // The starting directory itself has no entry, so there is nothing to fill [fno] from.
        if (dj.fn[11] & NAMEF_SELF) {
            res = FR_INVALID_NAME;
        } else if (fno) {
            get_fileinfo(&dj, fno);
        }
    }
    return res;
}

// Gives the number of free clusters. A plausible count from the mount or from an earlier call is
// returned at once; otherwise the whole FAT or bitmap is read and the result is kept.
FRESULT f_getfree(FATFS *fs, DWORD *nclst) {
    FRESULT res = find_volume(fs, 0);
    if (res != FR_OK) {
        return res;
    }
    if (fs->free_clst <= fs->n_fatent - 2) {
        *nclst = fs->free_clst;
        return FR_OK;
    }
    DWORD nfree = 0;
    if (fs->fs_type == FSTYPE_FAT12) {
        FFOBJID obj{};
        obj.fs = fs;
        for (DWORD clst = 2; clst < fs->n_fatent; clst++) {
            // FAT12 entries do not line up with bytes or sectors, so get_fat takes them apart one
            // at a time. The wider types are read below straight from the window.
            DWORD stat = get_fat(&obj, clst);
            if (stat == kDiskErrClst) {
                return FR_DISK_ERR;
            }
            if (stat == 1) {
                return FR_INT_ERR;
            }
            nfree += stat == 0;
        }
    } else if (is_exfat(fs)) {
        DWORD nbits = fs->n_fatent - 2;
        LBA_t sect = fs->bitbase;
        for (DWORD b = 0; b < nbits; b++) {
            if (b % (FF_SS * 8) == 0 && move_window(fs, sect++) != FR_OK) {
                return FR_DISK_ERR;
            }
            nfree += !((fs->win[b / 8 % FF_SS] >> (b % 8)) & 1);
        }
    } else {
        UINT per_sect = fs->fs_type == FSTYPE_FAT16 ? FF_SS / 2 : FF_SS / 4;
        LBA_t sect = fs->fatbase;
        // Starts at entry 0, in step with the sectors. Entries 0 and 1 belong to no cluster and
        // hold marks other than 0, so they do not add to the count.
        for (DWORD e = 0; e < fs->n_fatent; e++) {
            if (e % per_sect == 0 && move_window(fs, sect++) != FR_OK) {
                return FR_DISK_ERR;
            }
            UINT at = e % per_sect;
            DWORD v = fs->fs_type == FSTYPE_FAT16 ? ld_word(fs->win + at * 2)
                                                   : ld_dword(fs->win + at * 4) & 0x0FFFFFFF;
            nfree += v == 0;
        }
    }
    *nclst = fs->free_clst = nfree;
    fs->fsi_flag |= 1;
    return FR_OK;
}

// Removes a file or an empty directory. The entry goes first and the clusters after it, so an
// interruption between the two leaves unused clusters and not an entry that names free ones.
FRESULT f_unlink(FATFS *fs, const TCHAR *path) {
    FF_DIR dj;
    FRESULT res = lookup(fs, &dj, path, FILE_WRITE);
    if (res != FR_OK) {
        return res;
    }
    if (dj.fn[11] & (NAMEF_DOT | NAMEF_SELF)) {
        return FR_INVALID_NAME;
    }
    if (dj.obj.attr & ATTR_READ_ONLY) {
        return FR_DENIED;
    }
    res = check_share(&dj, Share::remove);
    if (res != FR_OK) {
        return res;
    }
    FFOBJID obj{};
    obj.fs = fs;
    DWORD dclst;
    if (is_exfat(fs)) {
        // Taken from dirbuf now, because the look into a directory below loads other sets over
        // this one.
        init_alloc_info(fs, &obj);
        dclst = obj.sclust;
    } else {
        dclst = ld_clust(fs, dj.dir);
    }
    if (dj.obj.attr & ATTR_DIRECTORY) {
        // The current directory cannot be removed, as relative paths would then start in freed
        // clusters.
        if (dclst == fs->cdir) {
            return FR_DENIED;
        }
        FF_DIR sdj{};
        sdj.obj.fs = fs;
        sdj.obj.sclust = dclst;
        sdj.obj.objsize = obj.objsize;
        sdj.obj.stat = obj.stat;
        res = dir_sdi(&sdj, 0);
        if (res == FR_OK) {
            res = dir_read(&sdj, 0);
            // dir_read passes over the dot entries and labels, so any entry it finds is real
            // content.
            if (res == FR_OK) {
                res = FR_DENIED;  // not empty
            } else if (res == FR_NO_FILE) {
                res = FR_OK;
            }
        }
        if (res != FR_OK) {
            return res;
        }
    }
    res = dir_remove(&dj);
    if (res == FR_OK && dclst != 0) {
        res = remove_chain(is_exfat(fs) ? &obj : &dj.obj, dclst, 0);
    }
    return res == FR_OK ? sync_fs(fs) : res;
}

// Creates a directory in this order: allocate a cluster, clear it, put the dot entries in it,
// register the name, then complete the entry. The name thus appears only once the cluster is ready
// to be read as a directory.
FRESULT f_mkdir(FATFS *fs, const TCHAR *path) {
    FF_DIR dj;
    FRESULT res = lookup(fs, &dj, path, FILE_WRITE);
    // The lookup is meant to fail with FR_NO_FILE, which leaves dj in the parent directory with
    // the new name parsed.
    if (res == FR_OK) {
        return FR_EXIST;
    }
    if (res != FR_NO_FILE) {
        return res;
    }
    FFOBJID sobj{};
    sobj.fs = fs;
    DWORD dcl = create_chain(&sobj, 0);
    if (dcl == 0) {
        return FR_DENIED;
    }
    if (dcl == 1 || dcl == kDiskErrClst) {
        return cluster_error(dcl);
    }
    DWORD tm = get_fattime();
    res = dir_clear(fs, dcl);
    if (res == FR_OK) {
        if (!is_exfat(fs)) {
            // "." and ".." in the new directory's first sector, which the window holds.
            BYTE *d = fs->win;
            memset(d, ' ', 11);
            d[0] = '.';
            d[11] = ATTR_DIRECTORY;
            st_dword(d + 22, tm);
            st_clust(fs, d, dcl);
            memcpy(d + 32, d, 32);
            d[33] = '.';
            // The parent's first cluster, which is 0 when the parent is the root, on FAT32 as
            // well; dir_sdi takes 0 as the root.
            st_clust(fs, d + 32, dj.obj.sclust);
            fs->wflag = 1;
        }
        res = dir_register(&dj);
    }
    if (res != FR_OK) {
        // The cluster's allocation has already reached the device (dir_clear
        // wrote the window out): its release must reach it too, or the
        // failure would leave a lost cluster behind.
        if (remove_chain(&sobj, dcl, 0) == FR_OK) {
            sync_fs(fs);
        }
        return res;
    }
    if (is_exfat(fs)) {
        BYTE *d = fs->dirbuf;
        st_dword(d + 12, tm);
        st_dword(d + 52, dcl);
        st_dword(d + 56, (DWORD)fs->csize * FF_SS);
        st_dword(d + 40, (DWORD)fs->csize * FF_SS);
        // Clusters allocated and contiguous: a directory of a single cluster needs no links in the
        // FAT.
        d[33] = 3;
        d[4] = ATTR_DIRECTORY;
        res = store_xdir(&dj);
    } else {
        st_dword(dj.dir + 22, tm);
        st_clust(fs, dj.dir, dcl);
        dj.dir[11] = ATTR_DIRECTORY;
        fs->wflag = 1;
    }
    return res == FR_OK ? sync_fs(fs) : res;
}

// Writes the renamed object's entry at [djn] from the saved old entry.
static FRESULT finish_rename(FATFS *fs, FF_DIR *djo, FF_DIR *djn, const BYTE *saved) {
    if (is_exfat(fs)) {
        BYTE *d = fs->dirbuf;
        // The new set's number of entries, name length and name sum describe the new name and must
        // survive the copy of the old entries over them.
        BYTE nf = d[1], nn = d[35];
        WORD nh = ld_word(d + 36);
        memcpy(d, saved, 64);
        d[1] = nf;
        d[35] = nn;
        st_word(d + 36, nh);
        if (!(d[4] & ATTR_DIRECTORY)) {
            d[4] |= ATTR_ARCHIVE;
        }
        return store_xdir(djn);
    }
    BYTE *dir = djn->dir;
    // The copy begins behind byte 12, which holds the case bits of the new name. Times, clusters
    // and size come from the old entry.
    memcpy(dir + 13, saved + 13, 32 - 13);
    dir[11] = saved[11];
    if (!(dir[11] & ATTR_DIRECTORY)) {
        dir[11] |= ATTR_ARCHIVE;
    }
    fs->wflag = 1;
    if ((dir[11] & ATTR_DIRECTORY) && djo->obj.sclust != djn->obj.sclust) {
        // Moved to another parent: its ".." must name the new one.
        LBA_t sect = clst2sect(fs, ld_clust(fs, dir));
        if (sect == 0) {
            return FR_INT_ERR;
        }
        FRESULT res = move_window(fs, sect);
        // The second entry of a directory's first sector is its "..". It is changed only if it
        // looks like one.
        BYTE *dotdot = fs->win + 32;
        if (res == FR_OK && dotdot[1] == '.') {
            st_clust(fs, dotdot, djn->obj.sclust);
            fs->wflag = 1;
        }
        return res;
    }
    return FR_OK;
}

// Gives an object a new name, in the same or another directory, without moving its data. The new
// entry is written before the old one is removed, so a failure in between does not leave the
// object without a name.
FRESULT f_rename(FATFS *fs, const TCHAR *path_old, const TCHAR *path_new) {
    FILINFO fno;
    FRESULT res = f_stat(fs, path_old, &fno);
    if (res != FR_OK) {
        return res;
    }
    size_t lo = strlen(path_old);
    // Catches a target below the source, such as "a" to "a/b", which would cut the directory off
    // from the rest of the tree.
    if ((fno.fattrib & ATTR_DIRECTORY) && strlen(path_new) > lo && path_new[lo] == '/' &&
        strncmp(path_new, path_old, lo) == 0) {
        return FR_INVALID_NAME;  // a directory cannot move into itself
    }
    FF_DIR djo;
    res = lookup(fs, &djo, path_old, FILE_WRITE);
    if (res != FR_OK) {
        return res;
    }
    if (djo.fn[11] & (NAMEF_DOT | NAMEF_SELF)) {
        return FR_INVALID_NAME;
    }
    res = check_share(&djo, Share::remove);
    if (res != FR_OK) {
        return res;
    }
    // The lookup of the new name loads other sectors and sets, so the old entry is copied first:
    // the file and stream entries on exFAT, the short entry on FAT.
    BYTE saved[64];
    memcpy(saved, is_exfat(fs) ? fs->dirbuf : djo.dir, is_exfat(fs) ? 64 : 32);
    FF_DIR djn = djo;
    res = follow_path(&djn, path_new);
    if (res == FR_OK) {
        // The same entry (only the letter case changes) counts as free.
        res = (djn.obj.sclust == djo.obj.sclust && djn.dptr == djo.dptr) ? FR_NO_FILE : FR_EXIST;
    }
    if (res != FR_NO_FILE) {
        return res;
    }
    res = dir_register(&djn);
    if (res == FR_OK) {
        res = finish_rename(fs, &djo, &djn, saved);
    }
    if (res == FR_OK) {
        res = dir_remove(&djo);
    }
    return res == FR_OK ? sync_fs(fs) : res;
}

// Sets the modification time of the object at [path] to the date and time in [fno]; the other
// fields of [fno] are not used.
FRESULT f_utime(FATFS *fs, const TCHAR *path, const FILINFO *fno) {
    FF_DIR dj;
    FRESULT res = lookup(fs, &dj, path, FILE_WRITE);
    if (res != FR_OK) {
        return res;
    }
    if (dj.fn[11] & (NAMEF_DOT | NAMEF_SELF)) {
        return FR_INVALID_NAME;
    }
    // Stored with the low half first, this puts the time at byte 22 and the date at byte 24 of a
    // FAT entry, where get_fileinfo reads them.
    DWORD tm = (DWORD)fno->fdate << 16 | fno->ftime;
    if (is_exfat(fs)) {
        st_dword(fs->dirbuf + 12, tm);
        res = store_xdir(&dj);
    } else {
        st_dword(dj.dir + 22, tm);
        fs->wflag = 1;
    }
    return res == FR_OK ? sync_fs(fs) : res;
}

// --- volume label and serial number -----------------------------------------------------------
FRESULT f_getlabel(FATFS *fs, TCHAR *label, DWORD *vsn) {
    FRESULT res = find_volume(fs, 0);
    if (res != FR_OK) {
        return res;
    }
    // [label] needs room for 34 bytes: 11 characters of up to three bytes each and the terminator.
    // Either of the two results can be left out by passing null. A volume without a label gives
    // empty text.
    if (label) {
        FF_DIR dj{};
        dj.obj.fs = fs;
        res = dir_sdi(&dj, 0);
        if (res == FR_OK) {
            res = dir_read(&dj, 1);
        }
        if (res == FR_OK) {
            UINT di;
            const BYTE *d = dj.dir;
            if (is_exfat(fs)) {
                UINT nc = d[1] < 11 ? d[1] : 11;  // the entry holds at most 11 units
                di = utf16_to_utf8([&](UINT k) { return ld_word(d + 2 + k * 2); }, nc, label, 33);
            } else {
                di = 0;
                for (UINT si = 0; si < 11; si++) {
                    WCHAR wc = ff_oem2uni(d[si], 437);
                    UINT nw = wc ? put_utf(wc, label + di, 33 - di) : 0;
                    if (nw == 0) {
                        di = 0;
                        break;
                    }
                    di += nw;
                }
                while (di > 0 && label[di - 1] == ' ') {
                    di--;
                }
            }
            label[di] = 0;
        } else if (res == FR_NO_FILE) {
            label[0] = 0;
            res = FR_OK;
        }
    }
    if (res == FR_OK && vsn) {
        res = move_window(fs, fs->volbase);
        if (res == FR_OK) {
            // Where the serial number lies in the boot sector depends on the type: byte 67 on
            // FAT32, 100 on exFAT and 39 on FAT12 and FAT16.
            UINT at = fs->fs_type == FSTYPE_FAT32 ? 67 : is_exfat(fs) ? 100 : 39;
            *vsn = ld_dword(fs->win + at);
        }
    }
    return res;
}

// The label text as its entry stores it: 11 space-padded code-page bytes
// (FAT) or up to 11 UTF-16 units (exFAT); *[n] bytes or units used.
static FRESULT make_label(const FATFS *fs, const TCHAR *label, BYTE *dirvn, UINT *n) {
    UINT di = 0;
    if (is_exfat(fs)) {
        memset(dirvn, 0, 22);
        while ((BYTE)*label >= ' ') {
            DWORD dc = tchar2uni(&label);
            if (dc >= 0x10000) {
                // The mark of malformed text also lies in this range. A surrogate pair needs two
                // of the 11 units, so it can start at place 9 at the latest.
                if (dc == 0xFFFFFFFF || di >= 10) {
                    return FR_INVALID_NAME;
                }
                st_word(dirvn + di * 2, (WORD)(dc >> 16));
                di++;
            }
            if (chk_chr(badchr + kBadchrExfat, (int)(WCHAR)dc) || di >= 11) {
                return FR_INVALID_NAME;
            }
            st_word(dirvn + di * 2, (WORD)dc);
            di++;
        }
    } else {
        memset(dirvn, ' ', 11);
        while ((BYTE)*label >= ' ') {
            DWORD dc = tchar2uni(&label);
            // The label is stored in upper case. A character outside the 16-bit range or missing
            // from the code page gives 0 and is refused, not replaced.
            WCHAR wc = dc < 0x10000 ? ff_uni2oem(ff_wtoupper(dc), 437) : 0;
            if (wc == 0 || chk_chr(badchr, wc) || di >= 11) {
                return FR_INVALID_NAME;
            }
            dirvn[di++] = (BYTE)wc;
        }
        // An entry that begins with 0xE5 would read as deleted.
        if (dirvn[0] == 0xE5) {
            return FR_INVALID_NAME;
        }
        // Trailing spaces do not count, so a label of spaces alone has length 0 and means the same
        // as no label.
        while (di > 0 && dirvn[di - 1] == ' ') {
            di--;
        }
    }
    *n = di;
    return FR_OK;
}

// Sets the volume's label, or removes it when [label] is empty. The text is checked and converted
// before the root directory is looked at, so a bad label changes nothing.
FRESULT f_setlabel(FATFS *fs, const TCHAR *label) {
    FRESULT res = find_volume(fs, FILE_WRITE);
    if (res != FR_OK) {
        return res;
    }
    BYTE dirvn[22];
    UINT di;
    res = make_label(fs, label, dirvn, &di);
    if (res != FR_OK) {
        return res;
    }
    FF_DIR dj{};
    dj.obj.fs = fs;
    res = dir_sdi(&dj, 0);
    if (res == FR_OK) {
        res = dir_read(&dj, 1);
    }
    if (res == FR_OK) {
        if (is_exfat(fs)) {
            // exFAT keeps its label entry even for an empty label, with a length of 0, whereas on
            // FAT the entry is deleted.
            dj.dir[1] = (BYTE)di;
            memcpy(dj.dir + 2, dirvn, 22);
        } else if (di != 0) {
            memcpy(dj.dir, dirvn, 11);
        } else {
            dj.dir[0] = 0xE5;
        }
        fs->wflag = 1;
        return sync_fs(fs);
    }
    if (res != FR_NO_FILE) {
        return res;
    }
    if (di == 0) {
        return FR_OK;
    }
    // There is no label entry yet, so one free place in the root is taken for it. The window
    // already holds that place's sector, as dir_alloc has just looked at it.
    res = dir_alloc(&dj, 1);
    if (res != FR_OK) {
        return res;
    }
    memset(dj.dir, 0, 32);
    if (is_exfat(fs)) {
        dj.dir[0] = 0x83;
        dj.dir[1] = (BYTE)di;
        memcpy(dj.dir + 2, dirvn, 22);
    } else {
        dj.dir[11] = ATTR_VOLUME_ID;
        memcpy(dj.dir, dirvn, 11);
    }
    fs->wflag = 1;
    return sync_fs(fs);
}
