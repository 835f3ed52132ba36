// Block-device protocol and disk glue: Python devices bound into a volume and
// reached through disk_read, disk_write and disk_ioctl. Covers the answers a
// device may give (None, 0, positive, negative, wrong type, a raise), the view
// of the engine's buffer that a device must not be able to keep, read-only
// devices, devices with count() instead of ioctl, and the status byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "extmod/vfs_fat.h"
#include "lib/oofatfs/diskio.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/runtime.h"
#include "runtime_fixture.h"
#include "supervisor/shared/filesystem.h"

namespace {

// Runs small Python block devices inside the test environment and checks what the C side makes of
// their answers. Each test first executes DEVICES, which defines the classes as globals;
// volume_over then evaluates a constructor expression and binds the resulting object to a zeroed
// volume. From there the tests call the disk functions or the binding directly and compare result
// codes, exceptions and the device's own record of calls. C++ and Python share state through the
// globals kept, _dev and _r.
class Blockdev : public rt::Env {};

// Devices written in Python; `kept` records whatever a device holds on to.
const char DEVICES[] = R"(
kept = []
class Dev:
    def __init__(self, answer=None, size=8):
        self.data = bytearray(size * 512)
        self.answer = answer
        self.calls = []
    def readblocks(self, n, buf):
        self.calls.append(('r', n, len(buf)))
        kept.append(buf)
        kept.append(buf[0:4])
        for i in range(len(buf)):
            buf[i] = self.data[n * 512 + i]
        if self.answer == 'raise':
            raise ValueError('dev')
        return self.answer
    def writeblocks(self, n, buf):
        self.calls.append(('w', n, len(buf)))
        self.data[n * 512:n * 512 + len(buf)] = buf
        return self.answer
    def ioctl(self, op, arg):
        self.calls.append(('i', op, arg))
        if op == 1:
            return self.answer
        if op == 4:
            return len(self.data) // 512
        return None
class ReadOnly:
    def readblocks(self, n, buf):
        return 0
    def count(self):
        return 77
class NoCount:
    def readblocks(self, n, buf):
        return 0
)";

// Compiles a C string as a module and calls the result. The void pointer signature is what
// rt::catch_exc takes, so anything raised while parsing, compiling or running comes back to the
// test as an object.
void run_source(void *ctx) {
    const char *src = static_cast<const char *>(ctx);
    qstr name = qstr_from_str("dev.py");
    kr_lexer_t *lex = kr_lexer_new_from_str_len(name, src, strlen(src), 0);
    kr_parse_tree_t tree = kr_parse(lex, KR_PARSE_FILE_INPUT);
    kr_call_function_0(kr_compile(&tree, name, false));
}

// Gives KR_OBJ_NULL when the name is not defined, so a lookup does not raise.
kr_obj_t global(const char *name) {
    kr_map_elem_t *e = kr_map_lookup(&kr_globals_get()->map, KR_OBJ_NEW_QSTR(qstr_from_str(name)), KR_MAP_LOOKUP);
    return e == nullptr ? KR_OBJ_NULL : e->value;
}

// Evaluates a Python expression over the globals.
kr_obj_t eval(const char *expr) {
    // A module run hands back no value, so the expression is stored in the global _r and read from
    // there.
    std::string src = std::string("_r = ") + expr + "\n";
    kr_obj_t exc = rt::catch_exc(run_source, const_cast<char *>(src.c_str()));
    EXPECT_EQ(exc, KR_OBJ_NULL) << expr;
    return global("_r");
}

// A volume over the device made by [expr], with the given flags.
fs_user_mount_t *volume_over(const char *expr, uint16_t flags = 0) {
    auto *vfs = (fs_user_mount_t *)m_malloc(sizeof(fs_user_mount_t));
    // Clears the fresh allocation, so that fields not set below start at zero.
    std::memset(vfs, 0, sizeof(*vfs));
    vfs->base.type = &kr_fat_vfs_type;
    // The volume is its own drive handle: the tests pass the same pointer to disk_read, disk_write
    // and disk_ioctl.
    vfs->fatfs.drv = vfs;
    vfs->blockdev.flags = flags;
    vfs->blockdev.block_size = 512;
    // The device stays reachable as _dev, which lets a test look at its calls afterwards. The next
    // volume_over call replaces it.
    std::string src = std::string("_dev = ") + expr + "\n";
    EXPECT_EQ(rt::catch_exc(run_source, const_cast<char *>(src.c_str())), KR_OBJ_NULL);
    kr_obj_t dev = global("_dev");
    // catch_exc passes on a single pointer, and a lambda that captures cannot become a plain
    // function pointer, so both values travel in this struct.
    struct bind_t {
        fs_user_mount_t *vfs;
        kr_obj_t dev;
    } bind = {vfs, dev};
    kr_obj_t exc = rt::catch_exc([](void *p) {
        auto *b = (bind_t *)p;
        kr_vfs_blockdev_init(&b->vfs->blockdev, b->dev);
    }, &bind);
    EXPECT_EQ(exc, KR_OBJ_NULL);
    return vfs;
}

