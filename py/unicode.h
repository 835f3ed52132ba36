// UTF-8 stepping and ASCII character classes. Classes and case mapping are
// ASCII only: every code point above 127 is in no class and maps to itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"

typedef unsigned char byte;

typedef enum : uint8_t {
    KR_ENCODING_UTF8 = 0,
    KR_ENCODING_ASCII = 1,
} kr_encoding_t;

// Class bits of the ASCII attribute table.
enum : uint8_t {
    KR_CC_SPACE = 0x02,
    KR_CC_DIGIT = 0x04,
    KR_CC_ALPHA = 0x08,
    KR_CC_UPPER = 0x10,
    KR_CC_LOWER = 0x20,
    KR_CC_XDIGIT = 0x40,
};

// None of the stepping functions validates: the text is valid UTF-8 and is
// followed by a byte that is not a continuation byte (the NUL after the data).

// The code point that begins at [s].
unichar utf8_get_char(const byte *s);
// The start of the code point after the one at [s].
const byte *utf8_next_char(const byte *s);
// Number of code points that begin in [ptr_start, ptr) (the character index of [ptr]).
kr_uint_t utf8_ptr_to_index(const byte *ptr_start, const byte *ptr);
// Number of code points that begin in the [len] bytes at [str]: the bytes that
// are not continuation bytes.
size_t utf8_charlen(const byte *str, size_t len);
// Number of bytes at the start of the [len] bytes at [str] that are ASCII (below 0x80).
size_t utf8_ascii_prefix(const byte *str, size_t len);
// Whether all of the [n] bytes at [p] are ASCII; reads only those bytes.
bool utf8_all_ascii(const byte *p, size_t n);
// Skipping [n] code points forward from [p]: the first non-continuation byte q
// in [p, top) with exactly [n] non-continuation bytes in [p, q), or [top] when
// there is none (so also when [p, top) holds exactly [n] of them).
const byte *utf8_skip_forward(const byte *p, const byte *top, size_t n);
// Stepping back [n] >= 1 code points from [p]: the non-continuation byte q in
// [start, p) with exactly [n] non-continuation bytes in [q, p), or null when
// [start, p) holds fewer than [n] of them.
const byte *utf8_skip_back(const byte *start, const byte *p, size_t n);

// True for a continuation byte (top bits 10).
static inline bool utf8_is_cont(byte b) { return (b & 0xc0) == 0x80; }

// Tab, line feed, vertical tab, form feed, carriage return and space: the
// class table's spaces, tested inline since splitting tests every byte.
static inline bool unichar_isspace(unichar c) { return c == ' ' || c - 9u < 5u; }
// Class bits of each ASCII code (KR_CC_*): the tests below are inline, since
// text methods and the lexer make one per character.
extern const uint8_t unichar_class_table[128];
inline bool unichar_has_class(unichar c, uint8_t bits) { return c < 128 && (unichar_class_table[c] & bits) != 0; }
inline bool unichar_isalpha(unichar c) { return unichar_has_class(c, KR_CC_ALPHA); }
inline bool unichar_isdigit(unichar c) { return unichar_has_class(c, KR_CC_DIGIT); }
inline bool unichar_isxdigit(unichar c) { return unichar_has_class(c, KR_CC_XDIGIT); }
inline bool unichar_isident(unichar c) { return unichar_has_class(c, KR_CC_ALPHA | KR_CC_DIGIT) || c == '_'; }
inline bool unichar_isupper(unichar c) { return unichar_has_class(c, KR_CC_UPPER); }
inline bool unichar_islower(unichar c) { return unichar_has_class(c, KR_CC_LOWER); }
inline unichar unichar_tolower(unichar c) { return unichar_isupper(c) ? c + 32 : c; }
inline unichar unichar_toupper(unichar c) { return unichar_islower(c) ? c - 32 : c; }
// Value 0..15 of a hexadecimal digit; defined only where unichar_isxdigit holds.
kr_uint_t unichar_xdigit_value(unichar c);

// Whether the [len] bytes at [p] are a valid text in [encoding]. Looks at the
// byte structure only: overlong forms, surrogates and lead bytes F5..F7 pass.
bool unicode_encoding_check(kr_encoding_t encoding, const byte *p, size_t len);
