// VfsFat, the Python class of a mounted FAT volume: construction over a block
// device, formatting, and each filesystem method as a call of the FAT engine
// with its result turned into an OSError number. Open files: vfs_fat_file.
#include "extmod/vfs_fat.h"

#include <cstring>

#include "lib/oofatfs/diskio.h"
#include "py/argcheck.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared/timeutils/timeutils.h"
#include "supervisor/shared/filesystem.h"

namespace {

constexpr int KR_EBUSY = 16;
constexpr int KR_ENOTDIR = 20;
constexpr int KR_EISDIR = 21;
constexpr int KR_EINVAL = 22;
constexpr int KR_EROFS = 30;
// The file type bits of a mode; they are also the type item of an ilistdir entry.
constexpr kr_int_t MODE_DIR = 0x4000;
constexpr kr_int_t MODE_FILE = 0x8000;
constexpr size_t STAT_RESULT_LEN = 10;
// The root directory has no entry of its own: it is reported dated 2000-01-01.
constexpr kr_uint_t ROOT_TIME = 946684800;
// getcwd's buffer: 96 characters and the terminator.
constexpr UINT CWD_BUF_LEN = 97;
// A label reads as up to 11 characters of up to four UTF-8 bytes each.
constexpr size_t LABEL_BUF_LEN = 11 * 4 + 1;
// The last item of statvfs: the longest name.
constexpr kr_int_t NAME_MAX = 255;
// The FAT date field counts years from 1980 in 7 bits.
constexpr kr_uint_t FAT_YEAR_MIN = 1980;
constexpr kr_uint_t FAT_YEAR_MAX = 2107;

// OSError numbers of the engine's results, indexed by FRESULT.
constexpr uint8_t fresult_to_errno_table[20] = {
    0,   // FR_OK
    5,   // FR_DISK_ERR: EIO
    5,   // FR_INT_ERR: EIO
    16,  // FR_NOT_READY: EBUSY
    2,   // FR_NO_FILE: ENOENT
    2,   // FR_NO_PATH: ENOENT
    22,  // FR_INVALID_NAME: EINVAL
    13,  // FR_DENIED: EACCES
    17,  // FR_EXIST: EEXIST
    22,  // FR_INVALID_OBJECT: EINVAL
    30,  // FR_WRITE_PROTECTED: EROFS
    19,  // FR_INVALID_DRIVE: ENODEV
    19,  // FR_NOT_ENABLED: ENODEV
    19,  // FR_NO_FILESYSTEM: ENODEV
    5,   // FR_MKFS_ABORTED: EIO
    5,   // FR_TIMEOUT: EIO
    13,  // FR_LOCKED: EACCES (the file is open)
    12,  // FR_NOT_ENOUGH_CORE: ENOMEM
    24,  // FR_TOO_MANY_OPEN_FILES: EMFILE
    22,  // FR_INVALID_PARAMETER: EINVAL
};

// The volume of a method's self; every method that reaches the engine gets
// its volume here, so this is where a re-entered engine is refused.
fs_user_mount_t *vfs_of(kr_obj_t self_in) {
    fat_check_engine_free();
    return KR_OBJ_TO_PTR(self_in);
}

// --- construction and formatting ---------------------------------------------------------

fs_user_mount_t *new_volume(kr_obj_t bdev) {
    // Creates the volume object and binds it to its device, without touching the filesystem. The
    // engine check comes first, so a refused call allocates nothing.
    fat_check_engine_free();
    fs_user_mount_t *vfs = kr_obj_malloc(fs_user_mount_t, &kr_fat_vfs_type);
    // Clears everything but the base, which already holds the type. It must precede
    // kr_vfs_blockdev_init, which adds bits to flags without resetting them.
    std::memset((char *)vfs + sizeof(kr_obj_base_t), 0, sizeof(*vfs) - sizeof(kr_obj_base_t));
    // The way back from an engine record to its volume; ilistdir_next finds the volume through it.
    vfs->fatfs.drv = vfs;
    vfs->blockdev.block_size = FF_SS;
    kr_vfs_blockdev_init(&vfs->blockdev, bdev);
    return vfs;
}

kr_obj_t fat_vfs_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    (void)type;
    // Exactly one argument, the block device, and no keywords.
    kr_arg_check_num(n_args, n_kw, 1, 1, false);
    fs_user_mount_t *vfs = new_volume(args[0]);
    FRESULT res = f_mount(&vfs->fatfs);
    // An exception raised by the device is kept in the volume while the engine runs; it is raised
    // here in preference to the engine's less telling result.
    kr_obj_t exc = fat_take_device_exc(vfs);
    if (exc != KR_OBJ_NULL) {
        nlr_raise(exc);
    }
    // A blank device still gives a volume object, marked so that mount can format it or refuse it.
    // mkfs depends on this too, as it builds its volume through this constructor.
    if (res == FR_NO_FILESYSTEM) {
        vfs->blockdev.flags |= BDEV_FLAG_NO_FILESYSTEM;
    } else if (res != FR_OK) {
        kr_raise_OSError_fresult(res);
    }
    return KR_OBJ_FROM_PTR(vfs);
}

