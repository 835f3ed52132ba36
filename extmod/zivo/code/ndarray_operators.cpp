// The element loops of the binary and in-place operators. One template loop
// per operation is instantiated for every (left, right) letter pair; the
// result letter comes from the constexpr tables of ndarray_operators.h, and
// the pair's loop is picked once per call from a table of function pointers.
#include "extmod/zivo/code/ndarray_operators.h"

#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "extmod/zivo/code/ndarray_walk.h"
#include "py/runtime.h"

namespace {

// --- element types ----------------------------------------------------------------------------------
template <uint8_t C> struct elem { using type = uint8_t; };  // also the refused pairs' placeholder
// The unspecialised elem gives uint8_t, and 'B' relies on that, so a letter added without a
// specialisation of its own would have its elements read as single bytes.
template <> struct elem<'b'> { using type = int8_t; };
template <> struct elem<'H'> { using type = uint16_t; };
template <> struct elem<'h'> { using type = int16_t; };
template <> struct elem<'f'> { using type = kr_float_t; };
template <uint8_t C> using elem_t = typename elem<C>::type;

template <typename T> constexpr bool is_float_v = std::is_floating_point_v<T>;


// --- element operations -------------------------------------------------------------------------------
// Integer results keep the low bits of the exact result (wrapping unsigned
// arithmetic on 32 bits gives exactly those); a float operand makes the
// operation single precision; two integers with a float result ('H' with 'h')
// are combined exactly in 32 bits and rounded once.
template <typename O, typename L, typename R, typename F>
inline O arith(L a, R b, F f) {
    // The constant tests pick the arithmetic from the types at compile time, so each instantiated
    // loop holds a single formula and no run-time branch on the letters.
    if constexpr (is_float_v<O>) {
        if constexpr (is_float_v<L> || is_float_v<R>) {
            return f((kr_float_t)a, (kr_float_t)b);
        } else {
            // Signed 32 bits hold the extremes of 'H' with 'h': 65535 * -32768 is -2147450880,
            // just above INT32_MIN. Converting both operands to float first could round a sum that
            // is exact here.
            return (O)f((int32_t)a, (int32_t)b);
        }
    } else {
        // The casts to uint32_t must come before the operation: small types would otherwise
        // promote to int, and 65535 * 65535 overflows a signed int, which is undefined. Unsigned
        // it gives 0xFFFE0001, whose low 16 bits store 1. Negative operands work too: -3 * 5 wraps
        // to 0xFFFFFFF1, which reads as -15 in 16 signed bits.
        return (O)f((uint32_t)a, (uint32_t)b);
    }
}

struct op_add {
    template <typename O, typename L, typename R> static O apply(L a, R b) {
        // The lambda is generic because arith calls it with floats, int32_t or uint32_t, depending
        // on the operand and result types.
        return arith<O>(a, b, [](auto x, auto y) { return x + y; });
    }
};
struct op_subtract {
    template <typename O, typename L, typename R> static O apply(L a, R b) {
        return arith<O>(a, b, [](auto x, auto y) { return x - y; });
    }
};
struct op_multiply {
    template <typename O, typename L, typename R> static O apply(L a, R b) {
        return arith<O>(a, b, [](auto x, auto y) { return x * y; });
    }
};
struct op_or {
    template <typename O, typename L, typename R> static O apply(L a, R b) {
        // A signed operand is sign-extended by the cast, so its value survives a mix of widths:
        // int8 -16 or-ed with 3 is 0xFFFFFFF3, which is -13 in a signed result of any width.
        return (O)((uint32_t)a | (uint32_t)b);
    }
};
struct op_xor {
    template <typename O, typename L, typename R> static O apply(L a, R b) {
        return (O)((uint32_t)a ^ (uint32_t)b);
    }
};
struct op_and {
    template <typename O, typename L, typename R> static O apply(L a, R b) {
        return (O)((uint32_t)a & (uint32_t)b);
    }
};
struct op_true_divide {
    // Both operands become floats before the division, so 7 / 2 gives 3.5 for integer arrays as
    // well. A zero divisor needs no check here: the quotient is an infinity, or NaN for 0 / 0.
    template <typename O, typename L, typename R> static O apply(L a, R b) { return (kr_float_t)a / (kr_float_t)b; }
};
struct op_power {
    // Integer operands are raised in single precision too, so large powers are rounded: 4097
    // squared is 16785409, which a float cannot hold because odd integers above 16777216 have no
    // exact representation.
    template <typename O, typename L, typename R> static O apply(L a, R b) { return powf((kr_float_t)a, (kr_float_t)b); }
};
// Exact floor of integer quotients (the divisor was checked to be non-zero);
// a float pair floors the rounded single-precision quotient.
struct op_floor_divide {
    template <typename O, typename L, typename R> static O apply(L a, R b) {
        if constexpr (is_float_v<L> || is_float_v<R>) {
            return floorf((kr_float_t)a / (kr_float_t)b);
        } else {
            int32_t num = a;
            int32_t denom = b;
            // C++ division truncates toward zero, so when the signs differ the numerator is first
            // moved away from zero by |denom| - 1. For -7 // 2 it becomes -8 and the quotient -4;
            // for -6 // 2 it becomes -7 and the quotient stays -3. Operands have at most 16 bits,
            // so the shifted numerator fits easily in 32.
            if (num < 0 && denom >= 0) {
                num = num - denom + 1;
            } else if (num >= 0 && denom < 0) {
                // The mirrored case: 7 // -2 turns 7 into 8 and gives -4, while 0 // -2 turns 0
                // into 1 and still gives 0.
                num = num - denom - 1;
            }
            int32_t q = num / denom;
            if constexpr (is_float_v<O>) {
                // No rounding happens here: a quotient of 16-bit operands has a magnitude of at
                // most 65535, well inside the 24-bit precision of a float.
                return (O)q;
            } else {
                // Going through uint32_t keeps the low bits, as the other integer results do: -128
                // // -1 is 128, which an int8 result stores as -128.
                return (O)(uint32_t)q;
            }
        }
    }
};
// Comparisons of exact values: integers widened by their own signedness,
// integers against floats converted (exactly) to single precision.
template <typename Cmp>
struct op_compare {
    template <typename O, typename L, typename R> static O apply(L a, R b) {
        if constexpr (is_float_v<L> || is_float_v<R>) {
            // NaN follows the usual float rules: a NaN operand makes cmp_not_equal give 1 and the
            // other three comparisons 0.
            return Cmp{}((kr_float_t)a, (kr_float_t)b) ? 1 : 0;
        } else {
            // Widening to a signed 32-bit type keeps values of different signedness apart: uint16
            // 65535 and int16 -1 have the same bits but compare as 65535 and -1, so they are
            // unequal and the first is the greater.
            return Cmp{}((int32_t)a, (int32_t)b) ? 1 : 0;
        }
    }
};
struct cmp_equal {
    template <typename T> bool operator()(T a, T b) const { return a == b; }
};
struct cmp_not_equal {
    template <typename T> bool operator()(T a, T b) const { return a != b; }
};
struct cmp_more {
    template <typename T> bool operator()(T a, T b) const { return a > b; }
};
struct cmp_more_equal {
    template <typename T> bool operator()(T a, T b) const { return a >= b; }
};

// --- the loop driver ---------------------------------------------------------------------------------------
// The walk of two operands over the result's rows and columns; each row
// starts one first-axis stride after the previous. The dense and the
// broadcast-scalar rows get loops of their own that the compiler vectorises.
struct loop_geom {
    // The strides are in bytes, with 0 on an axis along which an operand is repeated. cols is also
    // the distance between output rows, counted in elements, because the result is dense.
    size_t rows;
    size_t cols;
    int32_t ls0, ls1, rs0, rs1;
};

// __restrict promises that the output overlaps neither operand. run_binary keeps that promise by
// writing into a newly allocated array; the in-place operators, whose output is the left operand,
// have run_inplace instead.
template <typename L, typename R, typename O, typename Op>
inline void loop_row(O *__restrict out, const uint8_t *l, int32_t ls, const uint8_t *r, int32_t rs, size_t n) {
    // The strides choose the loop once per row. For an 'h' row plus a one-element array, ls is 2
    // and rs is 0, so the second branch loads the right value once and reuses it.
    if (ls == (int32_t)sizeof(L) && rs == (int32_t)sizeof(R)) {
        for (size_t i = 0; i < n; i++) {
            out[i] = Op::template apply<O>(zivo_load<L>(l + i * sizeof(L)), zivo_load<R>(r + i * sizeof(R)));
        }
    } else if (ls == (int32_t)sizeof(L) && rs == 0) {
        R b = zivo_load<R>(r);
        for (size_t i = 0; i < n; i++) {
            out[i] = Op::template apply<O>(zivo_load<L>(l + i * sizeof(L)), b);
        }
    } else if (ls == 0 && rs == (int32_t)sizeof(R)) {
        L a = zivo_load<L>(l);
        for (size_t i = 0; i < n; i++) {
            out[i] = Op::template apply<O>(a, zivo_load<R>(r + i * sizeof(R)));
        }
    } else {
        // What remains are stepped or reversed views, whose strides may be negative, and rows
        // where both strides are 0. The pointers therefore move by the given byte strides, not by
        // the element size.
        for (size_t i = 0; i < n; i++) {
            out[i] = Op::template apply<O>(zivo_load<L>(l), zivo_load<R>(r));
            l += ls;
            r += rs;
        }
    }
}

typedef void (*loop_fn_t)(void *out, const uint8_t *l, const uint8_t *r, const loop_geom &g);

template <typename L, typename R, typename O, typename Op>
void run_loop(void *out_in, const uint8_t *l, const uint8_t *r, const loop_geom &g) {
    O *out = (O *)out_in;
    // out moves in elements while l and r move in bytes. Adding a row of three 'h' to a dense 2 by
    // 3 'h' array has ls0 = 6 and rs0 = 0, so the right row is read again for the second output
    // row. With one row the first-axis strides have no effect on what is read.
    for (size_t k = 0; k < g.rows; k++) {
        loop_row<L, R, O, Op>(out, l, g.ls1, r, g.rs1, g.cols);
        out += g.cols;
        l += g.ls0;
        r += g.rs0;
    }
}

// The 25 loops of one operation, indexed [left][right] like the result tables.
template <typename Op, const zivo_result_table_t &Table>
struct loop_table {
    // K is the flat position in the table: with five letters, K = 7 means left letter 1 and right
    // letter 2. run_binary computes the same li * 5 + ri, so the two formulas have to change
    // together.
    template <size_t K>
    static constexpr loop_fn_t entry() {
        constexpr uint8_t lc = zivo_dtype_order[K / ZIVO_NUM_DTYPES];
        constexpr uint8_t rc = zivo_dtype_order[K % ZIVO_NUM_DTYPES];
        constexpr uint8_t oc = Table[K / ZIVO_NUM_DTYPES][K % ZIVO_NUM_DTYPES];
        // A result letter of 0 marks a refused pair: its entry is null and no loop is
        // instantiated. run_binary calls the entry without testing it, so an operator must turn
        // such pairs away beforehand.
        if constexpr (oc == 0) {
            return nullptr;
        } else {
            return run_loop<elem_t<lc>, elem_t<rc>, elem_t<oc>, Op>;
        }
    }
    template <size_t... K>
    static constexpr auto build(std::index_sequence<K...>) {
        // A function cannot return a plain array, so the pointers travel inside a struct. The pack
        // expands in rising K, which puts each entry at its own index.
        struct table_t {
            loop_fn_t fn[ZIVO_NUM_DTYPES * ZIVO_NUM_DTYPES];
        };
        return table_t{{entry<K>()...}};
    }
    // The table is built at compile time, so choosing a loop costs one indexed load per call and
    // needs no set-up at run time.
    static constexpr auto loops = build(std::make_index_sequence<ZIVO_NUM_DTYPES * ZIVO_NUM_DTYPES>{});
};

// Runs one operation's loop for the pair of [lhs] and [rhs] into a new dense
// array, or gives KR_OBJ_NULL for a letter outside the five.
template <typename Op, const zivo_result_table_t &Table>
kr_obj_t run_binary(const ndarray_obj_t *lhs, const ndarray_obj_t *rhs, uint8_t ndim, const size_t *shape,
                    const int32_t *lstrides, const int32_t *rstrides, bool boolean = false) {
    int li = zivo_dtype_index(lhs->dtype);
    int ri = zivo_dtype_index(rhs->dtype);
    if (li < 0 || ri < 0) {
        return KR_OBJ_NULL;
    }
    // The letter must come from the same Table that loop_table took the output type from;
    // otherwise the loop would write elements of another size than the ones allocated.
    ndarray_obj_t *result = ndarray_new_dense_ndarray(ndim, shape, Table[li][ri]);
    result->boolean = boolean;
    // A one-dimensional shape has its length in entry 1 and 0 in entry 0, so the row count is set
    // to 1 unless there really are two axes; using entry 0 directly would run no rows.
    loop_geom g = {ndim == 2 ? result->shape[0] : 1, result->shape[1], lstrides[0], lstrides[1], rstrides[0],
                   rstrides[1]};
    loop_table<Op, Table>::loops.fn[li * ZIVO_NUM_DTYPES + ri](result->array, (const uint8_t *)lhs->array,
                                                               (const uint8_t *)rhs->array, g);
    return KR_OBJ_FROM_PTR(result);
}

// --- in-place driver --------------------------------------------------------------------------------------
// Reads each right element when the walk reaches it, so a right operand that
// shares data with the left array sees the elements already updated.
typedef void (*inplace_fn_t)(ndarray_obj_t *lhs, const uint8_t *r, const int32_t *rstrides);

// The left array is walked through its own shape and strides, so writing through a view changes
// just the elements that view covers. rstrides must be those worked out for an in-place operator,
// where the right side alone is stretched.
template <typename L, typename R, typename Op>
void run_inplace(ndarray_obj_t *lhs, const uint8_t *r, const int32_t *rstrides) {
    uint8_t *l = (uint8_t *)lhs->array;
    size_t rows = lhs->ndim == 2 ? lhs->shape[0] : 1;
    for (size_t k = 0; k < rows; k++) {
        uint8_t *lp = l;
        const uint8_t *rp = r;
        for (size_t j = 0; j < lhs->shape[1]; j++) {
            // The output type is L, so the left array keeps its dtype and integer results wrap: a
            // uint8 element 250 plus 10 is stored as 4.
            zivo_store<L>(lp, Op::template apply<L>(zivo_load<L>(lp), zivo_load<R>(rp)));
            lp += lhs->strides[1];
            rp += rstrides[1];
        }
        l += lhs->strides[0];
        r += rstrides[0];
    }
}

template <typename Op>
struct inplace_table {
    // Unlike loop_table, this has no refused pairs: a loop exists even for an integer left and a
    // float right operand. The operators below have to raise for combinations they do not allow
    // before they look up a loop.
    template <size_t K>
    static constexpr inplace_fn_t entry() {
        return run_inplace<elem_t<zivo_dtype_order[K / ZIVO_NUM_DTYPES]>, elem_t<zivo_dtype_order[K % ZIVO_NUM_DTYPES]>,
                           Op>;
    }
    template <size_t... K>
    static constexpr auto build(std::index_sequence<K...>) {
        struct table_t {
            inplace_fn_t fn[ZIVO_NUM_DTYPES * ZIVO_NUM_DTYPES];
        };
        return table_t{{entry<K>()...}};
    }
    static constexpr auto loops = build(std::make_index_sequence<ZIVO_NUM_DTYPES * ZIVO_NUM_DTYPES>{});
};

template <typename Op>
kr_obj_t run_inplace_op(ndarray_obj_t *lhs, const ndarray_obj_t *rhs, const int32_t *rstrides) {
    int li = zivo_dtype_index(lhs->dtype);
    int ri = zivo_dtype_index(rhs->dtype);
    if (li >= 0 && ri >= 0) {
        inplace_table<Op>::loops.fn[li * ZIVO_NUM_DTYPES + ri](lhs, (const uint8_t *)rhs->array, rstrides);
    }
    // The left object itself is returned, as an in-place operator must rebind the name to the same
    // array. A letter outside the five leaves its elements unchanged, whereas run_binary answers
    // KR_OBJ_NULL.
    return KR_OBJ_FROM_PTR(lhs);
}

// True when some element of the integer array [nd] is 0.
bool has_zero_element(const ndarray_obj_t *nd) {
    bool zero = false;
    ndarray_walk(nd, [&](const uint8_t *p) {
        if (nd->itemsize == 1) {
            zero |= *p == 0;
        } else {
            // Reading as uint16_t serves both 16-bit types, since zero has the same bits in each.
            // It would not serve floats, so the caller tests for those first.
            zero |= zivo_load<uint16_t>(p) == 0;
        }
    });
    return zero;
}

}  // namespace

