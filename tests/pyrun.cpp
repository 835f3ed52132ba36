// Test runner: runs one Python file in a fresh interpreter run, with the heap
// and frame stack taken from the port heap as on the board, and exits 1 when
// the program ends with an uncaught exception (its traceback printed to
// standard output), 0 otherwise.
//   pyrun [--heap BYTES] [--pystack BYTES] [--port-heap BYTES] [--lib DIR]
//         [--drive[=FLASH]] [--drive-protected]
//         [--flash-strict] [--flash-cut-at N] [--flash-log PATH] FILE.py
// By default the directory of FILE is mounted at "/", read-only, and with
// --lib the directory DIR at "/lib", which sys.path then holds. With --drive
// the board's own drive is mounted at "/" instead, over the flash file FLASH
// (a fresh in-memory flash without one), made with its default files when
// blank; --drive-protected makes it read-only to Python as a host holding it
// would.
// The flash switches are for crash tests: --flash-strict refuses writes over
// programmed bytes, --flash-cut-at N ends the process just before the Nth
// program or erase operation (status 75), --flash-log PATH lists them.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/misc.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/stream.h"

#include "ports/zephyr-fl/supervisor/port.h"
#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "ports/zephyr-fl/supervisor/port_stack.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/krstate.h"
#include "py/krprint.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "rtos/flash.h"
#include "rtos/host.h"
#include "rtos/main_thread.h"
#include "supervisor/shared/filesystem.h"
#include "tests/gfxtest/gfxtest.h"

