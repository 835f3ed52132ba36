// The stream protocol's C-level operations and the generic Python file methods:
// blocking loops, result buffers, text versus bytes results, the would-block
// result None, and error numbers turned into OSError.
#include "py/stream.h"

#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "py/vstr.h"

namespace {

// Error numbers with a fixed meaning in the protocol.
constexpr int KR_EAGAIN = 11;
constexpr int KR_EINVAL = 22;
// Growth step of read-to-end, and the first buffer of a readline. A sized
// read or readline starts with at most READALL_CHUNK bytes and grows with
// what arrives, so a large size costs nothing that is not read.
constexpr size_t READALL_CHUNK = 256;
constexpr size_t READLINE_INIT = 16;

kr_obj_t stream_result(const kr_stream_p_t *stream_p, vstr_t *vstr) {
    return stream_p->is_text ? kr_obj_new_str_from_vstr(vstr) : kr_obj_new_bytes_from_vstr(vstr);
}

// Calls the protocol's read directly until it returns 0, so a short read does not end the loop. A
// would-block does end it: the result is None when nothing has arrived, otherwise the bytes
// collected so far.
kr_obj_t stream_readall(kr_obj_t self_in) {
    const kr_stream_p_t *stream_p = kr_get_stream(self_in);
    vstr_t vstr;
    vstr_init(&vstr, READALL_CHUNK);
    size_t current_read = READALL_CHUNK;
    char *p = vstr.buf;
    size_t total = 0;
    for (;;) {
        int error;
        kr_uint_t out_sz = stream_p->read(self_in, p, current_read, &error);
        if (out_sz == KR_STREAM_ERROR) {
            if (error == KR_EAGAIN) {
                if (total == 0) {
                    vstr_clear(&vstr);
                    return kr_const_none;
                }
                break;
            }
            kr_raise_OSError(error);
        }
        if (out_sz == 0) {
            break;
        }
        total += out_sz;
        // After 100 bytes into a fresh 256, the next read asks for 156 at offset 100. Once those
        // are filled too, the buffer grows by another 256, and p must come from the extend call
        // because the storage may have moved.
        if (out_sz < current_read) {
            current_read -= out_sz;
            p += out_sz;
        } else {
            p = vstr_extend(&vstr, READALL_CHUNK);
            current_read = READALL_CHUNK;
        }
    }
    // The reads went straight into the buffer and were counted in total, so the length has to be
    // set before the result is built.
    vstr.len = total;
    return stream_result(stream_p, &vstr);
}

// Length of the UTF-8 character that starts with byte [b].
size_t utf8_char_len(uint8_t b) {
    if (b < 0x80) {
        return 1;
    }
    if ((b & 0xe0) == 0xc0) {
        return 2;
    }
    if ((b & 0xf0) == 0xe0) {
        return 3;
    }
    if ((b & 0xf8) == 0xf0) {
        return 4;
    }
    // Bytes that match no lead pattern end up here, continuation bytes 0x80 to 0xbf among them.
    return 5;
}

kr_obj_t stream_read_text(kr_obj_t self_in, kr_int_t sz) {
    // Read exactly the bytes of [sz] characters: all of them first, then only
    // the bytes still missing, so nothing beyond is consumed.
    vstr_t vstr;
    vstr_init(&vstr, (size_t)sz < READALL_CHUNK ? (size_t)sz : READALL_CHUNK);
    // A character takes at least one byte, so asking for as many bytes as characters are wanted
    // cannot run past the last one.
    size_t more_bytes = sz;
    size_t last_offset = 0;
    while (more_bytes != 0) {
        // No more than the buffer already holds at a time: it grows with what is read.
        size_t step = vstr.len < READALL_CHUNK ? READALL_CHUNK : vstr.len;
        more_bytes = more_bytes < step ? more_bytes : step;
        char *p = vstr_add_len(&vstr, more_bytes);
        int error;
        kr_uint_t out_sz = kr_stream_rw(self_in, p, more_bytes, &error, KR_STREAM_RW_READ);
        if (error != 0) {
            // kr_stream_rw clears a would-block that follows data, so a would-block seen here
            // means nothing of this request arrived and the whole reservation is dropped.
            vstr_cut_tail_bytes(&vstr, more_bytes);
            if (error == KR_EAGAIN) {
                if (vstr.len == 0) {
                    vstr_clear(&vstr);
                    return kr_const_none;
                }
                break;
            }
            kr_raise_OSError(error);
        }
        if (out_sz < more_bytes) {
            vstr_cut_tail_bytes(&vstr, more_bytes - out_sz);
            if (out_sz == 0) {
                break;
            }
        }
        // Counting resumes at the first character not yet counted; sz keeps the number still
        // wanted from round to round.
        size_t off = last_offset;
        more_bytes = 0;
        // For 3 characters of 1, 2 and 3 bytes, the first round reads 3 bytes and counts two
        // characters, leaving sz 1 and asking for 1 byte. That byte starts a 3-byte character, so
        // the next request is 2 bytes. Then sz reaches 0, more_bytes stays 0 and the outer loop
        // ends after exactly 6 bytes.
        while (sz > 0) {
            if (off >= vstr.len) {
                more_bytes = sz;
                break;
            }
            size_t clen = utf8_char_len((uint8_t)vstr.buf[off]);
            if (off + clen > vstr.len) {
                // The missing rest of this character, plus the minimum of one byte for each
                // character after it.
                more_bytes = (off + clen - vstr.len) + (sz - 1);
                break;
            }
            off += clen;
            sz--;
            last_offset = off;
        }
    }
    return kr_obj_new_str_from_vstr(&vstr);
}

kr_obj_t stream_read_generic(size_t n_args, const kr_obj_t *args, uint8_t flags) {
    const kr_stream_p_t *stream_p = kr_get_stream(args[0]);
    kr_int_t sz;
    // A missing size or -1 means read to the end. The assignment sits inside the test, so sz is
    // set whenever control gets past it.
    if (n_args == 1 || (sz = kr_obj_get_int(args[1])) == -1) {
        return stream_readall(args[0]);
    }
    if (stream_p->is_text) {
        return stream_read_text(args[0], sz);
    }
    // Read in steps that double the buffer, up to sz bytes in all.
    size_t want = (size_t)(kr_uint_t)sz;
    vstr_t vstr;
    vstr_init(&vstr, want < READALL_CHUNK ? want : READALL_CHUNK);
    while (vstr.len < want) {
        // With want 1000 the steps are 256, 256 and 488: the third would be 512, but is cut to
        // what remains.
        size_t step = vstr.len < READALL_CHUNK ? READALL_CHUNK : vstr.len;
        step = step < want - vstr.len ? step : want - vstr.len;
        char *p = vstr_add_len(&vstr, step);
        int error;
        kr_uint_t out_sz = kr_stream_rw(args[0], p, step, &error, flags);
        if (error != 0) {
            // vstr_add_len has already counted the step in the length, so it is taken off again
            // before the length is used to tell whether earlier steps brought data.
            vstr_cut_tail_bytes(&vstr, step);
            if (error != KR_EAGAIN) {
                vstr_clear(&vstr);
                kr_raise_OSError(error);
            }
            if (vstr.len == 0) {
                vstr_clear(&vstr);
                return kr_const_none;
            }
            break;
        }
        vstr_cut_tail_bytes(&vstr, step - out_sz);
        // Without the once flag, a transfer shorter than the step means that the stream ended or
        // would block, so another round is not tried.
        if (out_sz < step || (flags & KR_STREAM_RW_ONCE)) {
            break;
        }
    }
    return kr_obj_new_bytes_from_vstr(&vstr);
}

kr_obj_t stream_read(size_t n_args, const kr_obj_t *args) {
    return stream_read_generic(n_args, args, KR_STREAM_RW_READ);
}

kr_obj_t stream_readinto_write_generic(size_t n_args, const kr_obj_t *args, uint8_t flags) {
    kr_buffer_info_t bufinfo;
    // The buffer's access is the reverse of the stream's: a write reads from the object's memory,
    // while a readinto stores into it and needs it writable.
    kr_get_buffer_raise(args[1], &bufinfo, flags == KR_STREAM_RW_WRITE ? KR_BUF_READ : KR_BUF_WRITE);
    size_t max_len = (size_t)-1;
    size_t off = 0;
    // Three arguments are stream, buffer and maximum length; four put an offset before the length.
    // The method table entry of readinto stops at three, so the offset form is reached through
    // write alone.
    if (n_args == 3) {
        max_len = (kr_uint_t)kr_obj_get_int_truncated(args[2]);
    } else if (n_args == 4) {
        off = (kr_uint_t)kr_obj_get_int_truncated(args[2]);
        max_len = (kr_uint_t)kr_obj_get_int_truncated(args[3]);
        // Clamping keeps the subtraction below from wrapping: with a 10-byte buffer, offset 12
        // becomes 10 and leaves length 0, while offset 4 with maximum 3 moves bytes 4 to 6.
        if (off > bufinfo.len) {
            off = bufinfo.len;
        }
    }
    size_t len = bufinfo.len - off;
    if (len > max_len) {
        len = max_len;
    }
    return kr_stream_write(args[0], (uint8_t *)bufinfo.buf + off, len, flags);
}

kr_obj_t stream_readinto(size_t n_args, const kr_obj_t *args) {
    return stream_readinto_write_generic(n_args, args, KR_STREAM_RW_READ);
}

kr_obj_t stream_write_method(size_t n_args, const kr_obj_t *args) {
    return stream_readinto_write_generic(n_args, args, KR_STREAM_RW_WRITE);
}

// One line, byte by byte; [max_size] < 0 means no limit.
kr_obj_t stream_readline(kr_obj_t self_in, kr_int_t max_size) {
    // Iteration reaches here for every stream type, write-only ones included.
    const kr_stream_p_t *stream_p = kr_get_stream_raise(self_in, KR_STREAM_OP_READ);
    vstr_t vstr;
    vstr_init(&vstr, max_size < 0 || (size_t)max_size > READLINE_INIT ? READLINE_INIT : (size_t)max_size);
    // Reading single bytes leaves everything after the newline in the stream for the next call. A
    // max_size of 0 skips the loop and gives an empty result without calling read.
    while (max_size < 0 || vstr.len < (size_t)max_size) {
        char *p = vstr_add_len(&vstr, 1);
        int error;
        kr_uint_t out_sz = stream_p->read(self_in, p, 1, &error);
        if (out_sz == KR_STREAM_ERROR) {
            if (error == KR_EAGAIN) {
                // The byte reserved for this read is already counted, so length 1 means no data
                // was collected.
                if (vstr.len == 1) {
                    vstr_clear(&vstr);
                    return kr_const_none;
                }
                vstr_cut_tail_bytes(&vstr, 1);
                break;
            }
            kr_raise_OSError(error);
        }
        if (out_sz == 0) {
            vstr_cut_tail_bytes(&vstr, 1);
            break;
        }
        // The newline stays in the result, which lets callers tell a blank line from the empty
        // result at the end of the stream.
        if (*p == '\n') {
            break;
        }
    }
    return stream_result(stream_p, &vstr);
}

kr_obj_t stream_unbuffered_readline(size_t n_args, const kr_obj_t *args) {
    // None or a negative size means no limit; any other size must be an int.
    kr_int_t max_size = -1;
    if (n_args > 1 && args[1] != kr_const_none) {
        max_size = kr_obj_get_int(args[1]);
    }
    return stream_readline(args[0], max_size);
}

kr_obj_t stream_unbuffered_readlines(kr_obj_t self_in) {
    kr_obj_t lines = kr_obj_new_list(0, nullptr);
    for (;;) {
        kr_obj_t line = stream_readline(self_in, -1);
        // A blank line still holds its newline and is true, so the loop stops at the empty end
        // result or at the None of a would-block.
        if (!kr_obj_is_true(line)) {
            break;
        }
        kr_obj_list_append(lines, line);
    }
    return lines;
}

kr_obj_t stream_seek(size_t n_args, const kr_obj_t *args) {
    kr_off_t offset = kr_obj_get_int(args[1]);
    int whence = n_args > 2 ? kr_obj_get_int(args[2]) : 0;
    // An absolute position cannot be negative, so this is refused before the stream is asked; with
    // another whence a negative offset is passed on.
    if (whence == 0 && offset < 0) {
        kr_raise_OSError(KR_EINVAL);
    }
    int error;
    kr_off_t pos = kr_stream_seek(args[0], offset, whence, &error);
    if (pos == -1) {
        kr_raise_OSError(error);
    }
    return kr_obj_new_int_from_uint((kr_uint_t)pos);
}

kr_obj_t stream_tell(kr_obj_t self) {
    // Built like the arguments of a Python-level seek call: moving by 0 from the current position
    // (whence 1) reports where the stream stands.
    kr_obj_t args[3] = {self, KR_OBJ_NEW_SMALL_INT(0), KR_OBJ_NEW_SMALL_INT(1)};
    return stream_seek(3, args);
}

kr_obj_t stream___exit__(size_t n_args, const kr_obj_t *args) {
    (void)n_args;
    // The exception details are ignored, and close returns None, which is false, so an exception
    // raised in the with block carries on.
    return kr_stream_close(args[0]);
}

kr_obj_t stream_ioctl_simple(kr_obj_t stream, kr_uint_t request) {
    const kr_stream_p_t *stream_p = kr_get_stream(stream);
    int error;
    if (stream_p->ioctl(stream, request, 0, &error) == KR_STREAM_ERROR) {
        kr_raise_OSError(error);
    }
    return kr_const_none;
}

}  // namespace

