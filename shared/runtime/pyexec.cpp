// Source execution (one routine for files, REPL lines, raw-REPL chunks and
// raw paste), the friendly REPL over the line editor, and the raw REPL with
// its byte framing for host tools.
#include "shared/runtime/pyexec.h"
#include "shared-module/atexit/__init__.h"

#include <cstring>

#include "shared/runtime/stdout_helpers.h"
#include "supervisor/shared/serial.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/krprint.h"
#include "py/krstate.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objtype.h"
#include "py/qstr.h"
#include "py/repl.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "shared/readline/readline.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/version.h"

// Turns Python source into printed output and a result code, and runs two console loops on top of
// that. Both loops collect text into a vstr and hand it to parse_compile_execute, which runs
// make_and_run inside run_protected, so a raised object comes back as a value to be classified and
// reported. Raw paste instead gives the lexer a reader that pulls bytes from the console during
// parsing. The loops share pyexec_mode_kind, which each sets to the other mode before it returns
// 0.
pyexec_mode_kind_t pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;

const char *const ferrolite_version_line = ferrolite_version_text.data();

namespace {

constexpr int CHAR_CTRL_A = 1;
constexpr int CHAR_CTRL_B = 2;
constexpr int CHAR_CTRL_C = 3;
constexpr int CHAR_CTRL_D = 4;
constexpr int CHAR_CTRL_E = 5;
constexpr char EOF_MARKER[] = "\x04";

// The byte sequence Ctrl-E "A" that asks for raw paste, and its window.
constexpr int RAW_PASTE_COMMAND = 'A';
constexpr uint16_t RAW_PASTE_BUF_MAX = 256;

// Initial room of the REPL line and the raw REPL chunk.
constexpr size_t REPL_LINE_ALLOC = 32;

// Runs [fn]([arg]) in a protected region; returns the raised object or null.
kr_obj_t run_protected(void (*fn)(void *), void *arg) {
    // nlr_push returns 0 when the region is set up, and control comes back here with a nonzero
    // value when something below raises. The jump skips the rest of fn, so code after the raise
    // point there does not run.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        fn(arg);
        nlr_pop();
        return KR_OBJ_NULL;
    }
    return (kr_obj_t)(uintptr_t)nlr.ret_val;
}

// Prints the value of a SystemExit in str form and a line end, guarded as above.
void print_exit_value_guarded(kr_obj_t value) {
    auto print = [](void *arg) {
        kr_obj_print_helper(&kr_plat_print, (kr_obj_t)(uintptr_t)arg, PRINT_STR);
        kr_print_str(&kr_plat_print, "\n");
    };
    if (run_protected(print, (void *)(uintptr_t)value) != KR_OBJ_NULL) {
        kr_printf(&kr_plat_print, "\n%q\n", kr_obj_get_type_qstr(value));
    }
}

// Classifies the raised object [exc] and prints its report.
int classify_and_report(kr_obj_t exc) {
    const kr_obj_type_t *type = kr_obj_get_type(exc);
    // SystemExit is tested first and the reload object second, so neither reaches the traceback
    // printing below.
    if (kr_obj_is_subclass_fast(KR_OBJ_FROM_PTR(type), KR_OBJ_FROM_PTR(&kr_type_SystemExit))) {
        kr_obj_t value = kr_obj_exception_get_value(exc);
        int code;
        if (value == kr_const_none) {
            code = 0;
        } else if (kr_obj_is_small_int(value) || kr_obj_get_type(value) == &kr_type_int) {
            // Exit values are cut to one byte further down: 3 gives 0x103, 256 gives 0x100 and -1
            // gives 0x1FF.
            code = (int)kr_obj_int_get_truncated(value);
        } else {
            print_exit_value_guarded(value);
            code = 1;
        }
        // Only the low 8 bits are the exit status, so that no value can look
        // like another outcome (a reload) to the callers.
        return PYEXEC_RESULT_SYSTEM_EXIT | (code & 0xFF);
    }
    if (exc == KR_OBJ_FROM_PTR(&KR_STATE_VM(kr_reload_exception))) {
        return PYEXEC_RESULT_RELOAD;
    }
    pyexec_print_exception(exc);
    if (kr_obj_is_subclass_fast(KR_OBJ_FROM_PTR(type), KR_OBJ_FROM_PTR(&kr_type_KeyboardInterrupt))) {
        return PYEXEC_RESULT_INTERRUPTED;
    }
    return PYEXEC_RESULT_UNCAUGHT;
}

