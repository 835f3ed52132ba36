// The methods that str, bytes and bytearray share (and the two that array
// takes from the same table): join and split, search and trimming, replace,
// count and partition, case and class tests, encodings and hex text.
// Positions count code points for str and bytes otherwise.
#include <cstring>

#include "py/argcheck.h"
#include "py/objarray.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/unicode.h"
#include "py/vstr.h"

// --- subject helpers --------------------------------------------------------------------------
// The value the methods work on past kr_obj_str_subject's inline test: an
// instance of a user class derived from str, bytes or bytearray is read
// through its native part, never as a record itself.
kr_obj_t kr_obj_str_subject_of_instance(kr_obj_t self_in) {
    if (kr_obj_is_obj(self_in) && !kr_obj_is_qstr(self_in) &&
        kr_obj_is_instance_type(kr_obj_get_type(self_in))) {
        static const kr_obj_type_t *const bases[] = {&kr_type_str, &kr_type_bytes, &kr_type_bytearray};
        for (const kr_obj_type_t *t : bases) {
            kr_obj_t native = kr_obj_cast_to_native_base(self_in, t);
            if (native != KR_OBJ_NULL) {
                kr_obj_assert_native_inited(native);
                return native;
            }
        }
        bad_implicit_conversion(self_in);
    }
    return self_in;
}

// An empty bytearray has no storage: its bytes are given as an empty text, so
// that a match at its start is not the null that searches answer for none.
static const uint8_t *subject_data(kr_obj_t self_in, size_t *len) {
    const uint8_t *data = (const uint8_t *)kr_obj_str_get_data_no_check(self_in, len);
    return data != nullptr ? data : (const uint8_t *)"";
}

// A result equal to the subject: the subject itself, except that a bytearray
// method always gives a new bytearray (the caller may change it).
static kr_obj_t unchanged_result(kr_obj_t self_in) {
    if (kr_obj_is_exact_type(self_in, &kr_type_bytearray)) {
        size_t len;
        const uint8_t *data = subject_data(self_in, &len);
        return kr_obj_new_bytearray(len, data);
    }
    return self_in;
}

static inline bool is_str_type(const kr_obj_type_t *t) { return t == &kr_type_str; }

// --- join and split ---------------------------------------------------------------------------
// Items of an iterable (not a list or tuple) that join keeps on the stack.
constexpr size_t JOIN_STACK_ITEMS = 32;

static kr_obj_t str_join(kr_obj_t self_in, kr_obj_t arg) {
    self_in = kr_obj_str_subject(self_in);
    check_is_str_or_bytes(self_in);
    const kr_obj_type_t *self_type = kr_obj_get_type(self_in);
    size_t sep_len;
    const uint8_t *sep = subject_data(self_in, &sep_len);

    size_t n;
    kr_obj_t *items;
    // The items of any other iterable are taken first; a few of them (the
    // characters of a word, a line's fields) are kept on the stack, more go
    // to a list. Either way the result is then made at its exact length.
    kr_obj_t few[JOIN_STACK_ITEMS];
    if (!kr_obj_is_exact_type(arg, &kr_type_list) && !kr_obj_is_exact_type(arg, &kr_type_tuple)) {
        kr_obj_iter_buf_t iter_buf;
        kr_obj_t iter = kr_getiter(arg, &iter_buf);
        kr_obj_t list = KR_OBJ_NULL;
        size_t k = 0;
        kr_obj_t item;
        while ((item = kr_iternext(iter)) != KR_OBJ_NULL) {
            if (list != KR_OBJ_NULL) {
                kr_obj_list_append(list, item);
            } else if (k < JOIN_STACK_ITEMS) {
                few[k++] = item;
            } else {
                list = kr_obj_new_list(k, few);
                kr_obj_list_append(list, item);
            }
        }
        if (list != KR_OBJ_NULL) {
            kr_obj_get_array(list, &n, &items);
        } else {
            n = k;
            items = few;
        }
    } else {
        kr_obj_get_array(arg, &n, &items);
    }

    const kr_obj_type_t *cmp_type = self_type == &kr_type_bytearray ? &kr_type_bytes : self_type;
    size_t total = 0;
    for (size_t i = 0; i < n; i++) {
        const kr_obj_type_t *t = kr_obj_get_type(items[i]);
        if (t == &kr_type_bytearray) {
            t = &kr_type_bytes;
        }
        if (t != cmp_type) {
            kr_raise_TypeError(KR_ERROR_TEXT("join expects a list of str/bytes objects consistent with self object"));
        }
        size_t l;
        subject_data(items[i], &l);
        size_t add = (i > 0 ? sep_len : 0) + l;
        if (total + add < total) {
            kr_raise_msg(&kr_type_MemoryError, nullptr);
        }
        total += add;
    }
    str_writer_t w;
    uint8_t *out = str_writer_begin(&w, self_type, total);
    for (size_t i = 0; i < n; i++) {
        if (i > 0) {
            kr_str_copy(out, sep, sep_len);
            out += sep_len;
        }
        size_t l;
        const uint8_t *d = subject_data(items[i], &l);
        kr_str_copy(out, d, l);
        out += l;
    }
    kr_obj_str_keep_alive(self_in);
    return str_writer_finish(&w);
}
static KR_DEFINE_CONST_FUN_OBJ_2(str_join_obj, str_join);

// The pieces of split, rsplit and splitlines end where a separator or a line
// end starts, or at the text's ends: code-point boundaries of a valid str.
// (A separator that is itself valid UTF-8 matches only at a code-point start.)
static void append_piece(kr_obj_t list, const kr_obj_type_t *type, const uint8_t *p, size_t n) {
    kr_obj_list_append(list, kr_obj_new_str_of_type_valid(type, p, n));
}

