// Argument checks of built-in functions: the signature-word count check that
// every built-in call passes before it touches its arguments, and the type,
// value, length and index validators of single argument values.
#include "py/argcheck.h"

#include <cmath>
#include <cstdlib>

#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/runtime.h"

// Checks the arguments of a built-in call and turns them into plain values, raising a Python
// exception at the first one that does not fit. Counts are compared with a packed signature word,
// and a parameter table drives the parser, which fills one output cell per row from positional
// values, keywords or defaults. The validators at the end each test a single value and hand it
// back, so a caller can use one inside an expression. Nothing is remembered between calls, and
// code after a raise relies on the raise not returning.
void kr_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    // Bits 17 and up hold the minimum, bits 1 to 16 the maximum and bit 0 whether keywords are
    // accepted: 0x20004 reads as one to two positional arguments and no keywords.
    size_t n_args_min = sig >> 17;
    size_t n_args_max = (sig >> 1) & 0xffff;
    bool takes_kw = (sig & 1) != 0;

    // Keywords are tested first: a call wrong in both ways gets this message.
    if (n_kw != 0 && !takes_kw) {
        kr_raise_TypeError(KR_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    // A fixed count gets one message for both too few and too many; the two tests further down
    // serve only signatures with a real range.
    if (n_args_min == n_args_max) {
        if (n_args != n_args_min) {
            kr_raise_TypeError_varg(KR_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                    (int)n_args_min, (int)n_args);
        }
        return;
    }
    if (n_args < n_args_min) {
        // Reports the shortfall, not the minimum: one argument given where three are needed says 2
        // are missing.
        kr_raise_TypeError_varg(KR_ERROR_TEXT("function missing %d required positional arguments"),
                                (int)(n_args_min - n_args));
    }
    if (n_args > n_args_max) {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("function expected at most %d arguments, got %d"), (int)n_args_max,
                                (int)n_args);
    }
}

// --- the argument parser -------------------------------------------------------------------

void kr_arg_parse_all(size_t n_pos, const kr_obj_t *pos, kr_map_t *kws, size_t n_allowed, const kr_arg_t *allowed,
                      kr_arg_val_t *out_vals) {
    size_t pos_found = 0;
    size_t kws_found = 0;
    for (size_t i = 0; i < n_allowed; i++) {
        kr_obj_t given;
        if (i < n_pos) {
            // A positional value has reached a keyword-only row, so there are more positional
            // values than positional parameters.
            if (allowed[i].flags & KR_ARG_KW_ONLY) {
                kr_raise_TypeError(KR_ERROR_TEXT("extra positional arguments given"));
            }
            pos_found++;
            given = pos[i];
        } else {
            kr_map_elem_t *kw = nullptr;
            if (kws != nullptr) {
                kw = kr_map_lookup(kws, KR_OBJ_NEW_QSTR(allowed[i].qst), KR_MAP_LOOKUP);
            }
            // Both a missing map and a failed lookup end here. The default fills the cell without
            // counting as a taken keyword, which keeps the leftover test below exact.
            if (kw == nullptr) {
                if (allowed[i].flags & KR_ARG_REQUIRED) {
                    kr_raise_TypeError_varg(KR_ERROR_TEXT("'%q' argument required"), (qstr)allowed[i].qst);
                }
                out_vals[i] = allowed[i].defval;
                continue;
            }
            kws_found++;
            given = kw->value;
        }
        // Only the low byte picks the conversion. KR_ARG_REQUIRED and KR_ARG_KW_ONLY lie above the
        // mask, so flags of 0x102 still mean an int row.
        switch (allowed[i].flags & KR_ARG_KIND_MASK) {
            case KR_ARG_BOOL: out_vals[i].u_bool = kr_obj_is_true(given); break;
            case KR_ARG_INT: out_vals[i].u_int = kr_obj_get_int(given); break;
            case KR_ARG_OBJ: out_vals[i].u_obj = given; break;
            default: std::abort();  // a defect of the table
        }
    }
    // The loop stops at the last row, so three values against two rows leave pos_found at 2 and
    // the surplus is caught here.
    if (pos_found < n_pos) {
        kr_raise_TypeError(KR_ERROR_TEXT("extra positional arguments given"));
    }
    // Each successful lookup counted once, so reaching the map's own count means no keyword is
    // left over and the slower search for a culprit can be skipped.
    if (kws == nullptr || kws_found >= kws->used) {
        return;
    }
    // Some keyword was not taken: name the first that matches no row.
    for (size_t s = 0; s < kws->alloc; s++) {
        kr_obj_t key = kws->table[s].key;
        // The table is walked by allocated slots, so unused ones turn up and must be passed over.
        if (key == KR_OBJ_NULL) {
            continue;
        }
        bool matched = false;
        // Starts after the rows filled by position. A keyword that repeats such a parameter, as in
        // f(1, a=2) where a is the first row, was never looked up and is reported as unexpected.
        for (size_t i = n_pos; i < n_allowed && !matched; i++) {
            matched = kr_obj_equal(KR_OBJ_NEW_QSTR(allowed[i].qst), key);
        }
        if (!matched) {
            kr_raise_msg_varg(&kr_type_TypeError, KR_ERROR_TEXT("unexpected keyword argument '%q'"),
                              kr_obj_str_get_qstr(key));
        }
    }
    // Reached when the count shows a leftover but every key matches a row, as would happen if the
    // table held the same key twice.
    kr_raise_TypeError(KR_ERROR_TEXT("extra keyword arguments given"));
}

