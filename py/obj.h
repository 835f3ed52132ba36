// The object word, type records and the records of the core object types that
// other parts read directly. Immediate kinds (small int, interned string, the
// three constants, float) live inside the 32-bit word; everything else is a
// pointer to an object whose first field is its type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "py/misc.h"
#include "py/qstr.h"

// --- the object word -----------------------------------------------------------------
// Every object a word can point to lives below 4 GiB (non-PIE executable, low
// port heap and low main-thread stack), so an address fits the 32-bit word.
typedef uint32_t kr_obj_t;
typedef uint32_t kr_const_obj_t;

// No object: absent value, declined operation, end of iteration, empty slot.
constexpr kr_obj_t KR_OBJ_NULL = 0;
// A word no value can equal: deleted map slot, load/store requests of slots.
constexpr kr_obj_t KR_OBJ_MARKER = 4;

constexpr kr_obj_t kr_const_none = 0x0e;
constexpr kr_obj_t kr_const_false = 0x1e;
constexpr kr_obj_t kr_const_true = 0x3e;

// The NaN word: every NaN boxes to it.
constexpr kr_obj_t KR_OBJ_FLOAT_NAN = 0x00400002;

static inline constexpr bool kr_obj_is_small_int(kr_const_obj_t o) { return (o & 1) != 0; }
static inline constexpr bool kr_obj_is_obj(kr_const_obj_t o) { return (o & 3) == 0; }
static inline constexpr bool kr_obj_is_qstr(kr_const_obj_t o) { return (o & 0xff80000f) == 6; }
static inline constexpr bool kr_obj_is_immediate_space(kr_const_obj_t o) { return (o & 0xff800007) == 6; }
static inline constexpr bool kr_obj_is_immediate_obj(kr_const_obj_t o) { return (o & 0xff80000f) == 0x0e; }
static inline constexpr bool kr_obj_is_float(kr_const_obj_t o) {
    return (o & 3) == 2 && (o & 0xff800007) != 6;
}

// Small integers: -2^30 .. 2^30-1. Building never checks the range.
#define KR_SMALL_INT_MIN ((kr_int_t)(-1073741824))
#define KR_SMALL_INT_MAX ((kr_int_t)(1073741823))
#define KR_SMALL_INT_FITS(v) ((((kr_uint_t)(v)) ^ (((kr_uint_t)(v)) << 1)) >> 31 == 0)
#define KR_SMALL_UINT_FITS(v) ((kr_uint_t)(v) <= 0x3fffffffu)
static inline constexpr kr_obj_t KR_OBJ_NEW_SMALL_INT(kr_int_t v) { return ((kr_uint_t)v << 1) | 1; }
static inline constexpr kr_int_t KR_OBJ_SMALL_INT_VALUE(kr_const_obj_t o) { return ((kr_int_t)o) >> 1; }

// Interned strings: number in bits 22..4.
static inline constexpr kr_obj_t KR_OBJ_NEW_QSTR(qstr q) { return ((kr_uint_t)q << 4) | 6; }
static inline constexpr qstr KR_OBJ_QSTR_VALUE(kr_const_obj_t o) { return o >> 4; }

// Immediate constants: number in bits 22..4 with bits 3..0 = 1110.
static inline constexpr kr_obj_t KR_OBJ_NEW_IMMEDIATE_OBJ(kr_uint_t n) { return (n << 4) | 0x0e; }

static inline constexpr kr_obj_t kr_obj_new_bool(kr_int_t x) { return x ? kr_const_true : kr_const_false; }

// Floats live in the word with their two lowest mantissa bits dropped.
static inline kr_obj_t kr_obj_new_float(kr_float_t f) {
    if (f != f) {
        return KR_OBJ_FLOAT_NAN;
    }
    uint32_t b;
    std::memcpy(&b, &f, sizeof(b));
    return ((b & ~3u) | 2u) - 0x7f800000u;
}
static inline kr_float_t kr_obj_float_get(kr_const_obj_t o) {
    uint32_t u = (o + 0x7f800000u) & ~3u;
    u |= (u >> 2) & 3u;
    kr_float_t f;
    std::memcpy(&f, &u, sizeof(f));
    return f;
}
static inline kr_obj_t kr_obj_new_float_from_f(float f) { return kr_obj_new_float(f); }
static inline kr_obj_t kr_obj_new_float_from_d(double d) { return kr_obj_new_float((float)d); }
kr_float_t kr_obj_get_float_to_f(kr_obj_t o);
double kr_obj_get_float_to_d(kr_obj_t o);

// Hash of a float: truncated to an integer so that integral floats hash like
// the equal int; NaN, infinities and out-of-range values hash to INT32_MIN.
kr_int_t kr_float_hash(kr_float_t val);

// Floor division and modulo of small-int operands, denom != 0, rounding
// toward minus infinity as Python does. Callers test the result's fit.
static inline kr_int_t kr_small_int_floor_divide(kr_int_t num, kr_int_t denom) {
    // Shift the dividend so that C's truncating division rounds downward.
    if (num < 0 && denom >= 0) {
        num += 1 - denom;
    } else if (num >= 0 && denom < 0) {
        num += -denom - 1;
    }
    return num / denom;
}
static inline kr_int_t kr_small_int_modulo(kr_int_t dividend, kr_int_t divisor) {
    kr_int_t r = dividend % divisor;
    if ((r < 0 && divisor > 0) || (r > 0 && divisor < 0)) {
        r += divisor;
    }
    return r;
}