// Pieces split remembers on the stack during its walk (more: a second walk).
constexpr size_t SPLIT_STACK_PIECES = 48;

constexpr uint64_t WORD_ONES = 0x0101010101010101ull;
constexpr uint64_t WORD_HIGHS = 0x8080808080808080ull;

// The first byte from [s] on for which [stop] holds, or [top]: eight bytes
// at a time while [may_stop] rules a whole word out.
template <typename WordTest, typename ByteTest>
static inline const uint8_t *scan_to(const uint8_t *s, const uint8_t *top, WordTest may_stop, ByteTest stop) {
    while (top - s >= 8) {
        uint64_t w;
        std::memcpy(&w, s, 8);
        if (may_stop(w)) {
            break;
        }
        s += 8;
    }
    while (s < top && !stop(*s)) {
        s++;
    }
    return s;
}

// The end of the run of bytes at [s] that are not whitespace: words pass
// while none of their bytes is at most ' ' (every whitespace byte is).
static inline const uint8_t *skip_non_space(const uint8_t *s, const uint8_t *top) {
    return scan_to(
        s, top, [](uint64_t w) { return ((w - WORD_ONES * 0x21) & ~w & WORD_HIGHS) != 0; },
        [](uint8_t c) { return unichar_isspace(c); });
}

kr_obj_t kr_obj_str_split(size_t n_args, const kr_obj_t *args) {
    kr_obj_t self_in = kr_obj_str_subject(args[0]);
    const kr_obj_type_t *self_type = kr_obj_get_type(self_in);
    kr_obj_t sep = kr_const_none;
    kr_int_t max_splits = -1;
    if (n_args > 1) {
        sep = args[1];
        if (n_args > 2) {
            max_splits = kr_obj_get_int(args[2]);
        }
    }
    size_t len;
    const uint8_t *data = subject_data(self_in, &len);
    const uint8_t *top = data + len;
    const uint8_t *sep_str = nullptr;
    size_t sep_len = 0;
    if (sep != kr_const_none) {
        str_check_arg_type(self_type, sep);
        sep_str = (const uint8_t *)kr_obj_str_get_data(sep, &sep_len);
        if (sep_len == 0) {
            kr_raise_ValueError(KR_ERROR_TEXT("empty separator"));
        }
    }
    // The pieces of the walk are remembered on the stack, and the list is made
    // at exactly their number once it is over. A text of more pieces than
    // that is walked again, the first walk having counted them, to fill a
    // list of that length (no growth while filling).
    struct found_t {
        const uint8_t *p;
        size_t m;
    };
    found_t found[SPLIT_STACK_PIECES];
    kr_obj_list_t *list = nullptr;
    for (;;) {
        size_t n = 0;
        auto piece = [&](const uint8_t *p, size_t m) {
            if (list != nullptr) {
                list->items[n] = kr_obj_new_str_of_type_valid(self_type, p, m);
            } else if (n < SPLIT_STACK_PIECES) {
                found[n] = {p, m};
            }
            n++;
        };
        const uint8_t *s = data;
        kr_int_t splits = max_splits;
        if (sep_str == nullptr) {
            while (s < top && unichar_isspace(*s)) {
                s++;
            }
            while (s < top && splits != 0) {
                const uint8_t *start = s;
                s = skip_non_space(s, top);
                piece(start, s - start);
                if (s >= top) {
                    break;
                }
                while (s < top && unichar_isspace(*s)) {
                    s++;
                }
                if (splits > 0) {
                    splits--;
                }
            }
            if (s < top) {
                piece(s, top - s);
            }
        } else {
            for (;;) {
                const uint8_t *start = s;
                const uint8_t *found_at = splits == 0 ? nullptr : find_subbytes(s, top - s, sep_str, sep_len, 1);
                s = found_at != nullptr ? found_at : top;
                piece(start, s - start);
                if (s >= top) {
                    break;
                }
                s += sep_len;
                if (splits > 0) {
                    splits--;
                }
            }
        }
        if (list != nullptr) {
            return KR_OBJ_FROM_PTR(list);
        }
        list = (kr_obj_list_t *)KR_OBJ_TO_PTR(kr_obj_new_list(n, nullptr));
        if (n <= SPLIT_STACK_PIECES) {
            for (size_t i = 0; i < n; i++) {
                list->items[i] = kr_obj_new_str_of_type_valid(self_type, found[i].p, found[i].m);
            }
            kr_obj_str_keep_alive(self_in);
            return KR_OBJ_FROM_PTR(list);
        }
    }
}
static KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_split_obj, 1, 3, kr_obj_str_split);