// Only an exception instance with at least one traceback entry fills in the file name. A line of
// -1 means that exception_filename was left untouched and must not be read as this run's.
void record_exception(pyexec_result_t *result, kr_obj_t exc) {
    result->exception = exc;
    result->exception_line = -1;
    if (!kr_obj_is_exception_instance(exc)) {
        return;
    }
    size_t n;
    size_t *values;
    kr_obj_exception_get_traceback(exc, &n, &values);
    if (values == nullptr || n < 3) {
        return;
    }
    result->exception_line = (int)values[1];
    // The terminator goes past the copied area, since strncpy adds none when the name has 32
    // characters or more; a 40-character name keeps its first 32.
    result->exception_filename[PYEXEC_FILENAME_MAX] = '\0';
    std::strncpy(result->exception_filename, qstr_str((qstr)values[0]), PYEXEC_FILENAME_MAX);
}

// The part of a run inside the protected region: make the code, run it.
struct exec_job_t {
    const void *source;
    kr_parse_input_kind_t input_kind;
    kr_uint_t exec_flags;
};

void make_and_run(void *arg) {
    auto *job = static_cast<exec_job_t *>(arg);
    kr_lexer_t *lex;
    if (job->exec_flags & PYEXEC_FLAG_FROM_VSTR) {
        const vstr_t *vstr = static_cast<const vstr_t *>(job->source);
        lex = kr_lexer_new_from_str_len(KR_QSTR__lt_stdin_gt_, vstr->buf, vstr->len, 0);
    } else if (job->exec_flags & PYEXEC_FLAG_FROM_READER) {
        lex = kr_lexer_new(KR_QSTR__lt_stdin_gt_, *static_cast<const kr_reader_t *>(job->source));
    } else if (job->exec_flags & PYEXEC_FLAG_FROM_FILE_NAME) {
        lex = kr_lexer_new_from_file(qstr_from_str(static_cast<const char *>(job->source)));
    } else {
        lex = (kr_lexer_t *)job->source;
    }
    qstr source_name = lex->source_name;
    if (job->input_kind == KR_PARSE_FILE_INPUT) {
        kr_store_global(KR_QSTR___file__, KR_OBJ_NEW_QSTR(source_name));
    }
    kr_parse_tree_t tree = kr_parse(lex, job->input_kind);
    kr_obj_t module_fun = kr_compile(&tree, source_name, (job->exec_flags & PYEXEC_FLAG_REPL_COMPILE) != 0);
    if (job->input_kind == KR_PARSE_FILE_INPUT) {
        // What parsing and compiling left unreferenced is reclaimed before the program needs the
        // heap. A single REPL statement goes without this collection.
        gc_collect();
    }
    // Armed only after parsing: during a raw paste the parser is still reading the console, and
    // its reader has to see Ctrl-C as the plain byte 3.
    if (!(job->exec_flags & PYEXEC_FLAG_NO_INTERRUPT_CHAR)) {
        kr_hal_set_interrupt_char(CHAR_CTRL_C);
    }
    kr_call_function_0(module_fun);
    kr_hal_set_interrupt_char(-1);
    // Done while still inside the protected region, so a Ctrl-C that came in as the code finished
    // is raised and reported as part of this run.
    kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
}

// An exit callback is Python code like a program file's: Ctrl-C is armed
// while it runs, so a callback that never returns can still be stopped.
void run_exit_callback(void *arg) {
    const auto *cb = static_cast<const atexit_callback_t *>(arg);
    kr_hal_set_interrupt_char(CHAR_CTRL_C);
    kr_call_function_n_kw(cb->func, cb->n_pos, cb->n_kw, cb->args);
    kr_hal_set_interrupt_char(-1);
    kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
}

}  // namespace

void pyexec_print_exception(kr_obj_t exc) {
    auto print = [](void *arg) { kr_obj_print_exception(&kr_plat_print, (kr_obj_t)(uintptr_t)arg); };
    if (run_protected(print, (void *)(uintptr_t)exc) != KR_OBJ_NULL) {
        kr_printf(&kr_plat_print, "\n%q\n", kr_obj_get_type_qstr(exc));
    }
}

