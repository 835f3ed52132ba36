// The settings.toml reader: one scan of /settings.toml per lookup, byte by
// byte through the supervisor's file API, up to the first table header. Values
// go into a vstr that, over a fixed buffer, counts what it cannot hold.
#include "supervisor/shared/settings.h"

#include <cmath>
#include <cstring>

#include "py/krprint.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/unicode.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/translate/translate.h"

namespace {

// Stack buffers of the typed getters: value text and its NUL.
constexpr size_t INT_BUF = 16;
// The NUL needs a place too: 15 characters fit here, and 16 end in SETTINGS_ERR_LENGTH before any
// parsing.
constexpr size_t BOOL_BUF = 16;
constexpr size_t FLOAT_BUF = 48;
constexpr size_t OBJ_VSTR_ALLOC = 32;
constexpr uint32_t MAX_CODE_POINT = 0x10FFFF;
constexpr uint32_t QUIET_NAN_BITS = 0x7FC00000;

// The file's open flag doubles as the state of the scan: get_next_byte closes the file at its end,
// and settings_get_vstr loops until it is closed.
struct scan_t {
    supervisor_vfs_file_t file;
};

// The next byte, or 0 at the end of the file or on a read failure (which
// closes the handle and so ends the scan).
char get_next_byte(scan_t *s) {
    char c = 0;
    size_t n = 0;
    // Once the file is closed each further call gives 0, so the helpers can go on reading past the
    // end without checking.
    if (!s->file.open) {
        return 0;
    }
    if (supervisor_vfs_read_file(&s->file, &c, 1, &n) != FR_OK || n == 0) {
        supervisor_vfs_close_file(&s->file);
        return 0;
    }
    return c;
}

// Consumes the line feed as well, leaving the scan at the start of the next line. Call it only
// while the current line's feed is still unread, or a whole line is lost.
void next_line(scan_t *s) {
    for (;;) {
        char c = get_next_byte(s);
        if (c == '\n' || c == 0) {
            return;
        }
    }
}

bool is_blank(char c) { return c != '\n' && unichar_isspace((byte)c); }

// Reads at least one byte; returns the first that is not whitespace, a line feed or 0.
char consume_whitespace(scan_t *s) {
    char c;
    do {
        c = get_next_byte(s);
    } while (c != '\n' && c != 0 && unichar_isspace((byte)c));
    return c;
}

// A full fixed buffer is left alone while len keeps growing past alloc. That excess is how
// settings_get_buf_terminated notices a value that is too long.
void vstr_add_byte_nonstd(vstr_t *vstr, byte b) {
    if (vstr->fixed_buf && vstr->len >= vstr->alloc) {
        vstr->len++;
        return;
    }
    vstr_add_byte(vstr, b);
}

void vstr_add_char_nonstd(vstr_t *vstr, uint32_t cp) {
    // The UTF-8 length of the code point: 0xE9 takes 2 bytes, 0x20AC takes 3. One that does not
    // fit whole is counted but not written, so the buffer never ends in half a character.
    size_t n = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (vstr->fixed_buf && vstr->len + n > vstr->alloc) {
        vstr->len += n;
        return;
    }
    vstr_add_char(vstr, cp);
}

// Tests one line against the key. On true the scan stands just behind the '='; on false it stands
// at the start of the next line or at the end of the file.
bool key_matches(scan_t *s, const char *key) {
    char c = consume_whitespace(s);
    if (c == '[' || c == 0) {
        // Keys below a table header are not top-level keys. Seeking to the end makes the next read
        // find nothing and close the file, which ends the caller's loop.
        supervisor_vfs_seek_file(&s->file, supervisor_vfs_file_size(&s->file));
        return false;
    }
    for (const char *k = key; *k != '\0'; k++) {
        if (c != *k) {
            // If the mismatch was the line feed itself, the line is already used up, and next_line
            // would skip the one after it.
            if (c != '\n') {
                next_line(s);
            }
            return false;
        }
        c = get_next_byte(s);
    }
    // After the key only blanks may come before the '='. Looking up "AB" on the line "ABC = 1"
    // therefore fails here, at the 'C'.
    while (is_blank(c)) {
        c = get_next_byte(s);
    }
    if (c == '=') {
        return true;
    }
    if (c != '\n') {
        next_line(s);
    }
    return false;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // Setting bit 0x20 folds upper case to lower, so 'A' and 'a' both give 10.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        return (c | 0x20) - 'a' + 10;
    }
    return -1;
}

