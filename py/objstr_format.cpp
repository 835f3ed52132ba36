// String formatting: the brace engine of str.format and bytes.format with its
// specification renderer, and the % operator engine. Both work on bytes and
// write through the printers; widths and precisions count bytes.
#include <climits>
#include <cstring>

#include "py/cstack.h"
#include "py/krprint.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/unicode.h"
#include "py/vstr.h"

// --- helpers shared by both engines ----------------------------------------------------------
// Reads a run of decimal digits at [str] (before [top]) into *num and returns the
// position after it; without a digit returns [str] and leaves *num alone. A value
// beyond a signed machine word sets *overflow instead of wrapping.
static const char *str_to_int(const char *str, const char *top, int *num, bool *overflow) {
    if (str < top && unichar_isdigit((uint8_t)*str)) {
        long long v = 0;
        while (str < top && unichar_isdigit((uint8_t)*str)) {
            // The value is clamped at INT_MAX after each digit, so the next step computes at most
            // INT_MAX * 10 + 9, which a long long holds however many digits follow. The loop still
            // consumes the whole run, so the caller resumes after the number even when it
            // overflowed.
            v = v * 10 + (*str++ - '0');
            if (v > INT_MAX) {
                *overflow = true;
                v = INT_MAX;
            }
        }
        *num = (int)v;
    }
    return str;
}

// Membership of a specification character in a set, by one bit per ASCII
// character (a library search per test cost more than the rest of a short
// field's parse).
struct char_set_t {
    // Word 0 holds codes 0 to 63 and word 1 holds 64 to 127. '<' is 60, so it sets bit 60 of word
    // 0; 'd' is 100, so it sets bit 36 of word 1.
    uint64_t bits[2];
    constexpr explicit char_set_t(const char *chars) : bits{0, 0} {
        for (; *chars != 0; chars++) {
            bits[(uint8_t)*chars / 64] |= uint64_t{1} << ((uint8_t)*chars % 64);
        }
    }
    constexpr bool has(char ch) const {
        // The range test must come first: a byte of 128 or more would index past the second word.
        // NUL is never a member, because the constructor stops at it, so a parser reading '\0' at
        // the end of its text fails every membership test.
        return (uint8_t)ch < 128 && ((bits[(uint8_t)ch / 64] >> ((uint8_t)ch % 64)) & 1) != 0;
    }
};
constexpr char_set_t ALIGNMENTS("<>=^");
constexpr char_set_t TYPES("bcdeEfFgGnosxX%");
constexpr char_set_t FLOAT_TYPES("eEfFgG%");

static bool isalignment(char ch) { return ALIGNMENTS.has(ch); }
static bool istype(char ch) { return TYPES.has(ch); }
static bool is_float_type(char ch) { return FLOAT_TYPES.has(ch); }

// The grouping character itself, ',' or '_', travels inside the flags word; 0 means no grouping
// was asked for.
static inline char separator_of_flags(unsigned flags) { return (char)((flags >> KR_PF_SEP_SHIFT) & 0xff); }

// The text of a str or interned string when [arg] is exactly one, else null.
static inline const char *exact_str_data(kr_obj_t arg, size_t *len) {
    // An instance of a str subclass gives null here, so format_into sends it through
    // kr_obj_print_helper instead of copying its bytes.
    if (kr_obj_is_qstr(arg) || kr_obj_is_exact_type(arg, &kr_type_str)) {
        return kr_obj_str_get_data_no_check(arg, len);
    }
    return nullptr;
}

// Writes a small int's decimal text to [print].
static void print_small_int(const kr_print_t &print, kr_obj_t arg) {
    char digits[12];
    char *end = digits + sizeof(digits);
    kr_int_t v = KR_OBJ_SMALL_INT_VALUE(arg);
    // The magnitude is negated as an unsigned value, since negating the most negative signed value
    // would overflow. The digits end at the end of the buffer, which leaves room in front for the
    // sign to be added afterwards.
    char *text = kr_format_decimal(end, v < 0 ? 0u - (kr_uint_t)v : (kr_uint_t)v);
    if (v < 0) {
        *--text = '-';
    }
    print.print_strn(print.data, text, (size_t)(end - text));
}

