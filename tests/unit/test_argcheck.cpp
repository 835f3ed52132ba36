// The argument parser against a table of signatures, and the value
// validators' ranges, messages and refusal of NaN.
#include <cmath>
#include <string>
#include <vector>

#include "py/argcheck.h"
#include "runtime_fixture.h"

namespace {

// Feeds the argument parser and the value validators with good and bad input, and compares either
// the values they produce or the message of the exception they raise. Since catch_exc takes a
// plain function pointer and one void pointer, the table-driven tests pack a row into a small
// context struct that run_parse or run_float_validator unpacks inside the protected region. Parsed
// values come back through the same struct. The fixture's heap and fresh runtime must exist first,
// because exceptions and boxed floats are runtime objects.
class ArgCheck : public rt::Env {};

// A signature like enumerate(iterable, start=0, *, flag=False).
enum { ARG_iterable, ARG_start, ARG_flag };
// Row order has to match the ARG_ constants, because the tests read the parsed values by those
// indices. The third row answers to the keyword flush, so the cases pass k_flush to set ARG_flag.
const kr_arg_t allowed[] = {
    {KR_QSTR_iterable, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_start, KR_ARG_INT, {.u_int = 0}},
    {KR_QSTR_flush, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
};

// start and flag are compared only when error is null; in failing rows they are fillers.
struct ParseCase {
    const char *what;
    std::vector<kr_obj_t> args;  // positional values, then key/value pairs
    size_t n_pos;
    const char *error;  // expected message, or null for success
    kr_int_t start;
    bool flag;
};

struct ParseCtx {
    const ParseCase *c;
    kr_arg_val_t vals[3];
};

// The words after the positional ones form pairs, so the "keywords" row with five words and n_pos
// 1 gives (5 - 1) / 2 = 2 keywords. The literal 3 is the row count of allowed and must also fit
// vals.
void run_parse(void *p) {
    auto *ctx = static_cast<ParseCtx *>(p);
    size_t n_kw = (ctx->c->args.size() - ctx->c->n_pos) / 2;
    kr_arg_parse_all_kw_array(ctx->c->n_pos, n_kw, ctx->c->args.data(), 3, allowed, ctx->vals);
}

TEST_F(ArgCheck, ParserTable) {
    const kr_obj_t it = KR_OBJ_NEW_QSTR(KR_QSTR_);
    const kr_obj_t k_start = KR_OBJ_NEW_QSTR(KR_QSTR_start);
    const kr_obj_t k_flush = KR_OBJ_NEW_QSTR(KR_QSTR_flush);
    const kr_obj_t k_iter = KR_OBJ_NEW_QSTR(KR_QSTR_iterable);
    const kr_obj_t k_bogus = KR_OBJ_NEW_QSTR(KR_QSTR_sep);
    // A name that matches no row and a name whose row was already filled by position give the same
    // message, while a keyword given twice is reported as a surplus one.
    const ParseCase cases[] = {
        {"defaults", {it}, 1, nullptr, 0, false},
        {"positional start", {it, KR_OBJ_NEW_SMALL_INT(5)}, 2, nullptr, 5, false},
        {"keywords", {it, k_start, KR_OBJ_NEW_SMALL_INT(7), k_flush, kr_const_true}, 1, nullptr, 7, true},
        {"bool takes truth", {it, k_flush, KR_OBJ_NEW_SMALL_INT(3)}, 1, nullptr, 0, true},
        {"missing required", {k_start, KR_OBJ_NEW_SMALL_INT(1)}, 0, "'iterable' argument required", 0, false},
        {"extra positional", {it, KR_OBJ_NEW_SMALL_INT(1), kr_const_true}, 3, "extra positional arguments given", 0,
         false},
        {"unknown keyword", {it, k_bogus, kr_const_none}, 1, "unexpected keyword argument 'sep'", 0, false},
        {"keyword already given by position", {it, k_iter, it}, 1, "unexpected keyword argument 'iterable'", 0,
         false},
        {"repeated keyword", {it, k_start, KR_OBJ_NEW_SMALL_INT(1), k_start, KR_OBJ_NEW_SMALL_INT(2)}, 1,
         "extra keyword arguments given", 0, false},
        {"int row given None", {it, kr_const_none}, 2, "can't convert NoneType to int", 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ParseCtx ctx{&c, {}};
        kr_obj_t exc = rt::catch_exc(run_parse, &ctx);
        if (c.error == nullptr) {
            // Stops the test on an unexpected raise, since the parsed values mean nothing after
            // one.
            ASSERT_EQ(exc, KR_OBJ_NULL) << rt::message_of(exc);
            EXPECT_EQ(ctx.vals[ARG_iterable].u_obj, it);
            EXPECT_EQ(ctx.vals[ARG_start].u_int, c.start);
            EXPECT_EQ(ctx.vals[ARG_flag].u_bool, c.flag);
        } else {
            EXPECT_EQ(rt::message_of(exc), c.error);
        }
    }
}

// Parsing a table allocates nothing on the collected heap.
TEST_F(ArgCheck, ParsingAllocatesNothing) {
    // The case and its vector are built before the first reading, so only the parser can move the
    // count. A hundred rounds make even a small allocation per call add up.
    ParseCase c{"keywords", {KR_OBJ_NEW_QSTR(KR_QSTR_), KR_OBJ_NEW_QSTR(KR_QSTR_start), KR_OBJ_NEW_SMALL_INT(2)}, 1,
                nullptr, 2, false};
    gc_info_t before, after;
    gc_info(&before);
    ParseCtx ctx{&c, {}};
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(rt::catch_exc(run_parse, &ctx), KR_OBJ_NULL);
    }
    gc_info(&after);
    EXPECT_EQ(before.used, after.used);
}

struct FloatCtx {
    kr_float_t f;
    int which;
};

void run_float_validator(void *p) {
    auto *ctx = static_cast<FloatCtx *>(p);
    if (ctx->which == 0) {
        kr_arg_validate_float_range(ctx->f, 0, 65535, KR_QSTR_timeout);
    } else {
        kr_arg_validate_obj_float_non_negative(kr_obj_new_float(ctx->f), 0.02f, KR_QSTR_interval);
    }
}

TEST_F(ArgCheck, FloatValidatorsRefuseNaNAndInfinity) {
    // Negative zero passes because it compares equal to 0. NaN compares false with every bound, so
    // a check that only looks for "too small" or "too large" would let it through. Infinity is
    // refused by the non-negative validator too, although it is greater than 0.
    struct Case {
        kr_float_t f;
        int which;
        const char *error;
    } cases[] = {
        {0.0f, 0, nullptr},           {65535.0f, 0, nullptr},
        {-0.0f, 0, nullptr},          {65536.0f, 0, "timeout must be 0-65535"},
        {NAN, 0, "timeout must be 0-65535"}, {INFINITY, 0, "timeout must be 0-65535"},
        {0.5f, 1, nullptr},           {-0.5f, 1, "interval must be >= 0"},
        {NAN, 1, "interval must be >= 0"},   {INFINITY, 1, "interval must be >= 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.f << " " << c.which);
        FloatCtx ctx{c.f, c.which};
        kr_obj_t exc = rt::catch_exc(run_float_validator, &ctx);
        if (c.error == nullptr) {
            EXPECT_EQ(exc, KR_OBJ_NULL);
        } else {
            EXPECT_EQ(rt::message_of(exc), c.error);
        }
    }
}

TEST_F(ArgCheck, IntAndIndexValidators) {
    EXPECT_EQ(kr_arg_validate_int_range(36, 2, 36, KR_QSTR_base), 36);
    kr_obj_t exc = rt::catch_exc([](void *) { kr_arg_validate_int_range(40, 2, 36, KR_QSTR_base); });
    EXPECT_EQ(rt::message_of(exc), "base must be 2-36");
    // The bounds 0 to -1 are those of an empty sequence, so even index 0 is refused, and with
    // IndexError.
    exc = rt::catch_exc([](void *) { kr_arg_validate_index_range(0, 0, -1, KR_QSTR_index); });
    EXPECT_EQ(kr_obj_get_type(exc), &kr_type_IndexError);
    EXPECT_EQ(rt::message_of(exc), "index out of range");
    // Lengths compare unsigned: the largest length is not -1.
    EXPECT_EQ(kr_arg_validate_length_min(0xffffffffu, 0, KR_QSTR_buffer), 0xffffffffu);
    exc = rt::catch_exc([](void *) { kr_arg_error_invalid(KR_QSTR_mode); });
    EXPECT_EQ(rt::message_of(exc), "Invalid mode");
}

}  // namespace
