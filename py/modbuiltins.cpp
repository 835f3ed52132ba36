// The builtins module: the names every program sees without importing, in
// their fixed table order, and the native functions behind most of them.
// compile/eval/exec live in builtinevex, help in builtinhelp.
#include "py/objarray.h"
#include "py/objcell.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objiterators.h"
#include "py/objmodule.h"
#include "py/objrange.h"
#include "py/objset.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/argcheck.h"
#include "py/krprint.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/vstr.h"
#include "py/builtin.h"
#include "py/objlist.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "extmod/vfs.h"
#include "shared/runtime/stdout_helpers.h"
#include "supervisor/shared/serial.h"
#include "shared/readline/readline.h"

#include <cmath>
#include "shared/runtime/sys_stdio_krhal.h"

// Implements Python's built-in functions as native functions, wraps each one in a constant
// function object, and puts those objects beside the built-in types and exceptions in one constant
// module dictionary. A call reaches a native function through its wrapper, which fixes how many
// arguments it may get, and most functions then hand the work to the runtime's generic operators,
// iterators and attribute lookups. Two pairings reach across functions: locals() bumps a counter
// that __build_class__ compares, and the REPL echo writes back into the module defined at the end.
extern const kr_obj_module_t kr_module_builtins;

namespace {

// __build_class__(body, name, *bases): runs the class body in a fresh locals
// dictionary, then calls the metaclass with (name, bases, dict).
kr_obj_t kr_builtin___build_class__(size_t n_args, const kr_obj_t *args) {
    // The caller's locals are saved here because the body runs with the new dictionary installed
    // as the current locals, which is how its assignments become class attributes.
    kr_obj_dict_t *old_locals = kr_locals_get();
    kr_obj_t class_locals = kr_obj_new_dict(0);
    // Snapshot of the counter that locals() bumps. If it is unchanged after the metaclass call, no
    // program code obtained a locals dictionary in between, so no outside reference to the
    // namespace came from there.
    uint32_t handed_out = kr_locals_handed_out;
    kr_locals_set((kr_obj_dict_t *)KR_OBJ_TO_PTR(class_locals));
    // A raise out of the body restores the caller's dictionaries further out.
    kr_obj_t cell = kr_call_function_0(args[0]);
    // Restored before the metaclass runs, so that code called by it sees the caller's locals and
    // not the finished class namespace.
    kr_locals_set(old_locals);

    // Without bases the metaclass is type; otherwise it is the type of the first base alone, and
    // later bases are not consulted. For class C(A, B), args is (body, "C", A, B), so args[2] is A
    // and the bases tuple has 4 - 2 = 2 items.
    kr_obj_t meta = n_args == 2 ? KR_OBJ_FROM_PTR(&kr_type_type) : KR_OBJ_FROM_PTR(kr_obj_get_type(args[2]));
    kr_obj_t meta_args[3];
    meta_args[0] = args[1];
    meta_args[1] = kr_obj_new_tuple(n_args - 2, args + 2);
    meta_args[2] = class_locals;
    kr_obj_t new_class = kr_call_function_n_kw(meta, 3, 0, meta_args);
    // A custom metaclass receives the namespace as an argument and could keep it, so only a class
    // made directly by type qualifies for the private mark.
    if (meta == KR_OBJ_FROM_PTR(&kr_type_type) && handed_out == kr_locals_handed_out &&
        kr_obj_is_exact_type(new_class, &kr_type_type)) {
        // The namespace went from this call to the class alone.
        kr_obj_type_t *cls = KR_OBJ_TO_PTR(new_class);
        // The slot is compared with the dictionary made above because the mark holds only if the
        // class uses that very dictionary as its namespace.
        if ((cls->flags & KR_TF_USER_CLASS) && KR_OBJ_TYPE_GET_SLOT(cls, locals_dict) == KR_OBJ_TO_PTR(class_locals)) {
            cls->flags |= KR_TF_NS_PRIVATE;
        }
    }
    // A compiled body returns its __class__ cell or None; a function passed
    // by hand may return anything, which is not written through.
    if (kr_obj_is_exact_type(cell, &kr_type_cell)) {
        // Methods that refer to __class__ share this cell. It can be filled only now, since the
        // class did not exist while the body was creating those methods.
        kr_obj_cell_set(cell, new_class);
    }
    return new_class;
}

// Turns the internal end signal, a null item, into a Python exception. The value that goes with
// the end is read from the thread state right after the iterator stops, before other code can
// replace it.
kr_obj_t kr_builtin_next(kr_obj_t o) {
    kr_obj_t ret = kr_iternext_allow_raise(o);
    if (ret == KR_OBJ_NULL) {
        kr_obj_t value = KR_STATE_THREAD(stop_iteration_arg);
        if (value == KR_OBJ_NULL) {
            kr_raise_msg(&kr_type_StopIteration, nullptr);
        }
        kr_raise_type_arg(&kr_type_StopIteration, value);
    }
    return ret;
}

// Passes no iterator buffer, unlike the loops in this module: the iterator is returned to the
// program and has to outlive this call, so it cannot sit in a local variable.
kr_obj_t kr_builtin_iter(kr_obj_t o) { return kr_getiter(o, nullptr); }

// print(*objects, sep=" ", end="\n", flush=False, file=sys.stdout)
kr_obj_t kr_builtin_print(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    // These indexes must stay in the same order as the rows of allowed_args, because the parsed
    // values are read back by position.
    enum { ARG_sep, ARG_end, ARG_flush, ARG_file };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_sep, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = KR_OBJ_NEW_QSTR(KR_QSTR__space_)}},
        {KR_QSTR_end, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = KR_OBJ_NEW_QSTR(KR_QSTR__0x0a_)}},
        {KR_QSTR_flush, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
        {KR_QSTR_file, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = KR_OBJ_NULL}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    // Only the keywords are parsed here, with zero positional arguments passed on; the objects to
    // print stay in pos_args and are written as they are.
    kr_arg_parse_all(0, nullptr, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    // sys.stdout is the default; None is not taken as the default.
    kr_obj_t file = args[ARG_file].u_obj == KR_OBJ_NULL ? KR_OBJ_FROM_PTR(&kr_sys_stdout_obj) : args[ARG_file].u_obj;
    // The stream is checked for write support, and the separator and ending are fetched, before
    // the first byte goes out, so a failure in these steps leaves no partial output.
    kr_get_stream_raise(file, KR_STREAM_RW_WRITE);
    kr_print_t print = {(void *)(uintptr_t)file, kr_stream_write_adaptor};
    size_t sep_len, end_len;
    const char *sep_data = kr_obj_str_get_data(args[ARG_sep].u_obj, &sep_len);
    const char *end_data = kr_obj_str_get_data(args[ARG_end].u_obj, &end_len);
    // The separator goes before each item but the first, so n items get n - 1 separators. With no
    // items only the ending is written.
    for (size_t i = 0; i < n_args; i++) {
        if (i > 0) {
            kr_print_strn(&print, sep_data, sep_len, 0, 0, 0);
        }
        kr_obj_print_helper(&print, pos_args[i], PRINT_STR);
    }
    kr_print_strn(&print, end_data, end_len, 0, 0, 0);
    if (args[ARG_flush].u_bool) {
        kr_stream_flush(file);
    }
    return kr_const_none;
}

// Prints the object in repr form into a growing buffer that starts at 16 bytes, then makes the str
// from what was collected.
kr_obj_t kr_builtin_repr(kr_obj_t o) {
    vstr_t vstr;
    kr_print_t print;
    vstr_init_print(&vstr, 16, &print);
    kr_obj_print_helper(&print, o, PRINT_REPR);
    return kr_obj_new_str_from_utf8_vstr(&vstr);
}

kr_obj_t kr_builtin_len(kr_obj_t o) { return kr_obj_len(o); }

// --- thin operator and protocol wrappers -------------------------------------------------

kr_obj_t kr_builtin_abs(kr_obj_t o) { return kr_unary_op(KR_UNARY_OP_ABS, o); }
kr_obj_t kr_builtin_hash(kr_obj_t o) { return kr_unary_op(KR_UNARY_OP_HASH, o); }
kr_obj_t kr_builtin_divmod(kr_obj_t a, kr_obj_t b) { return kr_binary_op(KR_BINARY_OP_DIVMOD, a, b); }
kr_obj_t kr_builtin_callable(kr_obj_t o) { return kr_obj_new_bool(kr_obj_is_callable(o)); }

// The wrapper lets a third argument through so that this function can answer it with its own
// NotImplementedError instead of an argument-count error.
kr_obj_t kr_builtin_pow(size_t n_args, const kr_obj_t *args) {
    if (n_args == 3) {
        kr_raise_NotImplementedError(KR_ERROR_TEXT("3-arg pow() not supported"));
    }
    return kr_binary_op(KR_BINARY_OP_POWER, args[0], args[1]);
}

// all/any stop at the first item that decides the answer.
kr_obj_t all_any(kr_obj_t iterable, bool want) {
    // Room on the stack that the iterator may use instead of the heap, so the iterator must not be
    // kept after this function returns.
    kr_obj_iter_buf_t iter_buf;
    kr_obj_t iter = kr_getiter(iterable, &iter_buf);
    kr_obj_t item;
    while ((item = kr_iternext(iter)) != KR_OBJ_NULL) {
        if (kr_obj_is_true(item) == want) {
            return kr_obj_new_bool(want);
        }
    }
    // Reached when no item decided the matter, which includes an empty iterable: all() passes want
    // = false and gives True here, while any() passes want = true and gives False.
    return kr_obj_new_bool(!want);
}
kr_obj_t kr_builtin_all(kr_obj_t o) { return all_any(o, false); }
kr_obj_t kr_builtin_any(kr_obj_t o) { return all_any(o, true); }

// Formats through str.format with the template '{:#b}', where '#' asks for the 0b prefix. oct, and
// hex for values that are not small ints, use the '%' operator in the same way.
kr_obj_t kr_builtin_bin(kr_obj_t o) {
    kr_obj_t args[] = {KR_OBJ_NEW_QSTR(KR_QSTR__brace_open__colon__hash_b_brace_close_), o};
    return kr_obj_str_format(KR_ARRAY_SIZE(args), args, nullptr);
}
kr_obj_t kr_builtin_oct(kr_obj_t o) {
    return kr_binary_op(KR_BINARY_OP_MODULO, KR_OBJ_NEW_QSTR(KR_QSTR__percent__hash_o), o);
}
kr_obj_t kr_builtin_hex(kr_obj_t o) {
    if (kr_obj_is_small_int(o)) {
        // The digits of the word straight into the str, as '%#x' gives them.
        char digits[24];
        // The formatter gets the buffer's address and size by pointer. The 24 bytes leave room for
        // a sign, the 0x prefix, 16 hex digits and a terminator, 20 bytes in all.
        char *buf = digits;
        size_t buf_size = sizeof(digits), len;
        const char *text = kr_obj_int_formatted(&buf, &buf_size, &len, o, 16, "0x", 'a', '\0');
        return kr_obj_new_str_of_type_valid(&kr_type_str, (const uint8_t *)text, len);
    }
    return kr_binary_op(KR_BINARY_OP_MODULO, KR_OBJ_NEW_QSTR(KR_QSTR__percent__hash_x), o);
}

// --- characters --------------------------------------------------------------------------

// The highest code point chr accepts.
constexpr kr_uint_t CHR_MAX = 0x10ffff;

kr_obj_t kr_builtin_chr(kr_obj_t o) {
    // The cast to unsigned lets one comparison reject both ends of the range: -1 becomes
    // 0xffffffff, which is above CHR_MAX.
    kr_uint_t c = (kr_uint_t)kr_obj_get_int(o);
    if (c > CHR_MAX) {
        kr_raise_ValueError(KR_ERROR_TEXT("char not in range(0x110000)"));
    }
    uint8_t str[4];
    size_t len;
    // UTF-8 encoding by size: 7 bits fit one byte, 11 bits two, 16 bits three, and the rest four.
    // The lead byte's high bits give the length, and each later byte carries six bits under the
    // marker 0x80. For 0x20ac the third branch gives 0xe2, 0x82, 0xac.
    if (c < 0x80) {
        str[0] = (uint8_t)c;
        len = 1;
    } else if (c < 0x800) {
        str[0] = (uint8_t)((c >> 6) | 0xc0);
        str[1] = (uint8_t)((c & 0x3f) | 0x80);
        len = 2;
    } else if (c < 0x10000) {
        str[0] = (uint8_t)((c >> 12) | 0xe0);
        str[1] = (uint8_t)(((c >> 6) & 0x3f) | 0x80);
        str[2] = (uint8_t)((c & 0x3f) | 0x80);
        len = 3;
    } else {
        str[0] = (uint8_t)((c >> 18) | 0xf0);
        str[1] = (uint8_t)(((c >> 12) & 0x3f) | 0x80);
        str[2] = (uint8_t)(((c >> 6) & 0x3f) | 0x80);
        str[3] = (uint8_t)((c & 0x3f) | 0x80);
        len = 4;
    }
    return kr_obj_new_str_via_qstr((const char *)str, len);
}

// Accepts a str of one character or a bytes-like value of one byte. A str is measured in
// characters and other data in bytes, so one character of several UTF-8 bytes is still accepted.
kr_obj_t kr_builtin_ord(kr_obj_t o) {
    size_t len;
    if (kr_obj_is_qstr(o)) {
        // The usual argument, an interned one-character str: its ASCII byte.
        const uint8_t *d = qstr_data(KR_OBJ_QSTR_VALUE(o), &len);
        if (len == 1 && d[0] < 0x80) {
            return KR_OBJ_NEW_SMALL_INT(d[0]);
        }
    }
    const uint8_t *str = (const uint8_t *)kr_obj_str_get_data(o, &len);
    if (kr_obj_is_qstr(o) || kr_obj_is_exact_type(o, &kr_type_str)) {
        // Count characters by their lead bytes.
        size_t n_chars = 0;
        for (size_t i = 0; i < len; i++) {
            // Bytes of the form 10xxxxxx continue a character, so counting the others counts
            // characters. The bytes e2 82 ac count as 1, and an empty str counts as 0 and goes on
            // to the error.
            n_chars += (str[i] & 0xc0) != 0x80;
        }
        if (n_chars == 1) {
            kr_uint_t c = str[0];
            if (c >= 0x80) {
                // The lead byte tells how many continuation bytes follow: 0xf0 and up three, 0xe0
                // and up two, otherwise one.
                int extra = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : 1;
                // Strips the length marker from the lead byte, leaving 5, 4 or 3 payload bits for
                // 1, 2 or 3 extra bytes. For e2 82 ac, extra is 2 and the mask 0x0f leaves 2; the
                // loop then gives 0x82 and finally 0x20ac.
                c &= 0x3f >> extra;
                for (int i = 1; i <= extra && (size_t)i < len; i++) {
                    c = (c << 6) | (str[i] & 0x3f);
                }
            }
            return KR_OBJ_NEW_SMALL_INT(c);
        }
        // From here len holds characters, so the error message reports the length as the program
        // sees it and not the UTF-8 byte count.
        len = n_chars;
    } else if (len == 1) {
        return KR_OBJ_NEW_SMALL_INT(str[0]);
    }
    kr_raise_TypeError_varg(KR_ERROR_TEXT("ord() expected a character, but string of length %d found"), (int)len);
}

// --- attributes --------------------------------------------------------------------------

kr_obj_t kr_builtin_getattr(size_t n_args, const kr_obj_t *args) {
    qstr attr = kr_obj_str_get_qstr(args[1]);
    kr_obj_t dest[2];
    if (n_args == 2) {
        kr_load_method(args[0], attr, dest);
    } else {
        kr_load_method_protected(args[0], attr, dest, false);
        if (dest[0] == KR_OBJ_NULL) {
            return args[2];
        }
    }
    // The lookup gives a method as two parts, the function in dest[0] and its self in dest[1]. As
    // the program receives a single value, the pair is joined into a bound method; a plain
    // attribute has a null dest[1].
    if (dest[1] != KR_OBJ_NULL) {
        return kr_obj_new_bound_meth(dest[0], dest[1]);
    }
    return dest[0];
}

// Also serves delattr, which passes KR_OBJ_NULL as the value; the attribute store takes a null
// value as a request to delete.
kr_obj_t kr_builtin_setattr(kr_obj_t base, kr_obj_t attr, kr_obj_t value) {
    kr_store_attr(base, kr_obj_str_get_qstr(attr), value);
    return kr_const_none;
}

kr_obj_t kr_builtin_delattr(kr_obj_t base, kr_obj_t attr) { return kr_builtin_setattr(base, attr, KR_OBJ_NULL); }

// Uses the same protected lookup as getattr with a default, so the two agree on whether an
// attribute exists.
kr_obj_t kr_builtin_hasattr(kr_obj_t base, kr_obj_t attr) {
    kr_obj_t dest[2];
    kr_load_method_protected(base, kr_obj_str_get_qstr(attr), dest, false);
    return kr_obj_new_bool(dest[0] != KR_OBJ_NULL);
}

kr_obj_t kr_builtin_globals() { return KR_OBJ_FROM_PTR(kr_globals_get()); }
kr_obj_t kr_builtin_locals() {
    // Counted before the dictionary is handed over. __build_class__ compares this counter to learn
    // whether its namespace may now be held by the program, so any new way of giving out the
    // locals dictionary needs the same step.
    kr_locals_handed_out += 1;
    return KR_OBJ_FROM_PTR(kr_locals_get());
}

// dir(obj) probes every interned string as an attribute name, so it lists
// whatever attributes the object answers to under any name the pool knows.
kr_obj_t kr_builtin_dir(size_t n_args, const kr_obj_t *args) {
    kr_obj_t list = kr_obj_new_list(0, nullptr);
    if (n_args == 0) {
        kr_map_t *map = &kr_locals_get()->map;
        // Runs over alloc, the number of slots, and not over the number of entries, because filled
        // slots may have gaps between them. Names are listed in slot order, unsorted.
        for (size_t i = 0; i < map->alloc; i++) {
            if (kr_map_slot_is_filled(map, i)) {
                kr_obj_list_append(list, map->table[i].key);
            }
        }
        return list;
    }
    kr_obj_t dest[2];
    kr_load_method_protected(args[0], KR_QSTR___dir__, dest, true);
    // Both parts must be present, so __dir__ is called only when it was found as a method with a
    // self; its result is returned unchanged. Otherwise the probing below takes over.
    if (dest[0] != KR_OBJ_NULL && dest[1] != KR_OBJ_NULL) {
        return kr_call_method_n_kw(0, 0, dest);
    }
    const qstr_pool_t *pool = KR_STATE_VM(last_pool);
    // The last pool's own length plus that of the pools before it gives the total number of
    // interned strings. The bound is fixed before the loop, so names interned while probing are
    // not visited.
    size_t n_qstr = pool->total_prev_len + pool->len;
    for (size_t q = 2; q < n_qstr; q++) {
        kr_load_method_protected(args[0], (qstr)q, dest, true);
        if (dest[0] != KR_OBJ_NULL) {
            kr_obj_list_append(list, KR_OBJ_NEW_QSTR(q));
        }
    }
    return list;
}

// --- min, max, sum, sorted, round ----------------------------------------------------------

// The best item by [op] (LESS for min, MORE for max): a later item replaces
// the best only on a strict comparison, so ties keep the earliest.
// kr_binary_op(op, a, b) is True, for op LESS or MORE; keys whose order
// needs no call are compared without the operator dispatch.
static bool min_max_beats(kr_binary_op_t op, kr_obj_t a, kr_obj_t b) {
    // The sign of c gives the order of a against b, so MORE needs c > 0: for 5 against 3 the later
    // item wins, and for equal keys c is 0 and neither operator lets it win.
    int c = kr_obj_order_without_call(a, b);
    if (c == KR_ORDER_UNKNOWN) {
        // Compared with the True object itself, so a comparison method that returns some other
        // truthy value does not replace the best item.
        return kr_binary_op(op, a, b) == kr_const_true;
    }
    return op == KR_BINARY_OP_LESS ? c < 0 : c > 0;
}

// Shared body of min and max. A single argument is taken as the iterable, while several are packed
// into a tuple and compared among themselves. The key function runs once per item, and the winning
// key is kept beside its item so that it is never computed again.
kr_obj_t kr_builtin_min_max(size_t n_args, const kr_obj_t *args, kr_map_t *kwargs, kr_binary_op_t op) {
    kr_map_elem_t *key_elem = kr_map_lookup(kwargs, KR_OBJ_NEW_QSTR(KR_QSTR_key), KR_MAP_LOOKUP);
    kr_map_elem_t *default_elem;
    kr_obj_t key_fn = key_elem == nullptr ? KR_OBJ_NULL : key_elem->value;
    kr_obj_t best_key = KR_OBJ_NULL;
    kr_obj_t best_obj = KR_OBJ_NULL;
    kr_obj_t iterable = n_args == 1 ? args[0] : kr_obj_new_tuple(n_args, args);
    kr_obj_iter_buf_t iter_buf;
    kr_obj_t iter = kr_getiter(iterable, &iter_buf);
    kr_obj_t item;
    while ((item = kr_iternext(iter)) != KR_OBJ_NULL) {
        kr_obj_t item_key = key_fn == KR_OBJ_NULL ? item : kr_call_function_1(key_fn, item);
        // A null best_obj means no item has been seen yet, so the first item is taken without a
        // comparison. This also makes a one-item iterable work when its item cannot be ordered.
        if (best_obj == KR_OBJ_NULL || min_max_beats(op, item_key, best_key)) {
            best_key = item_key;
            best_obj = item;
        }
    }
    // Only an empty iterable gets here, as a tuple of several arguments is never empty. The
    // default is therefore returned only in the single-argument form.
    if (best_obj == KR_OBJ_NULL) {
        default_elem = kr_map_lookup(kwargs, KR_OBJ_NEW_QSTR(KR_QSTR_default), KR_MAP_LOOKUP);
        if (n_args == 1 && default_elem != nullptr) {
            return default_elem->value;
        }
        kr_raise_ValueError(KR_ERROR_TEXT("arg is an empty sequence"));
    }
    return best_obj;
}
kr_obj_t kr_builtin_max(size_t n_args, const kr_obj_t *args, kr_map_t *kwargs) {
    return kr_builtin_min_max(n_args, args, kwargs, KR_BINARY_OP_MORE);
}
kr_obj_t kr_builtin_min(size_t n_args, const kr_obj_t *args, kr_map_t *kwargs) {
    return kr_builtin_min_max(n_args, args, kwargs, KR_BINARY_OP_LESS);
}

// Adds from left to right with the generic + operator, starting at 0 or at the second argument:
// sum([1, 2], 10) goes 10, 11, 13. An empty iterable gives back the start value itself.
kr_obj_t kr_builtin_sum(size_t n_args, const kr_obj_t *args) {
    kr_obj_t value = n_args == 2 ? args[1] : KR_OBJ_NEW_SMALL_INT(0);
    kr_obj_iter_buf_t iter_buf;
    kr_obj_t iter = kr_getiter(args[0], &iter_buf);
    kr_obj_t item;
    while ((item = kr_iternext(iter)) != KR_OBJ_NULL) {
        value = kr_binary_op(KR_BINARY_OP_ADD, value, item);
    }
    return value;
}

kr_obj_t kr_builtin_sorted(size_t n_args, const kr_obj_t *args, kr_map_t *kwargs) {
    if (n_args > 1) {
        kr_raise_TypeError(KR_ERROR_TEXT("must use keyword argument for key function"));
    }
    // Calling the list type makes a fresh list from any iterable, so the in-place sort below does
    // not reorder the caller's object.
    kr_obj_t list = kr_call_function_1(KR_OBJ_FROM_PTR(&kr_type_list), args[0]);
    // list.sort(**kwargs) with the caller's keywords passed on unchanged.
    size_t n_kw = kwargs == nullptr ? 0 : kwargs->used;
    // Laid out as the method call expects: function and self in the first two slots, then each
    // keyword as a name and value pair. With key and reverse given, that is 2 + 2 * 2 = 6 slots.
    kr_obj_t *call = (kr_obj_t *)kr_local_alloc((2 + 2 * n_kw) * sizeof(kr_obj_t));
    kr_load_method(list, KR_QSTR_sort, call);
    size_t j = 2;
    // The test of n_kw comes first because kwargs may be null, in which case its alloc must not be
    // read.
    for (size_t i = 0; n_kw > 0 && i < kwargs->alloc; i++) {
        if (kr_map_slot_is_filled(kwargs, i)) {
            call[j++] = kwargs->table[i].key;
            call[j++] = kwargs->table[i].value;
        }
    }
    kr_call_method_n_kw(0, n_kw, call);
    kr_local_free(call);
    return list;
}

// round of an int to a negative number of digits: ties go to the even multiple.
kr_obj_t round_int(kr_obj_t x, kr_obj_t ndigits) {
    kr_obj_t m = kr_binary_op(KR_BINARY_OP_POWER, KR_OBJ_NEW_SMALL_INT(10), kr_unary_op(KR_UNARY_OP_NEGATIVE, ndigits));
    kr_obj_t half = kr_binary_op(KR_BINARY_OP_FLOOR_DIVIDE, m, KR_OBJ_NEW_SMALL_INT(2));
    // Python's modulo gives a remainder from 0 to m - 1 for negative x too, so base is the
    // multiple at or below x and base + m the next one up. For x = -25 and m = 10, r is 5, base is
    // -30 and up is -20.
    kr_obj_t r = kr_binary_op(KR_BINARY_OP_MODULO, x, m);
    kr_obj_t base = kr_binary_op(KR_BINARY_OP_SUBTRACT, x, r);
    if (kr_obj_is_true(kr_binary_op(KR_BINARY_OP_MORE, half, r))) {
        return base;
    }
    kr_obj_t up = kr_binary_op(KR_BINARY_OP_ADD, base, m);
    if (kr_obj_is_true(kr_binary_op(KR_BINARY_OP_MORE, r, half))) {
        return up;
    }
    // Only an exact tie is left. The quotient tells whether base is an odd multiple of m: 25 has q
    // = 2 and stays at 20, 35 has q = 3 and goes up to 40, and -25 has q = -3 and goes up to -20.
    kr_obj_t q = kr_binary_op(KR_BINARY_OP_FLOOR_DIVIDE, x, m);
    bool odd = kr_obj_is_true(kr_binary_op(KR_BINARY_OP_AND, q, KR_OBJ_NEW_SMALL_INT(1)));
    return odd ? up : base;
}

kr_obj_t kr_builtin_round(size_t n_args, const kr_obj_t *args) {
    kr_obj_t x = args[0];
    if (kr_obj_is_small_int(x) || kr_obj_is_exact_type(x, &kr_type_int)) {
        // An int has no digits after the point, so rounding to zero or more digits returns the
        // same object.
        if (n_args == 1 || kr_obj_get_int(args[1]) >= 0) {
            return x;
        }
        return round_int(x, args[1]);
    }
    kr_float_t f = kr_obj_get_float(x);
    if (n_args == 1) {
        // nearbyintf follows the current rounding mode, by default ties to even, so 2.5 gives 2
        // and 3.5 gives 4. The one-argument form then converts to int, while the form with digits
        // stays a float.
        kr_float_t r = nearbyintf(f);
        return kr_call_function_1(KR_OBJ_FROM_PTR(&kr_type_int), kr_obj_new_float(r));
    }
    kr_float_t p = powf(10.0f, (kr_float_t)kr_obj_get_int(args[1]));
    // Shifts the wanted digits left of the point, rounds, and shifts back: 1.25 to one digit
    // becomes 12.5, then 12, then 1.2. The result is limited by single precision.
    kr_float_t scaled = f * p;
    return kr_obj_new_float(nearbyintf(scaled) / p);
}

// --- console: input and the REPL echo ------------------------------------------------------

// input() reads its line through the console's line editor (echo, cursor
// keys, history), with an empty prompt after printing its own.
// Console control characters that end input() with an exception.
constexpr int CHAR_CTRL_C = 3;
constexpr int CHAR_CTRL_D = 4;
// The line buffer's first size.
constexpr size_t INPUT_BUF_START = 16;

kr_obj_t kr_builtin_input(size_t n_args, const kr_obj_t *args) {
    // The prompt is written in its str form, without a newline, before the line editor takes over
    // the console.
    if (n_args == 1) {
        kr_obj_print_helper(&kr_sys_stdout_print, args[0], PRINT_STR);
    }
    vstr_t line;
    vstr_init(&line, INPUT_BUF_START);
    readline_init(&line, "");
    int ret;
    // Feeds the editor one received character at a time; a negative result means that the line is
    // not finished yet.
    do {
        ret = readline_process_char(kr_hal_stdin_rx_chr());
    } while (ret < 0);
    if (ret == CHAR_CTRL_C) {
        // The raise does not return here, so the line buffer is released first. The Ctrl-D branch
        // does the same.
        vstr_clear(&line);
        kr_raise_msg(&kr_type_KeyboardInterrupt, nullptr);
    }
    // Ctrl-D means end of input only on an empty line. If text has been typed, this test fails and
    // the text is returned as an ordinary line.
    if (ret == CHAR_CTRL_D && line.len == 0) {
        vstr_clear(&line);
        kr_raise_msg(&kr_type_EOFError, nullptr);
    }
    return kr_obj_new_str_from_vstr(&line);
}

// Echoes the value of an expression typed at the REPL. None prints nothing and leaves the
// previously remembered value in place.
kr_obj_t kr_builtin___repl_print__(kr_obj_t o) {
    if (o != kr_const_none) {
        kr_obj_print_helper(&kr_sys_stdout_print, o, PRINT_REPR);
        kr_print_str(&kr_sys_stdout_print, "\n");
        // Stored on the builtins module so that the name _ is found from wherever builtins are
        // searched. This comes after the printing, so a repr that raises leaves the old _
        // untouched.
        kr_store_attr(KR_OBJ_FROM_PTR(&kr_module_builtins), KR_QSTR__, o);
    }
    return kr_const_none;
}

}  // namespace