int parse_compile_execute(const void *source, kr_parse_input_kind_t input_kind, kr_uint_t exec_flags,
                          pyexec_result_t *result) {
    exec_job_t job = {source, input_kind, exec_flags};
    kr_obj_t exc = run_protected(make_and_run, &job);
    int ret = PYEXEC_RESULT_OK;
    if (exc == KR_OBJ_NULL) {
        // Host tools get the output, a 0x04, the error text and another 0x04. When nothing was
        // raised, the two markers follow each other directly.
        if (exec_flags & PYEXEC_FLAG_EOF_MARKERS) {
            kr_hal_stdout_tx_strn(EOF_MARKER, 1);
        }
    } else {
        // A raise skips the switch-off at the end of make_and_run, so it is done here. Pending
        // exceptions are then dropped, or a second Ctrl-C could break into the report.
        kr_hal_set_interrupt_char(-1);
        kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
        if (exec_flags & PYEXEC_FLAG_FROM_READER) {
            const kr_reader_t *reader = static_cast<const kr_reader_t *>(source);
            // A syntax error can stop the parser with part of the paste unread; close takes in the
            // rest. It comes before the markers, so that the 0x04 ending the paste goes out ahead
            // of those framing the result.
            reader->close(reader->data);
        }
        if (exec_flags & PYEXEC_FLAG_EOF_MARKERS) {
            kr_hal_stdout_tx_strn(EOF_MARKER, 1);
        }
        ret = classify_and_report(exc);
    }
    if (result != nullptr) {
        result->return_code = ret;
        if (ret != PYEXEC_RESULT_OK) {
            record_exception(result, exc);
        }
    }
    if (exec_flags & PYEXEC_FLAG_EOF_MARKERS) {
        kr_hal_stdout_tx_strn(EOF_MARKER, 1);
    }
    return ret;
}

int pyexec_exit_handler(const atexit_callback_t *callback, pyexec_result_t *result) {
    // Same sequence as parse_compile_execute, but without markers, and garbage is collected only
    // when the callback returned normally.
    kr_obj_t exc = run_protected(run_exit_callback, const_cast<atexit_callback_t *>(callback));
    int ret = PYEXEC_RESULT_OK;
    if (exc == KR_OBJ_NULL) {
        gc_collect();
    } else {
        kr_hal_set_interrupt_char(-1);
        kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
        ret = classify_and_report(exc);
    }
    if (result != nullptr) {
        result->return_code = ret;
        if (ret != PYEXEC_RESULT_OK) {
            record_exception(result, exc);
        }
    }
    return ret;
}

int pyexec_file(const char *filename, pyexec_result_t *result) {
    return parse_compile_execute(filename, KR_PARSE_FILE_INPUT, PYEXEC_FLAG_FROM_FILE_NAME, result);
}

const char *kr_repl_get_ps1() { return ">>> "; }
const char *kr_repl_get_ps2() { return "... "; }
void kr_hal_stdio_mode_raw() {}
void kr_hal_stdio_mode_orig() {}

// --- raw paste ---------------------------------------------------------------------------------