static kr_obj_t str_rsplit(size_t n_args, const kr_obj_t *args) {
    if (n_args < 3) {
        return kr_obj_str_split(n_args, args);
    }
    kr_obj_t self_in = kr_obj_str_subject(args[0]);
    const kr_obj_type_t *self_type = kr_obj_get_type(self_in);
    kr_obj_t sep = args[1];
    size_t len;
    const uint8_t *s = subject_data(self_in, &len);
    kr_int_t splits = kr_obj_get_int(args[2]);
    if (splits < 0) {
        return kr_obj_str_split(n_args, args);
    }
    // One slot per possible piece, filled from the back.
    kr_obj_t res = kr_obj_new_list((size_t)splits + 1, nullptr);
    kr_obj_list_t *list = KR_OBJ_TO_PTR(res);
    size_t idx = (size_t)splits;
    if (sep == kr_const_none) {
        kr_raise_NotImplementedError(KR_ERROR_TEXT("rsplit(None,n)"));
    }
    size_t sep_len;
    const uint8_t *sep_str = (const uint8_t *)kr_obj_str_get_data(sep, &sep_len);
    if (sep_len == 0) {
        kr_raise_ValueError(KR_ERROR_TEXT("empty separator"));
    }
    const uint8_t *beg = s;
    const uint8_t *last = s + len;
    for (;;) {
        const uint8_t *found = splits == 0 ? nullptr : find_subbytes(beg, last - beg, sep_str, sep_len, -1);
        if (found == nullptr) {
            list->items[idx] = kr_obj_new_str_of_type_valid(self_type, beg, last - beg);
            break;
        }
        list->items[idx] = kr_obj_new_str_of_type_valid(self_type, found + sep_len, last - found - sep_len);
        idx--;
        last = found;
        splits--;
    }
    if (idx != 0) {
        size_t used = list->len - idx;
        std::memmove(list->items, list->items + idx, used * sizeof(kr_obj_t));
        for (size_t i = used; i < list->alloc; i++) {
            list->items[i] = KR_OBJ_NULL;
        }
        list->len = used;
    }
    return res;
}
static KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rsplit_obj, 1, 3, str_rsplit);

// The first '\n' or '\r' from [s] on, or [top]: words pass while they hold
// neither (a byte equal to one is a zero byte of the word XORed with it
// repeated).
static inline const uint8_t *find_line_end(const uint8_t *s, const uint8_t *top) {
    return scan_to(
        s, top,
        [](uint64_t w) {
            uint64_t nl = w ^ (WORD_ONES * '\n');
            uint64_t cr = w ^ (WORD_ONES * '\r');
            return ((((nl - WORD_ONES) & ~nl) | ((cr - WORD_ONES) & ~cr)) & WORD_HIGHS) != 0;
        },
        [](uint8_t c) { return c == '\n' || c == '\r'; });
}

static kr_obj_t str_splitlines(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed[] = {{KR_QSTR_keepends, KR_ARG_BOOL, {.u_bool = false}}};
    kr_arg_val_t keepends;
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 1, allowed, &keepends);
    kr_obj_t self_in = kr_obj_str_subject(pos_args[0]);
    const kr_obj_type_t *self_type = kr_obj_get_type(self_in);
    kr_obj_t res = kr_obj_new_list(0, nullptr);
    size_t len;
    const uint8_t *s = subject_data(self_in, &len);
    const uint8_t *top = s + len;
    while (s < top) {
        const uint8_t *start = s;
        s = find_line_end(s, top);
        size_t term = 0;
        if (s < top) {
            term = (*s == '\r' && s + 1 < top && s[1] == '\n') ? 2 : 1;
        }
        append_piece(res, self_type, start, (s - start) + (keepends.u_bool ? term : 0));
        s += term;
    }
    return res;
}
static KR_DEFINE_CONST_FUN_OBJ_KW(str_splitlines_obj, 1, str_splitlines);

// --- search and prefix tests ---------------------------------------------------------------------
// The search window [start, end) of args[2] and args[3] (absent or None: the ends).
static void search_window(const kr_obj_type_t *type, const uint8_t *data, size_t len, size_t n_args,
                          const kr_obj_t *args, const uint8_t **start, const uint8_t **end) {
    *start = data;
    *end = data + len;
    if (n_args > 2 && args[2] != kr_const_none) {
        *start = str_index_to_ptr(type, data, len, args[2], true);
    }
    if (n_args > 3 && args[3] != kr_const_none) {
        *end = str_index_to_ptr(type, data, len, args[3], true);
    }
}

static kr_obj_t str_finder(size_t n_args, const kr_obj_t *args, int direction, bool is_index) {
    kr_obj_t self_in = kr_obj_str_subject(args[0]);
    check_is_str_or_bytes(self_in);
    const kr_obj_type_t *self_type = kr_obj_get_type(self_in);
    size_t haystack_len;
    const uint8_t *haystack = subject_data(self_in, &haystack_len);

    uint8_t needle_data;
    const uint8_t *needle;
    size_t needle_len;
    kr_int_t byte_val;
    if (!is_str_type(self_type) && kr_obj_get_int_maybe(args[1], &byte_val)) {
        if (byte_val < 0 || byte_val > 255) {
            kr_raise_ValueError(KR_ERROR_TEXT("bytes value out of range"));
        }
        needle_data = (uint8_t)byte_val;
        needle = &needle_data;
        needle_len = 1;
    } else {
        str_check_arg_type(self_type, args[1]);
        needle = subject_data(args[1], &needle_len);
    }
    const uint8_t *start, *end;
    search_window(self_type, haystack, haystack_len, n_args, args, &start, &end);
    const uint8_t *p = nullptr;
    if (end >= start) {
        p = find_subbytes(start, end - start, needle, needle_len, direction);
    }
    if (p == nullptr) {
        if (is_index) {
            kr_raise_ValueError(KR_ERROR_TEXT("substring not found"));
        }
        return KR_OBJ_NEW_SMALL_INT(-1);
    }
    if (is_str_type(self_type)) {
        return KR_OBJ_NEW_SMALL_INT((kr_int_t)str_ptr_to_index(haystack, haystack_len, p));
    }
    return KR_OBJ_NEW_SMALL_INT((kr_int_t)(p - haystack));
}

