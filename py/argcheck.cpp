// Argument checks of built-in functions: the signature-word count check that
// every built-in call passes before it touches its arguments.
#include "py/runtime.h"

void kr_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    size_t n_args_min = sig >> 17;
    size_t n_args_max = (sig >> 1) & 0xffff;
    bool takes_kw = (sig & 1) != 0;

    // Keywords are tested first: a call wrong in both ways gets this message.
    if (n_kw != 0 && !takes_kw) {
        kr_raise_TypeError(KR_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    if (n_args_min == n_args_max) {
        if (n_args != n_args_min) {
            kr_raise_TypeError_varg(KR_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                    (int)n_args_min, (int)n_args);
        }
        return;
    }
    if (n_args < n_args_min) {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("function missing %d required positional arguments"),
                                (int)(n_args_min - n_args));
    }
    if (n_args > n_args_max) {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("function expected at most %d arguments, got %d"), (int)n_args_max,
                                (int)n_args);
    }
}
