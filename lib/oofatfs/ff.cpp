// The FAT engine (being filled in): every operation answers FR_NOT_ENABLED for now.
#include "lib/oofatfs/ff.h"
#include "lib/oofatfs/diskio.h"
FRESULT f_mount(FATFS *fs) {
    (void)fs;
    return FR_NOT_ENABLED;
}
FRESULT f_mkfs(FATFS *fs, BYTE opt, DWORD au, void *work, UINT len) {
    (void)fs;
    (void)opt;
    (void)au;
    (void)work;
    (void)len;
    return FR_NOT_ENABLED;
}
FRESULT f_getfree(FATFS *fs, DWORD *nclst) {
    (void)fs;
    (void)nclst;
    return FR_NOT_ENABLED;
}
FRESULT f_getlabel(FATFS *fs, TCHAR *label, DWORD *vsn) {
    (void)fs;
    (void)label;
    (void)vsn;
    return FR_NOT_ENABLED;
}
FRESULT f_setlabel(FATFS *fs, const TCHAR *label) {
    (void)fs;
    (void)label;
    return FR_NOT_ENABLED;
}
FRESULT f_open(FATFS *fs, FIL *fp, const TCHAR *path, BYTE mode) {
    (void)fs;
    (void)fp;
    (void)path;
    (void)mode;
    return FR_NOT_ENABLED;
}
FRESULT f_close(FIL *fp) {
    (void)fp;
    return FR_NOT_ENABLED;
}
FRESULT f_read(FIL *fp, void *buff, UINT btr, UINT *br) {
    (void)fp;
    (void)buff;
    (void)btr;
    (void)br;
    return FR_NOT_ENABLED;
}
FRESULT f_write(FIL *fp, const void *buff, UINT btw, UINT *bw) {
    (void)fp;
    (void)buff;
    (void)btw;
    (void)bw;
    return FR_NOT_ENABLED;
}
FRESULT f_lseek(FIL *fp, FSIZE_t ofs) {
    (void)fp;
    (void)ofs;
    return FR_NOT_ENABLED;
}
FRESULT f_truncate(FIL *fp) {
    (void)fp;
    return FR_NOT_ENABLED;
}
FRESULT f_sync(FIL *fp) {
    (void)fp;
    return FR_NOT_ENABLED;
}
FRESULT f_opendir(FATFS *fs, FF_DIR *dp, const TCHAR *path) {
    (void)fs;
    (void)dp;
    (void)path;
    return FR_NOT_ENABLED;
}
FRESULT f_closedir(FF_DIR *dp) {
    (void)dp;
    return FR_NOT_ENABLED;
}
FRESULT f_readdir(FF_DIR *dp, FILINFO *fno) {
    (void)dp;
    (void)fno;
    return FR_NOT_ENABLED;
}
FRESULT f_stat(FATFS *fs, const TCHAR *path, FILINFO *fno) {
    (void)fs;
    (void)path;
    (void)fno;
    return FR_NOT_ENABLED;
}
FRESULT f_unlink(FATFS *fs, const TCHAR *path) {
    (void)fs;
    (void)path;
    return FR_NOT_ENABLED;
}
FRESULT f_mkdir(FATFS *fs, const TCHAR *path) {
    (void)fs;
    (void)path;
    return FR_NOT_ENABLED;
}
FRESULT f_rename(FATFS *fs, const TCHAR *path_old, const TCHAR *path_new) {
    (void)fs;
    (void)path_old;
    (void)path_new;
    return FR_NOT_ENABLED;
}
FRESULT f_utime(FATFS *fs, const TCHAR *path, const FILINFO *fno) {
    (void)fs;
    (void)path;
    (void)fno;
    return FR_NOT_ENABLED;
}
FRESULT f_chdir(FATFS *fs, const TCHAR *path) {
    (void)fs;
    (void)path;
    return FR_NOT_ENABLED;
}
FRESULT f_getcwd(FATFS *fs, TCHAR *buff, UINT len) {
    (void)fs;
    (void)buff;
    (void)len;
    return FR_NOT_ENABLED;
}
