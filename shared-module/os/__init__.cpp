// The portable half of the os module: absolute paths against the current
// directory, and each operation routed to the volume that holds its path
// (the few paths that name the root above all mounts are answered here).
#include "shared-bindings/os/__init__.h"

#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "lib/oofatfs/diskio.h"
#include "py/gc.h"
#include "py/krstate.h"
#include "py/misc.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objlist.h"
#include "py/runtime.h"
#include "supervisor/shared/background_callback.h"

namespace {

// True when [p] holds a ".." component: a slash and two dots followed by a
// slash or the end.
bool has_dotdot_component(const char *p) {
    for (const char *s = std::strstr(p, "/.."); s != nullptr; s = std::strstr(s + 1, "/..")) {
        if (s[3] == '/' || s[3] == '\0') {
            return true;
        }
    }
    return false;
}

// Drops "." components and each ".." with the component before it, in place,
// in one pass. Output never runs ahead of input, and a component's text is
// judged where it was just copied to, which is its text before rewriting.
void resolve_dots(char *path, size_t len) {
    // One entry per kept component (the output position after its separator or
    // terminator); the number of "/" plus the last component bounds the depth.
    size_t n_sep = 0;
    for (size_t i = 0; i < len; i++) {
        n_sep += path[i] == '/';
    }
    size_t *stack = m_new(size_t, n_sep + 1);
    size_t depth = 0;
    size_t out = 0;
    size_t comp = 0;  // output position where the current component starts
    for (size_t i = 0; i <= len; i++) {
        char c = path[i];
        path[out++] = c;
        if (c != '/' && c != '\0') {
            continue;
        }
        size_t comp_len = out - 1 - comp;
        if (comp_len == 1 && path[comp] == '.') {
            out = stack[depth - 1];
        } else if (comp_len == 2 && path[comp] == '.' && path[comp + 1] == '.') {
            if (depth > 1) {
                depth--;
            }
            out = stack[depth - 1];
        } else {
            stack[depth++] = out;
        }
        comp = out;
    }
    // A kept last component copied the terminator; a dropped one left the
    // output just after a separator.
    if (path[out - 1] != '\0') {
        path[out] = '\0';
    }
    m_del(size_t, stack, n_sep + 1);
}

constexpr kr_int_t STAT_MODE_DIR = 0x4000;
constexpr size_t STAT_RESULT_LEN = 10;
constexpr int KR_EPERM = 1;
constexpr int KR_EEXIST = 17;
// The last item of statvfs when no volume answers: the longest name.
constexpr kr_int_t STATVFS_NAMEMAX_NO_VOLUME = 96;

// A 10-tuple whose first item is [first], the last [last] and the rest 0.
kr_obj_t ten_tuple(kr_int_t first, kr_int_t last) {
    kr_obj_tuple_t *t = KR_OBJ_TO_PTR(kr_obj_new_tuple(STAT_RESULT_LEN, nullptr));
    for (size_t i = 0; i < STAT_RESULT_LEN; i++) {
        t->items[i] = KR_OBJ_NEW_SMALL_INT(0);
    }
    t->items[0] = KR_OBJ_NEW_SMALL_INT(first);
    t->items[STAT_RESULT_LEN - 1] = KR_OBJ_NEW_SMALL_INT(last);
    return KR_OBJ_FROM_PTR(t);
}

// The mount holding [path] and, on a mount, the inner path as a new str
// (None otherwise); [strip_slash] drops trailing "/" from the inner path
// while it is longer than one character.
kr_vfs_mount_t *lookup(const char *path, kr_obj_t *path_out, bool strip_slash) {
    const char *inner;
    *path_out = kr_const_none;
    kr_vfs_mount_t *vfs = kr_vfs_lookup_path(path, &inner);
    if (vfs != KR_VFS_AT_ROOT && vfs != KR_VFS_NO_MOUNT) {
        size_t len = std::strlen(inner);
        while (strip_slash && len > 1 && inner[len - 1] == '/') {
            len--;
        }
        *path_out = kr_obj_new_str(inner, len);
    }
    return vfs;
}

kr_vfs_mount_t *lookup_path(const char *path, kr_obj_t *path_out) {
    return lookup(path, path_out, false);
}

kr_vfs_mount_t *lookup_dir_path(const char *path, kr_obj_t *path_out) {
    return lookup(path, path_out, true);
}

// The first entry of the table whose mount path is "/", or null.
kr_vfs_mount_t *root_mount() {
    for (kr_vfs_mount_t *vfs = KR_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        if (vfs->len == 1) {
            return vfs;
        }
    }
    return nullptr;
}

// The root marker stands for the root mount with the inner path "/"; EPERM
// (through the proxy call) when there is none.
kr_vfs_mount_t *root_as_mount(kr_vfs_mount_t *vfs, kr_obj_t *path_out) {
    if (vfs != KR_VFS_AT_ROOT) {
        return vfs;
    }
    *path_out = KR_OBJ_NEW_QSTR(KR_QSTR__slash_);
    return root_mount();
}

// Makes [path] absolute and forwards [method] to the volume with the inner
// path as its only argument.
kr_obj_t forward_abs(const char *path, qstr method, bool dir_path) {
    kr_obj_t inner;
    kr_vfs_mount_t *vfs = lookup(common_hal_os_path_abspath(path), &inner, dir_path);
    return kr_vfs_proxy_call(vfs, method, 1, &inner);
}

}  // namespace