static bool arg_looks_integer(kr_obj_t arg) {
    // The two bool constants are compared by identity and count as integers, so True formats as a
    // number under 'd' and is right-aligned by default.
    return arg == kr_const_false || arg == kr_const_true || kr_obj_is_small_int(arg) ||
           kr_obj_is_exact_type(arg, &kr_type_int);
}
static bool arg_looks_numeric(kr_obj_t arg) { return arg_looks_integer(arg) || kr_obj_is_float(arg); }

// A float truncated toward zero to an int (the int constructor's own rule);
// anything else unchanged.
static kr_obj_t arg_as_int(kr_obj_t arg) {
    if (kr_obj_is_float(arg)) {
        return KR_OBJ_TYPE_GET_SLOT(&kr_type_int, make_new)(&kr_type_int, 1, 0, &arg);
    }
    return arg;
}

// One code point as UTF-8, padded. OverflowError beyond U+10FFFF or negative.
static void kr_print_char(const kr_print_t *print, kr_obj_t arg, unsigned flags, char fill, int width) {
    // The cast turns a negative value into a huge unsigned one, so the single comparison below
    // rejects both ends of the range.
    kr_uint_t c = (kr_uint_t)kr_obj_get_int(arg);
    if (c > 0x10ffff) {
        kr_raise_msg(&kr_type_OverflowError, KR_ERROR_TEXT("char not in range(0x110000)"));
    }
    // Four bytes are the longest UTF-8 sequence, needed from U+10000 up to U+10FFFF. The buffer is
    // fixed, so the range check has to come before the character is added.
    char buf[4];
    vstr_t vstr;
    vstr_init_fixed_buf(&vstr, sizeof(buf), buf);
    vstr_add_char(&vstr, c);
    kr_print_strn(print, buf, vstr.len, flags, fill, width);
}

[[noreturn]] static void unknown_format_code(char type, kr_obj_t arg) {
    kr_raise_ValueError_varg(KR_ERROR_TEXT("unknown format code '%c' for object of type '%q'"), type,
                             kr_obj_get_type(arg)->name);
}

[[noreturn]] static void invalid_spec(void) { kr_raise_ValueError(KR_ERROR_TEXT("invalid format specifier")); }

