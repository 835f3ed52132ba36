// zivo.utils: raw 16- and 32-bit integer sample buffers read as float arrays
// (either byte order), the magnitude spectrum of a signal (spectrogram, over
// the library's FFT kernel), and the module's constant table.
#include <cmath>
#include <cstring>

#include "extmod/zivo/code/ndarray.h"
#include "extmod/zivo/code/numpy/fft/fft_tools.h"
#include "extmod/zivo/code/zivo.h"
#include "py/argcheck.h"
#include "py/misc.h"
#include "py/runtime.h"

// --- integer buffers ------------------------------------------------------------------------------

// The element type codes of the four conversions.
enum : uint8_t { UTILS_INT16 = 0, UTILS_UINT16 = 1, UTILS_INT32 = 2, UTILS_UINT32 = 3 };

// Element [i] of the unaligned little-endian run at [src] as a float; with
// [swap] its bytes are taken in reverse order.
template <typename T>
static void utils_convert(const uint8_t *src, size_t count, bool swap, kr_float_t *dest) {
    // The source pointer moves by the size of T while dest moves by one float, and a count of zero
    // writes nothing.
    for (size_t i = 0; i < count; i++, src += sizeof(T)) {
        // Going through a local byte array lets src start at any address, since the pointer is
        // never dereferenced as a T. Bytes 01 00 read as int16_t give 1 on a little-endian
        // machine, and 256 with swap.
        uint8_t bytes[sizeof(T)];
        for (size_t b = 0; b < sizeof(T); b++) {
            bytes[b] = swap ? src[sizeof(T) - 1 - b] : src[b];
        }
        T value;
        std::memcpy(&value, bytes, sizeof(T));
        // A 32-bit integer above 2^24 may lose its low bits here: 16777217 becomes 16777216 in a
        // single-precision float.
        dest[i] = (kr_float_t)value;
    }
}

// Shared body of the four conversions: it checks out, then the buffer, offset and count, picks the
// destination, and lets the template for buffer_type fill it. When out is given, that same object
// is returned.
static kr_obj_t utils_from_intbuffer_helper(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args,
                                            uint8_t buffer_type) {
    // The args indices used below follow the order of this table, so a new entry belongs at the
    // end or the indices must move with it.
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_count, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_INT(-1)}},
        {KR_QSTR_offset, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_INT(0)}},
        {KR_QSTR_out, KR_ARG_OBJ, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_byteswap, KR_ARG_OBJ, {.u_rom_obj = KR_ROM_FALSE}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    kr_obj_t out = args[3].u_obj;
    // Density matters because utils_convert writes consecutive floats and knows nothing of
    // strides.
    if (out != kr_const_none) {
        // ndarray_is_dense also requires consecutive columns of a matrix.
        if (!ndarray_is_ndarray(out) || ((ndarray_obj_t *)KR_OBJ_TO_PTR(out))->dtype != NDARRAY_FLOAT ||
            !ndarray_is_dense((ndarray_obj_t *)KR_OBJ_TO_PTR(out))) {
            kr_raise_TypeError(KR_ERROR_TEXT("out must be a float dense array"));
        }
    }
    // The offset counts bytes, not elements. A negative one turns into a huge unsigned value and
    // is refused by the length check below.
    size_t offset = (size_t)(kr_uint_t)kr_obj_get_int(args[2].u_obj);
    kr_buffer_info_t bufinfo;
    // An object that offers no readable buffer gives None rather than an exception.
    if (!kr_get_buffer(args[0].u_obj, &bufinfo, KR_BUF_READ)) {
        return kr_const_none;
    }
    // This has to come before the subtraction below, which is unsigned and would wrap. An offset
    // equal to the length passes and leaves zero elements.
    if (bufinfo.len < offset) {
        kr_raise_ValueError(KR_ERROR_TEXT("offset is too large"));
    }
    size_t itemsize = buffer_type == UTILS_INT32 || buffer_type == UTILS_UINT32 ? 4 : 2;
    size_t available = (bufinfo.len - offset) / itemsize;
    // The whole remainder must divide evenly, even if count asks for less: 7 bytes at offset 1
    // leave 6, which fails for 4-byte items although count=1 would fit.
    if ((bufinfo.len - offset) % itemsize != 0) {
        kr_raise_ValueError(KR_ERROR_TEXT("buffer size must be a multiple of element size"));
    }
    kr_int_t count = kr_obj_get_int(args[1].u_obj);
    size_t len = available;
    // Zero and negative counts, the default -1 included, mean everything available, so count=0
    // does not give an empty result.
    if (count > 0) {
        if (available < (size_t)count) {
            kr_raise_ValueError(KR_ERROR_TEXT("buffer is smaller than requested size"));
        }
        len = (size_t)count;
    }
    ndarray_obj_t *result;
    if (out == kr_const_none) {
        result = ndarray_new_linear_array(len, NDARRAY_FLOAT);
    } else {
        result = KR_OBJ_TO_PTR(out);
        // A longer out is accepted: only its first len elements are written, and the rest keep
        // their old values.
        if (result->len < len) {
            kr_raise_ValueError(KR_ERROR_TEXT("out array is too small"));
        }
    }
    const uint8_t *src = (const uint8_t *)bufinfo.buf + offset;
    // Only the True object itself turns swapping on; another truthy value such as 1 does not.
    bool swap = args[4].u_obj == kr_const_true;
    kr_float_t *dest = (kr_float_t *)result->array;
    // The width of each T must agree with itemsize above, or the loop would read past the checked
    // range. The default case serves UTILS_UINT32.
    switch (buffer_type) {
        case UTILS_INT16: utils_convert<int16_t>(src, len, swap, dest); break;
        case UTILS_UINT16: utils_convert<uint16_t>(src, len, swap, dest); break;
        case UTILS_INT32: utils_convert<int32_t>(src, len, swap, dest); break;
        default: utils_convert<uint32_t>(src, len, swap, dest); break;
    }
    return KR_OBJ_FROM_PTR(result);
}

