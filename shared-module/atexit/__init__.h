// Exit callbacks: the calls a program registers for the end of the file (or
// the REPL) that registered them, kept in the collected heap for one
// interpreter lifetime, and the main loop's three entry points.
#pragma once

#include "py/obj.h"
#include "shared/runtime/pyexec.h"

// One registered call; a None func marks an unregistered record.
struct atexit_callback_t {
    kr_uint_t n_pos;
    kr_uint_t n_kw;
    kr_obj_t func;
    kr_obj_t *args;  // n_pos values, then n_kw (name, value) pairs; null when none
};

// Stores a call of [func] with [n_args] values at [pos_args] and the keywords
// of [kw_args] (may be null); TypeError "'%q' object isn't callable".
void shared_module_atexit_register(kr_obj_t func, size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args);
// Blanks every registration of the very object *[func].
void shared_module_atexit_unregister(const kr_obj_t *func);
// Runs the registered calls, last registered first, each through the exit
// handler (which catches and reports what it raises); leaves [result] alone.
void shared_module_atexit_execute(pyexec_result_t *result);
// Empties the list (end of an interpreter lifetime).
void atexit_reset(void);
// Marks the list for the collector.
void atexit_gc_collect(void);