// --- specification renderer -------------------------------------------------------------------
// Parses the expanded specification [s, top) (s null for none) and writes
// [arg] to [print]. A NUL byte ends the format spec as its end does.
static void format_field(const kr_print_t *print, kr_obj_t arg, const char *s, const char *top) {
    // Zero means "not given" for fill, align and type, and -1 does so for width and precision. The
    // defaults are filled in after the parse, because '0' handling must know whether the
    // specification named a fill or an alignment.
    char fill = 0, align = 0, type = 0;
    unsigned flags = 0;
    int width = -1, precision = -1;
    if (s != nullptr) {
        // The byte at [p], 0 at the end: the parse reads as if the text were NUL-terminated.
        auto at = [top](const char *p) { return p < top ? *p : '\0'; };
        bool overflow = false;
        if (isalignment(at(s))) {
            // Without a fill character the alignment comes first: "<8" sets align to '<' and
            // leaves fill to its default.
            align = *s++;
        } else if (at(s) != 0 && isalignment(at(s + 1))) {
            // A fill is recognised by the alignment character that follows it: "*>8" gives fill
            // '*' and align '>'. Looking at s + 1 is harmless at the end of the text, where at()
            // yields 0.
            fill = *s++;
            align = *s++;
        }
        if (at(s) == '+' || at(s) == '-' || at(s) == ' ') {
            // '-' is accepted but sets no flag, as it asks for the default of showing a sign for
            // negative values only.
            flags |= *s == '+' ? (unsigned)KR_PF_PLUS : *s == ' ' ? (unsigned)KR_PF_SPACE : 0u;
            s++;
        }
        if (at(s) == '#') {
            flags |= KR_PF_PREFIX;
            s++;
        }
        // The '0' is examined but not consumed; str_to_int reads it as a leading digit of the
        // width. For -42 and "06", align becomes '=', fill '0' and width 6, giving "-00042". Text
        // gets the zero fill but keeps its left alignment, so "ab" with "05" gives "ab000". An
        // explicit fill or alignment wins over both settings.
        if (at(s) == '0') {
            if (align == 0 && arg_looks_numeric(arg)) {
                align = '=';
            }
            if (fill == 0) {
                fill = '0';
            }
        }
        s = str_to_int(s, top, &width, &overflow);
        if (at(s) == ',' || at(s) == '_') {
            flags |= (unsigned)*s << KR_PF_SEP_SHIFT;
            s++;
        }
        if (at(s) == '.') {
            s++;
            s = str_to_int(s, top, &precision, &overflow);
        }
        if (istype(at(s))) {
            type = *s++;
        }
        // Leftover characters mean the pieces came in the wrong order or were unknown. Overflow
        // from either number is also reported here, so a clamped width or precision never reaches
        // a printer.
        if (at(s) != 0 || overflow) {
            invalid_spec();
        }
    }
    // Numbers go right and everything else goes left, unless the specification or its leading '0'
    // has already chosen.
    if (align == 0) {
        align = arg_looks_numeric(arg) ? '>' : '<';
    }
    if (fill == 0) {
        fill = ' ';
    }
    // This runs before the dispatch on the argument, so the sign is refused whatever type the
    // value has. An explicit '-' passes, having set no flag.
    if (flags & (KR_PF_PLUS | KR_PF_SPACE)) {
        if (type == 's') {
            kr_raise_ValueError(KR_ERROR_TEXT("sign not allowed in string format specifier"));
        }
        if (type == 'c') {
            kr_raise_ValueError(KR_ERROR_TEXT("sign not allowed with integer format specifier 'c'"));
        }
    }
    // '>' sets no flag, because right alignment is what the printers do when none of these three
    // is present.
    if (align == '<') {
        flags |= KR_PF_LEFT;
    } else if (align == '=') {
        flags |= KR_PF_PAD_AFTER_SIGN;
    } else if (align == '^') {
        flags |= KR_PF_CENTRE;
    }

    // Precision plays no part on this path. Grouping, a prefix or one of the types 'b', 'o' and
    // 'c' sends the value on to the general integer code below.
    if (kr_obj_is_small_int(arg) && separator_of_flags(flags) == 0 && !(flags & KR_PF_PREFIX) &&
        (type == 0 || type == 'd' || type == 'n' || type == 'x' || type == 'X')) {
        // A small int without grouping or prefix: its digits from the word,
        // sign and padding as the integer printer places them.
        int base = type == 'x' || type == 'X' ? 16 : 10;
        kr_print_int(print, (kr_uint_t)KR_OBJ_SMALL_INT_VALUE(arg), 1, base, type == 'X' ? 'A' : 'a', (int)flags,
                     fill, width);
        return;
    }
    // Bools, big integers and the small ints refused above arrive here. Each integer type returns
    // from the switch; a float type is the one case that leaves it and continues below.
    if (arg_looks_integer(arg)) {
        switch (type) {
            case 'b':
                kr_print_kr_int(print, arg, 2, 'a', flags, fill, width, 0);
                return;
            case 'c':
                kr_print_char(print, arg, flags, fill, width);
                return;
            case 0:
            case 'd':
            case 'n':
                kr_print_kr_int(print, arg, 10, 'a', flags, fill, width, 0);
                return;
            case 'o':
                // Octal needs a second flag beside KR_PF_PREFIX, and it is set only when '#' asked
                // for a prefix. The 'o' conversion of the % engine sets the same pair.
                if (flags & KR_PF_PREFIX) {
                    flags |= KR_PF_OCT_O;
                }
                kr_print_kr_int(print, arg, 8, 'a', flags, fill, width, 0);
                return;
            case 'x':
            case 'X':
                // The last letter of the subtraction is the digit base: 'x' - 23 is 'a' and 'X' -
                // 23 is 'A', so the case of the type decides the case of the digits.
                kr_print_kr_int(print, arg, 16, type - ('x' - 'a'), flags, fill, width, 0);
                return;
            default:
                // Float types render the integer as a float below.
                if (!is_float_type(type)) {
                    unknown_format_code(type, arg);
                }
        }
    }
    // Floats come here with any type, integers only with a float type, since the switch above has
    // returned or raised for the rest.
    if (arg_looks_numeric(arg)) {
        // An integer without a type has already returned, so this default applies to floats alone.
        if (type == 0 || type == 'n') {
            type = 'g';
        }
        if (!is_float_type(type)) {
            unknown_format_code(type, arg);
        }
        kr_float_t value = kr_obj_get_float(arg);
        // A percentage is scaled first and printed as fixed point: 0.5 reaches the printer as 50
        // with type 'f', and the flag asks for the percent sign.
        if (type == '%') {
            kr_print_float(print, value * (kr_float_t)100, 'f', flags | KR_PF_PERCENT, fill, width, precision);
        } else {
            kr_print_float(print, value, type, flags, fill, width, precision);
        }
        return;
    }
    // Text and every other object.
    if (align == '=') {
        kr_raise_ValueError(KR_ERROR_TEXT("'=' alignment not allowed in string format specifier"));
    }
    if (type != 0 && type != 's') {
        unknown_format_code(type, arg);
    }
    size_t len;
    const char *data = kr_obj_str_get_data(arg, &len);
    // data[len] is the first byte cut off; if it continues a character, the cut lies inside that
    // character. "aé" is the three bytes 61 C3 A9: precision 2 looks at A9, steps back to C3 and
    // stops, leaving "a". A bytes value is cut exactly at the precision.
    if (precision >= 0 && (size_t)precision < len) {
        len = precision;
        // Text is cut at a character boundary, so the result stays UTF-8.
        while (kr_obj_get_type(arg) == &kr_type_str && len > 0 && utf8_is_cont((uint8_t)data[len])) {
            len--;
        }
    }
    kr_print_strn(print, data, len, flags, fill, width);
}

