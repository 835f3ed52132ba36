// json: dump/dumps print an object in the JSON print kind through the ordinary
// print machinery (the type print slots do the work); load/loads are a
// lenient, non-recursive parser over a byte source (stream, readinto method or
// an in-memory buffer).
#include <cstring>

#include "py/argcheck.h"
#include "py/krprint.h"
#include "py/misc.h"
#include "py/objarray.h"
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/unicode.h"
#include "py/vstr.h"

namespace {

// Error number of a stream that would block (EAGAIN).
constexpr int JSON_EAGAIN = 11;
// Bytes fetched per call of a readinto method.
constexpr size_t JSON_READINTO_CHUNK = 64;

// --- output ---------------------------------------------------------------------------

enum { DUMP_MODE_TO_STRING = 1, DUMP_MODE_TO_STREAM = 2 };

// print_strn of dump: every piece goes to the stream whole. A stream that
// would block, or takes less than the piece, raises OSError instead of
// dropping the rest.
void json_stream_write(void *self_in, const char *buf, size_t len) {
    kr_obj_t stream = (kr_obj_t)(uintptr_t)self_in;
    int errcode = 0;
    kr_uint_t n = kr_stream_rw(stream, (void *)buf, (kr_uint_t)len, &errcode, KR_STREAM_RW_WRITE);
    if (errcode != 0) {
        kr_raise_OSError(errcode);
    }
    if (n < len) {
        kr_raise_OSError(JSON_EAGAIN);
    }
}

// print_strn of dumps: appends to the text buffer, growing it geometrically
// (the text arrives a byte or an escape at a time).
void json_vstr_add(void *data, const char *str, size_t len) {
    vstr_t *vstr = (vstr_t *)data;
    if (len > vstr->alloc - vstr->len) {
        vstr_ensure_extra(vstr, len > vstr->alloc ? len : vstr->alloc);
    }
    char *dst = vstr->buf + vstr->len;
    // Strings arrive a byte at a time: no library call for those.
    if (len == 1) {
        *dst = *str;
    } else {
        memcpy(dst, str, len);
    }
    vstr->len += len;
}

kr_obj_t mod_json_dump_helper(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args, int mode) {
    enum { ARG_separators };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_separators, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args - mode, pos_args + mode, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);

    kr_print_ext_t print_ext;
    kr_obj_t separators = args[ARG_separators].u_obj;
    if (separators == kr_const_none) {
        print_ext.item_separator = ", ";
        print_ext.key_separator = ": ";
    } else {
        kr_obj_t *items;
        kr_obj_get_array_fixed_n(separators, 2, &items);
        print_ext.item_separator = kr_obj_str_get_str(items[0]);
        print_ext.key_separator = kr_obj_str_get_str(items[1]);
    }

    if (mode == DUMP_MODE_TO_STRING) {
        vstr_t vstr;
        vstr_init_print(&vstr, 8, &print_ext.base);
        print_ext.base.print_strn = json_vstr_add;
        kr_obj_print_helper(&print_ext.base, pos_args[0], PRINT_JSON);
        // Given separators may be bytes that are not UTF-8: check the text then.
        return separators == kr_const_none ? kr_obj_new_str_from_utf8_vstr(&vstr) : kr_obj_new_str_from_vstr(&vstr);
    }
    print_ext.base.data = (void *)(uintptr_t)pos_args[1];
    print_ext.base.print_strn = json_stream_write;
    kr_get_stream_raise(pos_args[1], KR_STREAM_OP_WRITE);
    kr_obj_print_helper(&print_ext.base, pos_args[0], PRINT_JSON);
    return kr_const_none;
}

kr_obj_t mod_json_dump(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    return mod_json_dump_helper(n_args, pos_args, kw_args, DUMP_MODE_TO_STREAM);
}
KR_DEFINE_CONST_FUN_OBJ_KW(mod_json_dump_obj, 2, mod_json_dump);

kr_obj_t mod_json_dumps(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    return mod_json_dump_helper(n_args, pos_args, kw_args, DUMP_MODE_TO_STRING);
}
KR_DEFINE_CONST_FUN_OBJ_KW(mod_json_dumps_obj, 1, mod_json_dumps);

// --- input ----------------------------------------------------------------------------

