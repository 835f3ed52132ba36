// Binary value packing: the typecode table, struct-style pack/unpack of one
// value at a moving position, element access into native arrays, binary16
// conversion, and the integer byte-order reader and writer.
#include "py/binary.h"

#include <cstring>

#include "py/objint.h"
#include "py/runtime.h"

// The bytearray element code (unsigned bytes; native struct type only).
static constexpr char TYPECODE_BYTEARRAY = 1;

// --- integer byte order ------------------------------------------------------------------------
long long kr_binary_get_int(size_t size, bool is_signed, bool big_endian, const byte *src) {
    // Both orders read from the most significant byte down, so one shift loop serves them:
    // big-endian starts at src, little-endian at src + size - 1 and steps back. size must be at
    // least 1, because size - 1 wraps on 0.
    int delta;
    if (big_endian) {
        delta = 1;
    } else {
        delta = -1;
        src += size - 1;
    }
    unsigned long long val = 0;
    // src is on the top byte here, so this tests the sign bit. Starting from all ones leaves ones
    // above the bytes shifted in: the single byte 0xfe gives -2. With size 8 the fill is shifted
    // out entirely.
    if (is_signed && (*src & 0x80) != 0) {
        val = ~0ull;
    }
    for (size_t i = 0; i < size; i++) {
        val = (val << 8) | *src;
        src += delta;
    }
    return (long long)val;
}

void kr_binary_set_int(size_t dest_sz, byte *dest, size_t val_sz, kr_uint_t val, bool big_endian) {
    if (dest_sz > val_sz) {
        // The fill goes by val's sign read as kr_int_t and covers all of dest; the loop then
        // overwrites the low val_sz bytes. For -2 into 8 big-endian bytes, dest moves on by 4 and
        // receives ff ff ff fe after four ff bytes.
        std::memset(dest, (kr_int_t)val < 0 ? 0xff : 0x00, dest_sz);
        if (big_endian) {
            dest += dest_sz - val_sz;
        }
        dest_sz = val_sz;
    }
    for (size_t i = 0; i < dest_sz; i++) {
        byte b = (byte)(val >> (8 * i));
        // Byte i counts from the least significant end. 0x1234 into two bytes puts 0x34 at dest[1]
        // when big-endian and at dest[0] otherwise. A dest narrower than val silently loses the
        // high bytes, so range checks belong to the caller.
        if (big_endian) {
            dest[dest_sz - 1 - i] = b;
        } else {
            dest[i] = b;
        }
    }
}

// --- the typecode table ------------------------------------------------------------------------
[[noreturn]] static void raise_bad_typecode() { kr_raise_ValueError(KR_ERROR_TEXT("bad typecode")); }

// Both codes are checked before *palign is written, so a raise leaves it untouched.
size_t kr_binary_get_size(char struct_type, char val_type, size_t *palign) {
    size_t size;
    size_t align;
    switch (val_type) {
        case 'b':
        case 'B':
        case 'x':
            size = align = 1;
            break;
        case TYPECODE_BYTEARRAY:
            if (struct_type != '@') {
                raise_bad_typecode();
            }
            size = align = 1;
            break;
        case 'h':
        case 'H':
        case 'e':
            size = align = 2;
            break;
        case 'i':
        case 'I':
        case 'l':
        case 'L':
        case 'f':
            size = align = 4;
            break;
        case 'q':
        case 'Q':
        case 'd':
            size = 8;
            // Under '@' a 'q' that follows one 'b' starts at offset 4, not 8.
            align = 4;
            break;
        default:
            raise_bad_typecode();
    }
    if (struct_type == '<' || struct_type == '>') {
        align = 1;
    } else if (struct_type != '@') {
        raise_bad_typecode();
    }
    if (palign != nullptr) {
        *palign = align;
    }
    return size;
}

