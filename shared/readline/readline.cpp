// The console line editor. Every byte changes the buffer and sets a few redraw
// values; one final step moves the cursor and updates the terminal, so that
// only the text from the cursor on is ever re-sent.
#include "shared/readline/readline.h"

#include <cstdio>
#include <cstring>

#include "py/scheduler.h"
#include "rtos/host.h"
#include "shared/runtime/stdout_helpers.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/serial.h"
#include "py/krprint.h"
#include "py/krstate.h"
#include "py/misc.h"
#include "py/repl.h"
#include "py/unicode.h"

namespace {

// Escape-sequence states.
enum { ESEQ_NONE, ESEQ_ESC, ESEQ_ESC_BRACKET, ESEQ_ESC_BRACKET_DIGIT, ESEQ_ESC_O };

// Bits of auto_indent_state.
constexpr uint8_t AUTO_INDENT_ENABLED = 0x01;
// Set while the line ends in indentation that readline_auto_indent has just added; final_step
// clears it, so it matters only to the next key handled.
constexpr uint8_t AUTO_INDENT_JUST_ADDED = 0x02;

constexpr int CHAR_CTRL_L = 12;
constexpr int CHAR_ESC = 27;
constexpr int CHAR_BACKSPACE = 8;
constexpr int CHAR_DEL = 127;
constexpr int CHAR_TAB = 9;

// The indentation unit that Tab, Backspace and auto-indent work with.
constexpr const char *INDENT = "    ";
constexpr size_t INDENT_LEN = 4;

// Longest cursor move that single backspace bytes are used for.
constexpr unsigned MAX_BACKSPACE_MOVE = 4;
// Longest cursor move one "ESC [ n D" command carries (three digits).
constexpr unsigned MAX_CSI_MOVE = 999;

// The state of the edit in progress, kept between bytes. Positions are byte offsets into
// line->buf, and the cursor stays between orig_line_len and line->len. The buffer and the prompt
// belong to the caller and must outlive the edit.
struct readline_t {
    vstr_t *line;
    // Bytes the buffer held when the edit began, such as earlier lines of a statement; no key
    // moves into them or deletes them.
    size_t orig_line_len;
    int escape_seq;
    // Index into the history, 0 being the newest entry; -1 stands for the line being typed.
    int hist_cur;
    size_t cursor_pos;
    // Continuation bytes already stored for a character still arriving; the cursor stays on its
    // lead byte until the last one is in.
    uint8_t utf8_cont_chars;
    char escape_seq_buf[1];
    // Not reset by readline_init, so the LF of a CR LF pair is still recognised when it arrives
    // after the CR has ended the previous line.
    char last_nl;
    uint8_t auto_indent_state;
    const char *prompt;
};

readline_t rl;

void tx_str(const char *s) { kr_hal_stdout_tx_str(s); }

// Moves the terminal cursor [pos] columns left: backspaces for short moves,
// ESC [ n D for longer ones (repeated for moves beyond three digits).
void kr_hal_move_cursor_back(unsigned pos) {
    // A move of 2500 columns goes out as 999, 999 and 502; the inner call never loops, since 999
    // is not above the limit.
    while (pos > MAX_CSI_MOVE) {
        kr_hal_move_cursor_back(MAX_CSI_MOVE);
        pos -= MAX_CSI_MOVE;
    }
    if (pos <= MAX_BACKSPACE_MOVE) {
        kr_hal_stdout_tx_strn("\b\b\b\b", pos);
        return;
    }
    // Six bytes just hold the longest command: ESC, "[", three digits and a terminating null,
    // whose place the final "D" then takes.
    char vt100_command[6];
    int n = std::snprintf(vt100_command, sizeof(vt100_command), "\x1b[%u", pos);
    if (n < 0 || n >= (int)sizeof(vt100_command)) {
        return;
    }
    vt100_command[n] = 'D';
    kr_hal_stdout_tx_strn(vt100_command, (size_t)n + 1);
}

void kr_hal_erase_line_from_cursor(unsigned n_chars_to_erase) {
    (void)n_chars_to_erase;
    // The command clears to the end of the terminal line, so the count is not needed.
    tx_str("\x1b[K");
}

// Gives null when memory runs out, so that a failed history copy does not disturb the edit.
char *str_dup_maybe(const char *str) {
    size_t len = std::strlen(str);
    char *s2 = (char *)m_malloc_maybe(len + 1);
    if (s2 == nullptr) {
        return nullptr;
    }
    std::memcpy(s2, str, len + 1);
    return s2;
}

// Turns byte distances into columns: a character takes one column however many bytes it has, so
// columns are bytes less continuation bytes.
size_t count_cont_bytes(const char *start, const char *end) {
    size_t count = 0;
    for (const char *p = start; p < end; p++) {
        count += utf8_is_cont((byte)*p);
    }
    return count;
}

// Continuation bytes that a lead byte announces.
size_t cont_need(byte lead) {
    if (lead >= 0xC0 && lead <= 0xDF) {
        return 1;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 2;
    }
    if (lead >= 0xF0 && lead <= 0xF7) {
        return 3;
    }
    // ASCII and a lone continuation byte need nothing more, so do_insert shows them at once.
    return 0;
}

// A CR or LF ends the line unless it is the second byte of a CR LF or LF CR pair.
bool process_nl(int c) {
    if (c != '\r' && c != '\n') {
        rl.last_nl = 0;
        return false;
    }
    // For CR LF, the CR ends the line and is remembered; the LF differs from it, so it is
    // swallowed and the memory cleared. CR CR ends two lines.
    if (rl.last_nl == 0 || rl.last_nl == c) {
        rl.last_nl = (char)c;
        return true;
    }
    rl.last_nl = 0;
    return false;
}

size_t line_chars(vstr_t *line) { return utf8_charlen((const byte *)line->buf, line->len); }

// Per-call redraw values set by the key handlers, applied by the final step.
struct redraw_t {
    // Characters in the whole buffer before the key acted; final_step compares with it to see
    // whether old text must be erased.
    size_t last_line_len;
    // How many of the step_back bytes are continuation bytes, which take no column.
    size_t cont_chars = 0;
    size_t step_back = 0;
    // Bytes to advance, counted from the cursor after step_back has been applied.
    size_t step_forward = 0;
    bool from_cursor = false;
};

void do_home(redraw_t *r) {
    r->cont_chars = count_cont_bytes(rl.line->buf + rl.orig_line_len, rl.line->buf + rl.cursor_pos);
    r->step_back = rl.cursor_pos - rl.orig_line_len;
}

void do_end(redraw_t *r) { r->step_forward = rl.line->len - rl.cursor_pos; }

void do_backspace(redraw_t *r) {
    if (rl.cursor_pos <= rl.orig_line_len) {
        return;
    }
    const char *text = rl.line->buf + rl.orig_line_len;
    size_t before = rl.cursor_pos - rl.orig_line_len;
    size_t nspace = 1;
    // A whole indentation unit goes only when everything before the cursor is spaces: six spaces
    // become two, while "x" followed by four spaces loses one.
    if (before >= INDENT_LEN) {
        nspace = INDENT_LEN;
        for (size_t i = 0; i < before; i++) {
            if (text[i] != ' ') {
                nspace = 1;
                break;
            }
        }
    }
    // Widens the cut to the lead byte. For a two-byte character nspace becomes 2 and cont_chars 1,
    // so the terminal cursor moves one column.
    while (rl.cursor_pos - nspace > rl.orig_line_len && utf8_is_cont((byte)rl.line->buf[rl.cursor_pos - nspace])) {
        nspace++;
        r->cont_chars++;
    }
    vstr_cut_out_bytes(rl.line, rl.cursor_pos - nspace, nspace);
    r->step_back = nspace;
    r->from_cursor = true;
}

void do_tab(redraw_t *r) {
    const char *compl_str = nullptr;
    size_t compl_len;
    // Looks at the whole buffer, so the newline that ends an earlier line counts as space and Tab
    // indents at the start of a continuation line.
    if (rl.line->len > 0 && rl.cursor_pos > 0 && unichar_isspace((byte)rl.line->buf[rl.cursor_pos - 1])) {
        compl_str = INDENT;
        compl_len = INDENT_LEN;
    } else {
        compl_len = kr_repl_autocomplete(rl.line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len,
                                         &kr_plat_print, &compl_str);
    }
    if (compl_len == 0) {
        return;
    }
    if (compl_len == (size_t)-1) {
        // The candidates were listed below the line: draw the line again.
        tx_str(rl.prompt);
        kr_hal_stdout_tx_strn(rl.line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len);
        r->from_cursor = true;
        return;
    }
    // The cursor stays put during the insertion; final_step moves it past the new text after
    // drawing.
    for (size_t i = 0; i < compl_len; i++) {
        vstr_ins_byte(rl.line, rl.cursor_pos + i, (byte)compl_str[i]);
    }
    r->step_forward = compl_len;
    r->from_cursor = true;
}

void do_insert(int c, redraw_t *r) {
    byte lcp;
    if (utf8_is_cont((byte)c)) {
        // A continuation byte with no pending lead byte at the cursor counts
        // as a character of its own.
        if (rl.cursor_pos + rl.utf8_cont_chars >= rl.line->len) {
            rl.utf8_cont_chars = 0;
            lcp = (byte)c;
        } else {
            rl.utf8_cont_chars++;
            lcp = (byte)rl.line->buf[rl.cursor_pos];
        }
    } else {
        rl.utf8_cont_chars = 0;
        lcp = (byte)c;
    }
    vstr_ins_byte(rl.line, rl.cursor_pos + rl.utf8_cont_chars, (byte)c);
    // Nothing is drawn until the character is complete. For C3 A9, the C3 needs one more byte and
    // is only stored; the A9 makes the count 1, and both bytes are sent together.
    if (cont_need(lcp) == rl.utf8_cont_chars) {
        r->step_forward = rl.utf8_cont_chars + 1;
        r->from_cursor = true;
        rl.utf8_cont_chars = 0;
    }
}

// Replaces the editable text by history entry [hist_cur] (none when -1).
void show_history(redraw_t *r) {
    // Must be counted before the cut below, while the old text is still in the buffer. Text typed
    // before browsing the history is not saved.
    r->cont_chars = count_cont_bytes(rl.line->buf + rl.orig_line_len, rl.line->buf + rl.cursor_pos);
    vstr_cut_tail_bytes(rl.line, rl.line->len - rl.orig_line_len);
    if (rl.hist_cur >= 0) {
        vstr_add_str(rl.line, KR_STATE_VM(readline_hist)[rl.hist_cur]);
    }
    r->step_back = rl.cursor_pos - rl.orig_line_len;
    r->step_forward = rl.line->len - rl.orig_line_len;
    r->from_cursor = true;
}

void do_older(redraw_t *r) {
    // Slots fill from index 0, so the first null one marks the end of the history.
    if (rl.hist_cur + 1 < KR_READLINE_HIST_SIZE && KR_STATE_VM(readline_hist)[rl.hist_cur + 1] != nullptr) {
        rl.hist_cur++;
        show_history(r);
    }
}

void do_newer(redraw_t *r) {
    if (rl.hist_cur >= 0) {
        rl.hist_cur--;
        show_history(r);
    }
}

void do_left(redraw_t *r) {
    if (rl.cursor_pos <= rl.orig_line_len) {
        return;
    }
    r->step_back = 1;
    while (rl.cursor_pos - r->step_back > rl.orig_line_len &&
           utf8_is_cont((byte)rl.line->buf[rl.cursor_pos - r->step_back])) {
        r->step_back++;
        r->cont_chars++;
    }
}

// Byte length of the character at the cursor, its first byte included; callers check first that
// the cursor is not at the end.
size_t cont_after_cursor() {
    size_t n = 1;
    while (rl.cursor_pos + n < rl.line->len && utf8_is_cont((byte)rl.line->buf[rl.cursor_pos + n])) {
        n++;
    }
    return n;
}

void do_right(redraw_t *r) {
    if (rl.cursor_pos < rl.line->len) {
        r->step_forward = cont_after_cursor();
    }
}

void do_delete(redraw_t *r) {
    if (rl.cursor_pos < rl.line->len) {
        vstr_cut_out_bytes(rl.line, rl.cursor_pos, cont_after_cursor());
        r->from_cursor = true;
    }
}

// One byte of an escape sequence; the state machine of the arrow, Home, End
// and Delete keys.
void process_escape(int c, redraw_t *r) {
    switch (rl.escape_seq) {
        case ESEQ_ESC:
            rl.escape_seq = c == '[' ? ESEQ_ESC_BRACKET : c == 'O' ? ESEQ_ESC_O : ESEQ_NONE;
            return;
        case ESEQ_ESC_BRACKET:
            // Reset first, so that an unknown byte ends the sequence and is dropped.
            rl.escape_seq = ESEQ_NONE;
            if (c >= '0' && c <= '9') {
                rl.escape_seq_buf[0] = (char)c;
                rl.escape_seq = ESEQ_ESC_BRACKET_DIGIT;
            } else if (c == 'A') {
                do_older(r);
            } else if (c == 'B') {
                do_newer(r);
            } else if (c == 'C') {
                do_right(r);
            } else if (c == 'D') {
                do_left(r);
            } else if (c == 'H') {
                do_home(r);
            } else if (c == 'F') {
                do_end(r);
            }
            return;
        case ESEQ_ESC_BRACKET_DIGIT:
            rl.escape_seq = ESEQ_NONE;
            if (c == '~') {
                char d = rl.escape_seq_buf[0];
                if (d == '1' || d == '7') {
                    do_home(r);
                } else if (d == '4' || d == '8') {
                    do_end(r);
                } else if (d == '3') {
                    do_delete(r);
                }
            }
            return;
        case ESEQ_ESC_O:
            rl.escape_seq = ESEQ_NONE;
            if (c == 'H') {
                do_home(r);
            } else if (c == 'F') {
                do_end(r);
            }
            return;
        default:
            rl.escape_seq = ESEQ_NONE;
            return;
    }
}

// Applies one key's changes in a fixed order: step back, erase, send the tail, return. With "abcd"
// and the cursor after "b", Backspace leaves "acd": one column back, erase, send "cd", two columns
// back.
void final_step(const redraw_t &r) {
    if (r.step_back > 0) {
        kr_hal_move_cursor_back((unsigned)(r.step_back - r.cont_chars));
        rl.cursor_pos -= r.step_back;
    }
    if (r.from_cursor) {
        if (line_chars(rl.line) < r.last_line_len) {
            kr_hal_erase_line_from_cursor(0);
        }
        // Measured from where the cursor will end up, so it must come before cursor_pos advances.
        size_t tail_cont =
            count_cont_bytes(rl.line->buf + rl.cursor_pos + r.step_forward, rl.line->buf + rl.line->len);
        kr_hal_stdout_tx_strn(rl.line->buf + rl.cursor_pos, rl.line->len - rl.cursor_pos);
        kr_hal_move_cursor_back((unsigned)(rl.line->len - rl.cursor_pos - r.step_forward - tail_cont));
        rl.cursor_pos += r.step_forward;
    } else if (r.step_forward > 0) {
        // Moving right re-sends the characters passed over, which carries the terminal cursor
        // along.
        kr_hal_stdout_tx_strn(rl.line->buf + rl.cursor_pos, r.step_forward);
        rl.cursor_pos += r.step_forward;
    }
    rl.auto_indent_state &= (uint8_t)~AUTO_INDENT_JUST_ADDED;
}

// The indentation of a continuation line from the line before it.
void readline_auto_indent() {
    if (!(rl.auto_indent_state & AUTO_INDENT_ENABLED)) {
        return;
    }
    vstr_t *line = rl.line;
    if (line->len <= 1 || line->buf[line->len - 1] != '\n') {
        return;
    }
    // Finds the last complete line: i is its start and j its first byte that is not a space.
    size_t i = line->len - 1;
    while (i > 0 && line->buf[i - 1] != '\n') {
        i--;
    }
    size_t j = i;
    while (j < line->len && line->buf[j] == ' ') {
        j++;
    }
    if (j + 1 == line->len && i > 0) {
        // A blank line: two blank lines in a row end the indentation.
        size_t k = i - 1;  // the "\n" ending the line before
        while (k > 0 && line->buf[k - 1] == ' ') {
            k--;
        }
        if (k > 0 && line->buf[k - 1] == '\n') {
            return;
        }
    }
    // Rounds down to whole units: six spaces count as one. After "if x:" with no indentation, n is
    // 0 and the colon makes it 1.
    size_t n = (j - i) / INDENT_LEN;
    if (line->len >= 2 && line->buf[line->len - 2] == ':') {
        n++;
    }
    for (size_t k = 0; k < n; k++) {
        vstr_add_strn(line, INDENT, INDENT_LEN);
        tx_str(INDENT);
        // Moved here directly because no final_step follows. The spaces lie beyond orig_line_len,
        // so they can be deleted like typed text.
        rl.cursor_pos += INDENT_LEN;
        rl.auto_indent_state |= AUTO_INDENT_JUST_ADDED;
    }
}

}  // namespace

