// The allocation front end: the m_ family over the collected heap, the object
// allocators of the type system, and the debug check of the object word.
#include <cstdio>
#include <cstdlib>

#include "py/gc.h"
#include "py/misc.h"
#include "py/obj.h"

// Translates MALLOC_ flags into collector flags and passes requests for new blocks to gc_alloc,
// while resizing and freeing go straight to gc_realloc and gc_free. The m_malloc wrappers differ
// only in their flags: whether a collection may run, whether failure goes to m_malloc_fail, and
// whether zeroing may be skipped. The object allocators use the same helper, then store the type
// word.
void *m_malloc_helper(size_t num_bytes, uint8_t flags) {
    unsigned gc_flags = 0;
    // The sense flips here: flags of 0 yield GC_ALLOC_DO_NOT_COLLECT.
    if (!(flags & MALLOC_COLLECT)) {
        gc_flags |= GC_ALLOC_DO_NOT_COLLECT;
    }
    if (flags & MALLOC_UNZEROED) {
        gc_flags |= GC_ALLOC_UNZEROED;
    }
    if (flags & MALLOC_WITH_FINALISER) {
        gc_flags |= GC_ALLOC_HAS_FINALISER;
    }
    void *ptr = gc_alloc(num_bytes, gc_flags);
    // A null for zero bytes is returned as it is, not reported as a failure.
    if (ptr == nullptr && num_bytes != 0 && (flags & MALLOC_RAISE)) {
        m_malloc_fail(num_bytes);
    }
    return ptr;
}

void *m_malloc(size_t num_bytes) { return m_malloc_helper(num_bytes, MALLOC_RAISE | MALLOC_COLLECT); }
void *m_malloc_maybe(size_t num_bytes) { return m_malloc_helper(num_bytes, MALLOC_COLLECT); }
void *m_malloc0(size_t num_bytes) { return m_malloc_helper(num_bytes, MALLOC_RAISE | MALLOC_COLLECT); }
void *m_malloc_without_collect(size_t num_bytes) { return m_malloc_helper(num_bytes, MALLOC_RAISE); }
void *m_malloc_maybe_without_collect(size_t num_bytes) { return m_malloc_helper(num_bytes, 0); }
void *m_malloc_unzeroed_without_collect(size_t num_bytes) {
    return m_malloc_helper(num_bytes, MALLOC_RAISE | MALLOC_UNZEROED);
}

void *m_realloc(void *ptr, size_t new_num_bytes) {
    void *new_ptr = gc_realloc(ptr, new_num_bytes, true);
    if (new_ptr == nullptr && new_num_bytes != 0) {
        m_malloc_fail(new_num_bytes);
    }
    return new_ptr;
}

// Unlike m_realloc, leaves a null result for a nonzero size to the caller.
void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move) {
    return gc_realloc(ptr, new_num_bytes, allow_move);
}

void m_free(void *ptr) { gc_free(ptr); }

// num_bytes must include the kr_obj_base_t header and so is never 0; the type store relies on
// MALLOC_RAISE instead of a null check.
void *kr_obj_malloc_helper(size_t num_bytes, const kr_obj_type_t *type) {
    auto *base = (kr_obj_base_t *)m_malloc_helper(num_bytes, MALLOC_RAISE | MALLOC_COLLECT);
    base->type = type;
    return base;
}

void *kr_obj_malloc_with_finaliser_helper(size_t num_bytes, const kr_obj_type_t *type) {
    auto *base = (kr_obj_base_t *)m_malloc_helper(num_bytes, MALLOC_RAISE | MALLOC_COLLECT | MALLOC_WITH_FINALISER);
    base->type = type;
    return base;
}

#if KR_DEBUG
void kr_obj_bad_address(const void *p) {
    std::fprintf(stderr, "object word: address %p lies above 4 GiB\n", p);
    std::abort();
}
#endif
