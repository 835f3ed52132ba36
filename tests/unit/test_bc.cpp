// Function-data codec: varints, signature, size field, line-number table,
// jump offsets, the opcode list and whole-prelude decoding, against the
// format's worked examples.

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "bc_disasm.h"
#include "py/bc.h"
#include "py/obj.h"

using Bytes = std::vector<uint8_t>;

namespace {

// Pins the byte format of compiled functions from its smallest parts upwards: variable-length
// integers, then the signature, size field, line table and jump offsets, then opcode properties,
// and last a complete function that uses these parts together. Most tests walk a table of values
// with their exact bytes, encode the value and compare, then decode and expect the value back.
// Decoders that advance a pointer are also checked for where they stop, because fields lie back to
// back and a wrong length would shift everything after it. The tests share no state and need no
// heap fixture.
struct UintCase {
    kr_uint_t value;
    Bytes bytes;
};

TEST(BcVarint, UnsignedGoldenAndRoundTrip) {
    // Seven bits go in a byte, highest group first, and the top bit marks that more follow. 300 is
    // 2 * 128 + 44, so it becomes 0x82, 0x2C. The largest 32-bit value needs five bytes, the first
    // carrying just four value bits.
    const UintCase cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {300, {0x82, 0x2C}},
        {16384, {0x81, 0x80, 0x00}},
        {4294967295u, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto &c : cases) {
        uint8_t buf[KR_ENCODE_UINT_MAX_BYTES + 1] = {};
        size_t n = kr_encode_uint_to(buf, c.value);
        EXPECT_EQ(Bytes(buf, buf + n), c.bytes) << c.value;
        EXPECT_EQ(kr_encode_uint_len(c.value), c.bytes.size());
        const uint8_t *p = c.bytes.data();
        EXPECT_EQ(kr_decode_uint(&p), c.value);
        EXPECT_EQ(p, c.bytes.data() + c.bytes.size());
        EXPECT_EQ(kr_decode_uint_value(c.bytes.data()), c.value);
        EXPECT_EQ(kr_decode_uint_skip(c.bytes.data()), c.bytes.data() + c.bytes.size());
    }
}

// The allocator gets the exact length first; a null place writes nothing.
TEST(BcVarint, EncodeThroughAllocator) {
    // The 0xEE filling makes a stray write visible, and clearing give turns the callback into an
    // allocator that has no room.
    struct Sink {
        uint8_t buf[8];
        size_t asked;
        bool give;
    } sink = {{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, 0, true};
    auto alloc = [](void *env, size_t n) -> uint8_t * {
        Sink *s = (Sink *)env;
        s->asked = n;
        return s->give ? s->buf : nullptr;
    };
    kr_encode_uint(&sink, alloc, 300);
    EXPECT_EQ(sink.asked, 2u);
    // The third byte must still be 0xEE, so no more than the two requested bytes were written.
    EXPECT_EQ(Bytes(sink.buf, sink.buf + 3), (Bytes{0x82, 0x2C, 0xEE}));
    sink.give = false;
    // The first encoding left 0x82 here, so the marker is put back before checking that a null
    // place stays unwritten.
    sink.buf[0] = 0xEE;
    kr_encode_uint(&sink, alloc, 5);
    EXPECT_EQ(sink.asked, 1u);
    EXPECT_EQ(sink.buf[0], 0xEE);
}

struct SintCase {
    kr_int_t value;
    Bytes bytes;
};

TEST(BcVarint, SignedGoldenAndRoundTrip) {
    // Bit 6 of the first byte is the sign. 63 fits in one byte, but 64 has that bit set and would
    // read as negative, so an empty leading group makes it 0x80, 0x40. In the same way -65 is -1 *
    // 128 + 63, giving 0xFF, 0x3F.
    const SintCase cases[] = {
        {48, {0x30}},        {63, {0x3F}},        {64, {0x80, 0x40}},   {100, {0x80, 0x64}},
        {1000, {0x87, 0x68}}, {-17, {0x6F}},      {-64, {0x40}},        {-65, {0xFF, 0x3F}},
        {-1000, {0xF8, 0x18}}, {0, {0x00}},       {-1, {0x7F}},
        {1073741823, {0x83, 0xFF, 0xFF, 0xFF, 0x7F}},
        {-1073741824, {0xFC, 0x80, 0x80, 0x80, 0x00}},
    };
    for (const auto &c : cases) {
        uint8_t buf[KR_ENCODE_UINT_MAX_BYTES] = {};
        size_t n = kr_encode_sint_to(buf, c.value);
        EXPECT_EQ(Bytes(buf, buf + n), c.bytes) << c.value;
        const uint8_t *p = c.bytes.data();
        EXPECT_EQ(kr_decode_sint(&p), c.value);
        EXPECT_EQ(p, c.bytes.data() + c.bytes.size());
    }
    // Every width boundary of the small-integer range reads back.
    for (int shift = 0; shift <= 30; ++shift) {
        // The shift ends at 30 because 1 << 31 does not fit a 32-bit int. Values beyond the
        // small-integer limits are skipped below.
        for (kr_int_t v : {(kr_int_t)(1 << shift) - 1, (kr_int_t)(1 << shift), -(kr_int_t)(1 << shift),
                           -(kr_int_t)(1 << shift) - 1}) {
            if (v < KR_SMALL_INT_MIN || v > KR_SMALL_INT_MAX) {
                continue;
            }
            uint8_t buf[KR_ENCODE_UINT_MAX_BYTES];
            size_t n = kr_encode_sint_to(buf, v);
            ASSERT_LE(n, 5u);
            const uint8_t *p = buf;
            EXPECT_EQ(kr_decode_sint(&p), v);
            EXPECT_EQ((size_t)(p - buf), n);
        }
    }
}

struct SigCase {
    kr_bc_signature_t sig;
    Bytes bytes;
};

TEST(BcPrelude, SignatureGoldenAndRoundTrip) {
    // The first byte holds four bits of n_state - 1, one of n_exc_stack and two of n_pos_args;
    // later bytes add higher bits of these and one bit each of the flags and the other two counts.
    // For n_state 9 with 5 positional arguments, 0xC1 carries 8 and the low part 1, and 0x04 adds
    // the missing 4.
    const SigCase cases[] = {
        {{1, 0, 0, 0, 0, 0}, {0x00}},
        {{2, 0, 0, 0, 0, 0}, {0x08}},
        {{9, 0, 0, 5, 0, 0}, {0xC1, 0x04}},
        {{4, 1, 0x01, 1, 0, 0}, {0x9D, 0x40}},
        {{20, 2, 0x11, 2, 1, 1}, {0x9A, 0xDB, 0x80, 0x80, 0x80, 0x40}},
        {{300, 3, 0x0C, 3, 2, 2}, {0xDF, 0xA2, 0x89, 0xD0, 0x40}},
    };
    for (const auto &c : cases) {
        uint8_t buf[KR_BC_SIGNATURE_MAX_BYTES];
        size_t n = kr_bc_encode_signature(buf, &c.sig);
        EXPECT_EQ(Bytes(buf, buf + n), c.bytes) << c.sig.n_state;
        kr_bc_signature_t back;
        EXPECT_EQ(kr_bc_decode_signature(c.bytes.data(), &back), c.bytes.data() + c.bytes.size());
        EXPECT_EQ(back.n_state, c.sig.n_state);
        EXPECT_EQ(back.n_exc_stack, c.sig.n_exc_stack);
        EXPECT_EQ(back.scope_flags, c.sig.scope_flags);
        EXPECT_EQ(back.n_pos_args, c.sig.n_pos_args);
        EXPECT_EQ(back.n_kwonly_args, c.sig.n_kwonly_args);
        EXPECT_EQ(back.n_def_pos_args, c.sig.n_def_pos_args);
    }
    // The largest counts fit the declared maximum and read back.
    kr_bc_signature_t big = {65536, 65535, 0x1F, 65535, 65535, 65535};
    uint8_t buf[KR_BC_SIGNATURE_MAX_BYTES];
    size_t n = kr_bc_encode_signature(buf, &big);
    EXPECT_LE(n, (size_t)KR_BC_SIGNATURE_MAX_BYTES);
    kr_bc_signature_t back;
    EXPECT_EQ(kr_bc_decode_signature(buf, &back), buf + n);
    EXPECT_EQ(back.n_state, 65536u);
    EXPECT_EQ(back.n_exc_stack, 65535u);
    EXPECT_EQ(back.scope_flags, 0x1Fu);
    EXPECT_EQ(back.n_pos_args, 65535u);
    EXPECT_EQ(back.n_kwonly_args, 65535u);
    EXPECT_EQ(back.n_def_pos_args, 65535u);
}

// Only the five stored flag bits are written; an async function has six bytes at least.
TEST(BcPrelude, SignatureFlags) {
    // Each byte after the first carries one flag bit, lowest first, so flag 0x10 needs five of
    // them. 0x100 has no place in the format and must be gone after decoding.
    kr_bc_signature_t sig = {1, 0, 0x11 | 0x100, 0, 0, 0};
    uint8_t buf[KR_BC_SIGNATURE_MAX_BYTES];
    size_t n = kr_bc_encode_signature(buf, &sig);
    EXPECT_EQ(n, 6u);
    kr_bc_signature_t back;
    kr_bc_decode_signature(buf, &back);
    EXPECT_EQ(back.scope_flags, 0x11u);
}

TEST(BcPrelude, SizeFieldGoldenAndRoundTrip) {
    // A byte carries six bits of n_info above one bit of n_cell, low bits first. For 100 and 3,
    // the first byte 0xC9 holds 36 and 1, and 0x03 adds 64 and 2.
    struct {
        size_t n_info, n_cell;
        Bytes bytes;
    } cases[] = {
        {5, 0, {0x0A}}, {5, 1, {0x0B}}, {63, 0, {0x7E}}, {64, 0, {0x80, 0x02}}, {100, 3, {0xC9, 0x03}},
        {0, 0, {0x00}}, {65535, 255, {}},
        // The edges of the one-byte form, which decodes without the loop.
        {63, 1, {0x7F}}, {64, 1, {0x81, 0x02}}, {0, 2, {0x80, 0x01}}, {4095, 3, {0xFF, 0x7F}},
    };
    for (const auto &c : cases) {
        uint8_t buf[KR_BC_SIZE_FIELD_MAX_BYTES];
        size_t n = kr_bc_encode_size(buf, c.n_info, c.n_cell);
        // The row without bytes, 65535 and 255, is checked by reading it back only.
        if (!c.bytes.empty()) {
            EXPECT_EQ(Bytes(buf, buf + n), c.bytes) << c.n_info;
        }
        size_t info, cell;
        EXPECT_EQ(kr_bc_decode_size(buf, &info, &cell), buf + n);
        EXPECT_EQ(info, c.n_info);
        EXPECT_EQ(cell, c.n_cell);
    }
}

// All entries the encoder writes for one step of (bytes, lines).
Bytes lineinfo_step(size_t bytes, size_t lines) {
    Bytes out;
    // The encoder lowers both counts by what the entry covers, so the loop runs until the whole
    // step is written. A step of zero bytes and zero lines yields no entry.
    while (bytes != 0 || lines != 0) {
        uint8_t e[KR_BC_LINEINFO_ENTRY_MAX_BYTES];
        size_t n = kr_bc_encode_lineinfo_entry(e, &bytes, &lines);
        out.insert(out.end(), e, e + n);
    }
    return out;
}

TEST(BcLineTable, StepEncodingGolden) {
    // A one-byte entry has two bits of lines above five bits of bytes, so at most 3 and 31. A
    // two-byte entry has its top bit set and holds up to 15 bytes and 2047 lines. For 20 bytes and
    // 10 lines, 0x74 covers 20 and 3, then 0x80, 0x07 covers the other 7 lines.
    struct {
        size_t bytes, lines;
        Bytes entries;
    } cases[] = {
        {5, 1, {0x25}},
        {40, 2, {0x1F, 0x49}},
        {3, 10, {0x83, 0x0A}},
        {20, 10, {0x74, 0x80, 0x07}},
        {0, 3000, {0xF0, 0xFF, 0xB0, 0xB9}},
        {100, 1, {0x1F, 0x1F, 0x1F, 0x27}},
        {4, 999, {0xB4, 0xE7}},
        {0, 10, {0x80, 0x0A}},
        {10, 6, {0x6A, 0x60}},  // six lines over few bytes: two short entries
        {0, 1, {0x20}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(lineinfo_step(c.bytes, c.lines), c.entries) << c.bytes << "," << c.lines;
    }
}

TEST(BcLineTable, LookupWalk) {
    // Offsets 0..4 line 1, 5..44 line 2 (31 + 9 bytes), then 11 lines on.
    Bytes table = {0x25, 0x1F, 0x09, 0x80, 0x0B};
    const uint8_t *b = table.data(), *e = b + table.size();
    EXPECT_EQ(kr_bytecode_get_source_line(b, e, 0), 1u);
    EXPECT_EQ(kr_bytecode_get_source_line(b, e, 4), 1u);
    EXPECT_EQ(kr_bytecode_get_source_line(b, e, 5), 2u);  // exactly B bytes on: the next line
    EXPECT_EQ(kr_bytecode_get_source_line(b, e, 44), 2u);
    EXPECT_EQ(kr_bytecode_get_source_line(b, e, 45), 13u);
    EXPECT_EQ(kr_bytecode_get_source_line(b, e, 1000), 13u);
    EXPECT_EQ(kr_bytecode_get_source_line(b, b, 7), 1u);  // empty table
    // Starts at the two-byte entry, which must be consumed whole.
    const uint8_t *p = table.data() + 3;
    size_t bc, line;
    kr_bytecode_decode_lineinfo(&p, &bc, &line);
    EXPECT_EQ(bc, 0u);
    EXPECT_EQ(line, 11u);
    EXPECT_EQ(p, e);
}

TEST(BcJump, OffsetFormsGolden) {
    // The stored number counts from the end of the field, while d counts from two bytes past the
    // opcode, so the two-byte form stores d - 1. Signed forms add a bias of 0x40 or 0x4000: for d
    // = 64, 63 + 0x4000 gives 0xBF, 0x80 with the low seven bits first. This shift by one is why
    // the signed range is -16383 to 16384.
    struct {
        uint8_t op;
        long d;
        Bytes field;
        bool overflow;
    } cases[] = {
        {KR_BC_JUMP, 0, {0x40}, false},
        {KR_BC_JUMP, 63, {0x7F}, false},
        {KR_BC_JUMP, 64, {0xBF, 0x80}, false},
        {KR_BC_JUMP, -64, {0x00}, false},
        {KR_BC_JUMP, -65, {0xBE, 0x7F}, false},
        {KR_BC_JUMP, 16384, {0xFF, 0xFF}, false},
        {KR_BC_JUMP, 16385, {}, true},
        {KR_BC_JUMP, -16383, {0x80, 0x00}, false},
        {KR_BC_JUMP, -16384, {}, true},
        {KR_BC_FOR_ITER, 127, {0x7F}, false},
        {KR_BC_FOR_ITER, 128, {0xFF, 0x00}, false},
        {KR_BC_FOR_ITER, 32768, {0xFF, 0xFF}, false},
        {KR_BC_FOR_ITER, 32769, {}, true},
        {KR_BC_FOR_ITER, -1, {}, true},
    };
    for (const auto &c : cases) {
        uint8_t insn[4] = {c.op, 0, 0, 0};
        bool overflow = false;
        size_t n = kr_bc_encode_jump_offset(insn + 1, kr_bc_opcode_is_signed_jump(c.op), c.d, &overflow);
        EXPECT_EQ(overflow, c.overflow) << (int)c.op << " " << c.d;
        // A distance that does not fit has no field to compare or decode.
        if (c.overflow) {
            continue;
        }
        EXPECT_EQ(Bytes(insn + 1, insn + 1 + n), c.field) << (int)c.op << " " << c.d;
        // Both forms land on the same place: two bytes past the opcode, plus d.
        kr_bc_insn_t decoded;
        ASSERT_TRUE(kr_bc_decode_insn(insn, &decoded));
        EXPECT_EQ(decoded.len, 1 + n);
        EXPECT_EQ(decoded.jump_target - insn, 2 + c.d);
    }
}

// The unwind byte follows the offset field; the offset counts from it.
TEST(BcJump, UnwindJumpExtraByte) {
    // 0x45 less the bias 0x40 is 5, counted from the unwind byte at offset 2, so the target is
    // offset 7. The array is longer than the instruction so that this address lies inside it.
    const uint8_t code[8] = {KR_BC_UNWIND_JUMP, 0x45, 0x81};
    kr_bc_insn_t insn;
    ASSERT_TRUE(kr_bc_decode_insn(code, &insn));
    EXPECT_EQ(insn.len, 3u);
    EXPECT_EQ(insn.extra, 0x81u);
    EXPECT_EQ(insn.jump_target, code + 2 + 5);
}

// Comparing the whole set of nameless bytes catches an opcode that is missing as well as one that
// was added. The count guards the expected list itself.
TEST(BcOpcodes, AssignedBytesMatchTheFormat) {
    std::set<int> unassigned;
    for (int b = 0; b < 256; ++b) {
        if (kr_bc_opcode_info((uint8_t)b)->name == nullptr) {
            unassigned.insert(b);
        }
    }
    std::set<int> expected;
    auto add = [&](int a, int z) {
        for (int b = a; b <= z; ++b) {
            expected.insert(b);
        }
    };
    add(0x00, 0x0F);
    add(0x1D, 0x1F);
    add(0x38, 0x3F);
    add(0x41, 0x41);
    add(0x4C, 0x4F);
    add(0x60, 0x61);
    add(0x6A, 0x6F);
    add(0xD4, 0xD6);
    add(0xFA, 0xFF);
    EXPECT_EQ(unassigned, expected);
    EXPECT_EQ(unassigned.size(), 49u);

    // Signed jumps are exactly those at or below POP_JUMP_IF_FALSE.
    for (int b = 0x40; b <= 0x4B; ++b) {
        const kr_bc_opcode_info_t *info = kr_bc_opcode_info((uint8_t)b);
        if (info->name == nullptr) {
            continue;
        }
        // The operand kind in the opcode table and the signedness test must agree, because the
        // latter chooses the bias when a jump is encoded.
        bool is_signed = info->operand == KR_BC_OPK_SLABEL || info->operand == KR_BC_OPK_SLABEL_BYTE;
        EXPECT_EQ(is_signed, kr_bc_opcode_is_signed_jump((uint8_t)b)) << info->name;
    }
    kr_bc_insn_t insn;
    const uint8_t bad[] = {0x41};
    EXPECT_FALSE(kr_bc_decode_insn(bad, &insn));
}

TEST(BcOpcodes, StackEffects) {
    // Call arguments pack positional counts in the low byte and keyword counts above it. Two
    // positional and one keyword take 2 + 2 words plus the function, and one result returns: -5 +
    // 1 = -4. A method call has one more word for self. MAKE_CLOSURE takes its cell count from
    // extra, so three cells become one closure, -2. UNPACK_EX replaces one value by 2 + 1 + 3, a
    // gain of 5.
    struct {
        uint8_t op;
        uint32_t arg, extra;
        int effect;
    } cases[] = {
        {KR_BC_CALL_FUNCTION, 2 | (1 << 8), 0, -4},
        {KR_BC_CALL_FUNCTION_VAR_KW, 2 | (1 << 8), 0, -5},
        {KR_BC_CALL_METHOD, 2 | (1 << 8), 0, -5},
        {KR_BC_CALL_METHOD_VAR_KW, 2 | (1 << 8), 0, -6},
        {KR_BC_MAKE_CLOSURE, 0, 3, -2},
        {KR_BC_MAKE_CLOSURE_DEFARGS, 0, 3, -4},
        {KR_BC_STORE_COMP, (2 << 2) | 1, 0, -2},
        {KR_BC_STORE_COMP, (2 << 2) | 2, 0, -1},
        {KR_BC_UNPACK_EX, 2 | (3 << 8), 0, 5},
        {KR_BC_BUILD_TUPLE, 3, 0, -2},
        {KR_BC_BUILD_MAP, 3, 0, 1},
        {0xBF, 0, 0, 1},
        {0xF2, 0, 0, -1},
        {0xD3, 0, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(kr_bc_opcode_stack_effect(c.op, c.arg, c.extra), c.effect) << kr_bc_opcode_info(c.op)->name;
    }
}

// The worked example "lambda x: x+1" on line 3, read back through the prelude
// reader and the disassembler (N = 5, X = 6).
TEST(BcPrelude, WholeLambdaDecodes) {
    // 0x11 gives n_state 2 + 1 and one positional argument, and 0x06 gives three info bytes and no
    // cells. Those three are the name index, the argument name and the line entry 0x40, which
    // advances two lines over zero bytes, from 1 to 3. Code therefore starts at 2 + 3 = 5.
    const uint8_t fun[] = {0x11, 0x06, 0x05, 0x06, 0x40, 0xB0, 0x81, 0xF2, 0x63};
    kr_bc_prelude_t pre;
    kr_bc_read_prelude(fun, &pre);
    EXPECT_EQ(pre.sig.n_state, 3u);
    EXPECT_EQ(pre.sig.n_pos_args, 1u);
    EXPECT_EQ(pre.n_info, 3u);
    EXPECT_EQ(pre.n_cell, 0u);
    EXPECT_EQ(pre.name_index, 5u);
    // arg_names points at names still in encoded form, so each has to be decoded when read.
    EXPECT_EQ(kr_decode_uint_value(pre.arg_names), 6u);
    EXPECT_EQ(pre.line_info, fun + 4);
    EXPECT_EQ(pre.line_info_top, fun + 5);
    EXPECT_EQ(pre.code, fun + 5);
    EXPECT_EQ(kr_bytecode_get_source_line(pre.line_info, pre.line_info_top, 0), 3u);
    // The disassembler prints the packed operand as stored: 0x81 shows as 17, which stands for the
    // constant 1.
    EXPECT_EQ(bcdis::disassemble(fun, sizeof(fun)),
              "n_state=3 n_exc=0 flags=0x0 pos=1 kwonly=0 def=0 name=5 cells=0\n"
              "0: LOAD_FAST_MULTI 0\n"
              "1: LOAD_CONST_SMALL_INT_MULTI 17\n"
              "2: BINARY_OP_MULTI 27\n"
              "3: RETURN_VALUE\n");
}

}  // namespace
