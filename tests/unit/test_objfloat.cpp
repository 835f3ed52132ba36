// float: the arithmetic engine against single-precision results computed
// with CPython (every step rounded through struct, the two mantissa bits the
// object word drops accounted for), floor division and modulo signs, powers
// and their hand-over to complex, mixed int/float operands converted to single
// precision, hashing that agrees with equal ints (big ones included),
// construction, unary operators and the 64-bit count conversion.
#include "types_fixture.h"

#include <cmath>
#include <cstring>

#include "py/objdict.h"
#include "py/objlist.h"
#include "py/parsenum.h"

namespace {

float hexf(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}
// The inverse of hexf. memcpy is used because reading a float through a uint32_t pointer would
// break the aliasing rules. Bits tell 0.0 (0x00000000) from -0.0 (0x80000000), which == treats as
// equal.
uint32_t bits_of(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof(b));
    return b;
}

// One row per operand pair. The hex literals all end in the digit 0, 5, a or f, so the two lowest
// bits repeat the two above them; a new row has to keep that shape, since results are matched to
// the last bit.
struct FloatCase {
    // Rows are filled by position and every column is a float, so reordering these fields would
    // compile and silently test the wrong columns. Example: the row for -7 and 2 expects -5, -9,
    // -14, -3.5, -4 and 1. The row for -1 and infinity expects quotient -0.0 but floor quotient -1
    // and modulo infinity.
    float a, b, add, sub, mul, div, floordiv, mod;
};

