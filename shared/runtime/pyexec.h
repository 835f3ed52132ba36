// Source execution and the two REPLs: every piece of Python source the
// supervisor runs goes through parse_compile_execute, which prints what the
// user must see and turns the outcome into a result code.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "py/parse.h"
#include "py/reader.h"

// Result codes. SYSTEM_EXIT carries the exit status (low 8 bits) in its low bits.
enum : int {
    PYEXEC_RESULT_OK = 0,
    PYEXEC_RESULT_UNCAUGHT = 1,
    PYEXEC_RESULT_INTERRUPTED = 130,
    PYEXEC_RESULT_SYSTEM_EXIT = 0x100,
    PYEXEC_RESULT_RELOAD = 0x800,
};
// The bits that ask the main loop for a soft reboot.
constexpr int PYEXEC_RESULT_LEAVE_MASK = PYEXEC_RESULT_SYSTEM_EXIT | PYEXEC_RESULT_RELOAD;

// Longest file name kept in a result record.
constexpr size_t PYEXEC_FILENAME_MAX = 32;

// Outcome of one run; filled for program files, not for REPL lines.
struct pyexec_result_t {
    int return_code;
    kr_obj_t exception;      // the raised object; set only when return_code != 0
    int exception_line;      // line of the innermost traceback entry, -1 when none
    char exception_filename[PYEXEC_FILENAME_MAX + 1];
};

// Execution flags.
enum : kr_uint_t {
    PYEXEC_FLAG_EOF_MARKERS = 0x001,
    PYEXEC_FLAG_REPL_COMPILE = 0x004,
    PYEXEC_FLAG_FROM_VSTR = 0x010,
    PYEXEC_FLAG_FROM_FILE_NAME = 0x020,
    PYEXEC_FLAG_FROM_READER = 0x040,
    PYEXEC_FLAG_NO_INTERRUPT_CHAR = 0x080,
};

// Which REPL the next REPL run serves; survives soft reboots.
typedef enum : uint8_t {
    PYEXEC_MODE_FRIENDLY_REPL = 0,
    PYEXEC_MODE_RAW_REPL = 1,
} pyexec_mode_kind_t;
extern pyexec_mode_kind_t pyexec_mode_kind;

// Runs [source] (a vstr_t, a kr_reader_t, a file name, or a lexer, as the
// flags say) and returns its result code; fills [result] when given. Prints
// tracebacks and SystemExit values; a failure while printing them is reported
// as far as possible and never leaves this function.
int parse_compile_execute(const void *source, kr_parse_input_kind_t input_kind, kr_uint_t exec_flags,
                          pyexec_result_t *result);

// Prints [exc] with its traceback on the console. Should printing itself
// raise (a __str__ that fails), what was printed stays and the class name
// ends the report: the failure never reaches the caller.
void pyexec_print_exception(kr_obj_t exc);

// Runs one registered exit call ([callback], an atexit_callback_t) catching
// everything it raises: reports the exception as a program's would be and
// returns the result code (0x100 | status for SystemExit, 0x800 for a reload,
// 130 for a keyboard interrupt, 1 for any other exception, 0 on success);
// fills [result] when given. Collects after a call that returned.
struct atexit_callback_t;
int pyexec_exit_handler(const atexit_callback_t *callback, pyexec_result_t *result);

// Runs a program file as a module.
int pyexec_file(const char *filename, pyexec_result_t *result);

// The raw REPL: returns 0 after Ctrl-B (mode now friendly), 0x100 after
// Ctrl-D on an empty chunk, or a run's result that asks to leave.
int pyexec_raw_repl();
// The friendly REPL: returns 0 after Ctrl-A (mode now raw), 0x100 after
// Ctrl-D on an empty line, or a run's result that asks to leave.
int pyexec_friendly_repl();

// The raw-paste reader over the console: sends the window header.
struct kr_reader_stdin_t {
    bool eof;
    uint16_t window_max;
    uint16_t window_remain;
};
void kr_reader_new_stdin(kr_reader_t *reader, kr_reader_stdin_t *reader_stdin, uint16_t buf_max);
int do_reader_stdin(int c);

// The prompts and the console-mode hooks (empty on this board).
const char *kr_repl_get_ps1();
const char *kr_repl_get_ps2();
void kr_hal_stdio_mode_raw();
void kr_hal_stdio_mode_orig();

// The version line: the REPL banner and the first line of boot_out.txt.
extern const char *const ferrolite_version_line;
