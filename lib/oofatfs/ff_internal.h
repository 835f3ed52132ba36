// Routines shared between the engine's sources (ff.cpp, ff_mkfs.cpp): field
// access, the window, cluster chains and checksums. Not part of the interface.
#pragma once

#include "lib/oofatfs/diskio.h"
#include "lib/oofatfs/ff.h"

// Little-endian fields at any byte address.
WORD ld_word(const BYTE *p);
DWORD ld_dword(const BYTE *p);
QWORD ld_qword(const BYTE *p);
void st_word(BYTE *p, WORD v);
void st_dword(BYTE *p, DWORD v);
void st_qword(BYTE *p, QWORD v);
// Nonzero when [chr] (not 0) occurs in [str].
int chk_chr(const char *str, int chr);

// The window: FR_OK or FR_DISK_ERR.
FRESULT sync_window(FATFS *fs);
FRESULT move_window(FATFS *fs, LBA_t sect);
FRESULT sync_fs(FATFS *fs);

// Cluster chains. Cluster-valued results: 0, 1 (internal error), 0xFFFFFFFF
// (disk error) or a cluster.
LBA_t clst2sect(FATFS *fs, DWORD clst);
DWORD get_fat(FFOBJID *obj, DWORD clst);
FRESULT put_fat(FATFS *fs, DWORD clst, DWORD val);
DWORD find_bitmap(FATFS *fs, DWORD clst, DWORD ncl);
FRESULT change_bitmap(FATFS *fs, DWORD clst, DWORD ncl, int bv);
FRESULT fill_first_frag(FFOBJID *obj);
FRESULT fill_last_frag(FFOBJID *obj, DWORD lcl, DWORD term);
FRESULT remove_chain(FFOBJID *obj, DWORD clst, DWORD pclst);
DWORD create_chain(FFOBJID *obj, DWORD clst);
DWORD clmt_clust(FIL *fp, FSIZE_t ofs);
FRESULT dir_clear(FATFS *fs, DWORD clst);

// Running 32-bit checksum of the exFAT boot region, one byte at a time.
DWORD xsum32(BYTE dat, DWORD sum);
