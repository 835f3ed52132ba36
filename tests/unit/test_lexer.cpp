// The lexer: token streams of source snippets, indentation, literals and the
// f-string rewrite, numbers, and freeing of the reader on every path.
#include <string>
#include <vector>

#include "py/lexer.h"
#include "runtime_fixture.h"

namespace {

// Checks a lexer by running short source strings through it and comparing the kinds, texts and
// positions of the resulting tokens with fixed tables. Most tests go through lex_all, which drains
// a lexer into Tok records that stay usable after the lexer is freed; kinds reduces those records
// to their kinds. The f-string test also rebuilds the call text from the tokens after the string.
// The last test supplies its own reader callbacks and counts the closes, both for a normal free
// and for an exception during construction.
struct Tok {
    kr_token_kind_t kind;
    std::string text;
    size_t line, column;
};

// Tokens of [src] up to and including the end token.
std::vector<Tok> lex_all(const std::string &src) {
    std::vector<Tok> out;
    // Construction already reads the first token, so the loop records the current token before it
    // advances.
    kr_lexer_t *lex = kr_lexer_new_from_str_len(KR_QSTR__lt_string_gt_, src.data(), src.size(), 0);
    for (;;) {
        // The text is copied by length before the lexer moves on, so a zero byte inside a literal
        // survives.
        out.push_back({lex->tok_kind, std::string(lex->vstr.buf, lex->vstr.len), lex->tok_line, lex->tok_column});
        // The size limit stops a lexer that never reaches its end token: the loop gives up at 201
        // entries, and the last one is then not an end token.
        if (lex->tok_kind == KR_TOKEN_END || out.size() > 200) {
            break;
        }
        kr_lexer_to_next(lex);
    }
    kr_lexer_free(lex);
    return out;
}

std::vector<kr_token_kind_t> kinds(const std::string &src) {
    std::vector<kr_token_kind_t> k;
    for (const auto &t : lex_all(src)) {
        k.push_back(t.kind);
    }
    return k;
}

class Lexer : public rt::Env {};

TEST_F(Lexer, PositionsOfASimpleLine) {
    auto t = lex_all("x = 1\n");
    // A fatal check, because the lines below index five entries.
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0].kind, KR_TOKEN_NAME);
    EXPECT_EQ(t[0].text, "x");
    EXPECT_EQ(t[0].column, 1u);
    EXPECT_EQ(t[1].kind, KR_TOKEN_DEL_EQUAL);
    EXPECT_EQ(t[1].column, 3u);
    EXPECT_EQ(t[2].kind, KR_TOKEN_INTEGER);
    EXPECT_EQ(t[2].column, 5u);
    EXPECT_EQ(t[3].kind, KR_TOKEN_NEWLINE);
    EXPECT_EQ(t[3].column, 6u);
    EXPECT_EQ(t[4].kind, KR_TOKEN_END);
    EXPECT_EQ(t[4].line, 2u);
    EXPECT_EQ(t[4].column, 1u);
}