// Turns a missing exception into "none", so that the tables can hold plain strings for both
// outcomes.
const char *exc_name(kr_obj_t exc) {
    return exc == KR_OBJ_NULL ? "none" : qstr_str(kr_obj_get_type(exc)->name);
}

// A raise inside readblocks does not unwind through disk_read. The call returns RES_ERROR and the
// exception waits on the volume until fat_take_device_exc fetches it; a wrong answer type ends the
// same way, with a TypeError.
TEST_F(Blockdev, ReadAnswersBecomeDiskResults) {
    ASSERT_EQ(rt::catch_exc(run_source, const_cast<char *>(DEVICES)), KR_OBJ_NULL);
    struct Case {
        const char *device;
        DRESULT want;
        const char *exc;  // exception kept on the volume
    } cases[] = {
        {"Dev(None)", RES_OK, "none"},
        {"Dev(0)", RES_OK, "none"},
        {"Dev(5)", RES_ERROR, "none"},
        {"Dev(-5)", RES_ERROR, "none"},
        {"Dev('x')", RES_ERROR, "TypeError"},
        {"Dev('raise')", RES_ERROR, "ValueError"},
    };
    for (const Case &c : cases) {
        fs_user_mount_t *vfs = volume_over(c.device);
        uint8_t buf[1024];
        EXPECT_EQ(disk_read(vfs, buf, 1, 2), c.want) << c.device;
        EXPECT_STREQ(exc_name(fat_take_device_exc(vfs)), c.exc) << c.device;
    }
}

// One layer below disk_read the failures still differ: a positive answer becomes -22, while a
// negative one is passed through, so -5 stays -5.
TEST_F(Blockdev, ReturnValuesOfTheBindingItself) {
    ASSERT_EQ(rt::catch_exc(run_source, const_cast<char *>(DEVICES)), KR_OBJ_NULL);
    uint8_t buf[512];
    EXPECT_EQ(kr_vfs_blockdev_read(&volume_over("Dev(5)")->blockdev, 0, 1, buf), -22);
    EXPECT_EQ(kr_vfs_blockdev_read(&volume_over("Dev(-5)")->blockdev, 0, 1, buf), -5);
    EXPECT_EQ(kr_vfs_blockdev_read(&volume_over("Dev(None)")->blockdev, 0, 1, buf), 0);
}

TEST_F(Blockdev, DataMovesBothWaysAndTheViewDiesWithTheCall) {
    ASSERT_EQ(rt::catch_exc(run_source, const_cast<char *>(DEVICES)), KR_OBJ_NULL);
    fs_user_mount_t *vfs = volume_over("Dev()");
    uint8_t out[1024];
    for (size_t i = 0; i < sizeof(out); i++) {
        out[i] = (uint8_t)(i * 7);
    }
    ASSERT_EQ(disk_write(vfs, out, 3, 2), RES_OK);
    uint8_t in[1024] = {};
    ASSERT_EQ(disk_read(vfs, in, 3, 2), RES_OK);
    EXPECT_EQ(std::memcmp(in, out, sizeof(in)), 0);
    // The device kept the view and a slice of it: both are empty now, and
    // nothing written through them reaches the buffer.
    EXPECT_EQ(kr_obj_get_int(eval("len(kept[-2])")), 0);
    // readblocks appends the view first and its slice second, so after a read kept[-2] is the view
    // and kept[-1] the slice.
    EXPECT_EQ(kr_obj_get_int(eval("len(kept[-1])")), 0);
    EXPECT_EQ(kr_obj_get_int(eval("len(bytes(kept[-2]))")), 0);
    const char *poke = "kept[-2][0] = 1\n";
    EXPECT_STREQ(exc_name(rt::catch_exc(run_source, const_cast<char *>(poke))), "IndexError");
    // out[0] is 0 and the attempted write was 1, so a write that got through would show here.
    EXPECT_EQ(in[0], out[0]);
    // The device was asked for block 3 with a 1024-byte view each way.
    EXPECT_TRUE(kr_obj_is_true(eval("_dev.calls == [('w', 3, 1024), ('r', 3, 1024)]")));
}

