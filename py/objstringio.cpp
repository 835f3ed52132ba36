// io.StringIO and io.BytesIO: streams over one growable byte buffer with one
// position. A stream made from a str or bytes value borrows its data until the
// first write. The generic stream methods reach them through the stream records.
#include <cstring>

#include "py/gc.h"
#include "py/krprint.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/objstringio.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/vstr.h"

// Error numbers reported through the stream protocol.
static constexpr int STRINGIO_EFBIG = 27;
static constexpr int STRINGIO_EINVAL = 22;
// Capacity of a stream made without an initial size or value.
static constexpr size_t STRINGIO_DEFAULT_ALLOC = 16;

// The stream record to work on: the object itself or the native part of an
// instance of a class derived from either stream class.
static kr_obj_stringio_t *native_obj(kr_obj_t self_in) {
    // The stream operations of a plain StringIO or BytesIO: no native part to find.
    if (kr_obj_is_exact_type(self_in, &kr_type_bytesio) || kr_obj_is_exact_type(self_in, &kr_type_stringio)) {
        return KR_OBJ_TO_PTR(self_in);
    }
    kr_obj_t native = kr_obj_cast_to_native_base(self_in, &kr_type_stringio);
    if (native == KR_OBJ_NULL) {
        native = kr_obj_cast_to_native_base(self_in, &kr_type_bytesio);
    }
    kr_obj_assert_native_inited(native);
    return KR_OBJ_TO_PTR(native);
}

static void check_stringio_is_open(const kr_obj_stringio_t *o) {
    if (o->vstr == nullptr) {
        kr_raise_ValueError(KR_ERROR_TEXT("I/O operation on closed file"));
    }
}

static void stringio_copy_on_write(kr_obj_stringio_t *o) {
    vstr_t *v = o->vstr;
    // An empty content gets no block (the first write grows the buffer).
    char *buf = (char *)m_malloc_without_collect(v->len);
    if (v->len != 0) {
        std::memcpy(buf, v->buf, v->len);
    }
    v->buf = buf;
    v->alloc = v->len;
    v->fixed_buf = false;
    o->ref_obj = KR_OBJ_NULL;
}

static kr_uint_t stringio_read(kr_obj_t self_in, void *buf, kr_uint_t size, int *errcode) {
    (void)errcode;
    kr_obj_stringio_t *o = native_obj(self_in);
    check_stringio_is_open(o);
    if (o->pos >= o->vstr->len) {
        return 0;
    }
    kr_uint_t remaining = (kr_uint_t)(o->vstr->len - o->pos);
    if (size > remaining) {
        size = remaining;
    }
    std::memcpy(buf, o->vstr->buf + o->pos, size);
    o->pos += size;
    return size;
}

static kr_uint_t stringio_write(kr_obj_t self_in, const void *buf, kr_uint_t size, int *errcode) {
    kr_obj_stringio_t *o = native_obj(self_in);
    check_stringio_is_open(o);
    if (o->vstr->fixed_buf) {
        stringio_copy_on_write(o);
    }
    kr_uint_t new_pos = o->pos + size;
    if (new_pos < size) {
        // The end would pass 2^32 - 1.
        *errcode = STRINGIO_EFBIG;
        return KR_STREAM_ERROR;
    }
    size_t org_len = o->vstr->len;
    if (new_pos > o->vstr->alloc) {
        // Geometric growth: a stream written a few bytes at a time stays linear.
        size_t extra = new_pos - o->vstr->alloc;
        o->vstr->len = o->vstr->alloc;
        vstr_add_len(o->vstr, extra > o->vstr->alloc ? extra : o->vstr->alloc);
        o->vstr->len = org_len;
    }
    if (o->pos > org_len) {
        // A seek past the end: the gap reads as zeros.
        std::memset(o->vstr->buf + org_len, 0, o->pos - org_len);
    }
    std::memcpy(o->vstr->buf + o->pos, buf, size);
    o->pos = new_pos;
    if (o->vstr->len < new_pos) {
        o->vstr->len = new_pos;
    }
    return size;
}

static kr_uint_t stringio_ioctl(kr_obj_t self_in, kr_uint_t request, uintptr_t arg, int *errcode) {
    kr_obj_stringio_t *o = native_obj(self_in);
    switch (request) {
        case KR_STREAM_FLUSH:
            return 0;
        case KR_STREAM_SEEK: {
            // Seeking (tell included) needs an open stream, like every
            // other operation on the content.
            check_stringio_is_open(o);
            kr_stream_seek_t *s = (kr_stream_seek_t *)arg;
            kr_uint_t ref = 0;
            if (s->whence == 1) {
                ref = o->pos;
            } else if (s->whence == 2) {
                ref = (kr_uint_t)o->vstr->len;
            }
            kr_uint_t new_pos = ref + (kr_uint_t)s->offset;
            if (s->whence != 0 && s->offset < 0) {
                if (new_pos > ref) {
                    new_pos = 0;  // before the start: clamped
                }
            } else if (new_pos < ref) {
                *errcode = STRINGIO_EINVAL;
                return KR_STREAM_ERROR;
            }
            o->pos = new_pos;
            s->offset = (kr_off_t)new_pos;
            return 0;
        }
        case KR_STREAM_CLOSE:
            vstr_free(o->vstr);
            o->vstr = nullptr;
            return 0;
        default:
            *errcode = STRINGIO_EINVAL;
            return KR_STREAM_ERROR;
    }
}

