// The runtime interface: run set-up and name lookup, operator dispatch, calls,
// attribute and method lookup, iteration, import entry points, the raise
// functions and the argument-count check of built-in functions.
// Every raise function builds a new exception and leaves by non-local return.
#pragma once

#include <cstdarg>

#include "py/krstate.h"
#include "py/obj.h"
#include "supervisor/shared/translate/translate.h"

// --- interpreter state and name lookup ------------------------------------------------
// Sets the state up for a run: interned strings reset, no pending exception,
// fresh modules dict, __main__ dict current, sys.path = [''], sys.argv = [].
// Needs the heap and the frame stack; raises MemoryError.
void kr_init(void);
// Shutdown hook; does nothing.
void kr_deinit(void);

// Plain accessors, no checks; code that switches the dictionaries restores them.
static inline kr_obj_dict_t *kr_globals_get(void) { return KR_STATE_THREAD(dict_globals); }
static inline void kr_globals_set(kr_obj_dict_t *d) { KR_STATE_THREAD(dict_globals) = d; }
static inline kr_obj_dict_t *kr_locals_get(void) { return KR_STATE_THREAD(dict_locals); }
static inline void kr_locals_set(kr_obj_dict_t *d) { KR_STATE_THREAD(dict_locals) = d; }

// Locals (when not the globals) -> globals -> builtins override -> builtins;
// NameError "name '%q' isn't defined" when nowhere.
kr_obj_t kr_load_name(qstr qst);
kr_obj_t kr_load_global(qstr qst);
// __build_class__ of the builtins override dict, else the built-in one.
kr_obj_t kr_load_build_class(void);
void kr_store_name(qstr qst, kr_obj_t obj);
void kr_store_global(qstr qst, kr_obj_t obj);
// KeyError (the name) when absent.
void kr_delete_name(qstr qst);
void kr_delete_global(qstr qst);

// Ends an iteration with a value without raising: records [o] for the caller
// of the iternext to read back and gives the end-of-iteration result.
static inline kr_obj_t kr_make_stop_iteration(kr_obj_t o) {
    KR_STATE_THREAD(stop_iteration_arg) = o;
    return KR_OBJ_NULL;
}

// Jump-callback handlers (the node records are declared with the non-local
// return): restore globals then locals from the node; call func(arg).
void kr_globals_locals_set_from_nlr_jump_callback(void *ctx_in);
void kr_call_function_1_from_nlr_jump_callback(void *ctx_in);

// Built-in objects the name and attribute lookups reach (the builtins module).
extern const kr_obj_dict_t kr_module_builtins_globals;
extern const kr_obj_fun_builtin_var_t kr_builtin___build_class___obj;
extern const kr_obj_fun_builtin_fixed_t kr_builtin_next_obj;

