// Print sinks and formatted printing: the sink record, padded writing, the
// printers of machine integers, integer objects and floats, and the printf
// engine (with %q for interned strings and %S for compressed messages) over
// plain and compressed formats.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "py/obj.h"
#include "supervisor/shared/translate/translate.h"

// Writes [len] bytes of [str] to the sink's destination. A failure shows only
// as an exception raised by the sink, which passes through every printer.
typedef void (*kr_print_strn_t)(void *data, const char *str, size_t len);

struct kr_print_t {
    void *data;                 // the sink's state, passed back on every write
    kr_print_strn_t print_strn;
};

// The console: bytes go to kr_hal_stdout_tx_strn_cooked (LF sent as CR LF).
// The sink of every print with PRINT_JSON: the plain sink (first, so a pointer
// to the record is one to its sink) and the separators written between the
// items of a list, tuple or dict and between a dict key and its value. The
// texts are not copied; the record lives on the stack of the JSON dump.
struct kr_print_ext_t {
    kr_print_t base;
    const char *item_separator;
    const char *key_separator;
};

extern const kr_print_t kr_plat_print;
// Python's sys.stdout: data is the stream object, writes go through the stream
// protocol (defined with the stream helpers).
extern const kr_print_t kr_sys_stdout_print;

// Formatting flags of the printers. The printf engine sets only LEFT, PLUS,
// SPACE and PAD_AFTER_SIGN; the others come from the str.format and %
// engines and the print slots of float and complex.
enum : unsigned {
    KR_PF_LEFT = 0x001,           // padding on the right
    KR_PF_PLUS = 0x002,           // '+' before a non-negative number
    KR_PF_SPACE = 0x004,          // ' ' before a non-negative number (PLUS wins)
    KR_PF_PREFIX = 0x008,         // base prefix "0b", "0o"/"0", "0x" (integer objects)
    KR_PF_PAD_AFTER_SIGN = 0x010, // sign (and prefix) first, padding after it
    KR_PF_CENTRE = 0x020,         // centre in the width; wins over LEFT
    KR_PF_PERCENT = 0x040,        // append '%' to a float's text
    KR_PF_OCT_O = 0x080,          // with PREFIX, the octal prefix is "0o"
    KR_PF_POINT = 0x100,          // append ".0" to a float text without '.', 'e' or 'n'
};
// Bits 9 and up hold the digit-group separator character (',' or '_'; 0 none).
constexpr unsigned KR_PF_SEP_SHIFT = 9;

// Every printer returns the number of bytes it handed to the sink, padding and
// literal text included. [fill] 0 counts as a space; a [width] not larger than
// the text means no padding; a negative [prec] means none.

// A NUL-terminated string in one sink call; none at all for "".
int kr_print_str(const kr_print_t *print, const char *str);
// [len] bytes padded to [width] with [fill]: on the left, the right (LEFT) or
// both (CENTRE, the odd one on the right). Zero fill with a separator in
// [flags] pads in groups ("0000_" for '_', "000," otherwise) continuing the
// text's grouping, and never starts the field with a separator.
int kr_print_strn(const kr_print_t *print, const char *str, size_t len, unsigned flags, char fill, int width);
// A machine word in [base] (10 or 16 in this system), signed when [sgn] is
// nonzero; [base_char] is the letter for digit 10. With PAD_AFTER_SIGN the
// sign is written before the padding.
int kr_print_int(const kr_print_t *print, kr_uint_t x, int sgn, int base, int base_char, int flags, char fill,
                 int width);
// The decimal digits of [x] written backwards so that the last ends just
// before [end]; returns the first. Room for 10 digits before [end] is needed.
// (Pairs of digits from a table: half the divisions of a digit at a time.)
extern const char kr_decimal_pairs[200];
static inline char *kr_format_decimal(char *end, kr_uint_t x) {
    char *p = end;
    while (x >= 100) {
        kr_uint_t pair = x % 100;
        x /= 100;
        p -= 2;
        __builtin_memcpy(p, &kr_decimal_pairs[2 * pair], 2);
    }
    if (x >= 10) {
        p -= 2;
        __builtin_memcpy(p, &kr_decimal_pairs[2 * x], 2);
    } else {
        *--p = (char)('0' + x);
    }
    return p;
}
// An integer of any size (a non-int such as a bool is first converted by
// kr_obj_get_int) in base 2, 8, 10 or 16, with sign, prefix, digit grouping
// and a minimum digit count [prec] (> 1 pads the digits with zeros).
int kr_print_kr_int(const kr_print_t *print, kr_obj_t x, unsigned base, int base_char, int flags, char fill,
                    int width, int prec);
// A float in style [fmt] ('e' 'f' 'g' or capitals) through kr_format_float,
// with the POINT and PERCENT suffixes.
int kr_print_float(const kr_print_t *print, kr_float_t f, char fmt, unsigned flags, char fill, int width, int prec);

// The printf engine. Conversions: d u x X p P b c s q S e f g E F G %, with the
// flags - + space 0, a width, a precision (digits or *) and an ignored 'l'.
// Integer arguments are 32 bits wide; %q takes a qstr, %S a compressed message.
// An incomplete conversion at the end of the format prints nothing.
int kr_printf(const kr_print_t *print, const char *fmt, ...);
int kr_vprintf(const kr_print_t *print, const char *fmt, va_list args);
// The same over a compressed format, expanded on the native stack.
int kr_cprintf(const kr_print_t *print, kr_rom_error_text_t compressed_fmt, ...);
int kr_vcprintf(const kr_print_t *print, kr_rom_error_text_t compressed_fmt, va_list args);