// The argument counts include the stream itself. The functions index args by these bounds without
// checking again: readinto, write and seek use args[1] because at least two arguments are enforced
// here.
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kr_stream_read_obj, 1, 2, stream_read);
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kr_stream_readinto_obj, 2, 3, stream_readinto);
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kr_stream_unbuffered_readline_obj, 1, 2, stream_unbuffered_readline);
KR_DEFINE_CONST_FUN_OBJ_1(kr_stream_unbuffered_readlines_obj, stream_unbuffered_readlines);
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kr_stream_write_obj, 2, 4, stream_write_method);
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kr_stream_seek_obj, 2, 3, stream_seek);
KR_DEFINE_CONST_FUN_OBJ_1(kr_stream_tell_obj, stream_tell);
KR_DEFINE_CONST_FUN_OBJ_1(kr_stream_flush_obj, kr_stream_flush);
KR_DEFINE_CONST_FUN_OBJ_1(kr_stream_close_obj, kr_stream_close);
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kr_stream___exit___obj, 4, 4, stream___exit__);

const kr_stream_p_t *kr_get_stream_raise(kr_obj_t obj, int flags) {
    const kr_stream_p_t *stream_p = kr_get_stream(obj);
    // The null test comes first, so the fields are not touched without a record. The literals 1, 2
    // and 4 are the KR_STREAM_OP_ values, and flags 0 demands just the record.
    if (stream_p == nullptr || ((flags & 1) && stream_p->read == nullptr) ||
        ((flags & 2) && stream_p->write == nullptr) || ((flags & 4) && stream_p->ioctl == nullptr)) {
        kr_raise_OSError_msg(KR_ERROR_TEXT("stream operation not supported"));
    }
    return stream_p;
}

