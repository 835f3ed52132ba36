// The lexer: turns the bytes of one source text, pulled through a byte reader,
// into tokens for the parser. Errors in the source never raise here; they
// become error token kinds that the parser reports.
#pragma once

#include "py/obj.h"
#include "py/reader.h"
#include "py/vstr.h"

// Token kinds. The numbers are fixed: the grammar tables name tokens by number,
// and operator codes are derived from kinds by fixed offsets.
typedef enum : uint8_t {
    KR_TOKEN_END,                // 0
    KR_TOKEN_INVALID,            // 1
    KR_TOKEN_DEDENT_MISMATCH,    // 2
    KR_TOKEN_LONELY_STRING_OPEN, // 3
    KR_TOKEN_MALFORMED_FSTRING,  // 4
    KR_TOKEN_NEWLINE,            // 5
    KR_TOKEN_INDENT,             // 6
    KR_TOKEN_DEDENT,             // 7
    KR_TOKEN_NAME,               // 8
    KR_TOKEN_INTEGER,            // 9
    KR_TOKEN_FLOAT_OR_IMAG,      // 10
    KR_TOKEN_STRING,             // 11
    KR_TOKEN_BYTES,              // 12
    KR_TOKEN_ELLIPSIS,           // 13

    KR_TOKEN_KW_FALSE,           // 14
    KR_TOKEN_KW_NONE,
    KR_TOKEN_KW_TRUE,
    KR_TOKEN_KW___DEBUG__,
    KR_TOKEN_KW_AND,
    KR_TOKEN_KW_AS,
    KR_TOKEN_KW_ASSERT,
    KR_TOKEN_KW_ASYNC,
    KR_TOKEN_KW_AWAIT,
    KR_TOKEN_KW_BREAK,
    KR_TOKEN_KW_CLASS,
    KR_TOKEN_KW_CONTINUE,
    KR_TOKEN_KW_DEF,
    KR_TOKEN_KW_DEL,
    KR_TOKEN_KW_ELIF,
    KR_TOKEN_KW_ELSE,
    KR_TOKEN_KW_EXCEPT,
    KR_TOKEN_KW_FINALLY,
    KR_TOKEN_KW_FOR,
    KR_TOKEN_KW_FROM,
    KR_TOKEN_KW_GLOBAL,
    KR_TOKEN_KW_IF,
    KR_TOKEN_KW_IMPORT,
    KR_TOKEN_KW_IN,
    KR_TOKEN_KW_IS,
    KR_TOKEN_KW_LAMBDA,
    KR_TOKEN_KW_NONLOCAL,
    KR_TOKEN_KW_NOT,
    KR_TOKEN_KW_OR,
    KR_TOKEN_KW_PASS,
    KR_TOKEN_KW_RAISE,
    KR_TOKEN_KW_RETURN,
    KR_TOKEN_KW_TRY,
    KR_TOKEN_KW_WHILE,
    KR_TOKEN_KW_WITH,
    KR_TOKEN_KW_YIELD,           // 49

    KR_TOKEN_OP_ASSIGN,          // 50 :=
    KR_TOKEN_OP_TILDE,
    KR_TOKEN_OP_LESS,            // 52
    KR_TOKEN_OP_MORE,
    KR_TOKEN_OP_DBL_EQUAL,
    KR_TOKEN_OP_LESS_EQUAL,
    KR_TOKEN_OP_MORE_EQUAL,
    KR_TOKEN_OP_NOT_EQUAL,       // 57
    KR_TOKEN_OP_PIPE,            // 58
    KR_TOKEN_OP_CARET,
    KR_TOKEN_OP_AMPERSAND,
    KR_TOKEN_OP_DBL_LESS,
    KR_TOKEN_OP_DBL_MORE,
    KR_TOKEN_OP_PLUS,
    KR_TOKEN_OP_MINUS,
    KR_TOKEN_OP_STAR,
    KR_TOKEN_OP_AT,
    KR_TOKEN_OP_DBL_SLASH,
    KR_TOKEN_OP_SLASH,
    KR_TOKEN_OP_PERCENT,
    KR_TOKEN_OP_DBL_STAR,        // 70
    KR_TOKEN_DEL_PIPE_EQUAL,     // 71
    KR_TOKEN_DEL_CARET_EQUAL,
    KR_TOKEN_DEL_AMPERSAND_EQUAL,
    KR_TOKEN_DEL_DBL_LESS_EQUAL,
    KR_TOKEN_DEL_DBL_MORE_EQUAL,
    KR_TOKEN_DEL_PLUS_EQUAL,
    KR_TOKEN_DEL_MINUS_EQUAL,
    KR_TOKEN_DEL_STAR_EQUAL,
    KR_TOKEN_DEL_AT_EQUAL,
    KR_TOKEN_DEL_DBL_SLASH_EQUAL,
    KR_TOKEN_DEL_SLASH_EQUAL,
    KR_TOKEN_DEL_PERCENT_EQUAL,
    KR_TOKEN_DEL_DBL_STAR_EQUAL, // 83
    KR_TOKEN_DEL_PAREN_OPEN,     // 84
    KR_TOKEN_DEL_PAREN_CLOSE,
    KR_TOKEN_DEL_BRACKET_OPEN,
    KR_TOKEN_DEL_BRACKET_CLOSE,
    KR_TOKEN_DEL_BRACE_OPEN,
    KR_TOKEN_DEL_BRACE_CLOSE,
    KR_TOKEN_DEL_COMMA,
    KR_TOKEN_DEL_COLON,
    KR_TOKEN_DEL_PERIOD,
    KR_TOKEN_DEL_SEMICOLON,
    KR_TOKEN_DEL_EQUAL,
    KR_TOKEN_DEL_MINUS_MORE,     // 95

    KR_TOKEN_NUMBER_OF,          // 96
} kr_token_kind_t;
static_assert(KR_TOKEN_KW_YIELD == 49 && KR_TOKEN_OP_DBL_STAR == 70 && KR_TOKEN_DEL_MINUS_MORE == 95);