// The byte source: one byte of look-ahead in [cur] (0 at the end of input).
// Exactly one of the three sources is used: an in-memory buffer (loads), a
// stream's read operation, or a readinto method filling a 64-byte bytearray.
struct json_stream_t {
    const byte *mem;  // in-memory source: next byte, and one past the last
    const byte *mem_end;
    kr_obj_t stream_obj;
    kr_uint_t (*read)(kr_obj_t obj, void *buf, kr_uint_t size, int *errcode);
    int errcode;
    kr_obj_t python_readinto[3];  // bound readinto (function, self), then its argument
    byte *chunk;                  // the bytearray's storage (heap: readinto may keep it)
    size_t start;                 // next unread byte of chunk
    size_t end;                   // valid bytes in chunk
    byte cur;
};

// Next byte from the readinto method, refilling the chunk when used up.
// Returns false at the end of input; None from readinto is OSError EAGAIN.
bool json_python_readinto(json_stream_t *s, byte *out) {
    if (s->start == s->end) {
        kr_obj_t ret = kr_call_method_n_kw(1, 0, s->python_readinto);
        if (ret == kr_const_none) {
            kr_raise_OSError(JSON_EAGAIN);
        }
        kr_int_t n = kr_obj_get_int(ret);
        // The count is the method's claim: never read past the chunk.
        if (n < 0) {
            n = 0;
        } else if ((size_t)n > JSON_READINTO_CHUNK) {
            n = JSON_READINTO_CHUNK;
        }
        s->start = 0;
        s->end = (size_t)n;
        if (n == 0) {
            return false;
        }
    }
    *out = s->chunk[s->start++];
    return true;
}

// The next byte from a stream or a readinto method (the in-memory source is
// read inline by json_stream_next).
byte json_stream_next_slow(json_stream_t *s) {
    if (s->read != nullptr) {
        kr_uint_t n = s->read(s->stream_obj, &s->cur, 1, &s->errcode);
        if (s->errcode != 0) {
            kr_raise_OSError(s->errcode);
        }
        if (n == 0) {
            s->cur = 0;
        }
    } else if (!json_python_readinto(s, &s->cur)) {
        s->cur = 0;
    }
    return s->cur;
}

inline byte json_stream_next(json_stream_t *s) {
    if (s->mem != nullptr) {
        return s->cur = s->mem < s->mem_end ? *s->mem++ : 0;
    }
    return json_stream_next_slow(s);
}

[[noreturn]] void json_fail() { kr_raise_ValueError(KR_ERROR_TEXT("syntax error in JSON")); }

// True when the literal's remaining letters follow: [rest] begins with the
// current byte; one byte beyond the literal is read.
bool json_literal(json_stream_t *s, const char *rest) {
    if (s->cur != (byte)rest[0]) {
        return false;
    }
    for (const char *p = rest + 1; *p; p++) {
        if (json_stream_next(s) != (byte)*p) {
            return false;
        }
    }
    json_stream_next(s);
    return true;
}

// A string body after its opening quote, into [vstr]; the closing quote and
// one byte after it are consumed.
kr_obj_t json_string(json_stream_t *s, vstr_t *vstr) {
    vstr_reset(vstr);
    if (s->mem != nullptr && s->cur != 0) {
        // In memory the current byte is the one before [mem]: the run up to
        // the closing quote, an escape or a zero byte is taken at once, and a
        // string without escapes is made from the input itself.
        const byte *start = s->mem - 1;
        const byte *p = start;
        byte high = 0;
        while (p < s->mem_end && *p != '"' && *p != '\\' && *p != 0) {
            high |= *p++;
        }
        if (p < s->mem_end && *p == '"') {
            s->mem = p + 1;
            json_stream_next(s);
            // ASCII text is valid UTF-8 without a check.
            return high < 0x80 ? kr_obj_new_str_of_type_valid(&kr_type_str, start, (size_t)(p - start))
                               : kr_obj_new_str((const char *)start, (size_t)(p - start));
        }
        vstr_add_strn(vstr, (const char *)start, (size_t)(p - start));
        s->mem = p;
        json_stream_next(s);
    }
    while (s->cur != 0 && s->cur != '"') {
        byte c = s->cur;
        if (c == '\\') {
            c = json_stream_next(s);
            switch (c) {
                case 'b': c = 0x08; break;
                case 'f': c = 0x0c; break;
                case 'n': c = 0x0a; break;
                case 'r': c = 0x0d; break;
                case 't': c = 0x09; break;
                case 'u': {
                    // Four bytes taken as hexadecimal digits without a test.
                    unichar num = 0;
                    for (int i = 0; i < 4; i++) {
                        byte d = (byte)((json_stream_next(s) | 0x20) - 0x30);
                        if (d > 9) {
                            d = (byte)(d - 39);
                        }
                        num = (num << 4) | d;
                    }
                    vstr_add_char(vstr, num);
                    json_stream_next(s);
                    continue;
                }
                default:
                    break;
            }
        }
        vstr_add_byte(vstr, c);
        json_stream_next(s);
    }
    if (s->cur == 0) {
        json_fail();
    }
    json_stream_next(s);
    return kr_obj_new_str(vstr->buf, vstr->len);
}

