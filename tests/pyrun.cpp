// Test runner: runs one Python file in a fresh interpreter run, with the heap
// and frame stack taken from the port heap as on the board, and exits 1 when
// the program ends with an uncaught exception (its traceback printed to
// standard output), 0 otherwise.
//   pyrun [--heap BYTES] [--pystack BYTES] [--port-heap BYTES]
//         [--drive[=FLASH]] [--drive-protected]
//         [--flash-strict] [--flash-cut-at N] [--flash-log PATH] FILE.py
// By default the directory of FILE is mounted at "/". With --drive the board's
// own drive is mounted there instead, over the flash file FLASH (a fresh
// in-memory flash without one), made with its default files when blank;
// --drive-protected makes it read-only to Python as a host holding it would.
// The flash switches are for crash tests: --flash-strict refuses writes over
// programmed bytes, --flash-cut-at N ends the process just before the Nth
// program or erase operation (status 75), --flash-log PATH lists them.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "extmod/vfs.h"
#include "py/objlist.h"
#include "py/objstr.h"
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
    bool drive = false;
    const char *drive_file = nullptr;
    bool drive_protected = false;
    size_t flash_cut_at = 0;
    bool flash_strict = false;
    const char *flash_log = nullptr;
    std::string source;
    int status = 0;
};

// --- the host directory as the mounted volume --------------------------------------------
// Until programs run from the drive, the directory of FILE is mounted at "/"
// and made current, so that imports find the modules beside the program.

std::string g_root;

std::string host_path(const char *path) {
    while (*path == '/') {
        path++;
    }
    return g_root + "/" + path;
}

struct host_file_obj_t {
    kr_obj_base_t base;
    FILE *f;
};

kr_uint_t host_file_read(kr_obj_t self_in, void *buf, kr_uint_t size, int *errcode) {
    host_file_obj_t *self = KR_OBJ_TO_PTR(self_in);
    if (self->f == nullptr) {
        *errcode = 9;  // EBADF
        return KR_STREAM_ERROR;
    }
    return (kr_uint_t)std::fread(buf, 1, size, self->f);
}

kr_uint_t host_file_ioctl(kr_obj_t self_in, kr_uint_t request, uintptr_t arg, int *errcode) {
    host_file_obj_t *self = KR_OBJ_TO_PTR(self_in);
    if (request == KR_STREAM_SEEK && self->f != nullptr) {
        // Readers of files beside the program (image files) seek as on the drive.
        auto *s = (kr_stream_seek_t *)arg;
        if (std::fseek(self->f, s->offset, s->whence) != 0) {
            *errcode = 22;  // EINVAL
            return KR_STREAM_ERROR;
        }
        s->offset = (kr_off_t)std::ftell(self->f);
        return 0;
    }
    if (request == KR_STREAM_CLOSE) {
        if (self->f != nullptr) {
            std::fclose(self->f);
            self->f = nullptr;
        }
        return 0;
    }
    *errcode = 22;  // EINVAL
    return KR_STREAM_ERROR;
}

const kr_stream_p_t host_file_stream_p = {0, host_file_read, nullptr, host_file_ioctl, 0, 0, 0, 0};
KR_DEFINE_CONST_OBJ_TYPE(host_file_type, KR_QSTR_FileIO, 0, KR_SLOT(protocol, &host_file_stream_p));

kr_import_stat_t host_import_stat(void *volume, const char *path) {
    (void)volume;
    struct stat st;
    if (::stat(host_path(path).c_str(), &st) != 0) {
        return KR_IMPORT_STAT_NO_EXIST;
    }
    return S_ISDIR(st.st_mode) ? KR_IMPORT_STAT_DIR : KR_IMPORT_STAT_FILE;
}

kr_obj_t host_vfs_open(kr_obj_t self, kr_obj_t path, kr_obj_t mode) {
    (void)self;
    (void)mode;
    FILE *f = std::fopen(host_path(kr_obj_str_get_str(path)).c_str(), "rb");
    if (f == nullptr) {
        kr_raise_OSError(2);  // ENOENT
    }
    host_file_obj_t *o = kr_obj_malloc(host_file_obj_t, &host_file_type);
    o->f = f;
    return KR_OBJ_FROM_PTR(o);
}
KR_DEFINE_CONST_FUN_OBJ_3(host_vfs_open_obj, host_vfs_open);

const kr_rom_map_elem_t host_vfs_locals_table[] = {
    {KR_ROM_QSTR(KR_QSTR_open), KR_ROM_PTR(&host_vfs_open_obj)},
};
KR_DEFINE_CONST_DICT(host_vfs_locals, host_vfs_locals_table);
const kr_vfs_proto_t host_vfs_proto = {KR_QSTR_protocol_vfs, host_import_stat};
KR_DEFINE_CONST_OBJ_TYPE(host_vfs_type, KR_QSTR_VfsHost, 0, KR_SLOT(protocol, &host_vfs_proto),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&host_vfs_locals));
constinit const kr_obj_base_t host_vfs_obj = {&host_vfs_type};
kr_vfs_mount_t host_mount = {"/", 1, 0, nullptr};

void mount_host_directory(const char *file) {
    const char *slash = std::strrchr(file, '/');
    g_root = slash ? std::string(file, slash - file) : std::string(".");
    host_mount.obj = KR_OBJ_FROM_PTR(&host_vfs_obj);
    KR_STATE_VM(vfs_mount_table) = &host_mount;
    KR_STATE_VM(vfs_cur) = &host_mount;
    // sys.path is the program's directory only.
    kr_obj_t path = kr_obj_new_list(0, nullptr);
    kr_obj_list_append(path, KR_OBJ_NEW_QSTR(KR_QSTR_));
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
            mount_host_directory(opt->file);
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
                 "usage: pyrun [--heap BYTES] [--pystack BYTES] [--port-heap BYTES] [--drive[=FLASH]] "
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
    if (opt.file == nullptr) {
        usage();
    }
    if (!read_file(opt.file, &opt.source)) {
        std::fprintf(stderr, "pyrun: cannot read %s\n", opt.file);
        return 2;
    }
    // The console line is the process's standard input and output, sleeps
    // take no real time, and the end of input reads as Ctrl-D.
    rtos_host_init(false);
    rtos_host_set_eof_byte(CHAR_CTRL_D);
    return rtos_run_main_thread(run_main, &opt);
}
