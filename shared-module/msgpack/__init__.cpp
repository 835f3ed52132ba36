// msgpack implementation: stream record and byte I/O (one stream call per
// piece, no buffering), the encoder (exact-type dispatch, shortest integer
// forms, float 32) and the decoder (one value per call, containers sized up
// front). Both recurse one native frame per nesting level under the guard.
#include "shared-module/msgpack/__init__.h"

#include <cstring>

#include "py/cstack.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/vstr.h"
#include "shared-bindings/msgpack/ExtType.h"

namespace {

// --- stream record and byte I/O --------------------------------------------------------

msgpack_stream_t get_stream(kr_obj_t stream_obj, int needed) {
    // This raises when the object lacks the needed operation, so the record can be filled without
    // a check. The last field is the error code, which starts at 0.
    const kr_stream_p_t *p = kr_get_stream_raise(stream_obj, needed);
    return msgpack_stream_t{stream_obj, p->read, p->write, 0};
}

// Exactly [size] bytes in one read: EOFError when none come, ValueError
// "short read" when fewer.
void read(msgpack_stream_t *s, void *buf, kr_uint_t size) {
    // A read of nothing would return 0 and be taken for the end of the stream, so empty strings
    // and payloads must stop here.
    if (size == 0) {
        return;
    }
    kr_uint_t n = s->read(s->stream_obj, buf, size, &s->errcode);
    if (s->errcode != 0) {
        kr_raise_OSError(s->errcode);
    }
    if (n == 0) {
        kr_raise_msg(&kr_type_EOFError, nullptr);
    }
    if (n < size) {
        kr_raise_ValueError(KR_ERROR_TEXT("short read"));
    }
}

// The [n] bytes read as a big-endian unsigned number.
uint64_t read_be(msgpack_stream_t *s, kr_uint_t n) {
    // The buffer holds the widest number, so n may be at most 8. Bytes 01 02 give 1 << 8 | 2 =
    // 258.
    byte b[8] = {};
    read(s, b, n);
    uint64_t v = 0;
    for (kr_uint_t i = 0; i < n; i++) {
        v = v << 8 | b[i];
    }
    return v;
}

uint8_t read1(msgpack_stream_t *s) { return (uint8_t)read_be(s, 1); }
uint16_t read2(msgpack_stream_t *s) { return (uint16_t)read_be(s, 2); }
uint32_t read4(msgpack_stream_t *s) { return (uint32_t)read_be(s, 4); }
uint64_t read8(msgpack_stream_t *s) { return read_be(s, 8); }

// A length of 1, 2 or 4 bytes for index 0, 1 or 2.
size_t read_size(msgpack_stream_t *s, uint8_t len_index) {
    // Callers pass the type byte's distance from its 8-bit form, which keeps the index within 0 to
    // 2: 0xc5 - 0xc4 = 1 reads two bytes.
    switch (len_index) {
        case 0: return read1(s);
        case 1: return read2(s);
        case 2: return read4(s);
        default: return 0;
    }
}

// All [size] bytes: a stream that takes part of them is called again for the
// rest, so nothing is silently lost; EOFError when it takes none.
void write(msgpack_stream_t *s, const void *buf, kr_uint_t size) {
    const byte *p = (const byte *)buf;
    while (size > 0) {
        kr_uint_t n = s->write(s->stream_obj, p, size, &s->errcode);
        if (s->errcode != 0) {
            kr_raise_OSError(s->errcode);
        }
        if (n == 0) {
            kr_raise_msg(&kr_type_EOFError, nullptr);
        }
        // A count above the request would make the unsigned remainder wrap round and the loop run
        // on past the data.
        if (n > size) {
            n = size;
        }
        p += n;
        size -= n;
    }
}

// [n] bytes of [v], most significant first, in one call.
void write_be(msgpack_stream_t *s, uint32_t v, kr_uint_t n) {
    byte b[4];
    for (kr_uint_t i = 0; i < n; i++) {
        // The shift falls by 8 for each byte: for 0x012c in two bytes, the shift of 8 gives 01 and
        // the shift of 0 gives 2c.
        b[i] = (byte)(v >> (8 * (n - 1 - i)));
    }
    write(s, b, n);
}

void write1(msgpack_stream_t *s, uint8_t v) { write(s, &v, 1); }
void write2(msgpack_stream_t *s, uint16_t v) { write_be(s, v, 2); }
void write4(msgpack_stream_t *s, uint32_t v) { write_be(s, v, 4); }

// A type byte of the 8-, 16- or 32-bit length form ([code] is the 8-bit one)
// and the length.
void write_size(msgpack_stream_t *s, uint8_t code, size_t size) {
    // The three type bytes are consecutive, so the wider forms are reached by adding to the code:
    // a 300-byte string with code 0xd9 is written as da 01 2c.
    if (size <= 0xff) {
        write1(s, code);
        write1(s, (uint8_t)size);
    } else if (size <= 0xffff) {
        write1(s, code + 1);
        write2(s, (uint16_t)size);
    } else {
        write1(s, code + 2);
        write4(s, (uint32_t)size);
    }
}

// --- encoder -------------------------------------------------------------------------

// The shortest form: unsigned for values >= 0, signed below; false (nothing
// written) beyond 64 bits.
bool pack_int(msgpack_stream_t *s, kr_obj_t x) {
    if (!kr_obj_is_small_int(x) && KR_OBJ_SMALL_INT_VALUE(kr_obj_int_bit_length_impl(x)) > 64) {
        return false;
    }
    bool negative = kr_obj_int_sign(x) < 0;
    byte image[8];
    // The number is laid out as eight bytes, most significant first, in two's complement when
    // negative; the rest of the method only chooses how many of the trailing bytes to send.
    kr_obj_int_to_bytes(x, 8, image, true, negative, false);
    // Values just below -2^63 still have a bit length of 64 and pass the first test, but their
    // image has its top bit clear, which shows that the sign was lost.
    if (negative && image[0] < 0x80) {
        return false;  // below -2^63
    }
    byte fill = negative ? 0xff : 0x00;
    int skip = 0;
    // Leading bytes that merely repeat the sign are dropped, up to seven, so at least one byte
    // remains even for 0 and -1.
    while (skip <= 6 && image[skip] == fill) {
        skip++;
    }
    // A negative number must keep its top bit set. For -200 the image ends in ff 38 and seven
    // bytes are skipped; 38 alone would read as 56, so one ff is taken back and two bytes are
    // needed.
    if (negative && image[skip] < 0x80) {
        skip--;
    }
    int needed = 8 - skip;
    byte low = image[7];
    // Values from -32 to 127 are their own type byte: 5 is sent as 05 and -1 as ff. -33 is the
    // byte df, outside that range, and goes out as d0 df.
    if (needed == 1 && (negative ? low >= 0xe0 : low < 0x80)) {
        write1(s, low);
        return true;
    }
    uint8_t code = negative ? 0xd0 : 0xcc;
    int width = 1;
    // Widths exist as 1, 2, 4 and 8 bytes, so the need is rounded up while the code steps along:
    // 70000 needs three bytes, gets four and code 0xce, and is sent as ce 00 01 11 70.
    while (width < needed) {
        width *= 2;
        code++;
    }
    write1(s, code);
    write(s, image + 8 - width, (kr_uint_t)width);
    return true;
}

void pack_str(msgpack_stream_t *s, const char *str, size_t len) {
    // Up to 31 bytes the length shares the type byte, so a 5-byte string starts with a5; longer
    // ones have a separate length field.
    if (len <= 31) {
        write1(s, (uint8_t)(0xa0 | len));
    } else {
        write_size(s, 0xd9, len);
    }
    if (len > 0) {
        write(s, str, (kr_uint_t)len);
    }
}

void pack_bin(msgpack_stream_t *s, const void *data, size_t len) {
    // Binary data has no short form with the length in the type byte, so an empty buffer is sent
    // as c4 00.
    write_size(s, 0xc4, len);
    if (len > 0) {
        write(s, data, (kr_uint_t)len);
    }
}

void pack_ext(msgpack_stream_t *s, int8_t code, const void *data, size_t len) {
    // Payloads of exactly 1, 2, 4, 8 or 16 bytes have a type byte that implies the length. Any
    // other size, 0 included, carries a length field: 3 bytes start with c7 03. The application's
    // type code follows in both cases.
    switch (len) {
        case 1: write1(s, 0xd4); break;
        case 2: write1(s, 0xd5); break;
        case 4: write1(s, 0xd6); break;
        case 8: write1(s, 0xd7); break;
        case 16: write1(s, 0xd8); break;
        default: write_size(s, 0xc7, len); break;
    }
    write1(s, (uint8_t)code);
    if (len > 0) {
        write(s, data, (kr_uint_t)len);
    }
}

// Array (base 0x90, 0xdc) and map (base 0x80, 0xde) headers.
void pack_container(msgpack_stream_t *s, uint8_t fix, uint8_t code16, size_t n) {
    // Containers have no 8-bit length form, so write_size does not fit here. Three array items
    // give 93, and sixteen give dc 00 10.
    if (n <= 15) {
        write1(s, (uint8_t)(fix | n));
    } else if (n <= 0xffff) {
        write1(s, code16);
        write2(s, (uint16_t)n);
    } else {
        write1(s, code16 + 1);
        write4(s, (uint32_t)n);
    }
}
void pack_array(msgpack_stream_t *s, size_t n) { pack_container(s, 0x90, 0xdc, n); }
void pack_dict(msgpack_stream_t *s, size_t n) { pack_container(s, 0x80, 0xde, n); }

// Picks the form by exact type, so an instance of a subclass passes the typed branches and is
// tried as a buffer, then given to the hook. Containers write their header first and then recurse
// for each element, handing the hook down.
void pack(kr_obj_t obj, msgpack_stream_t *s, kr_obj_t default_handler) {
    // Nesting depth is set by the data, and a list that contains itself has no end; the check
    // stops the recursion before the native stack runs out.
    kr_cstack_check();
    const kr_obj_type_t *type = kr_obj_get_type(obj);
    if (type == &kr_type_int) {
        // An integer that does not fit in 64 bits has written nothing yet, so it can leave the
        // chain and go to the hook below.
        if (pack_int(s, obj)) {
            return;
        }
    } else if (type == &kr_type_str) {
        size_t len;
        const char *data = kr_obj_str_get_data(obj, &len);
        pack_str(s, data, len);
        return;
    } else if (type == &mod_msgpack_exttype_type) {
        mod_msgpack_extype_obj_t *ext = KR_OBJ_TO_PTR(obj);
        kr_buffer_info_t bufinfo;
        kr_get_buffer_raise(ext->data, &bufinfo, KR_BUF_READ);
        pack_ext(s, (int8_t)ext->code, bufinfo.buf, bufinfo.len);
        return;
    } else if (type == &kr_type_tuple || type == &kr_type_list) {
        size_t len;
        kr_obj_t *items;
        kr_obj_get_array(obj, &len, &items);
        pack_array(s, len);
        // A list may change under a hook: read its length and items afresh.
        for (size_t i = 0; i < len; i++) {
            kr_obj_get_array(obj, &len, &items);
            if (i >= len) {
                break;
            }
            pack(items[i], s, default_handler);
        }
        return;
    } else if (type == &kr_type_dict) {
        kr_obj_dict_t *dict = KR_OBJ_TO_PTR(obj);
        pack_dict(s, dict->map.used);
        size_t cur = 0;
        for (kr_map_elem_t *e; (e = dict_iter_next(dict, &cur)) != nullptr;) {
            // The value is fetched before the key is packed, because packing the key may call the
            // hook, which could change the dict and the entry behind the pointer.
            kr_obj_t value = e->value;
            pack(e->key, s, default_handler);
            pack(value, s, default_handler);
        }
        return;
    } else if (type == &kr_type_float) {
        kr_float_t f = kr_obj_float_get(obj);
        uint32_t bits;
        // The bits are copied unchanged and then sent most significant byte first, so 1.0 becomes
        // ca 3f 80 00 00. This relies on kr_float_t being a 32-bit float.
        memcpy(&bits, &f, 4);
        write1(s, 0xca);
        write4(s, bits);
        return;
    } else if (obj == kr_const_none) {
        write1(s, 0xc0);
        return;
    } else if (obj == kr_const_false) {
        write1(s, 0xc2);
        return;
    } else if (obj == kr_const_true) {
        write1(s, 0xc3);
        return;
    } else {
        kr_buffer_info_t bufinfo;
        // Objects that expose a readable buffer are sent as binary data; strings do not get here,
        // having been matched above.
        if (kr_get_buffer(obj, &bufinfo, KR_BUF_READ)) {
            pack_bin(s, bufinfo.buf, bufinfo.len);
            return;
        }
    }
    // A hook's own result is packed with None as its handler, so a result that cannot be packed
    // ends here too instead of calling the hook again without end.
    if (default_handler == kr_const_none) {
        kr_raise_ValueError(KR_ERROR_TEXT("no default packer"));
    }
    // The hook's result is encoded without the hook.
    pack(kr_call_function_1(default_handler, obj), s, kr_const_none);
}

// --- decoder -------------------------------------------------------------------------

// Lengths as 32-bit requests: a container of [count] [elem_size]-byte items
// must be addressable.
void check_container_size(size_t count, size_t elem_size, qstr name) {
    // Dividing the limit avoids a product that could itself overflow: with 4-byte items the
    // largest count allowed is 0x3fffffff.
    if (count > 0xffffffffu / elem_size) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("%q too long"), name);
    }
}

