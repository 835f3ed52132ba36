// The radix-2 decimation-in-time transform (bit reversal, then butterflies
// whose twiddles come from a sine recurrence) and the fft/ifft driver that
// copies its inputs into the result arrays and transforms them in place.
#include "extmod/zivo/code/numpy/fft/fft_tools.h"

#include <cmath>
#include <utility>

#include "extmod/zivo/code/ndarray.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// pi rounded to single precision.
static constexpr kr_float_t FFT_PI = 3.14159274f;

void fft_kernel(kr_float_t *real, kr_float_t *imag, size_t n, int isign) {
    // Bit reversal: j runs through i's bits reversed; each pair is exchanged once.
    size_t j = 0;
    for (size_t i = 0; i < n; i++) {
        if (i < j) {
            std::swap(real[i], real[j]);
            std::swap(imag[i], imag[j]);
        }
        size_t m = n >> 1;
        while (j >= m && m != 0) {
            j -= m;
            m >>= 1;
        }
        j += m;
    }
    // Butterflies: the twiddle w = (wr, wi) advances by the unit number of
    // angle theta as w + w * (wpr + i*wpi), two sines per stage and no cosine.
    for (size_t mmax = 1; mmax < n;) {
        size_t istep = mmax << 1;
        kr_float_t theta = (((kr_float_t)isign * -2.0f) * FFT_PI) / (kr_float_t)istep;
        kr_float_t wtemp = std::sin(0.5f * theta);
        kr_float_t wpr = (-2.0f * wtemp) * wtemp;
        kr_float_t wpi = std::sin(theta);
        kr_float_t wr = 1.0f;
        kr_float_t wi = 0.0f;
        for (size_t m = 0; m < mmax; m++) {
            for (size_t i = m; i < n; i += istep) {
                size_t k = i + mmax;
                kr_float_t tempr = real[k] * wr - imag[k] * wi;
                kr_float_t tempi = imag[k] * wr + real[k] * wi;
                real[k] = real[i] - tempr;
                imag[k] = imag[i] - tempi;
                real[i] = real[i] + tempr;
                imag[i] = imag[i] + tempi;
            }
            wtemp = wr;
            wr = (wr * wpr - wi * wpi) + wr;
            wi = (wi * wpr + wtemp * wpi) + wi;
        }
        mmax = istep;
    }
}

// Copies the one-dimensional [source] (any dtype and stride) into the floats [dest].
static void fft_copy_input(const ndarray_obj_t *source, kr_float_t *dest) {
    ndarray_float_reader_t get = ndarray_get_float_function(source->dtype);
    const uint8_t *p = (const uint8_t *)source->array;
    for (size_t i = 0; i < source->len; i++, p += source->strides[1]) {
        dest[i] = get(p);
    }
}

kr_obj_t fft_fft_ifft(size_t n_args, kr_obj_t arg_re, kr_obj_t arg_im, uint8_t type) {
    if (!ndarray_is_ndarray(arg_re) || (n_args == 2 && !ndarray_is_ndarray(arg_im))) {
        kr_raise_NotImplementedError(KR_ERROR_TEXT("FFT is defined for ndarrays only"));
    }
    ndarray_obj_t *re = KR_OBJ_TO_PTR(arg_re);
    if (re->ndim != 1) {
        kr_raise_TypeError(KR_ERROR_TEXT("FFT is implemented for linear arrays only"));
    }
    size_t len = re->len;
    if ((len & (len - 1)) != 0) {
        kr_raise_ValueError(KR_ERROR_TEXT("input array length must be power of 2"));
    }
    ndarray_obj_t *out_re = ndarray_new_linear_array(len, NDARRAY_FLOAT);
    kr_float_t *real = (kr_float_t *)out_re->array;
    fft_copy_input(re, real);
    ndarray_obj_t *out_im = ndarray_new_linear_array(len, NDARRAY_FLOAT);
    kr_float_t *imag = (kr_float_t *)out_im->array;
    if (n_args == 2) {
        ndarray_obj_t *im = KR_OBJ_TO_PTR(arg_im);
        if (im->ndim != 1) {
            kr_raise_TypeError(KR_ERROR_TEXT("FFT is implemented for linear arrays only"));
        }
        if (im->len != len) {
            kr_raise_ValueError(KR_ERROR_TEXT("real and imaginary parts must be of equal length"));
        }
        fft_copy_input(im, imag);
    }
    if (type == FFT_FFT) {
        fft_kernel(real, imag, len, 1);
    } else {
        fft_kernel(real, imag, len, -1);
        kr_float_t scale = (kr_float_t)len;
        for (size_t i = 0; i < len; i++) {
            real[i] = real[i] / scale;
            imag[i] = imag[i] / scale;
        }
    }
    kr_obj_t items[2] = {KR_OBJ_FROM_PTR(out_re), KR_OBJ_FROM_PTR(out_im)};
    return kr_obj_new_tuple(2, items);
}
