// Test environment of the object-model and operator tests: the core-type
// tests' run set-up, printer and stand-ins, plus a capture of the exception an
// operation raises. Include from one test source per executable.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "types_fixture.h"

namespace objtest {

using Run = types::Env;
using types::printed;

// What an operation raised: the exception's type and the text of its first
// argument ("" without one). type is null when nothing was raised.
struct Raised {
    const kr_obj_type_t *type = nullptr;
    std::string msg;
};

// Runs [f] in a protected region. [f] must not hold C++ objects with
// destructors in frames the raise crosses.
template <typename F> Raised raised_by(F &&f) {
    Raised r;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return r;
    }
    kr_obj_t exc = (kr_obj_t)(uintptr_t)nlr.ret_val;
    r.type = kr_obj_get_type(exc);
    kr_obj_t arg = kr_obj_exception_get_value(exc);
    if (arg != kr_const_none && kr_obj_is_str_or_bytes(arg)) {
        r.msg = kr_obj_str_get_str(arg);
    }
    return r;
}

inline kr_obj_t str_obj(const char *s) { return kr_obj_new_str_copy(&kr_type_str, (const uint8_t *)s, strlen(s)); }

// Big integers may not be in the build yet; tests of promotion skip until they are.
inline bool have_big_ints() {
    return raised_by([] { kr_obj_new_int_from_ll(1LL << 40); }).type == nullptr;
}

} // namespace objtest

#define SKIP_WITHOUT_BIG_INTS()                                  \
    do {                                                         \
        if (!objtest::have_big_ints()) {                         \
            GTEST_SKIP() << "no big integers in this build yet"; \
        }                                                        \
    } while (0)