static kr_obj_t str_find(size_t n_args, const kr_obj_t *args) { return str_finder(n_args, args, 1, false); }
static kr_obj_t str_rfind(size_t n_args, const kr_obj_t *args) { return str_finder(n_args, args, -1, false); }
static kr_obj_t str_index(size_t n_args, const kr_obj_t *args) { return str_finder(n_args, args, 1, true); }
static kr_obj_t str_rindex(size_t n_args, const kr_obj_t *args) { return str_finder(n_args, args, -1, true); }
static KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_find_obj, 2, 4, str_find);
static KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rfind_obj, 2, 4, str_rfind);
static KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_index_obj, 2, 4, str_index);
static KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rindex_obj, 2, 4, str_rindex);

// The window of startswith/endswith: [args] holds start then end (n_args of them).
static const uint8_t *get_substring_data(kr_obj_t obj, size_t n_args, const kr_obj_t *args, size_t *len) {
    size_t str_len;
    const uint8_t *data = subject_data(obj, &str_len);
    const uint8_t *start = data;
    if (n_args > 0) {
        const kr_obj_type_t *self_type = kr_obj_get_type(obj);
        const uint8_t *end = data + str_len;
        // The end bound is resolved first.
        if (n_args >= 2 && args[1] != kr_const_none) {
            end = str_index_to_ptr(self_type, data, str_len, args[1], true);
        }
        if (args[0] != kr_const_none) {
            start = str_index_to_ptr(self_type, data, str_len, args[0], true);
        }
        str_len = end > start ? (size_t)(end - start) : 0;
    }
    if (len != nullptr) {
        *len = str_len;
    }
    return start;
}

static kr_obj_t str_startendswith(size_t n_args, const kr_obj_t *args, bool ends_with) {
    kr_obj_t self_in = kr_obj_str_subject(args[0]);
    size_t str_len;
    const uint8_t *str = get_substring_data(self_in, n_args - 2, args + 2, &str_len);
    size_t n_prefixes = 1;
    kr_obj_t *prefixes = (kr_obj_t *)&args[1];
    if (kr_obj_is_exact_type(args[1], &kr_type_tuple)) {
        kr_obj_tuple_get(args[1], &n_prefixes, &prefixes);
    }
    for (size_t i = 0; i < n_prefixes; i++) {
        size_t prefix_len;
        const uint8_t *prefix = (const uint8_t *)kr_obj_str_get_data(prefixes[i], &prefix_len);
        if (prefix_len <= str_len) {
            const uint8_t *s = ends_with ? str + str_len - prefix_len : str;
            if (std::memcmp(s, prefix, prefix_len) == 0) {
                return kr_const_true;
            }
        }
    }
    return kr_const_false;
}
static kr_obj_t str_startswith(size_t n_args, const kr_obj_t *args) { return str_startendswith(n_args, args, false); }
static kr_obj_t str_endswith(size_t n_args, const kr_obj_t *args) { return str_startendswith(n_args, args, true); }
static KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_startswith_obj, 2, 4, str_startswith);
static KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_endswith_obj, 2, 4, str_endswith);

// --- trimming and centring ----------------------------------------------------------------------
enum { LSTRIP, RSTRIP, STRIP };
static const char whitespace[] = " \t\n\r\v\f";

// The bytes to strip as a set, one bit per byte value, tested without a
// search per byte.
struct strip_set_t {
    uint64_t bits[4];
    template <typename Byte> constexpr void add(const Byte *chars, size_t n) {
        for (size_t k = 0; k < n; k++) {
            bits[(uint8_t)chars[k] >> 6] |= uint64_t{1} << ((uint8_t)chars[k] & 63);
        }
    }
};
static constexpr strip_set_t whitespace_set() {
    strip_set_t set = {};
    set.add(whitespace, sizeof(whitespace) - 1);
    return set;
}

static kr_obj_t str_uni_strip(int type, size_t n_args, const kr_obj_t *args) {
    kr_obj_t self_in = kr_obj_str_subject(args[0]);
    check_is_str_or_bytes(self_in);
    const kr_obj_type_t *self_type = kr_obj_get_type(self_in);
    strip_set_t set = whitespace_set();
    if (n_args > 1) {
        str_check_arg_type(self_type, args[1]);
        size_t chars_to_del_len;
        const uint8_t *chars_to_del = subject_data(args[1], &chars_to_del_len);
        set = {};
        set.add(chars_to_del, chars_to_del_len);
    }
    const uint64_t *del = set.bits;
    size_t orig_len;
    const uint8_t *orig = subject_data(self_in, &orig_len);

    auto kept = [&del](uint8_t c) { return ((del[c >> 6] >> (c & 63)) & 1) == 0; };
    // The first kept byte from the left (unless only the right end is
    // stripped) and the last from the right (unless only the left is).
    size_t first_good = 0, last_good = orig_len;
    if (type != RSTRIP) {
        while (first_good < orig_len && !kept(orig[first_good])) {
            first_good++;
        }
        if (first_good == orig_len) {
            return make_empty_str_of_type(self_type);
        }
    }
    if (type != LSTRIP) {
        while (last_good > first_good && !kept(orig[last_good - 1])) {
            last_good--;
        }
        if (last_good == first_good) {
            return make_empty_str_of_type(self_type);
        }
    }
    last_good--;
    size_t stripped_len = last_good - first_good + 1;
    if (stripped_len == orig_len) {
        return unchanged_result(self_in);
    }
    // Bytes of a multi-byte character may be stripped one by one; the result
    // is valid as it stands only when both ends fall on code-point starts.
    const uint8_t *end = orig + first_good + stripped_len;
    if (!utf8_is_cont(orig[first_good]) && (end == orig + orig_len || !utf8_is_cont(*end))) {
        return kr_obj_new_str_of_type_valid(self_type, orig + first_good, stripped_len);
    }
    return kr_obj_new_str_of_type(self_type, orig + first_good, stripped_len);
}
static kr_obj_t str_strip(size_t n_args, const kr_obj_t *args) { return str_uni_strip(STRIP, n_args, args); }
static kr_obj_t str_lstrip(size_t n_args, const kr_obj_t *args) { return str_uni_strip(LSTRIP, n_args, args); }
static kr_obj_t str_rstrip(size_t n_args, const kr_obj_t *args) { return str_uni_strip(RSTRIP, n_args, args); }
static KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_strip_obj, 1, 2, str_strip);
static KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_lstrip_obj, 1, 2, str_lstrip);
static KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rstrip_obj, 1, 2, str_rstrip);

