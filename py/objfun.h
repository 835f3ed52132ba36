// Function objects: the constant native function types (fixed arity 0 to 3
// and variable arity with a signature word; records and definition macros are
// in py/obj.h) and the checked function of the attribute lookup.
#pragma once

#include "py/obj.h"

// Calls of the native function types test the counts first (kr_arg_check_num
// with k, k, no keywords; the signature word for the variable kind) and
// allocate nothing; a keyword-taking function gets its keywords as a fixed
// map over the caller's pairs, valid only during the call.

// A native method reached through its class without an instance: its call
// raises TypeError unless the first argument is of exactly the owner type.
extern const kr_obj_type_t kr_type_checked_fun;
