// str and bytes values: creation (copying, taking over a growable buffer,
// interning), content equality, the checked and unchecked accessors, the type
// records with their print, hash, comparison, + and read-only buffer slots.
#pragma once

#include "py/krprint.h"
#include "py/obj.h"

#if __has_include("py/vstr.h")
#include "py/vstr.h"
#else
struct vstr_t;
#endif

// A string value is either an interned-string word or a pointer to a
// kr_obj_str_t of type str or bytes (see obj.h). Records never change once
// built, their data is followed by a NUL, and their hash is computed when built,
// except for texts longer than a few dozen bytes: those are rarely hashed
// (lines, documents, joined output), so their hash stays 0 and readers compute it.

// The constant empty bytes value (the value of bytes()).
extern const kr_obj_str_t kr_const_empty_bytes_obj;

// --- constructors ------------------------------------------------------------------------
// A record of [type] holding a copy of the bytes in its own block, after the
// record; no UTF-8 check, no interning. With null data the record has no text
// and hash 0, for the caller to fill at once.
kr_obj_t kr_obj_new_str_copy(const kr_obj_type_t *type, const uint8_t *data, size_t len);
// True when the record's text lies in the record's own block. Such a data
// pointer does not keep the record alive: whoever keeps it must keep the
// record (or another value holding it) reachable, and a new record must not
// share it.
bool kr_obj_str_data_is_inline(const kr_obj_str_t *o);
// Keeps the value [o] live (in a register or stack slot that a collection
// scans) up to this point: native code that reads a str's text across an
// allocation, holding the value nowhere else, calls it after its last read.
static inline void kr_obj_str_keep_alive(kr_obj_t o) { __asm__ volatile("" : : "g"(o) : "memory"); }
// A str of the bytes: UnicodeError (no arguments) when not valid UTF-8; an
// already interned text gives its interned word. Never adds to the table.
kr_obj_t kr_obj_new_str(const char *data, size_t len);
kr_obj_t kr_obj_new_str_from_cstr(const char *str);
// str: kr_obj_new_str; bytearray: a new bytearray; anything else: bytes.
kr_obj_t kr_obj_new_str_of_type(const kr_obj_type_t *type, const uint8_t *data, size_t len);
// kr_obj_new_str_of_type for bytes known to be valid UTF-8 when type is str:
// cut out of a str at code-point boundaries, or built from such pieces. The
// same result without the check.
kr_obj_t kr_obj_new_str_of_type_valid(const kr_obj_type_t *type, const uint8_t *data, size_t len);
// The str of one code point, its [n] UTF-8 bytes at [s]: an interned word
// (an ASCII character's remembered from its first use).
kr_obj_t kr_obj_str_char(const uint8_t *s, size_t n);
// The interned word of the text, interning it when new; no UTF-8 check.
kr_obj_t kr_obj_new_str_via_qstr(const char *data, size_t len);
// The interned word with the bytes of a str or bytes value; TypeError otherwise.
kr_obj_t kr_obj_str_intern_checked(kr_obj_t obj);
// A new bytes record of a copy (null data with len 0 is an empty bytes).
kr_obj_t kr_obj_new_bytes(const uint8_t *data, size_t len);
kr_obj_t kr_obj_new_bytes_of_zeros(size_t len);

// A text being built for a new str/bytes value: the bytes go to storage in the
// builder itself (on the caller's stack) and move to a heap block only when
// they outgrow it, so a short result costs no buffer allocation at all.
// [print] appends to it. The builder must not be copied once printed to.
struct str_builder_t {
    static constexpr size_t STACK_BYTES = 128;
    vstr_t heap;  // in use once buf is set
    size_t len;   // bytes in stack while heap.buf is null
    kr_print_t print;
    char stack[STACK_BYTES];
};
void str_builder_init(str_builder_t *b);
void str_builder_add(str_builder_t *b, const char *data, size_t len);
// A value of [type] (str, bytes or bytearray) holding the text, as
// kr_obj_new_str_type_from_vstr would give (no UTF-8 check); the builder is
// spent afterwards.
kr_obj_t str_builder_finish(str_builder_t *b, const kr_obj_type_t *type);

