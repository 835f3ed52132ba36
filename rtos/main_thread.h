// The RTOS main thread: the one host thread that runs all Python code, on a
// stack mapped below 2 GiB so that objects on it are valid object words.
#pragma once

#include <cstddef>

// Size of the main thread's host stack. Far larger than the budget the port
// reports to the interpreter, so the interpreter's own limit stops recursion.
constexpr size_t RTOS_MAIN_STACK_SIZE = 8 * 1024 * 1024;

// Runs [fn]([arg]) on the main thread and waits for it; returns fn's result.
int rtos_run_main_thread(int (*fn)(void *), void *arg);

// Lowest and one-past-highest address of the main thread's stack (null when
// no main thread is running).
void *rtos_main_stack_base();
void *rtos_main_stack_end();
