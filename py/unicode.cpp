// UTF-8 stepping, the ASCII class table and the encoding check used when a
// text object is made from outside bytes.
#include "py/unicode.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint8_t AT_SP = KR_CC_SPACE;
constexpr uint8_t AT_DI = KR_CC_DIGIT | KR_CC_XDIGIT;
constexpr uint8_t AT_UX = KR_CC_ALPHA | KR_CC_UPPER | KR_CC_XDIGIT;
constexpr uint8_t AT_LX = KR_CC_ALPHA | KR_CC_LOWER | KR_CC_XDIGIT;
constexpr uint8_t AT_UP = KR_CC_ALPHA | KR_CC_UPPER;
constexpr uint8_t AT_LO = KR_CC_ALPHA | KR_CC_LOWER;

} // namespace

const uint8_t unichar_class_table[128] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, AT_SP, AT_SP, AT_SP, AT_SP, AT_SP, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    AT_SP, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    AT_DI, AT_DI, AT_DI, AT_DI, AT_DI, AT_DI, AT_DI, AT_DI, AT_DI, AT_DI, 0, 0, 0, 0, 0, 0,
    0, AT_UX, AT_UX, AT_UX, AT_UX, AT_UX, AT_UX, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP,
    AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, 0, 0, 0, 0, 0,
    0, AT_LX, AT_LX, AT_LX, AT_LX, AT_LX, AT_LX, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO,
    AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, 0, 0, 0, 0, 0,
};

// --- stepping ---------------------------------------------------------------------------

unichar utf8_get_char(const byte *s) {
    unichar ord = *s++;
    if (!(ord & 0x80)) {
        return ord;
    }
    // Strip the lead byte's length marker: the top bit and the run of ones below it.
    ord &= 0x7f;
    for (unichar mask = 0x40; ord & mask; mask >>= 1) {
        ord &= ~mask;
    }
    while (utf8_is_cont(*s)) {
        ord = (ord << 6) | (*s++ & 0x3f);
    }
    return ord;
}

const byte *utf8_next_char(const byte *s) {
    ++s;
    while (utf8_is_cont(*s)) {
        ++s;
    }
    return s;
}

// The long walks look at eight bytes at a time. In a word, the continuation
// bytes are those with bit 7 set and bit 6 clear.
namespace {

constexpr uint64_t HIGH_BITS = 0x8080808080808080ull;

inline uint64_t load_word(const byte *p) {
    uint64_t w;
    __builtin_memcpy(&w, p, sizeof w);
    return w;
}

// Number of bytes of [w] that are not continuation bytes (0..8).
inline size_t lead_bytes_in_word(uint64_t w) {
    uint64_t cont = (w & ~(w << 1) & HIGH_BITS) >> 7;
    // Sum the eight 0/1 bytes into the top byte.
    return 8 - (size_t)((cont * 0x0101010101010101ull) >> 56);
}

// Whether any of the 32 bytes at [p] is outside ASCII.
inline bool has_high_bit_32(const byte *p) {
    return ((load_word(p) | load_word(p + 8) | load_word(p + 16) | load_word(p + 24)) & HIGH_BITS) != 0;
}

} // namespace

kr_uint_t utf8_ptr_to_index(const byte *ptr_start, const byte *ptr) {
    return (kr_uint_t)utf8_charlen(ptr_start, ptr > ptr_start ? (size_t)(ptr - ptr_start) : 0);
}