static kr_obj_t str_center(kr_obj_t str_in, kr_obj_t width_in) {
    str_in = kr_obj_str_subject(str_in);
    size_t str_len;
    const uint8_t *str = subject_data(str_in, &str_len);
    kr_int_t width = kr_obj_get_int(width_in);
    // Byte strings are measured the same way, by their non-continuation bytes.
    size_t char_len = is_str_type(kr_obj_get_type(str_in)) ? str_charlen(str, str_len) : utf8_charlen(str, str_len);
    if (width <= 0 || char_len >= (size_t)width) {
        return unchanged_result(str_in);
    }
    size_t padding = (size_t)width - char_len;
    str_writer_t w;
    uint8_t *out = str_writer_begin(&w, kr_obj_get_type(str_in), str_len + padding);
    std::memset(out, ' ', str_len + padding);
    std::memcpy(out + padding / 2, str, str_len);
    kr_obj_str_keep_alive(str_in);
    return str_writer_finish(&w);
}
static KR_DEFINE_CONST_FUN_OBJ_2(str_center_obj, str_center);

// --- replace, count, partition ---------------------------------------------------------------------
static kr_obj_t str_replace(size_t n_args, const kr_obj_t *args) {
    kr_obj_t self_in = kr_obj_str_subject(args[0]);
    check_is_str_or_bytes(self_in);
    kr_int_t max_rep = -1;
    if (n_args == 4) {
        max_rep = kr_obj_get_int(args[3]);
        if (max_rep == 0) {
            return unchanged_result(self_in);
        }
        if (max_rep < 0) {
            max_rep = -1;
        }
    }
    const kr_obj_type_t *self_type = kr_obj_get_type(self_in);
    str_check_arg_type(self_type, args[1]);
    str_check_arg_type(self_type, args[2]);
    size_t str_len, old_len, new_len;
    const uint8_t *str = subject_data(self_in, &str_len);
    const uint8_t *old = subject_data(args[1], &old_len);
    const uint8_t *new_s = subject_data(args[2], &new_len);
    if (str_len < old_len) {
        return unchanged_result(self_in);
    }
    const bool is_str = is_str_type(self_type);
    // Two passes over the same loop: the first measures, the second writes.
    uint8_t *data = nullptr;
    str_writer_t w;
    for (;;) {
        size_t out = 0;
        kr_int_t done = 0;
        const uint8_t *offset_ptr = str;
        size_t remain = str_len;
        auto emit = [&](const uint8_t *p, size_t n) {
            if (data != nullptr) {
                std::memcpy(data + out, p, n);
            }
            if (out + n < out) {
                kr_raise_msg(&kr_type_MemoryError, nullptr);
            }
            out += n;
        };
        if (old_len == 0) {
            emit(new_s, new_len);
            done++;
        }
        while (done != max_rep && remain != 0) {
            const uint8_t *occ = find_subbytes(offset_ptr, remain, old, old_len, 1);
            if (occ == nullptr) {
                break;
            }
            if (old_len == 0) {
                occ = is_str ? utf8_next_char(occ) : occ + 1;
                if (occ > str + str_len) {
                    occ = str + str_len;
                }
            }
            emit(offset_ptr, occ - offset_ptr);
            emit(new_s, new_len);
            offset_ptr = occ + old_len;
            remain = str + str_len - offset_ptr;
            done++;
        }
        emit(offset_ptr, remain);
        if (data != nullptr) {
            break;
        }
        if (done == 0) {
            return unchanged_result(self_in);
        }
        data = str_writer_begin(&w, self_type, out);
    }
    kr_obj_str_keep_alive(self_in);
    kr_obj_str_keep_alive(args[1]);
    kr_obj_str_keep_alive(args[2]);
    return str_writer_finish(&w);
}
static KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_replace_obj, 3, 4, str_replace);

static kr_obj_t str_count(size_t n_args, const kr_obj_t *args) {
    kr_obj_t self_in = kr_obj_str_subject(args[0]);
    check_is_str_or_bytes(self_in);
    const kr_obj_type_t *self_type = kr_obj_get_type(self_in);
    str_check_arg_type(self_type, args[1]);
    size_t haystack_len, needle_len;
    const uint8_t *haystack = subject_data(self_in, &haystack_len);
    const uint8_t *needle = subject_data(args[1], &needle_len);
    const uint8_t *start, *end;
    search_window(self_type, haystack, haystack_len, n_args, args, &start, &end);
    const bool is_str = is_str_type(self_type);
    if (needle_len == 0) {
        if (end <= start) {
            return KR_OBJ_NEW_SMALL_INT(1);
        }
        size_t units = is_str ? utf8_charlen(start, end - start) : (size_t)(end - start);
        return KR_OBJ_NEW_SMALL_INT((kr_int_t)(units + 1));
    }
    kr_int_t num = 0;
    const uint8_t *p = start;
    if (!is_str || !utf8_is_cont(needle[0])) {
        // Occurrences do not overlap. In a str the walk below tries only
        // code-point starts, and a needle that begins with one matches nowhere
        // else, so a byte search finds the same occurrences.
        while (p < end && (p = find_subbytes(p, end - p, needle, needle_len, 1)) != nullptr) {
            num++;
            p += needle_len;
        }
        return KR_OBJ_NEW_SMALL_INT(num);
    }
    while (p < end && (size_t)(end - p) >= needle_len) {
        if (std::memcmp(p, needle, needle_len) == 0) {
            num++;
            p += needle_len;
        } else {
            p = utf8_next_char(p);
        }
    }
    return KR_OBJ_NEW_SMALL_INT(num);
}
static KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_count_obj, 2, 4, str_count);