namespace {

// The board's defaults for the frame stack and the first heap area.
constexpr size_t DEFAULT_PYSTACK = 2048;
constexpr size_t DEFAULT_HEAP = 8192;
// The key that the end of console input reads as.
constexpr int CHAR_CTRL_D = 4;
// Stack kept back below the limit the port reports, as the supervisor does.
constexpr size_t STACK_RESERVE = 1024;

struct Options {
    size_t heap = DEFAULT_HEAP;
    size_t pystack = DEFAULT_PYSTACK;
    size_t port_heap = 0;
    const char *file = nullptr;
    const char *lib = nullptr;
    bool drive = false;
    const char *drive_file = nullptr;
    bool drive_protected = false;
    size_t flash_cut_at = 0;
    bool flash_strict = false;
    const char *flash_log = nullptr;
    std::string source;
    int status = 0;
};

// --- the host folder as the mounted volume ---------------------------------------------
// Until programs run from the drive, the folder of FILE is mounted at "/" and
// made current, so that imports find the modules beside the program; --lib
// mounts a second folder at "/lib". Each is a read-only volume: it lists and
// reports its folder's files and directories in the shapes a FAT volume
// gives them, opens files for reading, and refuses every writing call with
// EROFS, as a protected drive does. A path reaches only files and
// directories inside the folder: ".." stops at its top and a symlink must
// land inside it; anything else is missing (ENOENT).

constexpr int KR_ENOENT = 2;
constexpr int KR_EIO = 5;
constexpr int KR_EACCES = 13;
constexpr int KR_EINVAL = 22;
constexpr int KR_EMFILE = 24;
constexpr int KR_EROFS = 30;
constexpr kr_int_t MODE_DIR = 0x4000;
constexpr kr_int_t MODE_FILE = 0x8000;
constexpr size_t STAT_RESULT_LEN = 10;
constexpr size_t DIR_ENTRY_LEN = 4;

// [root] is the folder's real path. The object itself is constant: code that
// takes every mount for a FAT volume cannot write into it unnoticed.
struct host_vfs_obj_t {
    kr_obj_base_t base;
    const char *root;
};

const host_vfs_obj_t *host_vfs_of(kr_obj_t self_in) {
    return static_cast<const host_vfs_obj_t *>(KR_OBJ_TO_PTR(self_in));
}

// The length of the part that every path inside the folder begins with,
// followed by "/": the whole root, or nothing for the host's "/".
size_t host_top(const host_vfs_obj_t *vfs) {
    return std::strcmp(vfs->root, "/") == 0 ? 0 : std::strlen(vfs->root);
}

// Whether the host path [path] is a file or directory inside [vfs]'s folder
// once its symlinks are followed; its real path in [real] (PATH_MAX bytes)
// and its status in *[st].
bool host_inside(const host_vfs_obj_t *vfs, const char *path, char *real, struct stat *st) {
    size_t top = host_top(vfs);
    if (realpath(path, real) == nullptr || ::stat(real, st) != 0) {
        return false;
    }
    if (std::strncmp(real, vfs->root, top) != 0 || (real[top] != '/' && real[top] != '\0')) {
        return false;
    }
    return S_ISREG(st->st_mode) || S_ISDIR(st->st_mode);
}

// host_inside for the volume path [path], taken from the folder's top
// whether or not it begins with "/": empty and "." components are dropped and
// ".." drops the directory before it; climbing above the top answers false.
// [real] and *[st] also serve as scratch on the way.
bool host_resolve(const host_vfs_obj_t *vfs, const char *path, char *real, struct stat *st) {
    char joined[PATH_MAX];
    size_t top = host_top(vfs);
    size_t len = top;
    std::memcpy(joined, vfs->root, len);
    for (const char *p = path; *p != '\0';) {
        const char *name = p;
        while (*p != '\0' && *p != '/') {
            p++;
        }
        size_t n = (size_t)(p - name);
        if (*p == '/') {
            p++;
        }
        if (n == 0 || (n == 1 && name[0] == '.')) {
            continue;
        }
        if (n == 2 && name[0] == '.' && name[1] == '.') {
            // The component dropped must be a directory, as on a FAT volume.
            joined[len] = '\0';
            if (len == top || !host_inside(vfs, joined, real, st) || !S_ISDIR(st->st_mode)) {
                return false;
            }
            while (joined[--len] != '/') {
            }
            continue;
        }
        if (len + 1 + n >= sizeof(joined)) {
            return false;
        }
        joined[len++] = '/';
        std::memcpy(joined + len, name, n);
        len += n;
    }
    if (len == 0) {
        joined[len++] = '/';
    }
    joined[len] = '\0';
    return host_inside(vfs, joined, real, st);
}

// host_resolve for a method's path object; OSError 2 (ENOENT) when it fails.
void host_lookup(kr_obj_t self_in, kr_obj_t path_in, char *real, struct stat *st) {
    if (!host_resolve(host_vfs_of(self_in), kr_obj_str_get_str(path_in), real, st)) {
        kr_raise_OSError(KR_ENOENT);
    }
}

kr_obj_t host_mode(const struct stat *st) {
    return KR_OBJ_NEW_SMALL_INT(S_ISDIR(st->st_mode) ? MODE_DIR : MODE_FILE);
}

// A FAT directory entry records no size for a directory.
kr_obj_t host_size(const struct stat *st) {
    return kr_obj_new_int_from_ull(S_ISDIR(st->st_mode) ? 0 : (unsigned long long)st->st_size);
}

kr_import_stat_t host_import_stat(void *volume, const char *path) {
    char real[PATH_MAX];
    struct stat st;
    if (!host_resolve(static_cast<const host_vfs_obj_t *>(volume), path, real, &st)) {
        return KR_IMPORT_STAT_NO_EXIST;
    }
    return S_ISDIR(st.st_mode) ? KR_IMPORT_STAT_DIR : KR_IMPORT_STAT_FILE;
}

// --- files: FileIO and TextIOWrapper, read-only ---

struct host_file_obj_t {
    kr_obj_base_t base;
    FILE *f;
};

kr_uint_t host_file_read(kr_obj_t self_in, void *buf, kr_uint_t size, int *errcode) {
    host_file_obj_t *self = KR_OBJ_TO_PTR(self_in);
    if (self->f == nullptr) {
        *errcode = KR_EINVAL;
        return KR_STREAM_ERROR;
    }
    size_t n = std::fread(buf, 1, size, self->f);
    if (n < size && std::ferror(self->f)) {
        *errcode = KR_EIO;
        return KR_STREAM_ERROR;
    }
    return (kr_uint_t)n;
}

// Every file of the volume is open for reading only, as a FAT file opened
// with "r" refuses writes.
kr_uint_t host_file_write(kr_obj_t self_in, const void *buf, kr_uint_t size, int *errcode) {
    (void)buf;
    (void)size;
    host_file_obj_t *self = KR_OBJ_TO_PTR(self_in);
    *errcode = self->f == nullptr ? KR_EINVAL : KR_EACCES;
    return KR_STREAM_ERROR;
}

// Seeks as a FAT file opened for reading does: an unknown whence stays put and
// a position outside the file lands at its end.
void host_file_seek(FILE *f, kr_stream_seek_t *s) {
    struct stat st;
    long long size = fstat(fileno(f), &st) == 0 ? (long long)st.st_size : 0;
    long long pos = std::ftell(f);
    switch (s->whence) {
        case SEEK_SET: pos = s->offset; break;
        case SEEK_CUR: pos += s->offset; break;
        case SEEK_END: pos = size + s->offset; break;
        default: break;
    }
    if (pos < 0 || pos > size) {
        pos = size;
    }
    std::fseek(f, (long)pos, SEEK_SET);
    s->offset = (kr_off_t)pos;
}

kr_uint_t host_file_ioctl(kr_obj_t self_in, kr_uint_t request, uintptr_t arg, int *errcode) {
    host_file_obj_t *self = KR_OBJ_TO_PTR(self_in);
    if (request == KR_STREAM_CLOSE) {
        if (self->f != nullptr) {
            std::fclose(self->f);
            self->f = nullptr;
        }
        return 0;
    }
    if (self->f == nullptr) {
        *errcode = KR_EINVAL;
        return KR_STREAM_ERROR;
    }
    if (request == KR_STREAM_FLUSH) {
        return 0;
    }
    if (request == KR_STREAM_SEEK) {
        host_file_seek(self->f, (kr_stream_seek_t *)arg);
        return 0;
    }
    *errcode = KR_EINVAL;
    return KR_STREAM_ERROR;
}

void host_file_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    (void)kind;
    kr_printf(print, "<io.%q %p>", kr_obj_get_type_qstr(self_in), KR_OBJ_TO_PTR(self_in));
}

