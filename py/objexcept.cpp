// Exception objects: the native record shared by every built-in exception
// class, the class tree, its make_new/print/attr slots, and the constructors
// that make an exception without raising it (never failing for lack of memory).
#include "py/objexcept.h"

#include <cassert>
#include <cstring>

#include "py/gc.h"
#include "py/krstate.h"
#include "py/moderrno.h"
#include "py/objstr.h"
#include "py/krprint.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/qstr.h"
#include "py/runtime.h"


// --- the traceback class and the shared empty traceback -----------------------------------
KR_DEFINE_CONST_OBJ_TYPE(kr_type_traceback, KR_QSTR_traceback, 0, KR_SLOT(print, kr_obj_traceback_print));

// Statically initialised, so it is usable before any startup code or heap exists. Both alloc and
// len are 0 and data is null, so a reader that respects len never touches data.
constinit const kr_obj_traceback_t kr_const_empty_traceback_obj = {{&kr_type_traceback}, 0, 0, nullptr};

static kr_obj_traceback_t *empty_traceback(void) {
    // Never written through: every change first replaces it with an own record.
    return const_cast<kr_obj_traceback_t *>(&kr_const_empty_traceback_obj);
}
// Sharing one empty tuple keeps args non-null without an allocation, which lets the printers and
// accessors read args->len unchecked. The const is cast away only to fit the field type; the tuple
// must not be written.
static kr_obj_tuple_t *empty_args(void) {
    return const_cast<kr_obj_tuple_t *>(&kr_const_empty_tuple_obj);
}

