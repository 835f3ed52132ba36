// The shared byte-string methods on a bytearray subject, which the Python tests
// reach only once the bytearray class takes its methods from the shared table:
// results equal to the subject and empty results are new bytearrays; fromhex
// through a derived class builds the native base's value. Also the ASCII-prefix
// memo of str indexing when a text's block is freed and reused.
#include "types_fixture.h"
#include <cstring>

#include "py/gc.h"
#include "py/objarray.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace {

class ByteArrayMethods : public types::Env {};
using types::printed;

kr_obj_t bytearray(const std::string &s) { return kr_obj_new_bytearray(s.size(), s.data()); }
kr_obj_t bytes(const std::string &s) { return kr_obj_new_bytes((const uint8_t *)s.data(), s.size()); }

// Calls the method [name] of the shared table with [self] and the arguments.
kr_obj_t call(qstr name, kr_obj_t self, std::initializer_list<kr_obj_t> rest = {}) {
    kr_map_t *map = (kr_map_t *)&kr_obj_bytearray_locals_dict.map;
    kr_map_elem_t *e = kr_map_lookup(map, KR_OBJ_NEW_QSTR(name), KR_MAP_LOOKUP);
    EXPECT_NE(e, nullptr);
    std::vector<kr_obj_t> args{self};
    args.insert(args.end(), rest);
    return kr_call_function_n_kw(e->value, args.size(), 0, args.data());
}

std::string content(kr_obj_t o) {
    size_t len;
    const char *d = kr_obj_str_get_data_no_check(o, &len);
    return std::string(d, len);
}

TEST_F(ByteArrayMethods, UnchangedAndEmptyResultsAreNewByteArrays) {
    kr_obj_t ba = bytearray("abc");
    kr_obj_t sp = bytearray("   ");
    struct Case {
        const char *what;
        kr_obj_t result;
        const char *expect;
    } cases[] = {
        {"replace with nothing to replace", call(KR_QSTR_replace, ba, {bytes("x"), bytes("y")}), "abc"},
        {"replace count 0", call(KR_QSTR_replace, ba, {bytes("a"), bytes("y"), KR_OBJ_NEW_SMALL_INT(0)}), "abc"},
        {"replace old longer than text", call(KR_QSTR_replace, ba, {bytes("abcd"), bytes("y")}), "abc"},
        {"strip removing nothing", call(KR_QSTR_strip, ba), "abc"},
        {"strip with empty chars", call(KR_QSTR_strip, ba, {bytes("")}), "abc"},
        {"center narrower than text", call(KR_QSTR_center, ba, {KR_OBJ_NEW_SMALL_INT(2)}), "abc"},
        {"strip of spaces", call(KR_QSTR_strip, sp), ""},
        {"lstrip of spaces", call(KR_QSTR_lstrip, sp), ""},
        {"replace to empty", call(KR_QSTR_replace, ba, {bytes("abc"), bytes("")}), ""},
        {"upper", call(KR_QSTR_upper, ba), "ABC"},
        {"join", call(KR_QSTR_join, bytearray("-"), {kr_obj_new_tuple(0, nullptr)}), ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kr_obj_get_type(c.result), &kr_type_bytearray) << c.what;
        EXPECT_NE(c.result, ba) << c.what;
        EXPECT_NE(c.result, sp) << c.what;
        EXPECT_EQ(content(c.result), c.expect) << c.what;
    }
}

