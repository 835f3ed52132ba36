// The stream protocol: the one record of read, write and ioctl through which
// every byte-moving object (and every pollable one) is reached, the C-level
// operations over it, and the generic Python file methods built on it.
#pragma once

#include "py/obj.h"

// ioctl requests.
enum : kr_uint_t {
    KR_STREAM_FLUSH = 1,
    KR_STREAM_SEEK = 2,
    KR_STREAM_POLL = 3,
    KR_STREAM_CLOSE = 4,
    KR_STREAM_GET_BUFFER_SIZE = 11,
};
// Poll event bits.
enum : uintptr_t {
    KR_STREAM_POLL_RD = 1,
    KR_STREAM_POLL_WR = 4,
    KR_STREAM_POLL_ERR = 8,
    KR_STREAM_POLL_HUP = 16,
};
// Flags of kr_stream_rw: 2 selects write (clear: read); 1 returns after the
// first successful transfer.
enum : uint8_t {
    KR_STREAM_RW_READ = 0,
    KR_STREAM_RW_WRITE = 2,
    KR_STREAM_RW_ONCE = 1,
};
// Operations kr_get_stream_raise can demand.
enum : int {
    KR_STREAM_OP_READ = 1,
    KR_STREAM_OP_WRITE = 2,
    KR_STREAM_OP_IOCTL = 4,
};
// The error value of read, write and ioctl (with *errcode set).
constexpr kr_uint_t KR_STREAM_ERROR = (kr_uint_t)-1;

typedef int32_t kr_off_t;

// Argument of the seek request; the new absolute position is written back.
struct kr_stream_seek_t {
    kr_off_t offset;
    int whence;
};

// The stream protocol record, in a type's protocol slot.
struct kr_stream_p_t {
    uint16_t name;  // 0 for every stream record
    kr_uint_t (*read)(kr_obj_t obj, void *buf, kr_uint_t size, int *errcode);
    kr_uint_t (*write)(kr_obj_t obj, const void *buf, kr_uint_t size, int *errcode);
    kr_uint_t (*ioctl)(kr_obj_t obj, kr_uint_t request, uintptr_t arg, int *errcode);
    uint8_t is_text : 1;
    uint8_t pyserial_readinto_compatibility : 1;
    uint8_t pyserial_read_compatibility : 1;
    uint8_t pyserial_dont_return_none_compatibility : 1;
};

// The stream record of [obj]'s type, or null.
static inline const kr_stream_p_t *kr_get_stream(kr_obj_t obj) {
    return (const kr_stream_p_t *)kr_proto_get(0, obj);
}
// As kr_get_stream; OSError "stream operation not supported" when there is no
// record or it lacks what [flags] asks for (1 read, 2 write, 4 ioctl).
const kr_stream_p_t *kr_get_stream_raise(kr_obj_t obj, int flags);
// Moves up to [size] bytes, looping until done, end of stream or an error
// (would-block after some data counts as success). Returns the bytes moved.
kr_uint_t kr_stream_rw(kr_obj_t stream, void *buf, kr_uint_t size, int *errcode, uint8_t flags);
// Seek request; the new position, or -1 with *errcode set.
kr_off_t kr_stream_seek(kr_obj_t stream, kr_off_t offset, int whence, int *errcode);
// kr_stream_rw raising OSError for errors other than would-block (None then);
// the byte count otherwise.
kr_obj_t kr_stream_write(kr_obj_t obj, const void *buf, size_t len, uint8_t flags);
// print_strn of sinks that write to a stream object ([self_in] is the object).
void kr_stream_write_adaptor(void *self_in, const char *buf, size_t len);
kr_obj_t kr_stream_close(kr_obj_t stream);
kr_obj_t kr_stream_flush(kr_obj_t stream);
[[noreturn]] void kr_stream_raise_error(kr_obj_t stream, int errcode);
// The next line of [obj] for iteration, or KR_OBJ_NULL at the end.
kr_obj_t kr_stream_unbuffered_iter(kr_obj_t obj);

// The generic Python methods that stream types put in their method tables.
extern const kr_obj_fun_builtin_var_t kr_stream_read_obj;
extern const kr_obj_fun_builtin_var_t kr_stream_readinto_obj;
extern const kr_obj_fun_builtin_var_t kr_stream_unbuffered_readline_obj;
extern const kr_obj_fun_builtin_fixed_t kr_stream_unbuffered_readlines_obj;
extern const kr_obj_fun_builtin_var_t kr_stream_write_obj;
extern const kr_obj_fun_builtin_var_t kr_stream_seek_obj;
extern const kr_obj_fun_builtin_fixed_t kr_stream_tell_obj;
extern const kr_obj_fun_builtin_fixed_t kr_stream_flush_obj;
extern const kr_obj_fun_builtin_fixed_t kr_stream_close_obj;
extern const kr_obj_fun_builtin_var_t kr_stream___exit___obj;
// The rows, read to tell, that a file class's method table takes from the
// methods above; the class follows them with its own __del__, __enter__ and
// __exit__.
#define KR_STREAM_FILE_METHOD_ROWS                                                     \
    {KR_ROM_QSTR(KR_QSTR_read), KR_ROM_PTR(&kr_stream_read_obj)},                      \
    {KR_ROM_QSTR(KR_QSTR_readinto), KR_ROM_PTR(&kr_stream_readinto_obj)},              \
    {KR_ROM_QSTR(KR_QSTR_readline), KR_ROM_PTR(&kr_stream_unbuffered_readline_obj)},   \
    {KR_ROM_QSTR(KR_QSTR_readlines), KR_ROM_PTR(&kr_stream_unbuffered_readlines_obj)}, \
    {KR_ROM_QSTR(KR_QSTR_write), KR_ROM_PTR(&kr_stream_write_obj)},                    \
    {KR_ROM_QSTR(KR_QSTR_flush), KR_ROM_PTR(&kr_stream_flush_obj)},                    \
    {KR_ROM_QSTR(KR_QSTR_close), KR_ROM_PTR(&kr_stream_close_obj)},                    \
    {KR_ROM_QSTR(KR_QSTR_seek), KR_ROM_PTR(&kr_stream_seek_obj)},                      \
    {KR_ROM_QSTR(KR_QSTR_tell), KR_ROM_PTR(&kr_stream_tell_obj)}