kr_uint_t kr_stream_rw(kr_obj_t stream, void *buf_, kr_uint_t size, int *errcode, uint8_t flags) {
    const kr_stream_p_t *stream_p = kr_get_stream(stream);
    auto *buf = (uint8_t *)buf_;
    *errcode = 0;
    kr_uint_t done = 0;
    while (size > 0) {
        kr_uint_t out_sz = (flags & KR_STREAM_RW_WRITE) ? stream_p->write(stream, buf, size, errcode)
                                                        : stream_p->read(stream, buf, size, errcode);
        // A transfer of 0 ends the loop with what was moved before, so a short count with a zero
        // error number is a normal result.
        if (out_sz == 0) {
            return done;
        }
        if (out_sz == KR_STREAM_ERROR) {
            // Would-block after some data: the partial transfer succeeds.
            if (*errcode == KR_EAGAIN && done != 0) {
                *errcode = 0;
            }
            // Other errors keep their number even when data was moved, so callers must test
            // errcode rather than the count.
            return done;
        }
        // Tested after the error check, so a failing first transfer is still reported; done is 0
        // at this point, which makes out_sz the full count.
        if (flags & KR_STREAM_RW_ONCE) {
            return out_sz;
        }
        buf += out_sz;
        size -= out_sz;
        done += out_sz;
    }
    return done;
}