// --- operator dispatch ---------------------------------------------------------------
// Special-method name of each operator code (0 where there is none).
extern const uint8_t kr_unary_op_method_name[];
extern const uint8_t kr_binary_op_method_name[];
// KR_OBJ_NULL only for a declined _MAYBE conversion.
kr_obj_t kr_unary_op(kr_unary_op_t op, kr_obj_t arg);
// kr_binary_op past its inline small-int path.
kr_obj_t kr_binary_op_general(kr_binary_op_t op, kr_obj_t lhs, kr_obj_t rhs);
// kr_binary_op, except that KR_OBJ_NULL stands for "no operand supports it"
// where kr_binary_op raises TypeError or falls back to iteration for `in`.
kr_obj_t kr_binary_op_maybe(kr_binary_op_t op, kr_obj_t lhs, kr_obj_t rhs);
// The result of a binary operator on two small ints when it is a small int or
// a bool, needs no allocation and raises nothing; KR_OBJ_NULL leaves the
// operation to the rest of kr_binary_op (overflow, a zero divisor, a negative
// shift count, other operators). The bytecode machine's fast path and
// kr_binary_op's own small-int path both start here.
static inline kr_obj_t kr_small_int_binary_op_no_alloc(kr_binary_op_t op, kr_obj_t lhs, kr_obj_t rhs) {
    kr_int_t a = KR_OBJ_SMALL_INT_VALUE(lhs);
    kr_int_t b = KR_OBJ_SMALL_INT_VALUE(rhs);
    switch (op) {
        case KR_BINARY_OP_LESS: return kr_obj_new_bool(a < b);
        case KR_BINARY_OP_MORE: return kr_obj_new_bool(a > b);
        case KR_BINARY_OP_EQUAL: return kr_obj_new_bool(a == b);
        case KR_BINARY_OP_LESS_EQUAL: return kr_obj_new_bool(a <= b);
        case KR_BINARY_OP_MORE_EQUAL: return kr_obj_new_bool(a >= b);
        case KR_BINARY_OP_NOT_EQUAL: return kr_obj_new_bool(a != b);
        case KR_BINARY_OP_IS: return kr_obj_new_bool(a == b);
        case KR_BINARY_OP_OR:
        case KR_BINARY_OP_INPLACE_OR: return KR_OBJ_NEW_SMALL_INT(a | b);
        case KR_BINARY_OP_XOR:
        case KR_BINARY_OP_INPLACE_XOR: return KR_OBJ_NEW_SMALL_INT(a ^ b);
        case KR_BINARY_OP_AND:
        case KR_BINARY_OP_INPLACE_AND: return KR_OBJ_NEW_SMALL_INT(a & b);
        case KR_BINARY_OP_ADD:
        case KR_BINARY_OP_INPLACE_ADD: {
            kr_int_t r = a + b;  // both within 31 bits: no machine overflow
            return KR_SMALL_INT_FITS(r) ? KR_OBJ_NEW_SMALL_INT(r) : KR_OBJ_NULL;
        }
        case KR_BINARY_OP_SUBTRACT:
        case KR_BINARY_OP_INPLACE_SUBTRACT: {
            kr_int_t r = a - b;
            return KR_SMALL_INT_FITS(r) ? KR_OBJ_NEW_SMALL_INT(r) : KR_OBJ_NULL;
        }
        case KR_BINARY_OP_MULTIPLY:
        case KR_BINARY_OP_INPLACE_MULTIPLY: {
            kr_int_t r;
            if (kr_mul_kr_int_t_overflow(a, b, &r) || !KR_SMALL_INT_FITS(r)) {
                return KR_OBJ_NULL;
            }
            return KR_OBJ_NEW_SMALL_INT(r);
        }
        case KR_BINARY_OP_FLOOR_DIVIDE:
        case KR_BINARY_OP_INPLACE_FLOOR_DIVIDE: {
            if (b == 0) {
                return KR_OBJ_NULL;  // the general path raises
            }
            kr_int_t r = kr_small_int_floor_divide(a, b);
            return KR_SMALL_INT_FITS(r) ? KR_OBJ_NEW_SMALL_INT(r) : KR_OBJ_NULL;
        }
        case KR_BINARY_OP_MODULO:
        case KR_BINARY_OP_INPLACE_MODULO:
            return b == 0 ? KR_OBJ_NULL : KR_OBJ_NEW_SMALL_INT(kr_small_int_modulo(a, b));
        case KR_BINARY_OP_RSHIFT:
        case KR_BINARY_OP_INPLACE_RSHIFT:
            return b < 0 ? KR_OBJ_NULL : KR_OBJ_NEW_SMALL_INT(a >> (b > 31 ? 31 : b));
        default: return KR_OBJ_NULL;
    }
}

// Never KR_OBJ_NULL. Two small ints whose result needs no block are answered
// inline (sum() and the other native callers step through here per item).
static inline kr_obj_t kr_binary_op(kr_binary_op_t op, kr_obj_t lhs, kr_obj_t rhs) {
    if (kr_obj_is_small_int(lhs & rhs)) {
        kr_obj_t r = kr_small_int_binary_op_no_alloc(op, lhs, rhs);
        if (r != KR_OBJ_NULL) {
            return r;
        }
    }
    return kr_binary_op_general(op, lhs, rhs);
}


// --- calls ---------------------------------------------------------------------------
// args: n_args positional words then n_kw (name, value) pairs; owned by the
// caller and valid only during the call. TypeError "'%q' object isn't callable".
kr_obj_t kr_call_function_n_kw(kr_obj_t fun_in, size_t n_args, size_t n_kw, const kr_obj_t *args);
kr_obj_t kr_call_function_0(kr_obj_t fun);
kr_obj_t kr_call_function_1(kr_obj_t fun, kr_obj_t arg);
kr_obj_t kr_call_function_2(kr_obj_t fun, kr_obj_t arg1, kr_obj_t arg2);
// args = {method, self or KR_OBJ_NULL, positional..., kw pairs...}; a self is
// passed as the first positional argument.
kr_obj_t kr_call_method_n_kw(size_t n_args, size_t n_kw, const kr_obj_t *args);

