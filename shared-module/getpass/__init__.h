// The password prompt: a line read from the console without echo.
#pragma once

#include "py/obj.h"

// Writes [prompt] to [print] (the console, unchanged, when null), reads bytes
// up to a carriage return echoing nothing, then writes "\r\n" to the console
// and returns the line as a str. Ctrl-C: KeyboardInterrupt; Ctrl-D on an empty
// line: EOFError; Backspace/Delete drop the last byte; other controls are ignored.
kr_obj_t shared_module_getpass_getpass(const char *prompt, const kr_print_t *print);
