// Helpers of the container and iterator tests: value makers, calling a type or
// function with a list of arguments, and running code that may raise.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "types_fixture.h"
#include "py/objlist.h"
#include "py/objslice.h"

namespace seq {

using types::printed;

inline kr_obj_t I(kr_int_t v) { return KR_OBJ_NEW_SMALL_INT(v); }
inline kr_obj_t S(const char *s) { return kr_obj_new_str(s, strlen(s)); }
inline kr_obj_t B(const std::string &s) { return kr_obj_new_bytes((const uint8_t *)s.data(), s.size()); }
inline kr_obj_t T(const void *t) { return KR_OBJ_FROM_PTR(t); }
inline kr_obj_t list(std::initializer_list<kr_obj_t> items) { return kr_obj_new_list(items.size(), items.begin()); }
inline kr_obj_t tuple(std::initializer_list<kr_obj_t> items) { return kr_obj_new_tuple(items.size(), items.begin()); }

// fun(*args): a type (make_new) or any callable.
inline kr_obj_t call(kr_obj_t fun, std::initializer_list<kr_obj_t> args = {}) {
    return kr_call_function_n_kw(fun, args.size(), 0, args.begin());
}
// fun(*pos, **kw) with [args] = n_pos positional words, then name/value pairs.
inline kr_obj_t call_kw(kr_obj_t fun, size_t n_pos, std::initializer_list<kr_obj_t> args) {
    return kr_call_function_n_kw(fun, n_pos, (args.size() - n_pos) / 2, args.begin());
}
// obj.name(*args)
inline kr_obj_t meth(kr_obj_t obj, qstr name, std::initializer_list<kr_obj_t> args = {}) {
    kr_obj_t a[8] = {};
    kr_load_method(obj, name, a);
    size_t n = 0;
    for (kr_obj_t x : args) {
        a[2 + n++] = x;
    }
    return kr_call_method_n_kw(n, 0, a);
}

// Runs f() in a protected region; the exception it raised, or KR_OBJ_NULL.
// f captures by reference only, so nothing with a destructor lives in the frames a raise crosses.
template <class F> kr_obj_t raised(F &&f) {
    using Fn = std::remove_reference_t<F>;
    return rt::catch_exc([](void *p) { (*(Fn *)p)(); }, &f);
}

// "TypeName: message" of what f raised, or "" when it returned.
template <class F> std::string error_of(F &&f) {
    kr_obj_t exc = raised(f);
    if (exc == KR_OBJ_NULL) {
        return "";
    }
    std::string name = qstr_str(rt::type_of(exc)->name);
    kr_obj_tuple_t *args = rt::args_of(exc);
    if (args->len == 0) {
        return name;
    }
    return name + ": " + printed(args->items[0], PRINT_STR);
}

// Every item of an iterable, printed in repr form and joined by spaces.
inline std::string items_of(kr_obj_t iterable) {
    kr_obj_iter_buf_t buf;
    kr_obj_t it = kr_getiter(iterable, &buf);
    std::string out;
    kr_obj_t item;
    while ((item = kr_iternext(it)) != KR_OBJ_NULL) {
        if (!out.empty()) {
            out += " ";
        }
        out += printed(item);
    }
    return out;
}

}  // namespace seq
