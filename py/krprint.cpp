// Print sinks and formatted printing: padding from constant strings, the
// integer and float printers, and the printf engine over plain and compressed
// formats. Digits of integer objects come from the int type's formatter;
// float text comes from formatfloat.
#include "py/krprint.h"

#include <cassert>
#include <cstring>

#include "shared/runtime/stdout_helpers.h"
#include "py/formatfloat.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/qstr.h"

// --- sinks -----------------------------------------------------------------------------

static void plat_print_strn(void *data, const char *str, size_t len) {
    (void)data;
    kr_hal_stdout_tx_strn_cooked(str, len);
}

const kr_print_t kr_plat_print = {nullptr, plat_print_strn};

// --- padded writing ---------------------------------------------------------------------

namespace {

// Padding is written from these constants in pieces. The zeros of pad_zeros
// serve plain zero padding; from its 13th character "0000_000" holds every
// phase of the group "0000_" as a 5-character window, and from its 18th
// "000,00" every phase of "000," as a 4-character window.
constexpr char pad_spaces[] = "                ";
constexpr char pad_zeros[] = "0000000000000000_000,00";
constexpr int PAD_RUN = 16;
constexpr int SEP_UNDERSCORE_AT = 16;  // index of '_' in pad_zeros
constexpr int SEP_COMMA_AT = 20;       // index of ',' in pad_zeros
static_assert(sizeof(pad_spaces) == PAD_RUN + 1 && sizeof(pad_zeros) == 24);
static_assert(pad_zeros[SEP_UNDERSCORE_AT] == '_' && pad_zeros[SEP_COMMA_AT] == ',');

// Buffer sizes of the printers: digits and sign of a machine word; sign, two
// prefix characters and a NUL; the first try for an integer object's text;
// a float's text (33 for the formatter, then ".0", "%" and the NUL).
constexpr size_t INT_BUF_SIZE = 16;
constexpr size_t PREFIX_BUF_SIZE = 4;
constexpr size_t KR_INT_BUF_SIZE = 16;
constexpr size_t FLOAT_BUF_SIZE = 36;
constexpr size_t FLOAT_FORMAT_SIZE = 33;

inline char separator_of(unsigned flags) { return (char)((flags >> KR_PF_SEP_SHIFT) & 0xff); }

// Writes a run of [n] padding characters in pieces of at most [g], each piece
// starting at the same phase of [src].
int write_pad(const kr_print_t *print, const char *src, int g, int n) {
    if (n <= 0) {
        return 0;
    }
    int total = n;
    while (n > 0) {
        int piece = n < g ? n : g;
        print->print_strn(print->data, src, (size_t)piece);
        n -= piece;
    }
    return total;
}

int write_spaces(const kr_print_t *print, int n) { return write_pad(print, pad_spaces, PAD_RUN, n); }

}  // namespace

int kr_print_str(const kr_print_t *print, const char *str) {
    size_t len = std::strlen(str);
    if (len != 0) {
        print->print_strn(print->data, str, len);
    }
    return (int)len;
}

// Longest padded field put together on the stack and handed to the sink in
// one call (the sinks' calls, not the bytes, are the cost of short fields).
static constexpr int FIELD_ON_STACK = 96;

// [lead] (0 or 1 bytes) then [len] bytes of [str] padded with [pad] bytes of
// [pad_char], placed as [flags] say, in one sink call; the caller checked
// that it fits FIELD_ON_STACK.
static int print_field_at_once(const kr_print_t *print, const char *lead, int lead_len, const char *str, size_t len,
                        unsigned flags, char pad_char, int pad) {
    char field[FIELD_ON_STACK];
    int left = pad, right = 0;
    if (flags & KR_PF_CENTRE) {
        left = pad / 2;
        right = pad - left;
    } else if (flags & KR_PF_LEFT) {
        left = 0;
        right = pad;
    }
    uint8_t *o = (uint8_t *)field;
    if (lead_len != 0) {
        *o++ = (uint8_t)*lead;
    }
    kr_str_fill(o, (uint8_t)pad_char, (size_t)left);
    o += left;
    kr_str_copy(o, (const uint8_t *)str, len);
    o += len;
    kr_str_fill(o, (uint8_t)pad_char, (size_t)right);
    o += right;
    size_t n = (size_t)(o - (uint8_t *)field);
    print->print_strn(print->data, field, n);
    return (int)n;
}