// --- brace engine ----------------------------------------------------------------------------
[[noreturn]] static void unmatched(char c) { kr_raise_ValueError_varg(KR_ERROR_TEXT("unmatched '%c' in format"), c); }

[[noreturn]] static void index_out_of_range(void) {
    kr_raise_IndexError_varg(KR_ERROR_TEXT("%q index out of range"), KR_QSTR_tuple);
}

// The argument a field names ([name, name_top), or null for an automatic one).
static kr_obj_t field_argument(const char *name, const char *name_top, int *arg_i, size_t n_args,
                               const kr_obj_t *args, kr_map_t *kwargs) {
    kr_obj_t arg;
    if (name == nullptr) {
        // *arg_i carries the numbering state through the whole pattern, nested specifications
        // included. Zero means undecided, a positive value counts the automatic fields taken so
        // far, and -1 means a manual index has been used. Keyword fields leave it unchanged, so
        // they mix with either style.
        if (*arg_i < 0) {
            kr_raise_ValueError(
                KR_ERROR_TEXT("can't switch from manual field specification to automatic field numbering"));
        }
        // args[0] is not a value to format, so there are n_args - 1 of them and value i sits at
        // args[i + 1]. n_args must be at least 1, or the unsigned subtraction would wrap and let
        // every index through.
        if ((size_t)*arg_i >= n_args - 1) {
            index_out_of_range();
        }
        arg = args[*arg_i + 1];
        (*arg_i)++;
        return arg;
    }
    if (unichar_isdigit((uint8_t)*name)) {
        // The test is for a positive count, not for non-zero, so that a second manual index, which
        // finds -1 here, is accepted.
        if (*arg_i > 0) {
            kr_raise_ValueError(
                KR_ERROR_TEXT("can't switch from automatic field numbering to manual field specification"));
        }
        int index = 0;
        bool overflow = false;
        name = str_to_int(name, name_top, &index, &overflow);
        // An index too large for an int is reported like any other missing position instead of
        // being looked up with its clamped value.
        if (overflow || (size_t)index >= n_args - 1) {
            index_out_of_range();
        }
        arg = args[index + 1];
        *arg_i = -1;
    } else {
        // The key ends at '.' or '[', and what follows is left in name for the check at the end of
        // the function. The lookup comes first, so an absent key raises KeyError even when an
        // attribute follows it.
        const char *key_top = name;
        while (key_top < name_top && *key_top != '.' && *key_top != '[') {
            key_top++;
        }
        kr_obj_t key = kr_obj_new_str_via_qstr(name, key_top - name);
        kr_map_elem_t *elem = kwargs != nullptr ? kr_map_lookup(kwargs, key, KR_MAP_LOOKUP) : nullptr;
        if (elem == nullptr) {
            kr_raise_type_arg(&kr_type_KeyError, key);
        }
        arg = elem->value;
        name = key_top;
    }
    // Any text after the index or key ends up here: "0.x" and "0[1]", but also "0abc", where the
    // digits stop at 'a'.
    if (name < name_top) {
        kr_raise_NotImplementedError(KR_ERROR_TEXT("attributes not supported"));
    }
    return arg;
}

