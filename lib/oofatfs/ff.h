// The FAT engine's public interface: FAT12, FAT16, FAT32 and exFAT volumes in
// 512-byte sectors, long names in UTF-8, short names in code page 437.
// Records are owned by the callers; the engine allocates nothing and keeps no
// table of volumes: every operation takes the volume (FATFS) or an open object.
//
// Not re-entrant: the long-name buffer (LfnBuf, 256 UTF-16 units) and the
// exFAT entry-set buffer (DirBuf, 608 bytes) are single static buffers shared
// by every volume, as is the mount counter. One engine operation at a time,
// across all volumes (in this system every caller runs on the main thread).
//
// Volume bytes come from devices that a host or a peer can write. No image,
// however malformed, makes the engine read or write outside its buffers or
// loop for ever: a link out of range, a chain that loops, a bad entry set end
// the operation with FR_INT_ERR (or FR_NO_FILESYSTEM at mount).
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef unsigned int UINT;
typedef uint16_t WCHAR;
typedef char TCHAR;
typedef uint64_t FSIZE_t;  // file sizes and positions
typedef uint32_t LBA_t;    // sector numbers
// The drive handle handed unchanged to the disk services: the volume object.
typedef void *bdev_t;

// Fixed facts of the engine.
enum : UINT {
    FF_SS = 512,          // sector size, always
    FF_MAX_LFN = 255,     // UTF-16 units of a long name
    FF_DIRBUF_SIZE = 608, // 19 entries: file, stream extension, 17 name entries
    FF_FS_LOCK = 32,      // files of one volume open at a time (the sharing table)
};

// Volume types (FATFS.fs_type).
enum : BYTE {
    FSTYPE_FAT12 = 1,
    FSTYPE_FAT16 = 2,
    FSTYPE_FAT32 = 3,
    FSTYPE_EXFAT = 4,
};

// Attribute bits of a directory entry.
enum : BYTE {
    ATTR_READ_ONLY = 0x01,
    ATTR_HIDDEN = 0x02,
    ATTR_SYSTEM = 0x04,
    ATTR_VOLUME_ID = 0x08,
    ATTR_LONG_NAME = 0x0F,
    ATTR_DIRECTORY = 0x10,
    ATTR_ARCHIVE = 0x20,
};

// exFAT chain status of an object (FFOBJID.stat).
enum : BYTE {
    CHAIN_FAT = 0,         // the FAT holds the chain
    CHAIN_CONTIGUOUS = 2,  // contiguous, nothing in the FAT
    CHAIN_FRAGMENTED = 3,  // was contiguous; first n_cont+1 links not yet written
    CHAIN_STRETCHED = 4,   // bit: a directory grew, its own size must be rewritten
};

// Open-mode bits of f_open, kept in FIL.flag.
enum : BYTE {
    FILE_OPEN_EXISTING = 0x00,
    FILE_READ = 0x01,
    FILE_WRITE = 0x02,
    FILE_CREATE_NEW = 0x04,
    FILE_CREATE_ALWAYS = 0x08,
    FILE_OPEN_ALWAYS = 0x10,
    FILE_AT_END = 0x20,
    FILE_APPEND = 0x30,
    FILE_MODIFIED = 0x40,  // set by the engine: the directory entry must be rewritten
};

// Format options of f_mkfs.
enum : BYTE {
    MKFS_FAT = 0x01,
    MKFS_FAT32 = 0x02,
    MKFS_EXFAT = 0x04,
    MKFS_ANY = 0x07,
    MKFS_NO_PARTITION = 0x08,
};

// Result of every engine operation.
typedef enum {
    FR_OK = 0,
    FR_DISK_ERR,             // a device read, write or flush failed
    FR_INT_ERR,              // the volume's structures are inconsistent
    FR_NOT_READY,            // the device is not initialised
    FR_NO_FILE,              // no such file; end of a directory
    FR_NO_PATH,              // a segment before the last is missing or not a directory
    FR_INVALID_NAME,         // a path segment is not a valid name
    FR_DENIED,               // no room, wrong access, read-only, directory not empty
    FR_EXIST,                // the name exists
    FR_INVALID_OBJECT,       // object not open, or its volume was mounted again
    FR_WRITE_PROTECTED,      // the device is write-protected
    FR_INVALID_DRIVE,        // not produced by the engine
    FR_NOT_ENABLED,          // not produced by the engine
    FR_NO_FILESYSTEM,        // no valid FAT or exFAT volume
    FR_MKFS_ABORTED,         // formatting refused for this volume
    FR_TIMEOUT,              // not produced by the engine
    FR_LOCKED,               // the file is open in a way the sharing rule forbids
    FR_NOT_ENOUGH_CORE,      // a caller's table or buffer is too small
    FR_TOO_MANY_OPEN_FILES,  // the volume's sharing table is full
    FR_INVALID_PARAMETER,    // an argument out of range
} FRESULT;