// Generated with CPython, each step rounded to single precision through struct.
const FloatCase kFloatCases[] = {
    {hexf(0x40c44a0fu), hexf(0xc0113b9au), hexf(0x40775885u), hexf(0x410673efu), hexf(0xc15eb74au), hexf(0xc02cff90u), hexf(0xc0400000u), hexf(0xbf2c7ac0u)},
    {hexf(0xc0d12f9fu), hexf(0x30a8a790u), hexf(0xc0d12f9fu), hexf(0xc0d12f9fu), hexf(0xb209d02fu), hexf(0xcf9ec2e0u), hexf(0xcf9ec2e0u), hexf(0x2fa73e80u)},
    {hexf(0xb23e0b95u), hexf(0x3f225800u), hexf(0x3f225800u), hexf(0xbf225800u), hexf(0xb1f10950u), hexf(0xb295d75fu), hexf(0xbf800000u), hexf(0x3f225800u)},
    {hexf(0x3f838c1au), hexf(0x48b77265u), hexf(0x48b77285u), hexf(0xc8b77245u), hexf(0x48bc87dfu), hexf(0x363792ffu), hexf(0x00000000u), hexf(0x3f838c1au)},
    {hexf(0xc1300000u), hexf(0x3ba75cf5u), hexf(0xc12feb15u), hexf(0xc13014efu), hexf(0xbd661fd0u), hexf(0xc5069b05u), hexf(0xc506a000u), hexf(0x3ad095cau)},
    {hexf(0xc4458000u), hexf(0x36ebd84au), hexf(0xc4458000u), hexf(0xc4458000u), hexf(0xbbb5f35fu), hexf(0xccd660d0u), hexf(0xccd660d0u), hexf(0x36b5dcc0u)},
    {hexf(0x46e4bc85u), hexf(0xbd2de29fu), hexf(0x46e4bc6fu), hexf(0x46e4bc9au), hexf(0xc49b5de0u), hexf(0xc928607fu), hexf(0xc9286080u), hexf(0xbbe277c0u)},
    {hexf(0xc0b029f5u), hexf(0x4ab2b8f5u), hexf(0x4ab2b8eau), hexf(0xcab2b900u), hexf(0xcbf5f8e5u), hexf(0xb57c55cau), hexf(0xbf800000u), hexf(0x4ab2b8eau)},
    {hexf(0xc44e8000u), hexf(0xc11619e0u), hexf(0xc450d86au), hexf(0xc44c279au), hexf(0x45f227bfu), hexf(0x42b0183fu), hexf(0x42b00000u), hexf(0xbee36000u)},
    {hexf(0xb9ee2715u), hexf(0xb4f046b0u), hexf(0xb9ee6325u), hexf(0xb9edeb00u), hexf(0x2f5f8665u), hexf(0x447dbcd0u), hexf(0x447d8000u), hexf(0xb4e456e0u)},
    {hexf(0x413b8a45u), hexf(0x3b6eacd5u), hexf(0x413b9930u), hexf(0x413b7b5au), hexf(0x3d2ed92au), hexf(0x4549273au), hexf(0x45492000u), hexf(0x3ad7850fu)},
    {hexf(0x4dcfefeau), hexf(0xc1c80000u), hexf(0x4dcfefeau), hexf(0x4dcfefeau), hexf(0xd022736fu), hexf(0xcb85146fu), hexf(0xcb85146fu), hexf(0xc1200000u)},
    {hexf(0xb9c320f0u), hexf(0xafc6db3fu), hexf(0xb9c320ffu), hexf(0xb9c320e5u), hexf(0x2a179295u), hexf(0x497b3375u), hexf(0x497b3370u), hexf(0xaf11b0efu)},
    {hexf(0x44444000u), hexf(0x33dd6ec0u), hexf(0x44444000u), hexf(0x44444000u), hexf(0x38a9c025u), hexf(0x4fe2e2dfu), hexf(0x4fe2e2dfu), hexf(0x3333a280u)},
    {hexf(0xc1500000u), hexf(0xc6e49b4fu), hexf(0xc6e4b54fu), hexf(0x46e4814fu), hexf(0x48b9be30u), hexf(0x39e8ec90u), hexf(0x00000000u), hexf(0xc1500000u)},
    {hexf(0x4b424d55u), hexf(0x4371227au), hexf(0x4b424e45u), hexf(0x4b424c65u), hexf(0x4f3704fau), hexf(0x474e47c0u), hexf(0x474e4700u), hexf(0x4336442au)},
    {hexf(0x31830235u), hexf(0x4a3e1ccau), hexf(0x4a3e1ccau), hexf(0xca3e1ccau), hexf(0x3c4294bfu), hexf(0x26b06995u), hexf(0x00000000u), hexf(0x31830235u)},
    {hexf(0xcd6a270au), hexf(0xc0ceeae0u), hexf(0xcd6a270au), hexf(0xcd6a270au), hexf(0x4ebd423fu), hexf(0x4c10d900u), hexf(0x4c10d900u), hexf(0xc0347c40u)},
    {hexf(0xc3190000u), hexf(0x31b953d0u), hexf(0xc3190000u), hexf(0xc3190000u), hexf(0xb55d862fu), hexf(0xd0d3584fu), hexf(0xd0d3584fu), hexf(0x3177a320u)},
    {hexf(0x363a9490u), hexf(0xb121a790u), hexf(0x363a6c25u), hexf(0x363abcfau), hexf(0xa7eba31fu), hexf(0xc493bc8fu), hexf(0xc493c000u), hexf(0xaf8b5700u)},
    {hexf(0xc3ac0000u), hexf(0x393f0befu), hexf(0xc3abfffau), hexf(0xc3ac0005u), hexf(0xbd805c05u), hexf(0xc9e67a50u), hexf(0xc9e67a50u), hexf(0x366d0580u)},
    {hexf(0x399a84c5u), hexf(0xb4bf619fu), hexf(0x399a54efu), hexf(0x399ab49fu), hexf(0xaee707f5u), hexf(0xc44eb0dau), hexf(0xc44ec000u), hexf(0xb3b52295u)},
    {hexf(0xb7906e6fu), hexf(0x4b8dd200u), hexf(0x4b8dd200u), hexf(0xcb8dd200u), hexf(0xc3a0069au), hexf(0xab825b4fu), hexf(0xbf800000u), hexf(0x4b8dd200u)},
    {hexf(0x53487595u), hexf(0x42fa0000u), hexf(0x53487595u), hexf(0x53487595u), hexf(0x56c3c2d5u), hexf(0x4fcd4535u), hexf(0x4fcd4535u), hexf(0x42ac0000u)},
    {hexf(0xbb56ad10u), hexf(0xd157352au), hexf(0xd157352au), hexf(0x5157352au), hexf(0x4d3477efu), hexf(0x297f5e1au), hexf(0x00000000u), hexf(0xbb56ad10u)},
    {hexf(0xb90bbbbfu), hexf(0xc0086e5au), hexf(0xc008708au), hexf(0x40086c2au), hexf(0x3994eff0u), hexf(0x38831925u), hexf(0x00000000u), hexf(0xb90bbbbfu)},
    {hexf(0xb1989a7au), hexf(0x3d014f0fu), hexf(0x3d014f0fu), hexf(0xbd014f10u), hexf(0xaf1a29f0u), hexf(0xb4170f0fu), hexf(0xbf800000u), hexf(0x3d014f0fu)},
    {hexf(0x40142f15u), hexf(0x4f688d00u), hexf(0x4f688d00u), hexf(0xcf688d00u), hexf(0x50069c4au), hexf(0x30232040u), hexf(0x00000000u), hexf(0x40142f15u)},
    {hexf(0xbbf39a20u), hexf(0xca1329aau), hexf(0xca1329aau), hexf(0x4a1329aau), hexf(0x468c0925u), hexf(0x3153e1aau), hexf(0x00000000u), hexf(0xbbf39a20u)},
    {hexf(0x4690f1cau), hexf(0xcefb4bafu), hexf(0xcefb4b1fu), hexf(0x4efb4c40u), hexf(0xd60e47eau), hexf(0xb713a86fu), hexf(0xbf800000u), hexf(0xcefb4b1fu)},
    {hexf(0xba2ba105u), hexf(0x40e111b5u), hexf(0x40e10c5au), hexf(0xc0e11710u), hexf(0xbb96e465u), hexf(0xb8c33735u), hexf(0xbf800000u), hexf(0x40e10c5au)},
    {hexf(0x444d4000u), hexf(0xc432402fu), hexf(0x42d7fe8au), hexf(0x44bfc01au), hexf(0xc90ee9f5u), hexf(0xbf93634fu), hexf(0xc0000000u), hexf(0xc417405fu)},
    {hexf(0xd07119d0u), hexf(0xbddf9760u), hexf(0xd07119d0u), hexf(0xd07119d0u), hexf(0x4ed2940fu), hexf(0x520a0610u), hexf(0x520a0610u), hexf(0xbcbfb000u)},
    {hexf(0x465c5655u), hexf(0xc625e31fu), hexf(0x4559ccdau), hexf(0x46c11cbau), hexf(0xcd0ec720u), hexf(0xbfaa039fu), hexf(0xc0000000u), hexf(0xc5dedfd0u)},
    {hexf(0xb3728ff0u), hexf(0x447bc4f5u), hexf(0x447bc4f5u), hexf(0xc47bc4f5u), hexf(0xb86e8dbfu), hexf(0xae76a360u), hexf(0xbf800000u), hexf(0x447bc4f5u)},
    {hexf(0x4e40b60au), hexf(0x3fc207e0u), hexf(0x4e40b60au), hexf(0x4e40b60au), hexf(0x4e920fe0u), hexf(0x4dfe4245u), hexf(0x4dfe4245u), hexf(0x3f6db1c0u)},
    {hexf(0xcb28ae8fu), hexf(0x3e7b0d60u), hexf(0xcb28ae8fu), hexf(0xcb28ae8fu), hexf(0xca256bf5u), hexf(0xcc2c019au), hexf(0xcc2c019au), hexf(0x3d879380u)},
    {hexf(0x2f6f3dbfu), hexf(0x3ada7100u), hexf(0x3ada7100u), hexf(0xbada70ffu), hexf(0x2acc242fu), hexf(0x340c3025u), hexf(0x00000000u), hexf(0x2f6f3dbfu)},
    {hexf(0xc0204305u), hexf(0x315d8affu), hexf(0xc0204305u), hexf(0xc0204305u), hexf(0xb20ab0dfu), hexf(0xce39300au), hexf(0xce39300au), hexf(0x30da10ffu)},
    {hexf(0xbe66033fu), hexf(0xc43bc000u), hexf(0xc43bce60u), hexf(0x443bb1a0u), hexf(0x4328b0e0u), hexf(0x399cd01au), hexf(0x00000000u), hexf(0xbe66033fu)},
    {hexf(0xbb5d2f70u), hexf(0xc410c000u), hexf(0xc410c035u), hexf(0x4410bfcau), hexf(0x3ffa2125u), hexf(0x36c3972au), hexf(0x00000000u), hexf(0xbb5d2f70u)},
    {hexf(0x3e33190au), hexf(0xbe27096au), hexf(0x3c40fa00u), hexf(0x3ead113au), hexf(0xbce9b7d5u), hexf(0xbf893e0au), hexf(0xc0000000u), hexf(0xbe1af9cau)},
    {hexf(0xab0ecef0u), hexf(0xb94d65e0u), hexf(0xb94d65e0u), hexf(0x394d65e0u), hexf(0x24e52915u), hexf(0x3131fda0u), hexf(0x00000000u), hexf(0xab0ecef0u)},
    {hexf(0xc4084000u), hexf(0x372349e0u), hexf(0xc4084000u), hexf(0xc4084000u), hexf(0xbbadd020u), hexf(0xcc559c0fu), hexf(0xcc559c0fu), hexf(0x363f6800u)},
    {hexf(0xc2eaa870u), hexf(0x3f641f0fu), hexf(0xc2e8e030u), hexf(0xc2ec70afu), hexf(0xc2d11a7fu), hexf(0xc303aaf0u), hexf(0xc3040000u), hexf(0x3e97977au)},
    {hexf(0x30260830u), hexf(0xc08b0dd0u), hexf(0xc08b0dd0u), hexf(0x408b0dd0u), hexf(0xb1345ecfu), hexf(0xaf18d55fu), hexf(0xbf800000u), hexf(0xc08b0dd0u)},
    {hexf(0xcc99e270u), hexf(0x4084b1bau), hexf(0xcc99e26fu), hexf(0xcc99e270u), hexf(0xcd9f872fu), hexf(0xcb9470cfu), hexf(0xcb9470cfu), hexf(0x3f831d60u)},
    {hexf(0x3c18ad3au), hexf(0xcbd4aac0u), hexf(0xcbd4aac0u), hexf(0x4bd4aac0u), hexf(0xc87daa90u), hexf(0xafb7c93au), hexf(0xbf800000u), hexf(0xcbd4aac0u)},
    {hexf(0xc27d8d45u), hexf(0x3f8b0d40u), hexf(0xc27934dau), hexf(0xc280f2dau), hexf(0xc289b8d5u), hexf(0xc2696650u), hexf(0xc26c0000u), hexf(0x3f34ca40u)},
    {hexf(0x34bf1280u), hexf(0xaee29865u), hexf(0x34bf0455u), hexf(0x34bf20aau), hexf(0xa4292010u), hexf(0xc557de00u), hexf(0xc557e000u), hexf(0xad6115b0u)},
    {hexf(0xc3ed8000u), hexf(0xcf8ec40au), hexf(0xcf8ec40au), hexf(0x4f8ec40au), hexf(0x540472dfu), hexf(0x33d4efaau), hexf(0x00000000u), hexf(0xc3ed8000u)},
    {hexf(0x40a9c415u), hexf(0xb3143595u), hexf(0x40a9c415u), hexf(0x40a9c415u), hexf(0xb44491cau), hexf(0xcd129e05u), hexf(0xcd129e05u), hexf(0xb1ecdca0u)},
    {hexf(0x40e89fbfu), hexf(0xc0cc2be5u), hexf(0x3f639ed0u), hexf(0x415a65d0u), hexf(0xc239872fu), hexf(0xbf91d66fu), hexf(0xc0000000u), hexf(0xc0afb80au)},
    {hexf(0xcf3d6a75u), hexf(0x4c5e634au), hexf(0xcf39f0eau), hexf(0xcf40e400u), hexf(0xdc248bcau), hexf(0xc25a0b65u), hexf(0xc25c0000u), hexf(0x4bd96f4fu)},
    {hexf(0xbb2160b0u), hexf(0xc880180au), hexf(0xc880180au), hexf(0x4880180au), hexf(0x44217effu), hexf(0x32214265u), hexf(0x00000000u), hexf(0xbb2160b0u)},
    {hexf(0x34a1a2bau), hexf(0x3f90bb65u), hexf(0x3f90bb6au), hexf(0xbf90bb60u), hexf(0x34b6c3b5u), hexf(0x348ef310u), hexf(0x00000000u), hexf(0x34a1a2bau)},
    {hexf(0x40924fb5u), hexf(0x407d5ef0u), hexf(0x41087f95u), hexf(0x3f1d01eau), hexf(0x4190cf0au), hexf(0x3f93d460u), hexf(0x3f800000u), hexf(0x3f1d01eau)},
    {hexf(0xbb19121fu), hexf(0xce6725c0u), hexf(0xce6725c0u), hexf(0x4e6725c0u), hexf(0x4a0a35efu), hexf(0x2c298755u), hexf(0x00000000u), hexf(0xbb19121fu)},
    {hexf(0x44b7d87fu), hexf(0x513876bfu), hexf(0x513876bfu), hexf(0xd13876bfu), hexf(0x568478e0u), hexf(0x32ff2460u), hexf(0x00000000u), hexf(0x44b7d87fu)},
    {hexf(0x411f5860u), hexf(0x3f69e025u), hexf(0x412df660u), hexf(0x4110ba5fu), hexf(0x411192f5u), hexf(0x412e6b4fu), hexf(0x41200000u), hexf(0x3f52c48fu)},
    {hexf(0xc0e00000u), hexf(0x40000000u), hexf(0xc0a00000u), hexf(0xc1100000u), hexf(0xc1600000u), hexf(0xc0600000u), hexf(0xc0800000u), hexf(0x3f800000u)},
    {hexf(0x40e00000u), hexf(0xc0000000u), hexf(0x40a00000u), hexf(0x41100000u), hexf(0xc1600000u), hexf(0xc0600000u), hexf(0xc0800000u), hexf(0xbf800000u)},
    {hexf(0x40c00000u), hexf(0xc0400000u), hexf(0x40400000u), hexf(0x41100000u), hexf(0xc1900000u), hexf(0xc0000000u), hexf(0xc0000000u), hexf(0x80000000u)},
    {hexf(0x00000000u), hexf(0xbf800000u), hexf(0xbf800000u), hexf(0x3f800000u), hexf(0x80000000u), hexf(0x80000000u), hexf(0x80000000u), hexf(0x80000000u)},
    {hexf(0xbf800000u), INFINITY, INFINITY, -INFINITY, -INFINITY, hexf(0x80000000u), hexf(0xbf800000u), INFINITY},
    {hexf(0x3f800000u), INFINITY, INFINITY, -INFINITY, INFINITY, hexf(0x00000000u), hexf(0x00000000u), hexf(0x3f800000u)},
    {hexf(0x7149f2cau), hexf(0x0da24260u), hexf(0x7149f2cau), hexf(0x7149f2cau), hexf(0x3f800000u), INFINITY, INFINITY, hexf(0x0d8483a0u)},
    {hexf(0x7f7fc99fu), hexf(0x41200000u), hexf(0x7f7fc99fu), hexf(0x7f7fc99fu), INFINITY, hexf(0x7dcca14fu), hexf(0x7dcca14fu), hexf(0x00000000u)},
    {hexf(0x4b800000u), hexf(0x3f800000u), hexf(0x4b800000u), hexf(0x4b7fffffu), hexf(0x4b800000u), hexf(0x4b800000u), hexf(0x4b800000u), hexf(0x00000000u)},
};