FRESULT format(fs_user_mount_t *vfs, BYTE opt) {
    uint8_t work[FF_SS];
    return f_mkfs(&vfs->fatfs, opt, 0, work, sizeof(work));
}

// Formats [bdev] through a temporary volume and returns None; the caller constructs its own VfsFat
// afterwards.
kr_obj_t fat_vfs_mkfs(kr_obj_t bdev) {
    fs_user_mount_t *vfs = KR_OBJ_TO_PTR(fat_vfs_make_new(&kr_fat_vfs_type, 1, 0, &bdev));
    FRESULT res = format(vfs, MKFS_FAT | MKFS_NO_PARTITION);
    // An aborted first format, as when the volume is too large for FAT12 or FAT16, is tried again
    // as FAT32. If the device raised, there is no second try and fat_check raises that exception.
    if (res == FR_MKFS_ABORTED && vfs->device_exc == KR_OBJ_NULL) {
        res = format(vfs, MKFS_FAT32);
    }
    fat_check(vfs, res);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(fat_vfs_mkfs_fun_obj, fat_vfs_mkfs);
const kr_obj_static_class_method_t fat_vfs_mkfs_obj = {{&kr_type_staticmethod}, KR_ROM_PTR(&fat_vfs_mkfs_fun_obj)};

// --- names ------------------------------------------------------------------------------

const char *path_text(kr_obj_t path) {
    return kr_obj_str_get_str(path);
}

// The entry of [path]; raises on failure.
void stat_entry(fs_user_mount_t *vfs, const char *path, FILINFO *fno) {
    fat_check(vfs, f_stat(&vfs->fatfs, path, fno));
}

// Removes [path] when it is of the wanted kind: EISDIR for a directory given
// to remove, ENOTDIR for a file given to rmdir.
void remove_kind(fs_user_mount_t *vfs, const char *path, bool want_dir) {
    // Checked first, so a read-only volume gives EROFS even when the path does not exist.
    verify_fs_writable(vfs);
    FILINFO fno;
    stat_entry(vfs, path, &fno);
    bool is_dir = (fno.fattrib & ATTR_DIRECTORY) != 0;
    // The engine's f_unlink takes files and empty directories alike, so telling the two apart has
    // to happen here.
    if (is_dir != want_dir) {
        kr_raise_OSError(want_dir ? KR_ENOTDIR : KR_EISDIR);
    }
    fat_check(vfs, fat_call_shared(vfs, [&] { return f_unlink(&vfs->fatfs, path); }));
}

kr_obj_t fat_vfs_remove(kr_obj_t self_in, kr_obj_t path) {
    remove_kind(vfs_of(self_in), path_text(path), false);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(fat_vfs_remove_obj, fat_vfs_remove);

kr_obj_t fat_vfs_rmdir(kr_obj_t self_in, kr_obj_t path) {
    remove_kind(vfs_of(self_in), path_text(path), true);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(fat_vfs_rmdir_obj, fat_vfs_rmdir);

kr_obj_t fat_vfs_rename(kr_obj_t self_in, kr_obj_t old_in, kr_obj_t new_in) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    verify_fs_writable(vfs);
    const char *old_path = path_text(old_in);
    const char *new_path = path_text(new_in);
    FRESULT res = fat_call_shared(vfs, [&] { return f_rename(&vfs->fatfs, old_path, new_path); });
    // The engine does not rename onto an existing entry. A file at the new name is removed and the
    // rename repeated; a directory there makes remove_kind raise EISDIR. With a device exception
    // pending this step is skipped, and fat_check below raises it.
    if (res == FR_EXIST && vfs->device_exc == KR_OBJ_NULL) {
        remove_kind(vfs, new_path, false);
        res = f_rename(&vfs->fatfs, old_path, new_path);
    }
    fat_check(vfs, res);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_3(fat_vfs_rename_obj, fat_vfs_rename);

kr_obj_t fat_vfs_mkdir(kr_obj_t self_in, kr_obj_t path) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    verify_fs_writable(vfs);
    fat_check(vfs, f_mkdir(&vfs->fatfs, path_text(path)));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(fat_vfs_mkdir_obj, fat_vfs_mkdir);

kr_obj_t fat_vfs_chdir(kr_obj_t self_in, kr_obj_t path) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    // The engine keeps the directory in the volume, where the relative paths that
    // kr_vfs_lookup_path passes on unchanged are resolved.
    fat_check(vfs, f_chdir(&vfs->fatfs, path_text(path)));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(fat_vfs_chdir_obj, fat_vfs_chdir);

kr_obj_t fat_vfs_getcwd(kr_obj_t self_in) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    char buf[CWD_BUF_LEN];
    // A path that does not fit makes the engine answer FR_NOT_ENOUGH_CORE, which becomes ENOMEM,
    // rather than a shortened name.
    fat_check(vfs, f_getcwd(&vfs->fatfs, buf, sizeof(buf)));
    return kr_obj_new_str(buf, std::strlen(buf));
}
KR_DEFINE_CONST_FUN_OBJ_1(fat_vfs_getcwd_obj, fat_vfs_getcwd);

// Seconds since 1970 of a packed FAT date and time.
kr_uint_t fat_seconds(WORD fdate, WORD ftime) {
    // The date packs year, month and day in 7, 4 and 5 bits: 0x586F gives 44, 3 and 15, or
    // 2024-03-15. The time packs hour, minute and half seconds in 5, 6 and 5 bits: 0x6DAF gives
    // 13, 45 and 15, or 13:45:30.
    return timeutils_seconds_since_epoch(FAT_YEAR_MIN + (fdate >> 9), (fdate >> 5) & 0xf, fdate & 0x1f,
                                         ftime >> 11, (ftime >> 5) & 0x3f, 2 * (ftime & 0x1f));
}

// Builds an os.stat result: the mode in item 0, the size in item 6 and one time for access,
// modification and change in items 7 to 9. The other items are 0.
kr_obj_t stat_tuple(kr_int_t mode, kr_uint_t size, kr_uint_t t) {
    kr_obj_tuple_t *tuple = KR_OBJ_TO_PTR(kr_obj_new_tuple(STAT_RESULT_LEN, nullptr));
    for (size_t i = 0; i < STAT_RESULT_LEN; i++) {
        tuple->items[i] = KR_OBJ_NEW_SMALL_INT(0);
    }
    tuple->items[0] = KR_OBJ_NEW_SMALL_INT(mode);
    tuple->items[6] = kr_obj_new_int_from_uint(size);
    tuple->items[7] = tuple->items[8] = tuple->items[9] = kr_obj_new_int_from_uint(t);
    return KR_OBJ_FROM_PTR(tuple);
}

kr_obj_t fat_vfs_stat(kr_obj_t self_in, kr_obj_t path_in) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    const char *path = path_text(path_in);
    // The root is answered without asking the engine, as f_stat has no entry to return for it.
    if (path[0] == '\0' || std::strcmp(path, "/") == 0) {
        return stat_tuple(MODE_DIR, 0, ROOT_TIME);
    }
    FILINFO fno;
    FRESULT res = f_stat(&vfs->fatfs, path, &fno);
    // An OSError needs heap memory. When none can be allocated, a failed lookup answers None
    // instead.
    if (res != FR_OK && !gc_alloc_possible()) {
        // Dropped here, or the next fat_check on this volume would raise it for an unrelated
        // operation.
        vfs->device_exc = KR_OBJ_NULL;
        return kr_const_none;
    }
    fat_check(vfs, res);
    kr_int_t mode = (fno.fattrib & ATTR_DIRECTORY) ? MODE_DIR : MODE_FILE;
    return stat_tuple(mode, (kr_uint_t)fno.fsize, fat_seconds(fno.fdate, fno.ftime));
}
KR_DEFINE_CONST_FUN_OBJ_2(fat_vfs_stat_obj, fat_vfs_stat);

kr_obj_t fat_vfs_statvfs(kr_obj_t self_in, kr_obj_t path_in) {
    (void)path_in;
    fs_user_mount_t *vfs = vfs_of(self_in);
    DWORD nclst;
    // [nclst] receives the number of free clusters.
    fat_check(vfs, f_getfree(&vfs->fatfs, &nclst));
    kr_obj_t t = kr_obj_new_tuple(STAT_RESULT_LEN, nullptr);
    kr_obj_tuple_t *tuple = KR_OBJ_TO_PTR(t);
    // Sizes are counted in clusters: 8 sectors of 512 bytes make a block size of 4096.
    kr_obj_t bsize = kr_obj_new_int_from_uint((kr_uint_t)vfs->fatfs.csize * FF_SS);
    kr_obj_t nfree = kr_obj_new_int_from_uint(nclst);
    // In statvfs order: block size, fragment size, total, free and available blocks, three file
    // counts, flags, longest name. The first two FAT entries are reserved and stand for no
    // cluster, hence the 2 taken off the total.
    kr_obj_t items[STAT_RESULT_LEN] = {
        bsize, bsize, kr_obj_new_int_from_uint(vfs->fatfs.n_fatent - 2), nfree, nfree,
        KR_OBJ_NEW_SMALL_INT(0), KR_OBJ_NEW_SMALL_INT(0), KR_OBJ_NEW_SMALL_INT(0), KR_OBJ_NEW_SMALL_INT(0),
        KR_OBJ_NEW_SMALL_INT(NAME_MAX)};
    std::memcpy(tuple->items, items, sizeof(items));
    return t;
}
KR_DEFINE_CONST_FUN_OBJ_2(fat_vfs_statvfs_obj, fat_vfs_statvfs);

// The seconds since 1970 of utime's first item. Times before 1970 or past
// the 32-bit second count are outside what a FAT date can be made from here:
// EINVAL rather than a wrapped date. A non-integer raises TypeError.
kr_uint_t utime_seconds(kr_obj_t t_in) {
    if (!kr_obj_is_small_int(t_in) && !kr_obj_is_exact_type(t_in, &kr_type_int)) {
        // bool and the like: their value as a machine integer; others raise.
        t_in = kr_obj_new_int(kr_obj_get_int(t_in));
    }
    // The limits are compared as Python integers, since a value of any size can arrive here and a
    // conversion to a machine word would lose the excess.
    kr_obj_t max = kr_obj_new_int_from_uint(0xFFFFFFFF);
    if (kr_obj_int_sign(t_in) < 0 || kr_obj_is_true(kr_binary_op(KR_BINARY_OP_MORE, t_in, max))) {
        kr_raise_OSError(KR_EINVAL);
    }
    uint8_t bytes[4];
    // The value is known to fit four bytes, lowest first: 946684800 is 0x386D4380 and comes out as
    // 80 43 6D 38, which the shifts below put together again.
    kr_obj_int_to_bytes(t_in, sizeof(bytes), bytes, false, false, false);
    return (kr_uint_t)bytes[0] | (kr_uint_t)bytes[1] << 8 | (kr_uint_t)bytes[2] << 16 | (kr_uint_t)bytes[3] << 24;
}

kr_obj_t fat_vfs_utime(kr_obj_t self_in, kr_obj_t path_in, kr_obj_t times) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    const char *path = path_text(path_in);
    // A tuple, or an object whose type iterates as the tuple does.
    const kr_obj_type_t *type = kr_obj_get_type(times);
    if (type != &kr_type_tuple && (!KR_OBJ_TYPE_HAS_SLOT(type, iter) ||
                                   KR_OBJ_TYPE_GET_SLOT(type, iter) != KR_OBJ_TYPE_GET_SLOT(&kr_type_tuple, iter))) {
        kr_raise_type_arg(&kr_type_TypeError, times);
    }
    kr_obj_t *items;
    // Anything but two items raises.
    kr_obj_get_array_fixed_n(times, 2, &items);
    kr_uint_t t = utime_seconds(items[0]);
    // The second item has to be an integer, but its value is not used: the entry gets one time,
    // made from the first.
    kr_obj_get_int(items[1]);
    timeutils_struct_time_t tm;
    timeutils_seconds_since_epoch_to_struct_time(t, &tm);
    // A FAT date holds 1980 to 2107 only; anything else would be stored as a
    // different year.
    if (tm.tm_year < FAT_YEAR_MIN || tm.tm_year > FAT_YEAR_MAX) {
        kr_raise_OSError(KR_EINVAL);
    }
    FILINFO fno;
    // The reverse of fat_seconds. The bounds checked above keep the year within its 7 bits; 1980
    // is stored as 0 and 2024 as 44.
    fno.fdate = (WORD)(((tm.tm_year - FAT_YEAR_MIN) << 9) | (tm.tm_mon << 5) | tm.tm_mday);
    // Seconds are stored halved, so an odd one is rounded down: 31 is kept as 15 and reads back as
    // 30.
    fno.ftime = (WORD)((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec >> 1));
    fat_check(vfs, f_utime(&vfs->fatfs, path, &fno));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_3(fat_vfs_utime_obj, fat_vfs_utime);

// --- mounting ------------------------------------------------------------------------------

kr_obj_t fat_vfs_mount(kr_obj_t self_in, kr_obj_t readonly, kr_obj_t mkfs) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    // The two sides are opposites: mounting read-only for Python lets the USB host write, and the
    // other way round. This is set before a possible format below.
    filesystem_set_writable_by_usb((supervisor_vfs_t *)vfs, kr_obj_is_true(readonly));
    // The constructor found no filesystem. Without [mkfs] the preset result raises ENODEV; with it
    // the device is formatted now.
    if (vfs->blockdev.flags & BDEV_FLAG_NO_FILESYSTEM) {
        FRESULT res = FR_NO_FILESYSTEM;
        if (kr_obj_is_true(mkfs)) {
            res = format(vfs, MKFS_FAT | MKFS_NO_PARTITION);
        }
        fat_check(vfs, res);
        // Reached after a successful format; a failed one leaves the flag set, so a later mount
        // can try again.
        vfs->blockdev.flags &= (uint16_t)~BDEV_FLAG_NO_FILESYSTEM;
    }
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_3(fat_vfs_mount_obj, fat_vfs_mount);

// There is nothing to do, but the method has to exist: kr_vfs_umount loads and calls it on the
// volume it unlinks.
kr_obj_t fat_vfs_umount(kr_obj_t self_in) {
    (void)self_in;
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(fat_vfs_umount_obj, fat_vfs_umount);

// --- properties -----------------------------------------------------------------------------

kr_obj_t fat_vfs_get_readonly(kr_obj_t self_in) {
    // Worked out at each read, so it follows changes made by mount.
    return kr_obj_new_bool(!filesystem_is_writable_by_python((supervisor_vfs_t *)vfs_of(self_in)));
}
KR_DEFINE_CONST_FUN_OBJ_1(fat_vfs_get_readonly_obj, fat_vfs_get_readonly);

kr_obj_t fat_vfs_get_label(kr_obj_t self_in) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    char label[LABEL_BUF_LEN];
    // The last argument would receive the volume's serial number, which is not wanted.
    fat_check(vfs, f_getlabel(&vfs->fatfs, label, nullptr));
    return kr_obj_new_str(label, std::strlen(label));
}
KR_DEFINE_CONST_FUN_OBJ_1(fat_vfs_get_label_obj, fat_vfs_get_label);

kr_obj_t fat_vfs_set_label(kr_obj_t self_in, kr_obj_t label_in) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    verify_fs_writable(vfs);
    FRESULT res = f_setlabel(&vfs->fatfs, kr_obj_str_get_str(label_in));
    // Taken before the result is examined, so a device's exception wins over the read-only message
    // below.
    kr_obj_t exc = fat_take_device_exc(vfs);
    if (exc != KR_OBJ_NULL) {
        nlr_raise(exc);
    }
    // A write-protected result raises OSError with a text, where fat_check would give the number
    // EROFS.
    if (res == FR_WRITE_PROTECTED) {
        kr_raise_msg(&kr_type_OSError, KR_ERROR_TEXT("Read-only filesystem"));
    }
    fat_check(vfs, res);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(fat_vfs_set_label_obj, fat_vfs_set_label);

// A constant property record: the layout of the property type's record.
struct const_property_t {
    // The order and types of these fields must match the property type's own record, through which
    // the runtime reads them.
    kr_obj_base_t base;
    kr_obj_t proxy[3];  // getter, setter, deleter
};
const const_property_t fat_vfs_readonly_obj = {
    {&kr_type_property}, {KR_ROM_PTR(&fat_vfs_get_readonly_obj), KR_ROM_NONE, KR_ROM_NONE}};
const const_property_t fat_vfs_label_obj = {
    {&kr_type_property},
    {KR_ROM_PTR(&fat_vfs_get_label_obj), KR_ROM_PTR(&fat_vfs_set_label_obj), KR_ROM_NONE}};

// --- directory listing --------------------------------------------------------------------

// [volume] keeps the volume alive while the iterator is (the engine's record
// points inside it, which the collector does not follow).
struct kr_vfs_fat_ilistdir_it_t {
    // The first three fields follow the layout that kr_type_polymorph_iter_with_finaliser expects:
    // it finds iternext and finaliser by position.
    kr_obj_base_t base;
    kr_fun_1_t iternext;
    kr_fun_1_t finaliser;
    // Whether names are returned as str or as bytes, following the type of the path given.
    bool is_str;
    // The engine's open directory; obj.fs is nullptr while it is not open.
    FF_DIR dir;
    kr_obj_t volume;
};

// Can be called more than once: it runs at the end of a listing and again from the finaliser, and
// the cleared fs makes the second call do nothing.
void ilistdir_close(kr_vfs_fat_ilistdir_it_t *self) {
    if (self->dir.obj.fs != nullptr) {
        f_closedir(&self->dir);
        self->dir.obj.fs = nullptr;
    }
}

kr_obj_t ilistdir_next(kr_obj_t self_in) {
    fat_check_engine_free();
    kr_vfs_fat_ilistdir_it_t *self = KR_OBJ_TO_PTR(self_in);
    // A finished listing stays finished: further calls keep answering the end.
    if (self->dir.obj.fs == nullptr) {
        return KR_OBJ_NULL;
    }
    // Fetched before ilistdir_close can clear the fs pointer it is reached through.
    fs_user_mount_t *vfs = (fs_user_mount_t *)self->dir.obj.fs->drv;
    FILINFO fno;
    FRESULT res = f_readdir(&self->dir, &fno);
    kr_obj_t exc = fat_take_device_exc(vfs);
    // An empty name marks the end of the directory. An engine error also ends the listing, and
    // raises if a device exception came with it.
    if (res != FR_OK || fno.fname[0] == '\0') {
        ilistdir_close(self);
        if (exc != KR_OBJ_NULL) {
            nlr_raise(exc);
        }
        return KR_OBJ_NULL;
    }
    size_t len = std::strlen(fno.fname);
    kr_obj_t name = self->is_str ? kr_obj_new_str(fno.fname, len) : kr_obj_new_bytes((const uint8_t *)fno.fname, len);
    bool is_dir = (fno.fattrib & ATTR_DIRECTORY) != 0;
    // Name, type, inode number and size; FAT has no inode numbers, so that item is 0.
    kr_obj_t items[4] = {name, KR_OBJ_NEW_SMALL_INT(is_dir ? MODE_DIR : MODE_FILE), KR_OBJ_NEW_SMALL_INT(0),
                         kr_obj_new_int_from_uint((kr_uint_t)fno.fsize)};
    return kr_obj_new_tuple(4, items);
}

// The finaliser, for a listing dropped before its end: it closes the engine's directory when the
// iterator is collected.
kr_obj_t ilistdir_del(kr_obj_t self_in) {
    ilistdir_close((kr_vfs_fat_ilistdir_it_t *)KR_OBJ_TO_PTR(self_in));
    return kr_const_none;
}

kr_obj_t fat_vfs_ilistdir(size_t n_args, const kr_obj_t *args) {
    fs_user_mount_t *vfs = vfs_of(args[0]);
    bool is_str = true;
    // With no argument the empty path lists the volume's current directory.
    const char *path = "";
    if (n_args == 2) {
        is_str = !kr_obj_is_type(args[1], &kr_type_bytes);
        path = path_text(args[1]);
    }
    auto *it = kr_obj_malloc_with_finaliser(kr_vfs_fat_ilistdir_it_t, &kr_type_polymorph_iter_with_finaliser);
    it->iternext = ilistdir_next;
    it->finaliser = ilistdir_del;
    it->is_str = is_str;
    it->volume = args[0];
    // Marks the directory as not open before the engine is called, so the finaliser has nothing to
    // close if opening does not succeed.
    it->dir.obj.fs = nullptr;
    FRESULT res = f_opendir(&vfs->fatfs, &it->dir, path);
    if (res != FR_OK) {
        // The engine may have set the pointer before failing. fat_check then raises and drops the
        // iterator, whose finaliser must not close a directory that was never opened.
        it->dir.obj.fs = nullptr;
    }
    fat_check(vfs, res);
    return KR_OBJ_FROM_PTR(it);
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(fat_vfs_ilistdir_obj, 1, 2, fat_vfs_ilistdir);

const kr_rom_map_elem_t fat_vfs_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_mkfs), KR_ROM_PTR(&fat_vfs_mkfs_obj)},
    {KR_ROM_QSTR(KR_QSTR_open), KR_ROM_PTR(&fat_vfs_open_obj)},
    {KR_ROM_QSTR(KR_QSTR_ilistdir), KR_ROM_PTR(&fat_vfs_ilistdir_obj)},
    {KR_ROM_QSTR(KR_QSTR_mkdir), KR_ROM_PTR(&fat_vfs_mkdir_obj)},
    {KR_ROM_QSTR(KR_QSTR_rmdir), KR_ROM_PTR(&fat_vfs_rmdir_obj)},
    {KR_ROM_QSTR(KR_QSTR_chdir), KR_ROM_PTR(&fat_vfs_chdir_obj)},
    {KR_ROM_QSTR(KR_QSTR_getcwd), KR_ROM_PTR(&fat_vfs_getcwd_obj)},
    {KR_ROM_QSTR(KR_QSTR_remove), KR_ROM_PTR(&fat_vfs_remove_obj)},
    {KR_ROM_QSTR(KR_QSTR_rename), KR_ROM_PTR(&fat_vfs_rename_obj)},
    {KR_ROM_QSTR(KR_QSTR_stat), KR_ROM_PTR(&fat_vfs_stat_obj)},
    {KR_ROM_QSTR(KR_QSTR_statvfs), KR_ROM_PTR(&fat_vfs_statvfs_obj)},
    {KR_ROM_QSTR(KR_QSTR_mount), KR_ROM_PTR(&fat_vfs_mount_obj)},
    {KR_ROM_QSTR(KR_QSTR_umount), KR_ROM_PTR(&fat_vfs_umount_obj)},
    {KR_ROM_QSTR(KR_QSTR_utime), KR_ROM_PTR(&fat_vfs_utime_obj)},
    {KR_ROM_QSTR(KR_QSTR_readonly), KR_ROM_PTR(&fat_vfs_readonly_obj)},
    {KR_ROM_QSTR(KR_QSTR_label), KR_ROM_PTR(&fat_vfs_label_obj)},
};
KR_DEFINE_CONST_DICT(fat_vfs_locals_dict, fat_vfs_locals_dict_table);

