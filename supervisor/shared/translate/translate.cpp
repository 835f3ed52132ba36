// Expansion of compressed messages: bit reader, canonical-code decoding per
// character class, dictionary entries and interned-string escapes. The store
// and its tables are generated (see translate.h); nothing is built at run time.
#include "supervisor/shared/translate/translate.h"

#include "py/qstr.h"
#include "py/vstr.h"
#include "py/krprint.h"

#include <cstring>

using namespace kr_translation_tables;

namespace {

// Classes of the byte before a symbol; they pick the code table.
typedef enum {
    CLASS_START_OR_SPACE = 0,
    CLASS_LOWER = 1,
    CLASS_UPPER = 2,
    CLASS_DIGIT = 3,
    CLASS_OTHER = 4,
    CLASS_PERCENT = 5,
    CLASS_NON_ASCII = 6,
} translation_class_t;

constexpr size_t CODE_MAX_BITS = 13; // entries per row of lengths
constexpr uint8_t SYMBOL_QSTR_ESCAPE = 1;
constexpr uint8_t SYMBOL_WORD_FIRST = 128;
constexpr uint8_t SYMBOL_WORD_LAST = 240;
constexpr int QSTR_ESCAPE_BITS = 11;
constexpr size_t WORD_MIN_LEN = 2;

static_assert(KR_ARRAY_SIZE(lengths) % CODE_MAX_BITS == 0);
static_assert(KR_ARRAY_SIZE(wlencount) == 10);

struct bitstream_state_t {
    const uint8_t *ptr;
    uint8_t bit; // mask of the next bit to read
};

bool next_bit(bitstream_state_t *st) {
    bool r = (*st->ptr & st->bit) != 0;
    st->bit >>= 1;
    if (st->bit == 0) {
        st->bit = 0x80;
        st->ptr++;
    }
    return r;
}

uint32_t get_nbits(bitstream_state_t *st, int n) {
    uint32_t r = 0;
    while (n-- > 0) {
        r = (r << 1) | (uint32_t)next_bit(st);
    }
    return r;
}

translation_class_t base_class(uint8_t ch) {
    if (ch == ' ') {
        return CLASS_START_OR_SPACE;
    }
    if (ch >= 'a' && ch <= 'z') {
        return CLASS_LOWER;
    }
    if (ch >= 'A' && ch <= 'Z') {
        return CLASS_UPPER;
    }
    if (ch >= '0' && ch <= '9') {
        return CLASS_DIGIT;
    }
    if (ch == '%') {
        return CLASS_PERCENT;
    }
    if (ch >= 0x80) {
        return CLASS_NON_ASCII;
    }
    return CLASS_OTHER;
}

// Start and length of dictionary entry [n]: entries are grouped by length,
// shortest first.
const uint8_t *get_word(int n, size_t *len) {
    const uint8_t *pos = words;
    size_t length = WORD_MIN_LEN;
    size_t group = 0;
    while (n >= wlencount[group]) {
        n -= wlencount[group];
        pos += length * wlencount[group];
        ++group;
        ++length;
    }
    *len = length;
    return pos + length * n;
}

// Emits symbol value [v]: a character, or a dictionary entry whose bytes are
// symbol values in turn (entries never lead back to themselves).
void put_utf8(vstr_t *vstr, uint8_t v) {
    if (v < SYMBOL_WORD_FIRST || v > SYMBOL_WORD_LAST) {
        vstr_add_char(vstr, v);
        return;
    }
    size_t len;
    const uint8_t *word = get_word(v - SYMBOL_WORD_FIRST, &len);
    for (size_t i = 0; i < len; ++i) {
        put_utf8(vstr, word[i]);
    }
}

// Decodes one code of table [t].
uint8_t decode_symbol(bitstream_state_t *st, size_t t) {
    const uint8_t *row = &lengths[t * CODE_MAX_BITS];
    uint32_t code = 0;
    uint32_t length = 0;
    uint32_t end = row[0];  // one past the last code of the current length
    uint32_t seen = row[0]; // codes of this length and all shorter ones
    for (;;) {
        code = code * 2 + (uint32_t)next_bit(st);
        ++length;
        if (end != 0 && code < end) {
            break;
        }
        end = end * 2 + row[length];
        seen += row[length];
    }
    return values[values_offset[t] + seen + code - end];
}

} // namespace

uint16_t decompress_length(kr_rom_error_text_t compressed) { return (uint16_t)(compressed->data + 1); }

void decompress_vstr(kr_rom_error_text_t compressed, vstr_t *decompressed) {
    bitstream_state_t st = {compressed->tail(), 0x80};
    size_t bound = decompressed->alloc - 1;
    while (vstr_len(decompressed) < bound) {
        size_t len = vstr_len(decompressed);
        uint8_t last = len == 0 ? ' ' : (uint8_t)vstr_str(decompressed)[len - 1];
        uint8_t v = decode_symbol(&st, class_map[base_class(last)]);
        if (v == SYMBOL_QSTR_ESCAPE) {
            qstr q = get_nbits(&st, QSTR_ESCAPE_BITS);
            vstr_add_str(decompressed, qstr_str(q));
        } else {
            put_utf8(decompressed, v);
        }
    }
}

// --- expansion memo ---------------------------------------------------------------------
// Decoding runs bit by bit (about ten instructions a bit), and a program that
// raises a built-in error in a loop expands the same few messages each time.
// The latest expansions are kept in a two-way table keyed by the message's
// address, the way used less recently giving way on a miss; a hit copies the
// text. Messages are constant and their escapes name static interned strings,
// so a kept text never goes stale.

namespace {

constexpr size_t MEMO_SETS = 32;                    // a power of two
constexpr size_t MEMO_WAYS = 2;
constexpr size_t MEMO_TEXT_BYTES = UINT8_MAX + 1;   // the longest text (a one-byte length) and its NUL

struct memo_set_t {
    kr_rom_error_text_t msg[MEMO_WAYS];  // null while the way is empty
    uint8_t victim;                      // the way a miss fills
    char text[MEMO_WAYS][MEMO_TEXT_BYTES];
};

memo_set_t memo[MEMO_SETS];

memo_set_t *memo_set(kr_rom_error_text_t compressed) {
    // Messages lie back to back, a few bytes apart: a multiplicative hash
    // spreads neighbours over the table.
    uint32_t h = (uint32_t)(uintptr_t)compressed * 0x9E3779B1u;
    return &memo[h >> (32 - __builtin_ctz(MEMO_SETS))];
}

} // namespace

char *decompress(kr_rom_error_text_t compressed, char *decompressed) {
    size_t n = decompress_length(compressed);
    memo_set_t *set = memo_set(compressed);
    size_t way = set->msg[0] == compressed ? 0 : 1;
    if (set->msg[way] != compressed) {
        way = set->victim;
        vstr_t vstr;
        vstr_init_fixed_buf(&vstr, n, set->text[way]);
        decompress_vstr(compressed, &vstr);
        vstr_null_terminated_str(&vstr);
        set->msg[way] = compressed;
    }
    set->victim = (uint8_t)(way ^ 1);
    std::memcpy(decompressed, set->text[way], n);
    return decompressed;
}

void serial_write_compressed(kr_rom_error_text_t compressed) { kr_printf(&kr_sys_stdout_print, "%S", compressed); }