void kr_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const kr_obj_t *args, size_t n_allowed,
                               const kr_arg_t *allowed, kr_arg_val_t *out_vals) {
    kr_map_t kw_args;
    // The key and value pairs follow the positional values directly: with n_pos of 2, the first
    // key is args[2] and its value args[3].
    kr_map_init_fixed_table(&kw_args, n_kw, args + n_pos);
    kr_arg_parse_all(n_pos, args, &kw_args, n_allowed, allowed, out_vals);
}

void kr_arg_error_unimpl_kw(void) {
    kr_raise_NotImplementedError(KR_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
}

// --- type validators ---------------------------------------------------------------------

namespace {

// The three exact-class validators are never asked for a kind whose values may
// be immediate words: that is a programming error, not a Python one.
void assert_not_immediate_type(const kr_obj_type_t *type) {
    // Aborts on the requested type, whatever the object is, so a wrong call shows up even when the
    // argument would have passed.
    if (type == &kr_type_bool || type == &kr_type_int || type == &kr_type_str || type == &kr_type_NoneType ||
        type == &kr_type_float) {
        std::abort();
    }
}

[[noreturn]] void raise_wrong_type(qstr arg_name, qstr wanted, kr_obj_t obj) {
    kr_raise_TypeError_varg(KR_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, wanted,
                            (qstr)kr_obj_get_type(obj)->name);
}

}  // namespace

kr_obj_t kr_arg_validate_type(kr_obj_t obj, const kr_obj_type_t *type, qstr arg_name) {
    assert_not_immediate_type(type);
    if (!kr_obj_is_exact_type(obj, type)) {
        raise_wrong_type(arg_name, type->name, obj);
    }
    return obj;
}

kr_obj_t kr_arg_validate_type_in(kr_obj_t obj, const kr_obj_type_t *type, qstr arg_name) {
    assert_not_immediate_type(type);
    if (!kr_obj_is_exact_type(obj, type)) {
        // Here arg_name names the collection, so the message opens with the fixed word "object"
        // for the element itself.
        kr_raise_TypeError_varg(KR_ERROR_TEXT("%q in %q must be of type %q, not %q"), (qstr)KR_QSTR_object,
                                arg_name, (qstr)type->name, (qstr)kr_obj_get_type(obj)->name);
    }
    return obj;
}

kr_obj_t kr_arg_validate_type_or_none(kr_obj_t obj, const kr_obj_type_t *type, qstr arg_name) {
    // None is accepted before the type is looked at, since it could never pass the exact-type test
    // below.
    if (obj == kr_const_none) {
        return obj;
    }
    assert_not_immediate_type(type);
    if (!kr_obj_is_exact_type(obj, type)) {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name, (qstr)type->name,
                                (qstr)KR_QSTR_None, (qstr)kr_obj_get_type(obj)->name);
    }
    return obj;
}