static kr_obj_t str_partitioner(kr_obj_t self_in, kr_obj_t arg, int direction) {
    self_in = kr_obj_str_subject(self_in);
    check_is_str_or_bytes(self_in);
    const kr_obj_type_t *self_type = kr_obj_get_type(self_in);
    str_check_arg_type(self_type, arg);
    size_t str_len, sep_len;
    const uint8_t *str = subject_data(self_in, &str_len);
    const uint8_t *sep = subject_data(arg, &sep_len);
    if (sep_len == 0) {
        kr_raise_ValueError(KR_ERROR_TEXT("empty separator"));
    }
    kr_obj_t result[3];
    for (kr_obj_t &r : result) {
        r = make_empty_str_of_type(self_type);
    }
    result[direction > 0 ? 0 : 2] = unchanged_result(self_in);
    if (kr_obj_get_type(arg) != self_type) {
        arg = kr_obj_new_str_of_type(self_type, sep, sep_len);
    }
    const uint8_t *pos = find_subbytes(str, str_len, sep, sep_len, direction);
    if (pos != nullptr) {
        size_t position = pos - str;
        // The separator's ends are code-point boundaries, as for split.
        result[0] = kr_obj_new_str_of_type_valid(self_type, str, position);
        result[1] = arg;
        result[2] = kr_obj_new_str_of_type_valid(self_type, pos + sep_len, str_len - position - sep_len);
    }
    return kr_obj_new_tuple(3, result);
}
static kr_obj_t str_partition(kr_obj_t self_in, kr_obj_t arg) { return str_partitioner(self_in, arg, 1); }
static kr_obj_t str_rpartition(kr_obj_t self_in, kr_obj_t arg) { return str_partitioner(self_in, arg, -1); }
static KR_DEFINE_CONST_FUN_OBJ_2(str_partition_obj, str_partition);
static KR_DEFINE_CONST_FUN_OBJ_2(str_rpartition_obj, str_rpartition);

// --- case conversion and class tests ---------------------------------------------------------------
// Case mapping is ASCII only (unichar_toupper, unichar_tolower), written out
// here so that the loop needs no call per byte.
template <bool Upper> static void caseconv(uint8_t *out, const uint8_t *data, size_t len) {
    const uint8_t first = Upper ? 'a' : 'A';
    size_t i = 0;
    // Eight bytes at a time: a byte is a letter to flip when its low seven
    // bits lie in [first, first + 25] and its top bit is clear; the sums
    // below never carry out of a byte.
    constexpr uint64_t ones = 0x0101010101010101ULL;
    constexpr uint64_t high = 0x8080808080808080ULL;
    for (; len - i >= 8; i += 8) {
        uint64_t w;
        std::memcpy(&w, data + i, 8);
        uint64_t low7 = w & ~high;
        uint64_t at_least_first = low7 + ones * (0x80 - first);
        uint64_t past_last = low7 + ones * (0x80 - (first + 26));
        uint64_t letters = at_least_first & ~past_last & ~w & high;
        w ^= letters >> 2;
        std::memcpy(out + i, &w, 8);
    }
    for (; i < len; i++) {
        uint8_t c = data[i];
        out[i] = (uint8_t)((uint8_t)(c - first) < 26 ? c ^ 0x20 : c);
    }
}

template <bool Upper> static kr_obj_t str_caseconv(kr_obj_t self_in) {
    self_in = kr_obj_str_subject(self_in);
    size_t len;
    const uint8_t *data = subject_data(self_in, &len);
    const kr_obj_type_t *type = kr_obj_get_type(self_in);
    str_writer_t w;
    caseconv<Upper>(str_writer_begin(&w, type, len), data, len);
    kr_obj_str_keep_alive(self_in);
    return str_writer_finish(&w);
}

// The class test as a template argument: one inline test per byte (the
// commonest receiver is a one-character text). [Cased]: only letters decide.
template <bool (*F)(unichar), bool Cased = false> static kr_obj_t str_uni_istype(kr_obj_t self_in) {
    self_in = kr_obj_str_subject(self_in);
    size_t len;
    const uint8_t *data = subject_data(self_in, &len);
    if (len == 0) {
        return kr_const_false;
    }
    if constexpr (Cased) {
        // Only letters decide; a text without letters is neither.
        bool letter = false;
        for (size_t i = 0; i < len; i++) {
            if (unichar_isalpha(data[i])) {
                letter = true;
                if (!F(data[i])) {
                    return kr_const_false;
                }
            }
        }
        return kr_obj_new_bool(letter);
    }
    for (size_t i = 0; i < len; i++) {
        if (!F(data[i])) {
            return kr_const_false;
        }
    }
    return kr_const_true;
}