int kr_print_strn(const kr_print_t *print, const char *str, size_t len, unsigned flags, char fill, int width) {
    int pad = (width > 0 && len < (size_t)width) ? width - (int)len : 0;
    char sep = separator_of(flags);
    if (pad > 0 && width <= FIELD_ON_STACK && (fill != '0' || sep == 0)) {
        // Padding of one character: the field at once.
        return print_field_at_once(print, nullptr, 0, str, len, flags, fill == 0 ? ' ' : fill, pad);
    }

    const char *src;
    int g;
    if (fill == 0 || fill == ' ') {
        src = pad_spaces;
        g = PAD_RUN;
    } else if (fill == '0' && sep == 0) {
        src = pad_zeros;
        g = PAD_RUN;
    } else if (fill == '0') {
        // Grouped zeros: the group size follows the separator character, not
        // the base of the number being padded.
        int sep_at = sep == '_' ? SEP_UNDERSCORE_AT : SEP_COMMA_AT;
        g = sep == '_' ? 5 : 4;
        if (pad > 0 && width % g == 0) {
            // One more zero, so that the field never begins with a separator.
            pad++;
            width++;
        }
        // Character j of a run is the separator when j mod g == width mod g.
        src = pad_zeros + sep_at - width % g;
    } else {
        src = &fill;
        g = 1;
    }

    int left = 0;
    int right = 0;
    if (flags & KR_PF_CENTRE) {
        left = pad / 2;
        right = pad - left;
    } else if (flags & KR_PF_LEFT) {
        right = pad;
    } else {
        left = pad;
    }

    int total = write_pad(print, src, g, left);
    if (len != 0) {
        print->print_strn(print->data, str, len);
    }
    total += (int)len;
    total += write_pad(print, src, g, right);
    return total;
}

// --- integers -----------------------------------------------------------------------------
const char kr_decimal_pairs[200] = {
#define KR_PAIRS_OF(t) t, '0', t, '1', t, '2', t, '3', t, '4', t, '5', t, '6', t, '7', t, '8', t, '9'
    KR_PAIRS_OF('0'), KR_PAIRS_OF('1'), KR_PAIRS_OF('2'), KR_PAIRS_OF('3'), KR_PAIRS_OF('4'),
    KR_PAIRS_OF('5'), KR_PAIRS_OF('6'), KR_PAIRS_OF('7'), KR_PAIRS_OF('8'), KR_PAIRS_OF('9'),
#undef KR_PAIRS_OF
};

int kr_print_int(const kr_print_t *print, kr_uint_t x, int sgn, int base, int base_char, int flags, char fill,
                 int width) {
    assert(base >= 2 && base <= 16);
    char sign = 0;
    if (sgn) {
        if ((kr_int_t)x < 0) {
            sign = '-';
            x = 0u - x;  // the most negative value prints as its magnitude
        } else if (flags & KR_PF_PLUS) {
            sign = '+';
        } else if (flags & KR_PF_SPACE) {
            sign = ' ';
        }
    }

    char buf[INT_BUF_SIZE];
    char *b = buf + sizeof(buf);
    if (base == 10) {
        b = kr_format_decimal(b, x);
    } else if (x == 0) {
        *--b = '0';
    } else {
        while (x != 0 && b > buf) {
            kr_uint_t d = x % (kr_uint_t)base;
            x /= (kr_uint_t)base;
            *--b = (char)(d < 10 ? '0' + d : base_char + d - 10);
        }
    }

    size_t digits = (size_t)(buf + sizeof(buf) - b);
    if (separator_of((unsigned)flags) == 0 && width <= FIELD_ON_STACK) {
        // The sign, padding and digits at once (the padding after the sign
        // is as wide as the field less the sign).
        int lead = sign != 0 && (flags & KR_PF_PAD_AFTER_SIGN) ? 1 : 0;
        if (sign != 0 && lead == 0) {
            *--b = sign;
            digits++;
        }
        int room = width - lead;
        int pad = room > 0 && digits < (size_t)room ? room - (int)digits : 0;
        return print_field_at_once(print, &sign, lead, b, digits, (unsigned)flags, fill == 0 ? ' ' : fill, pad);
    }
    int total = 0;
    if (sign) {
        if (flags & KR_PF_PAD_AFTER_SIGN) {
            print->print_strn(print->data, &sign, 1);
            total = 1;
            width--;
        } else if (b > buf) {
            *--b = sign;
        }
    }
    return total + kr_print_strn(print, b, (size_t)(buf + sizeof(buf) - b), (unsigned)flags, fill, width);
}