// --- binary16 ----------------------------------------------------------------------------------
static float kr_decode_half_float(uint16_t hf) {
    uint32_t sign = (uint32_t)(hf >> 15) << 31;
    uint32_t e = (hf >> 10) & 0x1f;
    uint32_t frac = hf & 0x3ff;
    uint32_t bits;
    if (e == 31) {
        bits = sign | 0x7f800000u | (frac << 13);
    } else if (e != 0) {
        // Rebiases the exponent from 15 to 127, a difference of 112: 0x3c00 has e = 15, which
        // becomes 127 and gives 1.0.
        bits = sign | ((e + 112) << 23) | (frac << 13);
    } else if (frac == 0) {
        bits = sign;
    } else {
        // Subnormal: normalise the fraction into single precision's range.
        e = 112;
        // frac is nonzero here, so the loop ends once the leading one reaches bit 10. For frac = 1
        // it shifts ten times, e falls to 102 and the later increment makes it 103, which is
        // 2^-24.
        while ((frac & 0x400) == 0) {
            frac <<= 1;
            e--;
        }
        // The leading one is implicit in a normal single, so it must not stay in the stored
        // fraction.
        frac &= ~0x400u;
        e++;
        bits = sign | (e << 23) | (frac << 13);
    }
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}

// Rounds to nearest with ties away from zero; subnormal results are rounded
// twice (to 11 bits, then to the subnormal step).
static uint16_t kr_encode_half_float(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    uint16_t s = (uint16_t)((bits >> 16) & 0x8000);
    uint32_t E = (bits >> 23) & 0xff;
    uint32_t M = bits & 0x7fffff;
    if (E == 255) {
        return (uint16_t)(s | 0x7c00 | (M >> 13));
    }
    // Zero and single-precision subnormals are far below half the smallest binary16 step, so only
    // the sign survives.
    if (E == 0) {
        return s;
    }
    // r is the 11-bit significand with its leading one at 0x400, rounded by the first dropped bit.
    // Rounding can carry it to 0x800, which the branches below allow for.
    uint32_t r = 0x400 + (M >> 13) + ((M >> 12) & 1);
    int e = (int)E - 112;
    if (e >= 31) {
        return (uint16_t)(s | 0x7c00);
    }
    if (e >= 1) {
        // Adding instead of OR-ing lets a carry in r move into the exponent. With e = 15 and r =
        // 0x800 the result is 0x4000, which is 2.0; with e = 30 it is 0x7c00, infinity.
        return (uint16_t)(s | (((uint32_t)e << 10) + r - 0x400));
    }
    // t keeps one bit below the subnormal step, and the last line rounds on it: 2^-24 has e = -9,
    // so t = 2 and the result is 1. At e = -11 only r = 0x800 still leaves a bit, so anything
    // smaller becomes signed zero.
    if (e >= -11) {
        uint32_t t = r >> (-e);
        return (uint16_t)(s | ((t >> 1) + (t & 1)));
    }
    return s;
}

// --- struct-style values -----------------------------------------------------------------------
// Aligns *ptr under '@' (which then counts as '<'), returns the value's
// position and moves *ptr past it.
static byte *value_position(char *struct_type, char val_type, byte *p_base, byte **ptr, size_t *psize) {
    size_t align;
    size_t size = kr_binary_get_size(*struct_type, val_type, &align);
    byte *p = *ptr;
    if (*struct_type == '@') {
        // Aligns the offset from p_base, not the address: offset 1 with align 4 becomes (1 + 3) &
        // ~3 = 4. The mask needs align to be a power of two, which holds for the table's 1, 2 and
        // 4.
        p = p_base + (((size_t)(p - p_base) + align - 1) & ~(align - 1));
        *struct_type = '<';
    }
    *ptr = p + size;
    *psize = size;
    return p;
}