// One open file in a volume's sharing table: its entry's directory (first
// cluster) and place there, and its readers or FF_LOCK_WRITER.
typedef struct {
    DWORD clu;
    DWORD ofs;
    WORD ctr;  // 0: slot free
    WORD run;  // how many of the holds are records of the running program (FIL.run)
} FFLOCK;
enum : WORD { FF_LOCK_WRITER = 0x100 };

// The work area of one volume. The owner sets [drv] and [part] before first
// use and must not move the record while it is mounted.
typedef struct FATFS {
    bdev_t drv;       // block device handed to the disk services
    BYTE part;        // 0: find the volume; 1..4: that partition-table entry
    BYTE fs_type;     // 0: not mounted, else FSTYPE_*
    BYTE n_fats;      // FAT copies, 1 or 2
    BYTE wflag;       // win holds unwritten changes
    BYTE fsi_flag;    // bit 7: FSInfo disabled; bit 0: figures changed
    WORD id;          // mount number; open objects carry the one they were opened under
    WORD n_rootdir;   // entries of the fixed FAT12/16 root
    WORD csize;       // sectors per cluster
    WCHAR *lfnbuf;    // the shared long-name buffer
    BYTE *dirbuf;     // the shared exFAT entry-set buffer
    DWORD last_clst;  // allocation hint
    DWORD free_clst;  // free clusters; above n_fatent-2 = unknown
    DWORD cdir;       // current directory's first cluster, 0 = root
    DWORD cdc_scl;    // exFAT: containing directory of the current directory
    DWORD cdc_size;   //   its size AND 0xFFFFFF00, OR its chain status
    DWORD cdc_ofs;    //   offset of the current directory's entry set in it
    DWORD n_fatent;   // clusters + 2
    DWORD fsize;      // sectors per FAT
    LBA_t volbase;    // first sector of the volume
    LBA_t fatbase;    // first sector of the FAT
    LBA_t dirbase;    // root: first sector (FAT12/16) or first cluster
    LBA_t database;   // first sector of cluster 2
    LBA_t bitbase;    // exFAT: first sector of the allocation bitmap
    LBA_t winsect;    // sector held in win; 0xFFFFFFFF = none
    BYTE win[FF_SS];  // the sector window (byte-addressed: volumes live in the
                      // collected heap, whose blocks are aligned to 16 bytes only)
    FFLOCK locks[FF_FS_LOCK];  // open files (cleared at every mount)
} FATFS;

// Identity of an open file or directory; first member of FIL and FF_DIR.
typedef struct {
    FATFS *fs;        // hosting volume; null when not open
    WORD id;          // volume id at opening
    BYTE attr;        // attribute byte
    BYTE stat;        // exFAT chain status (CHAIN_*)
    DWORD sclust;     // first cluster; 0 = none yet, or the root
    FSIZE_t objsize;  // size in bytes
    DWORD n_cont;     // exFAT: first fragment length - 1 (status 3)
    DWORD n_frag;     // exFAT: clusters at the chain's end whose links are pending
    DWORD c_scl;      // exFAT: containing directory's first cluster
    DWORD c_size;     //   its size AND 0xFFFFFF00, OR its chain status
    DWORD c_ofs;      //   offset of the object's entry set in it
} FFOBJID;

// An open file.
typedef struct {
    FFOBJID obj;
    BYTE flag;        // open-mode bits and FILE_MODIFIED
    BYTE err;         // sticky hard error
    FSIZE_t fptr;     // position
    DWORD clust;      // cluster holding the byte before the position
    LBA_t sect;       // sector holding the position, 0 = none
    LBA_t dir_sect;   // FAT: sector of the directory entry
    BYTE *dir_ptr;    // FAT: the entry in the window
    DWORD *cltbl;     // fast-seek link map, null = off
    UINT lockid;      // its slot in the volume's sharing table + 1, 0 = none
    bool run;         // set by the opener before f_open: the record dies with the
                      // running program, whose end gives its share back (f_release_run_shares)
} FIL;

