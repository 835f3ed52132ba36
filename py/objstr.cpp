// str and bytes values: constructors, interning, equality, accessors, the two
// type records and their print, unary, binary, subscript, iterator and buffer
// slots. Text is kept as UTF-8 bytes; str operations that count see code points.
#include "py/objstr.h"

#include <array>
#include <cassert>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "py/gc.h"
#include "py/krprint.h"
#include "py/krstate.h"
#include "py/objarray.h"
#include "py/objint.h"
#include "py/objslice.h"
#include "py/sequence.h"
#include "py/objexcept.h"
#include "py/objtuple.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/unicode.h"
#include "py/vstr.h"

// --- constants -----------------------------------------------------------------------------
static constexpr uint8_t empty_bytes_data[1] = {0};
constinit const kr_obj_str_t kr_const_empty_bytes_obj = {{&kr_type_bytes}, 0, 0, empty_bytes_data};

// The empty str is interned string 1.
static constexpr kr_obj_t empty_str_word = KR_OBJ_NEW_QSTR(KR_QSTR_);

// --- code-point position memo -------------------------------------------------------------------
// Code-point positions of a str are found by walking its UTF-8 bytes. So that
// len(), s[i], slices and search positions on long texts are not a walk per
// call, a few long texts are remembered, keyed by data pointer and byte length:
// how far from the start they are known to be ASCII (where code points are
// bytes), their code-point count once needed, and the last position converted
// (so that stepping through non-ASCII text goes on from there).
//
// Soundness: the bytes of a str never change while a value holds them, and
// every constructor that places text in a block calls kr_obj_str_data_written,
// which forgets any entry for that block (a block freed and reused). Only texts
// longer than any interned string are remembered, since interned text is
// written into the pool's chunks by the pool itself, and only texts whose first
// byte starts a code point, where the character index of a byte offset is the
// number of non-continuation bytes before it.
namespace {

constexpr size_t STR_MEMO_MIN_LEN = QSTR_MAX_LEN + 1;
// Texts remembered at once: a program alternating between a few long texts
// keeps them all.
constexpr size_t STR_MEMO_ENTRIES = 8;
// Bytes the ASCII check reads past what a call needs, so that a walk through a
// text extends it in steps of at least this size.
constexpr size_t STR_MEMO_ASCII_STEP = 256;
constexpr size_t STR_MEMO_UNKNOWN = SIZE_MAX;

struct str_memo_t {
    const uint8_t *data;  // key: first byte; null for a free entry
    size_t len;           // key: length in bytes
    size_t ascii;         // bytes at the start known to be ASCII
    bool ascii_final;     // ascii stops at a non-ASCII byte or at len
    size_t char_len;      // code points, or STR_MEMO_UNKNOWN
    size_t mark_byte;     // the last position converted ...
    size_t mark_char;     // ... and the code points before it
    uint32_t used;        // stamp of the last use, for replacement
};

str_memo_t str_memo[STR_MEMO_ENTRIES];
str_memo_t *str_memo_last = &str_memo[0];  // the entry used last, tried first
uint32_t str_memo_clock;
// A quick filter for kr_obj_str_data_written, which every new str calls: one
// bit per value of bits 4..11 of the entries' text pointers (a bit may stay
// set for an entry since replaced, never clear for a live one).
struct str_memo_filter_t {
    uint64_t words[4];
    static size_t bit(const uint8_t *data) { return ((uintptr_t)data >> 4) & 255; }
    void set(const uint8_t *data) { words[bit(data) / 64] |= uint64_t{1} << (bit(data) % 64); }
    bool test(const uint8_t *data) const { return ((words[bit(data) / 64] >> (bit(data) % 64)) & 1) != 0; }
};
str_memo_filter_t str_memo_filter;

// The entry of the str text [data, len), made when new (fresh set then), or
// null when the text is not one the memo keeps.
str_memo_t *str_memo_get(const uint8_t *data, size_t len, bool *fresh) {
    *fresh = false;
    if (str_memo_last->data == data && str_memo_last->len == len) {
        return str_memo_last;
    }
    if (len < STR_MEMO_MIN_LEN || utf8_is_cont(data[0])) {
        return nullptr;
    }
    str_memo_t *found = nullptr;
    str_memo_t *victim = &str_memo[0];
    for (str_memo_t &m : str_memo) {
        if (m.data == data && m.len == len) {
            found = &m;
            break;
        }
        if (m.data == nullptr || (victim->data != nullptr && m.used < victim->used)) {
            victim = &m;
        }
    }
    if (found == nullptr) {
        *victim = {data, len, 0, false, STR_MEMO_UNKNOWN, 0, 0, 0};
        str_memo_filter.set(data);
        *fresh = true;
        found = victim;
    }
    // The stamp of the last entry is renewed when another one is taken.
    str_memo_last->used = ++str_memo_clock;
    found->used = ++str_memo_clock;
    str_memo_last = found;
    return found;
}

// Extends the known ASCII run at the start to cover [upto] bytes when it can.
void str_memo_reach(str_memo_t *m, size_t upto) {
    if (m->ascii_final || upto <= m->ascii) {
        return;
    }
    size_t target = upto - m->ascii < STR_MEMO_ASCII_STEP ? m->ascii + STR_MEMO_ASCII_STEP : upto;
    if (target > m->len) {
        target = m->len;
    }
    size_t n = utf8_ascii_prefix(m->data + m->ascii, target - m->ascii);
    m->ascii += n;
    m->ascii_final = m->ascii < target || m->ascii == m->len;
    if (m->ascii == m->len) {
        m->char_len = m->len;
    }
}

size_t str_memo_char_len(str_memo_t *m) {
    if (m->char_len == STR_MEMO_UNKNOWN) {
        str_memo_reach(m, m->len);
        m->char_len = m->ascii + utf8_charlen(m->data + m->ascii, m->len - m->ascii);
    }
    return m->char_len;
}

// A known position (byte offset, code points before it) near a target, which
// [dist] measures from a candidate.
struct str_anchor_t {
    size_t byte;
    size_t chr;
};

template <typename Dist> str_anchor_t str_memo_anchor(const str_memo_t *m, Dist dist) {
    str_anchor_t best = {m->ascii, m->ascii};
    if (dist(m->mark_byte, m->mark_char) < dist(best.byte, best.chr)) {
        best = {m->mark_byte, m->mark_char};
    }
    if (m->char_len != STR_MEMO_UNKNOWN && dist(m->len, m->char_len) < dist(best.byte, best.chr)) {
        best = {m->len, m->char_len};
    }
    return best;
}

inline size_t abs_diff(size_t a, size_t b) { return a > b ? a - b : b - a; }

// The start of code point [i] of the remembered text, or its end when i is
// not below the code-point count.
const uint8_t *str_memo_index_to_ptr(str_memo_t *m, size_t i) {
    const uint8_t *data = m->data;
    const uint8_t *top = data + m->len;
    if (i >= m->ascii) {
        str_memo_reach(m, i + 1);
    }
    if (i < m->ascii) {
        return data + i;
    }
    if (m->char_len != STR_MEMO_UNKNOWN && i >= m->char_len) {
        return top;
    }
    str_anchor_t a = str_memo_anchor(m, [i](size_t, size_t c) { return abs_diff(c, i); });
    const uint8_t *q = a.chr <= i ? utf8_skip_forward(data + a.byte, top, i - a.chr)
                                  : utf8_skip_back(data, data + a.byte, a.chr - i);
    if (q != top) {
        m->mark_byte = q - data;
        m->mark_char = i;
    }
    return q;
}

size_t str_memo_ptr_to_index(str_memo_t *m, size_t b) {
    if (b > m->ascii) {
        str_memo_reach(m, b);
    }
    if (b <= m->ascii) {
        return b;
    }
    str_anchor_t a = str_memo_anchor(m, [b](size_t o, size_t) { return abs_diff(o, b); });
    size_t n = a.byte <= b ? a.chr + utf8_charlen(m->data + a.byte, b - a.byte)
                           : a.chr - utf8_charlen(m->data + b, a.byte - b);
    m->mark_byte = b;
    m->mark_char = n;
    return n;
}

} // namespace