// --- the operators -------------------------------------------------------------------------------------------

uint8_t zivo_empty_answer_dtype(uint8_t ldtype, uint8_t rdtype) {
    // The rules are symmetric and their order matters: equal letters stay, then a float on either
    // side wins, then 'H' absorbs the 8-bit types.
    if (ldtype == rdtype) {
        return ldtype;
    }
    if (ldtype == NDARRAY_FLOAT || rdtype == NDARRAY_FLOAT) {
        return NDARRAY_FLOAT;
    }
    auto small = [](uint8_t d) { return d == NDARRAY_UINT8 || d == NDARRAY_INT8; };
    if ((ldtype == NDARRAY_UINT16 && small(rdtype)) || (rdtype == NDARRAY_UINT16 && small(ldtype))) {
        return NDARRAY_UINT16;
    }
    // The pairs left are 'B' with 'b', and 'h' with any other integer letter, 'H' included.
    return NDARRAY_INT16;
}

// Like the other binary operators here, this trusts the shape and strides it is given: they must
// describe the broadcast result, with stride 0 wherever an operand is repeated, as
// ndarray_can_broadcast fills them in. Nothing is checked against the operands again.
kr_obj_t ndarray_binary_add(ndarray_obj_t *lhs, ndarray_obj_t *rhs, uint8_t ndim, size_t *shape, int32_t *lstrides,
                            int32_t *rstrides) {
    return run_binary<op_add, zivo_add_multiply_result>(lhs, rhs, ndim, shape, lstrides, rstrides);
}