// --- pointer words ---------------------------------------------------------------
#if KR_DEBUG
[[noreturn]] void kr_obj_bad_address(const void *p);
#endif
static inline kr_obj_t kr_obj_from_ptr(const void *p) {
    uintptr_t a = (uintptr_t)p;
#if KR_DEBUG
    if (a > 0xffffffffu) {
        kr_obj_bad_address(p);
    }
#endif
    return (kr_obj_t)a;
}
// Converts a pointer word back to a record pointer of whatever type is wanted.
struct kr_obj_ptr_cast_t {
    kr_const_obj_t o;
    template <typename T> operator T *() const { return (T *)(uintptr_t)o; }
};
#define KR_OBJ_FROM_PTR(p) kr_obj_from_ptr(p)
#define KR_OBJ_TO_PTR(o) (kr_obj_ptr_cast_t{(o)})

// --- type records ---------------------------------------------------------------------
struct kr_obj_type_t;
struct kr_obj_dict_t;
struct kr_print_t;

struct kr_obj_base_t {
    const kr_obj_type_t *type;
};

// How a print slot is asked to render its value.
typedef enum {
    PRINT_STR = 0,
    PRINT_REPR = 1,
    PRINT_EXC = 2,  // exception-message form of str()
    PRINT_JSON = 3,
    PRINT_RAW = 4,  // bytes printed without quotes
    PRINT_EXC_SUBCLASS = 0x80,  // flag: the exception is a subclass instance
} kr_print_kind_t;

// Unary operator codes; the bytecode carries 0 to 3.
typedef enum : uint8_t {
    KR_UNARY_OP_POSITIVE,
    KR_UNARY_OP_NEGATIVE,
    KR_UNARY_OP_INVERT,
    KR_UNARY_OP_NOT,
    KR_UNARY_OP_BOOL,
    KR_UNARY_OP_LEN,
    KR_UNARY_OP_HASH,
    KR_UNARY_OP_ABS,
    KR_UNARY_OP_INT_MAYBE,
    KR_UNARY_OP_FLOAT_MAYBE,
    KR_UNARY_OP_COMPLEX_MAYBE,
    KR_UNARY_OP_SIZEOF,
    KR_UNARY_OP_NUM_RUNTIME,
} kr_unary_op_t;

// Binary operator codes; the numbers are fixed by the bytecode (0 to 34).
// Plain = in-place + 13; reflected = plain + 15.
typedef enum : uint8_t {
    KR_BINARY_OP_LESS,
    KR_BINARY_OP_MORE,
    KR_BINARY_OP_EQUAL,
    KR_BINARY_OP_LESS_EQUAL,
    KR_BINARY_OP_MORE_EQUAL,
    KR_BINARY_OP_NOT_EQUAL,
    KR_BINARY_OP_IN,
    KR_BINARY_OP_IS,
    KR_BINARY_OP_EXCEPTION_MATCH,

    KR_BINARY_OP_INPLACE_OR,
    KR_BINARY_OP_INPLACE_XOR,
    KR_BINARY_OP_INPLACE_AND,
    KR_BINARY_OP_INPLACE_LSHIFT,
    KR_BINARY_OP_INPLACE_RSHIFT,
    KR_BINARY_OP_INPLACE_ADD,
    KR_BINARY_OP_INPLACE_SUBTRACT,
    KR_BINARY_OP_INPLACE_MULTIPLY,
    KR_BINARY_OP_INPLACE_MAT_MULTIPLY,
    KR_BINARY_OP_INPLACE_FLOOR_DIVIDE,
    KR_BINARY_OP_INPLACE_TRUE_DIVIDE,
    KR_BINARY_OP_INPLACE_MODULO,
    KR_BINARY_OP_INPLACE_POWER,

    KR_BINARY_OP_OR,
    KR_BINARY_OP_XOR,
    KR_BINARY_OP_AND,
    KR_BINARY_OP_LSHIFT,
    KR_BINARY_OP_RSHIFT,
    KR_BINARY_OP_ADD,
    KR_BINARY_OP_SUBTRACT,
    KR_BINARY_OP_MULTIPLY,
    KR_BINARY_OP_MAT_MULTIPLY,
    KR_BINARY_OP_FLOOR_DIVIDE,
    KR_BINARY_OP_TRUE_DIVIDE,
    KR_BINARY_OP_MODULO,
    KR_BINARY_OP_POWER,

    KR_BINARY_OP_DIVMOD,
    KR_BINARY_OP_CONTAINS,

    KR_BINARY_OP_REVERSE_OR,
    KR_BINARY_OP_REVERSE_XOR,
    KR_BINARY_OP_REVERSE_AND,
    KR_BINARY_OP_REVERSE_LSHIFT,
    KR_BINARY_OP_REVERSE_RSHIFT,
    KR_BINARY_OP_REVERSE_ADD,
    KR_BINARY_OP_REVERSE_SUBTRACT,
    KR_BINARY_OP_REVERSE_MULTIPLY,
    KR_BINARY_OP_REVERSE_MAT_MULTIPLY,
    KR_BINARY_OP_REVERSE_FLOOR_DIVIDE,
    KR_BINARY_OP_REVERSE_TRUE_DIVIDE,
    KR_BINARY_OP_REVERSE_MODULO,
    KR_BINARY_OP_REVERSE_POWER,

    KR_BINARY_OP_NOT_IN,
    KR_BINARY_OP_IS_NOT,
} kr_binary_op_t;
static_assert(KR_BINARY_OP_POWER == 34 && KR_BINARY_OP_DIVMOD == 35 && KR_BINARY_OP_REVERSE_OR == 37 &&
              KR_BINARY_OP_REVERSE_POWER == 49 && KR_BINARY_OP_IS_NOT == 51);