// kr_obj_str_data_written past its filter, which the record constructors
// test inline.
__attribute__((noinline)) static void str_memo_forget(const uint8_t *block) {
    str_memo_filter_t filter = {};
    for (str_memo_t &m : str_memo) {
        if (m.data == block) {
            m.data = nullptr;
        } else if (m.data != nullptr) {
            filter.set(m.data);
        }
    }
    str_memo_filter = filter;
}

static inline void note_data_written(const uint8_t *block) {
    if (str_memo_filter.test(block)) {
        str_memo_forget(block);
    }
}

void kr_obj_str_data_written(const uint8_t *block) { note_data_written(block); }

size_t str_charlen(const uint8_t *data, size_t len) {
    bool fresh;
    str_memo_t *m = str_memo_get(data, len, &fresh);
    return m != nullptr ? str_memo_char_len(m) : utf8_charlen(data, len);
}

size_t str_ptr_to_index(const uint8_t *data, size_t len, const uint8_t *ptr) {
    bool fresh;
    str_memo_t *m = str_memo_get(data, len, &fresh);
    return m != nullptr ? str_memo_ptr_to_index(m, ptr - data) : utf8_ptr_to_index(data, ptr);
}

// --- constructors ------------------------------------------------------------------------------
// Longest text whose hash a new record is built with. The hash walks the
// text a byte at a time in one dependent chain, which made it the larger part
// of building a str; texts longer than this (lines, documents, joined output)
// are seldom hashed, so they keep 0 and readers compute it when they need it.
// Words, names and keys, the texts that go into dicts and sets, are shorter.
constexpr size_t STR_EAGER_HASH_MAX_LEN = 32;

// The hash a new record is built with: computed now for a short text, 0
// (worked out by whoever needs it) for a longer one.
static inline size_t new_record_hash(const uint8_t *data, size_t len) {
    return len > STR_EAGER_HASH_MAX_LEN ? 0 : qstr_compute_hash(data, len);
}

// A record with room for [len] bytes of text in the same block, right after
// it (NUL already in place, hash 0): one allocation instead of two. Such a
// record holds no reference at all (its type is a constant record and its
// data pointer points into itself), so the collector only marks it and never
// scans its text for references. Other types (only the odd caller passes a
// subclass) keep a scanned block.
// The block of a str or bytes record is not scanned, and every byte of it that
// is ever read is written here or by the caller, so it is not zeroed first.
static kr_obj_str_t *new_inline_record(const kr_obj_type_t *type, size_t len) {
    size_t bytes = sizeof(kr_obj_str_t) + len + 1;
    kr_obj_str_t *o = (kr_obj_str_t *)(type == &kr_type_str || type == &kr_type_bytes
                                           ? gc_alloc(bytes, GC_ALLOC_DO_NOT_COLLECT | GC_ALLOC_UNZEROED)
                                           : m_malloc_maybe(bytes));
    if (o == nullptr) {
        // The size reported is the text's, as when it had a block of its own.
        m_malloc_fail(len + 1);
    }
    o->base.type = type;
    o->hash = 0;
    o->len = len;
    uint8_t *p = (uint8_t *)(o + 1);
    note_data_written(p);
    p[len] = '\0';
    o->data = p;
    return o;
}

kr_obj_t kr_obj_new_str_copy(const kr_obj_type_t *type, const uint8_t *data, size_t len) {
    if (data == nullptr) {
        kr_obj_str_t *o = (kr_obj_str_t *)kr_obj_malloc_helper(sizeof(kr_obj_str_t), type);
        o->len = len;
        return KR_OBJ_FROM_PTR(o);
    }
    kr_obj_str_t *o = new_inline_record(type, len);
    kr_str_copy((uint8_t *)(o + 1), data, len);
    o->hash = new_record_hash(data, len);
    return KR_OBJ_FROM_PTR(o);
}

bool kr_obj_str_data_is_inline(const kr_obj_str_t *o) { return o->data == (const uint8_t *)(o + 1); }

// One-character ASCII texts that are not interned are answered by constant
// records of this table instead of new ones: text work makes them by the
// hundred thousand (first letters, their case changes, one-letter pieces),
// and each new one would cost a record and a block. Like any constant value
// they are never collected and never change.
namespace {
struct ascii_char_bytes_t {
    uint8_t b[256];  // character c at [2c], a NUL after it
};
constexpr ascii_char_bytes_t make_ascii_char_bytes() {
    ascii_char_bytes_t t{};
    for (size_t c = 0; c < 128; c++) {
        t.b[2 * c] = (uint8_t)c;
    }
    return t;
}
constexpr ascii_char_bytes_t ascii_char_bytes = make_ascii_char_bytes();

template <size_t... C> constexpr std::array<kr_obj_str_t, 128> make_ascii_char_strs(std::index_sequence<C...>) {
    return {{{{&kr_type_str}, qstr_compute_hash(&ascii_char_bytes.b[2 * C], 1), 1, &ascii_char_bytes.b[2 * C]}...}};
}
constinit const std::array<kr_obj_str_t, 128> ascii_char_strs = make_ascii_char_strs(std::make_index_sequence<128>{});
} // namespace

static size_t stored_hash(kr_obj_t s) {
    if (kr_obj_is_qstr(s)) {
        return qstr_hash(KR_OBJ_QSTR_VALUE(s));
    }
    return kr_obj_str_hash8((const kr_obj_str_t *)KR_OBJ_TO_PTR(s));
}

// The hash of a text from the stored hash [h] of its first part and the
// [len] bytes after it at [data]: the hash works on its low 8 bits alone, so
// the stored hash is its state after the first part, except that a state of
// 0 is stored as 1, so 1 (and 0, not known) give 0 here: not known.
static size_t hash_after(size_t h, const uint8_t *data, size_t len) {
    if (h <= 1) {
        return 0;
    }
    uint32_t state = qstr_hash_state((uint32_t)h, data, len) & 0xff;
    return state == 0 ? 1 : state;
}

// A str of text that is not interned: a constant one-character record or a new copy.
static kr_obj_t new_uninterned_str(const uint8_t *data, size_t len) {
    if (len == 1 && data[0] < 0x80) {
        return KR_OBJ_FROM_PTR(&ascii_char_strs[data[0]]);
    }
    return kr_obj_new_str_copy(&kr_type_str, data, len);
}

// As new_uninterned_str, with the text's hash already known (or 0 for not known).
static kr_obj_t new_uninterned_str_hashed(const uint8_t *data, size_t len, size_t hash) {
    if (hash == 0 || (len == 1 && data[0] < 0x80)) {
        return new_uninterned_str(data, len);
    }
    kr_obj_str_t *o = new_inline_record(&kr_type_str, len);
    kr_str_copy((uint8_t *)(o + 1), data, len);
    o->hash = hash;
    return KR_OBJ_FROM_PTR(o);
}

// The interned number of each ASCII character once known, with the table's
// reset count, since a reset renumbers everything.
static qstr ascii_char_qstr[128];
static uint32_t ascii_char_generation[128];