// The macro's suffix and numbers are the argument contract of each function: a fixed count, a
// minimum, a minimum and maximum, or a minimum plus keywords. The functions index args without
// checking, so these bounds must match their code; here the minimum of 2 also keeps n_args - 2
// from wrapping around.
KR_DEFINE_CONST_FUN_OBJ_VAR(kr_builtin___build_class___obj, 2, kr_builtin___build_class__);
KR_DEFINE_CONST_FUN_OBJ_1(kr_builtin_next_obj, kr_builtin_next);
KR_DEFINE_CONST_FUN_OBJ_1(kr_builtin_iter_obj, kr_builtin_iter);
KR_DEFINE_CONST_FUN_OBJ_KW(kr_builtin_print_obj, 0, kr_builtin_print);
KR_DEFINE_CONST_FUN_OBJ_1(kr_builtin_repr_obj, kr_builtin_repr);
KR_DEFINE_CONST_FUN_OBJ_1(kr_builtin_len_obj, kr_builtin_len);
KR_DEFINE_CONST_FUN_OBJ_1(kr_builtin___repl_print___obj, kr_builtin___repl_print__);
KR_DEFINE_CONST_FUN_OBJ_1(kr_builtin_abs_obj, kr_builtin_abs);
KR_DEFINE_CONST_FUN_OBJ_1(kr_builtin_all_obj, kr_builtin_all);
KR_DEFINE_CONST_FUN_OBJ_1(kr_builtin_any_obj, kr_builtin_any);
KR_DEFINE_CONST_FUN_OBJ_1(kr_builtin_bin_obj, kr_builtin_bin);
KR_DEFINE_CONST_FUN_OBJ_1(kr_builtin_callable_obj, kr_builtin_callable);
KR_DEFINE_CONST_FUN_OBJ_1(kr_builtin_chr_obj, kr_builtin_chr);
KR_DEFINE_CONST_FUN_OBJ_2(kr_builtin_delattr_obj, kr_builtin_delattr);
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kr_builtin_dir_obj, 0, 1, kr_builtin_dir);
KR_DEFINE_CONST_FUN_OBJ_2(kr_builtin_divmod_obj, kr_builtin_divmod);
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kr_builtin_getattr_obj, 2, 3, kr_builtin_getattr);
KR_DEFINE_CONST_FUN_OBJ_3(kr_builtin_setattr_obj, kr_builtin_setattr);
KR_DEFINE_CONST_FUN_OBJ_0(kr_builtin_globals_obj, kr_builtin_globals);
KR_DEFINE_CONST_FUN_OBJ_2(kr_builtin_hasattr_obj, kr_builtin_hasattr);
KR_DEFINE_CONST_FUN_OBJ_1(kr_builtin_hash_obj, kr_builtin_hash);
KR_DEFINE_CONST_FUN_OBJ_1(kr_builtin_hex_obj, kr_builtin_hex);
// Wraps the runtime's kr_obj_id directly, with no function of its own in this module.
KR_DEFINE_CONST_FUN_OBJ_1(kr_builtin_id_obj, kr_obj_id);
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kr_builtin_input_obj, 0, 1, kr_builtin_input);
KR_DEFINE_CONST_FUN_OBJ_0(kr_builtin_locals_obj, kr_builtin_locals);
KR_DEFINE_CONST_FUN_OBJ_KW(kr_builtin_max_obj, 1, kr_builtin_max);
KR_DEFINE_CONST_FUN_OBJ_KW(kr_builtin_min_obj, 1, kr_builtin_min);
KR_DEFINE_CONST_FUN_OBJ_1(kr_builtin_oct_obj, kr_builtin_oct);
KR_DEFINE_CONST_FUN_OBJ_1(kr_builtin_ord_obj, kr_builtin_ord);
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kr_builtin_pow_obj, 2, 3, kr_builtin_pow);
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kr_builtin_round_obj, 1, 2, kr_builtin_round);
KR_DEFINE_CONST_FUN_OBJ_KW(kr_builtin_sorted_obj, 1, kr_builtin_sorted);
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kr_builtin_sum_obj, 1, 2, kr_builtin_sum);