// Buffer protocol.
struct kr_buffer_info_t {
    void *buf;
    size_t len;
    int typecode;
};
enum : kr_uint_t { KR_BUF_READ = 1, KR_BUF_WRITE = 2, KR_BUF_RW = 3, KR_BUF_RAISE = 4 };

// Caller-provided storage for an iterator built in place: a base and three
// object words. Its size is checked where each in-place iterator is defined.
struct kr_obj_iter_buf_t {
    kr_obj_base_t base;
    kr_obj_t buf[3];
};

typedef kr_obj_t (*kr_make_new_fun_t)(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args);
typedef void (*kr_print_fun_t)(const kr_print_t *print, kr_obj_t o, kr_print_kind_t kind);
typedef kr_obj_t (*kr_call_fun_t)(kr_obj_t fun, size_t n_args, size_t n_kw, const kr_obj_t *args);
typedef kr_obj_t (*kr_unary_op_fun_t)(kr_unary_op_t op, kr_obj_t o);
typedef kr_obj_t (*kr_binary_op_fun_t)(kr_binary_op_t op, kr_obj_t lhs, kr_obj_t rhs);
typedef void (*kr_attr_fun_t)(kr_obj_t self_in, qstr attr, kr_obj_t *dest);
typedef kr_obj_t (*kr_subscr_fun_t)(kr_obj_t self_in, kr_obj_t index, kr_obj_t value);
typedef kr_obj_t (*kr_getiter_fun_t)(kr_obj_t self_in, kr_obj_iter_buf_t *iter_buf);
typedef kr_obj_t (*kr_iternext_fun_t)(kr_obj_t self_in);
typedef int (*kr_buffer_fun_t)(kr_obj_t obj, kr_buffer_info_t *bufinfo, kr_uint_t flags);

struct kr_getiter_iternext_custom_t {
    kr_getiter_fun_t getiter;
    kr_iternext_fun_t iternext;
};

// Type-record flags.
enum : uint16_t {
    KR_TF_HAS_SUBCLASS = 0x0001,
    KR_TF_ACCESSORS = 0x0002,
    KR_TF_EQ_IRREFLEXIVE = 0x0004,
    KR_TF_EQ_FOREIGN = 0x0008,
    KR_TF_OWN_NE = 0x0010,
    KR_TF_METHOD_BINDS = 0x0020,
    KR_TF_NATIVE_FUN = 0x0040,
    KR_TF_ITER_NEXT = 0x0080,
    KR_TF_ITER_PAIR = 0x0100,
    KR_TF_ITER_LINES = 0x0180,
    KR_TF_ITER_MASK = 0x0180,
    KR_TF_USER_CLASS = 0x0200,
    KR_TF_STACK_SLICE = 0x0400,
    KR_TF_JSON_PRINT = 0x0800,
    // A user class whose namespace dict no program holds (made by a class
    // statement whose body handed out no locals()): it changes only through
    // the class's attribute store, so lookups in it may be cached.
    KR_TF_NS_PRIVATE = 0x1000,
};

// One slot value: an untyped pointer read as the function type its slot needs.
union kr_slot_value_t {
    const void *ptr;
    kr_make_new_fun_t make_new;
    kr_print_fun_t print;
    kr_call_fun_t call;
    kr_unary_op_fun_t unary_op;
    kr_binary_op_fun_t binary_op;
    kr_attr_fun_t attr;
    kr_subscr_fun_t subscr;
    kr_getiter_fun_t iter;                         // no iter flag: getiter
    kr_iternext_fun_t iternext;                    // KR_TF_ITER_NEXT
    const kr_getiter_iternext_custom_t *iter_pair; // KR_TF_ITER_PAIR
    kr_buffer_fun_t buffer;
    const void *protocol;
    const void *parent;
    kr_obj_dict_t *locals_dict;
};

// The twelve operations, in the order of the index bytes of the record.
enum class kr_slot_kind_t : uint8_t {
    make_new, print, call, unary_op, binary_op, attr, subscr, iter, buffer, protocol, parent, locals_dict,
};
constexpr size_t KR_OBJ_TYPE_NUM_SLOTS = 12;

// Fields up to the slot array; a record that embeds a type header and keeps
// a slot array of its own size uses this.
struct kr_obj_empty_type_t {
    kr_obj_base_t base;
    uint16_t flags;
    uint16_t name;  // qstr of the class name
    uint8_t slot_index_make_new;
    uint8_t slot_index_print;
    uint8_t slot_index_call;
    uint8_t slot_index_unary_op;
    uint8_t slot_index_binary_op;
    uint8_t slot_index_attr;
    uint8_t slot_index_subscr;
    uint8_t slot_index_iter;
    uint8_t slot_index_buffer;
    uint8_t slot_index_protocol;
    uint8_t slot_index_parent;
    uint8_t slot_index_locals_dict;
};

// The type record. The slot array holds only the present slots, in the order
// the definition lists them; index bytes are 1-based, 0 = absent.
struct kr_obj_type_t : kr_obj_empty_type_t {
    kr_slot_value_t slots[KR_OBJ_TYPE_NUM_SLOTS];
};

extern const kr_obj_type_t kr_type_type;

// One slot of a constant type definition.
struct kr_slot_def_t {
    kr_slot_kind_t kind;
    kr_slot_value_t value;
};
#define KR_SLOT(kind, fun) (kr_slot_def_t{kr_slot_kind_t::kind, kr_slot_value_t{.kind = (fun)}})
// The iter slot in its iternext or pair form (the type's flags say which).
#define KR_SLOT_ITERNEXT(fun) (kr_slot_def_t{kr_slot_kind_t::iter, kr_slot_value_t{.iternext = (fun)}})
#define KR_SLOT_ITER_PAIR(rec) (kr_slot_def_t{kr_slot_kind_t::iter, kr_slot_value_t{.iter_pair = (rec)}})