// The interned number of the text, or 0. A text longer than any interned
// string cannot be one, and is not hashed and looked up for nothing; an ASCII
// character found before is answered from its remembered number.
static qstr find_interned(const char *data, size_t len) {
    if (len == 1 && (uint8_t)data[0] < 0x80) {
        uint8_t c = (uint8_t)data[0];
        if (ascii_char_qstr[c] != KR_QSTRnull && ascii_char_generation[c] == qstr_generation) {
            return ascii_char_qstr[c];
        }
        qstr q = qstr_find_strn(data, 1);
        if (q != KR_QSTRnull) {
            ascii_char_qstr[c] = q;
            ascii_char_generation[c] = qstr_generation;
        }
        return q;
    }
    return len > QSTR_MAX_LEN ? KR_QSTRnull : qstr_find_strn(data, len);
}

kr_obj_t kr_obj_new_str(const char *data, size_t len) {
    if (!unicode_encoding_check(KR_ENCODING_UTF8, (const uint8_t *)data, len)) {
        kr_raise_msg(&kr_type_UnicodeError, nullptr);
    }
    qstr q = find_interned(data, len);
    if (q != 0) {
        return KR_OBJ_NEW_QSTR(q);
    }
    return new_uninterned_str((const uint8_t *)data, len);
}

kr_obj_t kr_obj_new_str_from_cstr(const char *str) { return kr_obj_new_str(str, std::strlen(str)); }

kr_obj_t kr_obj_new_str_of_type_valid(const kr_obj_type_t *type, const uint8_t *data, size_t len) {
    if (type != &kr_type_str) {
        return kr_obj_new_str_of_type(type, data, len);
    }
    qstr q = find_interned((const char *)data, len);
    if (q != 0) {
        return KR_OBJ_NEW_QSTR(q);
    }
    return new_uninterned_str(data, len);
}

kr_obj_t kr_obj_new_str_of_type(const kr_obj_type_t *type, const uint8_t *data, size_t len) {
    if (type == &kr_type_str) {
        return kr_obj_new_str((const char *)data, len);
    }
    if (type == &kr_type_bytearray) {
        return kr_obj_new_bytearray(len, data);
    }
    return kr_obj_new_bytes(data, len);
}

kr_obj_t kr_obj_new_str_via_qstr(const char *data, size_t len) {
    if (len == 1 && (uint8_t)data[0] < 0x80) {
        return kr_obj_str_char((const uint8_t *)data, 1);  // chr() of ASCII: the remembered number
    }
    return KR_OBJ_NEW_QSTR(qstr_from_strn(data, len));
}

kr_obj_t kr_obj_str_intern_checked(kr_obj_t obj) {
    size_t len;
    const char *data = kr_obj_str_get_data(obj, &len);
    return kr_obj_new_str_via_qstr(data, len);
}

kr_obj_t kr_obj_new_bytes(const uint8_t *data, size_t len) {
    if (data == nullptr) {
        // An empty source without a block (an empty bytearray): still give the
        // record its own one-byte block.
        assert(len == 0);
        data = (const uint8_t *)"";
    }
    return kr_obj_new_str_copy(&kr_type_bytes, data, len);
}

kr_obj_t kr_obj_new_bytes_of_zeros(size_t len) {
    vstr_t vstr;
    vstr_init_len(&vstr, len);
    std::memset(vstr.buf, 0, len);
    return kr_obj_new_bytes_from_vstr(&vstr);
}

kr_obj_t kr_obj_new_str_type_from_vstr(const kr_obj_type_t *type, vstr_t *vstr) {
    assert(type == &kr_type_str || type == &kr_type_bytes || type == &kr_type_bytearray);
    if (type == &kr_type_str) {
        qstr q = find_interned(vstr->buf, vstr->len);
        if (q != 0 || (vstr->len == 1 && (uint8_t)vstr->buf[0] < 0x80)) {
            kr_obj_t res = q != 0 ? KR_OBJ_NEW_QSTR(q) : new_uninterned_str((const uint8_t *)vstr->buf, 1);
            vstr_clear(vstr);
            vstr->alloc = 0;
            return res;
        }
    }
    uint8_t *block;
    if (vstr->alloc == vstr->len + 1) {
        block = (uint8_t *)vstr->buf;
    } else {
        block = (uint8_t *)m_realloc(vstr->buf, vstr->len + 1);
    }
    block[vstr->len] = '\0';
    kr_obj_str_data_written(block);
    vstr->buf = nullptr;
    vstr->alloc = 0;
    if (type == &kr_type_bytearray) {
        return kr_obj_new_bytearray_by_ref(vstr->len, block);
    }
    kr_obj_str_t *o = (kr_obj_str_t *)kr_obj_malloc_helper(sizeof(kr_obj_str_t), type);
    o->len = vstr->len;
    o->hash = new_record_hash(block, vstr->len);
    o->data = block;
    return KR_OBJ_FROM_PTR(o);
}

kr_obj_t kr_obj_new_str_from_vstr(vstr_t *vstr) {
    if (!unicode_encoding_check(KR_ENCODING_UTF8, (const uint8_t *)vstr->buf, vstr->len)) {
        kr_raise_msg(&kr_type_UnicodeError, nullptr);
    }
    return kr_obj_new_str_type_from_vstr(&kr_type_str, vstr);
}

kr_obj_t kr_obj_new_str_from_utf8_vstr(vstr_t *vstr) { return kr_obj_new_str_type_from_vstr(&kr_type_str, vstr); }

kr_obj_t kr_obj_new_bytes_from_vstr(vstr_t *vstr) { return kr_obj_new_str_type_from_vstr(&kr_type_bytes, vstr); }

// --- writing a text of known length ------------------------------------------------------------
uint8_t *str_writer_begin(str_writer_t *w, const kr_obj_type_t *type, size_t len) {
    w->type = type;
    w->len = len;
    w->record = nullptr;
    w->heap.buf = nullptr;
    if (type == &kr_type_bytearray) {
        vstr_init_len(&w->heap, len);
        return (uint8_t *)w->heap.buf;
    }
    if (len <= QSTR_MAX_LEN) {
        return w->stack;
    }
    // Too long to be interned: the record is built now, its hash left to readers.
    w->record = new_inline_record(type, len);
    return (uint8_t *)(w->record + 1);
}

kr_obj_t str_writer_finish(str_writer_t *w) {
    if (w->heap.buf != nullptr) {
        return kr_obj_new_str_type_from_vstr(w->type, &w->heap);
    }
    if (w->record != nullptr) {
        static_assert(STR_EAGER_HASH_MAX_LEN < str_writer_t::STACK_BYTES, "a record written in place keeps hash 0");
        return KR_OBJ_FROM_PTR(w->record);
    }
    return kr_obj_new_str_of_type_valid(w->type, w->stack, w->len);
}

// str_writer_finish for a str whose hash the caller worked out (0: not known).
static kr_obj_t str_writer_finish_hashed(str_writer_t *w, size_t hash) {
    if (w->type != &kr_type_str || w->heap.buf != nullptr || w->record != nullptr) {
        return str_writer_finish(w);
    }
    qstr q = find_interned((const char *)w->stack, w->len);
    if (q != 0) {
        return KR_OBJ_NEW_QSTR(q);
    }
    return new_uninterned_str_hashed(w->stack, w->len, hash);
}

// --- building short texts on the stack ---------------------------------------------------------
static void str_builder_print_strn(void *data, const char *str, size_t len) {
    str_builder_add((str_builder_t *)data, str, len);
}