int kr_print_kr_int(const kr_print_t *print, kr_obj_t x, unsigned base, int base_char, int flags, char fill,
                    int width, int prec) {
    assert(base == 2 || base == 8 || base == 10 || base == 16);

    // A bool (or any other integer-like object) prints as its int value.
    if (!kr_obj_is_small_int(x) && !kr_obj_is_exact_type(x, &kr_type_int)) {
        x = kr_obj_new_int(kr_obj_get_int(x));
    }

    // Zero fill without left or centre adjustment: the precision is a width.
    if (!(flags & (KR_PF_LEFT | KR_PF_CENTRE)) && fill == '0') {
        if (prec > width) {
            width = prec;
        }
        prec = 0;
    }

    char prefix_buf[PREFIX_BUF_SIZE];
    char *p = prefix_buf;
    if (kr_obj_int_sign(x) >= 0) {
        if (flags & KR_PF_PLUS) {
            *p++ = '+';
        } else if (flags & KR_PF_SPACE) {
            *p++ = ' ';
        }
    }
    if (flags & KR_PF_PREFIX) {
        if (base == 2) {
            *p++ = '0';
            *p++ = (char)(base_char + 1);
        } else if (base == 8) {
            *p++ = '0';
            if (flags & KR_PF_OCT_O) {
                *p++ = (char)(base_char + 14);
            }
        } else if (base == 16) {
            *p++ = '0';
            *p++ = (char)(base_char + 23);
        }
    }
    *p = '\0';
    int prefix_len = (int)(p - prefix_buf);

    char comma = separator_of((unsigned)flags);
    if (prec > 1) {
        flags |= KR_PF_PAD_AFTER_SIGN;
    }

    // The formatter may replace the local buffer by a heap block.
    char local_buf[KR_INT_BUF_SIZE];
    char *buf = local_buf;
    size_t buf_size = sizeof(local_buf);
    size_t fmt_size = 0;
    char sign = 0;
    char *str;
    if (flags & KR_PF_PAD_AFTER_SIGN) {
        str = kr_obj_int_formatted(&buf, &buf_size, &fmt_size, x, (int)base, nullptr, (char)base_char, comma);
        if (*str == '-') {
            sign = *str++;
            fmt_size--;
        }
    } else {
        str = kr_obj_int_formatted(&buf, &buf_size, &fmt_size, x, (int)base, prefix_buf, (char)base_char, comma);
    }

    int spaces_before = 0;
    int spaces_after = 0;
    if (prec > 1) {
        int prec_width = ((int)fmt_size > prec ? (int)fmt_size : prec) + (sign ? 1 : 0) + prefix_len;
        if (prec_width < width) {
            if (flags & KR_PF_LEFT) {
                spaces_after = width - prec_width;
            } else {
                spaces_before = width - prec_width;
            }
        }
        // The digits are zero-padded to the precision on the left; centring
        // them inside it would put zeros after the number.
        fill = '0';
        flags &= ~(KR_PF_LEFT | KR_PF_CENTRE);
    }

    int total = write_spaces(print, spaces_before);
    if (flags & KR_PF_PAD_AFTER_SIGN) {
        if (sign) {
            print->print_strn(print->data, &sign, 1);
            total++;
            width--;
        }
        if (prefix_len) {
            print->print_strn(print->data, prefix_buf, (size_t)prefix_len);
            total += prefix_len;
            width -= prefix_len;
        }
    }
    total += kr_print_strn(print, str, fmt_size, (unsigned)flags, fill, prec > 1 ? prec : width);
    total += write_spaces(print, spaces_after);

    if (buf != local_buf) {
        m_free(buf);
    }
    return total;
}