const kr_rom_map_elem_t host_file_locals_table[] = {
    KR_STREAM_FILE_METHOD_ROWS,
    {KR_ROM_QSTR(KR_QSTR___del__), KR_ROM_PTR(&kr_stream_close_obj)},
    {KR_ROM_QSTR(KR_QSTR___enter__), KR_ROM_PTR(&kr_identity_obj)},
    {KR_ROM_QSTR(KR_QSTR___exit__), KR_ROM_PTR(&kr_stream___exit___obj)},
};
KR_DEFINE_CONST_DICT(host_file_locals, host_file_locals_table);
const kr_stream_p_t host_fileio_stream_p = {0, host_file_read, host_file_write, host_file_ioctl, 0, 0, 0, 0};
const kr_stream_p_t host_textio_stream_p = {0, host_file_read, host_file_write, host_file_ioctl, 1, 0, 0, 0};
KR_DEFINE_CONST_OBJ_TYPE(host_fileio_type, KR_QSTR_FileIO, KR_TF_ITER_LINES, KR_SLOT(print, host_file_print),
                         KR_SLOT(protocol, &host_fileio_stream_p),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&host_file_locals));
KR_DEFINE_CONST_OBJ_TYPE(host_textio_type, KR_QSTR_TextIOWrapper, KR_TF_ITER_LINES, KR_SLOT(print, host_file_print),
                         KR_SLOT(protocol, &host_textio_stream_p),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&host_file_locals));

// --- the volume's methods ---