void str_builder_init(str_builder_t *b) {
    b->heap.buf = nullptr;
    b->len = 0;
    b->print.data = b;
    b->print.print_strn = str_builder_print_strn;
}

void str_builder_add(str_builder_t *b, const char *data, size_t len) {
    if (b->heap.buf == nullptr) {
        if (len <= str_builder_t::STACK_BYTES - b->len) {
            kr_str_copy((uint8_t *)b->stack + b->len, (const uint8_t *)data, len);
            b->len += len;
            return;
        }
        // Outgrown: the text so far moves to a block with room for twice the
        // storage, and grows from there as a vstr does.
        vstr_init(&b->heap, 2 * str_builder_t::STACK_BYTES);
        vstr_add_strn(&b->heap, b->stack, b->len);
    }
    vstr_add_strn(&b->heap, data, len);
}

kr_obj_t str_builder_finish(str_builder_t *b, const kr_obj_type_t *type) {
    if (b->heap.buf != nullptr) {
        return kr_obj_new_str_type_from_vstr(type, &b->heap);
    }
    return kr_obj_new_str_of_type_valid(type, (const uint8_t *)b->stack, b->len);
}

// --- equality and accessors ----------------------------------------------------------------------
bool kr_obj_is_str_or_bytes(kr_const_obj_t o) {
    if (kr_obj_is_qstr(o)) {
        return true;
    }
    if (!kr_obj_is_obj(o) || o == KR_OBJ_NULL) {
        return false;
    }
    const kr_obj_type_t *t = ((const kr_obj_base_t *)(uintptr_t)o)->type;
    return KR_OBJ_TYPE_HAS_SLOT(t, binary_op) && KR_OBJ_TYPE_GET_SLOT(t, binary_op) == kr_obj_str_binary_op;
}

size_t kr_obj_str_get_hash(kr_obj_t self_in) {
    size_t h = stored_hash(self_in);
    if (h == 0) {
        size_t len;
        const char *data = kr_obj_str_get_data_no_check(self_in, &len);
        h = qstr_compute_hash((const uint8_t *)data, len);
        // A long text made without its hash keeps it once worked out, when the
        // record is in the heap (a constant one cannot be written): dict and
        // set keys are hashed at every lookup.
        if (kr_obj_is_obj(self_in)) {
            kr_obj_str_t *o = (kr_obj_str_t *)KR_OBJ_TO_PTR(self_in);
            if ((o->base.type == &kr_type_str || o->base.type == &kr_type_bytes) && o->hash == 0 &&
                gc_ptr_on_heap(o)) {
                o->hash = (uint32_t)h;
            }
        }
    }
    return h;
}

bool kr_obj_str_equal(kr_obj_t s1, kr_obj_t s2) {
    if (kr_obj_is_qstr(s1) && kr_obj_is_qstr(s2)) {
        return s1 == s2;
    }
    size_t h1 = stored_hash(s1);
    size_t h2 = stored_hash(s2);
    if (h1 != 0 && h2 != 0 && h1 != h2) {
        return false;
    }
    size_t l1, l2;
    const char *d1 = kr_obj_str_get_data_no_check(s1, &l1);
    const char *d2 = kr_obj_str_get_data_no_check(s2, &l2);
    return l1 == l2 && std::memcmp(d1, d2, l1) == 0;
}

void bad_implicit_conversion(kr_obj_t self_in) {
    qstr src = kr_obj_get_type(self_in)->name;
    qstr dst = src == KR_QSTR_str ? KR_QSTR_bytes : KR_QSTR_str;
    kr_raise_TypeError_varg(KR_ERROR_TEXT("can't convert '%q' object to %q implicitly"), src, dst);
}

qstr kr_obj_str_get_qstr(kr_obj_t self_in) {
    if (kr_obj_is_qstr(self_in)) {
        return KR_OBJ_QSTR_VALUE(self_in);
    }
    if (kr_obj_is_exact_type(self_in, &kr_type_str)) {
        const kr_obj_str_t *s = KR_OBJ_TO_PTR(self_in);
        return qstr_from_strn((const char *)s->data, s->len);
    }
    bad_implicit_conversion(self_in);
}

const char *kr_obj_str_get_data(kr_obj_t self_in, size_t *len) {
    if (!kr_obj_is_str_or_bytes(self_in)) {
        bad_implicit_conversion(self_in);
    }
    return kr_obj_str_get_data_no_check(self_in, len);
}

const char *kr_obj_str_get_str(kr_obj_t self_in) {
    size_t len;
    return kr_obj_str_get_data(self_in, &len);
}

// --- shared helpers of the methods ------------------------------------------------------------------
void str_check_arg_type(const kr_obj_type_t *self_type, kr_obj_t arg) {
    // bytes and bytearray count as one type on both sides.
    const kr_obj_type_t *arg_type = kr_obj_get_type(arg);
    if (arg_type == &kr_type_bytearray) {
        arg_type = &kr_type_bytes;
    }
    if (self_type == &kr_type_bytearray) {
        self_type = &kr_type_bytes;
    }
    if (arg_type != self_type) {
        bad_implicit_conversion(arg);
    }
}

void check_is_str_or_bytes(kr_obj_t self_in) { (void)self_in; }

kr_obj_t make_empty_str_of_type(const kr_obj_type_t *type) {
    if (type == &kr_type_str) {
        return empty_str_word;
    }
    if (type == &kr_type_bytearray) {
        // A bytearray method gives a bytearray even when it is empty, so the
        // caller may change it without touching a shared constant.
        return kr_obj_new_bytearray(0, nullptr);
    }
    return KR_OBJ_FROM_PTR(&kr_const_empty_bytes_obj);
}

// --- one-character strings ------------------------------------------------------------------------
// Indexing and iterating a str give one-code-point texts as interned strings.
kr_obj_t kr_obj_str_char(const uint8_t *s, size_t n) {
    if (n == 1 && *s < 0x80) {
        if (ascii_char_qstr[*s] != KR_QSTRnull && ascii_char_generation[*s] == qstr_generation) {
            return KR_OBJ_NEW_QSTR(ascii_char_qstr[*s]);
        }
        qstr q = qstr_from_strn((const char *)s, 1);
        ascii_char_qstr[*s] = q;
        ascii_char_generation[*s] = qstr_generation;
        return KR_OBJ_NEW_QSTR(q);
    }
    return kr_obj_new_str_via_qstr((const char *)s, n);
}

// --- buffer and bytes iterator --------------------------------------------------------------------
int kr_obj_str_get_buffer(kr_obj_t self_in, kr_buffer_info_t *bufinfo, kr_uint_t flags) {
    if (flags != KR_BUF_READ) {
        return 1;
    }
    size_t len;
    bufinfo->buf = (void *)kr_obj_str_get_data_no_check(self_in, &len);
    bufinfo->len = len;
    bufinfo->typecode = 'B';
    return 0;
}

// The iterators of str and bytes: position iterators in the caller's storage.
typedef kr_obj_seq_it_t kr_obj_str_it_t;

kr_obj_t bytes_it_iternext(kr_obj_t self_in) {
    kr_obj_str_it_t *it = KR_OBJ_TO_PTR(self_in);
    size_t len;
    const char *data = kr_obj_str_get_data_no_check(it->seq, &len);
    if (it->cur >= len) {
        return KR_OBJ_NULL;
    }
    return KR_OBJ_NEW_SMALL_INT((uint8_t)data[it->cur++]);
}

