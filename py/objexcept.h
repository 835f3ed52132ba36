// Exception and traceback records, the built-in exception classes and the
// constructors native code uses to make an exception without raising it.
// Shared by the raise functions, the interpreter state (which embeds a few
// records) and the exception printer.
#pragma once

#include <cstdarg>

#include "py/obj.h"

#if __has_include("supervisor/shared/translate/translate.h")
#include "supervisor/shared/translate/translate.h"
#else
// A compressed message (the message store defines the record).
struct compressed_string;
typedef const compressed_string *kr_rom_error_text_t;
#endif

// Traceback: word triples (file, line, block), entry 0 the innermost.
struct kr_obj_traceback_t {
    kr_obj_base_t base;
    uint16_t alloc;
    uint16_t len;
    size_t *data;
};

// The native exception record shared by every built-in exception class.
// args is never null (the shared empty tuple when there are none); traceback
// is the shared empty traceback when there is none.
struct kr_obj_exception_t {
    kr_obj_base_t base;
    kr_obj_tuple_t *args;
    kr_obj_traceback_t *traceback;
    kr_obj_exception_t *cause;    // holds an object word; null for none
    kr_obj_exception_t *context;  // holds an object word; null for none
    bool suppress_context;
    bool marked;
};

// The class `traceback` and the shared, never-written empty traceback.
extern const kr_obj_type_t kr_type_traceback;
extern const kr_obj_traceback_t kr_const_empty_traceback_obj;

// --- the exception classes ----------------------------------------------------------
// Every class has make_new kr_obj_exception_make_new and attr
// kr_obj_exception_attr; all but WatchDogTimeout print with kr_obj_exception_print.
extern const kr_obj_type_t kr_type_BaseException;
extern const kr_obj_type_t kr_type_SystemExit;
extern const kr_obj_type_t kr_type_KeyboardInterrupt;
extern const kr_obj_type_t kr_type_ReloadException;
extern const kr_obj_type_t kr_type_GeneratorExit;
extern const kr_obj_type_t kr_type_Exception;
extern const kr_obj_type_t kr_type_StopAsyncIteration;
extern const kr_obj_type_t kr_type_StopIteration;
extern const kr_obj_type_t kr_type_ArithmeticError;
extern const kr_obj_type_t kr_type_OverflowError;
extern const kr_obj_type_t kr_type_ZeroDivisionError;
extern const kr_obj_type_t kr_type_AssertionError;
extern const kr_obj_type_t kr_type_AttributeError;
extern const kr_obj_type_t kr_type_EOFError;
extern const kr_obj_type_t kr_type_ImportError;
extern const kr_obj_type_t kr_type_LookupError;
extern const kr_obj_type_t kr_type_IndexError;
extern const kr_obj_type_t kr_type_KeyError;
extern const kr_obj_type_t kr_type_MemoryError;
extern const kr_obj_type_t kr_type_NameError;
extern const kr_obj_type_t kr_type_OSError;
extern const kr_obj_type_t kr_type_ConnectionError;
extern const kr_obj_type_t kr_type_BrokenPipeError;
extern const kr_obj_type_t kr_type_TimeoutError;
extern const kr_obj_type_t kr_type_RuntimeError;
extern const kr_obj_type_t kr_type_NotImplementedError;
extern const kr_obj_type_t kr_type_SyntaxError;
extern const kr_obj_type_t kr_type_IndentationError;
extern const kr_obj_type_t kr_type_TypeError;
extern const kr_obj_type_t kr_type_ValueError;
extern const kr_obj_type_t kr_type_UnicodeError;
extern const kr_obj_type_t kr_type_Warning;
extern const kr_obj_type_t kr_type_FutureWarning;
// The watchdog module's class (no print slot: printed as "<WatchDogTimeout>").
extern const kr_obj_type_t kr_type_WatchDogTimeout;
// The _bleio classes: defined by the _bleio module on these slots with a print
// slot of its own that writes "_bleio." before the exception line.
extern const kr_obj_type_t kr_type_bleio_BluetoothError;
extern const kr_obj_type_t kr_type_bleio_RoleError;
extern const kr_obj_type_t kr_type_bleio_SecurityError;

// --- the shared slots ---------------------------------------------------------------
// make_new: any number (up to 65535) of positional arguments; keywords raise
// TypeError. Never raises for lack of memory: falls back to the VM state's
// emergency record and to an empty argument tuple.
kr_obj_t kr_obj_exception_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args);
void kr_obj_exception_print(const kr_print_t *print, kr_obj_t o, kr_print_kind_t kind);
void kr_obj_exception_attr(kr_obj_t self_in, qstr attr, kr_obj_t *dest);