void readline_init0() {
    for (auto &entry : KR_STATE_VM(readline_hist)) {
        entry = nullptr;
    }
}

void readline_push_history(const char *line) {
    char **hist = KR_STATE_VM(readline_hist);
    // Only a repeat of the newest entry is skipped; an older duplicate is stored again.
    if (line[0] == '\0' || (hist[0] != nullptr && std::strcmp(hist[0], line) == 0)) {
        return;
    }
    // Copied before the shift, so that running out of memory leaves the history as it was.
    char *most_recent = str_dup_maybe(line);
    if (most_recent == nullptr) {
        return;
    }
    for (int i = KR_READLINE_HIST_SIZE - 1; i > 0; i--) {
        hist[i] = hist[i - 1];
    }
    hist[0] = most_recent;
}

// Returns -1 while the edit goes on, 0 when the line is complete, or the code of a control key the
// caller must act on.
int readline_process_char(int c) {
    redraw_t r;
    r.last_line_len = line_chars(rl.line);
    if (rl.escape_seq != ESEQ_NONE) {
        process_escape(c, &r);
        final_step(r);
        return -1;
    }
    bool nothing_typed = rl.line->len == rl.orig_line_len;
    // With no editable text these keys are commands for the caller. Otherwise Ctrl-A and Ctrl-E
    // move the cursor, and only Ctrl-C is still returned.
    if (c >= CHAR_CTRL_A && c <= CHAR_CTRL_E && nothing_typed) {
        return c;
    }
    if (c == CHAR_CTRL_A) {
        do_home(&r);
    } else if (c == CHAR_CTRL_C) {
        return c;
    } else if (c == CHAR_CTRL_E) {
        do_end(&r);
    } else if (c == CHAR_CTRL_L) {
        tx_str("\x1b[;H\x1b[2J");
        tx_str(rl.prompt);
        // Sends the text up to the cursor; final_step adds the rest and moves back.
        kr_hal_stdout_tx_strn(rl.line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len);
        r.from_cursor = true;
    } else if (process_nl(c)) {
        tx_str("\r\n");
        readline_push_history(vstr_null_terminated_str(rl.line) + rl.orig_line_len);
        return 0;
    } else if (c == CHAR_ESC) {
        rl.escape_seq = ESEQ_ESC;
    } else if (c == CHAR_BACKSPACE || c == CHAR_DEL) {
        do_backspace(&r);
    } else if ((rl.auto_indent_state & AUTO_INDENT_JUST_ADDED) && (c == CHAR_TAB || c == ' ')) {
        // Right after auto-indent: a space or Tab switches it off for this statement.
        rl.auto_indent_state = 0;
        if (c == ' ') {
            // Leaves one space of the last unit to stand for the one typed. The three removed are
            // blank on the terminal, so moving back is enough.
            vstr_cut_tail_bytes(rl.line, INDENT_LEN - 1);
            r.step_back = INDENT_LEN - 1;
        }
    } else if (c == CHAR_TAB) {
        do_tab(&r);
    } else if (c > 31) {
        do_insert(c, &r);
    }
    final_step(r);
    return -1;
}

