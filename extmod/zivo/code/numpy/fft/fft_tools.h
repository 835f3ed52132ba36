// The radix-2 transform kernel of the library and the driver behind
// zivo.numpy.fft.fft and ifft.
#pragma once

#include <cstddef>

#include "py/obj.h"

// Direction of the driver: any value but FFT_FFT is the inverse.
enum : uint8_t { FFT_FFT = 0, FFT_IFFT = 1 };

// Transforms the [n] complex values real[k] + i*imag[k] in place, forward
// (terms exp(-2*pi*i*k*t/n)) for [isign] +1, backward without the 1/n factor
// for -1. [n] must be 0 or a power of two (not tested); nothing is allocated.
void fft_kernel(kr_float_t *real, kr_float_t *imag, size_t n, int isign);

// The tuple (real part, imaginary part) of the transform of [arg_re] (and of
// [arg_im] when [n_args] is 2), one-dimensional arrays of any dtype whose
// length is a power of two; the inverse divides by the length.
kr_obj_t fft_fft_ifft(size_t n_args, kr_obj_t arg_re, kr_obj_t arg_im, uint8_t type);
