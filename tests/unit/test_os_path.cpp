// Absolute paths, the status query through the mount table, and the binding
// utilities built on it (path_exists, raise_deinited_error).
#include <cstring>
#include <string>
#include <vector>

#include "extmod/vfs.h"
#include "py/krstate.h"
#include "runtime_fixture.h"
#include "shared-bindings/os/__init__.h"
#include "shared-bindings/util.h"

namespace {

// A volume whose stat knows one directory and one file and records the inner
// paths it was asked for; anything else is ENOENT.
std::vector<std::string> stat_asked;

kr_obj_t fake_stat(kr_obj_t self, kr_obj_t path) {
    (void)self;
    std::string p = kr_obj_str_get_str(path);
    // The path is recorded before the lookup can raise, so a query for a missing file shows up in
    // the list as well.
    stat_asked.push_back(p);
    // Mode 0 doubles as the mark for an unknown path; 0x4000 is the directory bit and 0x8000 the
    // regular file bit of a stat mode.
    kr_int_t mode = p == "/dir" ? 0x4000 : p == "/dir/file.txt" ? 0x8000 : 0;
    if (mode == 0) {
        kr_raise_OSError(2);
    }
    kr_obj_t items[10] = {KR_OBJ_NEW_SMALL_INT(mode)};
    // The initializer leaves items 1 to 9 as zero words, which are KR_OBJ_NULL and not the integer
    // 0, so each one is filled with a real small int.
    for (int i = 1; i < 10; i++) {
        items[i] = KR_OBJ_NEW_SMALL_INT(0);
    }
    return kr_obj_new_tuple(10, items);
}
KR_DEFINE_CONST_FUN_OBJ_2(fake_stat_obj, fake_stat);
const kr_rom_map_elem_t fake_locals_table[] = {
    {KR_ROM_QSTR(KR_QSTR_stat), KR_ROM_PTR(&fake_stat_obj)},
};
KR_DEFINE_CONST_DICT(fake_locals, fake_locals_table);
KR_DEFINE_CONST_OBJ_TYPE(fake_vfs_type, KR_QSTR_VfsFat, 0, KR_SLOT(locals_dict, (kr_obj_dict_t *)&fake_locals));
constinit const kr_obj_base_t fake_vfs = {&fake_vfs_type};

class OsPath : public rt::Env {
protected:
    // The mount table points straight at this member, so the entry lives only as long as the
    // fixture object; TearDown unhooks it before the base class shuts down.
    kr_vfs_mount_t mount = {"/", 1, 0, nullptr};
    void SetUp() override {
        rt::Env::SetUp();
        stat_asked.clear();
        KR_STATE_VM(cwd_path) = nullptr;
        KR_STATE_VM(vfs_mount_table) = nullptr;
        KR_STATE_VM(vfs_cur) = nullptr;
    }
    void TearDown() override {
        KR_STATE_VM(vfs_mount_table) = nullptr;
        KR_STATE_VM(vfs_cur) = nullptr;
        KR_STATE_VM(cwd_path) = nullptr;
        rt::Env::TearDown();
    }
    void mount_at(const char *where) {
        mount = {where, std::strlen(where), KR_OBJ_FROM_PTR(&fake_vfs), nullptr};
        KR_STATE_VM(vfs_mount_table) = &mount;
    }
    // The copy comes from the collected heap and is kept reachable through cwd_path. It can be
    // made only while the environment is set up.
    void set_cwd(const char *cwd) {
        char *p = (char *)gc_alloc(std::strlen(cwd) + 1, 0);
        std::strcpy(p, cwd);
        KR_STATE_VM(cwd_path) = p;
    }
};

// Only a ".." component triggers the clean-up. It removes the component before it and keeps the
// slash in front, so "/a/b/.." ends as "/a/"; at the root it has nothing to remove. In "/a//../b"
// the component removed is the empty one, which leaves "/a/b".
TEST_F(OsPath, AbsolutePaths) {
    struct Case {
        const char *cwd;  // null: none set yet
        const char *path;
        const char *abs;
    } cases[] = {
        {nullptr, "x", "/x"},
        {nullptr, "", "/"},
        {"/lib", "", "/lib/"},
        {"/lib", "a/b", "/lib/a/b"},
        {"/lib/", "a", "/lib/a"},
        {"/lib", "/abs", "/abs"},
        {"/lib", "../x", "/x"},
        {"/", "/a/b/..", "/a/"},
        {"/", "/..", "/"},
        {"/", "/../../a", "/a"},
        {"/", "/a/./../b", "/b"},
        {"/", "/a/./b/..", "/a/"},
        {"/", "/a/b/../../c/./d", "/c/d"},
        {"/", "/a/..b/c", "/a/..b/c"},    // "..b" is no ".." component: left as it is
        {"/", "/a/./b//c", "/a/./b//c"},  // without "..", "." and "//" go to the volume
        {"/", "/a//../b", "/a/b"},
    };
    for (const Case &c : cases) {
        KR_STATE_VM(cwd_path) = nullptr;
        if (c.cwd != nullptr) {
            set_cwd(c.cwd);
        }
        EXPECT_STREQ(common_hal_os_path_abspath(c.path), c.abs) << c.cwd << " + " << c.path;
    }
    // Resolving a relative path with no current directory also stores "/" as the current
    // directory.
    KR_STATE_VM(cwd_path) = nullptr;
    common_hal_os_path_abspath("x");
    EXPECT_STREQ(KR_STATE_VM(cwd_path), "/");
}

// With nothing mounted, the root still answers as a directory with the other nine fields zero,
// while any path below it needs a volume and fails with errno 19 (ENODEV).
TEST_F(OsPath, StatOfTheRootAndOfUnmountedPaths) {
    kr_obj_tuple_t *t = KR_OBJ_TO_PTR(common_hal_os_stat("/"));
    ASSERT_EQ(t->len, 10u);
    EXPECT_EQ(t->items[0], KR_OBJ_NEW_SMALL_INT(0x4000));
    for (size_t i = 1; i < 10; i++) {
        EXPECT_EQ(t->items[i], KR_OBJ_NEW_SMALL_INT(0));
    }
    kr_obj_t exc = rt::catch_exc([](void *) { common_hal_os_stat("/sd/x"); });
    ASSERT_NE(exc, KR_OBJ_NULL);
    EXPECT_TRUE(kr_obj_is_subclass_fast(KR_OBJ_FROM_PTR(kr_obj_get_type(exc)), KR_OBJ_FROM_PTR(&kr_type_OSError)));
    EXPECT_EQ(rt::args_of(exc)->items[0], KR_OBJ_NEW_SMALL_INT(19));
}

// The volume sees paths with the mount point cut off: "/sd/dir" arrives as "/dir". "/" is answered
// without asking a volume, even one mounted there, but "/sd" itself is passed on as "/", which the
// fake doesn't know, hence false.
TEST_F(OsPath, PathExists) {
    struct Case {
        const char *mount;  // null: nothing mounted
        const char *cwd;
        const char *path;
        bool exists;
        const char *inner;  // path the volume was asked for; null: not asked
    } cases[] = {
        {nullptr, "/", "/", true, nullptr},
        {nullptr, "/", "", true, nullptr},
        {nullptr, "/", "/dir", false, nullptr},
        {"/", "/", "/", true, nullptr},
        {"/", "/", "/dir", true, "/dir"},
        {"/", "/", "dir/file.txt", true, "/dir/file.txt"},
        {"/", "/dir", "file.txt", true, "/dir/file.txt"},
        {"/", "/dir", "../dir", true, "/dir"},
        {"/", "/", "/missing", false, "/missing"},
        {"/sd", "/", "/sd/dir", true, "/dir"},
        {"/sd", "/", "/sd", false, "/"},
        {"/sd", "/", "/other/dir", false, nullptr},
    };
    for (const Case &c : cases) {
        KR_STATE_VM(vfs_mount_table) = nullptr;
        if (c.mount != nullptr) {
            mount_at(c.mount);
        }
        set_cwd(c.cwd);
        stat_asked.clear();
        EXPECT_EQ(path_exists(c.path), c.exists) << c.path;
        // A failed stat raises inside path_exists, so its exception handler must be off the stack
        // again whether the path was found or not.
        EXPECT_EQ(KR_STATE_THREAD(nlr_top), nullptr);
        std::vector<std::string> want;
        if (c.inner != nullptr) {
            want.push_back(c.inner);
        }
        // Comparing whole lists also checks the count: the volume is asked exactly once, or not at
        // all.
        EXPECT_EQ(stat_asked, want) << c.path;
    }
}

TEST_F(OsPath, DeinitedError) {
    // The helper raises instead of returning, so the call runs under catch_exc, which hands back
    // the exception for the checks on its type and text.
    kr_obj_t exc = rt::catch_exc([](void *) { raise_deinited_error(); });
    EXPECT_EQ(kr_obj_get_type(exc), &kr_type_ValueError);
    EXPECT_EQ(rt::message_of(exc), "Object has been deinitialized and can no longer be used. Create a new object.");
}

}  // namespace