// A prepared star-form call; args lives on the frame stack (n_alloc words).
struct kr_call_args_t {
    kr_obj_t fun;
    size_t n_args;
    size_t n_kw;
    size_t n_alloc;
    kr_obj_t *args;
};
// Star form: args = {fun, [self], positional..., kw pairs..., starred bitmap};
// n_args_n_kw = n_kw << 8 | n_args. A pair with a null name is a ** mapping.
void kr_call_prepare_args_n_kw_var(bool have_self, size_t n_args_n_kw, const kr_obj_t *args,
                                   kr_call_args_t *out_args);
// The same with [self] (or KR_OBJ_NULL) given apart and [args] from the first
// positional argument; out_args->fun is left null.
void kr_call_prepare_args_self_var(kr_obj_t self, size_t n_args_n_kw, const kr_obj_t *args, kr_call_args_t *out_args);
kr_obj_t kr_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const kr_obj_t *args);

// Calls fun(arg); an exception is printed on the platform console and dropped,
// the result is then KR_OBJ_NULL. Nothing ever propagates.
kr_obj_t kr_call_function_1_protected(kr_obj_t fun, kr_obj_t arg);

// --- sequence unpacking ----------------------------------------------------------------
// Values written last first into items (num entries).
void kr_unpack_sequence(kr_obj_t seq_in, size_t num, kr_obj_t *items);
// num_in = n_after << 8 | n_before; the starred values go to items[n_after] as a list.
void kr_unpack_ex(kr_obj_t seq_in, size_t num_in, kr_obj_t *items);

// --- attribute and method lookup ------------------------------------------------------
// dest[0]: value or callable (KR_OBJ_NULL when absent); dest[1]: the object to
// pass first when dest[0] is called, or KR_OBJ_NULL. Allocates nothing of its own.
void kr_load_method_maybe(kr_obj_t obj, qstr attr, kr_obj_t *dest);
// As above; AttributeError when absent.
void kr_load_method(kr_obj_t base, qstr attr, kr_obj_t *dest);
// The AttributeError of kr_load_method for [attr] missing on [base].
[[noreturn]] void kr_raise_attribute_missing(kr_obj_t base, qstr attr);
// The attribute's value; a method comes back as a new bound-method object.
kr_obj_t kr_load_attr(kr_obj_t base, qstr attr);
// As kr_load_method_maybe, swallowing AttributeError (every exception when
// catch_all_exc); dest then holds what the lookup had stored.
void kr_load_method_protected(kr_obj_t obj, qstr attr, kr_obj_t *dest, bool catch_all_exc);
// value KR_OBJ_NULL deletes; AttributeError "can't set attribute '%q'" when refused.
void kr_store_attr(kr_obj_t base, qstr attr, kr_obj_t value);
// Turns a method-table member found for self (null when reached through a
// class) with owner type [type] into dest (both entries null on entry).
void kr_convert_member_lookup(kr_obj_t self, const kr_obj_type_t *type, kr_obj_t member, kr_obj_t *dest);
// A native method reached without an instance, checking its first argument's type.
kr_obj_t kr_obj_new_checked_fun(const kr_obj_type_t *type, kr_obj_t fun);
// The function a checked function wraps, and the type it checks in [*type];
// KR_OBJ_NULL for any other object.
kr_obj_t kr_obj_checked_fun_unwrap(kr_obj_t o, const kr_obj_type_t **type);

// --- iteration --------------------------------------------------------------------------
typedef enum : uint8_t {
    KR_VM_RETURN_NORMAL = 0,
    KR_VM_RETURN_YIELD = 1,
    KR_VM_RETURN_EXCEPTION = 2,
} kr_vm_return_kind_t;

// iter_buf may be null; never called with KR_OBJ_NULL.
kr_obj_t kr_getiter(kr_obj_t o_in, kr_obj_iter_buf_t *iter_buf);
// KR_OBJ_NULL at the end (a StopIteration of __next__ included).
kr_obj_t kr_iternext(kr_obj_t o_in);
// KR_OBJ_NULL at the end of a native iterator; a StopIteration of __next__ propagates.
kr_obj_t kr_iternext_allow_raise(kr_obj_t o_in);
kr_vm_return_kind_t kr_resume(kr_obj_t self_in, kr_obj_t send_value, kr_obj_t throw_value, kr_obj_t *ret_val);
kr_iternext_fun_t type_get_iternext(const kr_obj_type_t *type);

// Iterators of other units that kr_getiter and type_get_iternext hand out:
// the __getitem__ iterator built in iter_buf over the pair {callable, self or
// null}, and the line iterator of stream types.
kr_obj_t kr_obj_new_getitem_iter(kr_obj_t *args, kr_obj_iter_buf_t *iter_buf);
kr_obj_t kr_stream_unbuffered_iter(kr_obj_t self);