// A new value whose length is known before its bytes are written (joins,
// concatenations, replacements, padding). Texts short enough to be interned
// are written on the caller's stack and looked up when done; longer str and
// bytes texts go straight into the block of the record that will hold them;
// bytearray into a buffer it takes over. At most one allocation, no copy.
struct str_writer_t {
    static constexpr size_t STACK_BYTES = QSTR_MAX_LEN + 1;
    const kr_obj_type_t *type;
    size_t len;
    kr_obj_str_t *record;  // the record being filled, or null
    vstr_t heap;           // a bytearray's buffer (buf null otherwise)
    uint8_t stack[STACK_BYTES];
};
// Room for the [len] bytes of a value of [type] (str, bytes or bytearray), to
// be written before str_writer_finish. MemoryError when they cannot be had.
uint8_t *str_writer_begin(str_writer_t *w, const kr_obj_type_t *type, size_t len);
// The value holding the bytes written, as kr_obj_new_str_type_from_vstr would
// give it (no UTF-8 check; interned text gives the interned word).
kr_obj_t str_writer_finish(str_writer_t *w);

// Copies [n] bytes, sizeof(W) to 2 * sizeof(W) of them, as the first and the
// last sizeof(W), which cover them all (both read before either is written).
template <typename W> static inline void kr_str_copy_ends(uint8_t *dst, const uint8_t *src, size_t n) {
    W a, b;
    __builtin_memcpy(&a, src, sizeof(W));
    __builtin_memcpy(&b, src + n - sizeof(W), sizeof(W));
    __builtin_memcpy(dst, &a, sizeof(W));
    __builtin_memcpy(dst + n - sizeof(W), &b, sizeof(W));
}
// Copies [n] bytes between texts that do not overlap: up to 16 of them by a
// few loads and stores inline (most pieces of text work are that short),
// more by the library.
static inline void kr_str_copy(uint8_t *dst, const uint8_t *src, size_t n) {
    if (n > 16) {
        __builtin_memcpy(dst, src, n);
    } else if (n >= 8) {
        kr_str_copy_ends<uint64_t>(dst, src, n);
    } else if (n >= 4) {
        kr_str_copy_ends<uint32_t>(dst, src, n);
    } else if (n > 0) {
        uint8_t a = src[0], b = src[n / 2], c = src[n - 1];
        dst[0] = a;
        dst[n / 2] = b;
        dst[n - 1] = c;
    }
}

// Sets [n] bytes to [c]: up to 16 of them by two overlapping stores inline
// (padding of a field is that short), more by the library.
static inline void kr_str_fill(uint8_t *dst, uint8_t c, size_t n) {
    if (n > 16) {
        __builtin_memset(dst, c, n);
    } else if (n >= 4) {
        uint8_t pattern[16];
        __builtin_memset(pattern, c, sizeof(pattern));
        if (n >= 8) {
            kr_str_copy_ends<uint64_t>(dst, pattern, n);
        } else {
            kr_str_copy_ends<uint32_t>(dst, pattern, n);
        }
    } else {
        for (size_t k = 0; k < n; k++) {
            dst[k] = c;
        }
    }
}

// Taking over a vstr's heap block: on success the vstr is left with buf null
// and alloc 0 (len unchanged); a str whose text is interned gives the interned
// word and frees the block.
kr_obj_t kr_obj_new_str_type_from_vstr(const kr_obj_type_t *type, vstr_t *vstr);
// UnicodeError (no arguments) on invalid UTF-8, the vstr then left unchanged.
kr_obj_t kr_obj_new_str_from_vstr(vstr_t *vstr);
kr_obj_t kr_obj_new_str_from_utf8_vstr(vstr_t *vstr);
kr_obj_t kr_obj_new_bytes_from_vstr(vstr_t *vstr);
// To be called by any code that writes the bytes of a new str or bytes record
// into a block it allocated itself (the constructors above do): the block may
// have held an older text that code-point indexing still remembers.
void kr_obj_str_data_written(const uint8_t *block);