kr_obj_t kr_arg_validate_type_string(kr_obj_t obj, qstr arg_name) {
    // A str value has two forms, an interned string and a heap object. The exact-type test covers
    // only the heap form, so the interned one is tested separately.
    if (!kr_obj_is_qstr(obj) && !kr_obj_is_exact_type(obj, &kr_type_str)) {
        raise_wrong_type(arg_name, KR_QSTR_str, obj);
    }
    return obj;
}

kr_int_t kr_arg_validate_type_int(kr_obj_t obj, qstr arg_name) {
    kr_int_t value;
    // The converter reports failure by returning false, and value is read only after success, so
    // it needs no initial value.
    if (!kr_obj_get_int_maybe(obj, &value)) {
        raise_wrong_type(arg_name, KR_QSTR_int, obj);
    }
    return value;
}

kr_float_t kr_arg_validate_type_float(kr_obj_t obj, qstr arg_name) {
    kr_float_t value;
    if (!kr_obj_get_float_maybe(obj, &value)) {
        raise_wrong_type(arg_name, KR_QSTR_float, obj);
    }
    return value;
}

// --- value, length and index validators -----------------------------------------------------

kr_int_t kr_arg_validate_int(kr_int_t i, kr_int_t required_i, qstr arg_name) {
    if (i != required_i) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("%q must be %d"), arg_name, (int)required_i);
    }
    return i;
}

kr_int_t kr_arg_validate_int_min(kr_int_t i, kr_int_t min, qstr arg_name) {
    if (i < min) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("%q must be >= %d"), arg_name, (int)min);
    }
    return i;
}

kr_int_t kr_arg_validate_int_max(kr_int_t i, kr_int_t max, qstr arg_name) {
    if (i > max) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("%q must be <= %d"), arg_name, (int)max);
    }
    return i;
}

kr_int_t kr_arg_validate_int_range(kr_int_t i, kr_int_t min, kr_int_t max, qstr arg_name) {
    // Both ends belong to the range: with 0 and 255 as bounds, 255 passes and 256 raises.
    if (i < min || i > max) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("%q must be %d-%d"), arg_name, (int)min, (int)max);
    }
    return i;
}

kr_float_t kr_arg_validate_float_range(kr_float_t f, kr_int_t min, kr_int_t max, qstr arg_name) {
    // Written as "inside the range" so that a NaN is refused: no caller may go
    // on to convert it to an integer.
    if (!(f >= (kr_float_t)min && f <= (kr_float_t)max)) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("%q must be %d-%d"), arg_name, (int)min, (int)max);
    }
    return f;
}

kr_float_t kr_arg_validate_obj_float_non_negative(kr_obj_t float_in, kr_float_t default_for_null, qstr arg_name) {
    // KR_OBJ_NULL stands for an argument that was not given. The default goes through the same
    // range test as a given value, while an object that is no number raises TypeError before it.
    kr_float_t f = float_in == KR_OBJ_NULL ? default_for_null : kr_arg_validate_type_float(float_in, arg_name);
    // NaN and +infinity are refused too: callers turn the value into a count.
    if (!(f >= 0.0f && f < INFINITY)) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("%q must be >= %d"), arg_name, 0);
    }
    return f;
}

kr_uint_t kr_arg_validate_length_min(kr_uint_t length, kr_uint_t min, qstr arg_name) {
    if (length < min) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("%q length must be >= %d"), arg_name, (int)min);
    }
    return length;
}

kr_uint_t kr_arg_validate_length_max(kr_uint_t length, kr_uint_t max, qstr arg_name) {
    if (length > max) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("%q length must be <= %d"), arg_name, (int)max);
    }
    return length;
}

kr_uint_t kr_arg_validate_length(kr_uint_t length, kr_uint_t required_length, qstr arg_name) {
    if (length != required_length) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("%q length must be %d"), arg_name, (int)required_length);
    }
    return length;
}

kr_int_t kr_arg_validate_index_range(kr_int_t index, kr_int_t min, kr_int_t max, qstr arg_name) {
    // max is the last valid index, not the length, so a sequence of four items is checked with 0
    // and 3. Failure is an IndexError, unlike the ValueError of the validators above.
    if (index < min || index > max) {
        kr_raise_IndexError_varg(KR_ERROR_TEXT("%q out of range"), arg_name);
    }
    return index;
}

void kr_arg_error_invalid(qstr arg_name) { kr_raise_ValueError_varg(KR_ERROR_TEXT("Invalid %q"), arg_name); }
