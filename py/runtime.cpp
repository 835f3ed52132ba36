// Raise functions: build an exception (with a message of the store, with
// argument objects, or with one fixed message) and leave by non-local return;
// the heap's out-of-memory error m_malloc_fail; the plain call forms, which
// dispatch through the callee type's call slot; and the protected call.
#include "py/runtime.h"

#include <cstdio>
#include <cstring>

#include "py/gc.h"
#include "py/krprint.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/vstr.h"

void kr_raise_msg(const kr_obj_type_t *exc_type, kr_rom_error_text_t msg) {
    if (msg == nullptr) {
        nlr_raise(kr_obj_new_exception(exc_type));
    }
    nlr_raise(kr_obj_new_exception_msg(exc_type, msg));
}

void kr_raise_msg_vlist(const kr_obj_type_t *exc_type, kr_rom_error_text_t fmt, va_list argptr) {
    nlr_raise(kr_obj_new_exception_msg_vlist(exc_type, fmt, argptr));
}

void kr_raise_msg_varg(const kr_obj_type_t *exc_type, kr_rom_error_text_t fmt, ...) {
    va_list argptr;
    va_start(argptr, fmt);
    kr_raise_msg_vlist(exc_type, fmt, argptr);
}

// The shorthands that fix the type: a plain and a formatted one per type.
#define KR_DEFINE_RAISE_PLAIN(name, type)                  \
    void name(kr_rom_error_text_t msg) { kr_raise_msg(&(type), msg); }
#define KR_DEFINE_RAISE_VARG(name, type)                   \
    void name(kr_rom_error_text_t fmt, ...) {               \
        va_list argptr;                                     \
        va_start(argptr, fmt);                              \
        kr_raise_msg_vlist(&(type), fmt, argptr);           \
    }

KR_DEFINE_RAISE_PLAIN(kr_raise_ValueError, kr_type_ValueError)
KR_DEFINE_RAISE_VARG(kr_raise_ValueError_varg, kr_type_ValueError)
KR_DEFINE_RAISE_PLAIN(kr_raise_TypeError, kr_type_TypeError)
KR_DEFINE_RAISE_VARG(kr_raise_TypeError_varg, kr_type_TypeError)
KR_DEFINE_RAISE_PLAIN(kr_raise_AttributeError, kr_type_AttributeError)
KR_DEFINE_RAISE_PLAIN(kr_raise_RuntimeError, kr_type_RuntimeError)
KR_DEFINE_RAISE_VARG(kr_raise_RuntimeError_varg, kr_type_RuntimeError)
KR_DEFINE_RAISE_PLAIN(kr_raise_IndexError, kr_type_IndexError)
KR_DEFINE_RAISE_VARG(kr_raise_IndexError_varg, kr_type_IndexError)
KR_DEFINE_RAISE_PLAIN(kr_raise_OSError_msg, kr_type_OSError)
KR_DEFINE_RAISE_PLAIN(kr_raise_ConnectionError, kr_type_ConnectionError)
KR_DEFINE_RAISE_PLAIN(kr_raise_NotImplementedError, kr_type_NotImplementedError)
KR_DEFINE_RAISE_VARG(kr_raise_NotImplementedError_varg, kr_type_NotImplementedError)

// --- argument objects and fixed messages -------------------------------------------------

void kr_raise_type_arg(const kr_obj_type_t *exc_type, kr_obj_t arg) {
    nlr_raise(kr_obj_new_exception_arg1(exc_type, arg));
}

void kr_raise_StopIteration(kr_obj_t arg) {
    if (arg == KR_OBJ_NULL) {
        kr_raise_msg(&kr_type_StopIteration, nullptr);
    }
    kr_raise_type_arg(&kr_type_StopIteration, arg);
}

void kr_raise_OSError(int errno_) {
    kr_raise_type_arg(&kr_type_OSError, KR_OBJ_NEW_SMALL_INT(errno_));
}

void kr_raise_OSError_errno_str(int errno_, kr_obj_t str) {
    const kr_obj_t args[2] = {KR_OBJ_NEW_SMALL_INT(errno_), str};
    nlr_raise(kr_obj_new_exception_args(&kr_type_OSError, 2, args));
}

void kr_raise_TypeError_int_conversion(kr_const_obj_t arg) {
    const char *name = kr_obj_get_type_str(arg);
    kr_raise_msg_varg(&kr_type_TypeError, KR_ERROR_TEXT("can't convert %s to int"), name);
}

