// array, bytearray and memoryview: element bytes per typecode (expected bytes
// computed with CPython's array and struct modules), range errors, growth,
// repetition and size overflow, slice assignment, comparison, and views that
// stay safe when the object they show is resized.
#include "seq_fixture.h"

#include "py/objarray.h"

namespace {

using namespace seq;

// Builds arrays, bytearrays and views through the runtime's generic entry points (call, subscript,
// binary operator) and checks what comes back as text. Small builders make the objects, hex_of
// shows raw storage, printed shows the repr, and error_of turns a raised exception into "Type:
// message", or an empty string when nothing was raised. Some tests also read the len and free
// fields of the object record, since spare capacity can't be seen from the outside. Each test
// makes its own objects, so the tests don't depend on each other's order.
class Arrays : public types::Env {};

kr_obj_t array(const char *tc, std::initializer_list<kr_obj_t> items) {
    return call(T(&kr_type_array), {S(tc), list(items)});
}
kr_obj_t array(const char *tc) { return call(T(&kr_type_array), {S(tc)}); }
kr_obj_t bytearray(const std::string &s) { return call(T(&kr_type_bytearray), {B(s)}); }
kr_obj_t memview(kr_obj_t o) { return call(T(&kr_type_memoryview), {o}); }
kr_obj_t slice(kr_int_t a, kr_int_t b) { return kr_obj_new_slice(I(a), I(b), kr_const_none); }

// Reads the storage through the buffer protocol, asking only for read access so that views of
// bytes work too. Bytes come out in memory order, two digits each: an 'i' element holding 1 gives
// "01000000" on a little-endian host.
std::string hex_of(kr_obj_t a) {
    kr_buffer_info_t bi;
    kr_get_buffer_raise(a, &bi, KR_BUF_READ);
    std::string out;
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < bi.len; i++) {
        uint8_t b = ((const uint8_t *)bi.buf)[i];
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Each value goes in by append on an empty array, so the storing of single elements is what is
// tested, not the constructor. Here 'l' and 'L' take four bytes: -5 becomes fbffffff.
TEST_F(Arrays, ElementBytesMatchCPython) {
    // Expected bytes from CPython: array.array(tc, values).tobytes().hex(); for
    // 'l' and 'L' (8 bytes on the host's CPython) struct.pack('<l'/'<L', v).
    struct Case {
        const char *tc;
        std::vector<kr_obj_t> values;
        const char *hex;
    } cases[] = {
        {"b", {I(-128), I(127), I(-1)}, "807fff"},
        {"B", {I(0), I(255)}, "00ff"},
        {"h", {I(-32768), I(32767), I(-2)}, "0080ff7ffeff"},
        {"H", {I(65535), I(1)}, "ffff0100"},
        {"i", {kr_obj_new_int(INT32_MIN + 1), kr_obj_new_int(INT32_MAX)}, "01000080ffffff7f"},
        {"I", {kr_obj_new_int(INT32_MAX), I(5)}, "ffffff7f05000000"},
        {"l", {I(-5)}, "fbffffff"},
        {"L", {I(7)}, "07000000"},
        {"q", {I(-1), kr_obj_new_int(INT32_MAX)}, "ffffffffffffffffffffff7f00000000"},
        {"Q", {kr_obj_new_int(INT32_MAX)}, "ffffff7f00000000"},
        // Values beyond the machine word go through the big-integer path.
        {"I", {kr_obj_new_int_from_ull(0xffffffffu)}, "ffffffff"},
        {"Q", {kr_obj_new_int_from_ull(1ULL << 63)}, "0000000000000080"},
        {"q", {kr_obj_new_int_from_ll(-(1LL << 40))}, "0000000000ffffff"},
        {"f", {kr_obj_new_float(1.5f), kr_obj_new_float(-0.25f)}, "0000c03f000080be"},
        {"d", {kr_obj_new_float(1.5f), I(-2)}, "000000000000f83f00000000000000c0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tc);
        kr_obj_t a = array(c.tc);
        for (kr_obj_t v : c.values) {
            array_append(a, v);
        }
        // The bytes are checked apart from the read-back below, because a mistake made the same
        // way in both storing and loading would cancel out there.
        EXPECT_EQ(hex_of(a), c.hex);
        // Read back, every value is the one stored.
        for (size_t i = 0; i < c.values.size(); i++) {
            // The third argument of kr_obj_subscr picks the operation: KR_OBJ_MARKER loads,
            // KR_OBJ_NULL deletes, and other values are stored. The comparison is by value because
            // a loaded element may be of another type than the one appended: the int -2 put into a
            // 'd' array comes back as a float.
            EXPECT_TRUE(kr_obj_equal(kr_obj_subscr(a, I((kr_int_t)i), KR_OBJ_MARKER), c.values[i])) << i;
        }
    }
}

TEST_F(Arrays, ValuesOutsideTheElementRangeLeaveItUnchanged) {
    struct Case {
        const char *tc;
        kr_obj_t value;
        // An empty string means the store must succeed; the last two cases use it for the lower
        // ends of the small integers and of 'i'.
        const char *error;
    } cases[] = {
        {"B", I(256), "OverflowError: integer out of range"},
        {"b", I(128), "OverflowError: integer out of range"},
        {"H", I(-1), "OverflowError: integer out of range"},
        {"I", I(-1), "OverflowError: integer out of range"},
        {"Q", I(-1), "OverflowError: integer out of range"},
        {"h", kr_obj_new_float(1.0f), "TypeError: can't convert float to int"},
        {"f", S("1"), "TypeError: can't convert str to float"},
        {"i", I(KR_SMALL_INT_MIN), ""},
        {"i", kr_obj_new_int(INT32_MIN), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tc);
        // The element starts as 1, so a store that failed halfway would show up in the bytes.
        kr_obj_t a = array(c.tc, {I(1)});
        std::string before = hex_of(a);
        EXPECT_EQ(error_of([&] { kr_obj_subscr(a, I(0), c.value); }), c.error);
        // Accepted stores do change the element, so only the refused ones are compared with the
        // bytes from before.
        if (*c.error) {
            EXPECT_EQ(hex_of(a), before);
        }
    }
}

TEST_F(Arrays, ConstructionPrintingAndTypecodes) {
    EXPECT_EQ(printed(array("i")), "array('i')");
    EXPECT_EQ(printed(array("b", {I(1), I(-2)}), PRINT_STR), "array('b', [1, -2])");
    // Only the first character of the typecode string counts.
    EXPECT_EQ(printed(array("ii", {I(1)})), "array('i', [1])");
    EXPECT_EQ(printed(bytearray("ab")), "bytearray(b'ab')");
    EXPECT_EQ(printed(bytearray("a'b")), "bytearray(b\"a'b\")");
    // Typecode 1 is the odd one out: the array constructor then returns an object of the bytearray
    // type.
    EXPECT_EQ(kr_obj_get_type(array("\x01", {I(1)})), &kr_type_bytearray);
    for (const char *bad : {"", "x", "O", "?"}) {
        EXPECT_EQ(error_of([&] { array(bad); }), "ValueError: bad typecode") << bad;
    }
    EXPECT_EQ(error_of([] { call(T(&kr_type_array), {S("h"), B("abc")}); }),
              "ValueError: bytes length not a multiple of item size");
    // The length is given explicitly because the zero byte would end a C string. Bytes 01 00 are
    // read as one little-endian 'h', which is 1.
    EXPECT_EQ(printed(call(T(&kr_type_array), {S("h"), B(std::string("\x01\x00", 2))})), "array('h', [1])");
    // An array source is converted element by element, unlike a bytes source: the raw bytes 01 02
    // taken as one 'h' would have given 513.
    EXPECT_EQ(printed(call(T(&kr_type_array), {S("h"), array("b", {I(1), I(2)})})), "array('h', [1, 2])");
    EXPECT_EQ(printed(call(T(&kr_type_bytearray), {I(3)})), "bytearray(b'\\x00\\x00\\x00')");
    EXPECT_EQ(error_of([] { call(T(&kr_type_bytearray), {I(3), S("x")}); }), "TypeError: wrong number of arguments");
    EXPECT_EQ(error_of([] { call(T(&kr_type_bytearray), {S("ab")}); }),
              "TypeError: string argument without an encoding");
    // The encoding argument has to be present, but its name isn't looked up.
    EXPECT_EQ(printed(call(T(&kr_type_bytearray), {S("ab"), S("no-such-codec")})), "bytearray(b'ab')");
    // A negative size is a huge byte count: refused by the heap, never wrapped.
    EXPECT_EQ(error_of([] { call(T(&kr_type_bytearray), {I(-1)}); }),
              "MemoryError: memory allocation failed, allocating 4294967295 bytes");
}

TEST_F(Arrays, AppendGrowsByEightSlots) {
    kr_obj_t a = array("h");
    kr_obj_array_t *o = KR_OBJ_TO_PTR(a);
    array_append(a, I(1));
    // The first append makes room for eight elements and uses one. The free field counts elements,
    // not bytes.
    EXPECT_EQ(o->free, 7u);
    // Seven of these eight appends fill the spare slots; the last finds none and adds eight more,
    // so 16 slots less 9 used leaves 7 free.
    for (int i = 0; i < 8; i++) {
        array_append(a, I(i));
    }
    EXPECT_EQ(o->len, 9u);
    EXPECT_EQ(o->free, 7u);  // the ninth append grew the storage to 16 slots
    // 1048576 doesn't fit an 'h'. A refused append must neither count an element nor use up a
    // slot.
    EXPECT_EQ(error_of([&] { array_append(a, I(1 << 20)); }), "OverflowError: integer out of range");
    EXPECT_EQ(o->len, 9u);
    EXPECT_EQ(o->free, 7u);
}

TEST_F(Arrays, RepetitionAndItsSizeChecks) {
    kr_obj_t b = bytearray("ab");
    EXPECT_EQ(printed(kr_binary_op(KR_BINARY_OP_MULTIPLY, b, I(3))), "bytearray(b'ababab')");
    EXPECT_EQ(printed(kr_binary_op(KR_BINARY_OP_MULTIPLY, b, I(0))), "bytearray(b'')");
    EXPECT_EQ(printed(kr_binary_op(KR_BINARY_OP_MULTIPLY, b, I(-1))), "bytearray(b'')");
    // Repetition works only with the array on the left; the int has no answer for a bytearray
    // operand.
    EXPECT_EQ(error_of([&] { kr_binary_op(KR_BINARY_OP_MULTIPLY, I(3), b); }),
              "TypeError: unsupported types for __mul__: 'int', 'bytearray'");
    // Element counts beyond a signed word, and byte counts of 4 GiB, are refused.
    EXPECT_EQ(error_of([&] { kr_binary_op(KR_BINARY_OP_MULTIPLY, bytearray("abc"), I(KR_SMALL_INT_MAX)); }),
              "OverflowError: small int overflow");
    kr_obj_t d = array("d", {I(1)});
    // One element of 8 bytes times 2^29 is exactly 2^32 bytes, which would wrap to 0 in a 32-bit
    // size. The request is reported as the largest size instead.
    EXPECT_EQ(error_of([&] { kr_binary_op(KR_BINARY_OP_MULTIPLY, d, I(1 << 29)); }),
              "MemoryError: memory allocation failed, allocating 4294967295 bytes");
    EXPECT_EQ(error_of([&] { kr_binary_op(KR_BINARY_OP_INPLACE_MULTIPLY, d, I(1 << 29)); }),
              "MemoryError: memory allocation failed, allocating 4294967295 bytes");
    EXPECT_EQ(printed(d), "array('d', [1.0])");  // unchanged by the refused in-place repetition
    kr_obj_t c = bytearray("xy");
    array_append(c, I(122));
    // The in-place form must return the very same object, now with storage of exactly six elements
    // and no spare slot.
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_INPLACE_MULTIPLY, c, I(2)), c);
    EXPECT_EQ(printed(c), "bytearray(b'xyzxyz')");
    EXPECT_EQ(((kr_obj_array_t *)KR_OBJ_TO_PTR(c))->free, 0u);
    kr_binary_op(KR_BINARY_OP_INPLACE_MULTIPLY, c, I(-5));
    EXPECT_EQ(printed(c), "bytearray(b'')");
}

TEST_F(Arrays, SliceAssignmentMovesBytesSafely) {
    kr_obj_t a = array("i", {I(1), I(2), I(3), I(4)});
    // Source and target are the same array: the last element is replaced by all four original
    // ones. The source has to be read as it was before the tail moved or the storage grew.
    kr_obj_subscr(a, slice(3, 4), a);
    EXPECT_EQ(printed(a), "array('i', [1, 2, 3, 1, 2, 3, 4])");
    kr_obj_t b = array("i", {I(1), I(2), I(3)});
    kr_obj_subscr(b, slice(0, 1), array("i", {I(7), I(8), I(9)}));
    EXPECT_EQ(printed(b), "array('i', [7, 8, 9, 2, 3])");
    // Noted rather than hard-coded, since the spare room here depends on how the earlier
    // assignment grew the storage.
    size_t free_before = ((kr_obj_array_t *)KR_OBJ_TO_PTR(b))->free;
    kr_obj_subscr(b, slice(1, 4), array("i"));
    EXPECT_EQ(printed(b), "array('i', [7, 3])");
    // Removing 8, 9 and 2 doesn't shrink the storage; their three slots become spare ones.
    EXPECT_EQ(((kr_obj_array_t *)KR_OBJ_TO_PTR(b))->free, free_before + 3);
    // Only the element sizes have to agree. The four bytes of the float are copied unconverted, so
    // 1.0 reads back as the integer 0x3f800000. Bytes, with elements of size 1, are refused below.
    kr_obj_subscr(b, slice(0, 1), array("f", {kr_obj_new_float(1.0f)}));
    EXPECT_EQ(kr_obj_subscr(b, I(0), KR_OBJ_MARKER), I(0x3f800000));
    EXPECT_EQ(error_of([&] { kr_obj_subscr(b, slice(0, 1), list({I(1)})); }),
              "NotImplementedError: array/bytes required on right side");
    EXPECT_EQ(error_of([&] { kr_obj_subscr(b, slice(0, 1), B("a")); }), "ValueError: lhs and rhs should be compatible");
    EXPECT_EQ(error_of([&] { kr_obj_subscr(b, kr_obj_new_slice(kr_const_none, kr_const_none, I(2)), b); }),
              "NotImplementedError: only slices with step=1 (aka None) are supported");
    EXPECT_EQ(error_of([&] { kr_obj_subscr(b, I(0), KR_OBJ_NULL); }),
              "TypeError: 'array' object doesn't support item deletion");
}

TEST_F(Arrays, ComparisonContainmentAndConcatenation) {
    // Gives just the error text and drops the result, for the operand pairs that are expected to
    // raise.
    auto cmp = [](kr_binary_op_t op, kr_obj_t l, kr_obj_t r) { return error_of([&] { kr_binary_op(op, l, r); }); };
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_LESS, array("B", {I(1)}), array("B", {I(2)})), kr_const_true);
    // Signed and float arrays are refused rather than compared byte by byte, which would give
    // wrong answers: -1 is stored as ff and would sort above 1.
    EXPECT_EQ(cmp(KR_BINARY_OP_LESS, array("b", {I(1)}), array("b", {I(2)})), "NotImplementedError");
    EXPECT_EQ(cmp(KR_BINARY_OP_EQUAL, array("f", {I(1)}), array("f", {I(1)})), "NotImplementedError");
    EXPECT_TRUE(kr_obj_equal(bytearray("a"), S("a")));
    // Ordering against something without a buffer is false, not an error.
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_LESS, bytearray(""), I(5)), kr_const_false);
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_IN, B("b"), bytearray("abc")), kr_const_true);
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_IN, B(""), bytearray("")), kr_const_true);
    // The search for a run of bytes is for bytearray; an array of typecode 'B' answers false even
    // though it holds 97, the code of "a".
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_IN, B("a"), array("B", {I(97)})), kr_const_false);
    EXPECT_EQ(cmp(KR_BINARY_OP_IN, I(98), bytearray("abc")), "NotImplementedError");
    // Five bytes added to an 'i' array make one whole element, 2; the leftover fifth byte is
    // dropped.
    kr_obj_t sum = kr_binary_op(KR_BINARY_OP_ADD, array("i", {I(1)}), B(std::string("\x02\x00\x00\x00\x03", 5)));
    EXPECT_EQ(printed(sum), "array('i', [1, 2])");
    kr_obj_t b = bytearray("ab");
    // The right operand is the object being grown, so its bytes must still be found after the
    // storage has moved.
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_INPLACE_ADD, b, b), b);
    EXPECT_EQ(printed(b), "bytearray(b'abab')");
    EXPECT_EQ(cmp(KR_BINARY_OP_ADD, b, list({I(3)})), "TypeError: object with buffer protocol required");
}