void readline_init(vstr_t *line, const char *prompt) {
    rl.line = line;
    rl.orig_line_len = line->len;
    rl.escape_seq = ESEQ_NONE;
    rl.escape_seq_buf[0] = 0;
    rl.hist_cur = -1;
    rl.cursor_pos = rl.orig_line_len;
    rl.prompt = prompt;
    tx_str(prompt);
    // An empty buffer means a new statement, which turns auto-indent on again; a continuation line
    // keeps the setting, so switching it off lasts for the statement.
    if (line->len == 0) {
        rl.auto_indent_state = AUTO_INDENT_ENABLED;
    } else {
        rl.auto_indent_state &= (uint8_t)~AUTO_INDENT_JUST_ADDED;
    }
    // Comes after the prompt and orig_line_len are set, as it prints the spaces and adds them as
    // editable text.
    readline_auto_indent();
}

int readline_rx_chr() {
    for (;;) {
        // Waiting input is taken before the end of input is tested, so the last bytes are still
        // read before the exit.
        if (serial_bytes_available() != 0) {
            return kr_hal_stdin_rx_chr();
        }
        if (rtos_host_input_ended()) {
            rtos_exit(0);
        }
        background_callback_run_all();
        kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        rtos_pace_point();
    }
}

int readline(vstr_t *line, const char *prompt) {
    readline_init(line, prompt);
    for (;;) {
        int c = readline_rx_chr();
        int r = readline_process_char(c);
        if (r >= 0) {
            return r;
        }
    }
}