kr_obj_t kr_binary_get_val(char struct_type, char val_type, byte *p_base, byte **ptr) {
    size_t size;
    byte *p = value_position(&struct_type, val_type, p_base, ptr, &size);
    // Lowercase codes are signed; uppercase codes and the bytearray code sort at or below 'Z' and
    // are unsigned. The float codes get sign-extended too, but the casts below keep just their own
    // bits.
    bool is_signed = (unsigned char)val_type > 'Z';
    long long raw = kr_binary_get_int(size, is_signed, struct_type == '>', p);
    if (val_type == 'e') {
        return kr_obj_new_float_from_f(kr_decode_half_float((uint16_t)raw));
    }
    if (val_type == 'f') {
        uint32_t bits = (uint32_t)raw;
        float f;
        std::memcpy(&f, &bits, sizeof(f));
        return kr_obj_new_float_from_f(f);
    }
    if (val_type == 'd') {
        uint64_t bits = (uint64_t)raw;
        double d;
        std::memcpy(&d, &bits, sizeof(d));
        return kr_obj_new_float_from_d(d);
    }
    if (is_signed) {
        if (raw >= -0x40000000LL && raw <= 0x3fffffffLL) {
            return kr_obj_new_int((kr_int_t)raw);
        }
        return kr_obj_new_int_from_ll(raw);
    }
    // The comparison must be unsigned: a 'Q' with its top bit set is negative in raw and would
    // otherwise pass as small.
    if ((unsigned long long)raw <= 0x3fffffffull) {
        return kr_obj_new_int_from_uint((kr_uint_t)raw);
    }
    return kr_obj_new_int_from_ull((unsigned long long)raw);
}

void kr_binary_set_val(char struct_type, char val_type, kr_obj_t val_in, byte *p_base, byte **ptr) {
    size_t size;
    // *ptr has already moved when a conversion below raises, although the value's bytes are still
    // unwritten.
    byte *p = value_position(&struct_type, val_type, p_base, ptr, &size);
    bool big_endian = struct_type == '>';
    switch (val_type) {
        case 'f': {
            float f = kr_obj_get_float_to_f(val_in);
            uint32_t bits;
            std::memcpy(&bits, &f, sizeof(bits));
            kr_binary_set_int(4, p, 4, bits, big_endian);
            return;
        }
        case 'd': {
            double d = kr_obj_get_float_to_d(val_in);
            uint64_t bits;
            std::memcpy(&bits, &d, sizeof(bits));
            // kr_binary_set_int takes at most 4 value bytes, so the double goes out in two halves,
            // the high half first for big-endian. Each call then orders the bytes within its half.
            kr_uint_t lo = (kr_uint_t)bits;
            kr_uint_t hi = (kr_uint_t)(bits >> 32);
            kr_binary_set_int(4, p, 4, big_endian ? hi : lo, big_endian);
            kr_binary_set_int(4, p + 4, 4, big_endian ? lo : hi, big_endian);
            return;
        }
        case 'e':
            kr_binary_set_int(2, p, 4, kr_encode_half_float(kr_obj_get_float_to_f(val_in)), big_endian);
            return;
        default:
            break;
    }
    bool is_signed = (unsigned char)val_type > 'Z';
    if (kr_obj_is_exact_type(val_in, &kr_type_int)) {
        // Through a scratch buffer, so a value that does not fit leaves the
        // caller's bytes untouched.
        byte scratch[8];
        kr_obj_int_to_bytes(val_in, size, scratch, big_endian, is_signed, true);
        std::memcpy(p, scratch, size);
        return;
    }
    kr_int_t val = kr_obj_get_int(val_in);
    // Must come before the write, which would cut a value that is too large: 300 as 'B' would be
    // stored as 0x2c.
    kr_small_int_buffer_overflow_check(val, size, is_signed);
    // For the 8-byte codes the 4 value bytes are widened by sign, so -1 as 'q' becomes eight 0xff
    // bytes.
    kr_binary_set_int(size, p, 4, (kr_uint_t)val, big_endian);
}

