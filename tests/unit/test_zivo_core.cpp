// The array core's C-level contracts that Python cannot reach directly: the
// record built by the constructors and its size limits, the density test,
// element readers and writers, promotion of letters, shape utilities, the
// axis/keepdims/out tools, and ndinfo's data-pointer line.
#include <cmath>
#include <cstring>
#include <string>

#include "extmod/zivo/code/ndarray.h"
#include "extmod/zivo/code/ndarray_tools.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objrange.h"
#include "runtime_fixture.h"

namespace {

using rt::message_of;
using rt::type_of;

class Zivo : public rt::Env {};

// What [f] raised: "Type: message", or "" when it returned.
template <typename F>
std::string raised(F f) {
    // catch_exc gets a lambda without captures, so the callable reaches it through a static
    // pointer. Each F has its own copy of the static. It points at the parameter f, which is valid
    // only until this function returns.
    static F *fp;
    fp = &f;
    kr_obj_t exc = rt::catch_exc([](void *) { (*fp)(); });
    if (exc == KR_OBJ_NULL) {
        return "";
    }
    // The separator is added even when the message is empty, so a bare exception still reads
    // "Type: " and can't be mistaken for the empty string of a normal return.
    return std::string(qstr_str(type_of(exc)->name)) + ": " + message_of(exc);
}

// Shapes are right-aligned in two slots: a one-dimensional array of 5 is passed as (1, 0, 5), with
// its length in slot 1 and slot 0 zero.
ndarray_obj_t *dense(uint8_t ndim, size_t s0, size_t s1, uint8_t dtype) {
    size_t shape[2] = {s0, s1};
    return ndarray_new_dense_ndarray(ndim, shape, dtype);
}

TEST_F(Zivo, ConstructorsFillTheRecord) {
    // Strides are in bytes: a 3 x 4 array of 'f' steps 4 * 4 = 16 between rows and 4 between
    // columns. '?' is stored as 'B' with the boolean flag set. A 3 x 0 array has length 0 and row
    // stride 0 yet counts as dense, while the zero-dimensional record has zero strides and does
    // not.
    struct Case {
        uint8_t ndim;
        size_t s0, s1;
        uint8_t dtype;
        uint8_t stored, boolean, itemsize;
        size_t len;
        int32_t st0, st1;
        bool is_dense;
    } cases[] = {
        {2, 3, 4, 'f', 'f', 0, 4, 12, 16, 4, true},
        {1, 0, 5, '?', 'B', 1, 1, 5, 0, 1, true},
        {1, 0, 7, 'h', 'h', 0, 2, 7, 0, 2, true},
        {2, 3, 0, 'b', 'b', 0, 1, 0, 0, 1, true},
        {0, 0, 0, 'f', 'f', 0, 4, 0, 0, 0, false},
    };
    for (const Case &c : cases) {
        ndarray_obj_t *nd = dense(c.ndim, c.s0, c.s1, c.dtype);
        EXPECT_EQ(nd->dtype, c.stored);
        EXPECT_EQ(nd->boolean, c.boolean);
        EXPECT_EQ(nd->itemsize, c.itemsize);
        EXPECT_EQ(nd->len, c.len);
        EXPECT_EQ(nd->strides[0], c.st0);
        EXPECT_EQ(nd->strides[1], c.st1);
        EXPECT_EQ(ndarray_is_dense(nd), c.is_dense);
        EXPECT_EQ(nd->array, nd->origin);
        // Every byte of the block (at least one element) is zero.
        size_t bytes = nd->itemsize * (nd->len > 0 ? nd->len : 1);
        // The assertion ends the test at the first nonzero byte. For the records of length 0 the
        // loop still reads one element, four bytes for 'f', so even an empty array must own a
        // block of at least that size.
        for (size_t i = 0; i < bytes; i++) {
            ASSERT_EQ(((uint8_t *)nd->array)[i], 0);
        }
    }
    // Length 0 gives a record with no dimensions rather than a one-dimensional array of length 0;
    // a length of 7 lands in slot 1 of the shape.
    ndarray_obj_t *empty = ndarray_new_linear_array(0, 'f');
    EXPECT_EQ(empty->ndim, 0);
    EXPECT_EQ(empty->shape[0] + empty->shape[1], 0u);
    ndarray_obj_t *seven = ndarray_new_linear_array(7, 'h');
    EXPECT_EQ(seven->ndim, 1);
    EXPECT_EQ(seven->shape[1], 7u);
    // A caller's buffer is used as it is.
    uint8_t buffer[4] = {1, 2, 3, 4};
    size_t shape[2] = {0, 4};
    // Null strides are accepted with a plain shape. Finding 4 still in the last byte shows that
    // the constructor does not clear a buffer it was handed, unlike a block it allocates.
    ndarray_obj_t *over = ndarray_new_ndarray(1, shape, nullptr, 'B', buffer);
    EXPECT_EQ(over->array, (void *)buffer);
    EXPECT_EQ(((uint8_t *)over->array)[3], 4);
}

TEST_F(Zivo, ConstructorsRefuseSizesAndCodes) {
    // Two limits apply on 32-bit sizes. 65536 * 65536 is 2^32 and does not fit, so the array is
    // too big. 65535 * 65537 is 2^32 - 1, which fits but is refused as a length. With 'f',
    // 1073741823 elements need 4294967292 bytes and are refused, while 1073741822 need 4294967288
    // and get as far as the allocation.
    struct Case {
        uint8_t ndim;
        size_t s0, s1;
        uint8_t dtype;
        const char *error;
    } cases[] = {
        {2, 65536, 65536, 'B', "ValueError: array is too big"},
        {2, 65536, 65536, 'f', "ValueError: array is too big"},
        {1, 0, 1073741823, 'f', "ValueError: ndarray length overflows"},
        {2, 65535, 65537, 'B', "ValueError: ndarray length overflows"},
        {1, 0, 2147483647, 'h', "ValueError: ndarray length overflows"},
        {1, 0, 1073741822, 'f', "MemoryError: "},  // passes the checks; the heap cannot hold it
        {1, 0, 1, 0, "ValueError: bad typecode"},
        {1, 0, 1, 'Z', "ValueError: bad typecode"},
        {1, 0, 1, 'd', "ValueError: bad typecode"},  // known to the packer, not an array type
    };
    for (const Case &c : cases) {
        // The raised text is cut to the length of the expected one, so "MemoryError: " matches
        // whatever detail follows it. A call that returns gives an empty string and still fails
        // the comparison.
        EXPECT_EQ(raised([&] { dense(c.ndim, c.s0, c.s1, c.dtype); }).substr(0, std::strlen(c.error)), c.error)
            << c.s0 << "x" << c.s1 << " " << c.dtype;
    }
}

TEST_F(Zivo, DensityReadsTheStrides) {
    // A 3 x 4 float array and views of it.
    struct Case {
        // A 2-D view is dense when its column stride is the item size and its row stride is the
        // item size times the columns. The 2 x 2 case has the right row stride, 4 * 2 = 8, but
        // steps 16 between columns. With 5 x 1 the column stride is never stepped, so 4 * 1 = 4
        // between rows is enough. With 1 x 5 the row stride would have to be 20.
        size_t s0, s1;
        int32_t st0, st1;
        bool is_dense;
    } cases[] = {
        {3, 4, 16, 4, true},    // the array itself
        {4, 3, 4, 16, false},   // its transpose
        {3, 2, 16, 8, false},   // every second column
        {2, 2, 8, 16, false},   // row stride equals itemsize * columns, columns strided
        {5, 1, 4, 20, true},    // n x 1: a row of one element may step by anything
        {1, 5, 4, 4, false},    // a one-row transpose of an n x 1 array
    };
    ndarray_obj_t *base = dense(2, 3, 4, 'f');
    for (const Case &c : cases) {
        size_t shape[2] = {c.s0, c.s1};
        int32_t strides[2] = {c.st0, c.st1};
        // The views take their shape and strides straight from the table at offset 0 of one block,
        // so the answer must come from the view's own record and not from the base it was cut
        // from.
        EXPECT_EQ(ndarray_is_dense(ndarray_new_view(base, 2, shape, strides, 0)), c.is_dense) << c.s0 << "x" << c.s1;
    }
}

// Items are converted and stored one at a time. When 300 does not fit a byte, the 1 and 2 before
// it stay written and the third element keeps its initial zero: a failed fill is not rolled back.
TEST_F(Zivo, AssignElementsFromIterators) {
    ndarray_obj_t *u8 = ndarray_new_linear_array(3, 'B');
    kr_obj_t items[] = {KR_OBJ_NEW_SMALL_INT(1), KR_OBJ_NEW_SMALL_INT(2), KR_OBJ_NEW_SMALL_INT(300)};
    static kr_obj_t list;
    list = kr_obj_new_list(3, items);
    static ndarray_obj_t *target;
    target = u8;
    static size_t idx;
    // The fill starts at the index the caller passes in, so it must be set to zero before the
    // first use.
    idx = 0;
    EXPECT_EQ(raised([] { ndarray_assign_elements(target, kr_getiter(list, nullptr), 'B', &idx); }),
              "OverflowError: integer out of range");
    EXPECT_EQ(((uint8_t *)u8->array)[0], 1);
    EXPECT_EQ(((uint8_t *)u8->array)[1], 2);
    EXPECT_EQ(((uint8_t *)u8->array)[2], 0);

    // Truth values into a Boolean array; the index carries across fills.
    ndarray_obj_t *b = ndarray_new_linear_array(6, '?');
    kr_obj_t truths[] = {KR_OBJ_NEW_SMALL_INT(0), KR_OBJ_NEW_SMALL_INT(2), kr_const_none,
                         KR_OBJ_NEW_QSTR(KR_QSTR_x), kr_obj_new_float(0.0f)};
    size_t i = 0;
    // The letter is 'B' here as it was for the plain byte array, so it is the target's boolean
    // flag that turns 2 into 1 and takes None and a string by truth value.
    ndarray_assign_elements(b, kr_getiter(kr_obj_new_list(5, truths), nullptr), 'B', &i);
    kr_obj_t more[] = {kr_const_true, kr_const_true};
    // The index stands at 5 after the first fill, so the first True goes into slot 5, the last
    // one. The second has no slot left, yet the index still moves on to 7.
    ndarray_assign_elements(b, kr_getiter(kr_obj_new_list(2, more), nullptr), 'B', &i);
    const uint8_t want[] = {0, 1, 0, 1, 0, 1};
    EXPECT_EQ(std::memcmp(b->array, want, 6), 0);
    EXPECT_EQ(i, 7u);  // the surplus item is counted and dropped
}

TEST_F(Zivo, ViewsShareTheBlock) {
    ndarray_obj_t *h = ndarray_new_linear_array(8, 'h');
    size_t shape[2] = {0, 4};
    int32_t strides[2] = {0, 2};
    // The view's offset is in bytes, so 4 skips two 'h' elements. The view's origin stays at the
    // start of the block while its array pointer moves, and a write to its element 0 shows up as
    // element 2 of the base.
    ndarray_obj_t *v = ndarray_new_view(h, 1, shape, strides, 4);
    EXPECT_EQ(v->len, 4u);
    EXPECT_EQ(v->origin, h->origin);
    EXPECT_EQ((uint8_t *)v->array - (uint8_t *)h->array, 4);
    ((int16_t *)v->array)[0] = -5;
    EXPECT_EQ(((int16_t *)h->array)[2], -5);
}

TEST_F(Zivo, WritersTruncateAndKeepTheLowBits) {
    // The value is truncated toward zero and its low bits are stored: 300.7 becomes 300, and 300 -
    // 256 = 44 in a byte; -1.5 becomes -1, which reads as 255 or 65535 unsigned. NaN, the
    // infinities and values beyond 32 bits store 0. For 1e10 that is a real rule, since the low 16
    // bits of 10000000000 are 0xE400.
    struct Case {
        float value;
        int expect_B, expect_b, expect_H, expect_h;
    } cases[] = {
        {300.7f, 44, 44, 300, 300},
        {-1.5f, 255, -1, 65535, -1},
        {32768.0f, 0, 0, 32768, -32768},
        {65537.0f, 1, 1, 1, 1},
        {-0.7f, 0, 0, 0, 0},
        {NAN, 0, 0, 0, 0},
        {INFINITY, 0, 0, 0, 0},
        {-INFINITY, 0, 0, 0, 0},
        {1e10f, 0, 0, 0, 0},
        {-2147483648.0f, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // The signed targets are declared unsigned because the writers fill raw storage; the casts
        // in the checks below read the same bits back as signed.
        uint8_t u8, i8;
        uint16_t u16, i16;
        ndarray_set_float_function('B')(&u8, c.value);
        ndarray_set_float_function('b')(&i8, c.value);
        ndarray_set_float_function('H')(&u16, c.value);
        ndarray_set_float_function('h')(&i16, c.value);
        EXPECT_EQ(u8, c.expect_B) << c.value;
        EXPECT_EQ((int8_t)i8, c.expect_b) << c.value;
        EXPECT_EQ(u16, c.expect_H) << c.value;
        EXPECT_EQ((int16_t)i16, c.expect_h) << c.value;
    }
    uint8_t ff = 0xff;
    uint16_t w = 0x8000;
    // The letter alone decides how the bits are read: 0xff is 255 or -1, and 0x8000 is 32768 or
    // -32768.
    EXPECT_EQ(ndarray_get_float_value(&ff, 'B'), 255.0f);
    EXPECT_EQ(ndarray_get_float_value(&ff, 'b'), -1.0f);
    EXPECT_EQ(ndarray_get_float_value(&w, 'H'), 32768.0f);
    EXPECT_EQ(ndarray_get_float_value(&w, 'h'), -32768.0f);
    // Any other letter reads and writes floats.
    EXPECT_EQ(ndarray_get_float_function('d'), ndarray_get_float_float);
    // Boolean arrays have to ask for their functions by the stored letter 'B'. Asking with '?'
    // selects the float writer, which stores four bytes where such an array has one per element.
    EXPECT_EQ(ndarray_set_float_function('?'), ndarray_set_float_float);
    int8_t b8[4] = {0, 0, 0, -3};
    int16_t b16[4] = {0, 0, 0, 300};
    float bf[4] = {0, 0, 0, 2.5f};
    // The index counts elements, not bytes, so index 3 of the 'h' array reads at byte offset 6.
    EXPECT_EQ(ndarray_get_float_index(b8, 'b', 3), -3.0f);
    EXPECT_EQ(ndarray_get_float_index(b16, 'h', 3), 300.0f);
    EXPECT_EQ(ndarray_get_float_index(bf, 'f', 3), 2.5f);
}

TEST_F(Zivo, PromotionOfLettersAndItemSizes) {
    // Both the rows and the columns of the table follow this order. 'B' with 'b' widens to 'h',
    // but 'H' with 'h' goes to 'f', as no wider integer letter exists here. The table is
    // symmetric, so the order of the operands does not matter.
    const char *order = "BbHhf";
    const char *table[5] = {"BhHhf", "hbHhf", "HHHff", "hhfhf", "fffff"};
    for (int i = 0; i < 5; i++) {
        for (int j = 0; j < 5; j++) {
            EXPECT_EQ(ndarray_upcast_dtype(order[i], order[j]), table[i][j]) << order[i] << order[j];
        }
    }
    // '?' is not promoted like the byte it is stored as: with 'B' it gives 'f'. Two equal letters
    // give themselves, even 'd', which the array constructors refuse.
    EXPECT_EQ(ndarray_upcast_dtype('?', 'B'), 'f');
    EXPECT_EQ(ndarray_upcast_dtype('d', 'd'), 'd');
    const struct {
        uint8_t letter;
        uint8_t size;
    } sizes[] = {{'?', 1}, {'B', 1}, {'b', 1}, {'H', 2}, {'h', 2}, {'f', 4}, {'d', 8}};
    // The size lookup knows more letters than the constructors do: 'd' has a size of 8 although no
    // array can be made with it. An unknown letter raises instead of giving a size of 0.
    for (auto s : sizes) {
        EXPECT_EQ(zivo_binary_get_size(s.letter), s.size);
    }
    EXPECT_EQ(raised([] { zivo_binary_get_size('Z'); }), "ValueError: bad typecode");
}

TEST_F(Zivo, ScalarsAndArrayLikes) {
    kr_obj_t big = kr_obj_new_int_from_ll(1LL << 40);
    kr_obj_t arr = KR_OBJ_FROM_PTR(ndarray_new_linear_array(1, 'f'));
    kr_obj_t list = kr_obj_new_list(0, nullptr);
    EXPECT_TRUE(zivo_tools_kr_obj_is_scalar(KR_OBJ_NEW_SMALL_INT(3)));
    EXPECT_TRUE(zivo_tools_kr_obj_is_scalar(KR_OBJ_NEW_SMALL_INT(-7)));
    EXPECT_TRUE(zivo_tools_kr_obj_is_scalar(big));
    EXPECT_TRUE(zivo_tools_kr_obj_is_scalar(kr_obj_new_float(1.5f)));
    // True and False are not scalars here, although Python treats them as integers. Code that
    // wants to accept them must test for them separately.
    for (kr_obj_t o : {kr_const_true, kr_const_false, kr_const_none, KR_OBJ_NEW_QSTR(KR_QSTR_x), list, arr}) {
        EXPECT_FALSE(zivo_tools_kr_obj_is_scalar(o));
    }
    kr_obj_t range = kr_call_function_1(KR_OBJ_FROM_PTR(&kr_type_range), KR_OBJ_NEW_SMALL_INT(3));
    for (kr_obj_t o : {range, kr_obj_new_tuple(0, nullptr), list, arr}) {
        EXPECT_TRUE(ndarray_object_is_array_like(o));
    }
    // Bytes can be iterated in Python but are not array-like here, unlike ranges, tuples, lists
    // and arrays.
    for (kr_obj_t o : {kr_obj_new_bytes((const uint8_t *)"ab", 2), KR_OBJ_NEW_SMALL_INT(5), kr_const_none}) {
        EXPECT_FALSE(ndarray_object_is_array_like(o));
    }
}

TEST_F(Zivo, ShapeUtilitiesAndItems) {
    size_t s34[2] = {3, 4};
    size_t s05[2] = {0, 5};
    // The last stride is the item size and the first is that times the columns: 4 * 2 = 8 for the
    // 3 x 4 shape. The unused zero in slot 0 of a one-dimensional shape plays no part, so (0, 5)
    // of floats still gives 5 * 4 = 20.
    int32_t *st = strides_from_shape(s34, 'h');
    EXPECT_EQ(st[0], 8);
    EXPECT_EQ(st[1], 2);
    st = strides_from_shape(s05, 'f');
    EXPECT_EQ(st[0], 20);
    EXPECT_EQ(st[1], 4);
    EXPECT_EQ(strides_from_shape(s34, '?')[1], 1);
    // Four lengths go in but the record has two slots, so the last two are kept and the leading
    // nines are dropped.
    size_t *sv = ndarray_shape_vector(9, 9, 2, 3);
    EXPECT_EQ(sv[0], 2u);
    EXPECT_EQ(sv[1], 3u);

    float out[4] = {9, 9, 9, 9};
    kr_obj_t items[] = {KR_OBJ_NEW_SMALL_INT(1), kr_const_true, kr_obj_new_float(2.5f)};
    // The fill is given no length: it writes one float per item and stops with the iterable. The
    // caller must provide enough room, and slots past the last item keep their old values, as the
    // 9 does; an empty list changes nothing.
    fill_array_iterable(out, kr_obj_new_list(3, items));
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 1.0f);
    EXPECT_EQ(out[2], 2.5f);
    EXPECT_EQ(out[3], 9.0f);
    fill_array_iterable(out, kr_obj_new_list(0, nullptr));
    EXPECT_EQ(out[0], 1.0f);

    ndarray_obj_t *u8 = ndarray_new_linear_array(1, 'B');
    ndarray_obj_t *i8 = ndarray_new_linear_array(1, 'b');
    ndarray_obj_t *bo = ndarray_new_linear_array(1, '?');
    uint8_t byte = 255, two = 2;
    // The array supplies the element type and the pointer supplies the data, which need not lie
    // inside the array. Any nonzero byte of a Boolean array reads as the True object, not as its
    // number.
    EXPECT_EQ(ndarray_get_item(u8, &byte), KR_OBJ_NEW_SMALL_INT(255));
    EXPECT_EQ(ndarray_get_item(i8, &byte), KR_OBJ_NEW_SMALL_INT(-1));
    EXPECT_EQ(ndarray_get_item(bo, &two), kr_const_true);
}

TEST_F(Zivo, AxisResolution) {
    struct Case {
        // Negative axes count from the end, so -1 of two dimensions is 1. 256 and 257 must be
        // checked before they are narrowed to int8_t, where they would wrap to the valid axes 0
        // and 1. With no dimensions even axis 0 is out of bounds.
        kr_obj_t axis;
        uint8_t ndim;
        int result;  // -1: raises
        const char *error;
    } cases[] = {
        {KR_OBJ_NEW_SMALL_INT(-1), 2, 1, ""},
        {KR_OBJ_NEW_SMALL_INT(-2), 2, 0, ""},
        {KR_OBJ_NEW_SMALL_INT(2), 2, -1, "ValueError: axis is out of bounds"},
        {KR_OBJ_NEW_SMALL_INT(-3), 2, -1, "ValueError: axis is out of bounds"},
        {KR_OBJ_NEW_SMALL_INT(256), 2, -1, "ValueError: axis is out of bounds"},
        {KR_OBJ_NEW_SMALL_INT(257), 2, -1, "ValueError: axis is out of bounds"},
        {KR_OBJ_NEW_SMALL_INT(-130), 2, -1, "ValueError: axis is out of bounds"},
        {kr_const_true, 2, 1, ""},
        {kr_obj_new_float(1.0f), 2, -1, "TypeError: can't convert float to int"},
        {KR_OBJ_NEW_SMALL_INT(0), 1, 0, ""},
        {KR_OBJ_NEW_SMALL_INT(-1), 1, 0, ""},
        {KR_OBJ_NEW_SMALL_INT(0), 0, -1, "ValueError: axis is out of bounds"},
    };
    for (const Case &c : cases) {
        // Statics let the lambda reach the case without capturing it. They are assigned on each
        // pass because a static's initialiser would run only once.
        static int8_t got;
        static const Case *cur;
        cur = &c;
        std::string err = raised([] { got = tools_get_axis(cur->axis, cur->ndim); });
        EXPECT_EQ(err, c.error);
        if (c.result >= 0) {
            EXPECT_EQ(got, c.result);
        }
    }
}

TEST_F(Zivo, ReductionLayout) {
    static ndarray_obj_t *m;
    m = dense(2, 3, 4, 'f');
    // Reductions are stricter than tools_get_axis, which accepts True as axis 1; here both True
    // and a float are refused with the same message.
    for (kr_obj_t bad : {kr_const_true, kr_obj_new_float(1.0f)}) {
        static kr_obj_t axis;
        axis = bad;
        EXPECT_EQ(raised([] { tools_reduce_axes(m, axis); }), "TypeError: axis must be None, or an integer");
    }
    // The layouts of the table: (input, axis) -> shape, strides, ndim, increment, axis field.
    ndarray_obj_t *v = ndarray_new_linear_array(5, 'h');
    // Slot 0 describes the axis being reduced and slot 1 the one kept. For the 3 x 4 float array,
    // axis 1 gives 4 steps of 4 bytes, repeated over 3 rows 16 bytes apart; axis 0 gives 3 steps
    // of 16, repeated over 4 columns 4 apart. One-dimensional input is repeated once with
    // increment 0, and its axis field is 1 because its length sits in slot 1.
    struct Case {
        ndarray_obj_t *in;
        kr_int_t axis;
        size_t sh0, sh1;
        int32_t st0, st1;
        uint8_t ndim, increment, axis_field;
    } cases[] = {
        {m, 1, 4, 3, 4, 16, 1, 1, 1},
        {m, -1, 4, 3, 4, 16, 1, 1, 1},
        {m, 0, 3, 4, 16, 4, 1, 1, 0},
        {m, -2, 3, 4, 16, 4, 1, 1, 0},
        {v, 0, 5, 1, 2, 2, 1, 0, 1},
        {v, -1, 5, 1, 2, 2, 1, 0, 1},
    };
    for (const Case &c : cases) {
        shape_strides s = tools_reduce_axes(c.in, KR_OBJ_NEW_SMALL_INT(c.axis));
        EXPECT_EQ(s.shape[0], c.sh0);
        EXPECT_EQ(s.shape[1], c.sh1);
        EXPECT_EQ(s.strides[0], c.st0);
        EXPECT_EQ(s.strides[1], c.st1);
        EXPECT_EQ(s.ndim, c.ndim);
        EXPECT_EQ(s.increment, c.increment);
        EXPECT_EQ(s.axis, c.axis_field);
    }
    shape_strides none = tools_reduce_axes(m, kr_const_none);
    // With no axis the result points at the array's own shape and strides, so writing through
    // these pointers would change m itself.
    EXPECT_EQ(none.shape, m->shape);
    EXPECT_EQ(none.strides, m->strides);
    EXPECT_EQ(none.ndim, 0);
    EXPECT_EQ(none.increment, 0);
}

TEST_F(Zivo, RestoreDims) {
    // One dimension: a number unless keepdims is the object True.
    ndarray_obj_t *v = ndarray_new_linear_array(5, 'f');
    shape_strides s = tools_reduce_axes(v, KR_OBJ_NEW_SMALL_INT(0));
    ndarray_obj_t *r = ndarray_new_linear_array(1, 'h');
    ((int16_t *)r->array)[0] = 7;
    // The number is read from the result array by its own type, so an 'h' result gives the integer
    // 7 although the input holds floats.
    EXPECT_EQ(zivo_tools_restore_dims(v, r, kr_const_false, s), KR_OBJ_NEW_SMALL_INT(7));
    EXPECT_EQ(zivo_tools_restore_dims(v, r, KR_OBJ_NEW_SMALL_INT(1), s), KR_OBJ_NEW_SMALL_INT(7));
    EXPECT_EQ(zivo_tools_restore_dims(v, r, kr_const_true, s), KR_OBJ_FROM_PTR(r));
    // With keepdims the very same one-element array comes back, still one-dimensional with its
    // length in slot 1.
    EXPECT_EQ(r->ndim, 1);
    EXPECT_EQ(r->shape[1], 1u);
    // Two dimensions with keepdims: the reduced axis has length 1, strides dense by the result's item size.
    ndarray_obj_t *m = dense(2, 3, 4, 'f');
    for (int axis : {0, 1}) {
        shape_strides t = tools_reduce_axes(m, KR_OBJ_NEW_SMALL_INT(axis));
        // The result needs one element for each position on the kept axis, which is slot 1 of the
        // layout: 4 for axis 0 and 3 for axis 1. restore_dims then reshapes that array in place
        // and returns it, as 1 x 4 with strides 8 and 2, or as 3 x 1 with strides 2 and 2.
        ndarray_obj_t *res = ndarray_new_linear_array(t.shape[1], 'h');
        EXPECT_EQ(zivo_tools_restore_dims(m, res, kr_const_true, t), KR_OBJ_FROM_PTR(res));
        EXPECT_EQ(res->ndim, 2);
        EXPECT_EQ(res->shape[0], axis == 0 ? 1u : 3u);
        EXPECT_EQ(res->shape[1], axis == 0 ? 4u : 1u);
        EXPECT_EQ(res->strides[1], 2);
        EXPECT_EQ(res->strides[0], (int32_t)(2 * res->shape[1]));
        EXPECT_TRUE(ndarray_is_dense(res));
    }
}

TEST_F(Zivo, SquareAndOutChecks) {
    static kr_obj_t obj;
    obj = kr_obj_new_list(0, nullptr);
    EXPECT_EQ(raised([] { tools_object_is_square(obj); }), "TypeError: size is defined for ndarrays only");
    obj = KR_OBJ_FROM_PTR(dense(2, 2, 3, 'f'));
    EXPECT_EQ(raised([] { tools_object_is_square(obj); }), "ValueError: input must be square matrix");
    // A one-dimensional array is not square whatever its length; it gets the same error as the 2 x
    // 3 matrix. A square one is returned as the array pointer itself.
    obj = KR_OBJ_FROM_PTR(dense(1, 0, 3, 'f'));
    EXPECT_EQ(raised([] { tools_object_is_square(obj); }), "ValueError: input must be square matrix");
    ndarray_obj_t *sq = dense(2, 3, 3, 'f');
    EXPECT_EQ(tools_object_is_square(KR_OBJ_FROM_PTR(sq)), sq);

    ndarray_obj_t *out = dense(2, 2, 4, 'h');
    size_t shape[2] = {2, 2};
    int32_t strides[2] = {8, 4};
    static ndarray_obj_t *strided;
    strided = ndarray_new_view(out, 2, shape, strides, 0);  // every second column: not dense
    // The checks run in a fixed order, and the first failure is the one reported: type, dtype,
    // number of dimensions, shape, then density. The second case also has the wrong shape but
    // reports its dtype. The strided view is refused only when dense_only is set. The last case
    // passes because a '?' array is stored as 'B'.
    struct Case {
        kr_obj_t out;
        uint8_t dtype, ndim;
        size_t s0, s1;
        bool dense_only;
        const char *error;
    } cases[] = {
        {kr_obj_new_list(0, nullptr), 'f', 2, 5, 5, false, "TypeError: out has wrong type"},
        {KR_OBJ_FROM_PTR(out), 'f', 2, 5, 5, false, "ValueError: out array has wrong dtype"},
        {KR_OBJ_FROM_PTR(out), 'h', 1, 0, 4, false, "ValueError: out array has wrong dimension"},
        {KR_OBJ_FROM_PTR(out), 'h', 2, 2, 5, false, "ValueError: out array has wrong shape"},
        {KR_OBJ_FROM_PTR(out), 'h', 2, 3, 4, false, "ValueError: out array has wrong shape"},
        {KR_OBJ_FROM_PTR(strided), 'h', 2, 2, 2, true, "ValueError: output array must be contiguous"},
        {KR_OBJ_FROM_PTR(strided), 'h', 2, 2, 2, false, ""},
        {KR_OBJ_FROM_PTR(out), 'h', 2, 2, 4, true, ""},
        {KR_OBJ_FROM_PTR(ndarray_new_linear_array(3, '?')), 'B', 1, 0, 3, true, ""},
    };
    for (const Case &c : cases) {
        static const Case *cur;
        static ndarray_obj_t *got;
        cur = &c;
        // Cleared for each case so that a pointer left by an earlier success can't satisfy the
        // check below.
        got = nullptr;
        EXPECT_EQ(raised([] {
                      size_t s[2] = {cur->s0, cur->s1};
                      got = zivo_tools_inspect_out(cur->out, cur->dtype, cur->ndim, s, cur->dense_only);
                  }),
                  c.error);
        if (*c.error == 0) {
            EXPECT_EQ(KR_OBJ_FROM_PTR(got), c.out);
        }
    }
}

// ndinfo's output, with the address of the first element of each array.
TEST_F(Zivo, InfoPrintsTheRecord) {
    ndarray_obj_t *base = ndarray_new_linear_array(6, 'B');
    size_t shape[2] = {0, 3};
    int32_t step2[2] = {0, 2};
    ndarray_obj_t *every_second = ndarray_new_view(base, 1, shape, step2, 0);
    // Offset 1 with a step of 2 covers elements 1, 3 and 5, the last of the six.
    ndarray_obj_t *from_one = ndarray_new_view(base, 1, shape, step2, 1);
    ndarray_obj_t *f = ndarray_new_linear_array(3, 'f');
    int32_t back[2] = {0, -4};
    // The view starts at byte 8, the third float, and steps back 4 bytes at a time, so its last
    // element is the first of the block.
    ndarray_obj_t *reversed = ndarray_new_view(f, 1, shape, back, 8);
    auto addr = [](const ndarray_obj_t *nd) {
        char buf[32];
        // The address is cut to an unsigned int, so on a 64-bit host the expected text has just
        // its low 32 bits.
        std::snprintf(buf, sizeof buf, "%x", (unsigned)(uintptr_t)nd->array);
        return std::string(buf);
    };
    // Each text is a fragment to be found in the output, so a case lists just the lines it is
    // about. A view at offset 0 must print the address of its base, while the shifted and reversed
    // views print their own first element. An empty array prints "(0)" without the comma of a
    // one-element tuple.
    struct Case {
        kr_obj_t obj;
        std::string text;
    } cases[] = {
        {KR_OBJ_FROM_PTR(f), "class: ndarray\nshape: (3,)\nstrides: (4,)\nitemsize: 4\ndata pointer: 0x" + addr(f) +
                                 "\ntype: float\n"},
        {KR_OBJ_FROM_PTR(dense(2, 2, 3, 'h')), "shape: (2, 3)\nstrides: (6, 2)\nitemsize: 2\n"},
        {KR_OBJ_FROM_PTR(ndarray_new_linear_array(2, '?')), "type: bool\n"},
        {KR_OBJ_FROM_PTR(every_second), "shape: (3,)\nstrides: (2,)\nitemsize: 1\ndata pointer: 0x" + addr(base) +
                                            "\ntype: uint8\n"},
        {KR_OBJ_FROM_PTR(from_one), "data pointer: 0x" + addr(from_one) + "\n"},
        {KR_OBJ_FROM_PTR(reversed), "strides: (-4,)\nitemsize: 4\ndata pointer: 0x" + addr(reversed) + "\n"},
        {KR_OBJ_FROM_PTR(ndarray_new_linear_array(0, 'f')), "shape: (0)\nstrides: (0)\n"},
    };
    EXPECT_EQ((uint8_t *)from_one->array - (uint8_t *)base->array, 1);
    EXPECT_EQ((uint8_t *)reversed->array - (uint8_t *)f->array, 8);
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        kr_obj_t r = kr_call_function_1(KR_OBJ_FROM_PTR(&ndarray_info_obj), c.obj);
        std::string out = testing::internal::GetCapturedStdout();
        std::erase(out, '\r');  // the console's line ends
        EXPECT_EQ(r, kr_const_none);
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
    }
    static kr_obj_t bad;
    bad = KR_OBJ_NEW_SMALL_INT(5);
    testing::internal::CaptureStdout();
    // raised() catches the exception before the capture is read, so the capture is closed even on
    // failure. The empty output shows that the type is checked before anything is printed.
    EXPECT_EQ(raised([] { kr_call_function_1(KR_OBJ_FROM_PTR(&ndarray_info_obj), bad); }),
              "TypeError: function is defined for ndarrays only");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