kr_obj_t ndarray_binary_subtract(ndarray_obj_t *lhs, ndarray_obj_t *rhs, uint8_t ndim, size_t *shape,
                                 int32_t *lstrides, int32_t *rstrides) {
    return run_binary<op_subtract, zivo_subtract_result>(lhs, rhs, ndim, shape, lstrides, rstrides);
}

kr_obj_t ndarray_binary_multiply(ndarray_obj_t *lhs, ndarray_obj_t *rhs, uint8_t ndim, size_t *shape,
                                 int32_t *lstrides, int32_t *rstrides) {
    return run_binary<op_multiply, zivo_add_multiply_result>(lhs, rhs, ndim, shape, lstrides, rstrides);
}

kr_obj_t ndarray_binary_true_divide(ndarray_obj_t *lhs, ndarray_obj_t *rhs, uint8_t ndim, size_t *shape,
                                    int32_t *lstrides, int32_t *rstrides) {
    return run_binary<op_true_divide, zivo_float_result>(lhs, rhs, ndim, shape, lstrides, rstrides);
}

kr_obj_t ndarray_binary_power(ndarray_obj_t *lhs, ndarray_obj_t *rhs, uint8_t ndim, size_t *shape,
                              int32_t *lstrides, int32_t *rstrides) {
    return run_binary<op_power, zivo_float_result>(lhs, rhs, ndim, shape, lstrides, rstrides);
}