kr_obj_t kr_obj_new_bytes_iterator(kr_obj_t str, kr_obj_iter_buf_t *iter_buf) {
    return kr_obj_seq_it_init(iter_buf, bytes_it_iternext, str);
}

static kr_obj_t str_it_iternext(kr_obj_t self_in) {
    kr_obj_str_it_t *it = KR_OBJ_TO_PTR(self_in);
    size_t len;
    const uint8_t *data = (const uint8_t *)kr_obj_str_get_data_no_check(it->seq, &len);
    if (it->cur >= len) {
        return KR_OBJ_NULL;
    }
    const uint8_t *s = data + it->cur;
    size_t n = utf8_next_char(s) - s;
    if (n > len - it->cur) {
        n = len - it->cur;
    }
    it->cur += n;
    return kr_obj_str_char(s, n);
}

static kr_obj_t kr_obj_new_str_iterator(kr_obj_t str, kr_obj_iter_buf_t *iter_buf) {
    return kr_obj_seq_it_init(iter_buf, str_it_iternext, str);
}

// --- printing ------------------------------------------------------------------------------------------
static char choose_quote(const uint8_t *data, size_t len) {
    bool has_single = false;
    for (size_t i = 0; i < len; i++) {
        if (data[i] == '"') {
            return '\'';
        }
        if (data[i] == '\'') {
            has_single = true;
        }
    }
    return has_single ? '"' : '\'';
}

// Writes the escape of a control character shared by the str and bytes forms;
// false when c has none of the short forms.
static bool print_short_escape(const kr_print_t *print, unichar c, char quote) {
    const char *s = nullptr;
    char two[3] = {'\\', (char)c, 0};
    if (c == (unichar)quote) {
        s = two;
    } else if (c == '\\') {
        s = "\\\\";
    } else if (c == '\n') {
        s = "\\n";
    } else if (c == '\r') {
        s = "\\r";
    } else if (c == '\t') {
        s = "\\t";
    }
    if (s == nullptr) {
        return false;
    }
    kr_print_str(print, s);
    return true;
}

void kr_str_print_quoted(const kr_print_t *print, const uint8_t *str_data, size_t str_len, bool is_bytes) {
    char quote = choose_quote(str_data, str_len);
    kr_printf(print, "%c", quote);
    const uint8_t *top = str_data + str_len;
    for (const uint8_t *s = str_data; s < top; s++) {
        uint8_t c = *s;
        if (print_short_escape(print, c, quote)) {
            continue;
        }
        if ((c >= 0x20 && c < 0x7f) || (!is_bytes && c >= 0x80)) {
            print->print_strn(print->data, (const char *)s, 1);
        } else {
            kr_printf(print, "\\x%02x", c);
        }
    }
    kr_printf(print, "%c", quote);
}

void kr_str_print_json(const kr_print_t *print, const uint8_t *str_data, size_t str_len) {
    print->print_strn(print->data, "\"", 1);
    for (size_t i = 0; i < str_len; i++) {
        uint8_t c = str_data[i];
        if (c == '"' || c == '\\') {
            char esc[2] = {'\\', (char)c};
            print->print_strn(print->data, esc, 2);
        } else if (c >= 0x20) {
            print->print_strn(print->data, (const char *)&str_data[i], 1);
        } else if (c == '\n') {
            kr_print_str(print, "\\n");
        } else if (c == '\r') {
            kr_print_str(print, "\\r");
        } else if (c == '\t') {
            kr_print_str(print, "\\t");
        } else {
            kr_printf(print, "\\u%04x", c);
        }
    }
    print->print_strn(print->data, "\"", 1);
}

static void uni_print_quoted(const kr_print_t *print, const uint8_t *str_data, size_t str_len) {
    char quote = choose_quote(str_data, str_len);
    kr_printf(print, "%c", quote);
    const uint8_t *top = str_data + str_len;
    const uint8_t *s = str_data;
    while (s < top) {
        unichar ch = utf8_get_char(s);
        const uint8_t *next = utf8_next_char(s);
        if (next > top) {
            next = top;
        }
        if (print_short_escape(print, ch, quote)) {
            // written
        } else if (ch >= 0x20 && ch < 0x7f) {
            kr_printf(print, "%c", (int)ch);
        } else if (ch < 0x20 || (ch >= 0x7f && ch <= 0xa0) || ch == 0xad) {
            kr_printf(print, "\\x%02x", (unsigned)ch);
        } else if ((ch >= 0x2000 && ch <= 0x200f) || ch == 0x2028 || ch == 0x2029 || ch == 0xffff ||
                   (ch >= 0xd800 && ch <= 0xdfff)) {
            kr_printf(print, "\\u%04x", (unsigned)ch);
        } else if (ch == 0x1ffff || ch > 0x10ffff) {
            kr_printf(print, "\\U%08x", (unsigned)ch);
        } else {
            kr_print_strn(print, (const char *)s, next - s, 0, ' ', (int)(next - s));
        }
        s = next;
    }
    kr_printf(print, "%c", quote);
}

void kr_obj_str_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    size_t len;
    const uint8_t *data = (const uint8_t *)kr_obj_str_get_data_no_check(self_in, &len);
    if (kind == PRINT_JSON) {
        kr_str_print_json(print, data, len);
    } else if (kind == PRINT_STR) {
        print->print_strn(print->data, (const char *)data, len);
    } else {
        uni_print_quoted(print, data, len);
    }
}

// Print slot of bytes.
static void str_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    size_t len;
    const uint8_t *data = (const uint8_t *)kr_obj_str_get_data_no_check(self_in, &len);
    if (kind == PRINT_JSON) {
        kr_str_print_json(print, data, len);
    } else if (kind == PRINT_RAW) {
        print->print_strn(print->data, (const char *)data, len);
    } else {
        print->print_strn(print->data, "b", 1);
        kr_str_print_quoted(print, data, len, true);
    }
}

// --- unary and binary operations ---------------------------------------------------------------------
kr_obj_t kr_obj_str_unary_op(kr_unary_op_t op, kr_obj_t self_in) {
    size_t len;
    const uint8_t *data = (const uint8_t *)kr_obj_str_get_data_no_check(self_in, &len);
    switch (op) {
        case KR_UNARY_OP_BOOL:
            return kr_obj_new_bool(len != 0);
        case KR_UNARY_OP_LEN:
            return KR_OBJ_NEW_SMALL_INT((kr_int_t)str_charlen(data, len));
        case KR_UNARY_OP_HASH:
            // Normally answered by the dispatcher from the stored hash; the same value.
            return KR_OBJ_NEW_SMALL_INT((kr_int_t)kr_obj_str_get_hash(self_in));
        default:
            return KR_OBJ_NULL;
    }
}

// The first occurrence of a needle of at least two bytes. Sixteen positions
// at a time are tested on the needle's first and last bytes together, which
// few positions of ordinary text pass, and only those are compared in full;
// a search that meets many such near misses (repetitive text) goes on with
// the library's memmem, whose time is linear in any case.
static const uint8_t *find_forward(const uint8_t *haystack, size_t hlen, const uint8_t *needle, size_t nlen) {
#if defined(__SSE2__)
    const size_t last_start = hlen - nlen;  // the last position a match can start at
    const uint8_t n0 = needle[0], n1 = needle[nlen - 1];
    const __m128i first = _mm_set1_epi8((char)n0);
    const __m128i last = _mm_set1_epi8((char)n1);
    size_t misses = 0;
    size_t i = 0;
    for (; i + 16 <= last_start + 1; i += 16) {
        __m128i a = _mm_loadu_si128((const __m128i *)(const void *)(haystack + i));
        __m128i b = _mm_loadu_si128((const __m128i *)(const void *)(haystack + i + nlen - 1));
        unsigned mask = (unsigned)_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last)));
        while (mask != 0) {
            size_t at = i + (size_t)__builtin_ctz(mask);
            if (std::memcmp(haystack + at + 1, needle + 1, nlen - 2) == 0) {
                return haystack + at;
            }
            if (++misses > 32 + i / 8) {
                return (const uint8_t *)memmem(haystack + at + 1, hlen - at - 1, needle, nlen);
            }
            mask &= mask - 1;
        }
    }
    for (; i <= last_start; i++) {
        if (haystack[i] == n0 && haystack[i + nlen - 1] == n1 &&
            std::memcmp(haystack + i + 1, needle + 1, nlen - 2) == 0) {
            return haystack + i;
        }
    }
    return nullptr;