TEST_F(Arrays, MemoryviewWindows) {
    kr_obj_t ba = bytearray("abcd");
    kr_obj_t m = memview(ba);
    EXPECT_EQ(kr_obj_subscr(m, I(1), KR_OBJ_MARKER), I(98));
    EXPECT_EQ(kr_obj_subscr(m, I(-1), KR_OBJ_MARKER), I(100));
    // A slice of a view is another view of the same storage, so the write through w below changes
    // ba.
    kr_obj_t w = kr_obj_subscr(m, slice(1, 3), KR_OBJ_MARKER);
    kr_obj_subscr(w, I(0), I(120));
    EXPECT_EQ(printed(ba), "bytearray(b'axcd')");
    // A view can't resize its object, so the right side must have exactly the length of the slice.
    kr_obj_subscr(m, slice(1, 3), B("yz"));
    EXPECT_EQ(printed(ba), "bytearray(b'ayzd')");
    EXPECT_EQ(error_of([&] { kr_obj_subscr(m, slice(1, 3), B("y")); }), "ValueError: lhs and rhs should be compatible");
    EXPECT_EQ(items_of(w), "121 122");
    EXPECT_EQ(printed(meth(w, KR_QSTR_hex), PRINT_STR), "797a");  // the window only
    EXPECT_EQ(meth(ba, KR_QSTR_find, {B("zd")}), I(2));             // a byte-string method of bytearray
    EXPECT_EQ(printed(call(T(&kr_type_bytearray), {w})), "bytearray(b'yz')");
    kr_obj_t ro = memview(B("ab"));
    EXPECT_EQ(kr_obj_subscr(ro, I(0), KR_OBJ_MARKER), I(97));
    EXPECT_EQ(error_of([&] { kr_obj_subscr(ro, I(0), I(1)); }),
              "TypeError: 'memoryview' object doesn't support item assignment");
    // Takes a view of a window of a view: the start offset of 1 must survive, or the bytes would
    // begin with 61.
    EXPECT_EQ(hex_of(memview(kr_obj_subscr(memview(B("abc")), slice(1, 3), KR_OBJ_MARKER))), "6263");
    // Repetition copies into a new object whose type follows the view: a bytearray for a view of a
    // bytearray, an array 'B' for a view of bytes.
    EXPECT_EQ(printed(kr_binary_op(KR_BINARY_OP_MULTIPLY, memview(bytearray("ab")), I(2))), "bytearray(b'abab')");
    EXPECT_EQ(printed(kr_binary_op(KR_BINARY_OP_MULTIPLY, ro, I(2))), "array('B', [97, 98, 97, 98])");
    EXPECT_EQ(printed(m), "<memoryview>");
    EXPECT_EQ(error_of([] { memview(I(5)); }), "TypeError: object with buffer protocol required");
    EXPECT_TRUE(kr_obj_equal(ro, B("ab")));
}

