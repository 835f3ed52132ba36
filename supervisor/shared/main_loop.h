// What the supervisor's main loop offers the rest of the system: the running
// flag, the outcome of the last file run and the status text of what runs.
#pragma once

#include "shared/runtime/pyexec.h"

// True while an interpreter lifetime is open (a program or REPL runs).
bool vm_is_running();
void supervisor_set_vm_running(bool running);
// The outcome record of the last file run (program, boot.py, repl.py).
extern pyexec_result_t main_loop_exec_result;
pyexec_result_t *pyexec_result();
// The name of what runs, as the status line shows it (copied); null: nothing.
void supervisor_set_current_filename(const char *name);
// Writes what runs (a file name, "REPL") or how the last file run ended
// ("%d@%s %q" after an uncaught exception at a known line, else "Done").
void supervisor_execution_status();