constexpr uint8_t *kr_obj_type_slot_index(kr_obj_empty_type_t &t, kr_slot_kind_t k) {
    switch (k) {
        case kr_slot_kind_t::make_new: return &t.slot_index_make_new;
        case kr_slot_kind_t::print: return &t.slot_index_print;
        case kr_slot_kind_t::call: return &t.slot_index_call;
        case kr_slot_kind_t::unary_op: return &t.slot_index_unary_op;
        case kr_slot_kind_t::binary_op: return &t.slot_index_binary_op;
        case kr_slot_kind_t::attr: return &t.slot_index_attr;
        case kr_slot_kind_t::subscr: return &t.slot_index_subscr;
        case kr_slot_kind_t::iter: return &t.slot_index_iter;
        case kr_slot_kind_t::buffer: return &t.slot_index_buffer;
        case kr_slot_kind_t::protocol: return &t.slot_index_protocol;
        case kr_slot_kind_t::parent: return &t.slot_index_parent;
        case kr_slot_kind_t::locals_dict: return &t.slot_index_locals_dict;
    }
    return nullptr;
}

// Builds a constant type record at compile time from its slot list.
template <typename... Defs>
constexpr kr_obj_type_t kr_obj_type_build(qstr name, uint16_t flags, Defs... defs) {
    static_assert(sizeof...(Defs) <= KR_OBJ_TYPE_NUM_SLOTS, "too many slots");
    kr_obj_type_t t{};
    t.base.type = &kr_type_type;
    t.flags = flags;
    t.name = (uint16_t)name;
    const kr_slot_def_t list[sizeof...(Defs) + 1] = {defs..., kr_slot_def_t{}};
    for (size_t i = 0; i < sizeof...(Defs); i++) {
        *kr_obj_type_slot_index(t, list[i].kind) = (uint8_t)(i + 1);
        t.slots[i] = list[i].value;
    }
    return t;
}

