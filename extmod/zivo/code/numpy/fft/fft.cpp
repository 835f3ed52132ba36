// zivo.numpy.fft: the forward and inverse transforms of one-dimensional
// arrays of power-of-two length, as (real, imaginary) pairs of float arrays,
// and the module's constant table. The work is in fft_tools.
#include "extmod/zivo/code/numpy/fft/fft_tools.h"
#include "extmod/zivo/code/zivo.h"
#include "py/runtime.h"

static kr_obj_t fft_fft(size_t n_args, const kr_obj_t *args) {
    return fft_fft_ifft(n_args, args[0], n_args == 2 ? args[1] : kr_const_none, FFT_FFT);
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(fft_fft_obj, 1, 2, fft_fft);

static kr_obj_t fft_ifft(size_t n_args, const kr_obj_t *args) {
    return fft_fft_ifft(n_args, args[0], n_args == 2 ? args[1] : kr_const_none, FFT_IFFT);
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(fft_ifft_obj, 1, 2, fft_ifft);

static const kr_rom_map_elem_t zivo_fft_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_fft)},
    {KR_ROM_QSTR(KR_QSTR_fft), KR_ROM_PTR(&fft_fft_obj)},
    {KR_ROM_QSTR(KR_QSTR_ifft), KR_ROM_PTR(&fft_ifft_obj)},
};
ZIVO_MODULE(zivo_fft_module, zivo_fft_globals_table);
KR_REGISTER_MODULE(KR_QSTR_zivo_dot_numpy_dot_fft, zivo_fft_module);
