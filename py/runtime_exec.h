// Parse-compile-execute: the one road from source text to a run.
#pragma once

#include "py/nlr.h"
#include "py/parse.h"
#include "py/runtime.h"

// Makes [globals] and [locals] current after saving the current ones in
// [ctx], which is pushed as a jump callback that restores them; the caller
// pops it with nlr_pop_jump_callback(true) on its normal path.
static inline void kr_push_globals_locals(nlr_jump_callback_node_globals_locals_t *ctx, kr_obj_dict_t *globals,
                                          kr_obj_dict_t *locals) {
    ctx->globals = kr_globals_get();
    ctx->locals = kr_locals_get();
    kr_globals_set(globals);
    kr_locals_set(locals);
    nlr_push_jump_callback(&ctx->callback, kr_globals_locals_set_from_nlr_jump_callback);
}

// Parses [lex] (consumed), compiles it and, when [globals] is not null, runs
// it with [globals] and [locals] current, restoring the previous dicts on
// every path. Null globals: returns the module function without running it.
kr_obj_t kr_parse_compile_execute(kr_lexer_t *lex, kr_parse_input_kind_t parse_input_kind, kr_obj_dict_t *globals,
                                  kr_obj_dict_t *locals);
