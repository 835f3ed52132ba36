// The console line editor: one line read byte by byte into a caller's vstr,
// with VT100 echo, cursor keys, history, UTF-8 assembly, auto-indent and Tab
// completion. One static editor record serves every caller in turn.
#pragma once

#include <cstddef>

#include "py/vstr.h"

// What readline returns besides 0 (Enter): the control key typed on a line
// where nothing was typed yet (Ctrl-C: at any time).
enum : int {
    CHAR_CTRL_A = 1,
    CHAR_CTRL_B = 2,
    CHAR_CTRL_C = 3,
    CHAR_CTRL_D = 4,
    CHAR_CTRL_E = 5,
};

// One console byte for the REPL: as kr_hal_stdin_rx_chr (background work
// runs and a pending exception is raised while it waits), but once the
// console's input has ended with nothing left to read, the board ends with
// status 0: scripted sessions end when their input does.
int readline_rx_chr();

// Empties the history (all entries null). Called at every interpreter start,
// before its heap exists.
void readline_init0();

// Reads one line into [line] after showing [prompt] (which must outlive the
// call). Text already in [line] stays in front and is never edited. Returns 0
// after Enter ("\r\n" echoed, NUL after the content, line offered to the
// history), 3 for Ctrl-C (nothing echoed, buffer kept), and 1, 2, 4 or 5 for
// Ctrl-A/B/D/E typed while nothing was typed on the line. Exceptions raised
// while waiting for input or growing [line] leave by non-local return.
int readline(vstr_t *line, const char *prompt);

// Starts a line: sends [prompt], applies auto-indent on continuation lines.
void readline_init(vstr_t *line, const char *prompt);

// Processes one input byte [c] (0-255): -1 asks for the next byte, otherwise
// the result that readline returns.
int readline_process_char(int c);

// Adds [line] as the newest history entry unless it is empty or equal to the
// newest; a copy that the heap cannot hold is silently not stored.
void readline_push_history(const char *line);
