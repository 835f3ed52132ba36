// FAT file objects (FileIO and TextIOWrapper): the mode parsing of open, the
// writer lock a file opened for writing may hold, and the three stream
// operations over the engine's open-file record; the generic stream methods do
// the rest.
#include <cstring>

#include "extmod/vfs_fat.h"
#include "py/argcheck.h"
#include "py/gc.h"
#include "py/krprint.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/filesystem.h"

namespace {

constexpr int KR_EBUSY = 16;
constexpr int KR_EINVAL = 22;
constexpr int KR_ENOSPC = 28;
constexpr int KR_EROFS = 30;
// Items of the fast-seek probe table; the engine stores the needed count in item 0.
constexpr size_t FAST_SEEK_PROBE_ITEMS = 2;
// A seek to this position asks the engine to build the fast-seek map.
constexpr FSIZE_t CREATE_LINKMAP = ~(FSIZE_t)0;

// [volume] keeps the volume object alive while the file is: the engine's
// record points inside it, which the collector does not follow.
// [deferred_next] links the files whose finaliser found the engine busy.
// [owned]: the object that opened the file closes it (fat_file_hand_over).
struct fat_file_obj_t {
    kr_obj_base_t base;
    FIL fp;
    bool holds_lock;
    bool owned;
    kr_obj_t volume;
    kr_obj_t deferred_next;
};

fat_file_obj_t *file_of(kr_obj_t o) {
    return KR_OBJ_TO_PTR(o);
}

// A stream operation while a device's method runs inside an engine
// operation: refused with EBUSY (the engine is not re-entrant).
bool refuse_busy(int *errcode) {
    if (fat_engine_busy()) {
        *errcode = KR_EBUSY;
        return true;
    }
    return false;
}

fs_user_mount_t *volume_of(FIL *fp) {
    return (fs_user_mount_t *)fp->obj.fs->drv;
}

// The errno of an engine failure on [fp]'s volume. An exception its device
// raised (a keyboard interrupt in an SD card's transfer) is raised instead,
// as the volume's own operations raise it: the engine has returned, so
// nothing is left half done, and the program gets its exception, not the I/O
// error the engine saw.
int file_errno(fs_user_mount_t *vfs, FRESULT res) {
    fat_check(vfs, FR_OK);
    return fresult_to_errno(res);
}

kr_uint_t file_obj_read(kr_obj_t self_in, void *buf, kr_uint_t size, int *errcode) {
    if (refuse_busy(errcode)) {
        return KR_STREAM_ERROR;
    }
    fat_file_obj_t *self = file_of(self_in);
    if (self->fp.obj.fs == nullptr) {
        *errcode = fresult_to_errno(FR_INVALID_OBJECT);
        return KR_STREAM_ERROR;
    }
    fs_user_mount_t *vfs = volume_of(&self->fp);
    UINT n = 0;
    FRESULT res = f_read(&self->fp, buf, size, &n);
    if (res != FR_OK) {
        // A read that a device's exception cut short leaves the file where
        // the cut found it, as the exception passing through the engine
        // would: without the engine's sticky error, so the file reads on.
        if (vfs->device_exc != KR_OBJ_NULL) {
            self->fp.err = 0;
        }
        *errcode = file_errno(vfs, res);
        return KR_STREAM_ERROR;
    }
    return n;
}

kr_uint_t file_obj_write(kr_obj_t self_in, const void *buf, kr_uint_t size, int *errcode) {
    if (refuse_busy(errcode)) {
        return KR_STREAM_ERROR;
    }
    fat_file_obj_t *self = file_of(self_in);
    if (self->fp.obj.fs == nullptr) {
        *errcode = fresult_to_errno(FR_INVALID_OBJECT);
        return KR_STREAM_ERROR;
    }
    fs_user_mount_t *vfs = volume_of(&self->fp);
    UINT n = 0;
    FRESULT res = f_write(&self->fp, buf, size, &n);
    if (res != FR_OK) {
        *errcode = file_errno(vfs, res);
        return KR_STREAM_ERROR;
    }
    if (n != size) {
        *errcode = KR_ENOSPC;
        return KR_STREAM_ERROR;
    }
    return size;
}

// Closes [self]; an engine failure stores its errno, the exception a device
// raised staying on the volume for the caller.
kr_uint_t file_close(fat_file_obj_t *self, int *errcode) {
    if (self->fp.obj.fs == nullptr) {
        return 0;
    }
    fs_user_mount_t *vfs = volume_of(&self->fp);
    FRESULT res = f_close(&self->fp);
    if (res != FR_OK) {
        *errcode = fresult_to_errno(res);
        return KR_STREAM_ERROR;
    }
    // The engine leaves the record's volume pointer; a closed file has none.
    self->fp.obj.fs = nullptr;
    if (self->holds_lock) {
        filesystem_unlock((supervisor_vfs_t *)vfs);
        self->holds_lock = false;
    }
    return 0;
}

kr_uint_t file_obj_ioctl(kr_obj_t self_in, kr_uint_t request, uintptr_t arg, int *errcode) {
    fat_file_obj_t *self = file_of(self_in);
    // A file already closed needs no engine: closing it again is harmless
    // even while the engine is busy.
    if (request == KR_STREAM_CLOSE && self->fp.obj.fs == nullptr) {
        return 0;
    }
    if (refuse_busy(errcode)) {
        return KR_STREAM_ERROR;
    }
    if (request == KR_STREAM_CLOSE) {
        fs_user_mount_t *vfs = volume_of(&self->fp);
        kr_uint_t r = file_close(self, errcode);
        if (r != 0) {
            fat_check(vfs, FR_OK);
        }
        return r;
    }
    if (self->fp.obj.fs == nullptr) {
        *errcode = fresult_to_errno(FR_INVALID_OBJECT);
        return KR_STREAM_ERROR;
    }
    if (request == KR_STREAM_FLUSH) {
        FRESULT res = f_sync(&self->fp);
        if (res != FR_OK) {
            *errcode = file_errno(volume_of(&self->fp), res);
            return KR_STREAM_ERROR;
        }
        return 0;
    }
    if (request == KR_STREAM_SEEK) {
        auto *s = (kr_stream_seek_t *)arg;
        int64_t offset = s->offset;
        switch (s->whence) {
            case 0: f_lseek(&self->fp, (FSIZE_t)offset); break;
            case 1: f_lseek(&self->fp, (FSIZE_t)((int64_t)self->fp.fptr + offset)); break;
            case 2: f_lseek(&self->fp, (FSIZE_t)((int64_t)self->fp.obj.objsize + offset)); break;
            default: break;
        }
        fat_check(volume_of(&self->fp), FR_OK);
        s->offset = (kr_off_t)(uint32_t)self->fp.fptr;
        return 0;
    }
    *errcode = KR_EINVAL;
    return KR_STREAM_ERROR;
}

// --- finaliser ------------------------------------------------------------------------------
// A collection may run while a device's method works inside an engine
// operation (the method allocates). A file it finds unreachable cannot be
// closed there, as the engine is not re-entrant: its close waits on this
// list (a collector root, so the file and its volume stay) until a
// background pass finds the engine free. Its finaliser bit is set again, so
// a heap torn down first still closes it.
kr_obj_t deferred_head = KR_OBJ_NULL;
background_callback_t deferred_callback;

// The link that holds [file] on the list, or null when it is not there.
kr_obj_t *deferred_link(fat_file_obj_t *file) {
    for (kr_obj_t *link = &deferred_head; *link != KR_OBJ_NULL; link = &file_of(*link)->deferred_next) {
        if (file_of(*link) == file) {
            return link;
        }
    }
    return nullptr;
}

void unlink_deferred(fat_file_obj_t *file) {
    if (kr_obj_t *link = deferred_link(file)) {
        *link = file->deferred_next;
        file->deferred_next = KR_OBJ_NULL;
    }
}

// Closes [file] for good: a close that fails drops the record with its
// share (what it had not synced is lost) and gives back the writer lock it
// held, as nothing can try again. The errno of a failure, else 0; in
// *[exc] the exception the device raised meanwhile (KR_OBJ_NULL when none).
int close_or_drop(fat_file_obj_t *file, kr_obj_t *exc) {
    unlink_deferred(file);
    int errcode = 0;
    *exc = KR_OBJ_NULL;
    if (file_close(file, &errcode) != 0) {
        *exc = fat_take_device_exc((fs_user_mount_t *)KR_OBJ_TO_PTR(file->volume));
        f_abandon(&file->fp);
        if (file->holds_lock) {
            filesystem_unlock((supervisor_vfs_t *)KR_OBJ_TO_PTR(file->volume));
            file->holds_lock = false;
        }
    }
    return errcode;
}

// Closes [file] for its finaliser; a failure has no caller to reach and is
// dropped, like the file.
void finalise_close(fat_file_obj_t *file) {
    kr_obj_t exc;
    close_or_drop(file, &exc);
}

void run_deferred_closes(void *data) {
    (void)data;
    if (fat_engine_busy()) {
        background_callback_add(&deferred_callback, run_deferred_closes, nullptr);
        return;
    }
    while (deferred_head != KR_OBJ_NULL) {
        finalise_close(file_of(deferred_head));
    }
}

kr_obj_t file_obj___del__(kr_obj_t self_in) {
    fat_file_obj_t *self = file_of(self_in);
    if (self->owned) {
        return kr_const_none;
    }
    if (self->fp.obj.fs == nullptr) {
        unlink_deferred(self);
        return kr_const_none;
    }
    if (!fat_engine_busy()) {
        finalise_close(self);
        return kr_const_none;
    }
    gc_set_finaliser(self);
    if (deferred_link(self) == nullptr) {
        self->deferred_next = deferred_head;
        deferred_head = self_in;
    }
    background_callback_add(&deferred_callback, run_deferred_closes, nullptr);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(file_obj___del___obj, file_obj___del__);

void file_obj_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    (void)kind;
    kr_printf(print, "<io.%q %p>", kr_obj_get_type_qstr(self_in), KR_OBJ_TO_PTR(self_in));
}

kr_obj_t file_obj___enter__(kr_obj_t self_in) {
    return self_in;
}
KR_DEFINE_CONST_FUN_OBJ_1(file_obj___enter___obj, file_obj___enter__);

const kr_rom_map_elem_t vfs_fat_rawfile_locals_dict_table[] = {
    KR_STREAM_FILE_METHOD_ROWS,
    {KR_ROM_QSTR(KR_QSTR___del__), KR_ROM_PTR(&file_obj___del___obj)},
    {KR_ROM_QSTR(KR_QSTR___enter__), KR_ROM_PTR(&file_obj___enter___obj)},
    {KR_ROM_QSTR(KR_QSTR___exit__), KR_ROM_PTR(&kr_stream___exit___obj)},
};
KR_DEFINE_CONST_DICT(vfs_fat_rawfile_locals_dict, vfs_fat_rawfile_locals_dict_table);

const kr_stream_p_t vfs_fat_fileio_stream_p = {0, file_obj_read, file_obj_write, file_obj_ioctl, 0, 0, 0, 0};
const kr_stream_p_t vfs_fat_textio_stream_p = {0, file_obj_read, file_obj_write, file_obj_ioctl, 1, 0, 0, 0};

// --- open ----------------------------------------------------------------------------------

// The engine's open-mode bits of [mode]; [text] tells the class. ValueError
// "Invalid mode" unless the mode has exactly one of r, w, x, a, at most one
// "+", at most one of b and t, and nothing else.
BYTE parse_mode(const char *mode, bool *text) {
    BYTE bits = 0;
    int n_main = 0;
    int n_plus = 0;
    int n_kind = 0;
    *text = true;
    for (const char *c = mode; *c != '\0'; c++) {
        switch (*c) {
            case 'r': bits |= FILE_READ; n_main++; break;
            case 'w': bits |= FILE_WRITE | FILE_CREATE_ALWAYS; n_main++; break;
            case 'x': bits |= FILE_WRITE | FILE_CREATE_NEW; n_main++; break;
            case 'a': bits |= FILE_WRITE | FILE_OPEN_ALWAYS; n_main++; break;
            case '+': bits |= FILE_READ | FILE_WRITE; n_plus++; break;
            case 'b': *text = false; n_kind++; break;
            case 't': *text = true; n_kind++; break;
            default: n_main = 2; break;
        }
    }
    if (n_main != 1 || n_plus > 1 || n_kind > 1) {
        kr_arg_error_invalid(KR_QSTR_mode);
    }
    return bits;
}

// Gives a file opened read-only its fast-seek map, when memory allows.
void build_fast_seek_map(fat_file_obj_t *o) {
    DWORD probe[FAST_SEEK_PROBE_ITEMS] = {FAST_SEEK_PROBE_ITEMS, 0};
    o->fp.cltbl = probe;
    f_lseek(&o->fp, CREATE_LINKMAP);
    size_t n = ((size_t)probe[0] + 1) * 2;
    auto *map = (DWORD *)m_malloc_maybe(n * sizeof(DWORD));
    o->fp.cltbl = nullptr;
    if (map == nullptr) {
        return;
    }
    map[0] = (DWORD)n;
    o->fp.cltbl = map;
    if (f_lseek(&o->fp, CREATE_LINKMAP) != FR_OK) {
        o->fp.cltbl = nullptr;
    }
    f_lseek(&o->fp, 0);
}

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(kr_type_vfs_fat_fileio, KR_QSTR_FileIO, KR_TF_ITER_LINES, KR_SLOT(print, file_obj_print),
                         KR_SLOT(protocol, &vfs_fat_fileio_stream_p),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&vfs_fat_rawfile_locals_dict));