kr_obj_t ndarray_binary_floor_divide(ndarray_obj_t *lhs, ndarray_obj_t *rhs, uint8_t ndim, size_t *shape,
                                     int32_t *lstrides, int32_t *rstrides) {
    // An integer division by zero has no quotient and would trap the machine:
    // it is refused before anything is computed.
    if (lhs->dtype != NDARRAY_FLOAT && rhs->dtype != NDARRAY_FLOAT && has_zero_element(rhs)) {
        kr_raise_ZeroDivisionError();
    }
    // A pair with a float on either side arrives here even with zeros in the divisor and gets
    // infinities or NaN from the float branch instead of an exception.
    return run_binary<op_floor_divide, zivo_floor_divide_result>(lhs, rhs, ndim, shape, lstrides, rstrides);
}

kr_obj_t ndarray_binary_equality(ndarray_obj_t *lhs, ndarray_obj_t *rhs, uint8_t ndim, size_t *shape,
                                 int32_t *lstrides, int32_t *rstrides, kr_binary_op_t op) {
    if (op == KR_BINARY_OP_EQUAL) {
        // The final argument sets the Boolean flag on the result, so its stored 1 and 0 read back
        // as True and False.
        return run_binary<op_compare<cmp_equal>, zivo_comparison_result>(lhs, rhs, ndim, shape, lstrides, rstrides,
                                                                         true);
    }
    if (op == KR_BINARY_OP_NOT_EQUAL) {
        return run_binary<op_compare<cmp_not_equal>, zivo_comparison_result>(lhs, rhs, ndim, shape, lstrides,
                                                                             rstrides, true);
    }
    // Any other operator code gets an array that is False throughout, because a new dense array is
    // zero-filled.
    ndarray_obj_t *result = ndarray_new_dense_ndarray(ndim, shape, NDARRAY_BOOL);
    return KR_OBJ_FROM_PTR(result);
}