// A directory object: open directories and every name lookup.
typedef struct {
    FFOBJID obj;
    DWORD dptr;       // byte offset of the current entry
    DWORD clust;      // its cluster (0 in the fixed root)
    LBA_t sect;       // its sector; 0 = the walk has ended
    BYTE *dir;        // the current entry in the window
    BYTE fn[12];      // short name (8+3) and the name-status byte
    DWORD blk_ofs;    // offset of the entry set's first entry; 0xFFFFFFFF = no long name
} FF_DIR;

// Information about one directory entry.
typedef struct {
    FSIZE_t fsize;     // size (0 for an exFAT directory)
    WORD fdate;        // modification date, FAT packing
    WORD ftime;        // modification time, FAT packing
    BYTE fattrib;      // attribute byte
    TCHAR altname[13]; // short name in UTF-8 ("" on exFAT)
    TCHAR fname[256];  // long name in UTF-8; "?" when no name can be shown
} FILINFO;

// --- volumes ---------------------------------------------------------------------
// (Re)mount [fs]: every object opened before becomes invalid.
FRESULT f_mount(FATFS *fs);
// Format the device of [fs] (see MKFS_*; [au] cluster bytes or 0; [work] a
// buffer of [len] >= 512 bytes). Leaves [fs] unmounted.
FRESULT f_mkfs(FATFS *fs, BYTE opt, DWORD au, void *work, UINT len);
FRESULT f_getfree(FATFS *fs, DWORD *nclst);
// [label] must hold 34 bytes; either pointer may be null.
FRESULT f_getlabel(FATFS *fs, TCHAR *label, DWORD *vsn);
FRESULT f_setlabel(FATFS *fs, const TCHAR *label);

// --- files -----------------------------------------------------------------------
// Sharing rule: a file may be open for reading through any number of
// records, or through one record that may write (any mode but plain
// FILE_READ); any other open gives FR_LOCKED, and so do f_unlink and
// f_rename of an open file. Past FF_FS_LOCK open files: FR_TOO_MANY_OPEN_FILES.
FRESULT f_open(FATFS *fs, FIL *fp, const TCHAR *path, BYTE mode);
FRESULT f_close(FIL *fp);
// Drops an open record without writing anything (what it had not synced is
// lost): its sharing entry is released and the record is closed.
void f_abandon(FIL *fp);
// At the end of a program's run, whose records (FIL.run) are gone with its
// heap: gives back every hold they still had on [fs]'s sharing table (a
// record collected without being closed), keeping the others'. No record of
// that run may be used afterwards.
void f_release_run_shares(FATFS *fs);
FRESULT f_read(FIL *fp, void *buff, UINT btr, UINT *br);
FRESULT f_write(FIL *fp, const void *buff, UINT btw, UINT *bw);
// Position to [ofs]; with fp->cltbl set and [ofs] all ones, build the link map.
FRESULT f_lseek(FIL *fp, FSIZE_t ofs);
FRESULT f_truncate(FIL *fp);
FRESULT f_sync(FIL *fp);

// --- directories and names ---------------------------------------------------------
FRESULT f_opendir(FATFS *fs, FF_DIR *dp, const TCHAR *path);
FRESULT f_closedir(FF_DIR *dp);
// Next entry into [fno] (empty fname at the end); [fno] null rewinds.
FRESULT f_readdir(FF_DIR *dp, FILINFO *fno);
FRESULT f_stat(FATFS *fs, const TCHAR *path, FILINFO *fno);
FRESULT f_unlink(FATFS *fs, const TCHAR *path);
FRESULT f_mkdir(FATFS *fs, const TCHAR *path);
FRESULT f_rename(FATFS *fs, const TCHAR *path_old, const TCHAR *path_new);
// Sets the modification time from fno->fdate and fno->ftime.
FRESULT f_utime(FATFS *fs, const TCHAR *path, const FILINFO *fno);
FRESULT f_chdir(FATFS *fs, const TCHAR *path);
FRESULT f_getcwd(FATFS *fs, TCHAR *buff, UINT len);

// --- services the engine calls -------------------------------------------------------
// Packed FAT date (upper 16 bits) and time (lower 16 bits) to stamp changes with.
DWORD get_fattime(void);
// A 32-bit volume serial number for a new volume.
DWORD make_volid(void);

// --- code page 437 and upper case (ffunicode) -------------------------------------------
// Code-page code of [uni], 0 when none or [cp] is not 437 (below 0x80 unchanged).
WCHAR ff_uni2oem(DWORD uni, WORD cp);
// Unicode of code-page code [oem], 0 when none or [cp] is not 437.
WCHAR ff_oem2uni(WCHAR oem, WORD cp);
// Upper case of [uni]: ASCII a..z only.
DWORD ff_wtoupper(DWORD uni);