KR_DEFINE_CONST_OBJ_TYPE(kr_type_vfs_fat_textio, KR_QSTR_TextIOWrapper, KR_TF_ITER_LINES,
                         KR_SLOT(print, file_obj_print), KR_SLOT(protocol, &vfs_fat_textio_stream_p),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&vfs_fat_rawfile_locals_dict));

BYTE fat_parse_mode(const char *mode, bool *text) {
    return parse_mode(mode, text);
}

void fat_file_gc_collect(void) {
    gc_collect_root(&deferred_head, 1);
}

namespace {

// What fat_close_dropped_readers looks for, while its collection runs.
constexpr size_t DROPPED_READERS_MAX = 16;
fs_user_mount_t *readers_volume;
fat_file_obj_t *dropped_readers[DROPPED_READERS_MAX];
size_t dropped_readers_count;

bool is_open_reader(const void *block) {
    const auto *o = static_cast<const fat_file_obj_t *>(block);
    return (o->base.type == &kr_type_vfs_fat_fileio || o->base.type == &kr_type_vfs_fat_textio) &&
           o->fp.obj.fs == &readers_volume->fatfs && (o->fp.flag & FILE_WRITE) == 0;
}

void note_dropped_reader(void *block) {
    if (dropped_readers_count < DROPPED_READERS_MAX) {
        dropped_readers[dropped_readers_count++] = static_cast<fat_file_obj_t *>(block);
    }
}

}  // namespace