#else
    return (const uint8_t *)memmem(haystack, hlen, needle, nlen);
#endif
}

const uint8_t *find_subbytes(const uint8_t *haystack, size_t hlen, const uint8_t *needle, size_t nlen,
                             int direction) {
    if (hlen < nlen) {
        return nullptr;
    }
    if (nlen == 0) {
        return direction > 0 ? haystack : haystack + hlen;
    }
    if (nlen == 1) {
        return (const uint8_t *)(direction > 0 ? std::memchr(haystack, needle[0], hlen)
                                               : memrchr(haystack, needle[0], hlen));
    }
    if (direction > 0) {
        return find_forward(haystack, hlen, needle, nlen);
    }
    // Candidates start in [haystack, end); find each last first byte, then compare.
    const uint8_t *end = haystack + (hlen - nlen) + 1;
    while (end > haystack) {
        const uint8_t *p = (const uint8_t *)memrchr(haystack, needle[0], end - haystack);
        if (p == nullptr) {
            return nullptr;
        }
        if (std::memcmp(p + 1, needle + 1, nlen - 1) == 0) {
            return p;
        }
        end = p;
    }
    return nullptr;
}

kr_obj_t kr_obj_str_binary_op(kr_binary_op_t op, kr_obj_t lhs_in, kr_obj_t rhs_in) {
    const kr_obj_type_t *lhs_type = kr_obj_get_type(lhs_in);
    size_t lhs_len;
    const uint8_t *lhs_data = (const uint8_t *)kr_obj_str_get_data_no_check(lhs_in, &lhs_len);

    if (op == KR_BINARY_OP_MODULO) {
        // A tuple-compatible right operand is the argument list, in place; an
        // exact dict is also the mapping of %(key) conversions.
        if (kr_obj_is_tuple_compatible(rhs_in)) {
            size_t n;
            kr_obj_t *items;
            kr_obj_tuple_get(rhs_in, &n, &items);
            return str_modulo_format(lhs_in, n, items, KR_OBJ_NULL);
        }
        kr_obj_t dict = kr_obj_is_exact_type(rhs_in, &kr_type_dict) ? rhs_in : KR_OBJ_NULL;
        return str_modulo_format(lhs_in, 1, &rhs_in, dict);
    }

    if (op == KR_BINARY_OP_MULTIPLY) {
        kr_int_t n;
        if (!kr_obj_get_int_maybe(rhs_in, &n)) {
            return KR_OBJ_NULL;
        }
        if (n <= 0) {
            return make_empty_str_of_type(lhs_type);
        }
        size_t total = kr_seq_multiply_len(lhs_len, n);
        str_writer_t w;
        uint8_t *out = str_writer_begin(&w, lhs_type, total);
        kr_seq_multiply(lhs_data, 1, lhs_len, n, out);
        kr_obj_str_keep_alive(lhs_in);
        return str_writer_finish(&w);
    }

    const uint8_t *rhs_data;
    size_t rhs_len;
    if (kr_obj_get_type(rhs_in) == lhs_type) {
        rhs_data = (const uint8_t *)kr_obj_str_get_data_no_check(rhs_in, &rhs_len);
    } else if (lhs_type == &kr_type_bytes) {
        kr_buffer_info_t bufinfo;
        if (!kr_get_buffer(rhs_in, &bufinfo, KR_BUF_READ)) {
            return KR_OBJ_NULL;
        }
        rhs_data = (const uint8_t *)bufinfo.buf;
        rhs_len = bufinfo.len;
    } else {
        if (op == KR_BINARY_OP_CONTAINS) {
            bad_implicit_conversion(rhs_in);
        }
        return KR_OBJ_NULL;
    }

    switch (op) {
        case KR_BINARY_OP_LESS:
        case KR_BINARY_OP_MORE:
        case KR_BINARY_OP_EQUAL:
        case KR_BINARY_OP_LESS_EQUAL:
        case KR_BINARY_OP_MORE_EQUAL:
            return kr_obj_new_bool(kr_seq_cmp_bytes(op, lhs_data, lhs_len, rhs_data, rhs_len));
        case KR_BINARY_OP_ADD:
        case KR_BINARY_OP_INPLACE_ADD: {
            if (lhs_len == 0 && kr_obj_get_type(rhs_in) == lhs_type) {
                return rhs_in;
            }
            if (rhs_len == 0) {
                return lhs_in;
            }
            if (lhs_len + rhs_len < lhs_len) {
                kr_raise_msg(&kr_type_MemoryError, nullptr);
            }
            str_writer_t w;
            uint8_t *out = str_writer_begin(&w, lhs_type, lhs_len + rhs_len);
            kr_str_copy(out, lhs_data, lhs_len);
            kr_str_copy(out + lhs_len, rhs_data, rhs_len);
            kr_obj_str_keep_alive(lhs_in);
            kr_obj_str_keep_alive(rhs_in);
            // A short result's hash goes on from the left text's over the right
            // bytes alone (joined text built left to right rehashes nothing).
            size_t hash = 0;
            if (lhs_type == &kr_type_str && lhs_len + rhs_len <= STR_EAGER_HASH_MAX_LEN) {
                hash = hash_after(stored_hash(lhs_in), rhs_data, rhs_len);
            }
            return str_writer_finish_hashed(&w, hash);
        }
        case KR_BINARY_OP_CONTAINS:
            return kr_obj_new_bool(find_subbytes(lhs_data, lhs_len, rhs_data, rhs_len, 1) != nullptr);
        default:
            return KR_OBJ_NULL;
    }
}