// --- native array elements ---------------------------------------------------------------------
kr_obj_t kr_binary_get_val_array(char typecode, void *p, size_t index) {
    switch (typecode) {
        case 'b':
            return KR_OBJ_NEW_SMALL_INT(((const int8_t *)p)[index]);
        case 'B':
        case TYPECODE_BYTEARRAY:
            return KR_OBJ_NEW_SMALL_INT(((const uint8_t *)p)[index]);
        case 'h':
            return KR_OBJ_NEW_SMALL_INT(((const int16_t *)p)[index]);
        case 'H':
            return KR_OBJ_NEW_SMALL_INT(((const uint16_t *)p)[index]);
        // From 32 bits up a value may exceed the small-int range, so these codes go through
        // constructors.
        case 'i':
        case 'l':
            return kr_obj_new_int(((const int32_t *)p)[index]);
        case 'I':
        case 'L':
            return kr_obj_new_int_from_uint(((const uint32_t *)p)[index]);
        case 'q':
            return kr_obj_new_int_from_ll(((const int64_t *)p)[index]);
        case 'Q':
            return kr_obj_new_int_from_ull(((const uint64_t *)p)[index]);
        case 'f':
            return kr_obj_new_float_from_f(((const float *)p)[index]);
        case 'd':
            return kr_obj_new_float_from_d(((const double *)p)[index]);
        default:
            // Codes without a case, such as 'e' and 'x', read as 0 and raise nothing.
            return KR_OBJ_NEW_SMALL_INT(0);
    }
}

[[noreturn]] static void raise_integer_out_of_range() {
    kr_raise_msg(&kr_type_OverflowError, KR_ERROR_TEXT("integer out of range"));
}

// Stores a machine integer after checking the element's range; codes outside
// the table store nothing.
static void kr_binary_set_val_array_from_int(char typecode, void *p, size_t index, kr_int_t val) {
    // Runs ahead of the store in each case that uses it, and the raise does not return, so a
    // rejected value leaves the element as it was.
    auto check = [](bool ok) {
        if (!ok) {
            raise_integer_out_of_range();
        }
    };
    switch (typecode) {
        case 'b':
            check(val >= -128 && val <= 127);
            ((int8_t *)p)[index] = (int8_t)val;
            break;
        case 'B':
        case TYPECODE_BYTEARRAY:
            check(val >= 0 && val <= 255);
            ((uint8_t *)p)[index] = (uint8_t)val;
            break;
        case 'h':
            check(val >= -32768 && val <= 32767);
            ((int16_t *)p)[index] = (int16_t)val;
            break;
        case 'H':
            check(val >= 0 && val <= 65535);
            ((uint16_t *)p)[index] = (uint16_t)val;
            break;
        case 'i':
        case 'l':
            ((int32_t *)p)[index] = val;
            break;
        case 'I':
        case 'L':
            check(val >= 0);
            ((uint32_t *)p)[index] = (uint32_t)val;
            break;
        case 'q':
            ((int64_t *)p)[index] = val;
            break;
        case 'Q':
            check(val >= 0);
            ((uint64_t *)p)[index] = (uint64_t)val;
            break;
        default:
            break;
    }
}

void kr_binary_set_val_array(char typecode, void *p, size_t index, kr_obj_t val_in) {
    switch (typecode) {
        case 'f':
            ((float *)p)[index] = kr_obj_get_float_to_f(val_in);
            return;
        case 'd':
            ((double *)p)[index] = kr_obj_get_float_to_d(val_in);
            return;
        default:
            break;
    }
    // Exact ints of any magnitude take this path; other objects are first reduced to a kr_int_t.
    // An unknown code raises ValueError here through kr_binary_get_size, while the other path
    // stores nothing.
    if (kr_obj_is_exact_type(val_in, &kr_type_int)) {
        size_t size = kr_binary_get_size('@', typecode, nullptr);
        byte scratch[8];
        kr_obj_int_to_bytes(val_in, size, scratch, false, (unsigned char)typecode > 'Z', true);
        // index counts elements, so 'h' at index 3 writes bytes 6 and 7.
        std::memcpy((byte *)p + index * size, scratch, size);
        return;
    }
    kr_binary_set_val_array_from_int(typecode, p, index, kr_obj_get_int(val_in));
}