// Declared ahead because arrays and maps decode their elements through unpack, which in turn calls
// them.
kr_obj_t unpack(msgpack_stream_t *s, kr_obj_t ext_hook, bool use_list);

// Creates the container at its full size and fills it by index in stream order. The hook and the
// list or tuple choice apply at every nesting level. No hook sees the container before it is
// returned, so the items pointer stays valid throughout.
kr_obj_t unpack_array_elements(msgpack_stream_t *s, size_t size, kr_obj_t ext_hook, bool use_list) {
    check_container_size(size, sizeof(kr_obj_t), KR_QSTR_array);
    kr_obj_t container;
    kr_obj_t *items;
    if (use_list) {
        container = kr_obj_new_list(size, nullptr);
        items = ((kr_obj_list_t *)KR_OBJ_TO_PTR(container))->items;
    } else {
        container = kr_obj_new_tuple(size, nullptr);
        items = ((kr_obj_tuple_t *)KR_OBJ_TO_PTR(container))->items;
    }
    for (size_t i = 0; i < size; i++) {
        items[i] = unpack(s, ext_hook, use_list);
    }
    return container;
}

kr_obj_t unpack_map(msgpack_stream_t *s, size_t n, kr_obj_t ext_hook, bool use_list) {
    kr_obj_t dict = kr_obj_new_dict(n);
    for (size_t i = 0; i < n; i++) {
        // Key and value are read in separate statements because they follow each other in the
        // stream, and the order of evaluation of call arguments is not fixed.
        kr_obj_t key = unpack(s, ext_hook, use_list);
        kr_obj_t value = unpack(s, ext_hook, use_list);
        kr_obj_dict_store(dict, key, value);
    }
    return dict;
}