#if defined(__SSE2__)
// Sixteen zero bytes, then sixteen 0xff: the sixteen loaded from [r] keep
// the last r bytes of a vector.
alignas(16) static const uint8_t keep_last[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                  0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                  0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// Continuation bytes (0x80 to 0xbf, below -64 as signed bytes) of a text of
// 16 bytes or more, sixteen at a time: each vector's matches (-1 per byte)
// are subtracted from per-byte counters, summed before any could pass 255.
// The bytes after the last whole vector are counted in the last 16 bytes,
// with the ones already counted masked off.
static size_t count_cont_bytes(const byte *str, size_t len) {
    const __m128i lim = _mm_set1_epi8(-64);
    size_t cont = 0;
    size_t k = 0;
    while (k + 16 <= len) {
        __m128i acc = _mm_setzero_si128();
        size_t stop = len - k > 16 * 240 ? k + 16 * 240 : len;
        for (; k + 16 <= stop; k += 16) {
            __m128i v = _mm_loadu_si128((const __m128i *)(str + k));
            acc = _mm_sub_epi8(acc, _mm_cmplt_epi8(v, lim));
        }
        if (k < len && k + 16 > len) {
            __m128i v = _mm_loadu_si128((const __m128i *)(str + len - 16));
            __m128i keep = _mm_loadu_si128((const __m128i *)(keep_last + (len - k)));
            acc = _mm_sub_epi8(acc, _mm_and_si128(_mm_cmplt_epi8(v, lim), keep));
            k = len;
        }
        __m128i sums = _mm_sad_epu8(acc, _mm_setzero_si128());
        cont += (size_t)_mm_cvtsi128_si64(sums) + (size_t)_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
    }
    return cont;
}
#endif

size_t utf8_charlen(const byte *str, size_t len) {
#if defined(__SSE2__)
    if (len >= 16) {
        return len - count_cont_bytes(str, len);
    }
#endif
    if (len >= 4 && len <= 16) {
        // Two overlapping loads, the second shifted to keep only the bytes
        // the first lacks; the zero bytes shifted in count as leads and are
        // taken off again.
        if (len > 8) {
            uint64_t hi = load_word(str + len - 8) >> (8 * (16 - len));
            return lead_bytes_in_word(load_word(str)) + lead_bytes_in_word(hi) - (16 - len);
        }
        uint32_t a, b;
        __builtin_memcpy(&a, str, 4);
        __builtin_memcpy(&b, str + len - 4, 4);
        uint64_t w = (uint64_t)a | (((uint64_t)b >> (8 * (8 - len))) << 32);
        return lead_bytes_in_word(w) - (8 - len);
    }
    size_t n = 0;
    const byte *end = str + len;
    for (; end - str >= 32 && !has_high_bit_32(str); str += 32) {
        n += 32;
    }
    for (; end - str >= 8; str += 8) {
        n += lead_bytes_in_word(load_word(str));
    }
    for (; str < end; ++str) {
        if (!utf8_is_cont(*str)) {
            ++n;
        }
    }
    return n;
}

size_t utf8_ascii_prefix(const byte *str, size_t len) {
    size_t i = 0;
    while (len - i >= 8 && (load_word(str + i) & HIGH_BITS) == 0) {
        i += 8;
    }
    while (i < len && str[i] < 0x80) {
        ++i;
    }
    return i;
}

bool utf8_all_ascii(const byte *p, size_t n) {
#if defined(__SSE2__)
    // Sixteen bytes at a time, the last load overlapping the one before it:
    // the loads are independent and one test decides.
    if (n >= 16) {
        __m128i acc = _mm_loadu_si128((const __m128i *)(p + n - 16));
        for (size_t k = 0; k + 16 < n; k += 16) {
            acc = _mm_or_si128(acc, _mm_loadu_si128((const __m128i *)(p + k)));
        }
        return _mm_movemask_epi8(acc) == 0;
    }
#else
    for (; n >= 8; n -= 8, p += 8) {
        if (load_word(p) & HIGH_BITS) {
            return false;
        }
    }
#endif
    if (n >= 8) {
        return ((load_word(p) | load_word(p + n - 8)) & HIGH_BITS) == 0;
    }
    byte acc = 0;
    for (size_t k = 0; k < n; ++k) {
        acc |= p[k];
    }
    return acc < 0x80;
}

const byte *utf8_skip_forward(const byte *p, const byte *top, size_t n) {
    // ASCII text (the usual case) four words at a time, every byte a code point.
    while (top - p >= 32 && n >= 32 && !has_high_bit_32(p)) {
        n -= 32;
        p += 32;
    }
    // Whole words while the target lies beyond them.
    while (top - p >= 8) {
        size_t k = lead_bytes_in_word(load_word(p));
        if (k > n) {
            break;
        }
        n -= k;
        p += 8;
    }
    for (; p < top; ++p) {
        if (!utf8_is_cont(*p)) {
            if (n == 0) {
                return p;
            }
            --n;
        }
    }
    return top;
}

const byte *utf8_skip_back(const byte *start, const byte *p, size_t n) {
    while (p - start >= 8) {
        size_t k = lead_bytes_in_word(load_word(p - 8));
        if (k >= n) {
            break;
        }
        n -= k;
        p -= 8;
    }
    while (p > start) {
        --p;
        if (!utf8_is_cont(*p) && --n == 0) {
            return p;
        }
    }
    return nullptr;
}

// --- classes and case -------------------------------------------------------------------

kr_uint_t unichar_xdigit_value(unichar c) {
    // '0'..'9' map directly; letters land above 9 and fold case by clearing 0x20.
    kr_uint_t n = c - '0';
    if (n > 9) {
        n &= ~0x20u;
        n -= 7;
    }
    return n;
}

// --- encoding check ---------------------------------------------------------------------

bool unicode_encoding_check(kr_encoding_t encoding, const byte *p, size_t len) {
    unsigned need = 0; // continuation bytes still expected
    const byte *end = p + len;
    for (; p < end; ++p) {
        if (need == 0) {
            // Runs of ASCII pass a word at a time.
            p += utf8_ascii_prefix(p, end - p);
            if (p == end) {
                break;
            }
        }
        byte b = *p;
        if (need > 0) {
            if (!utf8_is_cont(b)) {
                return false;
            }
            --need;
        } else if (encoding == KR_ENCODING_ASCII || b < 0xc0) {
            if (b & 0x80) {
                return false;
            }
        } else if (b > 0xf7) {
            return false;
        } else {
            need = b < 0xe0 ? 1 : (b < 0xf0 ? 2 : 3);
        }
    }
    return need == 0;
}