// Empty on purpose: the setup comes from types::Env, and the class only gives these tests a suite
// name of their own.
class Float : public types::Env {};

using types::printed;

// Takes a C float, so a double argument would already be rounded to single precision before the
// object is made.
kr_obj_t F(float v) { return kr_obj_new_float(v); }
// Builds the small form directly, so v has to lie within -1073741824 to 1073741823; larger values
// go through big.
kr_obj_t I(kr_int_t v) { return KR_OBJ_NEW_SMALL_INT(v); }
// Parses base 10 text, which allows values no C integer type can hold, such as -2^127 in the hash
// test.
kr_obj_t big(const char *dec) { return kr_parse_num_integer(dec, strlen(dec), 10, nullptr); }

// The value of a float result, as its bits (so -0.0 and 0.0 differ).
uint32_t value_bits(kr_obj_t o) {
    // EXPECT rather than ASSERT, because the fatal googletest macros only work in functions
    // returning void. A result of the wrong type is therefore recorded as a failure and the read
    // below still runs.
    EXPECT_TRUE(kr_obj_is_float(o));
    return bits_of(kr_obj_float_get(o));
}

// Runs each table row through six operators, then checks that divmod and two comparisons agree
// with the same row.
TEST_F(Float, ArithmeticIsSinglePrecision) {
    // Pairs each operator with the table column that holds its answer. Subtraction uses the
    // in-place operator, so that form is held to the same column as an ordinary subtraction.
    struct {
        kr_binary_op_t op;
        // A pointer to member: it names a column without a row, so one loop body can serve all six
        // operators.
        float FloatCase::*want;
    } ops[] = {{KR_BINARY_OP_ADD, &FloatCase::add},           {KR_BINARY_OP_INPLACE_SUBTRACT, &FloatCase::sub},
               {KR_BINARY_OP_MULTIPLY, &FloatCase::mul},      {KR_BINARY_OP_TRUE_DIVIDE, &FloatCase::div},
               {KR_BINARY_OP_FLOOR_DIVIDE, &FloatCase::floordiv}, {KR_BINARY_OP_MODULO, &FloatCase::mod}};
    for (const FloatCase &c : kFloatCases) {
        for (const auto &op : ops) {
            // Adds the operands and the operator's enum number to a failure message, as the row
            // itself has no label.
            SCOPED_TRACE(testing::Message() << c.a << " op " << op.op << " " << c.b);
            // The expression c.*op.want reads as c.*(op.want), the chosen column of this row.
            // Comparing bits matters for rows such as 6 % -3, where -0.0 is expected and a float
            // comparison would also accept 0.0.
            EXPECT_EQ(value_bits(kr_binary_op(op.op, F(c.a), F(c.b))), bits_of(c.*op.want));
        }
        // divmod has to give the same pair as the separate floor division and modulo, down to the
        // sign of a zero.
        kr_obj_t dm = kr_binary_op(KR_BINARY_OP_DIVMOD, F(c.a), F(c.b));
        size_t n;
        kr_obj_t *items;
        kr_obj_get_array(dm, &n, &items);
        // Fatal, because items[0] and items[1] may only be read once the length is known. A wrong
        // length ends the whole test, not just this row.
        ASSERT_EQ(n, 2u);
        EXPECT_EQ(value_bits(items[0]), bits_of(c.floordiv));
        EXPECT_EQ(value_bits(items[1]), bits_of(c.mod));
        // Compares objects, so the operator has to return the bool object itself; an int 1 would
        // fail. The expected side is the C++ comparison of the same two floats.
        EXPECT_EQ(kr_binary_op(KR_BINARY_OP_LESS, F(c.a), F(c.b)), kr_obj_new_bool(c.a < c.b));
        EXPECT_EQ(kr_binary_op(KR_BINARY_OP_MORE_EQUAL, F(c.a), F(c.b)), kr_obj_new_bool(c.a >= c.b));
    }
}

