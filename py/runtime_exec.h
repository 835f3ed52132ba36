// Parse-compile-execute: the one road from source text to a run.
#pragma once

#include "py/parse.h"

// Parses [lex] (consumed), compiles it and, when [globals] is not null, runs
// it with [globals] and [locals] current, restoring the previous dicts on
// every path. Null globals: returns the module function without running it.
kr_obj_t kr_parse_compile_execute(kr_lexer_t *lex, kr_parse_input_kind_t parse_input_kind, kr_obj_dict_t *globals,
                                  kr_obj_dict_t *locals);