bool json_number_byte(byte x) { return (x >= '0' && x <= '9') || x == '+' || x == '-'; }
bool json_float_byte(byte x) { return x == '.' || x == 'E' || x == 'e'; }

// The number whose text is [t, t + len).
kr_obj_t json_number_of(const char *t, size_t len, bool is_float) {
    if (is_float) {
        return kr_parse_num_float(t, len, false, nullptr);
    }
    // Short plain integers need no parser call.
    size_t i = t[0] == '-' ? 1 : 0;
    if (len > i && len - i <= 9) {
        kr_int_t v = 0;
        for (size_t j = i; j < len && t[j] >= '0' && t[j] <= '9'; j++, i++) {
            v = v * 10 + (t[j] - '0');
        }
        if (i == len) {
            return KR_OBJ_NEW_SMALL_INT(t[0] == '-' ? -v : v);
        }
    }
    return kr_parse_num_integer(t, len, 10, nullptr);
}

// A number: the longest run of 0-9 + - . E e from the taken byte [first].
kr_obj_t json_number(json_stream_t *s, vstr_t *vstr, byte first) {
    bool is_float = false;
    if (s->mem != nullptr && s->cur != 0) {
        // In memory [first] is the byte before the current one: the text is
        // read in place.
        const byte *start = s->mem - 2;
        const byte *p = s->mem - 1;
        for (; p < s->mem_end; p++) {
            if (json_float_byte(*p)) {
                is_float = true;
            } else if (!json_number_byte(*p)) {
                break;
            }
        }
        s->mem = p;
        json_stream_next(s);
        return json_number_of((const char *)start, (size_t)(p - start), is_float);
    }
    vstr_reset(vstr);
    vstr_add_byte(vstr, first);
    for (;;) {
        byte x = s->cur;
        if (json_float_byte(x)) {
            is_float = true;
        } else if (!json_number_byte(x)) {
            break;
        }
        vstr_add_byte(vstr, x);
        json_stream_next(s);
    }
    return json_number_of(vstr->buf, vstr->len, is_float);
}