kr_obj_t host_vfs_open(kr_obj_t self_in, kr_obj_t path_in, kr_obj_t mode_in) {
    bool text;
    if (fat_parse_mode(kr_obj_str_get_str(mode_in), &text) & FILE_WRITE) {
        kr_raise_OSError(KR_EROFS);
    }
    char real[PATH_MAX];
    struct stat st;
    if (!host_resolve(host_vfs_of(self_in), kr_obj_str_get_str(path_in), real, &st) || !S_ISREG(st.st_mode)) {
        kr_raise_OSError_errno_str(KR_ENOENT, path_in);
    }
    host_file_obj_t *o = kr_obj_malloc_with_finaliser(host_file_obj_t, text ? &host_textio_type : &host_fileio_type);
    o->f = std::fopen(real, "rb");
    // Out of descriptors: as on the drive, files the program dropped are
    // collected, and closed, before the open is tried again.
    if (o->f == nullptr && errno == EMFILE) {
        gc_collect();
        o->f = std::fopen(real, "rb");
    }
    if (o->f == nullptr) {
        int err = errno == EMFILE ? KR_EMFILE : KR_ENOENT;
        m_free(o);
        kr_raise_OSError_errno_str(err, path_in);
    }
    return KR_OBJ_FROM_PTR(o);
}
KR_DEFINE_CONST_FUN_OBJ_3(host_vfs_open_obj, host_vfs_open);

// scandir's list of a directory, given back on every path out of ilistdir.
struct host_dir_list_t {
    nlr_jump_callback_node_t callback;
    struct dirent **names;
    int n;
};

void host_dir_list_free(void *ctx) {
    auto *list = static_cast<host_dir_list_t *>(ctx);
    for (int i = 0; i < list->n; i++) {
        std::free(list->names[i]);
    }
    std::free(list->names);
}

int host_not_dots(const struct dirent *e) {
    return std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
}

// Names in byte order, so that a listing is the same on every host.
int host_by_name(const struct dirent **a, const struct dirent **b) {
    return std::strcmp((*a)->d_name, (*b)->d_name);
}