// Gives kr_vfs_import_stat a direct C call in place of the stat method, so an import probe builds
// no tuple.
const kr_vfs_proto_t fat_vfs_proto = {KR_QSTR_protocol_vfs, fat_vfs_import_stat};

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(kr_fat_vfs_type, KR_QSTR_VfsFat, KR_TF_ACCESSORS, KR_SLOT(make_new, fat_vfs_make_new),
                         KR_SLOT(protocol, &fat_vfs_proto), KR_SLOT(locals_dict, (kr_obj_dict_t *)&fat_vfs_locals_dict));

// The cast makes a negative result a huge index, so anything outside the table gives EINVAL. The
// table's items are single bytes, so its sizeof is also its length.
int fresult_to_errno(FRESULT res) {
    return (size_t)res < sizeof(fresult_to_errno_table) ? fresult_to_errno_table[res] : KR_EINVAL;
}

void kr_raise_OSError_fresult(FRESULT res) {
    kr_raise_OSError(fresult_to_errno(res));
}

// Reads and clears in one step, so an exception kept from a device call is raised once and not
// again by the next operation.
kr_obj_t fat_take_device_exc(fs_user_mount_t *vfs) {
    kr_obj_t exc = vfs->device_exc;
    vfs->device_exc = KR_OBJ_NULL;
    return exc;
}