settings_err_t read_unicode_escape(scan_t *s, vstr_t *vstr, int digits) {
    uint32_t cp = 0;
    // All the digits are required; a shorter escape is a format error. Eight hex digits just fill
    // 32 bits, so cp cannot overflow before the range check.
    for (int i = 0; i < digits; i++) {
        int v = hex_value(get_next_byte(s));
        if (v < 0) {
            return SETTINGS_ERR_BAD_VALUE;
        }
        cp = cp * 16 + (uint32_t)v;
    }
    if (cp > MAX_CODE_POINT) {
        return SETTINGS_ERR_UNICODE;
    }
    vstr_add_char_nonstd(vstr, cp);
    return SETTINGS_OK;
}

char escape_byte(char c) {
    switch (c) {
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        case 'v':
            return '\v';
        // Any other character stands for itself, which is how an escaped quote or backslash gets
        // into a string.
        default:
            return c;
    }
}

settings_err_t read_string_value(scan_t *s, vstr_t *vstr) {
    for (;;) {
        char c = get_next_byte(s);
        if (c == '\n' || c == 0) {
            return SETTINGS_ERR_BAD_VALUE;
        }
        if (c == '"') {
            // The closing quote ends the text, but the rest of the line still counts: only
            // whitespace or a '#' comment may follow, otherwise the whole value is refused.
            c = consume_whitespace(s);
            if (c == '#') {
                next_line(s);
                return SETTINGS_OK;
            }
            return c == '\n' || c == 0 ? SETTINGS_OK : SETTINGS_ERR_BAD_VALUE;
        }
        if (c != '\\') {
            vstr_add_byte_nonstd(vstr, (byte)c);
            continue;
        }
        c = get_next_byte(s);
        if (c == '\n' || c == 0) {
            return SETTINGS_ERR_BAD_VALUE;
        }
        if (c == 'u' || c == 'U') {
            settings_err_t err = read_unicode_escape(s, vstr, c == 'u' ? 4 : 8);
            if (err != SETTINGS_OK) {
                return err;
            }
        } else {
            vstr_add_byte_nonstd(vstr, (byte)escape_byte(c));
        }
    }
}

// Takes the text up to a '#' or the end of the line, inner blanks included, then cuts the trailing
// ones. They are counted in len even when the buffer is full, so the cut stays right: 14
// characters and 4 spaces over a 16-byte buffer reach len 18 and come back to 14, which fits.
settings_err_t read_bare_value(scan_t *s, vstr_t *vstr, char first) {
    size_t trailing = 0;
    char c = first;
    for (;;) {
        if (c == '\n' || c == 0) {
            break;
        }
        if (c == '#') {
            next_line(s);
            break;
        }
        vstr_add_byte_nonstd(vstr, (byte)c);
        trailing = (c == ' ' || c == '\t' || c == '\r') ? trailing + 1 : 0;
        c = get_next_byte(s);
    }
    vstr->len -= trailing;
    return SETTINGS_OK;
}

settings_err_t read_value(scan_t *s, vstr_t *vstr, bool *quoted) {
    char c = consume_whitespace(s);
    *quoted = c == '"';
    if (c == '\n' || c == 0) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    return *quoted ? read_string_value(s, vstr) : read_bare_value(s, vstr, c);
}

void print_error(const char *key, settings_err_t err) {
    // A missing file or key is an ordinary case, since settings are optional, so it prints
    // nothing.
    if (err == SETTINGS_OK || err == SETTINGS_ERR_OPEN || err == SETTINGS_ERR_NOT_FOUND) {
        return;
    }
    kr_cprintf(&kr_plat_print, KR_ERROR_TEXT("An error occurred while retrieving '%s':\n"), key);
    if (err == SETTINGS_ERR_UNICODE) {
        kr_cprintf(&kr_plat_print, KR_ERROR_TEXT("Invalid unicode escape"));
    } else if (err == SETTINGS_ERR_BAD_VALUE) {
        kr_cprintf(&kr_plat_print, KR_ERROR_TEXT("Invalid format"));
    } else {
        kr_cprintf(&kr_plat_print, KR_ERROR_TEXT("Internal error"));
    }
    kr_printf(&kr_plat_print, "\n");
}

// A bare value into a stack buffer of [N] bytes.
template <size_t N> settings_err_t get_bare(const char *key, char (&buf)[N]) {
    bool quoted;
    settings_err_t err = settings_get_buf_terminated(key, buf, N, &quoted);
    // A quoted value is a string, so "5" in quotes is refused as a number. The flag is tested
    // after err because it may be unset when the file could not be opened.
    if (err == SETTINGS_OK && quoted) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    return err;
}

