// Line editor: what each key does to the buffer and what it sends to the
// terminal, history, auto-indent and UTF-8 assembly; plus the REPL's
// continuation test and name completion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "py/objmodule.h"
#include "py/repl.h"
#include "py/vstr.h"
#include "runtime_fixture.h"
#include "shared/readline/readline.h"

namespace {

// Drives the line editor byte by byte and compares its buffer, terminal output and return code
// with literal expectations. A test passes text and keys to feed, which starts a line with
// readline_init and hands each key to readline_process_char. The editor keeps state of its own
// between lines, such as history and whether a CR just ended one, so the order of feed calls
// within a test matters. The later tests need no editor: they pass whole strings to the REPL's
// continuation check and to name completion, the latter against globals stored beforehand.
const char *ESC = "\x1b";

class Readline : public rt::Env {
protected:
    // The editor gets this buffer's address in readline_init and edits it in place;
    // readline_process_char takes only the key, so the buffer has to stay valid until the last key
    // is fed.
    vstr_t line;
    void SetUp() override {
        rt::Env::SetUp();
        // History outlives a single line, so without this a test could recall lines entered by an
        // earlier one.
        readline_init0();
        vstr_init(&line, 32);
    }
    // Starts a line on [initial] with prompt ">>> ", then feeds [keys]; returns
    // the terminal output after the prompt (and auto-indent), and the result
    // of the last byte in *[ret].
    std::string feed(const std::string &initial, const std::string &keys, int *ret = nullptr) {
        vstr_reset(&line);
        vstr_add_strn(&line, initial.data(), initial.size());
        // Two captures in a row: the first swallows the prompt and any auto-indent, so that
        // expected outputs hold only what the keys caused.
        testing::internal::CaptureStdout();
        readline_init(&line, ">>> ");
        std::string start = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        int r = -1;
        // The unsigned loop variable keeps UTF-8 bytes such as 0xc3 positive where plain char is
        // signed.
        for (unsigned char c : keys) {
            r = readline_process_char(c);
        }
        if (ret) {
            *ret = r;
        }
        return testing::internal::GetCapturedStdout();
    }
    std::string text() { return std::string(line.buf, line.len); }
};

struct KeyCase {
    const char *name;
    std::string initial, keys;
    std::string buffer, output;
    // -1 while the line is still being edited, 0 once Enter ends it, otherwise the code of the
    // control key that ended it, e.g. 3 for Ctrl-C.
    int ret;
};

TEST_F(Readline, KeysChangeBufferAndTerminal) {
    // Outputs are exact byte sequences. In "backspace mid line" the left key sends one \b; the
    // backspace then sends \b to step over the "b", ESC [K to erase to the end, "c" to redraw the
    // tail and \b to return before it. Backspace takes four spaces from an indent of eight but
    // only one from three. An escape sequence is given up at its second digit, so the "~" of ESC
    // [15~ is typed as text.
    const std::vector<KeyCase> cases = {
        {"typing echoes", "", "ab", "ab", "ab", -1},
        {"enter", "", "ab\r", "ab", "ab\r\n", 0},
        {"ctrl-a on empty line", "", "\x01", "", "", 1},
        {"ctrl-b on empty line", "", "\x02", "", "", 2},
        {"ctrl-d on empty line", "", "\x04", "", "", 4},
        {"ctrl-e on empty line", "", "\x05", "", "", 5},
        {"ctrl-c keeps text", "", "ab\x03", "ab", "ab", 3},
        {"ctrl-d with text ignored", "", "a\x04", "a", "a", -1},
        {"ctrl-d after deleting everything", "", "a\x7f\x04", "", "a\b\x1b[K", 4},
        {"backspace mid line", "", "abc" + std::string(ESC) + "[D\b", "ac", "abc\b\b\x1b[Kc\b", -1},
        {"left then insert", "", "ac" + std::string(ESC) + "[Db", "abc", "ac\bbc\b", -1},
        {"home and end", "", "abc\x01\x05", "abc", "abc\b\b\babc", -1},
        {"home by escape forms", "", "ab" + std::string(ESC) + "OH" + ESC + "[1~" + ESC + "[7~" + ESC + "[H",
         "ab", "ab\b\b", -1},
        {"delete at cursor", "", "abc\x01" + std::string(ESC) + "[3~", "bc", "abc\b\b\b\x1b[Kbc\b\b", -1},
        {"lone esc eats ctrl-c", "", std::string(ESC) + "\x03", "", "", -1},
        {"unknown sequence dropped", "", std::string(ESC) + "[Zx", "x", "x", -1},
        {"two-digit sequence", "", std::string(ESC) + "[15~", "~", "~", -1},
        {"backspace removes indent", "", "        \x7f", "    ", "        \b\b\b\b\x1b[K", -1},
        {"backspace three spaces", "", "   \x7f", "  ", "   \b\x1b[K", -1},
        {"tab after space", "", "a \t", "a     ", "a     ", -1},
        {"two-byte character", "", "\xc3\xa9", "\xc3\xa9", "\xc3\xa9", -1},
        {"backspace over two-byte character", "", "\xc3\xa9\x7f", "", "\xc3\xa9\b\x1b[K", -1},
        {"left over two-byte character", "", "\xc3\xa9x" + std::string(ESC) + "[D" + ESC + "[D", "\xc3\xa9x",
         "\xc3\xa9x\b\b", -1},
        {"ctrl-l redraws", "", "ab\x0c", "ab", "ab\x1b[;H\x1b[2J>>> ab", -1},
        {"continuation line keeps earlier text", "x = (\n", "1\r", "x = (\n1", "1\r\n", 0},
    };
    for (const auto &c : cases) {
        int ret;
        std::string out = feed(c.initial, c.keys, &ret);
        EXPECT_EQ(text(), c.buffer) << c.name;
        EXPECT_EQ(out, c.output) << c.name;
        EXPECT_EQ(ret, c.ret) << c.name;
    }
}

// Works only because feed leaves the editor's memory of the last CR alone; a readline_init0
// between the lines could lose it.
TEST_F(Readline, LineEndPairsCountOnce) {
    int ret;
    feed("", "a\r", &ret);
    EXPECT_EQ(ret, 0);
    // The LF of the pair arrives first on the next line and is dropped.
    feed("", "\nb\r", &ret);
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(text(), "b");
    // CR CR ends two lines: the second CR ends an empty line at once.
    feed("", "\r", &ret);
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(text(), "");
}

TEST_F(Readline, CursorMoveCommands) {
    std::string long_text(5, 'x');
    // Five columns already use the counted form, while the moves of up to four columns in the key
    // table are plain backspaces.
    EXPECT_EQ(feed("", long_text + "\x01"), long_text + "\x1b[5D");
    std::string very_long(999, 'y');
    EXPECT_EQ(feed("", very_long + "\x01"), very_long + "\x1b[999D");
    // Past three digits the move still gets there, in steps.
    std::string longest(1000, 'z');
    EXPECT_EQ(feed("", longest + "\x01"), longest + "\x1b[999D\b");
}

TEST_F(Readline, HistoryRecallAndLimits) {
    for (const char *l : {"one\r", "two\r", "two\r"}) {
        feed("", l);
    }
    // "two" entered twice is stored once: Up, Up reaches "one".
    std::string up = std::string(ESC) + "[A", down = std::string(ESC) + "[B";
    feed("", up + up);
    EXPECT_EQ(text(), "one");
    feed("", up + up + up);  // past the oldest: stays
    EXPECT_EQ(text(), "one");
    feed("", up + down);  // back below the newest: empty
    EXPECT_EQ(text(), "");
    // Recall replaces what was typed: back six columns, erase to the end, then print the entry.
    std::string out = feed("", "abcdef" + up);
    EXPECT_EQ(text(), "two");
    EXPECT_EQ(out, "abcdef\x1b[6D\x1b[Ktwo");
    // Nine more lines push the first ones out.
    for (int i = 0; i < 9; i++) {
        feed("", "l" + std::to_string(i) + "\r");
    }
    // Eight entries are kept, l1 to l8: the eighth Up reaches l1 and the ninth stays there.
    feed("", up + up + up + up + up + up + up + up + up);
    EXPECT_EQ(text(), "l1");
    // A new line starts below the newest entry wherever the last one stopped; otherwise Down would
    // show l2 here.
    feed("", down);
    EXPECT_EQ(text(), "");
    readline_init0();
    feed("", up);
    EXPECT_EQ(text(), "");
}

TEST_F(Readline, EmptyLineNotStoredSpacesAre) {
    feed("", "\r");
    feed("", "  \r");
    feed("", std::string(ESC) + "[A");
    EXPECT_EQ(text(), "  ");
}

struct IndentCase {
    const char *before;  // the statement so far, ending in "\n"
    const char *indent;  // what auto-indent adds
};

TEST_F(Readline, AutoIndentFromPreviousLine) {
    // A colon adds four spaces to the previous line's indent, and an indent of six is cut down to
    // four.
    const std::vector<IndentCase> cases = {
        {"if x:\n", "    "},
        {"if x:\n    if y:\n", "        "},
        {"if x:\n    y = 1\n", "    "},
        {"if x:\n      y = 1\n", "    "},
        {"if x:\n    y = 1\n    \n", "    "},
        {"if x:\n    y = 1\n\n    \n", ""},
    };
    for (const auto &c : cases) {
        feed("", "s\r");  // a first line starts a statement (auto-indent on)
        // Done by hand instead of through feed, which throws away the prompt and indent checked
        // here.
        vstr_reset(&line);
        vstr_add_str(&line, c.before);
        testing::internal::CaptureStdout();
        readline_init(&line, "... ");
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, std::string("... ") + c.indent) << c.before;
        EXPECT_EQ(text(), std::string(c.before) + c.indent) << c.before;
    }
}