// Defines a constant type record in read-only data, with no start-up code:
//   KR_DEFINE_CONST_OBJ_TYPE(kr_type_bool, KR_QSTR_bool, KR_TF_EQ_FOREIGN,
//       KR_SLOT(make_new, bool_make_new), KR_SLOT(print, bool_print));
#define KR_DEFINE_CONST_OBJ_TYPE(type_name, qstr_name, flags, ...) \
    constinit const kr_obj_type_t type_name = kr_obj_type_build((qstr_name), (flags), ##__VA_ARGS__)

#define KR_OBJ_TYPE_HAS_SLOT(t, f) ((t)->slot_index_##f != 0)
#define KR_OBJ_TYPE_GET_SLOT(t, f) ((t)->slots[(t)->slot_index_##f - 1].f)
#define KR_OBJ_TYPE_GET_SLOT_OR_NULL(t, f) (KR_OBJ_TYPE_HAS_SLOT(t, f) ? KR_OBJ_TYPE_GET_SLOT(t, f) : nullptr)
#define KR_OBJ_TYPE_SET_SLOT(t, f, v, n) ((t)->slot_index_##f = (n) + 1, (t)->slots[(n)].f = (v))

// --- protocols ----------------------------------------------------------------------
// A protocol record starts with the 16-bit qstr naming it (0 for streams).
typedef uint16_t kr_proto_name_t;

// --- type of any word -----------------------------------------------------------------
extern const kr_obj_type_t kr_type_int;
extern const kr_obj_type_t kr_type_str;
extern const kr_obj_type_t kr_type_NoneType;
extern const kr_obj_type_t kr_type_bool;
extern const kr_obj_type_t kr_type_float;

// The type record of any word except KR_OBJ_NULL and KR_OBJ_MARKER.
static inline const kr_obj_type_t *kr_obj_get_type(kr_const_obj_t o_in) {
    if (kr_obj_is_small_int(o_in)) {
        return &kr_type_int;
    }
    if (kr_obj_is_obj(o_in)) {
        return ((const kr_obj_base_t *)(uintptr_t)o_in)->type;
    }
    if (kr_obj_is_immediate_space(o_in)) {
        static const kr_obj_type_t *const immediate_types[4] = {&kr_type_str, &kr_type_NoneType, &kr_type_str,
                                                                &kr_type_bool};
        return immediate_types[(o_in >> 3) & 3];
    }
    return &kr_type_float;
}
const char *kr_obj_get_type_str(kr_const_obj_t o_in);
qstr kr_obj_get_type_qstr(kr_const_obj_t o_in);

// True when o is a pointer word to an object of exactly type t. Never used
// with the immediate kinds' types (bool, int, str, NoneType, float).
static inline bool kr_obj_is_exact_type(kr_const_obj_t o, const kr_obj_type_t *t) {
    return kr_obj_is_obj(o) && ((const kr_obj_base_t *)(uintptr_t)o)->type == t;
}
static inline bool kr_obj_is_type(kr_const_obj_t o, const kr_obj_type_t *t) { return kr_obj_is_exact_type(o, t); }
static inline bool kr_obj_is_instance_type(const kr_obj_type_t *type) {
    return (type->flags & KR_TF_USER_CLASS) != 0;
}
bool kr_obj_is_tuple_compatible(kr_const_obj_t o);

// New zeroed, scanned object of [num_bytes] with its type set; raises MemoryError.
void *kr_obj_malloc_helper(size_t num_bytes, const kr_obj_type_t *type);
// The same, and the block carries the finaliser mark (its __del__ runs before it is freed).
void *kr_obj_malloc_with_finaliser_helper(size_t num_bytes, const kr_obj_type_t *type);
#define kr_obj_malloc(struct_type, obj_type) ((struct_type *)kr_obj_malloc_helper(sizeof(struct_type), (obj_type)))
#define kr_obj_malloc_var(struct_type, var_field, var_type, var_num, obj_type) \
    ((struct_type *)kr_obj_malloc_helper(offsetof(struct_type, var_field) + sizeof(var_type) * (var_num), (obj_type)))
#define kr_obj_malloc_with_finaliser(struct_type, obj_type) \
    ((struct_type *)kr_obj_malloc_with_finaliser_helper(sizeof(struct_type), (obj_type)))

// Protocol record of obj's type when it answers [name]; else null.
const void *kr_proto_get(uint16_t name, kr_const_obj_t obj);
// As kr_proto_get; raises TypeError "'%q' object does not support '%q'" when null.
const void *kr_proto_get_or_throw(uint16_t name, kr_const_obj_t obj);

// True when [bufinfo] was filled; false when refused and flags lack KR_BUF_RAISE.
bool kr_get_buffer(kr_obj_t obj, kr_buffer_info_t *bufinfo, kr_uint_t flags);
void kr_get_buffer_raise(kr_obj_t obj, kr_buffer_info_t *bufinfo, kr_uint_t flags);

// --- exception printing ------------------------------------------------------------------
// Prints exc with its chained exceptions and traceback on [print].
void kr_obj_print_exception(const kr_print_t *print, kr_obj_t exc);
// kr_obj_print_exception for a top-level report, which must not raise: when
// printing raises (a chain too deep for the native stack, no memory), what
// was printed stays and a line naming the error says the rest was cut.
void kr_obj_print_exception_guarded(const kr_print_t *print, kr_obj_t exc);

// --- hash maps and sets ---------------------------------------------------------------
struct kr_map_elem_t {
    kr_obj_t key;
    kr_obj_t value;
};
// A row of a constant table; the same pair.
typedef kr_map_elem_t kr_rom_map_elem_t;

struct kr_map_t {
    uint32_t all_keys_are_qstrs : 1;
    uint32_t is_fixed : 1;
    uint32_t is_ordered : 1;
    // Set by a reader that remembers a name's absence from this map (the
    // bytecode machine's globals): every key added from then on moves
    // kr_map_watch_epoch. A fresh or copied map is not watched.
    uint32_t is_watched : 1;
    uint32_t used : 28;
    uint32_t alloc;
    kr_map_elem_t *table;
};

typedef enum : uint8_t {
    KR_MAP_LOOKUP = 0,
    KR_MAP_LOOKUP_ADD_IF_NOT_FOUND = 1,
    KR_MAP_LOOKUP_REMOVE_IF_FOUND = 2,
    KR_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND = 3,
} kr_map_lookup_kind_t;

static inline bool kr_map_slot_is_filled(const kr_map_t *map, size_t pos) {
    kr_obj_t k = map->table[pos].key;
    return k != KR_OBJ_NULL && k != KR_OBJ_MARKER;
}

struct kr_set_t {
    uint32_t alloc;
    uint32_t used;
    kr_obj_t *table;
};

// Maps. A hashed map probes linearly from hash mod alloc; an ordered map keeps
// slots 0..used-1 filled in insertion order; a fixed map is a constant,
// ordered, all-interned-string table that only allows KR_MAP_LOOKUP.
// Hashed map with exactly [n] zeroed slots (0: no table); MemoryError.
void kr_map_init(kr_map_t *map, size_t n);
// Fixed map over an existing array of [n] rows.
void kr_map_init_fixed_table(kr_map_t *map, size_t n, const void *table);
// Frees the table unless fixed; alloc and used 0, flags kept. Init again before use.
void kr_map_deinit(kr_map_t *map);
// Frees the table unless fixed; leaves an empty, writable map (is_ordered kept).
void kr_map_clear(kr_map_t *map);
// The key's slot, or null. An add of an absent key gives a new slot holding the
// key with value KR_OBJ_NULL for the caller to fill; a removal gives a slot no
// longer holding the key whose value is the removed value. A slot pointer is
// valid until the next add or removal on the map. Raises MemoryError when the
// map must grow, and whatever hashing or comparing the key raises.
kr_map_elem_t *kr_map_lookup(kr_map_t *map, kr_obj_t index, kr_map_lookup_kind_t lookup_kind);
// Grows a hashed map to the next size of the size table; MemoryError leaves it unchanged.
void kr_map_rehash(kr_map_t *map);
// Fills [dst], which holds no table, with a writable copy of [src]: the same
// keys and values in the same slots, and the same kind (hashed or ordered);
// MemoryError.
void kr_map_copy(kr_map_t *dst, const kr_map_t *src);
// Marks the filled [slot] of a writable map deleted (key KR_OBJ_MARKER) and
// lowers used; the value stays. For removals that need no lookup (popitem).
void kr_map_mark_deleted(kr_map_t *map, kr_map_elem_t *slot);
// Moves at every key added to a watched map (is_watched) and whenever a map
// becomes watched: a name found absent from a watched map stays absent while
// the epoch is the one seen then. kr_map_watch_epoch_wrapped (the bytecode
// machine's) forgets every such finding when the epoch wraps.
extern uint32_t kr_map_watch_epoch;
void kr_map_watch_epoch_wrapped(void);
static inline void kr_map_watch_epoch_move(void) {
    if (++kr_map_watch_epoch == 0) {
        kr_map_watch_epoch_wrapped();
    }
}

// Sets. The kind is read as two bits: 1 add when absent, 2 remove when present.
// [n] zeroed slots (0: no table); MemoryError.
void kr_set_init(kr_set_t *set, size_t n);
// The stored element when present (removed first with the remove bit), the
// given element when it was added, else KR_OBJ_NULL.
kr_obj_t kr_set_lookup(kr_set_t *set, kr_obj_t index, kr_map_lookup_kind_t lookup_kind);
// kr_set_lookup(set, item, lookup_kind) for an item read from slot [pos] of
// set [from] (which may be [set]): the same result, with the hashes [from]
// keeps for the item when it keeps them and the slot still holds it.
kr_obj_t kr_set_lookup_from(kr_set_t *set, kr_obj_t item, const kr_set_t *from, size_t pos,
                            kr_map_lookup_kind_t lookup_kind);
// Grows the set to the next size of the size table; MemoryError leaves it unchanged.
void kr_set_rehash(kr_set_t *set);
// Fills [dst], which holds no table, with a copy of [src], slot for slot; MemoryError.
void kr_set_copy(kr_set_t *dst, const kr_set_t *src);
// Removes and returns the element in the lowest filled slot; KR_OBJ_NULL when empty.
kr_obj_t kr_set_remove_first(kr_set_t *set);
// Frees the table: alloc 0, used 0, no table.
void kr_set_clear(kr_set_t *set);
static inline bool kr_set_slot_is_filled(const kr_set_t *set, size_t pos) {
    kr_obj_t e = set->table[pos];
    return e != KR_OBJ_NULL && e != KR_OBJ_MARKER;
}

// --- records of the core types that other parts read directly --------------------------
struct kr_obj_dict_t {
    kr_obj_base_t base;
    kr_map_t map;
};

struct kr_obj_tuple_t {
    kr_obj_base_t base;
    size_t len;
    kr_obj_t items[];
};

struct kr_obj_list_t {
    kr_obj_base_t base;
    size_t alloc;
    size_t len;
    kr_obj_t *items;
};

// str and bytes: hash of the data (0 = not yet computed), byte length, data + NUL.
// Hash and length take 32 bits each, as on the board (no text reaches 4 GiB),
// so that a record followed by its text (see objstr) takes fewer blocks.
// The hash is the low 8 bits of its word (read it with kr_obj_str_hash8); the
// bits above may hold the large maps' 32-bit hash of the text (py/map.cpp),
// kept there once computed.
struct kr_obj_str_t {
    kr_obj_base_t base;
    uint32_t hash;
    uint32_t len;
    const uint8_t *data;
};
constexpr uint32_t KR_STR_HASH8_MASK = 0xff;
static inline uint32_t kr_obj_str_hash8(const kr_obj_str_t *o) { return o->hash & KR_STR_HASH8_MASK; }

struct kr_obj_module_t {
    kr_obj_base_t base;
    kr_obj_dict_t *globals;
};

// Constant native functions of fixed arity: {base, function}.
typedef kr_obj_t (*kr_fun_0_t)(void);
typedef kr_obj_t (*kr_fun_1_t)(kr_obj_t);
typedef kr_obj_t (*kr_fun_2_t)(kr_obj_t, kr_obj_t);
typedef kr_obj_t (*kr_fun_3_t)(kr_obj_t, kr_obj_t, kr_obj_t);
typedef kr_obj_t (*kr_fun_var_t)(size_t n, const kr_obj_t *args);
typedef kr_obj_t (*kr_fun_kw_t)(size_t n, const kr_obj_t *args, kr_map_t *kw_args);

struct kr_obj_fun_builtin_fixed_t {
    kr_obj_base_t base;
    union {
        kr_fun_0_t _0;
        kr_fun_1_t _1;
        kr_fun_2_t _2;
        kr_fun_3_t _3;
    } fun;
};

struct kr_obj_fun_builtin_var_t {
    kr_obj_base_t base;
    uint32_t sig;  // min << 17 | max << 1 | takes_kw
    union {
        kr_fun_var_t var;
        kr_fun_kw_t kw;
    } fun;
};

extern const kr_obj_type_t kr_type_fun_builtin_0;
extern const kr_obj_type_t kr_type_fun_builtin_1;
extern const kr_obj_type_t kr_type_fun_builtin_2;
extern const kr_obj_type_t kr_type_fun_builtin_3;
extern const kr_obj_type_t kr_type_fun_builtin_var;

#define KR_OBJ_FUN_ARGS_MAX (0xffff)
#define KR_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, takes_kw) \
    ((uint32_t)((((uint32_t)(n_args_min)) << 17) | (((uint32_t)(n_args_max)) << 1) | ((takes_kw) ? 1 : 0)))

#define KR_DEFINE_CONST_FUN_OBJ_0(obj_name, fun_name) \
    constinit const kr_obj_fun_builtin_fixed_t obj_name = {{&kr_type_fun_builtin_0}, {._0 = fun_name}}
#define KR_DEFINE_CONST_FUN_OBJ_1(obj_name, fun_name) \
    constinit const kr_obj_fun_builtin_fixed_t obj_name = {{&kr_type_fun_builtin_1}, {._1 = fun_name}}
#define KR_DEFINE_CONST_FUN_OBJ_2(obj_name, fun_name) \
    constinit const kr_obj_fun_builtin_fixed_t obj_name = {{&kr_type_fun_builtin_2}, {._2 = fun_name}}
#define KR_DEFINE_CONST_FUN_OBJ_3(obj_name, fun_name) \
    constinit const kr_obj_fun_builtin_fixed_t obj_name = {{&kr_type_fun_builtin_3}, {._3 = fun_name}}
#define KR_DEFINE_CONST_FUN_OBJ_VAR(obj_name, n_args_min, fun_name)            \
    constinit const kr_obj_fun_builtin_var_t obj_name = {{&kr_type_fun_builtin_var}, \
        KR_OBJ_FUN_MAKE_SIG(n_args_min, KR_OBJ_FUN_ARGS_MAX, false), {.var = fun_name}}
#define KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name, n_args_min, n_args_max, fun_name) \
    constinit const kr_obj_fun_builtin_var_t obj_name = {{&kr_type_fun_builtin_var},     \
        KR_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, false), {.var = fun_name}}
