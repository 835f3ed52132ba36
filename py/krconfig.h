// Build-time feature switches and the limits of this board.
// Every switch is named KORRIN_...; a module or feature is in when its switch is 1.
#pragma once

#include <cstddef>
#include <cstdint>

// --- interpreter features -------------------------------------------------------
#ifndef KORRIN_PY_BUILTINS_BYTEARRAY
#define KORRIN_PY_BUILTINS_BYTEARRAY (1)
#endif
#ifndef KORRIN_PY_BUILTINS_COMPLEX
#define KORRIN_PY_BUILTINS_COMPLEX (1)
#endif
#ifndef KORRIN_PY_BUILTINS_FLOAT
#define KORRIN_PY_BUILTINS_FLOAT (1)
#endif

// --- collector stress switch (off in normal builds) ---------------------------------------
// KR_GC_STRESS: collect before every allocation (cmake -DKR_GC_STRESS=ON).
#ifndef KR_GC_STRESS
#define KR_GC_STRESS (0)
#endif

// --- debug checks -----------------------------------------------------------------
#ifndef KR_DEBUG
#define KR_DEBUG (0)
#endif

#define KR_LIKELY(x) __builtin_expect(!!(x), 1)
#define KR_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define KR_NORETURN [[noreturn]]
#define KR_NOINLINE __attribute__((noinline))
#define KR_ALWAYSINLINE __attribute__((always_inline))