namespace {

// Feeds the lexer one console byte per call. Once eof is set, later calls return KR_READER_EOF
// without touching the console, so bytes after the paste stay there for the raw REPL.
kr_uint_t kr_reader_stdin_readbyte(void *data) {
    auto *reader = static_cast<kr_reader_stdin_t *>(data);
    if (reader->eof) {
        return KR_READER_EOF;
    }
    int c = readline_rx_chr();
    if (c == CHAR_CTRL_C || c == CHAR_CTRL_D) {
        reader->eof = true;
        kr_hal_stdout_tx_strn(EOF_MARKER, 1);
        if (c == CHAR_CTRL_C) {
            // The keyboard exception is one object reused for each interrupt, so the traceback of
            // an earlier one is taken off before it is raised.
            KR_STATE_VM(kr_kbd_exception).traceback = (kr_obj_traceback_t *)&kr_const_empty_traceback_obj;
            nlr_jump((void *)(uintptr_t)KR_OBJ_FROM_PTR(&KR_STATE_VM(kr_kbd_exception)));
        }
        return KR_READER_EOF;
    }
    // Flow control: after each window of bytes taken, 0x01 grants the sender another. With a
    // window of 128, the 128th and 256th bytes each trigger a grant; the ending Ctrl-C or Ctrl-D
    // returns earlier and is not counted.
    if (--reader->window_remain == 0) {
        kr_hal_stdout_tx_strn("\x01", 1);
        reader->window_remain = reader->window_max;
    }
    return (kr_uint_t)(uint8_t)c;
}

// Throws away the remainder of a paste that the parser gave up on. The 0x04 tells the sender to
// stop, and the loop reads up to its closing Ctrl-C or Ctrl-D; otherwise leftover source would be
// collected as a new chunk.
void kr_reader_stdin_close(void *data) {
    auto *reader = static_cast<kr_reader_stdin_t *>(data);
    if (reader->eof) {
        return;
    }
    reader->eof = true;
    kr_hal_stdout_tx_strn(EOF_MARKER, 1);
    for (;;) {
        int c = readline_rx_chr();
        if (c == CHAR_CTRL_C || c == CHAR_CTRL_D) {
            break;
        }
    }
}

}  // namespace

void kr_reader_new_stdin(kr_reader_t *reader, kr_reader_stdin_t *reader_stdin, uint16_t buf_max) {
    // The reply is the window as two bytes, low one first, followed by a first grant. A buf_max of
    // 256 gives 0x80 0x00 0x01: 128 bytes by the header and 128 more by the grant, together
    // buf_max.
    uint16_t window = buf_max / 2;
    char reply[3] = {(char)(window & 0xFF), (char)(window >> 8), 0x01};
    kr_hal_stdout_tx_strn(reply, 3);
    reader_stdin->eof = false;
    reader_stdin->window_max = window;
    reader_stdin->window_remain = window;
    reader->data = reader_stdin;
    reader->readbyte = kr_reader_stdin_readbyte;
    reader->close = kr_reader_stdin_close;
}

int do_reader_stdin(int c) {
    if (c != RAW_PASTE_COMMAND) {
        kr_hal_stdout_tx_strn("R\x00", 2);
        return 0;
    }
    kr_hal_stdout_tx_strn("R\x01", 2);
    // Both records live in this frame, which is enough because parsing and close are over when
    // parse_compile_execute returns.
    kr_reader_t reader;
    kr_reader_stdin_t reader_stdin;
    kr_reader_new_stdin(&reader, &reader_stdin, RAW_PASTE_BUF_MAX);
    return parse_compile_execute(&reader, KR_PARSE_FILE_INPUT, PYEXEC_FLAG_EOF_MARKERS | PYEXEC_FLAG_FROM_READER,
                                 nullptr);
}

// --- raw REPL ----------------------------------------------------------------------------------

namespace {

constexpr char RAW_REPL_BANNER[] = "raw REPL; CTRL-B to exit\r\n";

// What one pass of the raw REPL's collecting loop ended with.
enum class raw_step { PROMPT, BANNER, RUN, RETURN };

// Sits in pyexec_raw_repl's frame, outside the protected call, so it outlasts a raise. The next
// field is written only when raw_collect returns, hence the caller reads it only when nothing was
// raised.
struct raw_repl_t {
    vstr_t line;
    int ret;
    raw_step next;
};

// Collects one chunk after a prompt; returns what comes next.
raw_step raw_collect(raw_repl_t *st) {
    for (;;) {
        int c = readline_rx_chr();
        if (c == CHAR_CTRL_A) {
            // Ctrl-E has no case of its own and is stored like text, so a raw-paste request shows
            // up as a two-byte chunk, 0x05 and 'A', ended by this Ctrl-A. With other contents
            // Ctrl-A reprints the banner.
            if (vstr_len(&st->line) == 2 && vstr_str(&st->line)[0] == CHAR_CTRL_E) {
                st->ret = do_reader_stdin((uint8_t)vstr_str(&st->line)[1]);
                if (st->ret & PYEXEC_RESULT_SYSTEM_EXIT) {
                    return raw_step::RETURN;
                }
                return raw_step::PROMPT;
            }
            return raw_step::BANNER;
        }
        if (c == CHAR_CTRL_B) {
            kr_hal_stdout_tx_str("\r\n");
            pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
            st->ret = 0;
            return raw_step::RETURN;
        }
        if (c == CHAR_CTRL_C) {
            vstr_reset(&st->line);
        } else if (c == CHAR_CTRL_D) {
            return raw_step::RUN;
        } else {
            vstr_add_byte(&st->line, (byte)c);
        }
    }
}

void raw_collect_protected(void *arg) {
    auto *st = static_cast<raw_repl_t *>(arg);
    st->next = raw_collect(st);
}

}  // namespace