bool fat_close_dropped_readers(fs_user_mount_t *vfs) {
    readers_volume = vfs;
    dropped_readers_count = 0;
    gc_collect_noting_stack_only(is_open_reader, note_dropped_reader);
    readers_volume = nullptr;
    // Closed outside the collection: a reader's close writes nothing. The
    // objects stay, closed, until nothing names them.
    for (size_t i = 0; i < dropped_readers_count; i++) {
        finalise_close(dropped_readers[i]);
    }
    return dropped_readers_count != 0;
}

bool kr_obj_is_fileio(kr_obj_t file) {
    return kr_obj_is_exact_type(file, &kr_type_vfs_fat_fileio);
}

void fat_file_hand_over(kr_obj_t file) {
    file_of(file)->owned = true;
}

int fat_file_close_owned(kr_obj_t file_in) {
    fat_file_obj_t *file = file_of(file_in);
    file->owned = false;
    if (file->fp.obj.fs == nullptr) {
        return 0;
    }
    // Inside an engine operation the close waits, as a dropped file's does.
    if (fat_engine_busy()) {
        file_obj___del__(file_in);
        return 0;
    }
    kr_obj_t exc;
    int errcode = close_or_drop(file, &exc);
    if (exc != KR_OBJ_NULL) {
        nlr_raise(exc);
    }
    return errcode;
}