TEST_F(Arrays, MemoryviewCast) {
    kr_obj_t m8 = memview(call(T(&kr_type_bytearray), {I(8)}));
    kr_obj_t mi = meth(m8, KR_QSTR_cast, {S("I")});
    EXPECT_EQ(kr_obj_len(mi), I(2));
    // Element 1 of the cast view covers bytes 4 to 7 of the same storage, written low byte first.
    kr_obj_subscr(mi, I(1), I(0x01020304));
    EXPECT_EQ(hex_of(m8), "0000000004030201");
    EXPECT_EQ(kr_obj_len(meth(mi, KR_QSTR_cast, {S("B")})), I(8));
    EXPECT_EQ(error_of([] { meth(memview(call(T(&kr_type_bytearray), {I(5)})), KR_QSTR_cast, {S("I")}); }),
              "TypeError: memoryview: length is not a multiple of itemsize");
    EXPECT_EQ(error_of([&] { meth(m8, KR_QSTR_cast, {S("z")}); }), "ValueError: bad typecode");
    // A window starting inside an element of the new size is refused, not moved.
    kr_obj_t odd = kr_obj_subscr(m8, slice(1, 5), KR_OBJ_MARKER);
    EXPECT_EQ(error_of([&] { meth(odd, KR_QSTR_cast, {S("H")}); }),
              "TypeError: memoryview: length is not a multiple of itemsize");
    // Offsets are 24-bit: slicing past them is refused (the storage is never read).
    kr_obj_array_t far;
    // The view starts 4 below the largest offset, so a slice from 8 would start 4 above it. The
    // null storage is enough because the check comes before any access.
    kr_obj_memoryview_init(&far, 'B', KR_ARRAY_FREE_MAX - 4, 16, nullptr);
    EXPECT_EQ(error_of([&] { kr_obj_subscr(KR_OBJ_FROM_PTR(&far), slice(8, 9), KR_OBJ_MARKER); }),
              "OverflowError: memoryview offset too large");
}