// The four entries differ only in the element type code.
template <uint8_t code>
static kr_obj_t utils_from_buffer(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    // The code is a template parameter because the function objects below take a plain function
    // with no room for an extra argument.
    return utils_from_intbuffer_helper(n_args, pos_args, kw_args, code);
}
KR_DEFINE_CONST_FUN_OBJ_KW(utils_from_int16_buffer_obj, 1, utils_from_buffer<UTILS_INT16>);
KR_DEFINE_CONST_FUN_OBJ_KW(utils_from_uint16_buffer_obj, 1, utils_from_buffer<UTILS_UINT16>);
KR_DEFINE_CONST_FUN_OBJ_KW(utils_from_int32_buffer_obj, 1, utils_from_buffer<UTILS_INT32>);
KR_DEFINE_CONST_FUN_OBJ_KW(utils_from_uint32_buffer_obj, 1, utils_from_buffer<UTILS_UINT32>);

// --- spectrogram -------------------------------------------------------------------------------------------

static kr_obj_t utils_spectrogram(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_scratchpad, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_out, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_log, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_FALSE}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    if (!ndarray_is_ndarray(args[0].u_obj)) {
        kr_raise_NotImplementedError(KR_ERROR_TEXT("spectrogram is defined for ndarrays only"));
    }
    ndarray_obj_t *x = KR_OBJ_TO_PTR(args[0].u_obj);
    if (x->ndim != 1) {
        kr_raise_TypeError(KR_ERROR_TEXT("spectrogram is implemented for 1D arrays only"));
    }
    size_t n = x->len;
    // A power of two shares no bit with its predecessor: 8 & 7 is 0 and passes, 6 & 5 is 4 and is
    // refused. A length of 1 passes.
    if (((n - 1) & n) != 0) {
        kr_raise_ValueError(KR_ERROR_TEXT("input array length must be power of 2"));
    }
    // The output is settled before the scratchpad is looked at.
    ndarray_obj_t *out;
    if (args[2].u_obj != kr_const_none) {
        if (!ndarray_is_ndarray(args[2].u_obj)) {
            kr_raise_TypeError(KR_ERROR_TEXT("out must be an ndarray"));
        }
        out = KR_OBJ_TO_PTR(args[2].u_obj);
        // Density is not asked of out, because the results are stored through its stride.
        if (out->dtype != NDARRAY_FLOAT || out->ndim != 1) {
            kr_raise_TypeError(KR_ERROR_TEXT("out array must be a 1D array of float type"));
        }
        if (out->len != n) {
            kr_raise_ValueError(KR_ERROR_TEXT("input and out arrays must have same length"));
        }
    } else {
        out = ndarray_new_linear_array(n, NDARRAY_FLOAT);
    }
    kr_float_t *scratch;
    // Remembers who owns the scratch, so that only a block allocated here is freed at the end.
    bool own_scratch = args[1].u_obj == kr_const_none;
    if (own_scratch) {
        // Room for 2 * n four-byte floats: n real parts followed by n imaginary parts.
        scratch = (kr_float_t *)m_malloc0(8 * n);
    } else {
        if (!ndarray_is_ndarray(args[1].u_obj)) {
            kr_raise_TypeError(KR_ERROR_TEXT("scratchpad must be an ndarray"));
        }
        ndarray_obj_t *pad = KR_OBJ_TO_PTR(args[1].u_obj);
        // The pad is used as a bare float pointer, so gaps between its elements cannot be allowed.
        if (!ndarray_is_dense(pad) || pad->ndim != 1 || pad->dtype != NDARRAY_FLOAT) {
            kr_raise_ValueError(KR_ERROR_TEXT("scratchpad must be a 1D dense float array"));
        }
        if (pad->len != 2 * n) {
            kr_raise_ValueError(KR_ERROR_TEXT("scratchpad must be twice as long as input"));
        }
        scratch = (kr_float_t *)pad->array;
    }
    // The whole input reaches the scratch before the first output element is
    // written, so the input may be its own output.
    ndarray_float_reader_t get = ndarray_get_float_function(x->dtype);
    const uint8_t *p = (const uint8_t *)x->array;
    // A one-dimensional array keeps its byte step in strides[1], so a sliced input is read
    // correctly.
    for (size_t i = 0; i < n; i++, p += x->strides[1]) {
        scratch[i] = get(p);
    }
    // The signal is real, so its imaginary half starts at zero. A caller's pad may still hold the
    // previous spectrum, which makes this loop necessary.
    for (size_t i = n; i < 2 * n; i++) {
        scratch[i] = 0.0f;
    }
    // The kernel works in place: the two halves come back as the real and imaginary parts of the
    // spectrum.
    fft_kernel(scratch, scratch + n, n, 1);
    bool log = args[3].u_obj == kr_const_true;
    uint8_t *o = (uint8_t *)out->array;
    // Each output is the magnitude of one bin, so parts 3 and 4 give 5. With log it is the natural
    // logarithm, and a bin of exactly zero becomes minus infinity.
    for (size_t i = 0; i < n; i++, o += out->strides[1]) {
        kr_float_t re = scratch[i], im = scratch[n + i];
        kr_float_t v = std::sqrt(re * re + im * im);
        *(kr_float_t *)o = log ? std::log(v) : v;
    }
    // A pad supplied by the caller stays allocated and is left holding the complex spectrum.
    if (own_scratch) {
        m_free(scratch);
    }
    return KR_OBJ_FROM_PTR(out);
}
KR_DEFINE_CONST_FUN_OBJ_KW(utils_spectrogram_obj, 1, utils_spectrogram);

// --- the module ------------------------------------------------------------------------------------------------

static const kr_rom_map_elem_t zivo_utils_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_utils)},
    {KR_ROM_QSTR(KR_QSTR_from_int16_buffer), KR_ROM_PTR(&utils_from_int16_buffer_obj)},
    {KR_ROM_QSTR(KR_QSTR_from_uint16_buffer), KR_ROM_PTR(&utils_from_uint16_buffer_obj)},
    {KR_ROM_QSTR(KR_QSTR_from_int32_buffer), KR_ROM_PTR(&utils_from_int32_buffer_obj)},
    {KR_ROM_QSTR(KR_QSTR_from_uint32_buffer), KR_ROM_PTR(&utils_from_uint32_buffer_obj)},
    {KR_ROM_QSTR(KR_QSTR_spectrogram), KR_ROM_PTR(&utils_spectrogram_obj)},
};
ZIVO_MODULE(zivo_utils_module, zivo_utils_globals_table);
KR_REGISTER_MODULE(KR_QSTR_zivo_dot_utils, zivo_utils_module);