static kr_obj_t str_lower(kr_obj_t self_in) { return str_caseconv<false>(self_in); }
static kr_obj_t str_upper(kr_obj_t self_in) { return str_caseconv<true>(self_in); }
static kr_obj_t str_isspace(kr_obj_t self_in) { return str_uni_istype<unichar_isspace>(self_in); }
static kr_obj_t str_isalpha(kr_obj_t self_in) { return str_uni_istype<unichar_isalpha>(self_in); }
static kr_obj_t str_isdigit(kr_obj_t self_in) { return str_uni_istype<unichar_isdigit>(self_in); }
static kr_obj_t str_isupper(kr_obj_t self_in) { return str_uni_istype<unichar_isupper, true>(self_in); }
static kr_obj_t str_islower(kr_obj_t self_in) { return str_uni_istype<unichar_islower, true>(self_in); }
static KR_DEFINE_CONST_FUN_OBJ_1(str_lower_obj, str_lower);
static KR_DEFINE_CONST_FUN_OBJ_1(str_upper_obj, str_upper);
static KR_DEFINE_CONST_FUN_OBJ_1(str_isspace_obj, str_isspace);
static KR_DEFINE_CONST_FUN_OBJ_1(str_isalpha_obj, str_isalpha);
static KR_DEFINE_CONST_FUN_OBJ_1(str_isdigit_obj, str_isdigit);
static KR_DEFINE_CONST_FUN_OBJ_1(str_isupper_obj, str_isupper);
static KR_DEFINE_CONST_FUN_OBJ_1(str_islower_obj, str_islower);

// --- encodings and hex text ---------------------------------------------------------------------------
// decode/encode arguments with the default encoding filled in.
static size_t with_default_encoding(size_t n_args, const kr_obj_t *args, kr_obj_t *out) {
    out[0] = args[0];
    if (n_args == 1) {
        out[1] = KR_OBJ_NEW_QSTR(KR_QSTR_utf_hyphen_8);
        return 2;
    }
    for (size_t i = 1; i < n_args; i++) {
        out[i] = args[i];
    }
    return n_args;
}

static kr_obj_t bytes_decode(size_t n_args, const kr_obj_t *args) {
    kr_obj_t a[3];
    n_args = with_default_encoding(n_args, args, a);
    a[0] = kr_obj_str_subject(a[0]);
    return kr_obj_str_make_new(&kr_type_str, n_args, 0, a);
}
static KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(bytes_decode_obj, 1, 3, bytes_decode);

static kr_obj_t str_encode(size_t n_args, const kr_obj_t *args) {
    kr_obj_t a[3];
    n_args = with_default_encoding(n_args, args, a);
    a[0] = kr_obj_str_subject(a[0]);
    return bytes_make_new(nullptr, n_args, 0, a);
}
static KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_encode_obj, 1, 3, str_encode);

kr_obj_t kr_obj_bytes_hex(size_t n_args, const kr_obj_t *args, const kr_obj_type_t *type) {
    kr_buffer_info_t bufinfo;
    kr_get_buffer_raise(args[0], &bufinfo, KR_BUF_READ);
    if (bufinfo.len == 0) {
        return make_empty_str_of_type(type);
    }
    const uint8_t *in = (const uint8_t *)bufinfo.buf;
    size_t out_len = bufinfo.len * 2;
    char sep = 0;
    bool has_sep = n_args > 1;
    if (has_sep) {
        // Only the first byte of the separator is used (NUL for an empty one).
        sep = kr_obj_str_get_str(args[1])[0];
        out_len += bufinfo.len - 1;
    }
    str_writer_t w;
    char *out = (char *)str_writer_begin(&w, type, out_len);
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < bufinfo.len; i++) {
        if (i > 0 && has_sep) {
            *out++ = sep;
        }
        *out++ = digits[in[i] >> 4];
        *out++ = digits[in[i] & 0xf];
    }
    kr_obj_str_keep_alive(args[0]);
    return str_writer_finish(&w);
}

static kr_obj_t bytes_hex_as_str(size_t n_args, const kr_obj_t *args) {
    return kr_obj_bytes_hex(n_args, args, &kr_type_str);
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kr_obj_bytes_hex_as_str_obj, 1, 2, bytes_hex_as_str);

kr_obj_t kr_obj_bytes_fromhex(kr_obj_t type_in, kr_obj_t data) {
    // A class derived from bytes or bytearray gets a value of its native base:
    // the string constructors build only the three native kinds.
    const kr_obj_type_t *type = (const kr_obj_type_t *)KR_OBJ_TO_PTR(type_in);
    if (kr_obj_is_subclass_fast(type_in, KR_OBJ_FROM_PTR(&kr_type_bytearray))) {
        type = &kr_type_bytearray;
    } else {
        type = &kr_type_bytes;
    }
    kr_buffer_info_t bufinfo;
    kr_get_buffer_raise(data, &bufinfo, KR_BUF_READ);
    const uint8_t *in = (const uint8_t *)bufinfo.buf;
    const uint8_t *top = in + bufinfo.len;
    vstr_t vstr;
    vstr_init_len(&vstr, bufinfo.len / 2);
    uint8_t *out = (uint8_t *)vstr.buf;
    while (in < top) {
        uint8_t hi = *in++;
        if (unichar_isspace(hi)) {
            continue;
        }
        if (in >= top || !unichar_isxdigit(hi) || !unichar_isxdigit(*in)) {
            kr_raise_ValueError(KR_ERROR_TEXT("non-hex digit"));
        }
        uint8_t lo = *in++;
        *out++ = (uint8_t)((unichar_xdigit_value(hi) << 4) | unichar_xdigit_value(lo));
    }
    vstr.len = out - (uint8_t *)vstr.buf;
    return kr_obj_new_str_type_from_vstr(type, &vstr);
}
static KR_DEFINE_CONST_FUN_OBJ_2(bytes_fromhex_obj, kr_obj_bytes_fromhex);
static const kr_obj_static_class_method_t bytes_fromhex_classmethod_obj = {
    {&kr_type_classmethod}, KR_ROM_PTR(&bytes_fromhex_obj)};