// --- the class tree ------------------------------------------------------------------------
#define KR_DEFINE_EXCEPTION(exc_name, exc_qstr, base_name)                                         \
    KR_DEFINE_CONST_OBJ_TYPE(kr_type_##exc_name, exc_qstr, 0, KR_SLOT(make_new, kr_obj_exception_make_new), \
                             KR_SLOT(print, kr_obj_exception_print), KR_SLOT(attr, kr_obj_exception_attr),  \
                             KR_SLOT(parent, &kr_type_##base_name))

// The root of the tree, written out in full because the macro requires a parent. Subclass tests
// for exception classes end here.
KR_DEFINE_CONST_OBJ_TYPE(kr_type_BaseException, KR_QSTR_BaseException, 0,
                         KR_SLOT(make_new, kr_obj_exception_make_new), KR_SLOT(print, kr_obj_exception_print),
                         KR_SLOT(attr, kr_obj_exception_attr));
// This class and the next three hang directly below BaseException, so a handler for Exception does
// not match them.
KR_DEFINE_EXCEPTION(SystemExit, KR_QSTR_SystemExit, BaseException);
KR_DEFINE_EXCEPTION(KeyboardInterrupt, KR_QSTR_KeyboardInterrupt, BaseException);
KR_DEFINE_EXCEPTION(ReloadException, KR_QSTR_ReloadException, BaseException);
KR_DEFINE_EXCEPTION(GeneratorExit, KR_QSTR_GeneratorExit, BaseException);
KR_DEFINE_EXCEPTION(Exception, KR_QSTR_Exception, BaseException);
KR_DEFINE_EXCEPTION(StopAsyncIteration, KR_QSTR_StopAsyncIteration, Exception);
KR_DEFINE_EXCEPTION(StopIteration, KR_QSTR_StopIteration, Exception);
KR_DEFINE_EXCEPTION(ArithmeticError, KR_QSTR_ArithmeticError, Exception);
KR_DEFINE_EXCEPTION(OverflowError, KR_QSTR_OverflowError, ArithmeticError);
KR_DEFINE_EXCEPTION(ZeroDivisionError, KR_QSTR_ZeroDivisionError, ArithmeticError);
KR_DEFINE_EXCEPTION(AssertionError, KR_QSTR_AssertionError, Exception);
KR_DEFINE_EXCEPTION(AttributeError, KR_QSTR_AttributeError, Exception);
KR_DEFINE_EXCEPTION(EOFError, KR_QSTR_EOFError, Exception);
KR_DEFINE_EXCEPTION(ImportError, KR_QSTR_ImportError, Exception);
KR_DEFINE_EXCEPTION(LookupError, KR_QSTR_LookupError, Exception);
KR_DEFINE_EXCEPTION(IndexError, KR_QSTR_IndexError, LookupError);
KR_DEFINE_EXCEPTION(KeyError, KR_QSTR_KeyError, LookupError);
KR_DEFINE_EXCEPTION(MemoryError, KR_QSTR_MemoryError, Exception);
KR_DEFINE_EXCEPTION(NameError, KR_QSTR_NameError, Exception);
KR_DEFINE_EXCEPTION(OSError, KR_QSTR_OSError, Exception);
// Being below OSError, this class and its subclass also answer errno, strerror and the filename
// attributes in kr_obj_exception_attr, but the "[Errno n]" text is printed for OSError itself
// only.
KR_DEFINE_EXCEPTION(ConnectionError, KR_QSTR_ConnectionError, OSError);
KR_DEFINE_EXCEPTION(BrokenPipeError, KR_QSTR_BrokenPipeError, ConnectionError);
KR_DEFINE_EXCEPTION(TimeoutError, KR_QSTR_TimeoutError, OSError);
KR_DEFINE_EXCEPTION(RuntimeError, KR_QSTR_RuntimeError, Exception);
KR_DEFINE_EXCEPTION(NotImplementedError, KR_QSTR_NotImplementedError, RuntimeError);
KR_DEFINE_EXCEPTION(SyntaxError, KR_QSTR_SyntaxError, Exception);
KR_DEFINE_EXCEPTION(IndentationError, KR_QSTR_IndentationError, SyntaxError);
KR_DEFINE_EXCEPTION(TypeError, KR_QSTR_TypeError, Exception);
KR_DEFINE_EXCEPTION(ValueError, KR_QSTR_ValueError, Exception);
KR_DEFINE_EXCEPTION(UnicodeError, KR_QSTR_UnicodeError, ValueError);
KR_DEFINE_EXCEPTION(Warning, KR_QSTR_Warning, Exception);
KR_DEFINE_EXCEPTION(FutureWarning, KR_QSTR_FutureWarning, Warning);
// No print slot: printed by the generic "<WatchDogTimeout>" form.
KR_DEFINE_CONST_OBJ_TYPE(kr_type_WatchDogTimeout, KR_QSTR_WatchDogTimeout, 0,
                         KR_SLOT(make_new, kr_obj_exception_make_new), KR_SLOT(attr, kr_obj_exception_attr),
                         KR_SLOT(parent, &kr_type_Exception));

// --- construction ----------------------------------------------------------------------------
static kr_obj_t exception_make(const kr_obj_type_t *type, size_t n_args, const kr_obj_t *args) {
    // The non-raising allocator is essential: raising MemoryError here would need another
    // exception object, made by this same function.
    kr_obj_exception_t *o = (kr_obj_exception_t *)m_malloc_maybe(sizeof(kr_obj_exception_t));
    if (o == nullptr) {
        // The heap is full or locked: reuse the one emergency record. Its chain
        // is cleared so that it never shows a cause from an earlier use or run.
        o = &KR_STATE_VM(kr_emergency_exception_obj);
        o->cause = nullptr;
        o->context = nullptr;
        o->suppress_context = false;
        o->marked = false;
    }
    o->base.type = type;
    // Both fields get valid shared values before the second allocation is tried, so the record is
    // complete even if that allocation fails.
    o->traceback = empty_traceback();
    o->args = empty_args();
    if (n_args == 0) {
        return KR_OBJ_FROM_PTR(o);
    }
    // The tuple is sized as its header plus n_args words. If there is no room the arguments are
    // dropped and the exception keeps its type with empty args.
    kr_obj_tuple_t *t =
        (kr_obj_tuple_t *)m_malloc_maybe(offsetof(kr_obj_tuple_t, items) + n_args * sizeof(kr_obj_t));
    if (t != nullptr) {
        t->base.type = &kr_type_tuple;
        t->len = n_args;
        // Copies the object words, not the objects. Callers may therefore pass an array on their
        // own stack, as kr_obj_new_exception_arg1 does.
        std::memcpy(t->items, args, n_args * sizeof(kr_obj_t));
        o->args = t;
    }
    return KR_OBJ_FROM_PTR(o);
}

// The address of this function doubles as the mark of a native exception class: the type tests in
// this module compare make_new slots against it. A class given another constructor would no longer
// be recognised by that comparison.
kr_obj_t kr_obj_exception_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    kr_arg_check_num(n_args, n_kw, 0, KR_OBJ_FUN_ARGS_MAX, false);
    return exception_make(type, n_args, args);
}

// Checks the precondition of the native constructors: the class must use the exception
// constructor, since exception_make lays out a native record whatever type it is given. With
// NDEBUG the assert vanishes, and the cast to void keeps the parameter from being reported as
// unused.
static void assert_exception_type(const kr_obj_type_t *exc_type) {
    (void)exc_type;
    assert(KR_OBJ_TYPE_HAS_SLOT(exc_type, make_new) &&
           KR_OBJ_TYPE_GET_SLOT(exc_type, make_new) == kr_obj_exception_make_new);
}

kr_obj_t kr_obj_new_exception(const kr_obj_type_t *exc_type) {
    assert_exception_type(exc_type);
    return exception_make(exc_type, 0, nullptr);
}

kr_obj_t kr_obj_new_exception_args(const kr_obj_type_t *exc_type, size_t n_args, const kr_obj_t *args) {
    assert_exception_type(exc_type);
    return exception_make(exc_type, n_args, args);
}

// Passing the address of the parameter is fine because exception_make copies the word into its own
// tuple before returning.
kr_obj_t kr_obj_new_exception_arg1(const kr_obj_type_t *exc_type, kr_obj_t arg) {
    return kr_obj_new_exception_args(exc_type, 1, &arg);
}

// The message is run through the formatter with no arguments behind it, so it must not contain a
// directive that would fetch one.
kr_obj_t kr_obj_new_exception_msg(const kr_obj_type_t *exc_type, kr_rom_error_text_t msg) {
    return kr_obj_new_exception_msg_varg(exc_type, msg);
}

// A variadic front for the va_list form, which does the work. The list is consumed by that call
// and must not be read again before va_end.
kr_obj_t kr_obj_new_exception_msg_varg(const kr_obj_type_t *exc_type, kr_rom_error_text_t fmt, ...) {
    va_list args;
    va_start(args, fmt);
    kr_obj_t exc = kr_obj_new_exception_msg_vlist(exc_type, fmt, args);
    va_end(args);
    return exc;
}

// Print sink that appends a piece to the message buffer and keeps len below alloc, so that the
// caller can always add the NUL. With alloc 10 and len 6, a piece of 5 gives 11 >= 10 and asks for
// 10 + 5 + 16 = 31 bytes. If that fails, the piece is cut to 10 - 6 - 1 = 3 bytes, leaving index 9
// for the NUL.
void exc_add_strn(void *data, const char *str, size_t len) {
    exc_printer_t *pr = (exc_printer_t *)data;
    // Equality counts as full too: a piece that exactly filled the buffer would leave no byte for
    // the NUL.
    if (pr->len + len >= pr->alloc) {
        if (pr->allow_realloc) {
            size_t new_alloc = pr->alloc + len + 16;
            uint8_t *p = (uint8_t *)m_realloc_maybe(pr->buf, new_alloc, true);
            if (p == nullptr) {
                // Growth is not tried again after one failure. The cut leaves len at alloc - 1, so
                // later pieces shrink to nothing and the message stays a clean prefix, with no
                // text missing in its middle.
                pr->allow_realloc = false;
                len = pr->alloc - pr->len - 1;
            } else {
                pr->alloc = new_alloc;
                pr->buf = p;
            }
        } else {
            len = pr->alloc - pr->len - 1;
        }
    }
    std::memcpy(pr->buf + pr->len, str, len);
    pr->len += len;
}

// Formats the message into a heap string and makes it the sole argument. Failure degrades in
// steps: a cut message, then an empty one, then an exception without arguments, and finally the
// emergency record inside exception_make.
kr_obj_t kr_obj_new_exception_msg_vlist(const kr_obj_type_t *exc_type, kr_rom_error_text_t fmt, va_list args) {
    assert(fmt != nullptr);
    assert_exception_type(exc_type);
    // Only a first estimate taken from the format; expanded directives can exceed it, and
    // exc_add_strn then enlarges the buffer.
    size_t o_str_alloc = decompress_length(fmt);
    kr_obj_str_t *o_str = nullptr;
    uint8_t *o_str_buf = nullptr;
    // When allocation is impossible both pointers stay null, and the exception is made without a
    // message below.
    if (gc_alloc_possible()) {
        o_str = (kr_obj_str_t *)m_malloc_maybe(sizeof(kr_obj_str_t));
        // Text only: a block the collector does not scan.
        o_str_buf = (uint8_t *)m_malloc_maybe_without_collect(o_str_alloc);
    }
    if (o_str == nullptr) {
        // No room even for the string record: the message is lost.
        return exception_make(exc_type, 0, nullptr);
    }
    if (o_str_buf == nullptr) {
        // An empty message. Points at static text rather than null, so that a
        // reader taking it as a C string finds an empty one.
        o_str->len = 0;
        o_str->data = (const uint8_t *)"";
    } else {
        exc_printer_t exc_pr = {true, o_str_alloc, 0, o_str_buf};
        kr_print_t print = {&exc_pr, exc_add_strn};
        kr_vcprintf(&print, fmt, args);
        // Read through exc_pr.buf rather than o_str_buf, because growing may have moved the block.
        // The sink has kept this last byte free, and it is not counted in the string's length.
        exc_pr.buf[exc_pr.len] = '\0';
        o_str->len = exc_pr.len;
        o_str->data = exc_pr.buf;
    }
    o_str->base.type = &kr_type_str;
    kr_obj_str_data_written(o_str->data);
    // Computed last, since the hash must cover the final bytes and length, whichever branch
    // supplied them.
    o_str->hash = qstr_compute_hash(o_str->data, o_str->len);
    kr_obj_t arg = KR_OBJ_FROM_PTR(o_str);
    return exception_make(exc_type, 1, &arg);
}

// Works on the native record, so clearing an instance of a user exception class resets the part
// that really holds the traceback and chain. The arguments are left as they are.
void kr_obj_exception_clear_traceback(kr_obj_t self_in) {
    kr_obj_exception_t *self = kr_obj_exception_get_native(self_in);
    self->traceback = empty_traceback();
    self->cause = nullptr;
    self->context = nullptr;
    self->suppress_context = false;
    self->marked = false;
}

// The type must be stored first: kr_obj_exception_clear_traceback finds the native record by
// looking at the object's type, which is not yet valid in a raw record.
void kr_obj_exception_initialize0(kr_obj_exception_t *o_exc, const kr_obj_type_t *type) {
    o_exc->base.type = type;
    o_exc->args = empty_args();
    kr_obj_exception_clear_traceback(KR_OBJ_FROM_PTR(o_exc));
}

// --- tests and accessors -----------------------------------------------------------------------
bool kr_obj_is_exception_type(kr_obj_t o) {
    if (kr_obj_is_exact_type(o, &kr_type_type)) {
        // Up a chain of single bases to the first native class: every native
        // class with the exception constructor lies in the exception tree.
        const kr_obj_type_t *t = KR_OBJ_TO_PTR(o);
        // Stops at a native class, or at a user class whose parent slot is absent or holds
        // something other than a single type. For a user class derived from ValueError it takes
        // one step and ends at ValueError.
        while ((t->flags & KR_TF_USER_CLASS) && KR_OBJ_TYPE_HAS_SLOT(t, parent) &&
               kr_obj_is_exact_type(KR_OBJ_FROM_PTR(KR_OBJ_TYPE_GET_SLOT(t, parent)), &kr_type_type)) {
            t = (const kr_obj_type_t *)KR_OBJ_TYPE_GET_SLOT(t, parent);
        }
        if (KR_OBJ_TYPE_HAS_SLOT(t, make_new) && KR_OBJ_TYPE_GET_SLOT(t, make_new) == kr_obj_exception_make_new) {
            return true;
        }
    }
    // The general search handles what the walk could not settle, such as a class with several
    // bases.
    return kr_obj_is_subclass_fast(o, KR_OBJ_FROM_PTR(&kr_type_BaseException));
}

// Null and the marker are turned away first because neither is an object whose type could be read.
// Native instances are then settled by their constructor slot, and only user instances need the
// class walk.
bool kr_obj_is_exception_instance(kr_obj_t o) {
    if (o == KR_OBJ_NULL || o == KR_OBJ_MARKER) {
        return false;
    }
    if (kr_obj_is_native_exception_instance(o)) {
        return true;
    }
    // An instance of a user exception class counts once its native part exists.
    const kr_obj_type_t *type = kr_obj_get_type(o);
    if (!(type->flags & KR_TF_USER_CLASS) || !kr_obj_is_exception_type(KR_OBJ_FROM_PTR(type))) {
        return false;
    }
    // Until the native base is initialised, subobj[0] holds the wrapper object instead of an
    // exception record, and treating that as a record would misread memory.
    return ((kr_obj_instance_t *)KR_OBJ_TO_PTR(o))->subobj[0] != KR_OBJ_FROM_PTR(&kr_native_base_init_wrapper_obj);
}

// An instance is replaced by its type and a class is used as given, so one subclass test serves
// both. A KeyError instance matched against LookupError becomes KeyError, whose parent is
// LookupError, and the result is true.
bool kr_obj_exception_match(kr_obj_t exc, kr_const_obj_t exc_type) {
    if (kr_obj_is_exception_instance(exc)) {
        exc = KR_OBJ_FROM_PTR(kr_obj_get_type(exc));
    }
    return kr_obj_is_subclass_fast(exc, exc_type);
}

// Returns the live record, not a copy, so writes through it change the exception. The instance
// check is only an assert; callers must make sure of it themselves.
kr_obj_exception_t *kr_obj_exception_get_native(kr_obj_t self_in) {
    assert(kr_obj_is_exception_instance(self_in));
    if (!kr_obj_is_native_exception_instance(self_in)) {
        // A user exception instance: its native part is the exception record.
        self_in = ((kr_obj_instance_t *)KR_OBJ_TO_PTR(self_in))->subobj[0];
    }
    return KR_OBJ_TO_PTR(self_in);
}

// Goes through the native record, so it also serves instances of user exception classes. Further
// arguments are ignored: for arguments (5, 6) the result is 5.
kr_obj_t kr_obj_exception_get_value(kr_obj_t self_in) {
    kr_obj_exception_t *self = kr_obj_exception_get_native(self_in);
    if (self->args->len == 0) {
        return kr_const_none;
    }
    return self->args->items[0];
}

// --- printing ----------------------------------------------------------------------------------
void kr_obj_exception_print(const kr_print_t *print, kr_obj_t o_in, kr_print_kind_t kind) {
    kr_obj_exception_t *o = KR_OBJ_TO_PTR(o_in);
    // The subclass flag is split off so that the comparisons below see the plain kind.
    kr_print_kind_t k = (kr_print_kind_t)(kind & ~PRINT_EXC_SUBCLASS);
    bool is_subclass = (kind & PRINT_EXC_SUBCLASS) != 0;
    // With the subclass flag set the class name is left out, while the PRINT_EXC separator below
    // is still written. PRINT_STR writes neither.
    if (!is_subclass && (k == PRINT_REPR || k == PRINT_EXC)) {
        kr_print_str(print, qstr_str(o->base.type->name));
    }
    if (k == PRINT_EXC) {
        kr_print_str(print, ": ");
    }
    if (k == PRINT_STR || k == PRINT_EXC) {
        size_t n = o->args->len;
        // Nothing follows without arguments: PRINT_STR yields empty text, and PRINT_EXC ends after
        // the colon and space.
        if (n == 0) {
            return;
        }
        // Only OSError itself qualifies, not its subclasses. The small-int test must come before
        // the number is unboxed for printing, and with three or more arguments the whole tuple is
        // printed instead.
        if (o->base.type == &kr_type_OSError && n <= 2 && kr_obj_is_small_int(o->args->items[0])) {
            char buf[50];
            const char *text = kr_common_errno_to_str(o->args->items[0], buf, sizeof(buf));
            // A number without a known text falls through: alone it is printed as a plain
            // argument, with a second argument it appears in the tuple.
            if (text != nullptr) {
                kr_printf(print, "[Errno %d] %s", (int)KR_OBJ_SMALL_INT_VALUE(o->args->items[0]), text);
                if (n == 2) {
                    kr_print_str(print, ": ");
                    kr_obj_print_helper(print, o->args->items[1], PRINT_STR);
                }
                return;
            }
        }
        // A lone argument is printed bare, so ValueError("x") reads "ValueError: x" under
        // PRINT_EXC.
        if (n == 1) {
            kr_obj_print_helper(print, o->args->items[0], PRINT_STR);
            return;
        }
    }
    // Reached by PRINT_REPR for any number of arguments, and by the other kinds when there are
    // several. The tuple's own parentheses complete the repr, as in ValueError(1, 2).
    kr_obj_tuple_print(print, KR_OBJ_FROM_PTR(o->args), k);
}

// --- attributes ----------------------------------------------------------------------------------
[[noreturn]] static void bad_attr_store(qstr attr, qstr type1, kr_obj_t value) {
    kr_raise_TypeError_varg(KR_ERROR_TEXT("%q must be of type %q or %q, not %q"), attr, type1, KR_QSTR_None,
                            kr_obj_get_type_qstr(value));
}

// Translates the null of an empty chain field to None. A null placed in dest[0] would instead mean
// that the attribute was not found.
static kr_obj_t nullable_word(kr_obj_exception_t *e) {
    return e == nullptr ? kr_const_none : KR_OBJ_FROM_PTR(e);
}

// Handles a store request, with the new value in dest[1]. Success is reported by setting dest[0]
// to null; returning with the marker still there tells the runtime that the attribute was not
// accepted.
static void exception_attr_store(kr_obj_exception_t *self, qstr attr, kr_obj_t *dest) {
    kr_obj_t v = dest[1];
    if (v == KR_OBJ_NULL) {
        // Deletion has no meaning here: left unanswered, so the runtime
        // reports that the attribute cannot be set.
        return;
    }
    if (attr == KR_QSTR___traceback__) {
        if (v == kr_const_none) {
            self->traceback = empty_traceback();
        } else if (kr_obj_is_exact_type(v, &kr_type_traceback)) {
            self->traceback = KR_OBJ_TO_PTR(v);
        } else {
            bad_attr_store(attr, KR_QSTR_traceback, v);
        }
    } else if (attr == KR_QSTR___cause__ || attr == KR_QSTR___context__) {
        kr_obj_exception_t *e;
        if (v == kr_const_none) {
            e = nullptr;
        } else if (kr_obj_is_exception_instance(v)) {
            // Keeps the object word as given. For an instance of a user class this points at the
            // instance, not at its native record, so its fields must be reached through
            // kr_obj_exception_get_native.
            e = KR_OBJ_TO_PTR(v);
        } else {
            bad_attr_store(attr, KR_QSTR_BaseException, v);
        }
        if (attr == KR_QSTR___cause__) {
            self->cause = e;
            // Set for None as well, as Python does for an explicit cause: "raise X from None"
            // hides the context this way.
            self->suppress_context = true;
        } else {
            self->context = e;
        }
    } else if (attr == KR_QSTR___suppress_context__) {
        self->suppress_context = kr_obj_is_true(v);
    } else {
        // An unknown name, args included, leaves dest[0] untouched, so the store is refused.
        return;
    }
    dest[0] = KR_OBJ_NULL;
}

// On entry dest[0] selects the operation: null asks for a load, and the marker asks for a store or
// delete, which goes to exception_attr_store. A load answers by filling dest[0]; a name that
// matches no branch leaves it null.
void kr_obj_exception_attr(kr_obj_t self_in, qstr attr, kr_obj_t *dest) {
    kr_obj_exception_t *self = KR_OBJ_TO_PTR(self_in);
    if (dest[0] != KR_OBJ_NULL) {
        if (dest[0] == KR_OBJ_MARKER) {
            exception_attr_store(self, attr, dest);
        }
        return;
    }
    kr_obj_tuple_t *args = self->args;
    if (attr == KR_QSTR_args) {
        dest[0] = KR_OBJ_FROM_PTR(args);
    } else if (attr == KR_QSTR_value && self->base.type == &kr_type_StopIteration) {
        dest[0] = kr_obj_exception_get_value(self_in);
    } else if (attr == KR_QSTR___traceback__) {
        dest[0] = self->traceback == nullptr ? kr_const_none : KR_OBJ_FROM_PTR(self->traceback);
    } else if (attr == KR_QSTR___cause__) {
        dest[0] = nullable_word(self->cause);
    } else if (attr == KR_QSTR___context__) {
        dest[0] = nullable_word(self->context);
    } else if (attr == KR_QSTR___suppress_context__) {
        dest[0] = kr_obj_new_bool(self->suppress_context);
    } else if (kr_obj_is_subclass_fast(KR_OBJ_FROM_PTR(self->base.type), KR_OBJ_FROM_PTR(&kr_type_OSError))) {
        if (attr == KR_QSTR_errno) {
            dest[0] = kr_obj_exception_get_value(self_in);
        } else if (attr == KR_QSTR_strerror) {
            // An explicit second argument wins over the text looked up from the number. With a
            // single argument the lookup decides, and an unknown number gives None.
            if (args->len >= 2) {
                dest[0] = args->items[1];
            } else if (args->len == 1) {
                char buf[50];
                const char *text = kr_common_errno_to_str(args->items[0], buf, sizeof(buf));
                dest[0] = text == nullptr ? kr_const_none : kr_obj_new_str_from_cstr(text);
            } else {
                dest[0] = kr_const_none;
            }
        } else if (attr == KR_QSTR_filename) {
            // The file names are found by position, third and fifth. For arguments (2, "m", "a",
            // 0, "b") filename is "a" and filename2 is "b"; the fourth has no attribute of its
            // own.
            dest[0] = args->len >= 3 ? args->items[2] : kr_const_none;
        } else if (attr == KR_QSTR_filename2) {
            dest[0] = args->len >= 5 ? args->items[4] : kr_const_none;
        }
    }
}