namespace {

// Each row pairs an interned name with the address of a constant object, so the table needs no
// setup at run time. A new builtin needs both a wrapper object above and a row here. Row order can
// be seen by programs that iterate the dictionary, so rows should not be sorted or merged.
const kr_rom_map_elem_t kr_module_builtins_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_builtins)},
    {KR_ROM_QSTR(KR_QSTR___build_class__), KR_ROM_PTR(&kr_builtin___build_class___obj)},
    {KR_ROM_QSTR(KR_QSTR___import__), KR_ROM_PTR(&kr_builtin___import___obj)},
    {KR_ROM_QSTR(KR_QSTR___repl_print__), KR_ROM_PTR(&kr_builtin___repl_print___obj)},

    // built-in types
    {KR_ROM_QSTR(KR_QSTR_bool), KR_ROM_PTR(&kr_type_bool)},
    {KR_ROM_QSTR(KR_QSTR_bytes), KR_ROM_PTR(&kr_type_bytes)},
    {KR_ROM_QSTR(KR_QSTR_bytearray), KR_ROM_PTR(&kr_type_bytearray)},
    {KR_ROM_QSTR(KR_QSTR_complex), KR_ROM_PTR(&kr_type_complex)},
    {KR_ROM_QSTR(KR_QSTR_dict), KR_ROM_PTR(&kr_type_dict)},
    {KR_ROM_QSTR(KR_QSTR_enumerate), KR_ROM_PTR(&kr_type_enumerate)},
    {KR_ROM_QSTR(KR_QSTR_filter), KR_ROM_PTR(&kr_type_filter)},
    {KR_ROM_QSTR(KR_QSTR_float), KR_ROM_PTR(&kr_type_float)},
    {KR_ROM_QSTR(KR_QSTR_frozenset), KR_ROM_PTR(&kr_type_frozenset)},
    {KR_ROM_QSTR(KR_QSTR_int), KR_ROM_PTR(&kr_type_int)},
    {KR_ROM_QSTR(KR_QSTR_list), KR_ROM_PTR(&kr_type_list)},
    {KR_ROM_QSTR(KR_QSTR_map), KR_ROM_PTR(&kr_type_map)},
    {KR_ROM_QSTR(KR_QSTR_memoryview), KR_ROM_PTR(&kr_type_memoryview)},
    {KR_ROM_QSTR(KR_QSTR_object), KR_ROM_PTR(&kr_type_object)},
    {KR_ROM_QSTR(KR_QSTR_property), KR_ROM_PTR(&kr_type_property)},
    {KR_ROM_QSTR(KR_QSTR_range), KR_ROM_PTR(&kr_type_range)},
    {KR_ROM_QSTR(KR_QSTR_reversed), KR_ROM_PTR(&kr_type_reversed)},
    {KR_ROM_QSTR(KR_QSTR_set), KR_ROM_PTR(&kr_type_set)},
    {KR_ROM_QSTR(KR_QSTR_slice), KR_ROM_PTR(&kr_type_slice)},
    {KR_ROM_QSTR(KR_QSTR_str), KR_ROM_PTR(&kr_type_str)},
    {KR_ROM_QSTR(KR_QSTR_super), KR_ROM_PTR(&kr_type_super)},
    {KR_ROM_QSTR(KR_QSTR_tuple), KR_ROM_PTR(&kr_type_tuple)},
    {KR_ROM_QSTR(KR_QSTR_type), KR_ROM_PTR(&kr_type_type)},
    {KR_ROM_QSTR(KR_QSTR_zip), KR_ROM_PTR(&kr_type_zip)},
    {KR_ROM_QSTR(KR_QSTR_classmethod), KR_ROM_PTR(&kr_type_classmethod)},
    {KR_ROM_QSTR(KR_QSTR_staticmethod), KR_ROM_PTR(&kr_type_staticmethod)},
    {KR_ROM_QSTR(KR_QSTR_Ellipsis), KR_ROM_PTR(&kr_const_ellipsis_obj)},
    {KR_ROM_QSTR(KR_QSTR_NotImplemented), KR_ROM_PTR(&kr_const_notimplemented_obj)},

    // built-in functions
    {KR_ROM_QSTR(KR_QSTR_abs), KR_ROM_PTR(&kr_builtin_abs_obj)},
    {KR_ROM_QSTR(KR_QSTR_all), KR_ROM_PTR(&kr_builtin_all_obj)},
    {KR_ROM_QSTR(KR_QSTR_any), KR_ROM_PTR(&kr_builtin_any_obj)},
    {KR_ROM_QSTR(KR_QSTR_bin), KR_ROM_PTR(&kr_builtin_bin_obj)},
    {KR_ROM_QSTR(KR_QSTR_callable), KR_ROM_PTR(&kr_builtin_callable_obj)},
    {KR_ROM_QSTR(KR_QSTR_compile), KR_ROM_PTR(&kr_builtin_compile_obj)},
    {KR_ROM_QSTR(KR_QSTR_chr), KR_ROM_PTR(&kr_builtin_chr_obj)},
    {KR_ROM_QSTR(KR_QSTR_delattr), KR_ROM_PTR(&kr_builtin_delattr_obj)},
    {KR_ROM_QSTR(KR_QSTR_dir), KR_ROM_PTR(&kr_builtin_dir_obj)},
    {KR_ROM_QSTR(KR_QSTR_divmod), KR_ROM_PTR(&kr_builtin_divmod_obj)},
    {KR_ROM_QSTR(KR_QSTR_eval), KR_ROM_PTR(&kr_builtin_eval_obj)},
    {KR_ROM_QSTR(KR_QSTR_exec), KR_ROM_PTR(&kr_builtin_exec_obj)},
    {KR_ROM_QSTR(KR_QSTR_getattr), KR_ROM_PTR(&kr_builtin_getattr_obj)},
    {KR_ROM_QSTR(KR_QSTR_setattr), KR_ROM_PTR(&kr_builtin_setattr_obj)},
    {KR_ROM_QSTR(KR_QSTR_globals), KR_ROM_PTR(&kr_builtin_globals_obj)},
    {KR_ROM_QSTR(KR_QSTR_hasattr), KR_ROM_PTR(&kr_builtin_hasattr_obj)},
    {KR_ROM_QSTR(KR_QSTR_hash), KR_ROM_PTR(&kr_builtin_hash_obj)},
    {KR_ROM_QSTR(KR_QSTR_help), KR_ROM_PTR(&kr_builtin_help_obj)},
    {KR_ROM_QSTR(KR_QSTR_hex), KR_ROM_PTR(&kr_builtin_hex_obj)},
    {KR_ROM_QSTR(KR_QSTR_id), KR_ROM_PTR(&kr_builtin_id_obj)},
    {KR_ROM_QSTR(KR_QSTR_input), KR_ROM_PTR(&kr_builtin_input_obj)},
    {KR_ROM_QSTR(KR_QSTR_isinstance), KR_ROM_PTR(&kr_builtin_isinstance_obj)},
    {KR_ROM_QSTR(KR_QSTR_issubclass), KR_ROM_PTR(&kr_builtin_issubclass_obj)},
    {KR_ROM_QSTR(KR_QSTR_iter), KR_ROM_PTR(&kr_builtin_iter_obj)},
    {KR_ROM_QSTR(KR_QSTR_len), KR_ROM_PTR(&kr_builtin_len_obj)},
    {KR_ROM_QSTR(KR_QSTR_locals), KR_ROM_PTR(&kr_builtin_locals_obj)},
    {KR_ROM_QSTR(KR_QSTR_max), KR_ROM_PTR(&kr_builtin_max_obj)},
    {KR_ROM_QSTR(KR_QSTR_min), KR_ROM_PTR(&kr_builtin_min_obj)},
    {KR_ROM_QSTR(KR_QSTR_next), KR_ROM_PTR(&kr_builtin_next_obj)},
    {KR_ROM_QSTR(KR_QSTR_oct), KR_ROM_PTR(&kr_builtin_oct_obj)},
    {KR_ROM_QSTR(KR_QSTR_open), KR_ROM_PTR(&kr_vfs_open_obj)},
    {KR_ROM_QSTR(KR_QSTR_ord), KR_ROM_PTR(&kr_builtin_ord_obj)},
    {KR_ROM_QSTR(KR_QSTR_pow), KR_ROM_PTR(&kr_builtin_pow_obj)},
    {KR_ROM_QSTR(KR_QSTR_print), KR_ROM_PTR(&kr_builtin_print_obj)},
    {KR_ROM_QSTR(KR_QSTR_repr), KR_ROM_PTR(&kr_builtin_repr_obj)},
    {KR_ROM_QSTR(KR_QSTR_round), KR_ROM_PTR(&kr_builtin_round_obj)},
    {KR_ROM_QSTR(KR_QSTR_sorted), KR_ROM_PTR(&kr_builtin_sorted_obj)},
    {KR_ROM_QSTR(KR_QSTR_sum), KR_ROM_PTR(&kr_builtin_sum_obj)},

    // built-in exceptions
    {KR_ROM_QSTR(KR_QSTR_BaseException), KR_ROM_PTR(&kr_type_BaseException)},
    {KR_ROM_QSTR(KR_QSTR_ArithmeticError), KR_ROM_PTR(&kr_type_ArithmeticError)},
    {KR_ROM_QSTR(KR_QSTR_AssertionError), KR_ROM_PTR(&kr_type_AssertionError)},
    {KR_ROM_QSTR(KR_QSTR_AttributeError), KR_ROM_PTR(&kr_type_AttributeError)},
    {KR_ROM_QSTR(KR_QSTR_EOFError), KR_ROM_PTR(&kr_type_EOFError)},
    {KR_ROM_QSTR(KR_QSTR_Exception), KR_ROM_PTR(&kr_type_Exception)},
    {KR_ROM_QSTR(KR_QSTR_GeneratorExit), KR_ROM_PTR(&kr_type_GeneratorExit)},
    {KR_ROM_QSTR(KR_QSTR_ImportError), KR_ROM_PTR(&kr_type_ImportError)},
    {KR_ROM_QSTR(KR_QSTR_IndentationError), KR_ROM_PTR(&kr_type_IndentationError)},
    {KR_ROM_QSTR(KR_QSTR_IndexError), KR_ROM_PTR(&kr_type_IndexError)},
    {KR_ROM_QSTR(KR_QSTR_KeyboardInterrupt), KR_ROM_PTR(&kr_type_KeyboardInterrupt)},
    {KR_ROM_QSTR(KR_QSTR_ReloadException), KR_ROM_PTR(&kr_type_ReloadException)},
    {KR_ROM_QSTR(KR_QSTR_KeyError), KR_ROM_PTR(&kr_type_KeyError)},
    {KR_ROM_QSTR(KR_QSTR_LookupError), KR_ROM_PTR(&kr_type_LookupError)},
    {KR_ROM_QSTR(KR_QSTR_MemoryError), KR_ROM_PTR(&kr_type_MemoryError)},
    {KR_ROM_QSTR(KR_QSTR_NameError), KR_ROM_PTR(&kr_type_NameError)},
    {KR_ROM_QSTR(KR_QSTR_NotImplementedError), KR_ROM_PTR(&kr_type_NotImplementedError)},
    {KR_ROM_QSTR(KR_QSTR_OSError), KR_ROM_PTR(&kr_type_OSError)},
    {KR_ROM_QSTR(KR_QSTR_TimeoutError), KR_ROM_PTR(&kr_type_TimeoutError)},
    {KR_ROM_QSTR(KR_QSTR_ConnectionError), KR_ROM_PTR(&kr_type_ConnectionError)},
    {KR_ROM_QSTR(KR_QSTR_BrokenPipeError), KR_ROM_PTR(&kr_type_BrokenPipeError)},
    {KR_ROM_QSTR(KR_QSTR_OverflowError), KR_ROM_PTR(&kr_type_OverflowError)},
    {KR_ROM_QSTR(KR_QSTR_RuntimeError), KR_ROM_PTR(&kr_type_RuntimeError)},
    {KR_ROM_QSTR(KR_QSTR_StopAsyncIteration), KR_ROM_PTR(&kr_type_StopAsyncIteration)},
    {KR_ROM_QSTR(KR_QSTR_StopIteration), KR_ROM_PTR(&kr_type_StopIteration)},
    {KR_ROM_QSTR(KR_QSTR_SyntaxError), KR_ROM_PTR(&kr_type_SyntaxError)},
    {KR_ROM_QSTR(KR_QSTR_SystemExit), KR_ROM_PTR(&kr_type_SystemExit)},
    {KR_ROM_QSTR(KR_QSTR_TypeError), KR_ROM_PTR(&kr_type_TypeError)},
    {KR_ROM_QSTR(KR_QSTR_UnicodeError), KR_ROM_PTR(&kr_type_UnicodeError)},
    {KR_ROM_QSTR(KR_QSTR_ValueError), KR_ROM_PTR(&kr_type_ValueError)},
    {KR_ROM_QSTR(KR_QSTR_ZeroDivisionError), KR_ROM_PTR(&kr_type_ZeroDivisionError)},
    {KR_ROM_QSTR(KR_QSTR_Warning), KR_ROM_PTR(&kr_type_Warning)},
    {KR_ROM_QSTR(KR_QSTR_FutureWarning), KR_ROM_PTR(&kr_type_FutureWarning)},

    // Listed again so that iterating builtins.__dict__ meets them twice;
    // lookups find the first rows.
    {KR_ROM_QSTR(KR_QSTR_help), KR_ROM_PTR(&kr_builtin_help_obj)},
    {KR_ROM_QSTR(KR_QSTR_input), KR_ROM_PTR(&kr_builtin_input_obj)},
    {KR_ROM_QSTR(KR_QSTR_open), KR_ROM_PTR(&kr_vfs_open_obj)},
};

}  // namespace

// Wraps the table as a constant dictionary whose size is fixed by the number of rows.
KR_DEFINE_CONST_DICT(kr_module_builtins_globals, kr_module_builtins_globals_table);
// The cast drops const only to fit the module's field type; the dictionary remains constant data
// and must not be written through this pointer. The extern declaration near the top gives this
// const object external linkage and lets the REPL echo refer to it before its definition.
constinit const kr_obj_module_t kr_module_builtins = {{&kr_type_module},
                                                      (kr_obj_dict_t *)&kr_module_builtins_globals};
KR_REGISTER_MODULE(KR_QSTR_builtins, kr_module_builtins);
