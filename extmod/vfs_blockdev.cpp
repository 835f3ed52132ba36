// The block-device protocol: binding a device's methods (or a native device's
// C functions) into a volume, and the read, write and control calls through
// the binding. A Python device sees the engine's sector buffer only through a
// view that is emptied when its call returns.
#include "extmod/vfs_blockdev.h"

#include "py/nlr.h"
#include "py/objarray.h"
#include "py/runtime.h"
#include "shared-module/sdcardio/SDCard.h"

namespace {

constexpr int KR_EINVAL = 22;
constexpr int KR_EROFS = 30;

// The word that stands for a C function's address in a native binding.
template <typename F> kr_obj_t fun_word(F fun) {
    return (kr_obj_t)(uintptr_t)fun;
}
template <typename F> F word_fun(kr_obj_t word) {
    return (F)(uintptr_t)word;
}

bool is_native(const kr_vfs_blockdev_t *self) {
    return (self->flags & BDEV_FLAG_NATIVE) != 0;
}

// The storage a Python device is handed: a bytearray over the engine's
// buffer, shown to the device through a memoryview on it. The view asks the
// bytearray for its bytes at every access, so emptying the bytearray when the
// call ends cuts off the view and every slice of it, even one the device kept.
struct transfer_guard_t {
    nlr_jump_callback_node_t callback;
    kr_obj_array_t *storage;
};

void transfer_end(void *ctx) {
    auto *guard = (transfer_guard_t *)ctx;
    guard->storage->len = 0;
    guard->storage->items = nullptr;
}

}  // namespace

// The Python-method call shared by read and write; [args] is the 5-word
// binding (method, self, then the argument slots).
int kr_vfs_blockdev_call_rw(kr_obj_t *args, size_t block_num, size_t block_off, size_t len, void *buf,
                            size_t n_args) {
    transfer_guard_t guard;
    guard.storage = KR_OBJ_TO_PTR(kr_obj_new_bytearray_by_ref(len, buf));
    kr_obj_array_t *view = KR_OBJ_TO_PTR(
        kr_obj_new_memoryview((uint8_t)(KR_TYPECODE_BYTEARRAY | KR_MEMVIEW_WRITABLE), len, buf));
    view->source = KR_OBJ_FROM_PTR(guard.storage);
    args[2] = KR_OBJ_NEW_SMALL_INT((kr_int_t)block_num);
    args[3] = KR_OBJ_FROM_PTR(view);
    args[4] = KR_OBJ_NEW_SMALL_INT((kr_int_t)block_off);
    nlr_push_jump_callback(&guard.callback, transfer_end);
    kr_obj_t ret = kr_call_method_n_kw(n_args, 0, args);
    nlr_pop_jump_callback(true);
    // The slots are reused by the next call; drop the view now.
    args[3] = kr_const_none;
    if (ret == kr_const_none) {
        return 0;
    }
    kr_int_t i = kr_obj_get_int(ret);
    return i > 0 ? -KR_EINVAL : (int)i;
}

namespace {

kr_uint_t sdcard_read(kr_obj_t self, uint8_t *buf, uint32_t block, uint32_t num_blocks) {
    return (kr_uint_t)sdcardio_sdcard_readblocks(self, buf, block, num_blocks);
}

kr_uint_t sdcard_write(kr_obj_t self, const uint8_t *buf, uint32_t block, uint32_t num_blocks) {
    return (kr_uint_t)sdcardio_sdcard_writeblocks(self, buf, block, num_blocks);
}

}  // namespace