#define KR_DEFINE_CONST_FUN_OBJ_KW(obj_name, n_args_min, fun_name)             \
    constinit const kr_obj_fun_builtin_var_t obj_name = {{&kr_type_fun_builtin_var}, \
        KR_OBJ_FUN_MAKE_SIG(n_args_min, KR_OBJ_FUN_ARGS_MAX, true), {.kw = fun_name}}

// --- constant tables ---------------------------------------------------------------------
// Rows of constant tables hold object words. Immediate words are compile-time
// constants; a word of a constant object is its (low, link-time) address cut
// to 32 bits, which the compiler computes when the program starts, so tables
// that name objects are filled before main by the C++ start-up code.
#define KR_ROM_QSTR(q) (KR_OBJ_NEW_QSTR(q))
#define KR_ROM_INT(i) (KR_OBJ_NEW_SMALL_INT(i))
#define KR_ROM_PTR(p) (kr_obj_from_ptr(p))
#define KR_ROM_NONE (kr_const_none)
#define KR_ROM_TRUE (kr_const_true)
#define KR_ROM_FALSE (kr_const_false)

#define KR_DEFINE_CONST_MAP(map_name, table_name)                                            \
    const kr_map_t map_name = {1, 1, 1, 0, (uint32_t)KR_ARRAY_SIZE(table_name),                 \
                               (uint32_t)KR_ARRAY_SIZE(table_name), (kr_map_elem_t *)(table_name)}