// --- floats -----------------------------------------------------------------------------------

int kr_print_float(const kr_print_t *print, kr_float_t f, char fmt, unsigned flags, char fill, int width, int prec) {
    char buf[FLOAT_BUF_SIZE];
    char sign = (flags & KR_PF_PLUS) ? '+' : (flags & KR_PF_SPACE) ? ' ' : 0;
    int len = kr_format_float(f, buf, FLOAT_FORMAT_SIZE, fmt, prec, sign);

    // The exponent and the words inf and nan may be in capitals: they too
    // keep the text from taking ".0".
    if ((flags & KR_PF_POINT) && std::strpbrk(buf, ".eEnN") == nullptr) {
        buf[len++] = '.';
        buf[len++] = '0';
    }
    if (flags & KR_PF_PERCENT) {
        buf[len++] = '%';
    }
    buf[len] = '\0';

    const char *s = buf;
    int total = 0;
    if ((flags & KR_PF_PAD_AFTER_SIGN) && buf[0] < '0') {
        print->print_strn(print->data, buf, 1);
        s++;
        len--;
        width--;
        total = 1;
    }
    return total + kr_print_strn(print, s, (size_t)len, flags, fill, width);
}

// --- the printf engine ----------------------------------------------------------------------

namespace {

// Expands a compressed message into a native-stack buffer of exactly its size
// and writes it, cut to [prec] bytes. Out of line, so the buffer is released
// when the conversion is done rather than when the whole format is.
KR_NOINLINE int print_compressed(const kr_print_t *print, kr_rom_error_text_t msg, int prec, unsigned flags,
                                 char fill, int width) {
    char text[decompress_length(msg)];
    decompress(msg, text);
    size_t len = std::strlen(text);
    if (prec >= 0 && (size_t)prec < len) {
        len = (size_t)prec;
    }
    return kr_print_strn(print, text, len, flags, fill, width);
}

// Prints a native pointer in hex after "0x". Host pointers may be wider than
// the board's word: the high half, when present, goes first.
int print_pointer(const kr_print_t *print, uintptr_t v, int base_char, unsigned flags, char fill, int width) {
    int total = kr_print_strn(print, "0x", 2, flags, fill, width);
    kr_uint_t hi = (kr_uint_t)((uint64_t)v >> 32);
    kr_uint_t lo = (kr_uint_t)v;
    if (hi == 0) {
        return total + kr_print_int(print, lo, 0, 16, base_char, (int)flags, fill, width);
    }
    total += kr_print_int(print, hi, 0, 16, base_char, (int)flags, fill, width - 8);
    return total + kr_print_int(print, lo, 0, 16, base_char, 0, '0', 8);
}

}  // namespace