void kr_vfs_blockdev_init(kr_vfs_blockdev_t *self, kr_obj_t bdev) {
    // An SD card is driven by its native block functions, never its methods.
    if (kr_obj_get_type(bdev) == &sdcardio_SDCard_type) {
        kr_vfs_blockdev_init_native(self, bdev, sdcard_read, sdcard_write, sdcardio_sdcard_ioctl);
        return;
    }
    kr_load_method(bdev, KR_QSTR_readblocks, self->readblocks);
    kr_load_method_maybe(bdev, KR_QSTR_writeblocks, self->writeblocks);
    kr_load_method_maybe(bdev, KR_QSTR_ioctl, self->u.ioctl);
    if (self->u.ioctl[0] != KR_OBJ_NULL) {
        self->flags |= BDEV_FLAG_HAS_IOCTL;
    } else {
        kr_load_method_maybe(bdev, KR_QSTR_sync, self->u.old.sync);
        kr_load_method(bdev, KR_QSTR_count, self->u.old.count);
    }
}

void kr_vfs_blockdev_init_native(kr_vfs_blockdev_t *self, kr_obj_t self_arg, bdev_read_fun_t read,
                                 bdev_write_fun_t write, bdev_ioctl_fun_t ioctl) {
    self->readblocks[0] = kr_const_none;
    self->readblocks[1] = self_arg;
    self->readblocks[2] = fun_word(read);
    self->writeblocks[0] = kr_const_none;
    self->writeblocks[1] = self_arg;
    self->writeblocks[2] = fun_word(write);
    self->u.ioctl[0] = kr_const_none;
    self->u.ioctl[1] = self_arg;
    self->u.ioctl[2] = fun_word(ioctl);
    self->flags |= BDEV_FLAG_NATIVE | BDEV_FLAG_HAS_IOCTL;
}

int kr_vfs_blockdev_read(kr_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, uint8_t *buf) {
    if (is_native(self)) {
        auto fun = word_fun<bdev_read_fun_t>(self->readblocks[2]);
        return (int)fun(self->readblocks[1], buf, (uint32_t)block_num, (uint32_t)num_blocks);
    }
    return kr_vfs_blockdev_call_rw(self->readblocks, block_num, 0, num_blocks * self->block_size, buf, 2);
}

int kr_vfs_blockdev_write(kr_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, const uint8_t *buf) {
    if (self->writeblocks[0] == KR_OBJ_NULL) {
        return -KR_EROFS;
    }
    if (is_native(self)) {
        auto fun = word_fun<bdev_write_fun_t>(self->writeblocks[2]);
        return (int)fun(self->writeblocks[1], buf, (uint32_t)block_num, (uint32_t)num_blocks);
    }
    // The device sees a writable view, as the protocol fixes; what it changes
    // in it is the engine's own copy of data already on its way out.
    return kr_vfs_blockdev_call_rw(self->writeblocks, block_num, 0, num_blocks * self->block_size,
                                   const_cast<uint8_t *>(buf), 2);
}

kr_obj_t kr_vfs_blockdev_ioctl(kr_vfs_blockdev_t *self, uintptr_t op, uintptr_t arg) {
    if (self->flags & BDEV_FLAG_HAS_IOCTL) {
        if (is_native(self)) {
            kr_int_t out = 0;
            auto fun = word_fun<bdev_ioctl_fun_t>(self->u.ioctl[2]);
            if (!fun(self->u.ioctl[1], op, arg, &out)) {
                return kr_const_none;
            }
            return KR_OBJ_NEW_SMALL_INT(out);
        }
        self->u.ioctl[2] = KR_OBJ_NEW_SMALL_INT((kr_int_t)op);
        self->u.ioctl[3] = KR_OBJ_NEW_SMALL_INT((kr_int_t)arg);
        return kr_call_method_n_kw(2, 0, self->u.ioctl);
    }
    if (op == BDEV_OP_SYNC) {
        if (self->u.old.sync[0] != KR_OBJ_NULL) {
            kr_call_method_n_kw(0, 0, self->u.old.sync);
        }
        return kr_const_none;
    }
    if (op == BDEV_OP_BLOCK_COUNT) {
        return kr_call_method_n_kw(0, 0, self->u.old.count);
    }
    return kr_const_none;
}