kr_obj_t fat_vfs_open(kr_obj_t volume, kr_obj_t path_in, kr_obj_t mode_in) {
    fat_check_engine_free();
    fs_user_mount_t *vfs = KR_OBJ_TO_PTR(volume);
    bool text;
    BYTE bits = parse_mode(kr_obj_str_get_str(mode_in), &text);
    if ((bits & FILE_WRITE) && !filesystem_is_writable_by_python((supervisor_vfs_t *)vfs)) {
        kr_raise_OSError(KR_EROFS);
    }
    const char *path = kr_obj_str_get_str(path_in);
    fat_file_obj_t *o =
        kr_obj_malloc_with_finaliser(fat_file_obj_t, text ? &kr_type_vfs_fat_textio : &kr_type_vfs_fat_fileio);
    std::memset(&o->fp, 0, sizeof(o->fp));
    o->fp.run = true;
    o->holds_lock = false;
    o->owned = false;
    o->volume = volume;
    o->deferred_next = KR_OBJ_NULL;
    if ((bits & FILE_WRITE) && (vfs->blockdev.flags & BDEV_FLAG_CONCURRENT_WRITE_PROTECTION)) {
        if (!filesystem_lock((supervisor_vfs_t *)vfs)) {
            m_free(o);
            kr_raise_OSError(KR_EROFS);
        }
        o->holds_lock = true;
    }
    FRESULT res = fat_call_shared(vfs, [&] { return f_open(&vfs->fatfs, &o->fp, path, bits); });
    if (res != FR_OK) {
        if (o->holds_lock) {
            filesystem_unlock((supervisor_vfs_t *)vfs);
        }
        o->fp.obj.fs = nullptr;
        o->holds_lock = false;
        kr_obj_t exc = fat_take_device_exc(vfs);
        if (exc != KR_OBJ_NULL) {
            nlr_raise(exc);
        }
        kr_obj_t args[2] = {KR_OBJ_NEW_SMALL_INT(fresult_to_errno(res)), path_in};
        nlr_raise(kr_obj_new_exception_args(&kr_type_OSError, 2, args));
    }
    if (bits == FILE_READ) {
        build_fast_seek_map(o);
    }
    if (bits & FILE_OPEN_ALWAYS) {
        f_lseek(&o->fp, o->fp.obj.objsize);
    }
    fat_check(vfs, FR_OK);
    return KR_OBJ_FROM_PTR(o);
}
KR_DEFINE_CONST_FUN_OBJ_3(fat_vfs_open_obj, fat_vfs_open);