int kr_vprintf(const kr_print_t *print, const char *fmt, va_list args) {
    int chrs = 0;
    for (;;) {
        // A run of literal text in one sink call.
        const char *f = fmt;
        while (*f != '\0' && *f != '%') {
            f++;
        }
        if (f > fmt) {
            print->print_strn(print->data, fmt, (size_t)(f - fmt));
            chrs += (int)(f - fmt);
            fmt = f;
        }
        if (*fmt == '\0') {
            break;
        }
        fmt++;  // the '%'

        unsigned flags = 0;
        char fill = ' ';
        for (;; fmt++) {
            if (*fmt == '-') {
                flags |= KR_PF_LEFT;
            } else if (*fmt == '+') {
                flags |= KR_PF_PLUS;
            } else if (*fmt == ' ') {
                flags |= KR_PF_SPACE;
            } else if (*fmt == '0') {
                flags |= KR_PF_PAD_AFTER_SIGN;
                fill = '0';
            } else {
                break;
            }
        }
        int width = 0;
        for (; *fmt >= '0' && *fmt <= '9'; fmt++) {
            width = width * 10 + (*fmt - '0');
        }
        int prec = -1;
        if (*fmt == '.') {
            fmt++;
            if (*fmt == '*') {
                fmt++;
                prec = va_arg(args, int);
            } else {
                prec = 0;
                for (; *fmt >= '0' && *fmt <= '9'; fmt++) {
                    prec = prec * 10 + (*fmt - '0');
                }
            }
            if (prec < 0) {
                prec = 0;
            }
        }
        // Every integer argument is 32 bits wide, so 'l' changes nothing.
        if (*fmt == 'l') {
            fmt++;
        }
        if (*fmt == '\0') {
            break;
        }

        switch (*fmt) {
            case 'd': {
                int v = va_arg(args, int);
                chrs += kr_print_int(print, (kr_uint_t)v, 1, 10, 'a', (int)flags, fill, width);
                break;
            }
            case 'u':
                chrs += kr_print_int(print, va_arg(args, unsigned), 0, 10, 'a', (int)flags, fill, width);
                break;
            case 'x':
                chrs += kr_print_int(print, va_arg(args, unsigned), 0, 16, 'a', (int)flags, fill, width);
                break;
            case 'X':
                chrs += kr_print_int(print, va_arg(args, unsigned), 0, 16, 'A', (int)flags, fill, width);
                break;
            case 'p':
            case 'P':
                chrs += print_pointer(print, (uintptr_t)va_arg(args, void *), *fmt == 'p' ? 'a' : 'A', flags, fill,
                                      width);
                break;
            case 'b':
                if (va_arg(args, int)) {
                    chrs += kr_print_strn(print, "true", 4, flags, fill, width);
                } else {
                    chrs += kr_print_strn(print, "false", 5, flags, fill, width);
                }
                break;
            case 'c': {
                char c = (char)va_arg(args, int);
                chrs += kr_print_strn(print, &c, 1, flags, fill, width);
                break;
            }
            case 's': {
                const char *str = va_arg(args, const char *);
                size_t len;
                if (str == nullptr) {
                    str = "(null)";
                    len = prec == 0 ? 0 : 6;
                } else {
                    len = prec >= 0 ? strnlen(str, (size_t)prec) : std::strlen(str);
                }
                chrs += kr_print_strn(print, str, len, flags, fill, width);
                break;
            }
            case 'q': {
                qstr q = va_arg(args, qstr);
                size_t len;
                const char *str = (const char *)qstr_data(q, &len);
                if (prec >= 0 && (size_t)prec < len) {
                    len = (size_t)prec;
                }
                chrs += kr_print_strn(print, str, len, flags, fill, width);
                break;
            }
            case 'S':
                chrs += print_compressed(print, va_arg(args, kr_rom_error_text_t), prec, flags, fill, width);
                break;
            case 'e':
            case 'f':
            case 'g':
            case 'E':
            case 'F':
            case 'G': {
                kr_float_t v = (kr_float_t)va_arg(args, double);
                chrs += kr_print_float(print, v, *fmt, flags, fill, width, prec);
                break;
            }
            case '%':
                print->print_strn(print->data, "%", 1);
                chrs++;
                break;
            default:
                // No format of the system uses another conversion.
                assert(!"unsupported conversion in format");
                break;
        }
        fmt++;
    }
    return chrs;
}

int kr_printf(const kr_print_t *print, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int ret = kr_vprintf(print, fmt, ap);
    va_end(ap);
    return ret;
}

int kr_vcprintf(const kr_print_t *print, kr_rom_error_text_t compressed_fmt, va_list args) {
    char fmt[decompress_length(compressed_fmt)];
    decompress(compressed_fmt, fmt);
    return kr_vprintf(print, fmt, args);
}

int kr_cprintf(const kr_print_t *print, kr_rom_error_text_t compressed_fmt, ...) {
    va_list ap;
    va_start(ap, compressed_fmt);
    int ret = kr_vcprintf(print, compressed_fmt, ap);
    va_end(ap);
    return ret;
}