kr_off_t kr_stream_seek(kr_obj_t stream, kr_off_t offset, int whence, int *errcode) {
    const kr_stream_p_t *stream_p = kr_get_stream(stream);
    kr_stream_seek_t seek_s{offset, whence};
    // The request takes the address of the local record, and the stream overwrites its offset
    // field with the resulting position.
    if (stream_p->ioctl(stream, KR_STREAM_SEEK, (uintptr_t)&seek_s, errcode) == KR_STREAM_ERROR) {
        return -1;
    }
    return seek_s.offset;
}

kr_obj_t kr_stream_write(kr_obj_t obj, const void *buf, size_t len, uint8_t flags) {
    int errcode;
    // Serves readinto as well as write, hence the const cast: with the write flag clear, the
    // buffer is filled.
    kr_uint_t out_sz = kr_stream_rw(obj, (void *)buf, (kr_uint_t)len, &errcode, flags);
    if (errcode != 0) {
        if (errcode == KR_EAGAIN) {
            return kr_const_none;
        }
        kr_raise_OSError(errcode);
    }
    return kr_obj_new_int_from_uint(out_sz);
}

void kr_stream_write_adaptor(void *self_in, const char *buf, size_t len) {
    // The pointer is the object value itself, not the address of one. The count is dropped, while
    // an OSError still reaches the printing code.
    kr_stream_write((kr_obj_t)(uintptr_t)self_in, buf, len, KR_STREAM_RW_WRITE);
}

kr_obj_t kr_stream_close(kr_obj_t stream) { return stream_ioctl_simple(stream, KR_STREAM_CLOSE); }

kr_obj_t kr_stream_flush(kr_obj_t stream) { return stream_ioctl_simple(stream, KR_STREAM_FLUSH); }

void kr_stream_raise_error(kr_obj_t stream, int errcode) {
    (void)stream;
    kr_raise_OSError(errcode);
}

kr_obj_t kr_stream_unbuffered_iter(kr_obj_t obj) {
    kr_obj_t line = stream_readline(obj, -1);
    if (line == kr_const_none || !kr_obj_is_true(line)) {
        // A stream whose read waits (a UART, a characteristic buffer) gives up
        // when an exception is pending, a Ctrl-C among them. It is raised
        // here, inside the loop and its try, rather than left to the
        // interpreter's next check, which comes after the loop has left them.
        kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        return KR_OBJ_NULL;
    }
    return line;
}