// Operator codes derived from token kinds.
constexpr int KR_TOKEN_BINARY_OP_OFFSET = 36;   // OP_PIPE .. OP_DBL_STAR
constexpr int KR_TOKEN_COMPARE_OP_OFFSET = 52;  // OP_LESS .. OP_NOT_EQUAL
constexpr int KR_TOKEN_INPLACE_OP_OFFSET = 62;  // DEL_PIPE_EQUAL .. DEL_DBL_STAR_EQUAL

// The lexer record, allocated on the collected heap.
struct kr_lexer_t {
    qstr source_name;
    kr_reader_t reader;
    uint32_t chr0;
    uint8_t chr1;
    uint8_t chr2;
    size_t line;
    size_t column;
    kr_int_t emit_dent;
    kr_int_t nested_bracket_level;
    size_t alloc_indent_level;
    size_t num_indent_level;
    uint16_t *indent_level;
    size_t tok_line;
    size_t tok_column;
    kr_token_kind_t tok_kind;
    vstr_t vstr;
    vstr_t inject_chrs;
    size_t inject_chrs_idx;
    vstr_t fstring_args;
};

// Makes a lexer over [reader] (owned from now on) with its first token current.
// Raises MemoryError, or whatever reading the first token raises; in that case
// the reader is closed and the partly built lexer freed before the raise goes on.
kr_lexer_t *kr_lexer_new(qstr src_name, kr_reader_t reader);
// A lexer over the [len] bytes at [str]; [free_len] as for kr_reader_new_mem.
kr_lexer_t *kr_lexer_new_from_str_len(qstr src_name, const char *str, size_t len, size_t free_len);
// A lexer over the file [filename] opened through the virtual filesystem; the
// OSError of opening or first reading it is raised before any lexer exists.
kr_lexer_t *kr_lexer_new_from_file(qstr filename);
// Closes the reader and frees the buffers and the record; null is ignored.
void kr_lexer_free(kr_lexer_t *lex);
// Replaces the current token by the next; KR_TOKEN_END repeats forever.
void kr_lexer_to_next(kr_lexer_t *lex);