// Callback for rt::catch_exc, which passes a single pointer. The array holds the left operand, the
// right operand, the result and the operator code as a small int, in that order.
void binary(void *p) {
    kr_obj_t *a = (kr_obj_t *)p;
    a[2] = kr_binary_op((kr_binary_op_t)KR_OBJ_SMALL_INT_VALUE(a[3]), a[0], a[1]);
}
// Returns the exception that the operation raised. The slot for the result starts as null and is
// dropped with the local array, so use this only where an exception is expected.
kr_obj_t raised(kr_binary_op_t op, kr_obj_t l, kr_obj_t r) {
    kr_obj_t a[4] = {l, r, KR_OBJ_NULL, I(op)};
    return rt::catch_exc(binary, a);
}

// Separates the three ways an operation can end here: a raised ZeroDivisionError, a real or
// complex result, or a null that means the float engine does not handle the operands.
TEST_F(Float, ZeroDivisorsAndPowers) {
    for (kr_binary_op_t op : {KR_BINARY_OP_TRUE_DIVIDE, KR_BINARY_OP_FLOOR_DIVIDE, KR_BINARY_OP_MODULO,
                              KR_BINARY_OP_DIVMOD, KR_BINARY_OP_INPLACE_MODULO}) {
        // Both zeros are tried because they differ in the sign bit, so a test for a zero divisor
        // that looked at the bits alone would let -0.0 through.
        for (float zero : {0.0f, -0.0f}) {
            kr_obj_t exc = raised(op, F(1.0f), F(zero));
            EXPECT_EQ(rt::type_of(exc), &kr_type_ZeroDivisionError) << op;
            EXPECT_EQ(rt::message_of(exc), "division by zero");
        }
    }
    // Zero to the power -1 is a division by zero in disguise and raises, while the next line
    // expects the exponent -infinity to give infinity without an exception.
    EXPECT_EQ(rt::type_of(raised(KR_BINARY_OP_POWER, F(0.0f), F(-1.0f))), &kr_type_ZeroDivisionError);
    EXPECT_EQ(kr_obj_float_get(kr_binary_op(KR_BINARY_OP_POWER, F(0.0f), F(-INFINITY))), INFINITY);
    // Zero to the power zero is 1 by convention, as in C's pow.
    EXPECT_EQ(kr_obj_float_get(kr_binary_op(KR_BINARY_OP_POWER, F(0.0f), F(0.0f))), 1.0f);
    // A whole-number exponent keeps a negative base in real arithmetic: -8 squared is 64, a float
    // and not a complex.
    EXPECT_EQ(kr_obj_float_get(kr_binary_op(KR_BINARY_OP_POWER, F(-8.0f), F(2.0f))), 64.0f);
    // An infinite exponent must not be mistaken for a fractional one, or this would end up in
    // complex arithmetic.
    EXPECT_EQ(kr_obj_float_get(kr_binary_op(KR_BINARY_OP_POWER, F(-2.0f), F(INFINITY))), INFINITY);
    // The int exponent is converted to a float first, so a negative one gives a fraction: 2 to the
    // power -2 is 0.25.
    EXPECT_EQ(kr_obj_float_get(kr_binary_op(KR_BINARY_OP_POWER, F(2.0f), I(-2))), 0.25f);
    // A negative base to a fractional power goes to complex arithmetic.
    for (kr_binary_op_t op : {KR_BINARY_OP_POWER, KR_BINARY_OP_INPLACE_POWER}) {
        // The result is the principal cube root of -8, which has size 2 and angle 60 degrees:
        // 2*cos(60) = 1 and 2*sin(60) = 1.7320508. The real root -2 would be wrong here.
        kr_obj_t c = kr_binary_op(op, F(-8.0f), F(1.0f / 3.0f));
        // Has to hold before kr_obj_complex_get reads the two parts.
        ASSERT_TRUE(kr_obj_is_exact_type(c, &kr_type_complex));
        float re, im;
        kr_obj_complex_get(c, &re, &im);
        // A tolerance is needed because 1.0f / 3.0f is not exactly a third and the root itself is
        // rounded.
        EXPECT_NEAR(re, 1.0f, 1e-5f);
        EXPECT_NEAR(im, 1.7320508f, 1e-5f);
    }
    // A complex right operand goes to complex arithmetic too.
    kr_obj_t sum = kr_binary_op(KR_BINARY_OP_ADD, F(1.5f), kr_obj_new_complex(1.0f, 2.0f));
    ASSERT_TRUE(kr_obj_is_exact_type(sum, &kr_type_complex));
    float re, im;
    kr_obj_complex_get(sum, &re, &im);
    // Exact comparison is fine here, since 1.5 + 1.0 = 2.5 has no rounding error and the imaginary
    // part is carried over unchanged.
    EXPECT_EQ(re, 2.5f);
    EXPECT_EQ(im, 2.0f);
    // Operands that are no numbers are declined.
    EXPECT_EQ(kr_obj_float_binary_op(KR_BINARY_OP_ADD, 1.5f, kr_obj_new_str_via_qstr("x", 1)), KR_OBJ_NULL);
    // Both operands are floats here, so it is the operator that is declined: a bitwise and has no
    // meaning for floats.
    EXPECT_EQ(kr_obj_float_binary_op(KR_BINARY_OP_AND, 1.5f, F(1.0f)), KR_OBJ_NULL);
    // A bool on the right counts as a number, with true as 1, so the sum is 2.5.
    EXPECT_EQ(value_bits(kr_binary_op(KR_BINARY_OP_ADD, F(1.5f), kr_const_true)), bits_of(2.5f));
}