TEST_F(Lexer, TokenStreams) {
    using K = std::vector<kr_token_kind_t>;
    // A missing final newline is supplied, except in "(1", where the open bracket suppresses it.
    // CR LF and a lone CR each give one newline. A tab reaches the same level as eight spaces, so
    // "\tb" followed by eight blanks and c stays in one block. Falling back to column 2 from an
    // indent of 4 matches no outer level: the mismatch token takes the place of the newline, and a
    // dedent follows. An upper-case B is no bytes prefix, and str and bytes neighbours are not
    // joined.
    struct Case {
        const char *src;
        K want;
    } cases[] = {
        {"", {KR_TOKEN_END}},
        {"x", {KR_TOKEN_NAME, KR_TOKEN_NEWLINE, KR_TOKEN_END}},
        {"x\r\ny\r", {KR_TOKEN_NAME, KR_TOKEN_NEWLINE, KR_TOKEN_NAME, KR_TOKEN_NEWLINE, KR_TOKEN_END}},
        {"if x:\n    y\n",
         {KR_TOKEN_KW_IF, KR_TOKEN_NAME, KR_TOKEN_DEL_COLON, KR_TOKEN_NEWLINE, KR_TOKEN_INDENT, KR_TOKEN_NAME,
          KR_TOKEN_NEWLINE, KR_TOKEN_DEDENT, KR_TOKEN_END}},
        {"if a:\n    if b:\n        c\nd\n",
         {KR_TOKEN_KW_IF, KR_TOKEN_NAME, KR_TOKEN_DEL_COLON, KR_TOKEN_NEWLINE, KR_TOKEN_INDENT, KR_TOKEN_KW_IF,
          KR_TOKEN_NAME, KR_TOKEN_DEL_COLON, KR_TOKEN_NEWLINE, KR_TOKEN_INDENT, KR_TOKEN_NAME, KR_TOKEN_NEWLINE,
          KR_TOKEN_DEDENT, KR_TOKEN_DEDENT, KR_TOKEN_NAME, KR_TOKEN_NEWLINE, KR_TOKEN_END}},
        {"if a:\n    b\n  c\n",
         {KR_TOKEN_KW_IF, KR_TOKEN_NAME, KR_TOKEN_DEL_COLON, KR_TOKEN_NEWLINE, KR_TOKEN_INDENT, KR_TOKEN_NAME,
          KR_TOKEN_DEDENT_MISMATCH, KR_TOKEN_DEDENT, KR_TOKEN_NAME, KR_TOKEN_NEWLINE, KR_TOKEN_END}},
        {"if a:\n\tb\n        c\n",
         {KR_TOKEN_KW_IF, KR_TOKEN_NAME, KR_TOKEN_DEL_COLON, KR_TOKEN_NEWLINE, KR_TOKEN_INDENT, KR_TOKEN_NAME,
          KR_TOKEN_NEWLINE, KR_TOKEN_NAME, KR_TOKEN_NEWLINE, KR_TOKEN_DEDENT, KR_TOKEN_END}},
        {"(1,\n   2\n# c\n)", {KR_TOKEN_DEL_PAREN_OPEN, KR_TOKEN_INTEGER, KR_TOKEN_DEL_COMMA, KR_TOKEN_INTEGER,
                                 KR_TOKEN_DEL_PAREN_CLOSE, KR_TOKEN_NEWLINE, KR_TOKEN_END}},
        {"(1", {KR_TOKEN_DEL_PAREN_OPEN, KR_TOKEN_INTEGER, KR_TOKEN_END}},
        {"a \\\n b", {KR_TOKEN_NAME, KR_TOKEN_NAME, KR_TOKEN_NEWLINE, KR_TOKEN_END}},
        {"a \\ b", {KR_TOKEN_NAME, KR_TOKEN_INVALID, KR_TOKEN_NAME, KR_TOKEN_NEWLINE, KR_TOKEN_END}},
        // An indented first token is replaced by an indent token; the stack stays.
        {"  x", {KR_TOKEN_INDENT, KR_TOKEN_NEWLINE, KR_TOKEN_END}},
        {"# c\nx", {KR_TOKEN_NEWLINE, KR_TOKEN_NAME, KR_TOKEN_NEWLINE, KR_TOKEN_END}},
        {"None none __debug__ async",
         {KR_TOKEN_KW_NONE, KR_TOKEN_NAME, KR_TOKEN_KW_TRUE, KR_TOKEN_KW_ASYNC, KR_TOKEN_NEWLINE, KR_TOKEN_END}},
        {"**= <<= <> .. ... -> := !",
         {KR_TOKEN_DEL_DBL_STAR_EQUAL, KR_TOKEN_DEL_DBL_LESS_EQUAL, KR_TOKEN_OP_LESS, KR_TOKEN_OP_MORE,
          KR_TOKEN_DEL_PERIOD, KR_TOKEN_DEL_PERIOD, KR_TOKEN_ELLIPSIS, KR_TOKEN_DEL_MINUS_MORE, KR_TOKEN_OP_ASSIGN,
          KR_TOKEN_INVALID, KR_TOKEN_NEWLINE, KR_TOKEN_END}},
        {"$ ?", {KR_TOKEN_INVALID, KR_TOKEN_INVALID, KR_TOKEN_NEWLINE, KR_TOKEN_END}},
        {"B'x'", {KR_TOKEN_NAME, KR_TOKEN_STRING, KR_TOKEN_NEWLINE, KR_TOKEN_END}},
        {"'a' b'c'", {KR_TOKEN_STRING, KR_TOKEN_BYTES, KR_TOKEN_NEWLINE, KR_TOKEN_END}},
        {"1-5", {KR_TOKEN_INTEGER, KR_TOKEN_OP_MINUS, KR_TOKEN_INTEGER, KR_TOKEN_NEWLINE, KR_TOKEN_END}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.src);
        EXPECT_EQ(kinds(c.src), c.want);
    }
}

TEST_F(Lexer, NulByteIsNotTheEnd) {
    // The explicit length 3 is needed, since building the string from a plain char pointer would
    // stop at the zero byte.
    std::string src("a\0b", 3);
    EXPECT_EQ(kinds(src), (std::vector<kr_token_kind_t>{KR_TOKEN_NAME, KR_TOKEN_INVALID, KR_TOKEN_NAME,
                                                         KR_TOKEN_NEWLINE, KR_TOKEN_END}));
}