// --- raise operands and import entry points ---------------------------------------------
kr_obj_t kr_make_raise_obj(kr_obj_t o);
kr_obj_t kr_import_name(qstr name, kr_obj_t fromlist, kr_obj_t level);
kr_obj_t kr_import_from(kr_obj_t module, qstr name);
void kr_import_all(kr_obj_t module);

// --- raise functions --------------------------------------------------------------------
// exc_type must be a native exception type. A null msg raises with no
// arguments; otherwise the one argument is the expanded (and formatted) text.
// Building the exception never fails for lack of memory: the message is
// shortened or dropped, or the emergency exception is raised.
[[noreturn]] void kr_raise_msg(const kr_obj_type_t *exc_type, kr_rom_error_text_t msg);
[[noreturn]] void kr_raise_msg_varg(const kr_obj_type_t *exc_type, kr_rom_error_text_t fmt, ...);
[[noreturn]] void kr_raise_msg_vlist(const kr_obj_type_t *exc_type, kr_rom_error_text_t fmt, va_list argptr);
[[noreturn]] void kr_raise_ValueError(kr_rom_error_text_t msg);
[[noreturn]] void kr_raise_ValueError_varg(kr_rom_error_text_t fmt, ...);
[[noreturn]] void kr_raise_TypeError(kr_rom_error_text_t msg);
[[noreturn]] void kr_raise_TypeError_varg(kr_rom_error_text_t fmt, ...);
[[noreturn]] void kr_raise_AttributeError(kr_rom_error_text_t msg);
[[noreturn]] void kr_raise_RuntimeError(kr_rom_error_text_t msg);
[[noreturn]] void kr_raise_RuntimeError_varg(kr_rom_error_text_t fmt, ...);
[[noreturn]] void kr_raise_IndexError(kr_rom_error_text_t msg);
[[noreturn]] void kr_raise_IndexError_varg(kr_rom_error_text_t fmt, ...);
[[noreturn]] void kr_raise_OSError_msg(kr_rom_error_text_t msg);
[[noreturn]] void kr_raise_ConnectionError(kr_rom_error_text_t msg);
[[noreturn]] void kr_raise_NotImplementedError(kr_rom_error_text_t msg);
[[noreturn]] void kr_raise_NotImplementedError_varg(kr_rom_error_text_t fmt, ...);

// Raises exc_type with the single argument [arg].
[[noreturn]] void kr_raise_type_arg(const kr_obj_type_t *exc_type, kr_obj_t arg);
// StopIteration with no arguments for KR_OBJ_NULL, else (arg,) (None included).
[[noreturn]] void kr_raise_StopIteration(kr_obj_t arg);
// OSError(errno_) and OSError(errno_, str).
[[noreturn]] void kr_raise_OSError(int errno_);
[[noreturn]] void kr_raise_OSError_errno_str(int errno_, kr_obj_t str);
// TypeError "can't convert %s to int" with the type name of arg.
[[noreturn]] void kr_raise_TypeError_int_conversion(kr_const_obj_t arg);
// ZeroDivisionError "division by zero".
[[noreturn]] void kr_raise_ZeroDivisionError(void);
// RuntimeError "maximum recursion depth exceeded".
[[noreturn]] void kr_raise_recursion_depth(void);
// m_malloc_fail (py/misc.h) is defined with these functions.

// --- argument-count checks ----------------------------------------------------------------
// Raises TypeError when the counts do not fit the signature word
// (min << 17 | max << 1 | takes_kw); keyword test first.
void kr_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig);
static inline void kr_arg_check_num(size_t n_args, size_t n_kw, size_t n_args_min, size_t n_args_max,
                                    bool takes_kw) {
    kr_arg_check_num_sig(n_args, n_kw, KR_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, takes_kw));
}

// --- operator method objects ---------------------------------------------------------
// __getitem__/__setitem__/__delitem__ of dict and OrderedDict and __contains__ of
// set and frozenset as methods; a receiver of another type raises TypeError.
extern const kr_obj_fun_builtin_fixed_t kr_op_getitem_obj;
extern const kr_obj_fun_builtin_fixed_t kr_op_setitem_obj;
extern const kr_obj_fun_builtin_fixed_t kr_op_delitem_obj;
extern const kr_obj_fun_builtin_fixed_t kr_op_contains_obj;

// --- the default import ---------------------------------------------------------------
// The default __import__(name, globals, locals, fromlist, level).
kr_obj_t kr_builtin___import___default(size_t n_args, const kr_obj_t *args);
extern const kr_obj_fun_builtin_var_t kr_builtin___import___obj;
