// The lexer: character window, indentation, names, numbers, operators, and the
// literal reader for str, bytes and f-string literals (f-strings are rewritten
// into a call of str.format spliced back into the input).
#include "py/lexer.h"

#include <cstring>

#include "extmod/vfs_reader.h"
#include "py/krstate.h"
#include "py/nlr.h"
#include "py/runtime.h"
#include "py/unicode.h"

namespace {

// End of input is the character value 0.
constexpr uint32_t CHR_END = 0;
// Room of the indentation stack at the start, and its growth step.
constexpr size_t INDENT_LEVEL_INIT = 10;
// Added on each growth, so a source nested deeper than the first 10 levels extends the stack to
// 18, then 26 entries.
constexpr size_t INDENT_LEVEL_GROW = 8;
// Initial capacity of the token text buffer.
constexpr size_t TOKEN_TEXT_INIT = 32;

// --- character predicates over the three-character window -----------------------------

bool is_end(const kr_lexer_t *lex) { return lex->chr0 == CHR_END; }
bool is_physical_newline(const kr_lexer_t *lex) { return lex->chr0 == '\n'; }
bool is_char(const kr_lexer_t *lex, uint8_t c) { return lex->chr0 == c; }
bool is_char_or(const kr_lexer_t *lex, uint8_t c1, uint8_t c2) { return lex->chr0 == c1 || lex->chr0 == c2; }
bool is_char_or3(const kr_lexer_t *lex, uint8_t c1, uint8_t c2, uint8_t c3) {
    return lex->chr0 == c1 || lex->chr0 == c2 || lex->chr0 == c3;
}
bool is_char_following_or(const kr_lexer_t *lex, uint8_t c1, uint8_t c2) { return lex->chr1 == c1 || lex->chr1 == c2; }
bool is_char_following_following_or(const kr_lexer_t *lex, uint8_t c1, uint8_t c2) {
    return lex->chr2 == c1 || lex->chr2 == c2;
}
bool is_char_and(const kr_lexer_t *lex, uint8_t c1, uint8_t c2) { return lex->chr0 == c1 && lex->chr1 == c2; }
bool is_whitespace(const kr_lexer_t *lex) { return unichar_isspace(lex->chr0); }
bool is_letter(const kr_lexer_t *lex) { return unichar_isalpha(lex->chr0); }
bool is_digit(const kr_lexer_t *lex) { return unichar_isdigit(lex->chr0); }
bool is_following_digit(const kr_lexer_t *lex) { return unichar_isdigit(lex->chr1); }
bool is_following_base_char(const kr_lexer_t *lex) {
    // Setting bit 0x20 folds ASCII capitals to small letters, so 0X, 0O and 0B are recognised as
    // well: 'X' is 0x58 and becomes 0x78, 'x'.
    uint8_t c = lex->chr1 | 0x20;
    return c == 'b' || c == 'o' || c == 'x';
}
bool is_following_odigit(const kr_lexer_t *lex) { return lex->chr1 >= '0' && lex->chr1 <= '7'; }
// The window holds bytes, not characters. Treating every byte from 0x80 up as part of a name lets
// UTF-8 sequences pass through parse_name whole, without being decoded or checked here.
bool is_head_of_identifier(const kr_lexer_t *lex) { return is_letter(lex) || lex->chr0 == '_' || lex->chr0 >= 0x80; }
bool is_tail_of_identifier(const kr_lexer_t *lex) { return is_head_of_identifier(lex) || is_digit(lex); }
bool is_quote(uint32_t c) { return c == '\'' || c == '"'; }

// --- the window --------------------------------------------------------------------

void next_char(kr_lexer_t *lex) {
    // Position follows the character that is leaving chr0, so after the shift line and column
    // describe the new chr0. The line number therefore rises only once a newline is consumed, not
    // when it is first seen.
    if (lex->chr0 == '\n') {
        lex->line += 1;
        lex->column = 1;
    } else if (lex->chr0 == '\t') {
        // Moves to the next tab stop, every 8 columns counted from 1: columns 1 to 8 all lead to
        // 9, and column 9 leads to 17. Indentation is measured from this column, so a tab at the
        // start of a line counts as 8.
        lex->column = ((lex->column + 7) & ~(size_t)7) + 1;
    } else {
        lex->column += 1;
    }
    lex->chr0 = lex->chr1;
    lex->chr1 = lex->chr2;

    uint32_t c;
    for (;;) {
        // A nonzero index means spliced text is still pending and has priority over the reader.
        // Zero can serve as "nothing pending" because inject_fstring_args leaves the index at 3 or
        // more.
        if (lex->inject_chrs_idx != 0) {
            c = (uint8_t)lex->inject_chrs.buf[lex->inject_chrs_idx++];
            // Once the last spliced byte is taken both length and index go back to zero. The next
            // splice relies on this empty buffer when it saves the window into it.
            if (lex->inject_chrs_idx == lex->inject_chrs.len) {
                lex->inject_chrs.len = 0;
                lex->inject_chrs_idx = 0;
            }
        } else {
            kr_uint_t b = lex->reader.readbyte(lex->reader.data);
            // A NUL byte in the source becomes 1, since 0 in the window means end of input and
            // would cut the source short. After the end the reader is still asked for bytes while
            // the window drains, so it has to go on reporting end of file.
            c = b == KR_READER_EOF ? 0 : (b == 0 ? 1 : b);
        }
        // CR LF and a lone CR both read as one LF.
        if (lex->chr1 == '\r') {
            // A CR is judged only when it has reached chr1 and the byte after it is known. For
            // "a\r\nb" the CR turns into LF, the real LF is dropped and the loop fetches 'b' for
            // chr2; for "a\rb" the 'b' is kept.
            lex->chr1 = '\n';
            if (c == '\n') {
                continue;
            }
        }
        break;
    }
    // A source that does not end with a newline gets one.
    if (c == 0 && lex->chr1 != 0 && lex->chr1 != '\n') {
        // For a source "x" the first end of input arrives with 'x' in chr1 and is turned into a
        // newline. The next one finds that newline in chr1 and stays 0, so exactly one is added.
        // An empty source gets none, because chr1 is 0 as well.
        c = '\n';
    }
    lex->chr2 = (uint8_t)c;
}

// Skips blanks, comments and line continuations. Returns true when it stopped at
// a newline outside brackets (with [stop_at_newline]), false otherwise.
bool skip_whitespace(kr_lexer_t *lex, bool stop_at_newline) {
    while (!is_end(lex)) {
        if (is_physical_newline(lex)) {
            // The newline is left in chr0, so the caller can tell the end of a logical line from
            // plain blanks. Inside brackets it is skipped like a blank, which lets an expression
            // run over several lines.
            if (stop_at_newline && lex->nested_bracket_level == 0) {
                return true;
            }
            next_char(lex);
        } else if (is_whitespace(lex)) {
            next_char(lex);
        } else if (is_char(lex, '#')) {
            next_char(lex);
            // The comment's newline is not consumed here; the outer loop handles it, so a comment
            // after a statement still ends the logical line.
            while (!is_end(lex) && !is_physical_newline(lex)) {
                next_char(lex);
            }
        } else if (is_char_and(lex, '\\', '\n')) {
            next_char(lex);
            next_char(lex);
        } else {
            break;
        }
    }
    return false;
}

// Reads [num_digits] hex digits after the current character into [result].
bool get_hex(kr_lexer_t *lex, size_t num_digits, kr_uint_t *result) {
    kr_uint_t num = 0;
    while (num_digits-- != 0) {
        // Advancing before each read means the call starts on the 'x' or 'u' and ends on the last
        // digit, which parse_escape then steps past. For "\x41" num goes 0, 4, 65. On a non-hex
        // character it stops there and leaves the result unwritten.
        next_char(lex);
        uint32_t c = lex->chr0;
        if (!unichar_isxdigit(c)) {
            return false;
        }
        num = (num << 4) + unichar_xdigit_value(c);
    }
    *result = num;
    return true;
}

void indent_push(kr_lexer_t *lex, size_t indent) {
    if (lex->num_indent_level >= lex->alloc_indent_level) {
        // The capacity is raised only after the reallocation has succeeded. If that raises, the
        // recorded size still matches the old block, which kr_lexer_free needs for m_del.
        lex->indent_level = m_renew(uint16_t, lex->indent_level, lex->alloc_indent_level,
                                    lex->alloc_indent_level + INDENT_LEVEL_GROW);
        lex->alloc_indent_level += INDENT_LEVEL_GROW;
    }
    lex->indent_level[lex->num_indent_level++] = (uint16_t)indent;
}
// The stack must never be empty here. Its bottom entry is the 0 set by kr_lexer_new, and
// parse_newline pops only entries larger than a measured indentation, so that entry stays.
size_t indent_top(const kr_lexer_t *lex) { return lex->indent_level[lex->num_indent_level - 1]; }
void indent_pop(kr_lexer_t *lex) { lex->num_indent_level -= 1; }

// --- literals --------------------------------------------------------------------------

// Prefix of a literal at chr0: its kind, flags and length; KR_TOKEN_END when none.
struct literal_prefix_t {
    kr_token_kind_t kind;
    bool is_raw;
    bool is_fstring;
    // Number of prefix letters before the quote, the quote itself not counted: 0 for a bare quote,
    // 2 for rb.
    uint8_t len;
};

// Only looks at the window and consumes nothing. Three characters are just enough for a two-letter
// prefix and its quote. Prefix letters count in lower case only, and the two-letter pairs are
// accepted in either order.
literal_prefix_t decode_prefix(const kr_lexer_t *lex) {
    uint32_t c0 = lex->chr0;
    uint8_t c1 = lex->chr1;
    uint8_t c2 = lex->chr2;
    if (is_quote(c0)) {
        return {KR_TOKEN_STRING, false, false, 0};
    }
    if (is_quote(c1)) {
        switch (c0) {
            case 'u': return {KR_TOKEN_STRING, false, false, 1};
            case 'r': return {KR_TOKEN_STRING, true, false, 1};
            case 'f': return {KR_TOKEN_STRING, false, true, 1};
            case 'b': return {KR_TOKEN_BYTES, false, false, 1};
            default: break;
        }
    }
    if (is_quote(c2)) {
        if ((c0 == 'r' && c1 == 'f') || (c0 == 'f' && c1 == 'r')) {
            return {KR_TOKEN_STRING, true, true, 2};
        }
        if ((c0 == 'r' && c1 == 'b') || (c0 == 'b' && c1 == 'r')) {
            return {KR_TOKEN_BYTES, true, false, 2};
        }
    }
    return {KR_TOKEN_END, false, false, 0};
}

bool is_string_or_bytes(const kr_lexer_t *lex) { return decode_prefix(lex).kind != KR_TOKEN_END; }

// Appends a decoded escape value, or marks the token invalid when it cannot stand there.
void add_escape_value(kr_lexer_t *lex, kr_uint_t v) {
    // The limit depends on the literal: "\777" is 511, which is a valid character in a str but too
    // large for a byte and so invalidates a bytes token. Once the kind is KR_TOKEN_INVALID neither
    // branch matches, so later escapes in the same literal cannot make it valid again.
    if (lex->tok_kind == KR_TOKEN_STRING && v <= 0x10ffff) {
        vstr_add_char(&lex->vstr, v);
    } else if (lex->tok_kind == KR_TOKEN_BYTES && v <= 0xff) {
        vstr_add_byte(&lex->vstr, (uint8_t)v);
    } else {
        lex->tok_kind = KR_TOKEN_INVALID;
    }
}

// Appends a source byte that followed a backslash undecoded.
void add_escape_char(kr_lexer_t *lex, uint32_t c) {
    if (lex->tok_kind == KR_TOKEN_STRING || lex->tok_kind == KR_TOKEN_BYTES) {
        vstr_add_byte(&lex->vstr, (uint8_t)c);
    } else {
        lex->tok_kind = KR_TOKEN_INVALID;
    }
}

// chr0 is on the backslash: decodes one escape and moves past it.
void parse_escape(kr_lexer_t *lex, bool is_raw) {
    next_char(lex);
    uint32_t c = lex->chr0;
    if (is_raw) {
        // A raw literal keeps both the backslash and the character after it. Consuming the two
        // together is what stops a quote after a backslash from closing the literal.
        add_escape_char(lex, '\\');
        add_escape_char(lex, c);
        next_char(lex);
        return;
    }
    kr_uint_t num = 0;
    switch (c) {
        // A backslash before a newline adds nothing to the text. The newline is passed by the
        // final next_char, so the scanning loop never sees it and a single-quoted literal can go
        // on in the next line.
        case '\n':
            break;
        case '\\':
        case '\'':
        case '"':
            add_escape_char(lex, c);
            break;
        case 'a': add_escape_value(lex, 7); break;
        case 'b': add_escape_value(lex, 8); break;
        case 'f': add_escape_value(lex, 12); break;
        case 'n': add_escape_value(lex, 10); break;
        case 'r': add_escape_value(lex, 13); break;
        case 't': add_escape_value(lex, 9); break;
        case 'v': add_escape_value(lex, 11); break;
        case 'x':
            if (get_hex(lex, 2, &num)) {
                add_escape_value(lex, num);
            } else {
                lex->tok_kind = KR_TOKEN_INVALID;
            }
            break;
        case 'u':
        case 'U':
            // Bytes have no unicode escapes, so the backslash and the letter stay as text and the
            // digits follow as ordinary characters.
            if (lex->tok_kind == KR_TOKEN_BYTES) {
                add_escape_char(lex, '\\');
                add_escape_char(lex, c);
            } else if (get_hex(lex, c == 'u' ? 4 : 8, &num)) {
                add_escape_value(lex, num);
            } else {
                lex->tok_kind = KR_TOKEN_INVALID;
            }
            break;
        case 'N':
            kr_raise_NotImplementedError(KR_ERROR_TEXT("unicode name escapes"));
        default:
            if (c >= '0' && c <= '7') {
                num = c - '0';
                // Takes at most two more octal digits by looking at chr1, so chr0 ends on the last
                // digit used. "\101" gives 1, 8, 65, and in "\1019" the 9 remains as text.
                for (int i = 0; i < 2 && is_following_odigit(lex); i++) {
                    next_char(lex);
                    num = num * 8 + (lex->chr0 - '0');
                }
                add_escape_value(lex, num);
            } else {
                add_escape_char(lex, '\\');
                add_escape_char(lex, c);
            }
            break;
    }
    // Each case leaves chr0 on the last character it used, and this one step moves past it.
    next_char(lex);
}

// chr0 is on the '{' of an f-string field: moves the field's expression into
// fstring_args and leaves an automatically numbered field in the text.
void parse_fstring_field(kr_lexer_t *lex) {
    next_char(lex);
    // A doubled brace is a literal one. Both characters stay in the text because str.format later
    // reduces them to one.
    if (is_char(lex, '{')) {
        vstr_add_byte(&lex->vstr, '{');
        next_char(lex);
        vstr_add_byte(&lex->vstr, '{');
        return;
    }
    // The parentheses keep each field a single argument: {a, b} becomes (a, b), one tuple, instead
    // of two arguments that would shift the numbering of later fields.
    vstr_add_byte(&lex->fstring_args, '(');
    size_t i = lex->fstring_args.len;
    kr_int_t depth = 0;
    while (!is_end(lex)) {
        // The expression ends at ':' or '}' outside square and curly brackets, so the colon in
        // {x[1:2]} does not end it. A '!' ends it only as !r or !s followed by ':' or '}', which
        // leaves a != b intact. Round brackets and quotes are not tracked.
        if (depth == 0 && (is_char_or(lex, ':', '}') ||
                           (is_char(lex, '!') && is_char_following_or(lex, 'r', 's') &&
                            is_char_following_following_or(lex, ':', '}')))) {
            break;
        }
        if (is_char_or(lex, '[', '{')) {
            depth += 1;
        } else if (is_char_or(lex, ']', '}')) {
            depth -= 1;
        }
        vstr_add_byte(&lex->fstring_args, (uint8_t)lex->chr0);
        next_char(lex);
    }
    vstr_t *args = &lex->fstring_args;
    // The self-documenting form: for {a=} the text receives "a=" ahead of the brace and the
    // argument loses its '=', giving "a={}" with the argument (a).
    if (args->len > i && args->buf[args->len - 1] == '=') {
        vstr_add_strn(&lex->vstr, args->buf + i, args->len - i);
        vstr_cut_tail_bytes(args, 1);
    }
    // Tested after the '=' has been cut, so both {} and {=} count as a field without an
    // expression.
    if (args->len == i) {
        lex->tok_kind = KR_TOKEN_MALFORMED_FSTRING;
    }
    vstr_add_byte(args, ')');
    vstr_add_byte(args, ',');
    // Only the opening brace is added. chr0 is still on the '!', ':' or '}', so the rest of the
    // field is copied by parse_string_literal as normal text: {a:>4} leaves "{:>4}".
    vstr_add_byte(&lex->vstr, '{');
}

// chr0 is on the opening quote: scans one literal into the token text.
void parse_string_literal(kr_lexer_t *lex, bool is_raw, bool is_fstring) {
    uint32_t quote_char = lex->chr0;
    next_char(lex);
    size_t num_quotes = 1;
    // Both following characters must be quotes. For an empty literal "" only the first one is, so
    // num_quotes stays 1 and the loop closes it at once.
    if (lex->chr0 == quote_char && lex->chr1 == quote_char) {
        next_char(lex);
        next_char(lex);
        num_quotes = 3;
    }
    size_t n_closing = 0;
    // The call is opened only once for a run of literals, so several f-strings side by side share
    // one argument list in field order. An f-string without fields still gets an empty call.
    if (is_fstring && lex->fstring_args.len == 0) {
        vstr_add_str(&lex->fstring_args, ".format(");
    }
    while (!is_end(lex) && (num_quotes > 1 || !is_physical_newline(lex)) && n_closing < num_quotes) {
        if (lex->chr0 == quote_char) {
            // Quotes are added to the text before it is known whether they close the literal. In
            // '''a'b''' the quote after a counts 1, b resets the count to 0 and that quote stays
            // as text; the last three are removed by the cut at the end.
            n_closing += 1;
            vstr_add_byte(&lex->vstr, (uint8_t)quote_char);
            next_char(lex);
            continue;
        }
        n_closing = 0;
        if (is_fstring && is_char(lex, '{')) {
            parse_fstring_field(lex);
        } else if (is_char(lex, '\\')) {
            parse_escape(lex, is_raw);
        } else {
            vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
            next_char(lex);
        }
    }
    if (n_closing < num_quotes) {
        lex->tok_kind = KR_TOKEN_LONELY_STRING_OPEN;
    }
    vstr_cut_tail_bytes(&lex->vstr, n_closing);
}

// Splices the collected f-string arguments into the input ahead of the window.
void inject_fstring_args(kr_lexer_t *lex) {
    vstr_add_byte(&lex->fstring_args, ')');
    // With nothing pending the window holds the only copy of three characters already read, so
    // they are saved to be read again. Otherwise those three came from the buffer, and stepping
    // the index back by 3 puts them after the inserted text.
    if (lex->inject_chrs_idx == 0) {
        vstr_add_byte(&lex->inject_chrs, (uint8_t)lex->chr0);
        vstr_add_byte(&lex->inject_chrs, lex->chr1);
        vstr_add_byte(&lex->inject_chrs, lex->chr2);
    } else {
        lex->inject_chrs_idx -= 3;
    }
    // For f"{a}"+b the buffer becomes .format((a),)+b, the window is reloaded with ".fo" and
    // next_char continues from index 3. The parser thus meets a string token followed by ordinary
    // call tokens, and an f-string inside an argument is lexed in the same way when its turn
    // comes.
    vstr_ins_strn(&lex->inject_chrs, lex->inject_chrs_idx, lex->fstring_args.buf, lex->fstring_args.len);
    lex->fstring_args.len = 0;
    const char *p = lex->inject_chrs.buf + lex->inject_chrs_idx;
    lex->chr0 = (uint8_t)p[0];
    lex->chr1 = (uint8_t)p[1];
    lex->chr2 = (uint8_t)p[2];
    lex->inject_chrs_idx += 3;
}

// A run of adjacent literals of one kind becomes one token.
void parse_literal_run(kr_lexer_t *lex) {
    lex->tok_kind = KR_TOKEN_END;
    for (;;) {
        literal_prefix_t p = decode_prefix(lex);
        // KR_TOKEN_END stands for "no literal read yet". The caller has already checked that one
        // starts here, so the first pass always sets a real kind.
        if (lex->tok_kind == KR_TOKEN_END) {
            lex->tok_kind = p.kind;
        } else if (p.kind != lex->tok_kind) {
            // A literal of another kind is left unread and becomes the next token. The same
            // happens after a literal that turned out invalid, as its kind no longer matches.
            break;
        }
        for (uint8_t i = 0; i < p.len; i++) {
            next_char(lex);
        }
        parse_string_literal(lex, p.is_raw, p.is_fstring);
        // Stops at a newline outside brackets, so literals on separate lines join only within
        // brackets or after a backslash.
        skip_whitespace(lex, true);
        if (!is_string_or_bytes(lex)) {
            break;
        }
    }
    if (lex->fstring_args.len != 0) {
        inject_fstring_args(lex);
    }
}

// --- names, numbers, operators ------------------------------------------------------

// Keywords in ascending byte order; entry i is token kind KR_TOKEN_KW_FALSE + i.
const char *const tok_kw[] = {
    "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await", "break", "class", "continue",
    "def", "del", "elif", "else", "except", "finally", "for", "from", "global", "if", "import", "in", "is",
    "lambda", "nonlocal", "not", "or", "pass", "raise", "return", "try", "while", "with", "yield",
};
// Guards the index arithmetic in parse_name: adding a keyword to the table or to the enumeration
// alone fails to compile. It checks the number only; the order has to be kept by hand.
static_assert(KR_ARRAY_SIZE(tok_kw) == KR_TOKEN_KW_YIELD - KR_TOKEN_KW_FALSE + 1);

void parse_name(kr_lexer_t *lex) {
    lex->tok_kind = KR_TOKEN_NAME;
    while (!is_end(lex) && is_tail_of_identifier(lex)) {
        vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
        next_char(lex);
    }
    const char *s = vstr_null_terminated_str(&lex->vstr);
    for (size_t i = 0; i < KR_ARRAY_SIZE(tok_kw); i++) {
        int cmp = std::strcmp(s, tok_kw[i]);
        if (cmp == 0) {
            lex->tok_kind = (kr_token_kind_t)(KR_TOKEN_KW_FALSE + i);
            if (lex->tok_kind == KR_TOKEN_KW___DEBUG__) {
                // __debug__ is never passed on as a token of its own: it reads as True at
                // optimisation level 0 and as False at any other level.
                lex->tok_kind = KR_STATE_VM(kr_optimise_value) == 0 ? KR_TOKEN_KW_TRUE : KR_TOKEN_KW_FALSE;
            }
            break;
        }
        // The table is sorted, so once the name sorts before an entry no later one can match. An
        // entry out of order could make keywords read as plain names.
        if (cmp < 0) {
            break;
        }
    }
}

void parse_number(kr_lexer_t *lex) {
    lex->tok_kind = is_char(lex, '.') ? KR_TOKEN_FLOAT_OR_IMAG : KR_TOKEN_INTEGER;
    // After 0x, 0o or 0b an 'e' is not an exponent. Without this, 0xe+1 would swallow the '+' as
    // an exponent sign instead of giving three tokens.
    bool forced_integer = is_char(lex, '0') && is_following_base_char(lex);
    vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
    next_char(lex);
    while (!is_end(lex)) {
        if (!forced_integer && is_char_or(lex, 'e', 'E')) {
            lex->tok_kind = KR_TOKEN_FLOAT_OR_IMAG;
            vstr_add_byte(&lex->vstr, 'e');
            next_char(lex);
            if (is_char_or(lex, '+', '-')) {
                vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
                next_char(lex);
            }
        } else if (is_letter(lex) || is_digit(lex) || is_char(lex, '.')) {
            if (is_char_or3(lex, '.', 'j', 'J')) {
                lex->tok_kind = KR_TOKEN_FLOAT_OR_IMAG;
            }
            vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
            next_char(lex);
        } else if (is_char(lex, '_')) {
            next_char(lex);
        } else {
            break;
        }
    }
}

// One-character elements open a group; 'e' marks an alternative ending the
// token, 'c' a continuation that may extend it further.
const char tok_enc[] = "()[]{},;~:e=<e=c<e=>e=c>e=*e=c*e=+e=-e=e>&e=|e=/e=c/e=%e=^e=@e==e=!.";
const uint8_t tok_enc_kind[] = {
    KR_TOKEN_DEL_PAREN_OPEN, KR_TOKEN_DEL_PAREN_CLOSE, KR_TOKEN_DEL_BRACKET_OPEN, KR_TOKEN_DEL_BRACKET_CLOSE,
    KR_TOKEN_DEL_BRACE_OPEN, KR_TOKEN_DEL_BRACE_CLOSE, KR_TOKEN_DEL_COMMA, KR_TOKEN_DEL_SEMICOLON,
    KR_TOKEN_OP_TILDE,

    KR_TOKEN_DEL_COLON, KR_TOKEN_OP_ASSIGN,
    KR_TOKEN_OP_LESS, KR_TOKEN_OP_LESS_EQUAL, KR_TOKEN_OP_DBL_LESS, KR_TOKEN_DEL_DBL_LESS_EQUAL,
    KR_TOKEN_OP_MORE, KR_TOKEN_OP_MORE_EQUAL, KR_TOKEN_OP_DBL_MORE, KR_TOKEN_DEL_DBL_MORE_EQUAL,
    KR_TOKEN_OP_STAR, KR_TOKEN_DEL_STAR_EQUAL, KR_TOKEN_OP_DBL_STAR, KR_TOKEN_DEL_DBL_STAR_EQUAL,
    KR_TOKEN_OP_PLUS, KR_TOKEN_DEL_PLUS_EQUAL,
    KR_TOKEN_OP_MINUS, KR_TOKEN_DEL_MINUS_EQUAL, KR_TOKEN_DEL_MINUS_MORE,
    KR_TOKEN_OP_AMPERSAND, KR_TOKEN_DEL_AMPERSAND_EQUAL,
    KR_TOKEN_OP_PIPE, KR_TOKEN_DEL_PIPE_EQUAL,
    KR_TOKEN_OP_SLASH, KR_TOKEN_DEL_SLASH_EQUAL, KR_TOKEN_OP_DBL_SLASH, KR_TOKEN_DEL_DBL_SLASH_EQUAL,
    KR_TOKEN_OP_PERCENT, KR_TOKEN_DEL_PERCENT_EQUAL,
    KR_TOKEN_OP_CARET, KR_TOKEN_DEL_CARET_EQUAL,
    KR_TOKEN_OP_AT, KR_TOKEN_DEL_AT_EQUAL,
    KR_TOKEN_DEL_EQUAL, KR_TOKEN_OP_DBL_EQUAL,
};
// Ties the two tables together: 44 elements, counting each opening character and each 'e' or 'c'
// pair as one, with the closing "!." handled in code and without kinds. A change to either table
// has to update these numbers.
static_assert(sizeof(tok_enc) - 1 == 68 && KR_ARRAY_SIZE(tok_enc_kind) == 44);

void parse_operator(kr_lexer_t *lex) {
    // Find the group whose opening character is chr0.
    const char *t = tok_enc;
    size_t tok_enc_index = 0;
    for (; *t != 0 && (uint8_t)*t != lex->chr0; tok_enc_index++) {
        // A pair counts as one element but takes two characters, so the index keeps step with
        // tok_enc_kind and the character inside a pair is never mistaken for the start of a group.
        t += (*t == 'e' || *t == 'c') ? 2 : 1;
    }
    // The character is consumed before it is judged, so an unknown one gives a single invalid
    // token and the lexer still moves on.
    next_char(lex);
    if (*t == 0) {
        lex->tok_kind = KR_TOKEN_INVALID;
    } else if (*t == '!') {
        if (is_char(lex, '=')) {
            next_char(lex);
            lex->tok_kind = KR_TOKEN_OP_NOT_EQUAL;
        } else {
            lex->tok_kind = KR_TOKEN_INVALID;
        }
    } else if (*t == '.') {
        // The first dot is already consumed, so two more are needed. With only two dots in all,
        // each becomes a period of its own.
        if (is_char_and(lex, '.', '.')) {
            next_char(lex);
            next_char(lex);
            lex->tok_kind = KR_TOKEN_ELLIPSIS;
        } else {
            lex->tok_kind = KR_TOKEN_DEL_PERIOD;
        }
    } else {
        // Walk the two-character elements of the group, taking the longest match.
        t += 1;
        size_t idx = tok_enc_index;
        while (*t == 'e' || *t == 'c') {
            idx += 1;
            // For >>= the group starts at index 15: "e=" at 16 fails, "c>" at 17 matches and goes
            // on, "e=" at 18 matches and ends with KR_TOKEN_DEL_DBL_MORE_EQUAL. For a lone '>' the
            // failed 'c' stops the walk, since the elements behind it extend only ">>".
            bool matched = (uint8_t)t[1] == lex->chr0;
            if (matched) {
                next_char(lex);
                tok_enc_index = idx;
                if (*t == 'e') {
                    break;
                }
            } else if (*t == 'c') {
                break;
            }
            t += 2;
        }
        lex->tok_kind = (kr_token_kind_t)tok_enc_kind[tok_enc_index];
        // The depth kept here is what makes skip_whitespace ignore newlines within brackets, so
        // line ends and indentation carry no meaning there.
        if (lex->tok_kind == KR_TOKEN_DEL_PAREN_OPEN || lex->tok_kind == KR_TOKEN_DEL_BRACKET_OPEN ||
            lex->tok_kind == KR_TOKEN_DEL_BRACE_OPEN) {
            lex->nested_bracket_level += 1;
        } else if (lex->tok_kind == KR_TOKEN_DEL_PAREN_CLOSE || lex->tok_kind == KR_TOKEN_DEL_BRACKET_CLOSE ||
                   lex->tok_kind == KR_TOKEN_DEL_BRACE_CLOSE) {
            lex->nested_bracket_level -= 1;
        }
    }
}

// End of a logical line: measure the next line's indentation.
void parse_newline(kr_lexer_t *lex) {
    // Passes blank lines and comment lines too, so only a line with real content, or the end of
    // input, sets the indentation. At the end column is usually 1, which closes the open blocks
    // before the end token.
    skip_whitespace(lex, false);
    lex->tok_kind = KR_TOKEN_NEWLINE;
    size_t num_spaces = lex->column - 1;
    if (num_spaces == indent_top(lex)) {
        return;
    }
    if (num_spaces > indent_top(lex)) {
        indent_push(lex, num_spaces);
        lex->emit_dent += 1;
        return;
    }
    // With levels 0, 4, 8 and a next line at column 1, two levels are popped and emit_dent becomes
    // -2, so two dedent tokens follow the newline. With levels 0, 8 and a line indented by 4, the
    // pop ends at 0, which is not 4, and the token becomes a mismatch.
    while (num_spaces < indent_top(lex)) {
        indent_pop(lex);
        lex->emit_dent -= 1;
    }
    if (num_spaces != indent_top(lex)) {
        lex->tok_kind = KR_TOKEN_DEDENT_MISMATCH;
    }
}

void lexer_free_on_raise(kr_lexer_t *lex) { kr_lexer_free(lex); }

}  // namespace