// The brace engine writing to [out].
static void format_into(const kr_print_t *out, const char *str, const char *top, int *arg_i, size_t n_args,
                        const kr_obj_t *args, kr_map_t *kwargs) {
    const kr_print_t &print = *out;
    while (str < top) {
        // Plain text up to the next brace is copied in one piece.
        const char *plain = str;
        while (str < top && *str != '{' && *str != '}') {
            str++;
        }
        if (str != plain) {
            print.print_strn(print.data, plain, str - plain);
        }
        if (str >= top) {
            break;
        }
        // A closing brace met here belongs to no field, because a field consumes its own. Doubled
        // it stands for one literal brace, and alone it is an error.
        if (*str == '}') {
            str++;
            if (str < top && *str == '}') {
                print.print_strn(print.data, "}", 1);
                str++;
                continue;
            }
            unmatched('}');
        }
        str++;
        // A '{' as the last byte of the pattern fails this test and every field test below, and is
        // then reported as unmatched.
        if (str < top && *str == '{') {
            print.print_strn(print.data, "{", 1);
            str++;
            continue;
        }

        // A replacement field: name, conversion, specification, closing brace.
        const char *field_name = nullptr;
        const char *field_name_top = nullptr;
        char conversion = 0;
        const char *format_spec = nullptr;
        const char *format_spec_top = nullptr;
        bool nested = false;  // the format spec holds fields of its own
        // With an empty name, as in "{}" or "{:5}", field_name stays null, which tells
        // field_argument to number the field automatically.
        if (str < top && *str != '}' && *str != '!' && *str != ':') {
            field_name = str;
            while (str < top && *str != '}' && *str != '!' && *str != ':') {
                str++;
            }
            field_name_top = str;
        }
        if (str < top && *str == '!') {
            str++;
            if (str < top && (*str == 'r' || *str == 's')) {
                conversion = *str++;
            } else {
                kr_raise_ValueError(KR_ERROR_TEXT("bad conversion specifier"));
            }
        }
        if (str < top && *str == ':') {
            str++;
            // "{:}" leaves format_spec null and is therefore treated exactly like "{}".
            if (str < top && *str != '}') {
                format_spec = str;
                // Depth 1 stands for the field's own open brace. In "{:{}}" the inner '{' raises
                // it to 2, the inner '}' lowers it to 1 and the last '}' brings it to 0, so the
                // specification is "{}" and str rests on the closing brace.
                int depth = 1;
                while (str < top) {
                    if (*str == '{') {
                        depth++;
                        nested = true;
                    } else if (*str == '}' && --depth == 0) {
                        break;
                    }
                    str++;
                }
                format_spec_top = str;
            }
        }
        // This one test covers every way of running out of pattern: in the name, after the
        // conversion or inside the specification.
        if (str >= top) {
            unmatched('{');
        }
        // Only a conversion followed by something other than ':' or '}' gets here, as in "{!rx}";
        // the name and specification scans stop on a character that is already handled.
        if (*str != '}') {
            kr_raise_ValueError(KR_ERROR_TEXT("expected ':' after format specifier"));
        }
        str++;

        // The value is taken before any nested field is expanded, which fixes the automatic order:
        // "{:{}}" with 7 and 5 formats 7 in a width of 5.
        kr_obj_t arg = field_argument(field_name, field_name_top, arg_i, n_args, args, kwargs);
        if (format_spec == nullptr) {
            // No specification: the str() or repr() text as it is, printed
            // straight into the result (a text's or a small int's at once).
            if (conversion != 'r') {
                size_t text_len;
                const char *text = exact_str_data(arg, &text_len);
                if (text != nullptr) {
                    print.print_strn(print.data, text, text_len);
                    kr_obj_str_keep_alive(arg);
                    continue;
                }
                if (kr_obj_is_small_int(arg)) {
                    print_small_int(print, arg);
                    continue;
                }
            }
            kr_obj_print_helper(&print, arg, conversion == 'r' ? PRINT_REPR : PRINT_STR);
            continue;
        }
        // The converted value replaces the argument, so the specification now applies to a string:
        // 7 under "{!r:4}" is left-aligned, and a numeric type such as 'd' is refused.
        if (conversion != 0) {
            vstr_t arg_vstr;
            kr_print_t arg_print;
            vstr_init_print(&arg_vstr, 16, &arg_print);
            kr_obj_print_helper(&arg_print, arg, conversion == 's' ? PRINT_STR : PRINT_REPR);
            arg = kr_obj_new_str_type_from_vstr(&kr_type_str, &arg_vstr);
        }
        // A specification without nested fields reads as it stands (the
        // field scan above leaves no '}' in it).
        if (!nested) {
            format_field(&print, arg, format_spec, format_spec_top);
            continue;
        }
        // Nested specifications recurse through kr_obj_str_format_helper back into this function,
        // as deep as the pattern nests its braces, so the native stack is checked before each
        // level.
        kr_cstack_check();
        // The inner fields draw on the same arguments and the same arg_i, so they continue the
        // numbering of the outer pattern. The expanded text must live until format_field has
        // parsed it, and is released after that.
        vstr_t spec = kr_obj_str_format_helper(format_spec, format_spec_top, arg_i, n_args, args, kwargs);
        format_field(&print, arg, spec.buf, spec.buf + spec.len);
        vstr_clear(&spec);
    }
}