// ilistdir([path]): an iterator of (name, mode, 0, size) for each file and
// directory inside the folder; names as bytes for a bytes path.
kr_obj_t host_vfs_ilistdir(size_t n_args, const kr_obj_t *args) {
    kr_obj_t path_in = n_args == 2 ? args[1] : KR_OBJ_NEW_QSTR(KR_QSTR_);
    bool is_str = !kr_obj_is_type(path_in, &kr_type_bytes);
    char real[PATH_MAX];
    struct stat st;
    host_lookup(args[0], path_in, real, &st);
    host_dir_list_t list = {{nullptr, nullptr}, nullptr, 0};
    int n = S_ISDIR(st.st_mode) ? scandir(real, &list.names, host_not_dots, host_by_name) : -1;
    if (n < 0) {
        kr_raise_OSError(KR_ENOENT);
    }
    list.n = n;
    nlr_push_jump_callback(&list.callback, host_dir_list_free);
    kr_obj_t entries = kr_obj_new_list(0, nullptr);
    for (int i = 0; i < n; i++) {
        const char *name = list.names[i]->d_name;
        char path[PATH_MAX];
        char entry_real[PATH_MAX];
        if (std::snprintf(path, sizeof(path), "%s/%s", real, name) >= (int)sizeof(path) ||
            !host_inside(host_vfs_of(args[0]), path, entry_real, &st)) {
            continue;
        }
        size_t len = std::strlen(name);
        kr_obj_t items[DIR_ENTRY_LEN] = {
            is_str ? kr_obj_new_str(name, len) : kr_obj_new_bytes((const uint8_t *)name, len), host_mode(&st),
            KR_OBJ_NEW_SMALL_INT(0), host_size(&st)};
        kr_obj_list_append(entries, kr_obj_new_tuple(DIR_ENTRY_LEN, items));
    }
    nlr_pop_jump_callback(true);
    return kr_getiter(entries, nullptr);
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(host_vfs_ilistdir_obj, 1, 2, host_vfs_ilistdir);

// stat(path): (mode, 0, 0, 0, 0, 0, size, mtime, mtime, mtime).
kr_obj_t host_vfs_stat(kr_obj_t self_in, kr_obj_t path_in) {
    char real[PATH_MAX];
    struct stat st;
    host_lookup(self_in, path_in, real, &st);
    kr_obj_t t = kr_obj_new_int_from_ll((long long)st.st_mtime);
    kr_obj_t zero = KR_OBJ_NEW_SMALL_INT(0);
    kr_obj_t items[STAT_RESULT_LEN] = {host_mode(&st), zero, zero, zero, zero, zero, host_size(&st), t, t, t};
    return kr_obj_new_tuple(STAT_RESULT_LEN, items);
}
KR_DEFINE_CONST_FUN_OBJ_2(host_vfs_stat_obj, host_vfs_stat);

// statvfs(path): the figures of the host filesystem holding the folder, in
// the places a FAT volume puts its own; the path is not looked at.
kr_obj_t host_vfs_statvfs(kr_obj_t self_in, kr_obj_t path_in) {
    (void)path_in;
    struct statvfs sv;
    if (::statvfs(host_vfs_of(self_in)->root, &sv) != 0) {
        kr_raise_OSError(KR_EIO);
    }
    kr_obj_t bsize = kr_obj_new_int_from_ull(sv.f_frsize);
    kr_obj_t zero = KR_OBJ_NEW_SMALL_INT(0);
    kr_obj_t items[STAT_RESULT_LEN] = {bsize, bsize, kr_obj_new_int_from_ull(sv.f_blocks),
                                       kr_obj_new_int_from_ull(sv.f_bfree), kr_obj_new_int_from_ull(sv.f_bavail),
                                       zero, zero, zero, zero, kr_obj_new_int_from_ull(sv.f_namemax)};
    return kr_obj_new_tuple(STAT_RESULT_LEN, items);
}
KR_DEFINE_CONST_FUN_OBJ_2(host_vfs_statvfs_obj, host_vfs_statvfs);

// mkdir, rmdir, remove, rename and utime: refused, as on a protected volume.
kr_obj_t host_vfs_refuse_write(size_t n_args, const kr_obj_t *args) {
    (void)n_args;
    (void)args;
    kr_raise_OSError(KR_EROFS);
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(host_vfs_refuse_write_obj, 2, 3, host_vfs_refuse_write);

const kr_rom_map_elem_t host_vfs_locals_table[] = {
    {KR_ROM_QSTR(KR_QSTR_open), KR_ROM_PTR(&host_vfs_open_obj)},
    {KR_ROM_QSTR(KR_QSTR_ilistdir), KR_ROM_PTR(&host_vfs_ilistdir_obj)},
    {KR_ROM_QSTR(KR_QSTR_mkdir), KR_ROM_PTR(&host_vfs_refuse_write_obj)},
    {KR_ROM_QSTR(KR_QSTR_rmdir), KR_ROM_PTR(&host_vfs_refuse_write_obj)},
    {KR_ROM_QSTR(KR_QSTR_remove), KR_ROM_PTR(&host_vfs_refuse_write_obj)},
    {KR_ROM_QSTR(KR_QSTR_rename), KR_ROM_PTR(&host_vfs_refuse_write_obj)},
    {KR_ROM_QSTR(KR_QSTR_stat), KR_ROM_PTR(&host_vfs_stat_obj)},
    {KR_ROM_QSTR(KR_QSTR_statvfs), KR_ROM_PTR(&host_vfs_statvfs_obj)},
    {KR_ROM_QSTR(KR_QSTR_utime), KR_ROM_PTR(&host_vfs_refuse_write_obj)},
};
KR_DEFINE_CONST_DICT(host_vfs_locals, host_vfs_locals_table);
const kr_vfs_proto_t host_vfs_proto = {KR_QSTR_protocol_vfs, host_import_stat};
KR_DEFINE_CONST_OBJ_TYPE(host_vfs_type, KR_QSTR_VfsHost, 0, KR_SLOT(protocol, &host_vfs_proto),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&host_vfs_locals));

// --- mounting ---

char host_root_path[PATH_MAX];
char host_lib_path[PATH_MAX];
constinit const host_vfs_obj_t host_root_vfs = {{&host_vfs_type}, host_root_path};
constinit const host_vfs_obj_t host_lib_vfs = {{&host_vfs_type}, host_lib_path};
kr_vfs_mount_t host_mount = {"/", 1, 0, nullptr};
kr_vfs_mount_t host_lib_mount = {"/lib", 4, 0, &host_mount};

// Fills [root] (PATH_MAX bytes) with the real path of the host folder [dir];
// false when [dir] is no folder.
bool host_folder(const char *dir, char *root) {
    struct stat st;
    return realpath(dir, root) != nullptr && ::stat(root, &st) == 0 && S_ISDIR(st.st_mode);
}

// The folders of FILE and of --lib; false, with a message, when one is missing.
bool host_folders_init(const char *file, const char *lib) {
    const char *slash = std::strrchr(file, '/');
    std::string dir = slash == nullptr ? "." : slash == file ? "/" : std::string(file, slash - file);
    if (!host_folder(dir.c_str(), host_root_path)) {
        std::fprintf(stderr, "pyrun: cannot mount the folder %s\n", dir.c_str());
        return false;
    }
    if (lib != nullptr && !host_folder(lib, host_lib_path)) {
        std::fprintf(stderr, "pyrun: cannot mount the folder %s\n", lib);
        return false;
    }
    return true;
}

void mount_host_directory(bool with_lib) {
    host_mount.obj = KR_OBJ_FROM_PTR(&host_root_vfs);
    host_lib_mount.obj = KR_OBJ_FROM_PTR(&host_lib_vfs);
    KR_STATE_VM(vfs_mount_table) = with_lib ? &host_lib_mount : &host_mount;
    KR_STATE_VM(vfs_cur) = &host_mount;
    // sys.path is the program's folder, then /lib as on the drive.
    kr_obj_t path = kr_obj_new_list(0, nullptr);
    kr_obj_list_append(path, KR_OBJ_NEW_QSTR(KR_QSTR_));
    if (with_lib) {
        kr_obj_list_append(path, KR_OBJ_NEW_QSTR(KR_QSTR__slash_lib));
    }
    KR_STATE_VM(sys_mutable)[0] = path;
}

// --- the board's drive at "/" --------------------------------------------------------------
// As the supervisor leaves it for programs: concurrent write protection on,
// not writable by a host unless asked.

bool mount_drive(const Options *opt) {
    if (opt->drive_file != nullptr && rtos_flash_attach_file(opt->drive_file) != 0) {
        std::fprintf(stderr, "pyrun: cannot use the flash file %s\n", opt->drive_file);
        return false;
    }
    if (opt->flash_log != nullptr && rtos_flash_log_operations(opt->flash_log) != 0) {
        std::fprintf(stderr, "pyrun: cannot write the flash log %s\n", opt->flash_log);
        return false;
    }
    rtos_flash_set_strict(opt->flash_strict);
    rtos_flash_cut_power_at(opt->flash_cut_at, RTOS_FLASH_CUT_EXIT);
    if (!filesystem_init(true, false)) {
        std::fprintf(stderr, "pyrun: the drive cannot be mounted\n");
        return false;
    }
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(opt->drive_protected);
    kr_obj_t path = kr_obj_new_list(0, nullptr);
    kr_obj_list_append(path, KR_OBJ_NEW_QSTR(KR_QSTR_));
    kr_obj_list_append(path, KR_OBJ_NEW_QSTR(KR_QSTR__slash_lib));
    KR_STATE_VM(sys_mutable)[0] = path;
    return true;
}

bool read_file(const char *path, std::string *out) {
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
        out->append(buf, n);
    }
    std::fclose(f);
    return true;
}