// --- constructors for native code ----------------------------------------------------
// Each returns a new exception of exc_type (whose make_new must be the exception
// constructor) without raising it; none raises for lack of memory: under
// memory pressure arguments are dropped or the message is cut.
kr_obj_t kr_obj_new_exception(const kr_obj_type_t *exc_type);
kr_obj_t kr_obj_new_exception_args(const kr_obj_type_t *exc_type, size_t n_args, const kr_obj_t *args);
kr_obj_t kr_obj_new_exception_arg1(const kr_obj_type_t *exc_type, kr_obj_t arg);
// One str argument expanded from the message; a '%' in it is stored as "%%".
kr_obj_t kr_obj_new_exception_msg(const kr_obj_type_t *exc_type, kr_rom_error_text_t msg);
// One str argument formatted from the compressed format (never null) with the
// directives of kr_printf, %q and %S included.
kr_obj_t kr_obj_new_exception_msg_varg(const kr_obj_type_t *exc_type, kr_rom_error_text_t fmt, ...);
kr_obj_t kr_obj_new_exception_msg_vlist(const kr_obj_type_t *exc_type, kr_rom_error_text_t fmt, va_list args);

// The sink state a message is formatted into: a heap buffer that grows by the
// excess of each piece plus 16 bytes, and after one failed growth cuts pieces
// to the room left, always keeping a byte for the NUL.
struct exc_printer_t {
    bool allow_realloc;
    size_t alloc;
    size_t len;
    uint8_t *buf;
};
void exc_add_strn(void *data, const char *str, size_t len);

// Turns a statically allocated record into a fresh exception of [type]:
// empty arguments, no traceback, no chain. Allocates nothing.
void kr_obj_exception_initialize0(kr_obj_exception_t *o_exc, const kr_obj_type_t *type);
// Empty traceback, no cause/context, suppress_context and marked false.
void kr_obj_exception_clear_traceback(kr_obj_t self_in);

// --- tests and accessors --------------------------------------------------------------
// The type of o has the exception constructor as its make_new.
static inline bool kr_obj_is_native_exception_instance(kr_obj_t o) {
    const kr_obj_type_t *t = kr_obj_get_type(o);
    return KR_OBJ_TYPE_HAS_SLOT(t, make_new) && KR_OBJ_TYPE_GET_SLOT(t, make_new) == kr_obj_exception_make_new;
}
// o is a native exception class, or a user class derived from BaseException.
bool kr_obj_is_exception_type(kr_obj_t o);
// Native exception instances, and instances of user exception classes whose
// native part has been made. Accepts any word; never raises.
bool kr_obj_is_exception_instance(kr_obj_t o);
// exc (an instance, whose type is used, or a class) is exc_type or a subclass.
bool kr_obj_exception_match(kr_obj_t exc, kr_const_obj_t exc_type);
// The native record of an exception instance (the native part for an instance
// of a user exception class).
kr_obj_exception_t *kr_obj_exception_get_native(kr_obj_t self_in);
// args[0], or None without arguments: the value of StopIteration, the errno of OSError.
kr_obj_t kr_obj_exception_get_value(kr_obj_t self_in);

// --- tracebacks and exception printing (objtraceback.cpp) -----------------------------
// Appends the entry (file, line, block) to the traceback of [self_in]; never
// raises: without memory the emergency record is used, or the entry dropped.
void kr_obj_exception_add_traceback(kr_obj_t self_in, qstr file, size_t line, qstr block);
// Appends [n] entries, the words (file, line, block) of each in turn at
// [entries], as n calls of kr_obj_exception_add_traceback would leave the
// traceback, with at most one allocation when memory allows.
void kr_obj_exception_add_traceback_entries(kr_obj_t self_in, const size_t *entries, size_t n);
// The words of the traceback (three per entry, entry 0 innermost) and their count.
void kr_obj_exception_get_traceback(kr_obj_t self_in, size_t *n, size_t **values);
// Print slot of `traceback`: "<traceback object at 0x...>".
void kr_obj_traceback_print(const kr_print_t *print, kr_obj_t o_in, kr_print_kind_t kind);
// Prints [exc] with its chain and the entries [limit] selects (0 all, positive
// the outermost, negative the innermost), then its exception line.
void kr_obj_print_exception_with_limit(const kr_print_t *print, kr_obj_t exc, kr_int_t limit);
// Prints the exception chained to [self_in] (context, else cause) and its sentence.
void kr_obj_print_inner_exception(const kr_print_t *print, kr_obj_t self_in, kr_int_t limit);