// Ends an engine call: returns on success, raises otherwise. The device's own exception comes
// first, even with FR_OK, since it says more than the engine's result. It is also cleared on every
// path, leaving the volume ready for the next call.
void fat_check(fs_user_mount_t *vfs, FRESULT res) {
    kr_obj_t exc = fat_take_device_exc(vfs);
    if (exc != KR_OBJ_NULL) {
        nlr_raise(exc);
    }
    if (res != FR_OK) {
        kr_raise_OSError_fresult(res);
    }
}

// The engine can call a device's Python methods, which may use a volume again. Such a nested call
// is refused with EBUSY before it reaches the engine's state.
void fat_check_engine_free(void) {
    if (fat_engine_busy()) {
        kr_raise_OSError(KR_EBUSY);
    }
}

// Has to come before an operation's first engine call, so that a refused one leaves the volume
// unchanged.
void verify_fs_writable(fs_user_mount_t *vfs) {
    if (!filesystem_is_writable_by_python((supervisor_vfs_t *)vfs)) {
        kr_raise_OSError(KR_EROFS);
    }
}

// The importer's probe. Its caller sets no exception guard around it, so failures are turned into
// "nothing there" instead of being raised.
kr_import_stat_t fat_vfs_import_stat(void *volume, const char *path) {
    // A busy engine is reported as a missing path here; fat_check_engine_free would raise.
    if (fat_engine_busy()) {
        return KR_IMPORT_STAT_NO_EXIST;
    }
    auto *vfs = (fs_user_mount_t *)volume;
    FILINFO fno;
    FRESULT res = f_stat(&vfs->fatfs, path, &fno);
    // Discards an exception the device may have raised during the lookup, so it does not surface
    // in a later operation.
    vfs->device_exc = KR_OBJ_NULL;
    if (res != FR_OK) {
        return KR_IMPORT_STAT_NO_EXIST;
    }
    return (fno.fattrib & ATTR_DIRECTORY) ? KR_IMPORT_STAT_DIR : KR_IMPORT_STAT_FILE;
}