// Payloads are requested in pieces of at most this many bytes.
constexpr size_t PAYLOAD_CHUNK = 256;

// Reserves the whole size and fills it piece by piece: 600 bytes are asked for as 256, 256 and 88.
// Each piece must arrive complete, since read raises on a shorter one.
kr_obj_t unpack_bytes(msgpack_stream_t *s, size_t size) {
    vstr_t vstr;
    vstr_init_len(&vstr, size);
    for (size_t done = 0; done < size;) {
        size_t n = size - done < PAYLOAD_CHUNK ? size - done : PAYLOAD_CHUNK;
        read(s, vstr.buf + done, (kr_uint_t)n);
        done += n;
    }
    return kr_obj_new_bytes_from_vstr(&vstr);
}

kr_obj_t unpack_ext(msgpack_stream_t *s, size_t size, kr_obj_t ext_hook) {
    // The type code stands between the length, which the caller has already read, and the payload.
    // It is signed, so the byte ff means -1.
    int8_t code = (int8_t)read1(s);
    kr_obj_t data = unpack_bytes(s, size);
    // With a hook, its result takes the place of the value in the surrounding container; without
    // one, code and data are kept together in an ExtType object.
    if (ext_hook != kr_const_none) {
        return kr_call_function_2(ext_hook, KR_OBJ_NEW_SMALL_INT(code), data);
    }
    auto *ext = kr_obj_malloc(mod_msgpack_extype_obj_t, &mod_msgpack_exttype_type);
    ext->code = code;
    ext->data = data;
    return KR_OBJ_FROM_PTR(ext);
}