kr_obj_t ndarray_binary_more(ndarray_obj_t *lhs, ndarray_obj_t *rhs, uint8_t ndim, size_t *shape, int32_t *lstrides,
                             int32_t *rstrides, kr_binary_op_t op) {
    if (op == KR_BINARY_OP_MORE) {
        return run_binary<op_compare<cmp_more>, zivo_comparison_result>(lhs, rhs, ndim, shape, lstrides, rstrides,
                                                                        true);
    }
    if (op == KR_BINARY_OP_MORE_EQUAL) {
        return run_binary<op_compare<cmp_more_equal>, zivo_comparison_result>(lhs, rhs, ndim, shape, lstrides,
                                                                              rstrides, true);
    }
    // As in ndarray_binary_equality, an operator code without a loop answers with False for every
    // element.
    ndarray_obj_t *result = ndarray_new_dense_ndarray(ndim, shape, NDARRAY_BOOL);
    return KR_OBJ_FROM_PTR(result);
}

kr_obj_t ndarray_binary_logical(ndarray_obj_t *lhs, ndarray_obj_t *rhs, uint8_t ndim, size_t *shape,
                                int32_t *lstrides, int32_t *rstrides, kr_binary_op_t op) {
    // Both refusals must come before run_binary, which does not test whether the pair has a loop.
    if (lhs->dtype == NDARRAY_FLOAT || rhs->dtype == NDARRAY_FLOAT) {
        kr_raise_TypeError(KR_ERROR_TEXT("operation not supported for the input types"));
    }
    // The bits of 'H' and 'h' together need a signed type that holds both 65535 and -32768, and no
    // element type here is that wide.
    if ((lhs->dtype == NDARRAY_INT16 && rhs->dtype == NDARRAY_UINT16) ||
        (lhs->dtype == NDARRAY_UINT16 && rhs->dtype == NDARRAY_INT16)) {
        kr_raise_TypeError(KR_ERROR_TEXT("dtype of int32 is not supported"));
    }
    // Two Boolean operands give a Boolean result.
    bool boolean = lhs->boolean && rhs->boolean;
    // If just one operand is Boolean, it takes part as the integers 0 and 1 and the result is an
    // ordinary integer array: True | 4 gives 5.
    switch (op) {
        case KR_BINARY_OP_OR:
            return run_binary<op_or, zivo_logical_result>(lhs, rhs, ndim, shape, lstrides, rstrides, boolean);
        case KR_BINARY_OP_XOR:
            return run_binary<op_xor, zivo_logical_result>(lhs, rhs, ndim, shape, lstrides, rstrides, boolean);
        default:
            return run_binary<op_and, zivo_logical_result>(lhs, rhs, ndim, shape, lstrides, rstrides, boolean);
    }
}