TEST_F(Float, IntsMeetFloatsInSinglePrecision) {
    // 2^24 + 1 is not a float: it rounds to 2^24 before comparing.
    EXPECT_TRUE(kr_obj_equal(I(16777217), F(16777216.0f)));
    EXPECT_TRUE(kr_obj_equal(F(16777216.0f), I(16777217)));
    kr_obj_t b = big("1099511627776");  // 2^40
    EXPECT_TRUE(kr_obj_equal(b, F(1099511627776.0f)));
    // Neighbouring floats at 2^40 are 2^17 = 131072 apart, so adding 1.5 changes nothing.
    EXPECT_EQ(value_bits(kr_binary_op(KR_BINARY_OP_ADD, b, F(1.5f))), bits_of(1099511627776.0f));
    // Dividing two ints with true division still gives a float, here 2^39.
    EXPECT_EQ(value_bits(kr_binary_op(KR_BINARY_OP_TRUE_DIVIDE, b, I(2))), bits_of(549755813888.0f));
    EXPECT_EQ(value_bits(kr_binary_op(KR_BINARY_OP_MULTIPLY, I(3), F(0.5f))), bits_of(1.5f));
    // An int raised to a negative int leaves the integers and gives the float 2^-40, which is
    // exact.
    EXPECT_EQ(value_bits(kr_binary_op(KR_BINARY_OP_POWER, b, I(-1))), bits_of(1.0f / 1099511627776.0f));
    kr_obj_t nan = F(NAN);
    // The same object stands on both sides, so a shortcut that treats identical objects as equal
    // would fail here.
    EXPECT_FALSE(kr_obj_equal(nan, nan));
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_LESS_EQUAL, nan, F(1.0f)), kr_const_false);
}