TEST_F(ByteArrayMethods, PartitionSlotsAreNewByteArrays) {
    kr_obj_t ba = bytearray("a-b");
    for (qstr name : {KR_QSTR_partition, KR_QSTR_rpartition}) {
        for (const char *sep : {"-", "x"}) {
            kr_obj_t t = call(name, ba, {bytes(sep)});
            size_t n;
            kr_obj_t *items;
            kr_obj_tuple_get(t, &n, &items);
            ASSERT_EQ(n, 3u);
            for (size_t i = 0; i < n; i++) {
                EXPECT_EQ(kr_obj_get_type(items[i]), &kr_type_bytearray) << sep << i;
                EXPECT_NE(items[i], ba) << sep << i;
            }
        }
    }
    // Changing a result leaves the subject alone.
    kr_obj_t t = call(KR_QSTR_partition, ba, {bytes("x")});
    size_t n;
    kr_obj_t *items;
    kr_obj_tuple_get(t, &n, &items);
    ((uint8_t *)((kr_obj_array_t *)(uintptr_t)items[0])->items)[0] = 'z';
    EXPECT_EQ(content(ba), "a-b");
}

TEST_F(ByteArrayMethods, SplitPiecesAndHexAndFind) {
    kr_obj_t pieces = call(KR_QSTR_split, bytearray("a,b"), {bytes(",")});
    EXPECT_EQ(printed(pieces), "[bytearray(b'a'), bytearray(b'b')]");
    EXPECT_EQ(printed(call(KR_QSTR_hex, bytearray("\x01\xab"))), "'01ab'");
    EXPECT_EQ(call(KR_QSTR_rfind, bytearray("abc"), {KR_OBJ_NEW_SMALL_INT(99)}), KR_OBJ_NEW_SMALL_INT(2));
    EXPECT_EQ(printed(call(KR_QSTR_decode, bytearray("\xc3\xa9"))), "'\xc3\xa9'");
}

TEST_F(ByteArrayMethods, FromhexGivesTheNativeKind) {
    kr_obj_t from_bytes = kr_obj_bytes_fromhex(KR_OBJ_FROM_PTR(&kr_type_bytes), KR_OBJ_NEW_QSTR(KR_QSTR_));
    EXPECT_EQ(kr_obj_get_type(from_bytes), &kr_type_bytes);
    kr_obj_t text = kr_obj_new_str("0a ff", 5);
    kr_obj_t ba = kr_obj_bytes_fromhex(KR_OBJ_FROM_PTR(&kr_type_bytearray), text);
    EXPECT_EQ(kr_obj_get_type(ba), &kr_type_bytearray);
    EXPECT_EQ(content(ba), "\n\xff");
}

// A freed block that comes back holding another text of the same length must
// not be indexed as the earlier (all-ASCII) text.
class StrIndexMemo : public types::Env {};

TEST_F(StrIndexMemo, ForgetsAReusedBlock) {
    std::string ascii(300, 'a');
    kr_obj_t a = kr_obj_new_str(ascii.data(), ascii.size());
    const uint8_t *block = ((kr_obj_str_t *)(uintptr_t)a)->data;
    EXPECT_EQ(printed(kr_obj_subscr(a, KR_OBJ_NEW_SMALL_INT(299), KR_OBJ_MARKER)), "'a'");
    // The block comes back (as after a collection) and a new text of the same
    // length is built in it and taken over.
    std::string other = "\xc3\xa9" + std::string(298, 'b');
    std::memcpy((void *)block, other.data(), other.size());
    vstr_t vstr = {};
    vstr.alloc = other.size() + 1;
    vstr.len = other.size();
    vstr.buf = (char *)block;
    kr_obj_t b = kr_obj_new_str_type_from_vstr(&kr_type_str, &vstr);
    ASSERT_EQ(((kr_obj_str_t *)(uintptr_t)b)->data, block);
    EXPECT_EQ(printed(kr_obj_subscr(b, KR_OBJ_NEW_SMALL_INT(1), KR_OBJ_MARKER)), "'b'");
    EXPECT_EQ(printed(kr_obj_subscr(b, KR_OBJ_NEW_SMALL_INT(0), KR_OBJ_MARKER)), "'\xc3\xa9'");
    EXPECT_EQ(printed(kr_obj_subscr(b, KR_OBJ_NEW_SMALL_INT(-298), KR_OBJ_MARKER)), "'b'");
}

}  // namespace