// Digits of [base] from [p]; '_' is skipped except first. Null on overflow or no digit.
const char *parse_digits(const char *p, uint32_t base, uint32_t *out) {
    uint32_t value = 0;
    bool any = false;
    for (;; p++) {
        if (*p == '_' && any) {
            continue;
        }
        char c = *p;
        int d = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'z' ? (c | 0x20) - 'a' + 10 : -1;
        if (d < 0 || (uint32_t)d >= base) {
            break;
        }
        // Computed in 64 bits so that overflow shows before it is cut off: 4294967295 is accepted,
        // 4294967296 gives null.
        uint64_t next = (uint64_t)value * base + (uint32_t)d;
        if (next > UINT32_MAX) {
            return nullptr;
        }
        value = (uint32_t)next;
        any = true;
    }
    *out = value;
    return any ? p : nullptr;
}

settings_err_t parse_int(const char *text, kr_int_t *value) {
    const char *p = text;
    bool neg = *p == '-';
    if (*p == '+' || *p == '-') {
        p++;
    }
    uint32_t base = 10;
    if (p[0] == '0' && (p[1] | 0x20) == 'x') {
        base = 16;
    } else if (p[0] == '0' && (p[1] | 0x20) == 'o') {
        base = 8;
    } else if (p[0] == '0' && (p[1] | 0x20) == 'b') {
        // A leading zero before another digit is refused, so 010 is read neither as 8 nor as 10; a
        // lone 0 passes.
        base = 2;
    } else if (p[0] == '0' && p[1] >= '0' && p[1] <= '9') {
        return SETTINGS_ERR_BAD_VALUE;
    }
    if (base != 10) {
        p += 2;
    }
    uint32_t magnitude;
    p = parse_digits(p, base, &magnitude);
    // The negative side reaches one further, to -2147483648. The limit holds for the other bases
    // too: 0xFFFFFFFF is refused and does not become -1.
    if (p == nullptr || magnitude > (neg ? 2147483648u : 2147483647u)) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    while (*p != '\0' && unichar_isspace((byte)*p)) {
        p++;
    }
    if (*p != '\0') {
        return SETTINGS_ERR_BAD_VALUE;
    }
    *value = neg ? (kr_int_t)(0u - magnitude) : (kr_int_t)magnitude;
    return SETTINGS_OK;
}

settings_err_t parse_float(const char *text, kr_float_t *value) {
    const char *p = text;
    bool neg = *p == '-';
    if (*p == '+' || *p == '-') {
        p++;
    }
    // 0.5 passes because a point follows the zero; 01.5 is refused, as in parse_int.
    if (p[0] == '0' && p[1] >= '0' && p[1] <= '9') {
        return SETTINGS_ERR_BAD_VALUE;
    }
    size_t len = std::strlen(p);
    kr_float_t f;
    const char *end;
    if (len >= 3 && std::strncmp(p, "inf", 3) == 0) {
        f = INFINITY;
        end = p + 3;
    } else if (len >= 3 && std::strncmp(p, "nan", 3) == 0) {
        uint32_t bits = QUIET_NAN_BITS;
        std::memcpy(&f, &bits, sizeof(f));
        end = p + 3;
    } else {
        end = kr_parse_float_internal(p, len, &f);
        if (end == nullptr || end == p) {
            return SETTINGS_ERR_BAD_VALUE;
        }
    }
    // The whole text must be used up, so "info" fails although it starts with "inf".
    if (*end != '\0') {
        return SETTINGS_ERR_BAD_VALUE;
    }
    *value = neg ? -f : f;
    return SETTINGS_OK;
}

settings_err_t get_int(const char *key, kr_int_t *value) {
    char buf[INT_BUF];
    settings_err_t err = get_bare(key, buf);
    return err == SETTINGS_OK ? parse_int(buf, value) : err;
}

settings_err_t get_bool(const char *key, bool *value) {
    char buf[BOOL_BUF];
    settings_err_t err = get_bare(key, buf);
    if (err != SETTINGS_OK) {
        return err;
    }
    if (std::strcmp(buf, "true") == 0 || std::strcmp(buf, "false") == 0) {
        *value = buf[0] == 't';
        return SETTINGS_OK;
    }
    return SETTINGS_ERR_BAD_VALUE;
}

