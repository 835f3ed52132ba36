// The loader of compiled modules (.krx files): rebuilds a module's interned
// strings, constants and raw-code tree from a byte reader.
#pragma once

#include "py/compile.h"
#include "py/reader.h"

// Loads the compiled module [filename] into cm->context and sets cm->rc to its
// top-level raw code. OSError when the file cannot be opened, ValueError for a
// file the loader refuses; the reader is closed on every path.
void kr_raw_code_load_file(qstr filename, kr_compiled_module_t *cm);
// The same over an open [reader], which is closed on every path.
void kr_raw_code_load(kr_reader_t *reader, kr_compiled_module_t *cm);