vstr_t kr_obj_str_format_helper(const char *str, const char *top, int *arg_i, size_t n_args,
                                const kr_obj_t *args, kr_map_t *kwargs) {
    vstr_t vstr;
    kr_print_t print;
    // The printer writes into the local vstr and is not used after the return. The caller takes
    // over the buffer and has to clear it, as format_into does with its expanded specification.
    vstr_init_print(&vstr, 16, &print);
    format_into(&print, str, top, arg_i, n_args, args, kwargs);
    return vstr;
}

kr_obj_t kr_obj_str_format(size_t n_args, const kr_obj_t *args, kr_map_t *kwargs) {
    kr_obj_t pattern = kr_obj_str_subject(args[0]);
    check_is_str_or_bytes(pattern);
    size_t len;
    const char *data = kr_obj_str_get_data_no_check(pattern, &len);
    int arg_i = 0;
    str_builder_t b;
    str_builder_init(&b);
    format_into(&b.print, data, data + len, &arg_i, n_args, args, kwargs);
    // The result takes the type of the pattern, so a bytes pattern yields bytes.
    return str_builder_finish(&b, kr_obj_get_type(pattern));
}

// --- % engine ------------------------------------------------------------------------------------
[[noreturn]] static void needs_more_arguments(void) {
    kr_raise_TypeError(KR_ERROR_TEXT("format string needs more arguments"));
}

// A width or precision of a % specification: '*' takes the next positional
// argument, digits are read in place, anything else leaves *num as it was.
static const char *percent_number(const char *str, const char *top, int *num, bool *overflow, size_t n_args,
                                  const kr_obj_t *args, size_t *arg_i) {
    // A '*' consumes an argument through the shared arg_i, so the order of calls matters: for
    // "%*.*f" the width is taken first, then the precision, then the value.
    if (str < top && *str == '*') {
        if (*arg_i >= n_args) {
            needs_more_arguments();
        }
        *num = kr_obj_get_int(args[(*arg_i)++]);
        return str + 1;
    }
    return str_to_int(str, top, num, overflow);
}