settings_err_t get_float(const char *key, kr_float_t *value) {
    char buf[FLOAT_BUF];
    settings_err_t err = get_bare(key, buf);
    return err == SETTINGS_OK ? parse_float(buf, value) : err;
}

}  // namespace

// The first line with the key wins; later duplicates are not read. [quoted] stays unwritten when
// the file cannot be opened, so look at it only after SETTINGS_OK.
settings_err_t settings_get_vstr(const char *key, vstr_t *vstr, bool *quoted) {
    supervisor_vfs_t *drive = filesystem_ferrolode();
    if (drive == nullptr) {
        return SETTINGS_ERR_OPEN;
    }
    scan_t s;
    if (supervisor_vfs_open_file(drive, "/settings.toml", SUPERVISOR_VFS_READ, 0, &s.file) != FR_OK) {
        return SETTINGS_ERR_OPEN;
    }
    *quoted = false;
    settings_err_t result = SETTINGS_ERR_NOT_FOUND;
    while (s.file.open) {
        if (key_matches(&s, key)) {
            result = read_value(&s, vstr, quoted);
            break;
        }
    }
    // Still open after a match, unless reading the value ran into the end of the file and closed
    // it.
    if (s.file.open) {
        supervisor_vfs_close_file(&s.file);
    }
    return result;
}

settings_err_t settings_get_buf_terminated(const char *key, char *value, size_t value_len, bool *quoted) {
    vstr_t vstr;
    vstr_init_fixed_buf(&vstr, value_len, value);
    settings_err_t err = settings_get_vstr(key, &vstr, quoted);
    if (err != SETTINGS_OK) {
        return err;
    }
    // The NUL is counted like any other byte: 15 characters in a 16-byte buffer give len 16 and
    // pass, 16 give 17 and fail. On an error the buffer may hold part of the text without a NUL.
    vstr_add_byte_nonstd(&vstr, 0);
    return vstr.len > value_len ? SETTINGS_ERR_LENGTH : SETTINGS_OK;
}

void settings_report_invalid(const char *key) { print_error(key, SETTINGS_ERR_BAD_VALUE); }

settings_err_t settings_get_str(const char *key, char *value, size_t value_len) {
    bool quoted;
    settings_err_t err = settings_get_buf_terminated(key, value, value_len, &quoted);
    if (err == SETTINGS_OK && !quoted) {
        err = SETTINGS_ERR_BAD_VALUE;
    }
    print_error(key, err);
    return err;
}

// [value] is written only on success, here and in the bool and float getters, so a caller can
// preset its default, as safe_mode_delay_ms does with 1.0.
settings_err_t settings_get_int(const char *key, kr_int_t *value) {
    settings_err_t err = get_int(key, value);
    print_error(key, err);
    return err;
}

settings_err_t settings_get_bool(const char *key, bool *value) {
    settings_err_t err = get_bool(key, value);
    print_error(key, err);
    return err;
}

settings_err_t settings_get_float(const char *key, kr_float_t *value) {
    settings_err_t err = get_float(key, value);
    print_error(key, err);
    return err;
}

// Accepts quoted and bare values alike and prints no error; the caller gets only the code.
settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr) {
    bool quoted;
    return settings_get_vstr(key, vstr, &quoted);
}

settings_err_t settings_get_obj(const char *key, kr_obj_t *value) {
    vstr_t vstr;
    vstr_init(&vstr, OBJ_VSTR_ALLOC);
    bool quoted;
    settings_err_t err = settings_get_vstr(key, &vstr, &quoted);
    if (err != SETTINGS_OK) {
        vstr_clear(&vstr);
        return err;
    }
    if (quoted) {
        *value = kr_obj_new_str_from_vstr(&vstr);
        return SETTINGS_OK;
    }
    // The bare text is dropped because each getter below scans the file again into its own buffer.
    // They are the quiet versions, so a failed attempt prints nothing.
    vstr_clear(&vstr);
    bool b;
    kr_int_t i;
    kr_float_t f;
    // The order decides the type: 5 becomes an int because that is tried before float, while 5.0
    // fails as an int and goes on to float.
    if (get_bool(key, &b) == SETTINGS_OK) {
        *value = kr_obj_new_bool(b);
    } else if (get_int(key, &i) == SETTINGS_OK) {
        *value = kr_obj_new_int(i);
    } else if (get_float(key, &f) == SETTINGS_OK) {
        *value = kr_obj_new_float(f);
    } else {
        return SETTINGS_ERR_BAD_VALUE;
    }
    return SETTINGS_OK;
}
