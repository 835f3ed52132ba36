// File reader: reads a file opened through `open` a buffer at a time, running
// pending events between refills so that a long read can be interrupted.
#include "extmod/vfs_reader.h"

#include "extmod/vfs.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "py/stream.h"

namespace {

// Buffer size when the file does not say, and the bounds of what it may say.
constexpr kr_uint_t READER_DEFAULT_BUFSIZE = 25;
constexpr kr_uint_t READER_MIN_BUFSIZE = 9;
constexpr kr_uint_t READER_MAX_BUFSIZE = 255;

struct kr_reader_vfs_t {
    kr_obj_t file;
    uint16_t bufsize;
    uint16_t buflen;
    uint16_t bufpos;
    uint8_t buf[];
};

void reader_fill(kr_reader_vfs_t *r, bool raise) {
    int errcode;
    kr_uint_t n = kr_stream_rw(r->file, r->buf, r->bufsize, &errcode, KR_STREAM_RW_READ | KR_STREAM_RW_ONCE);
    if (errcode != 0) {
        if (raise) {
            kr_raise_OSError(errcode);
        }
        n = 0;
    }
    r->buflen = (uint16_t)n;
    r->bufpos = 0;
}

kr_uint_t kr_reader_vfs_readbyte(void *data) {
    auto *r = (kr_reader_vfs_t *)data;
    if (r->bufpos >= r->buflen) {
        // A short fill was the end of the file.
        if (r->buflen < r->bufsize) {
            return KR_READER_EOF;
        }
        kr_event_handle_nowait();
        reader_fill(r, false);
        if (r->buflen == 0) {
            return KR_READER_EOF;
        }
    }
    return r->buf[r->bufpos++];
}

void kr_reader_vfs_close(void *data) {
    auto *r = (kr_reader_vfs_t *)data;
    kr_stream_close(r->file);
    m_free(r);
}

}  // namespace

void kr_reader_new_file(kr_reader_t *reader, qstr filename) {
    kr_obj_t args[2] = {KR_OBJ_NEW_QSTR(filename), KR_OBJ_NEW_QSTR(KR_QSTR_rb)};
    kr_obj_t file = kr_vfs_open(2, args, nullptr);
    const kr_stream_p_t *stream_p = kr_get_stream_raise(file, 1);
    int errcode = 0;
    kr_uint_t bufsize = stream_p->ioctl != nullptr
                            ? stream_p->ioctl(file, KR_STREAM_GET_BUFFER_SIZE, 0, &errcode)
                            : KR_STREAM_ERROR;
    if (bufsize == KR_STREAM_ERROR || bufsize == 0) {
        bufsize = READER_DEFAULT_BUFSIZE;
    } else if (bufsize < READER_MIN_BUFSIZE) {
        bufsize = READER_MIN_BUFSIZE;
    } else if (bufsize > READER_MAX_BUFSIZE) {
        bufsize = READER_MAX_BUFSIZE;
    }
    auto *r = (kr_reader_vfs_t *)m_malloc(sizeof(kr_reader_vfs_t) + bufsize);
    r->file = file;
    r->bufsize = (uint16_t)bufsize;
    reader_fill(r, true);
    reader->data = r;
    reader->readbyte = kr_reader_vfs_readbyte;
    reader->close = kr_reader_vfs_close;
}