#define KR_DEFINE_CONST_DICT(dict_name, table_name)                                            \
    constinit const kr_obj_dict_t dict_name = {{&kr_type_dict},                                \
        {1, 1, 1, 0, (uint32_t)KR_ARRAY_SIZE(table_name), (uint32_t)KR_ARRAY_SIZE(table_name),\
         (kr_map_elem_t *)(table_name)}}

extern const kr_obj_type_t kr_type_dict;
extern const kr_obj_type_t kr_type_tuple;
extern const kr_obj_type_t kr_type_list;
extern const kr_obj_type_t kr_type_bytes;
extern const kr_obj_type_t kr_type_module;
extern const kr_obj_type_t kr_type_object;

// --- generic object operations ------------------------------------------------------
// Printing, truth, equality, conversions, index normalisation, length, subscript
// and identity of any value (obj.cpp); None, bool, Ellipsis/NotImplemented and the
// polymorphic iterator (objnone/objbool/objsingleton/objpolyiter.cpp).

// Prints [o_in] to [print] in [kind]. Checks the native stack and runs queued
// background callbacks first; prints nothing while an exception is pending.
// KR_OBJ_NULL prints "(nil)", a type without print slot "<name>". PRINT_JSON of a
// type without KR_TF_JSON_PRINT raises TypeError "can't convert %q to %q".
void kr_obj_print_helper(const kr_print_t *print, kr_obj_t o_in, kr_print_kind_t kind);
// kr_obj_print_helper to sys.stdout.
void kr_obj_print(kr_obj_t o_in, kr_print_kind_t kind);
// Truth value: None/False false, small ints by value, then __bool__ (only the word
// True counts as true), then the length, else true. The words that answer by
// themselves are tested inline (the bytecode machine's conditional jumps).
bool kr_obj_is_true_of_object(kr_obj_t arg);
static inline bool kr_obj_is_true(kr_obj_t arg) {
    if (arg == kr_const_false || arg == kr_const_none) {
        return false;
    }
    if (arg == kr_const_true) {
        return true;
    }
    if (kr_obj_is_small_int(arg)) {
        return arg != KR_OBJ_NEW_SMALL_INT(0);
    }
    return kr_obj_is_true_of_object(arg);
}
// The type has a call slot (for user instances: the class defines __call__).
bool kr_obj_is_callable(kr_obj_t o_in);
// [op] is KR_BINARY_OP_EQUAL or KR_BINARY_OP_NOT_EQUAL. For EQUAL: True, False
// or whatever a type's binary_op answered; for NOT_EQUAL: True or False.
kr_obj_t kr_obj_equal_not_equal(kr_binary_op_t op, kr_obj_t o1, kr_obj_t o2);
bool kr_obj_equal_slow(kr_obj_t o1, kr_obj_t o2);
// o1 == o2 as a truth value. Two small ints or interned strings (in any mix)
// are answered here: distinct interned strings have distinct texts, and no
// int equals a str.
static inline bool kr_obj_equal(kr_obj_t o1, kr_obj_t o2) {
    if (kr_obj_is_small_int(o1) || kr_obj_is_qstr(o1)) {
        if (o1 == o2) {
            return true;
        }
        if (kr_obj_is_small_int(o2) || kr_obj_is_qstr(o2)) {
            return false;
        }
    }
    return kr_obj_equal_slow(o1, o2);
}