const char *common_hal_os_path_abspath(const char *path) {
    const char *base = "";
    if (path[0] != '/') {
        if (KR_STATE_VM(cwd_path) == nullptr) {
            char *root = (char *)gc_alloc(2, 0);
            if (root == nullptr) {
                m_malloc_fail(2);
            }
            std::memcpy(root, "/", 2);
            KR_STATE_VM(cwd_path) = root;
        }
        base = KR_STATE_VM(cwd_path);
    }
    size_t base_len = std::strlen(base);
    size_t path_len = std::strlen(path);
    size_t n = base_len + path_len + 2;
    char *joined = (char *)gc_alloc(n, 0);
    if (joined == nullptr) {
        m_malloc_fail(n);
    }
    size_t len = 0;
    std::memcpy(joined, base, base_len);
    len += base_len;
    if (base_len > 0 && base[base_len - 1] != '/') {
        joined[len++] = '/';
    }
    std::memcpy(joined + len, path, path_len + 1);
    len += path_len;
    if (has_dotdot_component(joined)) {
        resolve_dots(joined, len);
    }
    return joined;
}

kr_obj_t common_hal_os_stat(const char *path) {
    kr_obj_t inner;
    kr_vfs_mount_t *vfs = lookup_path(common_hal_os_path_abspath(path), &inner);
    if (vfs == KR_VFS_AT_ROOT) {
        return ten_tuple(STAT_MODE_DIR, 0);
    }
    return kr_vfs_proxy_call(vfs, KR_QSTR_stat, 1, &inner);
}

void common_hal_os_chdir(const char *path) {
    const char *abs_path = common_hal_os_path_abspath(path);
    kr_obj_t inner;
    kr_vfs_mount_t *vfs = lookup_dir_path(abs_path, &inner);
    if (vfs == KR_VFS_AT_ROOT) {
        vfs = root_mount();
        if (vfs != nullptr) {
            kr_obj_t root = KR_OBJ_NEW_QSTR(KR_QSTR__slash_);
            kr_vfs_proxy_call(vfs, KR_QSTR_chdir, 1, &root);
        }
    } else {
        kr_vfs_proxy_call(vfs, KR_QSTR_chdir, 1, &inner);
    }
    KR_STATE_VM(cwd_path) = const_cast<char *>(abs_path);
    KR_STATE_VM(vfs_cur) = vfs;
}

kr_obj_t common_hal_os_getcwd(void) {
    const char *cwd = KR_STATE_VM(cwd_path);
    if (cwd == nullptr) {
        return KR_OBJ_NEW_QSTR(KR_QSTR__slash_);
    }
    return kr_obj_new_str(cwd, std::strlen(cwd));
}

kr_obj_t common_hal_os_listdir(const char *path) {
    kr_obj_t inner;
    kr_vfs_mount_t *vfs = root_as_mount(lookup_dir_path(common_hal_os_path_abspath(path), &inner), &inner);
    kr_obj_t iter = kr_vfs_proxy_call(vfs, KR_QSTR_ilistdir, 1, &inner);
    kr_obj_t list = kr_obj_new_list(0, nullptr);
    for (kr_obj_t entry; (entry = kr_iternext(iter)) != KR_OBJ_NULL;) {
        kr_obj_list_append(list, kr_obj_subscr(entry, KR_OBJ_NEW_SMALL_INT(0), KR_OBJ_MARKER));
        background_callback_run_all();
    }
    return list;
}

void common_hal_os_mkdir(const char *path) {
    kr_obj_t inner;
    kr_vfs_mount_t *vfs = lookup_dir_path(common_hal_os_path_abspath(path), &inner);
    if (vfs == KR_VFS_AT_ROOT || (vfs != KR_VFS_NO_MOUNT && std::strcmp(kr_obj_str_get_str(inner), "/") == 0)) {
        kr_raise_OSError(KR_EEXIST);
    }
    kr_vfs_proxy_call(vfs, KR_QSTR_mkdir, 1, &inner);
}

void common_hal_os_remove(const char *path) {
    forward_abs(path, KR_QSTR_remove, false);
}

void common_hal_os_rmdir(const char *path) {
    forward_abs(path, KR_QSTR_rmdir, true);
}

void common_hal_os_rename(const char *old_path, const char *new_path) {
    kr_obj_t args[2];
    kr_vfs_mount_t *old_vfs = lookup_path(old_path, &args[0]);
    kr_vfs_mount_t *new_vfs = lookup_path(new_path, &args[1]);
    if (old_vfs != new_vfs) {
        kr_raise_OSError(KR_EPERM);
    }
    kr_vfs_proxy_call(old_vfs, KR_QSTR_rename, 2, args);
}

kr_obj_t common_hal_os_statvfs(const char *path) {
    kr_obj_t inner;
    kr_vfs_mount_t *vfs = root_as_mount(lookup_path(common_hal_os_path_abspath(path), &inner), &inner);
    if (vfs == nullptr) {
        return ten_tuple(0, STATVFS_NAMEMAX_NO_VOLUME);
    }
    return kr_vfs_proxy_call(vfs, KR_QSTR_statvfs, 1, &inner);
}

void common_hal_os_utime(const char *path, kr_obj_t times) {
    kr_obj_t args[2];
    kr_vfs_mount_t *vfs = lookup_path(common_hal_os_path_abspath(path), &args[0]);
    args[1] = times;
    kr_vfs_proxy_call(vfs, KR_QSTR_utime, 2, args);
}

void common_hal_os_sync(void) {
    for (kr_vfs_mount_t *vfs = KR_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        // A volume of another kind (the test runner's host folder) has no disk.
        if (!kr_obj_is_type(vfs->obj, &kr_fat_vfs_type)) {
            continue;
        }
        auto *volume = (fs_user_mount_t *)KR_OBJ_TO_PTR(vfs->obj);
        disk_ioctl(volume, DISK_CTRL_SYNC, nullptr);
        // The results are ignored, an exception of the device included.
        fat_take_device_exc(volume);
    }
}
