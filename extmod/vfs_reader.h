// A byte reader over a file opened through the virtual filesystem, for the
// lexer and the compiled-module loader.
#pragma once

#include "py/qstr.h"
#include "py/reader.h"

// Fills [reader] with a reader over the file named [filename], opened for
// binary reading; OSError when it cannot be opened or first read.
void kr_reader_new_file(kr_reader_t *reader, qstr filename);
