// The portable half of the os module: absolute paths against the current
// directory and the status query routed to the volume that holds the path.
#include "shared-bindings/os/__init__.h"

#include <cstring>

#include "extmod/vfs.h"
#include "py/gc.h"
#include "py/krstate.h"
#include "py/misc.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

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
    const char *abs_path = common_hal_os_path_abspath(path);
    const char *inner;
    kr_vfs_mount_t *vfs = kr_vfs_lookup_path(abs_path, &inner);
    if (vfs == KR_VFS_AT_ROOT) {
        kr_obj_tuple_t *t = KR_OBJ_TO_PTR(kr_obj_new_tuple(STAT_RESULT_LEN, nullptr));
        t->items[0] = KR_OBJ_NEW_SMALL_INT(STAT_MODE_DIR);
        for (size_t i = 1; i < STAT_RESULT_LEN; i++) {
            t->items[i] = KR_OBJ_NEW_SMALL_INT(0);
        }
        return KR_OBJ_FROM_PTR(t);
    }
    kr_obj_t arg = vfs == KR_VFS_NO_MOUNT ? KR_OBJ_NULL : kr_obj_new_str(inner, std::strlen(inner));
    return kr_vfs_proxy_call(vfs, KR_QSTR_stat, 1, &arg);
}
