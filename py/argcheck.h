// Validators of one argument value of a built-in function: exact-type and
// number tests, and value, length and index bounds. Each returns the value
// when it passes and raises with a fixed message naming the argument otherwise.
#pragma once

#include "py/obj.h"

// --- argument tables and the parser -----------------------------------------------
// Row flags: the kind in the low byte, plus the two modifiers.
enum : uint16_t {
    KR_ARG_BOOL = 1,
    KR_ARG_INT = 2,
    KR_ARG_OBJ = 3,
    KR_ARG_KIND_MASK = 0xff,
    KR_ARG_REQUIRED = 0x100,
    KR_ARG_KW_ONLY = 0x200,
};

// One parsed value: one word, read through the member that fits the row's kind.
// A given bool writes only u_bool (the first byte); defaults are whole words.
union kr_arg_val_t {
    bool u_bool;
    kr_int_t u_int;
    kr_obj_t u_obj;
    kr_obj_t u_rom_obj;
};

// One parameter of a built-in: name (empty for positional-only), flags, default.
struct kr_arg_t {
    uint16_t qst;
    uint16_t flags;
    kr_arg_val_t defval;
};

// Matches [n_pos] positional arguments and the keyword map [kws] (may be null)
// against the [n_allowed] rows of [allowed], writing one cell per row into
// [out_vals]. Raises TypeError for extra positional arguments, a missing
// required argument or a keyword no row takes; allocates nothing.
void kr_arg_parse_all(size_t n_pos, const kr_obj_t *pos, kr_map_t *kws, size_t n_allowed, const kr_arg_t *allowed,
                      kr_arg_val_t *out_vals);
// The same for make_new arguments: [n_pos] positional values then [n_kw] pairs.
void kr_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const kr_obj_t *args, size_t n_allowed,
                               const kr_arg_t *allowed, kr_arg_val_t *out_vals);
// NotImplementedError for a constructor that takes no keyword arguments.
[[noreturn]] void kr_arg_error_unimpl_kw(void);

// --- type validators: TypeError "%q must be of type %q, not %q" and kin ---------------
// [obj] itself when it is a heap object of exactly [type] (never an immediate kind).
kr_obj_t kr_arg_validate_type(kr_obj_t obj, const kr_obj_type_t *type, qstr arg_name);
// The same for an element of the collection named [arg_name].
kr_obj_t kr_arg_validate_type_in(kr_obj_t obj, const kr_obj_type_t *type, qstr arg_name);
// None, or a heap object of exactly [type].
kr_obj_t kr_arg_validate_type_or_none(kr_obj_t obj, const kr_obj_type_t *type, qstr arg_name);
// An interned string or a heap str of exactly type str, unchanged.
kr_obj_t kr_arg_validate_type_string(kr_obj_t obj, qstr arg_name);
// The machine integer of anything kr_obj_get_int_maybe converts.
kr_int_t kr_arg_validate_type_int(kr_obj_t obj, qstr arg_name);
// The float of anything kr_obj_get_float_maybe converts.
kr_float_t kr_arg_validate_type_float(kr_obj_t obj, qstr arg_name);

// --- value validators: ValueError, IndexError for the index --------------------------
kr_int_t kr_arg_validate_int(kr_int_t i, kr_int_t required_i, qstr arg_name);
kr_int_t kr_arg_validate_int_min(kr_int_t i, kr_int_t min, qstr arg_name);
kr_int_t kr_arg_validate_int_max(kr_int_t i, kr_int_t max, qstr arg_name);
kr_int_t kr_arg_validate_int_range(kr_int_t i, kr_int_t min, kr_int_t max, qstr arg_name);
// [f] when min <= f <= max in single precision; a NaN is refused.
kr_float_t kr_arg_validate_float_range(kr_float_t f, kr_int_t min, kr_int_t max, qstr arg_name);
// The float of [float_in] ([default_for_null] for KR_OBJ_NULL) when it is a
// finite value >= 0.0; NaN and +infinity are refused.
kr_float_t kr_arg_validate_obj_float_non_negative(kr_obj_t float_in, kr_float_t default_for_null, qstr arg_name);
kr_uint_t kr_arg_validate_length_min(kr_uint_t length, kr_uint_t min, qstr arg_name);
kr_uint_t kr_arg_validate_length_max(kr_uint_t length, kr_uint_t max, qstr arg_name);
kr_uint_t kr_arg_validate_length(kr_uint_t length, kr_uint_t required_length, qstr arg_name);
kr_int_t kr_arg_validate_index_range(kr_int_t index, kr_int_t min, kr_int_t max, qstr arg_name);
// Raises ValueError "Invalid %q".
[[noreturn]] void kr_arg_error_invalid(qstr arg_name);