// A view keeps its object and asks for its buffer at every access: after the
// object shrinks or moves its storage, the view shows what exists now.
TEST_F(Arrays, MemoryviewFollowsAResizedObject) {
    kr_obj_t ba = bytearray("abcdef");
    kr_obj_t w = kr_obj_subscr(memview(ba), slice(2, 5), KR_OBJ_MARKER);  // "cde"
    EXPECT_EQ(items_of(w), "99 100 101");
    kr_obj_subscr(ba, slice(0, 6), B("abc"));  // shrink to 3 bytes: the window keeps one
    EXPECT_EQ(kr_obj_len(w), I(1));
    EXPECT_EQ(items_of(w), "99");
    // The bound is the window's present length of 1, not the 3 elements it was made with, so the
    // store can't land behind the shortened data.
    EXPECT_EQ(error_of([&] { kr_obj_subscr(w, I(1), I(0)); }), "IndexError: index out of range");
    kr_binary_op(KR_BINARY_OP_INPLACE_MULTIPLY, ba, I(0));  // storage released
    EXPECT_EQ(kr_obj_len(w), I(0));
    EXPECT_EQ(items_of(w), "");
    // Grow far enough that the storage must move; the view reads the new block.
    for (int i = 0; i < 200; i++) {
        array_append(ba, I(i));
    }
    // Byte i holds i and the window starts at 2. It is back to three elements: the shrinking above
    // limited what it showed, not the length it remembers.
    EXPECT_EQ(items_of(w), "2 3 4");
    kr_obj_subscr(w, I(0), I(42));
    EXPECT_EQ(kr_obj_subscr(ba, I(2), KR_OBJ_MARKER), I(42));
    // Extending an array by a view of itself reads the bytes after the move.
    kr_obj_t a = array("B", {I(1), I(2)});
    kr_obj_t v = memview(a);
    array_extend(a, v);
    EXPECT_EQ(printed(a), "array('B', [1, 2, 1, 2])");
    // The view still covers the two elements it was made with, though the array now has four, so
    // 1, 2 is inserted at the front.
    kr_obj_subscr(a, slice(0, 0), v);  // growing slice assignment from a view of the target (2 elements)
    EXPECT_EQ(printed(a), "array('B', [1, 2, 1, 2, 1, 2])");
}

}  // namespace
