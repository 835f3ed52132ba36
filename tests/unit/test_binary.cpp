// Binary value packing against CPython's struct module for the explicit byte
// orders, then what struct cannot say: native alignment, which form (small or
// big int) unpacked values take, the range errors and their messages, binary16
// rounding at its edges, native array elements and the byte-order primitives.
#include "types_fixture.h"
#include "hex_text.h"

#include <cmath>
#include <cstring>

#include "py/binary.h"
#include "py/parsenum.h"

namespace {

// Values are kept as text so one column can hold both floats and integers up to
// 18446744073709551615, which no signed 64-bit field could carry. value_of turns the text into an
// object according to the typecode.
struct PackCase {
    char struct_type, typecode;
    const char *value;  // decimal integer or float text
    const char *hex;    // the packed bytes
};

// Generated with CPython's struct module.
const PackCase kPackCases[] = {
    {'<', 'b', "-128", "80"},
    {'>', 'b', "-128", "80"},
    {'<', 'b', "-63", "c1"},
    {'>', 'b', "-63", "c1"},
    {'<', 'b', "-1", "ff"},
    {'>', 'b', "-1", "ff"},
    {'<', 'b', "0", "00"},
    {'>', 'b', "0", "00"},
    {'<', 'b', "1", "01"},
    {'>', 'b', "1", "01"},
    {'<', 'b', "42", "2a"},
    {'>', 'b', "42", "2a"},
    {'<', 'b', "127", "7f"},
    {'>', 'b', "127", "7f"},
    {'<', 'B', "0", "00"},
    {'>', 'B', "0", "00"},
    {'<', 'B', "1", "01"},
    {'>', 'B', "1", "01"},
    {'<', 'B', "2", "02"},
    {'>', 'B', "2", "02"},
    {'<', 'B', "85", "55"},
    {'>', 'B', "85", "55"},
    {'<', 'B', "255", "ff"},
    {'>', 'B', "255", "ff"},
    {'<', 'h', "-32768", "0080"},
    {'>', 'h', "-32768", "8000"},
    {'<', 'h', "-16383", "01c0"},
    {'>', 'h', "-16383", "c001"},
    {'<', 'h', "-1", "ffff"},
    {'>', 'h', "-1", "ffff"},
    {'<', 'h', "0", "0000"},
    {'>', 'h', "0", "0000"},
    {'<', 'h', "1", "0100"},
    {'>', 'h', "1", "0001"},
    {'<', 'h', "10922", "aa2a"},
    {'>', 'h', "10922", "2aaa"},
    {'<', 'h', "32767", "ff7f"},
    {'>', 'h', "32767", "7fff"},
    {'<', 'H', "0", "0000"},
    {'>', 'H', "0", "0000"},
    {'<', 'H', "1", "0100"},
    {'>', 'H', "1", "0001"},
    {'<', 'H', "2", "0200"},
    {'>', 'H', "2", "0002"},
    {'<', 'H', "21845", "5555"},
    {'>', 'H', "21845", "5555"},
    {'<', 'H', "65535", "ffff"},
    {'>', 'H', "65535", "ffff"},
    {'<', 'i', "-2147483648", "00000080"},
    {'>', 'i', "-2147483648", "80000000"},
    {'<', 'i', "-1073741825", "ffffffbf"},
    {'>', 'i', "-1073741825", "bfffffff"},
    {'<', 'i', "-1073741824", "000000c0"},
    {'>', 'i', "-1073741824", "c0000000"},
    {'<', 'i', "-1073741823", "010000c0"},
    {'>', 'i', "-1073741823", "c0000001"},
    {'<', 'i', "-1", "ffffffff"},
    {'>', 'i', "-1", "ffffffff"},
    {'<', 'i', "0", "00000000"},
    {'>', 'i', "0", "00000000"},
    {'<', 'i', "1", "01000000"},
    {'>', 'i', "1", "00000001"},
    {'<', 'i', "715827882", "aaaaaa2a"},
    {'>', 'i', "715827882", "2aaaaaaa"},
    {'<', 'i', "1073741823", "ffffff3f"},
    {'>', 'i', "1073741823", "3fffffff"},
    {'<', 'i', "1073741824", "00000040"},
    {'>', 'i', "1073741824", "40000000"},
    {'<', 'i', "2147483647", "ffffff7f"},
    {'>', 'i', "2147483647", "7fffffff"},
    {'<', 'I', "0", "00000000"},
    {'>', 'I', "0", "00000000"},
    {'<', 'I', "1", "01000000"},
    {'>', 'I', "1", "00000001"},
    {'<', 'I', "2", "02000000"},
    {'>', 'I', "2", "00000002"},
    {'<', 'I', "1073741823", "ffffff3f"},
    {'>', 'I', "1073741823", "3fffffff"},
    {'<', 'I', "1073741824", "00000040"},
    {'>', 'I', "1073741824", "40000000"},
    {'<', 'I', "1431655765", "55555555"},
    {'>', 'I', "1431655765", "55555555"},
    {'<', 'I', "2147483648", "00000080"},
    {'>', 'I', "2147483648", "80000000"},
    {'<', 'I', "3221225472", "000000c0"},
    {'>', 'I', "3221225472", "c0000000"},
    {'<', 'I', "4294967295", "ffffffff"},
    {'>', 'I', "4294967295", "ffffffff"},
    {'<', 'l', "-2147483648", "00000080"},
    {'>', 'l', "-2147483648", "80000000"},
    {'<', 'l', "-1073741825", "ffffffbf"},
    {'>', 'l', "-1073741825", "bfffffff"},
    {'<', 'l', "-1073741824", "000000c0"},
    {'>', 'l', "-1073741824", "c0000000"},
    {'<', 'l', "-1073741823", "010000c0"},
    {'>', 'l', "-1073741823", "c0000001"},
    {'<', 'l', "-1", "ffffffff"},
    {'>', 'l', "-1", "ffffffff"},
    {'<', 'l', "0", "00000000"},
    {'>', 'l', "0", "00000000"},
    {'<', 'l', "1", "01000000"},
    {'>', 'l', "1", "00000001"},
    {'<', 'l', "715827882", "aaaaaa2a"},
    {'>', 'l', "715827882", "2aaaaaaa"},
    {'<', 'l', "1073741823", "ffffff3f"},
    {'>', 'l', "1073741823", "3fffffff"},
    {'<', 'l', "1073741824", "00000040"},
    {'>', 'l', "1073741824", "40000000"},
    {'<', 'l', "2147483647", "ffffff7f"},
    {'>', 'l', "2147483647", "7fffffff"},
    {'<', 'L', "0", "00000000"},
    {'>', 'L', "0", "00000000"},
    {'<', 'L', "1", "01000000"},
    {'>', 'L', "1", "00000001"},
    {'<', 'L', "2", "02000000"},
    {'>', 'L', "2", "00000002"},
    {'<', 'L', "1073741823", "ffffff3f"},
    {'>', 'L', "1073741823", "3fffffff"},
    {'<', 'L', "1073741824", "00000040"},
    {'>', 'L', "1073741824", "40000000"},
    {'<', 'L', "1431655765", "55555555"},
    {'>', 'L', "1431655765", "55555555"},
    {'<', 'L', "2147483648", "00000080"},
    {'>', 'L', "2147483648", "80000000"},
    {'<', 'L', "3221225472", "000000c0"},
    {'>', 'L', "3221225472", "c0000000"},
    {'<', 'L', "4294967295", "ffffffff"},
    {'>', 'L', "4294967295", "ffffffff"},
    {'<', 'q', "-9223372036854775808", "0000000000000080"},
    {'>', 'q', "-9223372036854775808", "8000000000000000"},
    {'<', 'q', "-4611686018427387903", "01000000000000c0"},
    {'>', 'q', "-4611686018427387903", "c000000000000001"},
    {'<', 'q', "-1073741825", "ffffffbfffffffff"},
    {'>', 'q', "-1073741825", "ffffffffbfffffff"},
    {'<', 'q', "-1073741824", "000000c0ffffffff"},
    {'>', 'q', "-1073741824", "ffffffffc0000000"},
    {'<', 'q', "-1", "ffffffffffffffff"},
    {'>', 'q', "-1", "ffffffffffffffff"},
    {'<', 'q', "0", "0000000000000000"},
    {'>', 'q', "0", "0000000000000000"},
    {'<', 'q', "1", "0100000000000000"},
    {'>', 'q', "1", "0000000000000001"},
    {'<', 'q', "1073741823", "ffffff3f00000000"},
    {'>', 'q', "1073741823", "000000003fffffff"},
    {'<', 'q', "1073741824", "0000004000000000"},
    {'>', 'q', "1073741824", "0000000040000000"},
    {'<', 'q', "3074457345618258602", "aaaaaaaaaaaaaa2a"},
    {'>', 'q', "3074457345618258602", "2aaaaaaaaaaaaaaa"},
    {'<', 'q', "9223372036854775807", "ffffffffffffff7f"},
    {'>', 'q', "9223372036854775807", "7fffffffffffffff"},
    {'<', 'Q', "0", "0000000000000000"},
    {'>', 'Q', "0", "0000000000000000"},
    {'<', 'Q', "1", "0100000000000000"},
    {'>', 'Q', "1", "0000000000000001"},
    {'<', 'Q', "2", "0200000000000000"},
    {'>', 'Q', "2", "0000000000000002"},
    {'<', 'Q', "1073741823", "ffffff3f00000000"},
    {'>', 'Q', "1073741823", "000000003fffffff"},
    {'<', 'Q', "1073741824", "0000004000000000"},
    {'>', 'Q', "1073741824", "0000000040000000"},
    {'<', 'Q', "2147483648", "0000008000000000"},
    {'>', 'Q', "2147483648", "0000000080000000"},
    {'<', 'Q', "3221225472", "000000c000000000"},
    {'>', 'Q', "3221225472", "00000000c0000000"},
    {'<', 'Q', "6148914691236517205", "5555555555555555"},
    {'>', 'Q', "6148914691236517205", "5555555555555555"},
    {'<', 'Q', "18446744073709551615", "ffffffffffffffff"},
    {'>', 'Q', "18446744073709551615", "ffffffffffffffff"},
    {'<', 'f', "0.0", "00000000"},
    {'<', 'd', "0.0", "0000000000000000"},
    {'>', 'f', "0.0", "00000000"},
    {'>', 'd', "0.0", "0000000000000000"},
    {'<', 'f', "-0.0", "00000080"},
    {'<', 'd', "-0.0", "0000000000000080"},
    {'>', 'f', "-0.0", "80000000"},
    {'>', 'd', "-0.0", "8000000000000000"},
    {'<', 'f', "1.5", "0000c03f"},
    {'<', 'd', "1.5", "000000000000f83f"},
    {'>', 'f', "1.5", "3fc00000"},
    {'>', 'd', "1.5", "3ff8000000000000"},
    {'<', 'f', "-2.75", "000030c0"},
    {'<', 'd', "-2.75", "00000000000006c0"},
    {'>', 'f', "-2.75", "c0300000"},
    {'>', 'd', "-2.75", "c006000000000000"},
    {'<', 'f', "3.4028234663852886e+38", "ffff7f7f"},
    {'<', 'd', "3.4028234663852886e+38", "000000e0ffffef47"},
    {'>', 'f', "3.4028234663852886e+38", "7f7fffff"},
    {'>', 'd', "3.4028234663852886e+38", "47efffffe0000000"},
    {'<', 'f', "1.0000000031710769e-30", "6042a20d"},
    {'<', 'd', "1.0000000031710769e-30", "000000004c48b439"},
    {'>', 'f', "1.0000000031710769e-30", "0da24260"},
    {'>', 'd', "1.0000000031710769e-30", "39b4484c00000000"},
    {'<', 'f', "inf", "0000807f"},
    {'<', 'd', "inf", "000000000000f07f"},
    {'>', 'f', "inf", "7f800000"},
    {'>', 'd', "inf", "7ff0000000000000"},
    {'<', 'f', "-inf", "000080ff"},
    {'<', 'd', "-inf", "000000000000f0ff"},
    {'>', 'f', "-inf", "ff800000"},
    {'>', 'd', "-inf", "fff0000000000000"},
    {'<', 'f', "62523.89453125", "e53b7447"},
    {'<', 'd', "62523.89453125", "000000a07c87ee40"},
    {'>', 'f', "62523.89453125", "47743be5"},
    {'>', 'd', "62523.89453125", "40ee877ca0000000"},
    {'<', 'f', "-900880.9375", "0ff15bc9"},
    {'<', 'd', "-900880.9375", "000000e0217e2bc1"},
    {'>', 'f', "-900880.9375", "c95bf10f"},
    {'>', 'd', "-900880.9375", "c12b7e21e0000000"},
    {'<', 'f', "-871075.0", "30aa54c9"},
    {'<', 'd', "-871075.0", "0000000046952ac1"},
    {'>', 'f', "-871075.0", "c954aa30"},
    {'>', 'd', "-871075.0", "c12a954600000000"},
    {'<', 'f', "120302.625", "50f7ea47"},
    {'<', 'd', "120302.625", "00000000ea5efd40"},
    {'>', 'f', "120302.625", "47eaf750"},
    {'>', 'd', "120302.625", "40fd5eea00000000"},
    {'<', 'e', "0.0", "0000"},
    {'>', 'e', "0.0", "0000"},
    {'<', 'e', "-0.0", "0080"},
    {'>', 'e', "-0.0", "8000"},
    {'<', 'e', "1.0", "003c"},
    {'>', 'e', "1.0", "3c00"},
    {'<', 'e', "-2.0", "00c0"},
    {'>', 'e', "-2.0", "c000"},
    {'<', 'e', "65504.0", "ff7b"},
    {'>', 'e', "65504.0", "7bff"},
    {'<', 'e', "0.333251953125", "5535"},
    {'>', 'e', "0.333251953125", "3555"},
    {'<', 'e', "6.103515625e-05", "0004"},
    {'>', 'e', "6.103515625e-05", "0400"},
    {'<', 'e', "5.960464477539063e-08", "0100"},
    {'>', 'e', "5.960464477539063e-08", "0001"},
    {'<', 'e', "1024.75", "0164"},
    {'>', 'e', "1024.75", "6401"},
    {'<', 'e', "-0.1", "66ae"},
    {'>', 'e', "-0.1", "ae66"},
};


// Adds nothing to the shared environment; it gives these tests a suite name of their own and the
// running interpreter state that object creation and exceptions rely on.
class Binary : public types::Env {};

// Float typecodes parse with strtof, so the object starts from a single-precision value even for
// 'd'. The 'd' rows therefore hold numbers a float represents exactly; a row such as 0.1 under 'd'
// would not give the bytes CPython packs from the double.
kr_obj_t value_of(const PackCase &c) {
    if (c.typecode == 'e' || c.typecode == 'f' || c.typecode == 'd') {
        return kr_obj_new_float(strtof(c.value, nullptr));
    }
    // The integer parser takes an explicit length and base 10, and yields a big int when the text
    // exceeds the small form, so the wide 'q' and 'Q' rows need no separate route.
    return kr_parse_num_integer(c.value, strlen(c.value), 10, nullptr);
}

// Each row goes through a full circle: pack, compare bytes, unpack, compare values, pack again.
// The cursor is checked after the first pack and after the unpack, because packing several fields
// in a row depends on it landing exactly one field further on.
TEST_F(Binary, PacksLikeCPythonStruct) {
    for (const PackCase &c : kPackCases) {
        SCOPED_TRACE(testing::Message() << c.struct_type << c.typecode << " " << c.value);
        byte buf[16];
        // The filler makes a write past the field visible. The widest field is 8 bytes, so
        // buf[size] below always lies inside the 16-byte buffer and must still read 0xa5.
        std::memset(buf, 0xa5, sizeof(buf));
        byte *p = buf;
        kr_obj_t v = value_of(c);
        // The fourth argument is the fixed base and the fifth the address of the moving cursor,
        // which the call advances. Both start at the same place here, since each row is packed
        // alone.
        kr_binary_set_val(c.struct_type, c.typecode, v, buf, &p);
        size_t size = kr_binary_get_size(c.struct_type, c.typecode, nullptr);
        EXPECT_EQ(p, buf + size);
        EXPECT_EQ(hex_of(buf, size), c.hex);
        EXPECT_EQ(buf[size], 0xa5);
        p = buf;
        kr_obj_t back = kr_binary_get_val(c.struct_type, c.typecode, buf, &p);
        EXPECT_EQ(p, buf + size);
        // Half floats are left out because some rows lose precision: -0.1 packs to 0xae66, which
        // reads back as -0.0999755859375, and 1024.75 comes back as 1025. For them the second
        // packing below is the check.
        if (c.typecode != 'e') {
            EXPECT_TRUE(kr_obj_equal(back, v)) << types::printed(back);
        }
        // What was read packs to the same bytes again.
        byte again[16];
        // Only the first size bytes of this buffer are ever looked at, so it needs no filler.
        p = again;
        kr_binary_set_val(c.struct_type, c.typecode, back, again, &p);
        EXPECT_EQ(hex_of(again, size), c.hex);
    }
}

// Decodes at most 16 hex digits, the size of the 8-byte buffer, and reads one value from the
// front. The cursor is local, so its advance is dropped; tests that care about it call
// kr_binary_get_val themselves.
kr_obj_t unpack(char st, char tc, const char *hex) {
    byte buf[8];
    size_t n = strlen(hex) / 2;
    for (size_t i = 0; i < n; i++) {
        // Two digits make one byte in the order written: "003c" becomes 0x00, 0x3c, which under
        // '<' is the half float 0x3c00.
        buf[i] = (byte)std::stoul(std::string(hex + 2 * i, 2), nullptr, 16);
    }
    byte *p = buf;
    return kr_binary_get_val(st, tc, buf, &p);
}

// The value, not the typecode, decides the form: 'q' holding 5 gives a small int, while 'i'
// holding 1073741824 does not. The cases sit on both sides of the upper limit, 1073741823, and on
// the lowest small value shown, -1073741824.
TEST_F(Binary, UnpackedIntegersTakeTheirForm) {
    struct {
        char tc;
        const char *hex;
        bool small;
        const char *text;
    } cases[] = {{'I', "ffffffff", false, "4294967295"}, {'I', "ffffff3f", true, "1073741823"},
                 {'i', "000000c0", true, "-1073741824"}, {'i', "00000040", false, "1073741824"},
                 {'q', "0000008000000000", false, "2147483648"}, {'q', "0500000000000000", true, "5"},
                 {'Q', "ffffffffffffffff", false, "18446744073709551615"}, {'b', "80", true, "-128"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        kr_obj_t v = unpack('<', c.tc, c.hex);
        // The form needs a check of its own, since a big int holding 5 would print the same text
        // as a small one.
        EXPECT_EQ(kr_obj_is_small_int(v), c.small);
        EXPECT_EQ(types::printed(v), c.text);
    }
}

// Bundles the arguments of one packing call, because rt::catch_exc hands its callback a single
// void pointer. The buffer belongs to the caller, who can still inspect it after the exception.
struct PackArgs {
    char st, tc;
    kr_obj_t v;
    byte *buf;
};
void pack_one(void *p) {
    PackArgs *a = (PackArgs *)p;
    byte *ptr = a->buf;
    kr_binary_set_val(a->st, a->tc, a->v, a->buf, &ptr);
}

// Signed fields report a negative that is too low by its width, unsigned fields report the sign
// instead. Values of the wrong type raise TypeError, with a message naming both the source and the
// wanted type.
TEST_F(Binary, ValuesThatDoNotFitAreRefusedBeforeWriting) {
    // 2 to the 64th is the first value past 'Q', and its low 64 bits are all zero. Likewise
    // -4294967296 has 32 zero low bits. Plain truncation would store a harmless-looking 0 in 'Q'
    // or 'i', so these values show that the range check looks at the whole number.
    kr_obj_t two64 = kr_parse_num_integer("18446744073709551616", 20, 10, nullptr);
    kr_obj_t neg_big = kr_parse_num_integer("-4294967296", 11, 10, nullptr);
    struct {
        char tc;
        kr_obj_t v;
        const kr_obj_type_t *type;
        const char *msg;
    } cases[] = {
        {'B', KR_OBJ_NEW_SMALL_INT(256), &kr_type_OverflowError, "value would overflow a 1 byte buffer"},
        {'B', KR_OBJ_NEW_SMALL_INT(-1), &kr_type_OverflowError, "can't convert negative int to unsigned"},
        {'h', KR_OBJ_NEW_SMALL_INT(32768), &kr_type_OverflowError, "value would overflow a 2 byte buffer"},
        {'b', KR_OBJ_NEW_SMALL_INT(-129), &kr_type_OverflowError, "value would overflow a 1 byte buffer"},
        {'I', KR_OBJ_NEW_SMALL_INT(-5), &kr_type_OverflowError, "can't convert negative int to unsigned"},
        {'Q', two64, &kr_type_OverflowError, "value would overflow a 8 byte buffer"},
        {'Q', neg_big, &kr_type_OverflowError, "can't convert negative int to unsigned"},
        {'i', neg_big, &kr_type_OverflowError, "value would overflow a 4 byte buffer"},
        {'b', kr_obj_new_float(1.5f), &kr_type_TypeError, "can't convert float to int"},
        {'f', kr_obj_new_str_via_qstr("x", 1), &kr_type_TypeError, "can't convert str to float"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.msg);
        // The buffer is refilled for every case, so a stray write in one cannot hide or fake a
        // failure in the next.
        byte buf[8];
        std::memset(buf, 0xa5, sizeof(buf));
        PackArgs a = {'<', c.tc, c.v, buf};
        kr_obj_t exc = rt::catch_exc(pack_one, &a);
        EXPECT_EQ(rt::type_of(exc), c.type);
        EXPECT_EQ(rt::message_of(exc), c.msg);
        // All eight bytes must keep the filler, which shows the refusal came before the first
        // store rather than halfway through.
        EXPECT_EQ(hex_of(buf, 8), "a5a5a5a5a5a5a5a5");
    }
    // Machine ints fill 4- and 8-byte fields whatever their value, sign-extended.
    byte buf[8];
    byte *p = buf;
    // The upper bytes must repeat the sign: a 32-bit -1 widened with zeros would give
    // 00000000ffffffff instead.
    kr_binary_set_val('>', 'q', KR_OBJ_NEW_SMALL_INT(-1), buf, &p);
    EXPECT_EQ(hex_of(buf, 8), "ffffffffffffffff");
}

// Expects two characters, byte order then typecode. The size is dropped because the caller only
// wants the exception.
void size_of(void *p) {
    const char *pair = (const char *)p;
    kr_binary_get_size(pair[0], pair[1], nullptr);
}

TEST_F(Binary, TypecodeTableAndNativeAlignment) {
    size_t align = 0;
    // The typecode here is the number 1, not the digit '1'. It is one byte wide and accepted under
    // '@', while the list below expects it to be refused under '<'.
    EXPECT_EQ(kr_binary_get_size('@', 1, &align), 1u);
    EXPECT_EQ(align, 1u);
    EXPECT_EQ(kr_binary_get_size('@', 'q', &align), 8u);
    // Eight-byte types align to 4, not 8, under '@', so a 'q' or 'd' may start at offset 4.
    EXPECT_EQ(align, 4u);
    EXPECT_EQ(kr_binary_get_size('@', 'd', &align), 8u);
    EXPECT_EQ(align, 4u);
    EXPECT_EQ(kr_binary_get_size('<', 'd', &align), 8u);
    EXPECT_EQ(align, 1u);
    EXPECT_EQ(kr_binary_get_size('@', 'e', &align), 2u);
    // 'i' packs under '<', so "=i" and "!i" fail because of their order character; the rest fail
    // because of the typecode. Both kinds raise the same ValueError.
    for (const char *pair : {"<\x01", "=i", "!i", "@O", "@P", "<s", "@?", "@n"}) {
        kr_obj_t exc = rt::catch_exc(size_of, (void *)pair);
        EXPECT_EQ(rt::type_of(exc), &kr_type_ValueError) << pair;
        EXPECT_EQ(rt::message_of(exc), "bad typecode");
    }
    // Under '@' each value starts at a multiple of its alignment from the base.
    struct {
        // The second value follows a one-byte 'b', so its offset is 1 rounded up to its own
        // alignment: 4 for 'i', 'd' and 'q', 2 for 'h', and still 1 for 'b'.
        char second;
        size_t offset;
    } layouts[] = {{'i', 4}, {'d', 4}, {'h', 2}, {'q', 4}, {'b', 1}};
    for (const auto &l : layouts) {
        byte buf[16] = {};
        byte *p = buf;
        kr_binary_set_val('@', 'b', KR_OBJ_NEW_SMALL_INT(7), buf, &p);
        // The cursor stands at 1 and must first skip the padding, then advance by the field size.
        // For 'd' the small int is converted to a double on the way.
        kr_binary_set_val('@', l.second, KR_OBJ_NEW_SMALL_INT(1), buf, &p);
        EXPECT_EQ(p, buf + l.offset + kr_binary_get_size('@', l.second, nullptr)) << l.second;
        // Picks the last padding byte, for example index 3 for 'i' and 1 for 'h'. With 'b' there
        // is no padding, so the index becomes 1, the value itself, and the expected byte is 1.
        EXPECT_EQ(buf[l.offset - 1 + (l.second == 'b')], l.second == 'b' ? 1 : 0);  // padding stays zero
        p = buf;
        kr_binary_get_val('@', 'b', buf, &p);
        // Reading has to skip the same padding as writing did, so the first 'b' is read just to
        // move the cursor. The comparison is numeric, which lets the double 1.0 match the integer
        // 1.
        EXPECT_TRUE(kr_obj_equal(kr_binary_get_val('@', l.second, buf, &p), KR_OBJ_NEW_SMALL_INT(1)));
        // Without alignment the items follow each other.
        p = buf;
        kr_binary_set_val('<', 'b', KR_OBJ_NEW_SMALL_INT(7), buf, &p);
        EXPECT_EQ(p, buf + 1);
    }
    // 'd' under '>' is the big-endian double.
    byte buf[8];
    byte *p = buf;
    kr_binary_set_val('>', 'd', kr_obj_new_float(1.5f), buf, &p);
    EXPECT_EQ(hex_of(buf, 8), "3ff8000000000000");
}

// Packs little-endian and joins the two bytes by shifting, so the result does not depend on the
// host's byte order: 00 3c gives 0x3c00.
uint16_t half_of(float f) {
    byte buf[2];
    byte *p = buf;
    kr_binary_set_val('<', 'e', kr_obj_new_float(f), buf, &p);
    return (uint16_t)(buf[0] | buf[1] << 8);
}

TEST_F(Binary, HalfFloatsRoundAtTheirEdges) {
    struct {
        float f;
        uint16_t half;
    } cases[] = {{1.0f, 0x3c00},         {65504.0f, 0x7bff},        {65520.0f, 0x7c00},  {131072.0f, 0x7c00},
                 {2047.99f, 0x6800},     {0x1p-15f, 0x0200},        {0x1p-24f, 0x0001},  {0x1p-25f, 0x0001},
                 {0x1p-26f, 0x0000},     {-0.0f, 0x8000},           {1e-40f, 0x0000},    {NAN, 0x7e00},
                 {-INFINITY, 0xfc00},    {0x1.002p0f, 0x3c01}};
    for (const auto &c : cases) {
        // Comparing bit patterns lets NaN match and tells -0.0 from 0.0, which float comparison
        // could not do.
        EXPECT_EQ(half_of(c.f), c.half) << c.f;
    }
    EXPECT_EQ(kr_obj_float_get(unpack('<', 'e', "003c")), 1.0f);
    EXPECT_EQ(kr_obj_float_get(unpack('<', 'e', "007c")), INFINITY);
    EXPECT_EQ(kr_obj_float_get(unpack('<', 'e', "0100")), 0x1p-24f);
    // 0x83ff is the sign bit with a mantissa of 1023 and exponent 0, so its value is -1023 times 2
    // to the -24th.
    EXPECT_EQ(kr_obj_float_get(unpack('>', 'e', "83ff")), -0x1.ff8p-15f);  // the largest subnormal
}

struct ElemArgs {
    char tc;
    void *p;
    kr_obj_t v;
};
// The index is fixed at 1 so the refused value aims at the same element the test has just filled.
void store_elem(void *p) {
    ElemArgs *a = (ElemArgs *)p;
    kr_binary_set_val_array(a->tc, a->p, 1, a->v);
}

// The index counts elements, not bytes, and there is no byte-order argument: elements are stored
// as the host lays them out, which is why the test can read them back through typed pointers.
TEST_F(Binary, NativeArrayElements) {
    // The alignment is needed because the memory is read through 64-bit integer and double
    // pointers below.
    alignas(8) byte mem[32];
    struct {
        char tc;
        kr_int_t ok, bad;
    } ranges[] = {{'b', -128, 128}, {'B', 255, 256}, {1, 255, -1}, {'h', -32768, 32768},
                  {'H', 65535, -1}, {'I', 0x7fffffff, -1}, {'Q', 12345, -1}};
    for (const auto &r : ranges) {
        SCOPED_TRACE(r.tc);
        std::memset(mem, 0x5a, sizeof(mem));
        kr_binary_set_val_array(r.tc, mem, 1, kr_obj_new_int(r.ok));
        EXPECT_TRUE(kr_obj_equal(kr_binary_get_val_array(r.tc, mem, 1), kr_obj_new_int(r.ok)));
        // The snapshot is taken after the good store, so the later comparison covers the element
        // and its neighbours alike.
        byte before[32];
        std::memcpy(before, mem, sizeof(mem));
        ElemArgs a = {r.tc, mem, kr_obj_new_int(r.bad)};
        kr_obj_t exc = rt::catch_exc(store_elem, &a);
        EXPECT_EQ(rt::type_of(exc), &kr_type_OverflowError);
        // Array stores use one message for both directions: -1 into 'H' reads the same as 256 into
        // 'B', unlike the packing calls above, which tell the sign from the width.
        EXPECT_EQ(rt::message_of(exc), "integer out of range");
        EXPECT_EQ(std::memcmp(before, mem, sizeof(mem)), 0);
    }
    kr_binary_set_val_array('i', mem, 2, KR_OBJ_NEW_SMALL_INT(-5));
    EXPECT_EQ(((int32_t *)mem)[2], -5);
    // This value lies below the small int range, so it arrives as a big int and covers that route
    // into a 4-byte element.
    kr_obj_t min32 = kr_parse_num_integer("-2147483648", 11, 10, nullptr);
    kr_binary_set_val_array('i', mem, 2, min32);
    EXPECT_EQ(((int32_t *)mem)[2], INT32_MIN);
    EXPECT_TRUE(kr_obj_equal(kr_binary_get_val_array('i', mem, 2), min32));
    // 'q' and 'Q' always read as big-int objects.
    kr_binary_set_val_array('q', mem, 1, KR_OBJ_NEW_SMALL_INT(5));
    kr_obj_t five = kr_binary_get_val_array('q', mem, 1);
    // kr_binary_get_val gives a small int for the same 'q' value, so code that handles array
    // elements cannot assume the small form even for 5.
    EXPECT_FALSE(kr_obj_is_small_int(five));
    EXPECT_TRUE(kr_obj_equal(five, KR_OBJ_NEW_SMALL_INT(5)));
    // 2 to the 40th has all its low 32 bits clear, so a store that dropped the upper half would
    // leave 0.
    kr_obj_t two40 = kr_parse_num_integer("1099511627776", 13, 10, nullptr);
    kr_binary_set_val_array('Q', mem, 1, two40);
    EXPECT_EQ(((uint64_t *)mem)[1], 1ull << 40);
    kr_binary_set_val_array('I', mem, 0, kr_parse_num_integer("4294967295", 10, 10, nullptr));
    // The top bit is set, so a signed read would print -1.
    EXPECT_EQ(types::printed(kr_binary_get_val_array('I', mem, 0)), "4294967295");
    kr_binary_set_val_array('f', mem, 1, KR_OBJ_NEW_SMALL_INT(3));
    EXPECT_EQ(((float *)mem)[1], 3.0f);
    kr_binary_set_val_array('d', mem, 1, kr_obj_new_float(0.5f));
    EXPECT_EQ(((double *)mem)[1], 0.5);
    EXPECT_EQ(kr_obj_float_get(kr_binary_get_val_array('d', mem, 1)), 0.5f);
    // Binary16 elements have no element conversion: reads give 0, small ints store nothing.
    std::memset(mem, 0x11, sizeof(mem));
    kr_binary_set_val_array('e', mem, 1, KR_OBJ_NEW_SMALL_INT(9));
    EXPECT_EQ(mem[2], 0x11);
    EXPECT_EQ(kr_binary_get_val_array('e', mem, 1), KR_OBJ_NEW_SMALL_INT(0));
}

// The arguments of kr_binary_get_int are size, signedness, big-endian flag and bytes. The bytes ff
// 7f are 0x7fff read little-endian, positive either way, but 0xff7f read big-endian, which is -129
// when signed.
TEST_F(Binary, IntegerByteOrder) {
    const byte ff7f[] = {0xff, 0x7f}, ffff[] = {0xff, 0xff}, ones[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(kr_binary_get_int(2, true, false, ff7f), 32767);
    EXPECT_EQ(kr_binary_get_int(2, false, false, ff7f), 32767);
    EXPECT_EQ(kr_binary_get_int(2, true, true, ff7f), -129);
    EXPECT_EQ(kr_binary_get_int(2, true, false, ffff), -1);
    EXPECT_EQ(kr_binary_get_int(2, false, false, ffff), 65535);
    EXPECT_EQ(kr_binary_get_int(8, true, true, ones), -1);
    byte buf[8];
    // The value is passed as unsigned, yet the bytes beyond the fourth must still come out as ff,
    // not zero.
    kr_binary_set_int(8, buf, 4, (kr_uint_t)-1, true);
    EXPECT_EQ(hex_of(buf, 8), "ffffffffffffffff");
    // The buffer still holds ff from the call above, so the leading zeros prove that the extra
    // bytes are really written.
    kr_binary_set_int(6, buf, 4, 1, true);
    EXPECT_EQ(hex_of(buf, 6), "000000000001");
    kr_binary_set_int(6, buf, 4, 1, false);
    EXPECT_EQ(hex_of(buf, 6), "010000000000");
    // 258 is 0x0102. A one-byte field keeps the low byte, 02, even in big-endian order, and no
    // error is raised: range checks belong to the callers of this primitive.
    kr_binary_set_int(1, buf, 4, 258, true);
    EXPECT_EQ(hex_of(buf, 1), "02");
    kr_binary_set_int(2, buf, 4, 258, false);
    EXPECT_EQ(hex_of(buf, 2), "0201");
    kr_binary_set_int(2, buf, 4, 258, true);
    EXPECT_EQ(hex_of(buf, 2), "0102");
}

}  // namespace