kr_obj_t _mod_json_load(json_stream_t *s, bool return_first_json) {
    vstr_t vstr;
    vstr_init(&vstr, 8);
    // The enclosing containers, outermost first; the one being filled is
    // stack_top. No recursion: depth is bounded by the heap only.
    kr_obj_t stack = kr_obj_new_list(0, nullptr);
    kr_obj_list_t *stack_list = KR_OBJ_TO_PTR(stack);
    kr_obj_t stack_top = KR_OBJ_NULL;
    const kr_obj_type_t *stack_top_type = nullptr;
    kr_obj_t stack_key = KR_OBJ_NULL;
    json_stream_next(s);
    for (;;) {
        if (s->cur == 0) {
            json_fail();
        }
        byte c = s->cur;
        json_stream_next(s);
        kr_obj_t next;
        bool enter = false;
        switch (c) {
            case ' ':
            case '\t':
            case '\n':
            case '\r':
            case ',':
            case ':':
                continue;
            case 'n':
                if (!json_literal(s, "ull")) {
                    json_fail();
                }
                next = kr_const_none;
                break;
            case 'f':
                if (!json_literal(s, "alse")) {
                    json_fail();
                }
                next = kr_const_false;
                break;
            case 't':
                if (!json_literal(s, "rue")) {
                    json_fail();
                }
                next = kr_const_true;
                break;
            case '"':
                next = json_string(s, &vstr);
                break;
            case '-':
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                next = json_number(s, &vstr, c);
                break;
            case '[':
                next = kr_obj_new_list(0, nullptr);
                enter = true;
                break;
            case '{':
                next = kr_obj_new_dict(0);
                enter = true;
                break;
            case ']':
            case '}':
                // The closing byte is not compared with the container's kind.
                if (stack_top == KR_OBJ_NULL) {
                    json_fail();
                }
                if (stack_list->len == 0) {
                    goto success;
                }
                stack_top = stack_list->items[--stack_list->len];
                stack_top_type = kr_obj_get_type(stack_top);
                continue;
            default:
                json_fail();
        }
        if (stack_top == KR_OBJ_NULL) {
            stack_top = next;
            stack_top_type = kr_obj_get_type(next);
            if (!enter) {
                goto success;
            }
            continue;
        }
        if (stack_top_type == &kr_type_list) {
            kr_obj_list_append(stack_top, next);
        } else if (stack_key == KR_OBJ_NULL) {
            // One pending key for the whole parse, not one per dict.
            stack_key = next;
            if (enter) {
                json_fail();
            }
        } else {
            kr_obj_dict_store(stack_top, stack_key, next);
            stack_key = KR_OBJ_NULL;
        }
        if (enter) {
            kr_obj_list_append(stack, stack_top);
            stack_top = next;
            stack_top_type = kr_obj_get_type(next);
        }
    }
success:
    if (!return_first_json) {
        while (unichar_isspace(s->cur)) {
            json_stream_next(s);
        }
        if (s->cur != 0) {
            json_fail();
        }
    }
    vstr_clear(&vstr);
    return stack_top;
}

kr_obj_t mod_json_load(kr_obj_t stream_obj) {
    json_stream_t s{};
    if (kr_get_stream(stream_obj) != nullptr) {
        s.stream_obj = stream_obj;
        s.read = kr_get_stream_raise(stream_obj, KR_STREAM_OP_READ)->read;
    } else {
        kr_load_method(stream_obj, KR_QSTR_readinto, s.python_readinto);
        // Heap storage owned by the bytearray: a readinto that keeps the
        // bytearray never reaches freed memory.
        s.chunk = (byte *)m_malloc_without_collect(JSON_READINTO_CHUNK);
        s.python_readinto[2] = kr_obj_new_bytearray_by_ref(JSON_READINTO_CHUNK, s.chunk);
    }
    return _mod_json_load(&s, true);
}
KR_DEFINE_CONST_FUN_OBJ_1(mod_json_load_obj, mod_json_load);

kr_obj_t mod_json_loads(kr_obj_t obj) {
    kr_buffer_info_t bufinfo;
    kr_get_buffer_raise(obj, &bufinfo, KR_BUF_READ);
    // An empty bytearray or array has no storage, but the in-memory source is
    // the one whose [mem] is not null.
    static const byte no_bytes = 0;
    json_stream_t s{};
    s.mem = bufinfo.buf != nullptr ? (const byte *)bufinfo.buf : &no_bytes;
    s.mem_end = s.mem + bufinfo.len;
    return _mod_json_load(&s, false);
}
KR_DEFINE_CONST_FUN_OBJ_1(mod_json_loads_obj, mod_json_loads);

const kr_rom_map_elem_t kr_module_json_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_json)},
    {KR_ROM_QSTR(KR_QSTR_dump), KR_ROM_PTR(&mod_json_dump_obj)},
    {KR_ROM_QSTR(KR_QSTR_dumps), KR_ROM_PTR(&mod_json_dumps_obj)},
    {KR_ROM_QSTR(KR_QSTR_load), KR_ROM_PTR(&mod_json_load_obj)},
    {KR_ROM_QSTR(KR_QSTR_loads), KR_ROM_PTR(&mod_json_loads_obj)},
};
KR_DEFINE_CONST_DICT(kr_module_json_globals, kr_module_json_globals_table);

}  // namespace

extern const kr_obj_module_t kr_module_json;
constinit const kr_obj_module_t kr_module_json = {{&kr_type_module}, (kr_obj_dict_t *)&kr_module_json_globals};
KR_REGISTER_EXTENSIBLE_MODULE(KR_QSTR_json, kr_module_json);
