// Private to the two sources of the int type: the overflow checks and writer
// used when an integer is converted to a fixed number of bytes.
#pragma once

#include "py/binary.h"
#include "py/objint.h"
#include "py/runtime.h"

[[noreturn]] static inline void kr_obj_int_raise_to_bytes_overflow_error(size_t nbytes) {
    kr_raise_msg_varg(&kr_type_OverflowError, KR_ERROR_TEXT("value would overflow a %d byte buffer"), (int)nbytes);
}

[[noreturn]] static inline void kr_obj_int_raise_unsigned_negative_overflow_error() {
    kr_raise_msg(&kr_type_OverflowError, KR_ERROR_TEXT("can't convert negative int to unsigned"));
}

// Raises unless val fits nbytes bytes (signed or unsigned); a machine value
// always fits 4 or more bytes, and 0 fits any count, none included.
static inline void kr_obj_small_int_buffer_overflow_check(kr_int_t val, size_t nbytes, bool is_signed) {
    if (val == 0) {
        return;
    }
    if (!is_signed && val < 0) {
        kr_obj_int_raise_unsigned_negative_overflow_error();
    }
    if (nbytes >= 4) {
        return;
    }
    if (nbytes == 0) {
        kr_obj_int_raise_to_bytes_overflow_error(0);
    }
    long long v = val;
    long long bits = 8 * (long long)nbytes;
    bool fits = is_signed ? (v >= -(1LL << (bits - 1)) && v < (1LL << (bits - 1))) : v < (1LL << bits);
    if (!fits) {
        kr_obj_int_raise_to_bytes_overflow_error(nbytes);
    }
}

// Writes the low buf_len bytes of val's 32-bit two's complement (sign-filled
// beyond 4 bytes), after the overflow check when asked.
static inline void kr_obj_small_int_to_bytes(kr_int_t val, size_t buf_len, byte *buf, bool big_endian, bool is_signed,
                                             bool overflow_check) {
    if (overflow_check) {
        kr_obj_small_int_buffer_overflow_check(val, buf_len, is_signed);
    }
    kr_binary_set_int(buf_len, buf, 4, (kr_uint_t)val, big_endian);
}