kr_obj_t str_modulo_format(kr_obj_t pattern, size_t n_args, const kr_obj_t *args, kr_obj_t dict) {
    check_is_str_or_bytes(pattern);
    size_t len;
    const char *str = kr_obj_str_get_data_no_check(pattern, &len);
    const char *start_str = str;
    const char *top = str + len;
    const bool is_bytes = kr_obj_is_exact_type(pattern, &kr_type_bytes);
    size_t arg_i = 0;
    str_builder_t b;
    str_builder_init(&b);
    const kr_print_t &print = b.print;

    for (; str < top; str++) {
        if (*str != '%') {
            // Plain text up to the next % is copied in one piece.
            const char *pct = (const char *)std::memchr(str, '%', top - str);
            const char *end = pct != nullptr ? pct : top;
            str_builder_add(&b, str, end - str);
            // The loop's own increment follows, so str is left on the last byte consumed. Without
            // a further '%' that is top - 1, and the loop then ends.
            str = end - 1;
            continue;
        }
        if (++str >= top) {
            kr_raise_ValueError(KR_ERROR_TEXT("incomplete format"));
        }
        if (*str == '%') {
            str_builder_add(&b, "%", 1);
            continue;
        }
        // Null means the value is still to be taken from the positional arguments, which happens
        // after '*' has had its turn.
        kr_obj_t arg = KR_OBJ_NULL;
        if (*str == '(') {
            if (dict == KR_OBJ_NULL) {
                kr_raise_TypeError(KR_ERROR_TEXT("format needs a dict"));
            }
            // The operand counts as used from here on: with n_args of 1, a later "%d" or '*'
            // without a key raises the "needs more arguments" error instead of taking the dict
            // itself.
            arg_i = 1;
            const char *key = ++str;
            while (str < top && *str != ')') {
                str++;
            }
            if (str >= top) {
                kr_raise_ValueError(KR_ERROR_TEXT("incomplete format key"));
            }
            kr_obj_t k = kr_obj_new_str_via_qstr(key, str - key);
            arg = kr_obj_dict_get(dict, k);
            str++;
        }
        unsigned flags = 0;
        char fill = ' ';
        // '#' is kept apart from flags because only the octal and hexadecimal conversions honour
        // it; the others ignore it.
        int alt = 0;
        // Flags may come in any order and may repeat. The zeros are consumed here, so "%05d" sets
        // the zero fill and leaves 5 as the width, turning -42 into "-0042".
        for (; str < top; str++) {
            if (*str == '-') {
                flags |= KR_PF_LEFT;
            } else if (*str == '+') {
                flags |= KR_PF_PLUS;
            } else if (*str == ' ') {
                flags |= KR_PF_SPACE;
            } else if (*str == '#') {
                alt = KR_PF_PREFIX;
            } else if (*str == '0') {
                flags |= KR_PF_PAD_AFTER_SIGN;
                fill = '0';
            } else {
                break;
            }
        }
        if (flags & KR_PF_LEFT) {
            // Left adjustment wins over zero fill: the padding after the text is spaces.
            flags &= ~(unsigned)KR_PF_PAD_AFTER_SIGN;
            fill = ' ';
        }
        int width = 0;
        bool overflow = false;
        str = percent_number(str, top, &width, &overflow, n_args, args, &arg_i);
        int prec = -1;
        if (str < top && *str == '.') {
            // A '.' without digits means precision 0, unlike a missing '.', which leaves -1 for
            // "not given". "%.s" therefore prints nothing of its value.
            prec = 0;
            str = percent_number(str + 1, top, &prec, &overflow, n_args, args, &arg_i);
        }
        if (overflow) {
            invalid_spec();
        }
        if (str >= top) {
            kr_raise_ValueError(KR_ERROR_TEXT("incomplete format"));
        }
        if (arg == KR_OBJ_NULL) {
            if (arg_i >= n_args) {
                needs_more_arguments();
            }
            arg = args[arg_i++];
        }
        switch (*str) {
            case 'c':
                if (kr_obj_is_qstr(arg) || kr_obj_is_exact_type(arg, &kr_type_str)) {
                    size_t slen;
                    const char *s = kr_obj_str_get_data_no_check(arg, &slen);
                    if (slen != 1) {
                        kr_raise_TypeError(KR_ERROR_TEXT("%%c needs int or char"));
                    }
                    // The fill is passed as a space whatever the flags say, so "%03c" is not
                    // filled with zeros. The 's' and 'r' conversions do the same.
                    kr_print_strn(&print, s, 1, flags, ' ', width);
                } else if (arg_looks_integer(arg)) {
                    kr_print_char(&print, arg, flags, ' ', width);
                } else {
                    kr_raise_TypeError(KR_ERROR_TEXT("%%c needs int or char"));
                }
                break;
            case 'd':
            case 'i':
            case 'u':
                // The direct path has no parameter for precision, so a given one needs the general
                // printer. Floats take that route too, after truncation: 3.9 prints as 3.
                if (kr_obj_is_small_int(arg) && prec < 0) {
                    kr_print_int(&print, (kr_uint_t)KR_OBJ_SMALL_INT_VALUE(arg), 1, 10, 'a', (int)flags, fill, width);
                    break;
                }
                kr_print_kr_int(&print, arg_as_int(arg), 10, 'a', flags, fill, width, prec);
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
                kr_print_float(&print, kr_obj_get_float(arg), *str, flags, fill, width, prec);
                break;
            case 'o':
                if (alt) {
                    flags |= KR_PF_PREFIX | KR_PF_OCT_O;
                }
                kr_print_kr_int(&print, arg, 8, 'a', flags, fill, width, prec);
                break;
            case 'r':
            case 's': {
                vstr_t arg_vstr;
                // A null buffer marks text that is borrowed from the argument. It is replaced only
                // when the value is rendered into arg_vstr, and the test after printing uses it to
                // decide whether there is anything to release.
                arg_vstr.buf = nullptr;
                const char *text;
                size_t vlen;
                kr_print_kind_t kind = *str == 'r' ? PRINT_REPR : PRINT_STR;
                // Bytes go into a bytes pattern unchanged under 's'. In a str pattern the kind
                // stays PRINT_STR, so the value is rendered by the print helper.
                if (*str == 's' && is_bytes && kr_obj_is_exact_type(arg, &kr_type_bytes)) {
                    kind = PRINT_RAW;
                }
                if (*str == 's' && (kind == PRINT_RAW || kr_obj_is_qstr(arg) || kr_obj_is_exact_type(arg, &kr_type_str))) {
                    // A str's str() (and a bytes value's raw print into bytes) is its own bytes.
                    text = kr_obj_str_get_data_no_check(arg, &vlen);
                } else {
                    kr_print_t arg_print;
                    vstr_init_print(&arg_vstr, 16, &arg_print);
                    kr_obj_print_helper(&arg_print, arg, kind);
                    text = arg_vstr.buf;
                    vlen = arg_vstr.len;
                }
                // The comparison also keeps text[vlen] inside the text, as it is the first byte
                // dropped. "%.1s" of "é" finds a continuation byte there and backs up to an empty
                // string.
                if (prec >= 0 && (size_t)prec < vlen) {
                    vlen = prec;
                    // A str result stays valid UTF-8: a cut inside a character
                    // drops that character's leading bytes too.
                    while (!is_bytes && vlen > 0 && utf8_is_cont((uint8_t)text[vlen])) {
                        vlen--;
                    }
                }
                kr_print_strn(&print, text, vlen, flags, ' ', width);
                if (arg_vstr.buf != nullptr) {
                    vstr_clear(&arg_vstr);
                }
                break;
            }
            case 'x':
            case 'X':
                // '#' is still outside flags at this point, so it has to be tested separately; the
                // general call below merges it in.
                if (kr_obj_is_small_int(arg) && prec < 0 && alt == 0) {
                    kr_print_int(&print, (kr_uint_t)KR_OBJ_SMALL_INT_VALUE(arg), 1, 16, *str - ('x' - 'a'),
                                 (int)flags, fill, width);
                    break;
                }
                kr_print_kr_int(&print, arg, 16, *str - ('x' - 'a'), flags | alt, fill, width, prec);
                break;
            default:
                // The index counts bytes from the start of the pattern and points at the
                // conversion character, not at its '%': for "ab%5y" it is 4.
                kr_raise_ValueError_varg(KR_ERROR_TEXT("unsupported format character '%c' (0x%x) at index %d"), *str,
                                         (uint8_t)*str, (int)(str - start_str));
        }
    }
    // Every positional argument must have been consumed: "%d" with two values ends with arg_i at 1
    // and n_args at 2, and raises. With a dict the check is skipped, since a pattern need not use
    // it.
    if (dict == KR_OBJ_NULL && arg_i != n_args) {
        kr_raise_TypeError(KR_ERROR_TEXT("format string didn't convert all arguments"));
    }
    return str_builder_finish(&b, is_bytes ? &kr_type_bytes : &kr_type_str);
}