static kr_obj_t stringio_getvalue(kr_obj_t self_in) {
    kr_obj_stringio_t *o = native_obj(self_in);
    check_stringio_is_open(o);
    const kr_obj_type_t *type = o->base.type == &kr_type_stringio ? &kr_type_str : &kr_type_bytes;
    return kr_obj_new_str_of_type(type, (const uint8_t *)o->vstr->buf, o->vstr->len);
}
static KR_DEFINE_CONST_FUN_OBJ_1(stringio_getvalue_obj, stringio_getvalue);

static void stringio_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    (void)kind;
    kr_obj_stringio_t *o = native_obj(self_in);
    kr_printf(print, o->base.type == &kr_type_stringio ? "<io.StringIO 0x%x>" : "<io.BytesIO 0x%x>",
              (unsigned)(uintptr_t)o);
}

static kr_obj_stringio_t *stringio_new(const kr_obj_type_t *type) {
    kr_obj_stringio_t *o = kr_obj_malloc(kr_obj_stringio_t, type);
    o->pos = 0;
    o->ref_obj = KR_OBJ_NULL;
    return o;
}

static kr_obj_t stringio_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    (void)n_kw;
    kr_obj_stringio_t *o = stringio_new(type);
    size_t alloc = STRINGIO_DEFAULT_ALLOC;
    const void *init = nullptr;
    size_t init_len = 0;
    if (n_args > 0) {
        kr_obj_t arg = args[0];
        if (kr_obj_is_small_int(arg) || kr_obj_is_exact_type(arg, &kr_type_int)) {
            alloc = (kr_uint_t)kr_obj_get_int(arg);
        } else {
            kr_buffer_info_t bufinfo;
            kr_get_buffer_raise(arg, &bufinfo, KR_BUF_READ);
            if (kr_obj_is_str_or_bytes(arg)) {
                // Borrow the value's bytes until the first write.
                o->vstr = (vstr_t *)m_malloc(sizeof(vstr_t));
                vstr_init_fixed_buf(o->vstr, bufinfo.len, (char *)bufinfo.buf);
                o->vstr->len = bufinfo.len;
                o->ref_obj = arg;
                return KR_OBJ_FROM_PTR(o);
            }
            alloc = bufinfo.len;
            init = bufinfo.buf;
            init_len = bufinfo.len;
        }
    }
    o->vstr = vstr_new(alloc);
    if (init_len > 0) {
        stringio_write(KR_OBJ_FROM_PTR(o), init, (kr_uint_t)init_len, nullptr);
        o->pos = 0;
    }
    return KR_OBJ_FROM_PTR(o);
}

static const kr_rom_map_elem_t stringio_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_read), KR_ROM_PTR(&kr_stream_read_obj)},
    {KR_ROM_QSTR(KR_QSTR_readinto), KR_ROM_PTR(&kr_stream_readinto_obj)},
    {KR_ROM_QSTR(KR_QSTR_readline), KR_ROM_PTR(&kr_stream_unbuffered_readline_obj)},
    {KR_ROM_QSTR(KR_QSTR_write), KR_ROM_PTR(&kr_stream_write_obj)},
    {KR_ROM_QSTR(KR_QSTR_seek), KR_ROM_PTR(&kr_stream_seek_obj)},
    {KR_ROM_QSTR(KR_QSTR_tell), KR_ROM_PTR(&kr_stream_tell_obj)},
    {KR_ROM_QSTR(KR_QSTR_flush), KR_ROM_PTR(&kr_stream_flush_obj)},
    {KR_ROM_QSTR(KR_QSTR_close), KR_ROM_PTR(&kr_stream_close_obj)},
    {KR_ROM_QSTR(KR_QSTR_getvalue), KR_ROM_PTR(&stringio_getvalue_obj)},
    {KR_ROM_QSTR(KR_QSTR___enter__), KR_ROM_PTR(&kr_identity_obj)},
    {KR_ROM_QSTR(KR_QSTR___exit__), KR_ROM_PTR(&kr_stream___exit___obj)},
};
static KR_DEFINE_CONST_DICT(stringio_locals_dict, stringio_locals_dict_table);

static constinit const kr_stream_p_t stringio_stream_p = {0, stringio_read, stringio_write, stringio_ioctl, 1, 0, 0, 0};
static constinit const kr_stream_p_t bytesio_stream_p = {0, stringio_read, stringio_write, stringio_ioctl, 0, 0, 0, 0};

KR_DEFINE_CONST_OBJ_TYPE(kr_type_stringio, KR_QSTR_StringIO, KR_TF_ITER_LINES, KR_SLOT(make_new, stringio_make_new),
                         KR_SLOT(print, stringio_print), KR_SLOT(protocol, &stringio_stream_p),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&stringio_locals_dict));
KR_DEFINE_CONST_OBJ_TYPE(kr_type_bytesio, KR_QSTR_BytesIO, KR_TF_ITER_LINES, KR_SLOT(make_new, stringio_make_new),
                         KR_SLOT(print, stringio_print), KR_SLOT(protocol, &bytesio_stream_p),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&stringio_locals_dict));
