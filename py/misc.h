// Small shared helpers: machine-word types, the m_ allocation front end, and
// array-size macros. The allocation functions are implemented in malloc.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "py/krconfig.h"

// The board's machine word. Arithmetic that the board does on its word is done
// on these 32-bit types, whatever the host's word size.
typedef int32_t kr_int_t;
typedef uint32_t kr_uint_t;
typedef float kr_float_t;

// A code point.
typedef uint32_t unichar;

#define KR_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

// Alignment of every collected-heap block.
#define KR_BYTES_PER_BLOCK_ALIGN (16)

// --- allocation front end (collected heap) -----------------------------------------
// Request flags of m_malloc_helper.
enum : uint8_t {
    MALLOC_RAISE = 2,           // a failed request raises MemoryError instead of giving null
    MALLOC_COLLECT = 4,         // the block's contents are scanned for pointers
    MALLOC_WITH_FINALISER = 8,  // the object's __del__ runs before the block is freed
    MALLOC_UNZEROED = 16,       // contents left as they are (see GC_ALLOC_UNZEROED)
};

// Every block comes back zeroed (but for MALLOC_UNZEROED) and 16-byte aligned;
// a request of 0 bytes gives null and never raises. Raising variants raise MemoryError (see m_malloc_fail).
void *m_malloc_helper(size_t num_bytes, uint8_t flags);
void *m_malloc(size_t num_bytes);                       // scanned; raises
void *m_malloc_maybe(size_t num_bytes);                 // scanned; null on failure
void *m_malloc0(size_t num_bytes);                      // same as m_malloc
void *m_malloc_without_collect(size_t num_bytes);       // not scanned; raises
void *m_malloc_maybe_without_collect(size_t num_bytes); // not scanned; null on failure
// Not scanned and not zeroed, for a buffer whose bytes are all written before
// any is read; raises.
void *m_malloc_unzeroed_without_collect(size_t num_bytes);
// Resizes [ptr], moving it when needed; raises MemoryError on failure (old block
// kept). Null [ptr] allocates; [new_num_bytes] 0 frees and gives null.
void *m_realloc(void *ptr, size_t new_num_bytes);
// As m_realloc but moves only when [allow_move]; gives null instead of raising.
void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move);
// Gives the block back at once; its finaliser is not run. Null is ignored.
void m_free(void *ptr);

// Typed conveniences over the front end.
#define m_new(type, num) ((type *)(m_malloc(sizeof(type) * (num))))
#define m_new_maybe(type, num) ((type *)(m_malloc_maybe(sizeof(type) * (num))))
#define m_new0(type, num) ((type *)(m_malloc0(sizeof(type) * (num))))
#define m_renew(type, ptr, old_num, new_num) ((type *)(m_realloc((ptr), sizeof(type) * (new_num))))
#define m_renew_maybe(type, ptr, old_num, new_num, allow_move) \
    ((type *)(m_realloc_maybe((ptr), sizeof(type) * (new_num), (allow_move))))
#define m_del(type, ptr, num) ((void)(num), m_free(ptr))

// Stores x * y reduced to the machine word in [*res]; true when the true
// product does not fit the signed word.
static inline bool kr_mul_kr_int_t_overflow(kr_int_t x, kr_int_t y, kr_int_t *res) {
    return __builtin_mul_overflow(x, y, res);
}

// Raises MemoryError for a failed request of [num_bytes]; never returns.
[[noreturn]] void m_malloc_fail(size_t num_bytes);