// --- equality and accessors ------------------------------------------------------------
// Content equality of two str values (no type check; hashes reject early).
bool kr_obj_str_equal(kr_obj_t s1, kr_obj_t s2);
// True for interned words and str/bytes records (not bytearray, not subclasses).
bool kr_obj_is_str_or_bytes(kr_const_obj_t o);
// A str of either form: an interned word or a record of exactly str.
static inline bool kr_obj_is_exact_str(kr_obj_t o) { return kr_obj_is_qstr(o) || kr_obj_is_exact_type(o, &kr_type_str); }
// Interned words and records of exactly str; interns the text now. Others:
// TypeError "can't convert '%q' object to %q implicitly".
qstr kr_obj_str_get_qstr(kr_obj_t self_in);
// NUL-terminated bytes of a str or bytes value, not copied; others: TypeError.
const char *kr_obj_str_get_str(kr_obj_t self_in);
const char *kr_obj_str_get_data(kr_obj_t self_in, size_t *len);
// No check: a str, bytes, or (same layout) bytearray. (Inline: text work
// reads the bytes of every piece it touches through it.)
static inline const char *kr_obj_str_get_data_no_check(kr_obj_t self_in, size_t *len) {
    if (kr_obj_is_qstr(self_in)) {
        return (const char *)qstr_data(KR_OBJ_QSTR_VALUE(self_in), len);
    }
    const kr_obj_str_t *s = KR_OBJ_TO_PTR(self_in);
    *len = s->len;
    return (const char *)s->data;
}
// Hash of a str/bytes value: the stored one, or computed when 0.
size_t kr_obj_str_get_hash(kr_obj_t self_in);
// TypeError "can't convert '%q' object to %q implicitly"; never returns.
[[noreturn]] void bad_implicit_conversion(kr_obj_t self_in);

// --- slots -----------------------------------------------------------------------------------
// print slot of str and bytes: str/repr forms with escapes; PRINT_RAW bytes unquoted.
void kr_obj_str_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind);
// Quoted repr of UTF-8 text or of bytes (is_bytes: bytes escapes).
void kr_str_print_quoted(const kr_print_t *print, const uint8_t *str_data, size_t str_len, bool is_bytes);
// The bytes as a JSON string literal (UTF-8 passed through).
void kr_str_print_json(const kr_print_t *print, const uint8_t *str_data, size_t str_len);
kr_obj_t kr_obj_str_unary_op(kr_unary_op_t op, kr_obj_t self_in);
// binary_op slot of str and bytes: compared by identity to recognise them.
kr_obj_t kr_obj_str_binary_op(kr_binary_op_t op, kr_obj_t lhs_in, kr_obj_t rhs_in);
// Buffer slot: a plain read request only, typecode 'B'; returns 0 when filled.
int kr_obj_str_get_buffer(kr_obj_t self_in, kr_buffer_info_t *bufinfo, kr_uint_t flags);
// The bytes iterator, built in iter_buf.
kr_obj_t kr_obj_new_bytes_iterator(kr_obj_t str, kr_obj_iter_buf_t *iter_buf);
kr_obj_t bytes_it_iternext(kr_obj_t self_in);

// First (+1) or last (-1) occurrence of needle in haystack, or null; an
// empty needle matches at the start (+1) or the end (-1).
const uint8_t *find_subbytes(const uint8_t *haystack, size_t hlen, const uint8_t *needle, size_t nlen,
                             int direction);
// A Python index of a str (code points) or bytes (bytes) as a pointer into the
// data; is_slice clamps to the ends instead of raising IndexError.
const uint8_t *str_index_to_ptr(const kr_obj_type_t *type, const uint8_t *self_data, size_t self_len,
                                kr_obj_t index, bool is_slice);
// Code points of a str's text and the code-point index of a position [ptr] in
// it. [data, len) must be the bytes of a str value (they never change; see
// kr_obj_str_data_written), never a buffer being written: long texts are
// answered from a small memo of recent texts.
size_t str_charlen(const uint8_t *data, size_t len);
size_t str_ptr_to_index(const uint8_t *data, size_t len, const uint8_t *ptr);