void kr_raise_ZeroDivisionError(void) {
    kr_raise_msg(&kr_type_ZeroDivisionError, KR_ERROR_TEXT("division by zero"));
}

void kr_raise_recursion_depth(void) {
    kr_raise_RuntimeError(KR_ERROR_TEXT("maximum recursion depth exceeded"));
}

// While the heap is locked (a collection, finalisers included) every allocation
// fails, so the size would say nothing useful.
void m_malloc_fail(size_t num_bytes) {
    if (gc_is_locked()) {
        kr_raise_msg(&kr_type_MemoryError, KR_ERROR_TEXT("memory allocation failed, heap is locked"));
    }
    kr_rom_error_text_t text = KR_ERROR_TEXT("memory allocation failed, allocating %u bytes");
    // SIZE_MAX stands for a size that wraps around: the board's largest
    // size_t, 4294967295.
    if (num_bytes <= UINT32_MAX || num_bytes == SIZE_MAX) {
        kr_raise_msg_varg(&kr_type_MemoryError, text, (unsigned int)num_bytes);
    }
    // %u prints 32 bits: a larger request has its size written in by hand, so
    // that the message never shows a size cut to 32 bits.
    char tmpl[96];
    if (decompress_length(text) > sizeof(tmpl)) {
        kr_raise_msg_varg(&kr_type_MemoryError, text, UINT32_MAX);
    }
    decompress(text, tmpl);
    const char *at = std::strstr(tmpl, "%u");
    char digits[24];
    std::snprintf(digits, sizeof(digits), "%zu", num_bytes);
    vstr_t msg;
    vstr_init(&msg, sizeof(tmpl) + sizeof(digits));
    vstr_add_strn(&msg, tmpl, at == nullptr ? std::strlen(tmpl) : (size_t)(at - tmpl));
    if (at != nullptr) {
        vstr_add_str(&msg, digits);
        vstr_add_str(&msg, at + 2);
    }
    kr_obj_t arg = kr_obj_new_str_from_vstr(&msg);
    nlr_raise(kr_obj_new_exception_args(&kr_type_MemoryError, 1, &arg));
}

// --- plain calls -----------------------------------------------------------------------------

kr_obj_t kr_call_function_n_kw(kr_obj_t fun_in, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    const kr_obj_type_t *type = kr_obj_get_type(fun_in);
    if (KR_OBJ_TYPE_HAS_SLOT(type, call)) {
        return KR_OBJ_TYPE_GET_SLOT(type, call)(fun_in, n_args, n_kw, args);
    }
    kr_raise_TypeError_varg(KR_ERROR_TEXT("'%q' object isn't callable"), (qstr)type->name);
}

kr_obj_t kr_call_function_0(kr_obj_t fun) { return kr_call_function_n_kw(fun, 0, 0, nullptr); }

kr_obj_t kr_call_function_1(kr_obj_t fun, kr_obj_t arg) { return kr_call_function_n_kw(fun, 1, 0, &arg); }

kr_obj_t kr_call_function_2(kr_obj_t fun, kr_obj_t arg1, kr_obj_t arg2) {
    const kr_obj_t args[2] = {arg1, arg2};
    return kr_call_function_n_kw(fun, 2, 0, args);
}

kr_obj_t kr_call_method_n_kw(size_t n_args, size_t n_kw, const kr_obj_t *args) {
    // With a self the arguments start at the self slot and count one more.
    size_t adjust = (args[1] == KR_OBJ_NULL) ? 0 : 1;
    return kr_call_function_n_kw(args[0], n_args + adjust, n_kw, args + 2 - adjust);
}

// --- protected call ---------------------------------------------------------------------------

// Printing can run Python code (__repr__, __str__) that raises again; that
// second exception is dropped here so that nothing leaves the protected call.
static void print_exception_contained(kr_obj_t exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kr_obj_print_exception(&kr_plat_print, exc);
        nlr_pop();
    }
}

kr_obj_t kr_call_function_1_protected(kr_obj_t fun, kr_obj_t arg) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kr_obj_t res = kr_call_function_1(fun, arg);
        nlr_pop();
        return res;
    }
    print_exception_contained((kr_obj_t)(uintptr_t)nlr.ret_val);
    return KR_OBJ_NULL;
}