TEST_F(Blockdev, DeviceWithoutWriteblocksOrIoctl) {
    ASSERT_EQ(rt::catch_exc(run_source, const_cast<char *>(DEVICES)), KR_OBJ_NULL);
    fs_user_mount_t *vfs = volume_over("ReadOnly()");
    uint8_t buf[512] = {};
    // This device has no writeblocks, so the write is refused as protected.
    EXPECT_EQ(disk_write(vfs, buf, 0, 1), RES_WRPRT);
    EXPECT_EQ(disk_ioctl(vfs, DISK_CTRL_SYNC, nullptr), RES_OK);
    DWORD count = 0;
    // Without ioctl the number comes from the device's count(), which returns 77.
    EXPECT_EQ(disk_ioctl(vfs, DISK_GET_BLOCK_COUNT, &count), RES_OK);
    EXPECT_EQ(count, 77u);
    WORD size = 0;
    EXPECT_EQ(disk_ioctl(vfs, DISK_GET_BLOCK_SIZE, &size), RES_OK);
    EXPECT_EQ(size, 512);
    DWORD erase = 0;
    EXPECT_EQ(disk_ioctl(vfs, DISK_GET_ERASE_BLOCK, &erase), RES_OK);
    EXPECT_EQ(erase, 1u);
    EXPECT_EQ(disk_ioctl(vfs, DISK_CTRL_TRIM, nullptr), RES_PARERR);
    EXPECT_EQ(disk_ioctl(nullptr, DISK_STATUS, buf), RES_PARERR);
    // Neither ioctl nor count: binding fails with AttributeError.
    kr_obj_t dev = eval("NoCount()");
    kr_vfs_blockdev_t bd{};
    struct bind_t {
        kr_vfs_blockdev_t *bd;
        kr_obj_t dev;
    } bind = {&bd, dev};
    kr_obj_t exc = rt::catch_exc([](void *p) {
        auto *b = (bind_t *)p;
        kr_vfs_blockdev_init(b->bd, b->dev);
    }, &bind);
    EXPECT_STREQ(exc_name(exc), "AttributeError");
}

// Dev returns its answer for op 1 only. A nonzero answer gives not ready, even with flags 0x30.
// Protection needs both 0x10 and 0x20, as either alone gives 0, and adding 0x80 to the pair lifts
// it again.
TEST_F(Blockdev, InitAnswerAndProtectionMakeTheStatusByte) {
    ASSERT_EQ(rt::catch_exc(run_source, const_cast<char *>(DEVICES)), KR_OBJ_NULL);
    struct Case {
        const char *device;
        uint16_t flags;
        BYTE cmd;
        DSTATUS want;
    } cases[] = {
        {"Dev(None)", 0, DISK_INIT, 0},
        {"Dev(0)", 0, DISK_INIT, 0},
        {"Dev(1)", 0, DISK_INIT, DISK_STA_NOT_READY},
        {"Dev(1)", 0x30, DISK_INIT, DISK_STA_NOT_READY},
        {"Dev(None)", 0x30, DISK_INIT, DISK_STA_PROTECTED},
        {"Dev(None)", 0x30, DISK_STATUS, DISK_STA_PROTECTED},
        {"Dev(None)", 0x10, DISK_STATUS, 0},
        {"Dev(None)", 0x20, DISK_STATUS, 0},
        {"Dev(None)", 0xB0, DISK_STATUS, 0},
    };
    for (const Case &c : cases) {
        fs_user_mount_t *vfs = volume_over(c.device, c.flags);
        // Starts from a value that no case expects, so a call that leaves the status unwritten
        // fails.
        DSTATUS st = 0xEE;
        EXPECT_EQ(disk_ioctl(vfs, c.cmd, &st), RES_OK);
        EXPECT_EQ(st, c.want) << c.device << " flags " << c.flags << " cmd " << (int)c.cmd;
    }
}

// The lock counts its holders: after two locks the first unlock changes nothing, and the second
// clears BDEV_FLAG_LOCKED and brings the protection back.
TEST_F(Blockdev, WriterLockNestsAndLiftsProtection) {
    ASSERT_EQ(rt::catch_exc(run_source, const_cast<char *>(DEVICES)), KR_OBJ_NULL);
    auto *vfs = (supervisor_vfs_t *)volume_over("Dev()", BDEV_FLAG_USB_WRITABLE | BDEV_FLAG_CONCURRENT_WRITE_PROTECTION);
    EXPECT_FALSE(filesystem_is_writable_by_python(vfs));
    EXPECT_TRUE(filesystem_lock(vfs));
    EXPECT_TRUE(filesystem_lock(vfs));
    EXPECT_TRUE(filesystem_is_writable_by_python(vfs));
    filesystem_unlock(vfs);
    EXPECT_TRUE(filesystem_is_writable_by_python(vfs));
    EXPECT_TRUE(vfs->common.blockdev.flags & BDEV_FLAG_LOCKED);
    filesystem_unlock(vfs);
    EXPECT_FALSE(filesystem_is_writable_by_python(vfs));
    EXPECT_FALSE(vfs->common.blockdev.flags & BDEV_FLAG_LOCKED);
    // The block-device lock taken directly refuses the writer lock.
    EXPECT_TRUE(blockdev_lock(vfs));
    EXPECT_FALSE(filesystem_lock(vfs));
    blockdev_unlock(vfs);
    // Succeeds once the direct lock is released, which shows that the refused attempt left nothing
    // behind.
    EXPECT_TRUE(filesystem_lock(vfs));
    filesystem_unlock(vfs);
}

}  // namespace
