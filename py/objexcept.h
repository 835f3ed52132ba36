// Exception and traceback records, shared by the raise functions, the
// interpreter state (which embeds a few) and the exception printer.
#pragma once

#include "py/obj.h"

// Traceback: word triples (file, line, block), entry 0 the innermost.
struct kr_obj_traceback_t {
    kr_obj_base_t base;
    uint16_t alloc;
    uint16_t len;
    size_t *data;
};

// The native exception record shared by every built-in exception class.
struct kr_obj_exception_t {
    kr_obj_base_t base;
    kr_obj_tuple_t *args;
    kr_obj_traceback_t *traceback;
    kr_obj_exception_t *cause;    // holds an object word; null for none
    kr_obj_exception_t *context;  // holds an object word; null for none
    bool suppress_context;
    bool marked;
};