kr_obj_t ndarray_inplace_ams(ndarray_obj_t *lhs, ndarray_obj_t *rhs, int32_t *rstrides, uint8_t optype) {
    // Only a float going into an integer array is refused, before any element is written. A float
    // left array accepts integers, and mixed integers are allowed and wrap to the left type, even
    // where the plain operator would give a wider result.
    if (lhs->dtype != NDARRAY_FLOAT && rhs->dtype == NDARRAY_FLOAT) {
        kr_raise_TypeError(KR_ERROR_TEXT("cannot cast output with casting rule"));
    }
    switch (optype) {
        case KR_BINARY_OP_INPLACE_ADD: return run_inplace_op<op_add>(lhs, rhs, rstrides);
        case KR_BINARY_OP_INPLACE_SUBTRACT: return run_inplace_op<op_subtract>(lhs, rhs, rstrides);
        case KR_BINARY_OP_INPLACE_MULTIPLY: return run_inplace_op<op_multiply>(lhs, rhs, rstrides);
        default: return KR_OBJ_FROM_PTR(lhs);
    }
}

kr_obj_t ndarray_inplace_divide(ndarray_obj_t *lhs, ndarray_obj_t *rhs, int32_t *rstrides) {
    // The quotient is a float and has to be stored in the left array, so the left dtype alone
    // decides; an integer right operand is fine. Zero divisors give infinities or NaN.
    if (lhs->dtype != NDARRAY_FLOAT) {
        kr_raise_TypeError(KR_ERROR_TEXT("results cannot be cast to specified type"));
    }
    return run_inplace_op<op_true_divide>(lhs, rhs, rstrides);
}

kr_obj_t ndarray_inplace_power(ndarray_obj_t *lhs, ndarray_obj_t *rhs, int32_t *rstrides) {
    // The same rule as for in-place division: powf yields a float, which an integer left array
    // could not hold, so even an integer array raised to an integer power is refused.
    if (lhs->dtype != NDARRAY_FLOAT) {
        kr_raise_TypeError(KR_ERROR_TEXT("results cannot be cast to specified type"));
    }
    return run_inplace_op<op_power>(lhs, rhs, rstrides);
}
