// The module tree of the zivo library: the macro that lays out one constant
// module (table, globals dict, module record) and the module objects that the
// units owning them define and zivo.cpp hangs into their parent tables.
#pragma once

#include <bit>

#include "py/obj.h"
#include "py/objmodule.h"

// A constant module [obj] over the globals table [table] (first row __name__).
#define ZIVO_MODULE(obj, table)                        \
    static KR_DEFINE_CONST_DICT(obj##_globals, table); \
    extern const kr_obj_module_t obj;                  \
    constinit const kr_obj_module_t obj = {{&kr_type_module}, (kr_obj_dict_t *)&obj##_globals}

// The object word of a float known at compile time (the two lowest mantissa
// bits dropped, as every float object holds it), for constant tables.
constexpr kr_obj_t zivo_float_word(kr_float_t f) {
    return ((std::bit_cast<uint32_t>(f) & ~3u) | 2u) - 0x7f800000u;
}

extern const kr_obj_module_t zivo_fft_module;             // zivo.numpy.fft (numpy/fft/fft)
extern const kr_obj_module_t zivo_linalg_module;          // zivo.numpy.linalg (numpy/linalg/linalg)
extern const kr_obj_module_t zivo_scipy_linalg_module;    // zivo.scipy.linalg (scipy/linalg/linalg)
extern const kr_obj_module_t zivo_scipy_optimize_module;  // zivo.scipy.optimize (scipy/optimize/optimize)
extern const kr_obj_module_t zivo_scipy_signal_module;    // zivo.scipy.signal (scipy/signal/signal)
extern const kr_obj_module_t zivo_utils_module;           // zivo.utils (utils/utils)