// --- the shared method table ----------------------------------------------------------------------------
static KR_DEFINE_CONST_FUN_OBJ_KW(str_format_obj, 1, kr_obj_str_format);

// The append and extend of array and bytearray are its first two rows.

static const kr_rom_map_elem_t array_bytearray_str_bytes_locals_table[] = {
    {KR_ROM_QSTR(KR_QSTR_append), KR_ROM_PTR(&kr_obj_array_append_obj)},
    {KR_ROM_QSTR(KR_QSTR_extend), KR_ROM_PTR(&kr_obj_array_extend_obj)},
    {KR_ROM_QSTR(KR_QSTR_hex), KR_ROM_PTR(&kr_obj_bytes_hex_as_str_obj)},
    {KR_ROM_QSTR(KR_QSTR_fromhex), KR_ROM_PTR(&bytes_fromhex_classmethod_obj)},
    {KR_ROM_QSTR(KR_QSTR_decode), KR_ROM_PTR(&bytes_decode_obj)},
    {KR_ROM_QSTR(KR_QSTR_find), KR_ROM_PTR(&str_find_obj)},
    {KR_ROM_QSTR(KR_QSTR_rfind), KR_ROM_PTR(&str_rfind_obj)},
    {KR_ROM_QSTR(KR_QSTR_index), KR_ROM_PTR(&str_index_obj)},
    {KR_ROM_QSTR(KR_QSTR_rindex), KR_ROM_PTR(&str_rindex_obj)},
    {KR_ROM_QSTR(KR_QSTR_join), KR_ROM_PTR(&str_join_obj)},
    {KR_ROM_QSTR(KR_QSTR_split), KR_ROM_PTR(&str_split_obj)},
    {KR_ROM_QSTR(KR_QSTR_splitlines), KR_ROM_PTR(&str_splitlines_obj)},
    {KR_ROM_QSTR(KR_QSTR_rsplit), KR_ROM_PTR(&str_rsplit_obj)},
    {KR_ROM_QSTR(KR_QSTR_startswith), KR_ROM_PTR(&str_startswith_obj)},
    {KR_ROM_QSTR(KR_QSTR_endswith), KR_ROM_PTR(&str_endswith_obj)},
    {KR_ROM_QSTR(KR_QSTR_strip), KR_ROM_PTR(&str_strip_obj)},
    {KR_ROM_QSTR(KR_QSTR_lstrip), KR_ROM_PTR(&str_lstrip_obj)},
    {KR_ROM_QSTR(KR_QSTR_rstrip), KR_ROM_PTR(&str_rstrip_obj)},
    {KR_ROM_QSTR(KR_QSTR_format), KR_ROM_PTR(&str_format_obj)},
    {KR_ROM_QSTR(KR_QSTR_replace), KR_ROM_PTR(&str_replace_obj)},
    {KR_ROM_QSTR(KR_QSTR_count), KR_ROM_PTR(&str_count_obj)},
    {KR_ROM_QSTR(KR_QSTR_partition), KR_ROM_PTR(&str_partition_obj)},
    {KR_ROM_QSTR(KR_QSTR_rpartition), KR_ROM_PTR(&str_rpartition_obj)},
    {KR_ROM_QSTR(KR_QSTR_center), KR_ROM_PTR(&str_center_obj)},
    {KR_ROM_QSTR(KR_QSTR_lower), KR_ROM_PTR(&str_lower_obj)},
    {KR_ROM_QSTR(KR_QSTR_upper), KR_ROM_PTR(&str_upper_obj)},
    {KR_ROM_QSTR(KR_QSTR_isspace), KR_ROM_PTR(&str_isspace_obj)},
    {KR_ROM_QSTR(KR_QSTR_isalpha), KR_ROM_PTR(&str_isalpha_obj)},
    {KR_ROM_QSTR(KR_QSTR_isdigit), KR_ROM_PTR(&str_isdigit_obj)},
    {KR_ROM_QSTR(KR_QSTR_isupper), KR_ROM_PTR(&str_isupper_obj)},
    {KR_ROM_QSTR(KR_QSTR_islower), KR_ROM_PTR(&str_islower_obj)},
    {KR_ROM_QSTR(KR_QSTR_encode), KR_ROM_PTR(&str_encode_obj)},
};
static_assert(KR_ARRAY_SIZE(array_bytearray_str_bytes_locals_table) == 32, "32 shared rows");

// Each class's dictionary is a view of a contiguous run of the table.
#define KR_DEFINE_TABLE_VIEW(dict_name, first_row, n_rows)                                       \
    constinit const kr_obj_dict_t dict_name = {                                                  \
        {&kr_type_dict},                                                                         \
        {1, 1, 1, 0, (uint32_t)(n_rows), (uint32_t)(n_rows),                                        \
         (kr_map_elem_t *)(array_bytearray_str_bytes_locals_table + (first_row) - 1)}}
KR_DEFINE_TABLE_VIEW(kr_obj_bytearray_locals_dict, 1, 31);
KR_DEFINE_TABLE_VIEW(kr_obj_bytes_locals_dict, 3, 29);
KR_DEFINE_TABLE_VIEW(kr_obj_str_locals_dict, 6, 27);