// --- subscripts ---------------------------------------------------------------------------------------
const uint8_t *str_index_to_ptr(const kr_obj_type_t *type, const uint8_t *self_data, size_t self_len,
                                kr_obj_t index, bool is_slice) {
    if (type != &kr_type_str) {
        return self_data + kr_get_index(type, self_len, index, is_slice);
    }
    kr_int_t i;
    if (kr_obj_is_small_int(index)) {
        i = KR_OBJ_SMALL_INT_VALUE(index);
    } else if (!kr_obj_get_int_maybe(index, &i)) {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("string indices must be integers, not %s"), kr_obj_get_type_str(index));
    }
    const uint8_t *top = self_data + self_len;
    const uint8_t *s;
    // A short text (never remembered) whose bytes up to the index are ASCII
    // has the code point at the byte of that number: one check of those bytes
    // instead of a walk.
    if (self_len < STR_MEMO_MIN_LEN) {
        if (i >= 0) {
            if ((size_t)i >= self_len) {
                // No text has more code points than bytes.
                if (is_slice) {
                    return top;
                }
                kr_raise_msg(&kr_type_IndexError, KR_ERROR_TEXT("string index out of range"));
            }
            if (utf8_all_ascii(self_data, (size_t)i + 1)) {
                return self_data + i;
            }
        } else if ((size_t)-(int64_t)i <= self_len && utf8_all_ascii(top + i, (size_t)-(int64_t)i)) {
            return top + i;
        }
    } else if (i >= 0 && str_memo_last->data == self_data && str_memo_last->len == self_len &&
               (size_t)i < str_memo_last->ascii) {
        // The long text used last, known to be ASCII past the index (a parser
        // stepping through its input).
        return self_data + i;
    }
    bool fresh;
    str_memo_t *m = str_memo_get(self_data, self_len, &fresh);
    if (i < 0) {
        size_t back = (size_t)-(int64_t)i;
        // A text seen before gets its code-point count once and is then
        // indexed from the front; a new one is walked back from the end.
        if (m != nullptr && !fresh) {
            size_t n = str_memo_char_len(m);
            if (back > n) {
                goto out_of_range;
            }
            return str_memo_index_to_ptr(m, n - back);
        }
        s = utf8_skip_back(self_data, top, back);
        if (s == nullptr) {
            goto out_of_range;
        }
        return s;
    }
    if (m != nullptr) {
        s = str_memo_index_to_ptr(m, (size_t)i);
    } else if (self_data == top) {
        s = top;
    } else {
        // Walk forward; the first byte starts a code point whatever it is.
        s = i == 0 ? self_data : utf8_skip_forward(self_data + 1, top, (size_t)i - 1);
    }
    if (s != top) {
        return s;
    }
out_of_range:
    if (is_slice) {
        return i < 0 ? self_data : top;
    }
    kr_raise_msg(&kr_type_IndexError, KR_ERROR_TEXT("string index out of range"));
}

// Byte length of the code point whose lead byte is c.
static size_t utf8_lead_len(uint8_t c) {
    if ((c & 0x80) == 0) {
        return 1;
    }
    size_t n = 1;
    for (uint8_t m = 0x40; m != 0 && (c & m); m >>= 1) {
        n++;
    }
    return n;
}

// The byte offset of slice bound [bound] in a short text [data, len) when it
// is a small int and the bytes that decide it are ASCII (those before it, or
// from it to the end for a negative one), where code points are bytes; false
// otherwise, for the general walk. A bound past either end clamps: no text
// has more code points than bytes.
static inline bool short_ascii_bound(const uint8_t *data, size_t len, kr_obj_t bound, size_t *pos) {
    if (!kr_obj_is_small_int(bound)) {
        return false;
    }
    kr_int_t i = KR_OBJ_SMALL_INT_VALUE(bound);
    if (i >= 0) {
        if ((size_t)i >= len) {
            *pos = len;
            return true;
        }
        *pos = (size_t)i;
        return utf8_all_ascii(data, (size_t)i);
    }
    size_t back = (size_t)-(int64_t)i;
    if (back >= len) {
        *pos = 0;
        return true;
    }
    *pos = len - back;
    return utf8_all_ascii(data + len - back, back);
}