// Returns the hash as an int object. The checks compare these objects directly, so two equal
// hashes have to be the same small int.
kr_obj_t hash(kr_obj_t o) { return kr_unary_op(KR_UNARY_OP_HASH, o); }

TEST_F(Float, HashesAgreeWithEqualInts) {
    // The fraction is cut off toward zero, so 2.5 gives 2 and -2.5 gives -2 rather than -3.
    EXPECT_EQ(hash(F(2.5f)), I(2));
    EXPECT_EQ(hash(F(-2.5f)), I(-2));
    // 2^30 is one past the largest small int. The hash wraps by 2^31: 1073741824 - 2147483648 =
    // -1073741824.
    EXPECT_EQ(hash(F(1073741824.0f)), I(-1073741824));
    // Infinity and NaN have no integer value to hash and are given the fixed hash 0.
    EXPECT_EQ(hash(F(INFINITY)), I(0));
    EXPECT_EQ(hash(F(NAN)), I(0));
    // Every integral float hashes like the equal int, beyond 2^31 too.
    const char *values[] = {"3221225472", "-3221225472", "2147483648", "-2147483648", "1073741824",
                            "4294967296", "1099515822080", "-170141183460469231731687303715884105728",
                            "340282346638528859811704183484516925440"};
    for (const char *v : values) {
        SCOPED_TRACE(v);
        kr_obj_t i = big(v);
        // Each text has to be exact in single precision. 1099515822080 is 2^40 + 2^22, a multiple
        // of the float spacing 2^17 there. A value that got rounded could still pass the equality
        // check, as the int is rounded too, and then fail on the hash.
        kr_obj_t f = F(strtof(v, nullptr));
        // Equality is the condition under which the hashes must agree, so the next check only has
        // meaning once this holds.
        ASSERT_TRUE(kr_obj_equal(i, f));
        EXPECT_EQ(hash(i), hash(f));
    }
    // So a dict keyed by one finds the other.
    kr_obj_t d = kr_obj_new_dict(0);
    // One key goes in as an int and the other as a float, and each is looked up in the opposite
    // form. Both lie beyond the small int range, so a lookup succeeds only if hash and equality
    // agree across the types.
    kr_obj_dict_store(d, big("3221225472"), I(1));
    kr_obj_dict_store(d, F(6442450944.0f), I(2));
    EXPECT_EQ(kr_obj_dict_get(d, F(3221225472.0f)), I(1));
    EXPECT_EQ(kr_obj_dict_get(d, big("6442450944")), I(2));
}