// Reads one type byte and then just what that value needs, nested values included. The forms that
// carry a value or length in the type byte are tested first by bit mask; the rest have a code of
// their own in the switch.
kr_obj_t unpack(msgpack_stream_t *s, kr_obj_t ext_hook, bool use_list) {
    kr_cstack_check();
    uint8_t code = read1(s);
    // One signed cast serves both short integer ranges: 05 stays 5, and e5 becomes 229 - 256 =
    // -27.
    if ((code & 0x80) == 0 || (code & 0xe0) == 0xe0) {
        return KR_OBJ_NEW_SMALL_INT((int8_t)code);
    }
    if ((code & 0xe0) == 0xa0) {
        size_t len = code & 0x1f;
        // The five length bits cannot exceed 31, so a short string always fits this stack buffer.
        char buf[31];
        read(s, buf, (kr_uint_t)len);
        return kr_obj_new_str(buf, len);
    }
    if ((code & 0xf0) == 0x90) {
        return unpack_array_elements(s, code & 0x0f, ext_hook, use_list);
    }
    if ((code & 0xf0) == 0x80) {
        return unpack_map(s, code & 0x0f, ext_hook, use_list);
    }
    switch (code) {
        case 0xc0: return kr_const_none;
        case 0xc2: return kr_const_false;
        case 0xc3: return kr_const_true;
        case 0xc4:
        case 0xc5:
        case 0xc6:
            return unpack_bytes(s, read_size(s, code - 0xc4));
        case 0xc7:
        case 0xc8:
        case 0xc9:
            return unpack_ext(s, read_size(s, code - 0xc7), ext_hook);
        case 0xca: {
            // Assembling the integer first settles the byte order; memcpy then reinterprets the
            // bits without converting the number.
            uint32_t bits = read4(s);
            float f;
            memcpy(&f, &bits, 4);
            return kr_obj_new_float(f);
        }
        case 0xcb: {
            uint64_t bits = read8(s);
            double d;
            memcpy(&d, &bits, 8);
            return kr_obj_new_float_from_d(d);
        }
        case 0xcc: return KR_OBJ_NEW_SMALL_INT(read1(s));
        case 0xcd: return KR_OBJ_NEW_SMALL_INT(read2(s));
        // From 32 bits upwards a value may exceed the small integer range, so these cases use
        // constructors rather than the small integer macro.
        case 0xce: return kr_obj_new_int_from_uint(read4(s));
        case 0xcf: return kr_obj_new_int_from_ull(read8(s));
        // The cast to the signed type of the same width restores the sign before widening: d0 80
        // gives -128 and d1 ff 38 gives -200.
        case 0xd0: return KR_OBJ_NEW_SMALL_INT((int8_t)read1(s));
        case 0xd1: return KR_OBJ_NEW_SMALL_INT((int16_t)read2(s));
        case 0xd2: return kr_obj_new_int((int32_t)read4(s));
        case 0xd3: return kr_obj_new_int_from_ll((int64_t)read8(s));
        case 0xd4: return unpack_ext(s, 1, ext_hook);
        case 0xd5: return unpack_ext(s, 2, ext_hook);
        case 0xd6: return unpack_ext(s, 4, ext_hook);
        case 0xd7: return unpack_ext(s, 8, ext_hook);
        case 0xd8: return unpack_ext(s, 16, ext_hook);
        case 0xd9:
        case 0xda:
        case 0xdb: {
            size_t len = read_size(s, code - 0xd9);
            vstr_t vstr;
            vstr_init_len(&vstr, len);
            read(s, vstr.buf, (kr_uint_t)len);
            return kr_obj_new_str_from_vstr(&vstr);
        }
        case 0xdc:
        case 0xdd:
            // Arrays have no 8-bit length form, so 0xdc has to select index 1, two bytes; the
            // added 1 does that, and likewise for maps below.
            return unpack_array_elements(s, read_size(s, code - 0xdc + 1), ext_hook, use_list);
        case 0xde:
        case 0xdf: {
            size_t n = read_size(s, code - 0xde + 1);
            // Map entries are checked as key and value pairs before the dict is created; the short
            // form above holds at most 15 and needs no check.
            check_container_size(n, sizeof(kr_map_elem_t), KR_QSTR_map);
            return unpack_map(s, n, ext_hook, use_list);
        }
        default:  // 0xc1, which the format never uses
            kr_raise_ValueError(KR_ERROR_TEXT("Invalid format"));
    }
}

}  // namespace

void common_hal_msgpack_pack(kr_obj_t obj, kr_obj_t stream_obj, kr_obj_t default_handler) {
    // Nothing is buffered, so there is nothing to flush at the end, but bytes sent before an
    // exception stay in the stream.
    msgpack_stream_t s = get_stream(stream_obj, KR_STREAM_OP_WRITE);
    pack(obj, &s, default_handler);
}

kr_obj_t common_hal_msgpack_unpack(kr_obj_t stream_obj, kr_obj_t ext_hook, bool use_list) {
    msgpack_stream_t s = get_stream(stream_obj, KR_STREAM_OP_READ);
    // Nothing is read ahead: the stream is left just after the decoded value, and repeated calls
    // can take successive values from it.
    return unpack(&s, ext_hook, use_list);
}