// Machine integer of bools, small ints, big ints (OverflowError when outside the
// word) and objects answering KR_UNARY_OP_INT_MAYBE; floats are not integer-like.
// False leaves [value] unchanged.
bool kr_obj_get_int_maybe(kr_const_obj_t arg, kr_int_t *value);
// As above; TypeError "can't convert %s to int" when not integer-like.
kr_int_t kr_obj_get_int(kr_const_obj_t arg);
// Big integers give their low 32 bits instead of overflowing.
kr_int_t kr_obj_get_int_truncated(kr_const_obj_t arg);
// Single-precision value of bools, ints, floats and objects answering a float word
// to KR_UNARY_OP_FLOAT_MAYBE. False leaves [value] unchanged.
bool kr_obj_get_float_maybe(kr_obj_t arg, kr_float_t *value);
// As above; TypeError "can't convert %s to float".
kr_float_t kr_obj_get_float(kr_obj_t arg);
// Float-likes give (value, 0); complex objects their parts.
bool kr_obj_get_complex_maybe(kr_obj_t arg, kr_float_t *real, kr_float_t *imag);
// As above; TypeError "can't convert %s to complex".
void kr_obj_get_complex(kr_obj_t arg, kr_float_t *real, kr_float_t *imag);
// The own item array of a tuple-compatible object or an exact list (no copy; a
// list's array may move when the list changes). Others: TypeError
// "object '%s' isn't a tuple or list".
void kr_obj_get_array(kr_obj_t o, size_t *len, kr_obj_t **items);
// As above, and the length must be [len]: ValueError
// "requested length %d but object has length %d".
void kr_obj_get_array_fixed_n(kr_obj_t o, size_t len, kr_obj_t **items);
// Normalises [index] for a container of [type] and [len]: negative counts from the
// end; a slice bound is clamped to 0..len; anything else must fall in 0..len-1
// (IndexError "%q out of range"). Non-integers: TypeError
// "%q indices must be integers, not %s".
size_t kr_get_index(const kr_obj_type_t *type, size_t len, kr_obj_t index, bool is_slice);
// id(): immediate words read as signed ints, pointers as their address.
kr_obj_t kr_obj_id(kr_obj_t o_in);
// The length as an object, or KR_OBJ_NULL when [o_in] has none.
kr_obj_t kr_obj_len_maybe(kr_obj_t o_in);
// As above; TypeError "object of type '%s' has no len()".
kr_obj_t kr_obj_len(kr_obj_t o_in);
// Load ([value] KR_OBJ_MARKER), delete (KR_OBJ_NULL) or store through the subscr
// slot; returns the item, or None after a store or delete. Unsupported: TypeError.
kr_obj_t kr_obj_subscr(kr_obj_t base, kr_obj_t index, kr_obj_t value);
// The attribute (a method's bare function), or None; every exception of the
// lookup is discarded.
kr_obj_t kr_load_attr_or_none(kr_obj_t base, qstr attr);
// Returns its argument; kr_identity_obj is it as a one-argument function object.
kr_obj_t kr_identity(kr_obj_t self);
extern const kr_obj_fun_builtin_fixed_t kr_identity_obj;
// The address of the map inside a dict object.
kr_map_t *kr_obj_dict_get_map(kr_obj_t dict);

// Iterator over any type with a length and small-int subscripting, built in
// [iter_buf]; the length is asked again before every item.
kr_obj_t kr_obj_generic_subscript_getiter(kr_obj_t obj, kr_obj_iter_buf_t *iter_buf);

// Ellipsis and NotImplemented: constant objects printed by name.
extern const kr_obj_type_t kr_type_singleton;
struct kr_obj_singleton_t {
    kr_obj_base_t base;
    qstr name;
};
extern const kr_obj_singleton_t kr_const_ellipsis_obj;
extern const kr_obj_singleton_t kr_const_notimplemented_obj;
#define kr_const_ellipsis (kr_obj_from_ptr(&kr_const_ellipsis_obj))
#define kr_const_notimplemented (kr_obj_from_ptr(&kr_const_notimplemented_obj))

// The one iterator type of native iterators that carry their next-item function;
// an iterator record begins with these fields. iternext answers KR_OBJ_NULL at the end.
extern const kr_obj_type_t kr_type_polymorph_iter;
struct kr_obj_polymorph_iter_t {
    kr_obj_base_t base;
    kr_fun_1_t iternext;
};

// The position iterator, built inside a kr_obj_iter_buf_t: a container as an
// object word and a 32-bit position, so that it fits beside the native
// function pointer. The native sequences (tuple, list, str, bytes), sets,
// deques and the generic subscript iterator all use this record.
struct kr_obj_seq_it_t {
    kr_obj_base_t base;
    kr_fun_1_t iternext;
    kr_obj_t seq;
    kr_uint_t cur;
};
static_assert(sizeof(kr_obj_seq_it_t) <= sizeof(kr_obj_iter_buf_t));
typedef kr_obj_seq_it_t kr_obj_generic_subscript_it_t;

// Fills iter_buf as a position iterator over seq at position 0; returns it.
static inline kr_obj_t kr_obj_seq_it_init(kr_obj_iter_buf_t *iter_buf, kr_fun_1_t iternext, kr_obj_t seq) {
    kr_obj_seq_it_t *it = (kr_obj_seq_it_t *)iter_buf;
    it->base.type = &kr_type_polymorph_iter;
    it->iternext = iternext;
    it->seq = seq;
    it->cur = 0;
    return kr_obj_from_ptr(it);
}
// The variant whose objects own a resource: allocated with a finaliser, its
// __del__ calls [finaliser] with the iterator.
extern const kr_obj_type_t kr_type_polymorph_iter_with_finaliser;
struct kr_obj_polymorph_with_finaliser_iter_t {
    kr_obj_base_t base;
    kr_fun_1_t iternext;
    kr_fun_1_t finaliser;
};
kr_obj_t kr_obj_polymorph_iter_del(kr_obj_t self_in);
