// Catching what a call raises, for tests at every layer.
#pragma once

#include <cstdint>

#include "py/nlr.h"
#include "py/obj.h"

// Runs f(ctx) in a protected region: the exception it raised, or KR_OBJ_NULL
// when it returned. f is a plain function, so the frames a raise crosses hold
// no objects with destructors.
inline kr_obj_t catch_raise(void (*f)(void *), void *ctx = nullptr) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f(ctx);
        nlr_pop();
        return KR_OBJ_NULL;
    }
    return (kr_obj_t)(uintptr_t)nlr.ret_val;
}