// Calls the constructor slot of the float type directly with n arguments from args.
kr_obj_t make_float(size_t n, const kr_obj_t *args) {
    return KR_OBJ_TYPE_GET_SLOT(&kr_type_float, make_new)(&kr_type_float, n, 0, args);
}
// Callback for rt::catch_exc. The object behind p is the only argument and is then overwritten by
// the result, so it keeps the argument if the constructor raises.
void make_one(void *p) { *(kr_obj_t *)p = make_float(1, (kr_obj_t *)p); }

TEST_F(Float, ConstructionAndUnaryOperators) {
    // No argument gives positive zero, whose bits are all clear.
    EXPECT_EQ(value_bits(make_float(0, nullptr)), 0u);
    kr_obj_t text = kr_obj_new_str_via_qstr("  -1.5  ", 8);
    // The eight characters include two spaces on each side, which the conversion has to skip.
    EXPECT_EQ(value_bits(make_float(1, &text)), bits_of(-1.5f));
    kr_obj_t t = kr_const_true;
    EXPECT_EQ(value_bits(make_float(1, &t)), bits_of(1.0f));
    kr_obj_t same = F(2.25f);
    // A float passed to the constructor comes back unchanged, as the same object.
    EXPECT_EQ(make_float(1, &same), same);
    kr_obj_t arg = kr_obj_new_list(0, nullptr);
    kr_obj_t exc = rt::catch_exc(make_one, &arg);
    EXPECT_EQ(rt::type_of(exc), &kr_type_TypeError);
    // The message names the type of the rejected argument, so another type would change the text.
    EXPECT_EQ(rt::message_of(exc), "can't convert list to float");

    // Negation has to flip the sign bit. Computing 0 - x instead would turn 0.0 into 0.0 and lose
    // the sign.
    EXPECT_EQ(value_bits(kr_unary_op(KR_UNARY_OP_NEGATIVE, F(0.0f))), 0x80000000u);
    // The absolute value has to clear the sign of -0.0 as well, which a test for x < 0 would miss
    // because -0.0 is not below zero.
    EXPECT_EQ(value_bits(kr_unary_op(KR_UNARY_OP_ABS, F(-0.0f))), 0u);
    kr_obj_t pos = F(3.0f);
    EXPECT_EQ(kr_unary_op(KR_UNARY_OP_ABS, pos), pos);
    // NaN counts as true because it is not equal to zero, while -0.0 on the next line is equal to
    // zero and counts as false.
    EXPECT_EQ(kr_unary_op(KR_UNARY_OP_BOOL, F(NAN)), kr_const_true);
    EXPECT_EQ(kr_unary_op(KR_UNARY_OP_BOOL, F(-0.0f)), kr_const_false);
    // A whole value keeps its ".0", so that the text reads as a float and not as an int.
    EXPECT_EQ(printed(F(2.0f)), "2.0");
    EXPECT_EQ(printed(F(-0.0f)), "-0.0");
    EXPECT_EQ(printed(F(-INFINITY)), "-inf");
}

TEST_F(Float, CountsOf64BitsConvertInTwoHalves) {
    EXPECT_EQ(uint64_to_float(0), 0.0f);
    // Only the upper half is set here, so its weight of 2^32 is tested by itself.
    EXPECT_EQ(uint64_to_float(1ull << 32), 4294967296.0f);
    // The largest count, 2^64 - 1, needs 64 mantissa bits and rounds up to 2^64.
    EXPECT_EQ(uint64_to_float(~0ull), 18446744073709551616.0f);
    // The sum is 4311744513. Floats just above 2^32 are 512 apart, and the nearest one is
    // 4311744512.
    EXPECT_EQ(uint64_to_float((1ull << 32) + 16777217), 4311744512.0f);
}

}  // namespace