TEST_F(Lexer, NumberTexts) {
    // Underscores are dropped and a decimal exponent letter is lowered, but the E in 0x1E is a hex
    // digit and keeps its case. The minus in 1e-5 belongs to the number, unlike the one in 1-5.
    // "1abc" stays a single integer token, so the lexer does not reject bad digits here.
    struct Case {
        const char *src;
        kr_token_kind_t kind;
        const char *text;
    } cases[] = {
        {"1_000", KR_TOKEN_INTEGER, "1000"},  {"1E5", KR_TOKEN_FLOAT_OR_IMAG, "1e5"},
        {"1e-5", KR_TOKEN_FLOAT_OR_IMAG, "1e-5"}, {"0x1E", KR_TOKEN_INTEGER, "0x1E"},
        {"2j", KR_TOKEN_FLOAT_OR_IMAG, "2j"},  {".5", KR_TOKEN_FLOAT_OR_IMAG, ".5"},
        {"5.", KR_TOKEN_FLOAT_OR_IMAG, "5."},  {"1abc", KR_TOKEN_INTEGER, "1abc"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.src);
        auto t = lex_all(c.src);
        EXPECT_EQ(t[0].kind, c.kind);
        EXPECT_EQ(t[0].text, c.text);
    }
}

TEST_F(Lexer, LiteralTexts) {
    struct Case {
        const char *src;
        kr_token_kind_t kind;
        // A std::string rather than a char pointer, so that the row for '\0' can expect a text of
        // one zero byte.
        std::string text;
    } cases[] = {
        {"''", KR_TOKEN_STRING, ""},
        {"''''''", KR_TOKEN_STRING, ""},
        {"'a' \"b\"", KR_TOKEN_STRING, "ab"},
        {"'\\u00e9'", KR_TOKEN_STRING, "\xc3\xa9"},
        {"'\\xe9'", KR_TOKEN_STRING, "\xc3\xa9"},
        {"b'\\xe9'", KR_TOKEN_BYTES, "\xe9"},
        {"b'\\u00e9'", KR_TOKEN_BYTES, "\\u00e9"},
        {"'\\U0010FFFF'", KR_TOKEN_STRING, "\xf4\x8f\xbf\xbf"},
        {"'\\U00110000'", KR_TOKEN_INVALID, ""},
        {"'\\x4g'", KR_TOKEN_INVALID, ""},
        {"'\\101'", KR_TOKEN_STRING, "A"},
        {"'\\1014'", KR_TOKEN_STRING, "A4"},
        {"'\\400'", KR_TOKEN_STRING, "\xc4\x80"},
        {"b'\\377'", KR_TOKEN_BYTES, "\xff"},
        {"b'\\400'", KR_TOKEN_INVALID, ""},
        {"'\\0'", KR_TOKEN_STRING, std::string("\0", 1)},
        {"'\\q'", KR_TOKEN_STRING, "\\q"},
        {"'ab\\\ncd'", KR_TOKEN_STRING, "abcd"},
        {"r'\\''", KR_TOKEN_STRING, "\\'"},
        {"'abc", KR_TOKEN_LONELY_STRING_OPEN, "abc"},
        {"b'\xc3\xa9'", KR_TOKEN_BYTES, "\xc3\xa9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.src);
        auto t = lex_all(c.src);
        EXPECT_EQ(t[0].kind, c.kind);
        // For the other kinds only the kind is compared, so the text in those rows has no effect.
        if (c.kind == KR_TOKEN_STRING || c.kind == KR_TOKEN_BYTES) {
            EXPECT_EQ(t[0].text, c.text);
        }
    }
}

// The f-string rewrite: the template text, then the spliced .format( call.
TEST_F(Lexer, FStringRewrite) {
    // Each field's expression moves out of the template into its own parentheses with a trailing
    // comma, and nested fields follow their outer one: {b!r:>{w}} leaves {!r:>{}} and adds
    // (b),(w),. The = form also writes "x=" into the template. Doubled braces stay doubled,
    // because format itself collapses them.
    struct Case {
        const char *src;
        const char *text;
        const char *injected;
    } cases[] = {
        {"f'a{b!r:>{w}}c'", "a{!r:>{}}c", ".format((b),(w),)"},
        {"f'{x=}'", "x={}", ".format((x),)"},
        {"f'{x=:>8}'", "x={:>8}", ".format((x),)"},
        {"f'{{a}} {d[\"n\"]}'", "{{a}} {}", ".format((d[\"n\"]),)"},
        {"f'{a:{w}.{p}}'", "{:{}.{}}", ".format((a),(w),(p),)"},
        {"f'x' 'y' f'{z}'", "xy{}", ".format((z),)"},
        {"f'plain'", "plain", ".format()"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.src);
        auto t = lex_all(c.src);
        // Later tokens mean nothing if the first is not a string, so a failure here ends the whole
        // test, including the remaining rows.
        ASSERT_EQ(t[0].kind, KR_TOKEN_STRING);
        EXPECT_EQ(t[0].text, c.text);
        // Rebuild the injected text from the tokens that follow the string.
        std::string rebuilt;
        for (size_t i = 1; i < t.size() && t[i].kind != KR_TOKEN_NEWLINE; i++) {
            switch (t[i].kind) {
                case KR_TOKEN_DEL_PERIOD: rebuilt += "."; break;
                case KR_TOKEN_DEL_PAREN_OPEN: rebuilt += "("; break;
                case KR_TOKEN_DEL_PAREN_CLOSE: rebuilt += ")"; break;
                case KR_TOKEN_DEL_COMMA: rebuilt += ","; break;
                case KR_TOKEN_DEL_BRACKET_OPEN: rebuilt += "["; break;
                case KR_TOKEN_DEL_BRACKET_CLOSE: rebuilt += "]"; break;
                // The token holds the decoded text without its quotes, so they are put back to
                // match the d["n"] row.
                case KR_TOKEN_STRING: rebuilt += "\"" + t[i].text + "\""; break;
                default: rebuilt += t[i].text; break;
            }
        }
        EXPECT_EQ(rebuilt, c.injected);
    }
}

TEST_F(Lexer, MalformedFString) {
    for (const char *src : {"f'{}'", "f'{:>4}'", "f'{!r}'", "f'{=}'"}) {
        SCOPED_TRACE(src);
        EXPECT_EQ(lex_all(src)[0].kind, KR_TOKEN_MALFORMED_FSTRING);
    }
    // An empty field followed by \q reports the invalid kind rather than the malformed one,
    // although a plain string keeps \q as text.
    EXPECT_EQ(lex_all("f'{}\\q'")[0].kind, KR_TOKEN_INVALID);
}

// A reader that counts its close calls and raises on its first byte when asked.
struct CountingReader {
    int closes = 0;
    bool raise_first = false;
    const char *src = "x = 1\n";
    size_t pos = 0;
};
kr_uint_t counting_readbyte(void *data) {
    auto *r = static_cast<CountingReader *>(data);
    if (r->raise_first) {
        kr_raise_ValueError(KR_ERROR_TEXT("invalid syntax for number"));
    }
    // The cast keeps bytes above 127 from turning negative. At the terminator pos does not move,
    // so further reads go on returning the end marker.
    return r->src[r->pos] ? (uint8_t)r->src[r->pos++] : KR_READER_EOF;
}
void counting_close(void *data) { static_cast<CountingReader *>(data)->closes++; }

TEST_F(Lexer, ReaderClosedOnEveryPath) {
    // Static storage lets the lambda below use r without a capture. It also outlives a single run
    // of the test, hence the full reset before each part.
    static CountingReader r;
    r = CountingReader{};
    kr_lexer_t *lex = kr_lexer_new(KR_QSTR__lt_string_gt_, kr_reader_t{&r, counting_readbyte, counting_close});
    // Only the first token has been read by now, so this covers freeing a lexer with input left
    // over.
    kr_lexer_free(lex);
    EXPECT_EQ(r.closes, 1);

    r = CountingReader{};
    r.raise_first = true;
    // The exception leaves kr_lexer_new before the caller gets a pointer to free, so the single
    // close counted below has to come from the constructor's own cleanup.
    kr_obj_t exc = rt::catch_exc([](void *) {
        kr_lexer_new(KR_QSTR__lt_string_gt_, kr_reader_t{&r, counting_readbyte, counting_close});
    });
    // Shows that the raise really happened; otherwise the close count would say nothing about the
    // failure path.
    EXPECT_NE(exc, KR_OBJ_NULL);
    EXPECT_EQ(r.closes, 1);

    // A \N escape raises while the first token is read.
    kr_obj_t exc2 = rt::catch_exc([](void *) {
        const char *src = "'\\N{BULLET}'";
        kr_lexer_new_from_str_len(KR_QSTR__lt_string_gt_, src, strlen(src), 0);
    });
    EXPECT_EQ(rt::message_of(exc2), "unicode name escapes");
}

}  // namespace
