// The REPL's two questions about typed text: does the statement need another
// line, and what completes the dotted name before the cursor.
#pragma once

#include <cstddef>

#include "py/krprint.h"

// True when the NUL-terminated [input] is an incomplete statement: an open
// triple-quoted string, an open bracket, a trailing backslash, or a compound
// statement (or decorator) not yet ended by an empty line. Lexical only.
bool kr_repl_continue_with_input(const char *input);

// Completes the dotted name that ends at [str] + [len]. Returns 0 (nothing),
// (size_t)-1 (several names listed on [print]) or n with *[compl_str]
// pointing at n bytes to insert at the cursor.
size_t kr_repl_autocomplete(const char *str, size_t len, const kr_print_t *print, const char **compl_str);
