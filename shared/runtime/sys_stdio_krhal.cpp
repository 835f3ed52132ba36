// The standard streams: TextIOWrapper objects over the console, reading with
// CR turned into LF and writing with line ends cooked to CR LF.
#include "shared/runtime/sys_stdio_krhal.h"

#include "shared/runtime/stdout_helpers.h"
#include "supervisor/shared/serial.h"
#include "py/krprint.h"
#include "py/runtime.h"
#include "py/stream.h"

namespace {

constexpr int KR_EPERM = 1;
constexpr int KR_EINVAL = 22;

void stdio_obj_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    (void)kind;
    sys_stdio_obj_t *self = KR_OBJ_TO_PTR(self_in);
    // Standard output, for example, prints as <io.TextIOWrapper 1>.
    kr_printf(print, "<io.%s %d>", kr_obj_get_type_str(self_in), self->fd);
}

kr_uint_t stdio_read(kr_obj_t self_in, void *buf, kr_uint_t size, int *errcode) {
    sys_stdio_obj_t *self = KR_OBJ_TO_PTR(self_in);
    // Only descriptor 0 can be read; either output stream fails here before a character is taken
    // from the console.
    if (self->fd != 0) {
        *errcode = KR_EPERM;
        return KR_STREAM_ERROR;
    }
    auto *p = (uint8_t *)buf;
    // Fetches exactly [size] characters, with no short read, so a successful call returns [size];
    // a [size] of 0 takes nothing.
    for (kr_uint_t i = 0; i < size; i++) {
        int c = kr_hal_stdin_rx_chr();
        // The mapping is one for one, so the count stays true: "ab\r" is stored as "ab\n", still
        // three bytes.
        p[i] = c == '\r' ? '\n' : (uint8_t)c;
    }
    return size;
}

kr_uint_t stdio_write(kr_obj_t self_in, const void *buf, kr_uint_t size, int *errcode) {
    sys_stdio_obj_t *self = KR_OBJ_TO_PTR(self_in);
    if (self->fd != 1 && self->fd != 2) {
        *errcode = KR_EPERM;
        return KR_STREAM_ERROR;
    }
    kr_hal_stdout_tx_strn_cooked((const char *)buf, size);
    // Counts the caller's bytes, not the CRs added on the way: "a\n" sends three bytes and reports
    // two.
    return size;
}

kr_uint_t stdio_ioctl(kr_obj_t self_in, kr_uint_t request, uintptr_t arg, int *errcode) {
    (void)self_in;
    // The poll covers the console as a whole: it is given the events in [arg] but not the stream's
    // descriptor.
    if (request == KR_STREAM_POLL) {
        return (kr_uint_t)kr_hal_stdio_poll(arg);
    }
    if (request == KR_STREAM_CLOSE) {
        return 0;
    }
    *errcode = KR_EINVAL;
    return KR_STREAM_ERROR;
}

const kr_stream_p_t stdio_obj_stream_p = {0, stdio_read, stdio_write, stdio_ioctl, 1, 0, 0, 0};

// The close that scripts call only returns the stream itself, so reads and writes still work after
// it.
const kr_rom_map_elem_t stdio_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_read), KR_ROM_PTR(&kr_stream_read_obj)},
    {KR_ROM_QSTR(KR_QSTR_readinto), KR_ROM_PTR(&kr_stream_readinto_obj)},
    {KR_ROM_QSTR(KR_QSTR_readline), KR_ROM_PTR(&kr_stream_unbuffered_readline_obj)},
    {KR_ROM_QSTR(KR_QSTR_readlines), KR_ROM_PTR(&kr_stream_unbuffered_readlines_obj)},
    {KR_ROM_QSTR(KR_QSTR_write), KR_ROM_PTR(&kr_stream_write_obj)},
    {KR_ROM_QSTR(KR_QSTR_close), KR_ROM_PTR(&kr_identity_obj)},
    {KR_ROM_QSTR(KR_QSTR___enter__), KR_ROM_PTR(&kr_identity_obj)},
    {KR_ROM_QSTR(KR_QSTR___exit__), KR_ROM_PTR(&kr_stream___exit___obj)},
};
KR_DEFINE_CONST_DICT(stdio_locals_dict, stdio_locals_dict_table);

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(stdio_obj_type, KR_QSTR_TextIOWrapper, KR_TF_ITER_LINES, KR_SLOT(print, stdio_obj_print),
                         KR_SLOT(protocol, &stdio_obj_stream_p),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&stdio_locals_dict));

// The descriptor is all that tells the three objects apart; stdio_read and stdio_write test it to
// decide which direction is allowed.
constinit const sys_stdio_obj_t kr_sys_stdin_obj = {{&stdio_obj_type}, 0};
constinit const sys_stdio_obj_t kr_sys_stdout_obj = {{&stdio_obj_type}, 1};
constinit const sys_stdio_obj_t kr_sys_stderr_obj = {{&stdio_obj_type}, 2};