void kr_lexer_to_next(kr_lexer_t *lex) {
    lex->vstr.len = 0;
    bool had_physical_newline = skip_whitespace(lex, true);
    lex->tok_line = lex->line;
    lex->tok_column = lex->column;
    // Owed indents and dedents go out first, one per call, while the next real token waits
    // untouched in the window. They therefore always stand between the newline token and the first
    // token of the new line.
    if (lex->emit_dent < 0) {
        lex->tok_kind = KR_TOKEN_DEDENT;
        lex->emit_dent += 1;
    } else if (lex->emit_dent > 0) {
        lex->tok_kind = KR_TOKEN_INDENT;
        lex->emit_dent -= 1;
    } else if (had_physical_newline) {
        parse_newline(lex);
    } else if (is_end(lex)) {
        lex->tok_kind = KR_TOKEN_END;
    } else if (is_string_or_bytes(lex)) {
        parse_literal_run(lex);
    } else if (is_head_of_identifier(lex)) {
        parse_name(lex);
    } else if (is_digit(lex) || (is_char(lex, '.') && is_following_digit(lex))) {
        parse_number(lex);
    } else {
        parse_operator(lex);
    }
}

kr_lexer_t *kr_lexer_new(qstr src_name, kr_reader_t reader) {
    kr_lexer_t *lex = (kr_lexer_t *)m_malloc_maybe(sizeof(kr_lexer_t));
    if (lex == nullptr) {
        // The lexer owns the reader from the moment of the call, so it is closed even when there
        // is no lexer to hold it, and before m_malloc_fail raises.
        reader.close(reader.data);
        m_malloc_fail(sizeof(kr_lexer_t));
    }
    lex->source_name = src_name;
    lex->reader = reader;
    // Whatever raises before the first token is current must not leak the
    // reader (and the file behind it): free the lexer and go on raising.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        lex->line = 1;
        // Filling the window takes three calls of next_char, each adding one, so -2 ends at column
        // 1 when the first source character reaches chr0.
        lex->column = (size_t)-2;
        lex->alloc_indent_level = INDENT_LEVEL_INIT;
        lex->num_indent_level = 1;
        lex->indent_level = m_new(uint16_t, lex->alloc_indent_level);
        lex->indent_level[0] = 0;
        vstr_init(&lex->vstr, TOKEN_TEXT_INIT);
        vstr_init(&lex->inject_chrs, 0);
        vstr_init(&lex->fstring_args, 0);
        next_char(lex);
        next_char(lex);
        next_char(lex);
        kr_lexer_to_next(lex);
        // An indented first token starts the source with an indent token.
        if (lex->tok_column != 1 && lex->tok_kind != KR_TOKEN_NEWLINE) {
            lex->tok_kind = KR_TOKEN_INDENT;
        }
        nlr_pop();
    } else {
        lexer_free_on_raise(lex);
        nlr_jump(nlr.ret_val);
    }
    return lex;
}

kr_lexer_t *kr_lexer_new_from_str_len(qstr src_name, const char *str, size_t len, size_t free_len) {
    kr_reader_t reader;
    kr_reader_new_mem(&reader, (const uint8_t *)str, len, free_len);
    return kr_lexer_new(src_name, reader);
}

// Releases all that the lexer owns, the reader included, so a caller must not close the reader
// again. A null pointer is accepted.
void kr_lexer_free(kr_lexer_t *lex) {
    if (lex == nullptr) {
        return;
    }
    lex->reader.close(lex->reader.data);
    vstr_clear(&lex->vstr);
    vstr_clear(&lex->inject_chrs);
    vstr_clear(&lex->fstring_args);
    m_del(uint16_t, lex->indent_level, lex->alloc_indent_level);
    m_free(lex);
}

// The file is opened before the lexer exists; from then on kr_lexer_new is responsible for closing
// it, on failure too. The file name doubles as the source name.
kr_lexer_t *kr_lexer_new_from_file(qstr filename) {
    kr_reader_t reader;
    kr_reader_new_file(&reader, filename);
    return kr_lexer_new(filename, reader);
}