TEST_F(Readline, SpaceOrTabAfterAutoIndentSwitchesItOff) {
    feed("", "s\r");
    std::string out = feed("if x:\n", " ");
    EXPECT_EQ(text(), "if x:\n ");
    // The typed space replaces the indent of four: three are removed and one is left.
    EXPECT_EQ(out, "\b\b\b");
    feed("if x:\n", "");
    EXPECT_EQ(text(), "if x:\n");  // no indentation: it stays off for the statement
    feed("", "s\r");
    // The tab is absorbed: the four automatic spaces stay and no further four are added.
    feed("if x:\n", "\t");
    EXPECT_EQ(text(), "if x:\n    ");
    // Ctrl-D is no command once auto-indent put spaces on the line.
    int ret;
    feed("", "s\r");
    feed("if x:\n", "\x04", &ret);
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(feed("", "abc"), "abc");
}

// --- continuation test ------------------------------------------------------------------------

struct ContinueCase {
    const char *input;
    // True if the REPL should read another line before running the input.
    bool more;
};

TEST(ReplContinue, QuotesBracketsAndCompoundStatements) {
    // Keywords count only as whole words at the very start, so "iffy", "asyncio" and " if x:" do
    // not continue. A compound statement goes on until the input ends in a newline; a last line of
    // spaces is not enough. An unclosed single quote outweighs an open bracket: "f(" continues but
    // "f('abc" does not, and the apostrophe in "# it's" counts as such a quote.
    const std::vector<ContinueCase> cases = {
        {"", false},
        {"x = [1, (2)]", false},
        {"if x:", true},
        {"if x:\n    y", true},
        {"if x:\n    y\n", false},
        {"if(x): f()", true},
        {"iffy = 1", false},
        {"asyncio.run()", false},
        {"for", true},
        {"async def f():", true},
        {" if x:", false},
        {"else:", false},
        {"@deco", true},
        {"@deco\n", false},
        {"if x:\n    ", true},
        {"f(", true},
        {"f(\n)", false},
        {")", false},
        {"(]", true},
        {"s = ')'", false},
        {"s = '''abc", true},
        {"s = '''abc\n'''", false},
        {"s = \"\"\"a '''", true},
        {"s = 'a\\'b'", false},
        {"s = 'a\\\\'", false},
        {"x = 1 \\", true},
        {"x = 1  # it's", false},
        {"f(  # it's", false},
        {"f('abc", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(kr_repl_continue_with_input(c.input), c.more) << c.input;
    }
}

// --- name completion -----------------------------------------------------------------------

class Complete : public rt::Env {
protected:
    // What the latest complete call printed; each call overwrites it.
    std::string listing;
    // Completes [text]; returns the inserted text or "<list>" / "".
    std::string complete(const std::string &text) {
        const char *compl_str = nullptr;
        testing::internal::CaptureStdout();
        size_t n = kr_repl_autocomplete(text.data(), text.size(), &kr_plat_print, &compl_str);
        listing = testing::internal::GetCapturedStdout();
        // (size_t)-1 means candidates were printed and nothing is to be inserted; 0 means there is
        // nothing to add, and compl_str is then not read.
        if (n == (size_t)-1) {
            return "<list>";
        }
        return n == 0 ? "" : std::string(compl_str, n);
    }
    void global(const char *name, kr_obj_t value) { kr_store_global(qstr_from_str(name), value); }
};

TEST_F(Complete, GlobalsModulesAndImport) {
    global("zebra_one", KR_OBJ_NEW_SMALL_INT(1));
    global("zebra_two", KR_OBJ_NEW_SMALL_INT(2));
    global("sysmod", kr_module_get_builtin(KR_QSTR_sys, false));
    // Only the last name is completed, up to what all matches share: "zeb" grows to "zebra_". From
    // there the two names differ, so the next call lists them.
    EXPECT_EQ(complete("x = zeb"), "ra_");
    EXPECT_EQ(complete("zebra_"), "<list>");
    EXPECT_EQ(listing, "\r\nzebra_one       zebra_two\r\n");
    EXPECT_EQ(complete("zebra_o"), "ne");
    EXPECT_EQ(complete("zebra_one"), "");
    EXPECT_EQ(complete("sysmod.pat"), "h");
    EXPECT_EQ(complete("nosuch.pat"), "");
    EXPECT_EQ(complete("sysmod.nosuchattr_xyz.a"), "");
    EXPECT_EQ(complete("imp"), "ort ");
    EXPECT_EQ(complete("import sy"), "s");
}

TEST_F(Complete, ListingLayout) {
    global("qqaaa", KR_OBJ_NEW_SMALL_INT(1));
    global("qqbbbbbb", KR_OBJ_NEW_SMALL_INT(1));
    global("qqc", KR_OBJ_NEW_SMALL_INT(1));
    EXPECT_EQ(complete("qq"), "<list>");
    // Columns are 16 wide: "qqaaa" gets 11 spaces, "qqbbbbbb" gets 8, and the last name none.
    EXPECT_EQ(listing, "\r\nqqaaa           qqbbbbbb        qqc\r\n");
}

}  // namespace