// --- helpers shared by the str/bytes/bytearray methods ----------------------------------------
// TypeError through bad_implicit_conversion unless [arg] has [self_type]
// (bytes and bytearray counting as one type on both sides).
void str_check_arg_type(const kr_obj_type_t *self_type, kr_obj_t arg);
void check_is_str_or_bytes(kr_obj_t self_in);
// The value a shared method works on: [self_in] itself, or the native part of
// an instance of a user class derived from str, bytes or bytearray.
kr_obj_t kr_obj_str_subject_of_instance(kr_obj_t self_in);
static inline kr_obj_t kr_obj_str_subject(kr_obj_t self_in) {
    // Interned words and str and bytes records, the usual receivers, are
    // their own subject without a look at the type's kind.
    if (kr_obj_is_qstr(self_in) || !kr_obj_is_obj(self_in)) {
        return self_in;
    }
    const kr_obj_type_t *t = ((const kr_obj_base_t *)KR_OBJ_TO_PTR(self_in))->type;
    if (t == &kr_type_str || t == &kr_type_bytes) {
        return self_in;
    }
    return kr_obj_str_subject_of_instance(self_in);
}
// The empty value of [type]: the interned empty str, the shared empty bytes,
// or a new empty bytearray (a bytearray method never hands out a bytes value).
kr_obj_t make_empty_str_of_type(const kr_obj_type_t *type);

// --- constructors as make_new slots (decode and encode call them) ----------------------------
kr_obj_t kr_obj_str_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args);
kr_obj_t bytes_make_new(const kr_obj_type_t *type_in, size_t n_args, size_t n_kw, const kr_obj_t *args);

// --- method table ----------------------------------------------------------------------------
// One table of 32 rows serves four classes through contiguous views:
// bytearray rows 1-31, array rows 1-2, bytes rows 3-31, str rows 6-32.
extern const kr_obj_dict_t kr_obj_bytearray_locals_dict;
extern const kr_obj_dict_t kr_obj_bytes_locals_dict;
extern const kr_obj_dict_t kr_obj_str_locals_dict;
// hex([sep]) of any readable buffer as a str (bytes, bytearray, memoryview).
extern const kr_obj_fun_builtin_var_t kr_obj_bytes_hex_as_str_obj;

// Splits args[0] (n_args 1: on whitespace; args[1] separator or None; args[2]
// maxsplit) into a new list of pieces of its own type.
kr_obj_t kr_obj_str_split(size_t n_args, const kr_obj_t *args);
// Lowercase hex text of args[0]'s read buffer as [type] (str or bytes); args[1]
// when given is a separator whose first byte goes between the pairs.
kr_obj_t kr_obj_bytes_hex(size_t n_args, const kr_obj_t *args, const kr_obj_type_t *type);
// The bytes of the hex text in [data]'s read buffer (whitespace between pairs
// allowed) as [type_in]: bytes, bytearray, or the native base of a subclass of
// either. ValueError "non-hex digit".
kr_obj_t kr_obj_bytes_fromhex(kr_obj_t type_in, kr_obj_t data);

// --- formatting --------------------------------------------------------------------------------
// str.format / bytes.format: args[0] is the pattern; the result has its type.
kr_obj_t kr_obj_str_format(size_t n_args, const kr_obj_t *args, kr_map_t *kwargs);
// The brace engine over the pattern bytes [str, top); [arg_i] is the numbering
// counter shared by nested specifications. Returns the text (caller owns it).
vstr_t kr_obj_str_format_helper(const char *str, const char *top, int *arg_i, size_t n_args,
                                const kr_obj_t *args, kr_map_t *kwargs);
// The % operator: [pattern] % the [n_args] values; [dict] (or KR_OBJ_NULL) feeds
// %(key). bytes pattern gives bytes, anything else str.
kr_obj_t str_modulo_format(kr_obj_t pattern, size_t n_args, const kr_obj_t *args, kr_obj_t dict);