static kr_obj_t str_subscr(kr_obj_t self_in, kr_obj_t index, kr_obj_t value) {
    if (value != KR_OBJ_MARKER) {
        return KR_OBJ_NULL;
    }
    size_t len;
    const uint8_t *data = (const uint8_t *)kr_obj_str_get_data_no_check(self_in, &len);
    if (kr_obj_is_small_int(index)) {
        // A text read at an index whose byte and those before it are ASCII (a
        // tokenizer's s[i]): that byte is the code point, as str_index_to_ptr
        // would find it. A long text is known to be so from the memo entry
        // used last, as str_index_to_ptr knows it.
        kr_int_t i = KR_OBJ_SMALL_INT_VALUE(index);
        if (len < STR_MEMO_MIN_LEN) {
            if (i >= 0 && (size_t)i < len && data[i] < 0x80 && utf8_all_ascii(data, (size_t)i)) {
                return kr_obj_str_char(data + i, 1);
            }
        } else if (i >= 0 && str_memo_last->data == data && str_memo_last->len == len &&
                   (size_t)i < str_memo_last->ascii) {
            return kr_obj_str_char(data + i, 1);
        }
    }
    if (kr_obj_is_exact_type(index, &kr_type_slice)) {
        const kr_obj_slice_t *slice = KR_OBJ_TO_PTR(index);
        // The step is tested before either bound is looked at.
        if (slice->step != kr_const_none && slice->step != KR_OBJ_NEW_SMALL_INT(1)) {
            kr_raise_NotImplementedError(KR_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        const uint8_t *pstart = data;
        const uint8_t *pstop = data + len;
        if (len < STR_MEMO_MIN_LEN) {
            size_t b0 = 0, b1 = len;
            if ((slice->start == kr_const_none || short_ascii_bound(data, len, slice->start, &b0)) &&
                (slice->stop == kr_const_none || short_ascii_bound(data, len, slice->stop, &b1))) {
                if (b1 <= b0) {
                    return empty_str_word;
                }
                return kr_obj_new_str_of_type_valid(&kr_type_str, data + b0, b1 - b0);
            }
        }
        if (slice->start != kr_const_none) {
            pstart = str_index_to_ptr(&kr_type_str, data, len, slice->start, true);
        }
        if (slice->stop != kr_const_none) {
            pstop = str_index_to_ptr(&kr_type_str, data, len, slice->stop, true);
        }
        if (pstop < pstart) {
            return empty_str_word;
        }
        // Both ends are code-point starts of a valid text.
        return kr_obj_new_str_of_type_valid(&kr_type_str, pstart, pstop - pstart);
    }
    const uint8_t *s = str_index_to_ptr(&kr_type_str, data, len, index, false);
    size_t n = utf8_lead_len(*s);
    if (n > (size_t)(data + len - s)) {
        n = data + len - s;
    }
    return kr_obj_str_char(s, n);
}

static kr_obj_t bytes_subscr(kr_obj_t self_in, kr_obj_t index, kr_obj_t value) {
    if (value != KR_OBJ_MARKER) {
        return KR_OBJ_NULL;
    }
    size_t len;
    const uint8_t *data = (const uint8_t *)kr_obj_str_get_data_no_check(self_in, &len);
    if (kr_obj_is_exact_type(index, &kr_type_slice)) {
        kr_bound_slice_t slice;
        if (!kr_seq_get_fast_slice_indexes(len, index, &slice)) {
            kr_raise_NotImplementedError(KR_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        return kr_obj_new_str_of_type(kr_obj_get_type(self_in), data + slice.start, slice.stop - slice.start);
    }
    size_t i = kr_get_index(kr_obj_get_type(self_in), len, index, false);
    return KR_OBJ_NEW_SMALL_INT(data[i]);
}

// --- construction ---------------------------------------------------------------------------------------
// A record of [type] with the text and hash of the str or bytes value [src]:
// the same text block when src's text has a block of its own (an interned
// string's, a constant's, one taken over from a buffer), a copy when it lies
// inside src's record, which a pointer into it would not keep alive.
static kr_obj_t new_record_sharing(const kr_obj_type_t *type, kr_obj_t src) {
    size_t len;
    const uint8_t *data = (const uint8_t *)kr_obj_str_get_data_no_check(src, &len);
    size_t hash = kr_obj_str_get_hash(src);
    if (!kr_obj_is_qstr(src) && kr_obj_str_data_is_inline((const kr_obj_str_t *)KR_OBJ_TO_PTR(src))) {
        kr_obj_str_t *o = KR_OBJ_TO_PTR(kr_obj_new_str_copy(type, data, len));
        o->hash = hash;
        return KR_OBJ_FROM_PTR(o);
    }
    kr_obj_str_t *o = KR_OBJ_TO_PTR(kr_obj_new_str_copy(type, nullptr, len));
    o->data = data;
    o->hash = hash;
    return KR_OBJ_FROM_PTR(o);
}

static kr_encoding_t parse_encoding_arg(qstr encoding) {
    if (encoding == KR_QSTR_utf_hyphen_8 || encoding == KR_QSTR_UTF_hyphen_8 || encoding == KR_QSTR_utf8) {
        return KR_ENCODING_UTF8;
    }
    if (encoding == KR_QSTR_ascii) {
        return KR_ENCODING_ASCII;
    }
    kr_raise_msg_varg(&kr_type_LookupError, KR_ERROR_TEXT("unknown encoding: %q"), encoding);
}

[[noreturn]] static void unimpl_kw(void) {
    kr_raise_NotImplementedError(KR_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
}

kr_obj_t kr_obj_str_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    if (n_kw != 0) {
        unimpl_kw();
    }
    kr_arg_check_num(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return empty_str_word;
    }
    if (n_args == 1) {
        // (An instance's own __str__ may format further texts: those keep to
        // the plain buffer, so that nested calls use no more native stack.)
        if (type == &kr_type_str && kr_obj_is_small_int(args[0])) {
            // str() of a small int, the commonest: its digits straight from the word.
            char digits[12];
            char *end = digits + sizeof(digits);
            kr_int_t v = KR_OBJ_SMALL_INT_VALUE(args[0]);
            char *text = kr_format_decimal(end, v < 0 ? 0u - (kr_uint_t)v : (kr_uint_t)v);
            if (v < 0) {
                *--text = '-';
            }
            return kr_obj_new_str_of_type_valid(type, (const uint8_t *)text, (size_t)(end - text));
        }
        if (type == &kr_type_str && !kr_obj_is_instance_type(kr_obj_get_type(args[0]))) {
            str_builder_t b;
            str_builder_init(&b);
            kr_obj_print_helper(&b.print, args[0], PRINT_STR);
            return str_builder_finish(&b, type);
        }
        vstr_t vstr;
        kr_print_t print;
        vstr_init_print(&vstr, 16, &print);
        kr_obj_print_helper(&print, args[0], PRINT_STR);
        return kr_obj_new_str_type_from_vstr(type, &vstr);
    }
    // Decoding: bytes or any buffer, with an encoding name; errors ignored.
    const uint8_t *data;
    size_t len;
    bool is_bytes = kr_obj_is_exact_type(args[0], &kr_type_bytes);
    if (is_bytes) {
        data = (const uint8_t *)kr_obj_str_get_data_no_check(args[0], &len);
    } else {
        kr_buffer_info_t bufinfo;
        kr_get_buffer_raise(args[0], &bufinfo, KR_BUF_READ);
        data = (const uint8_t *)bufinfo.buf;
        len = bufinfo.len;
    }
    kr_encoding_t encoding = parse_encoding_arg(kr_obj_str_get_qstr(args[1]));
    if (!unicode_encoding_check(encoding, data, len)) {
        kr_raise_msg(&kr_type_UnicodeError, nullptr);
    }
    qstr q = find_interned((const char *)data, len);
    if (q != 0) {
        return KR_OBJ_NEW_QSTR(q);
    }
    if (!is_bytes) {
        return kr_obj_new_str_copy(type, data, len);
    }
    return new_record_sharing(type, args[0]);
}

kr_obj_t bytes_make_new(const kr_obj_type_t *type_in, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    (void)type_in;
    if (n_kw != 0) {
        unimpl_kw();
    }
    if (n_args == 0) {
        return KR_OBJ_FROM_PTR(&kr_const_empty_bytes_obj);
    }
    kr_obj_t arg = args[0];
    if (kr_obj_is_exact_type(arg, &kr_type_bytes)) {
        return arg;
    }
    if (kr_obj_is_qstr(arg) || kr_obj_is_exact_type(arg, &kr_type_str)) {
        if (n_args < 2 || n_args > 3) {
            kr_raise_TypeError(KR_ERROR_TEXT("string argument without an encoding"));
        }
        size_t len;
        const uint8_t *data = (const uint8_t *)kr_obj_str_get_data_no_check(arg, &len);
        kr_encoding_t encoding = parse_encoding_arg(kr_obj_str_get_qstr(args[1]));
        if (encoding == KR_ENCODING_ASCII && !unicode_encoding_check(KR_ENCODING_ASCII, data, len)) {
            kr_raise_msg(&kr_type_UnicodeError, nullptr);
        }
        return new_record_sharing(&kr_type_bytes, arg);
    }
    if (n_args >= 2) {
        kr_raise_TypeError(KR_ERROR_TEXT("wrong number of arguments"));
    }
    if (kr_obj_is_small_int(arg)) {
        kr_int_t n = KR_OBJ_SMALL_INT_VALUE(arg);
        if (n < 0) {
            kr_raise_ValueError(nullptr);
        }
        return kr_obj_new_bytes_of_zeros((size_t)n);
    }
    kr_obj_t dest[2];
    kr_load_method_maybe(arg, KR_QSTR___bytes__, dest);
    if (dest[0] != KR_OBJ_NULL) {
        return kr_call_method_n_kw(0, 0, dest);
    }
    kr_buffer_info_t bufinfo;
    if (kr_get_buffer(arg, &bufinfo, KR_BUF_READ)) {
        return kr_obj_new_bytes((const uint8_t *)bufinfo.buf, bufinfo.len);
    }
    // An iterable of ints 0..255.
    vstr_t vstr;
    kr_obj_t len_in = kr_obj_len_maybe(arg);
    vstr_init(&vstr, len_in == KR_OBJ_NULL ? 16 : (size_t)KR_OBJ_SMALL_INT_VALUE(len_in));
    kr_obj_t iterable = kr_getiter(arg, nullptr);
    kr_obj_t item;
    while ((item = kr_iternext(iterable)) != KR_OBJ_NULL) {
        kr_int_t v = kr_obj_get_int(item);
        if (v < 0 || v > 255) {
            kr_raise_ValueError(KR_ERROR_TEXT("bytes value out of range"));
        }
        vstr_add_byte(&vstr, (uint8_t)v);
    }
    return kr_obj_new_bytes_from_vstr(&vstr);
}

// --- the type records ---------------------------------------------------------------------------------------
KR_DEFINE_CONST_OBJ_TYPE(kr_type_str, KR_QSTR_str, KR_TF_JSON_PRINT, KR_SLOT(make_new, kr_obj_str_make_new),
                         KR_SLOT(print, kr_obj_str_print), KR_SLOT(unary_op, kr_obj_str_unary_op),
                         KR_SLOT(binary_op, kr_obj_str_binary_op), KR_SLOT(subscr, str_subscr),
                         KR_SLOT(iter, kr_obj_new_str_iterator), KR_SLOT(buffer, kr_obj_str_get_buffer),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&kr_obj_str_locals_dict));

KR_DEFINE_CONST_OBJ_TYPE(kr_type_bytes, KR_QSTR_bytes, 0, KR_SLOT(make_new, bytes_make_new),
                         KR_SLOT(print, str_print), KR_SLOT(binary_op, kr_obj_str_binary_op),
                         KR_SLOT(subscr, bytes_subscr), KR_SLOT(iter, kr_obj_new_bytes_iterator),
                         KR_SLOT(buffer, kr_obj_str_get_buffer),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&kr_obj_bytes_locals_dict));