// Parses, compiles and runs the source as __main__.
void run_source(Options *opt) {
    const char *name = std::strrchr(opt->file, '/');
    name = name ? name + 1 : opt->file;
    qstr source_name = qstr_from_str(name);
    kr_lexer_t *lex = kr_lexer_new_from_str_len(source_name, opt->source.data(), opt->source.size(), 0);
    kr_parse_tree_t tree = kr_parse(lex, KR_PARSE_FILE_INPUT);
    kr_obj_t fun = kr_compile(&tree, source_name, false);
    kr_call_function_0(fun);
}

int run_main(void *arg) {
    auto *opt = static_cast<Options *>(arg);
    if (opt->port_heap != 0) {
        port_heap_set_region_size(opt->port_heap);
    }
    port_heap_init();
    // The 1 ms tick, which drives the background work of displays.
    port_tick_init();
    kr_stack_ctrl_init();
    char *top = (char *)port_stack_get_top();
    kr_stack_set_top(top);
    kr_stack_set_limit((kr_uint_t)(top - (char *)port_stack_get_limit()) - STACK_RESERVE);
    auto *pystack = (uint8_t *)port_malloc(opt->pystack, false);
    auto *heap = (uint8_t *)port_malloc(opt->heap, false);
    if (pystack == nullptr || heap == nullptr) {
        std::fprintf(stderr, "pyrun: the port heap cannot hold the frame stack and heap\n");
        return 2;
    }
    kr_pystack_init(pystack, pystack + opt->pystack);
    gc_init(heap, heap + opt->heap);
    kr_init();
    gfxtest_register();

    if (opt->drive && !mount_drive(opt)) {
        return 2;
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        if (!opt->drive) {
            mount_host_directory(opt->lib != nullptr);
        }
        run_source(opt);
        nlr_pop();
    } else {
        kr_obj_print_exception_guarded(&kr_plat_print, (kr_obj_t)(uintptr_t)nlr.ret_val);
        opt->status = 1;
    }
    if (opt->drive) {
        filesystem_flush();
    }
    KR_STATE_VM(vfs_mount_table) = nullptr;
    KR_STATE_VM(vfs_cur) = nullptr;
    qstr_reset();
    gc_deinit();
    port_free(heap);
    port_free(pystack);
    return opt->status;
}

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: pyrun [--heap BYTES] [--pystack BYTES] [--port-heap BYTES] [--lib DIR] [--drive[=FLASH]] "
                 "[--drive-protected] [--flash-strict] [--flash-cut-at N] [--flash-log PATH] FILE.py\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char **argv) {
    Options opt;
    for (int i = 1; i < argc; i++) {
        auto size_arg = [&](size_t *dst) {
            if (i + 1 >= argc) {
                usage();
            }
            *dst = std::strtoull(argv[++i], nullptr, 0);
        };
        if (std::strcmp(argv[i], "--heap") == 0) {
            size_arg(&opt.heap);
        } else if (std::strcmp(argv[i], "--pystack") == 0) {
            size_arg(&opt.pystack);
        } else if (std::strcmp(argv[i], "--port-heap") == 0) {
            size_arg(&opt.port_heap);
        } else if (std::strcmp(argv[i], "--lib") == 0 && i + 1 < argc) {
            opt.lib = argv[++i];
        } else if (std::strcmp(argv[i], "--drive") == 0) {
            opt.drive = true;
        } else if (std::strncmp(argv[i], "--drive=", 8) == 0) {
            opt.drive = true;
            opt.drive_file = argv[i] + 8;
        } else if (std::strcmp(argv[i], "--drive-protected") == 0) {
            opt.drive = true;
            opt.drive_protected = true;
        } else if (std::strcmp(argv[i], "--flash-strict") == 0) {
            opt.flash_strict = true;
        } else if (std::strcmp(argv[i], "--flash-cut-at") == 0) {
            size_arg(&opt.flash_cut_at);
        } else if (std::strcmp(argv[i], "--flash-log") == 0 && i + 1 < argc) {
            opt.flash_log = argv[++i];
        } else if (argv[i][0] == '-' || opt.file != nullptr) {
            usage();
        } else {
            opt.file = argv[i];
        }
    }
    // The drive has its own /lib.
    if (opt.file == nullptr || (opt.drive && opt.lib != nullptr)) {
        usage();
    }
    if (!read_file(opt.file, &opt.source)) {
        std::fprintf(stderr, "pyrun: cannot read %s\n", opt.file);
        return 2;
    }
    if (!opt.drive && !host_folders_init(opt.file, opt.lib)) {
        return 2;
    }
    // The console line is the process's standard input and output, sleeps
    // take no real time, and the end of input reads as Ctrl-D.
    rtos_host_init(false);
    rtos_host_set_eof_byte(CHAR_CTRL_D);
    return rtos_run_main_thread(run_main, &opt);
}