int pyexec_raw_repl() {
    raw_repl_t st;
    vstr_init(&st.line, REPL_LINE_ALLOC);
    kr_hal_stdio_mode_raw();
    raw_step next = raw_step::BANNER;
    for (;;) {
        if (next == raw_step::BANNER) {
            kr_hal_stdout_tx_str(RAW_REPL_BANNER);
        }
        vstr_reset(&st.line);
        kr_hal_stdout_tx_str(">");
        // Waiting for bytes and growing the chunk can raise (a pending
        // exception, an exhausted heap): report it between the two end
        // markers, as for a chunk that fails, and prompt again.
        kr_obj_t exc = run_protected(raw_collect_protected, &st);
        if (exc != KR_OBJ_NULL) {
            kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
            kr_hal_stdout_tx_strn(EOF_MARKER, 1);
            pyexec_print_exception(exc);
            kr_hal_stdout_tx_strn(EOF_MARKER, 1);
            next = raw_step::PROMPT;
            continue;
        }
        next = st.next;
        if (next == raw_step::RETURN) {
            if (st.ret == 0 || (st.ret & PYEXEC_RESULT_SYSTEM_EXIT)) {
                vstr_clear(&st.line);
            }
            kr_hal_stdio_mode_orig();
            return st.ret;
        }
        if (next != raw_step::RUN) {
            continue;
        }
        kr_hal_stdout_tx_str("OK");
        // An empty chunk is the request to leave: 0x100, the same as a SystemExit with status 0.
        if (vstr_len(&st.line) == 0) {
            kr_hal_stdout_tx_str("\r\n");
            vstr_clear(&st.line);
            kr_hal_stdio_mode_orig();
            return PYEXEC_RESULT_SYSTEM_EXIT;
        }
        kr_hal_stdio_mode_orig();
        int ret = parse_compile_execute(&st.line, KR_PARSE_FILE_INPUT, PYEXEC_FLAG_EOF_MARKERS | PYEXEC_FLAG_FROM_VSTR,
                                        nullptr);
        // The mask is 0x900. An uncaught exception (1) or an interrupt (130, or 0x82) shares no
        // bit with it, so the loop prompts again.
        if (ret & PYEXEC_RESULT_LEAVE_MASK) {
            return ret;
        }
        kr_hal_stdio_mode_raw();
        next = raw_step::PROMPT;
    }
}

// --- friendly REPL -----------------------------------------------------------------------------

namespace {

// What one input cycle ended with: another cycle, or a value to return.
constexpr int CYCLE_AGAIN = -1;

// Kept outside the protected calls so that a raise loses neither the typed text nor the editor's
// result, and act can be tried again on them.
struct friendly_t {
    vstr_t line;
    int ret;
    kr_parse_input_kind_t kind;
    bool ran;  // the statement has been handed to the executor
    int result;
};

void print_banner() {
    kr_hal_stdout_tx_str("\r\n");
    kr_hal_stdout_tx_str(ferrolite_version_line);
    kr_hal_stdout_tx_str("\r\n");
}

// Paste mode: raw bytes until Ctrl-C (drop) or Ctrl-D (run as a module).
bool paste_mode(friendly_t *st) {
    kr_hal_stdout_tx_str("\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ");
    vstr_reset(&st->line);
    for (;;) {
        int c = readline_rx_chr();
        if (c == CHAR_CTRL_C) {
            kr_hal_stdout_tx_str("\r\n");
            return false;
        }
        if (c == CHAR_CTRL_D) {
            kr_hal_stdout_tx_str("\r\n");
            // A paste may hold many statements, so it is parsed as a file instead of as one
            // interactive statement.
            st->kind = KR_PARSE_FILE_INPUT;
            return true;
        }
        vstr_add_byte(&st->line, (byte)c);
        if (c == '\r') {
            kr_hal_stdout_tx_str("\r\n=== ");
        } else {
            char b = (char)c;
            kr_hal_stdout_tx_strn(&b, 1);
        }
    }
}

// Continuation lines while the statement is incomplete; false when cancelled.
bool continuation(friendly_t *st) {
    while (kr_repl_continue_with_input(vstr_null_terminated_str(&st->line))) {
        // The line break goes in first because readline keeps existing text and appends to it.
        // Ctrl-D on an empty continuation line stops asking and runs what is there; Ctrl-C drops
        // the statement.
        vstr_add_byte(&st->line, '\n');
        st->ret = readline(&st->line, kr_repl_get_ps2());
        if (st->ret == CHAR_CTRL_C) {
            kr_hal_stdout_tx_str("\r\n");
            return false;
        }
        if (st->ret == CHAR_CTRL_D) {
            break;
        }
    }
    return true;
}

// Steps 5 on of an input cycle: act on the editor's result.
int act(friendly_t *st) {
    st->kind = KR_PARSE_SINGLE_INPUT;
    switch (st->ret) {
        case CHAR_CTRL_A:
            kr_hal_stdout_tx_str("\r\n");
            vstr_clear(&st->line);
            pyexec_mode_kind = PYEXEC_MODE_RAW_REPL;
            kr_hal_stdio_mode_orig();
            return 0;
        case CHAR_CTRL_B:
            kr_hal_stdout_tx_str("\r\n");
            print_banner();
            return CYCLE_AGAIN;
        case CHAR_CTRL_C:
            kr_hal_stdout_tx_str("\r\n");
            return CYCLE_AGAIN;
        case CHAR_CTRL_D:
            kr_hal_stdout_tx_str("\r\n");
            vstr_clear(&st->line);
            kr_hal_stdio_mode_orig();
            return PYEXEC_RESULT_SYSTEM_EXIT;
        case CHAR_CTRL_E:
            if (!paste_mode(st)) {
                return CYCLE_AGAIN;
            }
            break;
        default:
            if (vstr_len(&st->line) == 0 || !continuation(st)) {
                return CYCLE_AGAIN;
            }
            break;
    }
    kr_hal_stdio_mode_orig();
    st->ran = true;
    int ret = parse_compile_execute(&st->line, st->kind, PYEXEC_FLAG_REPL_COMPILE | PYEXEC_FLAG_FROM_VSTR, nullptr);
    if (ret & PYEXEC_RESULT_LEAVE_MASK) {
        return ret;
    }
    kr_hal_stdio_mode_raw();
    return CYCLE_AGAIN;
}

void read_and_act(void *arg) {
    auto *st = static_cast<friendly_t *>(arg);
    st->ret = readline(&st->line, kr_repl_get_ps1());
    st->result = act(st);
}

void act_protected(void *arg) {
    auto *st = static_cast<friendly_t *>(arg);
    st->result = act(st);
}

}  // namespace

int pyexec_friendly_repl() {
    friendly_t st;
    vstr_init(&st.line, REPL_LINE_ALLOC);
    kr_hal_stdio_mode_raw();
    print_banner();
    for (;;) {
        // A statement may have ended with the heap still locked; the depth is cleared because
        // reading the next line can need room to grow.
        KR_STATE_THREAD(gc_lock_depth) = 0;
        vstr_reset(&st.line);
        // Cleared each cycle, or a raise in readline would make act repeat the previous cycle's
        // control key. With 0 it acts as after Enter.
        st.ret = 0;
        st.ran = false;
        kr_obj_t exc = run_protected(read_and_act, &st);
        // An exception while reading or collecting input is printed and the
        // cycle goes on with what was typed. Once the statement has been
        // handed to the executor it is never run a second time.
        while (exc != KR_OBJ_NULL) {
            kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
            kr_hal_stdout_tx_str("\r\n");
            pyexec_print_exception(exc);
            if (st.ran) {
                st.result = CYCLE_AGAIN;
                break;
            }
            // This can raise again, so the loop goes on until act returns. A paste broken off by
            // the raise starts over with an empty line.
            exc = run_protected(act_protected, &st);
        }
        if (st.result != CYCLE_AGAIN) {
            return st.result;
        }
    }
}
