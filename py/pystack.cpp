// The Python frame stack's set-up and allocation; release is inline in the header.
#include "py/pystack.h"

#include "py/objexcept.h"
#include "py/runtime.h"

void kr_pystack_init(void *start, void *end) {
    KR_STATE_THREAD(pystack_start) = (uint8_t *)start;
    KR_STATE_THREAD(pystack_end) = (uint8_t *)end;
    KR_STATE_THREAD(pystack_cur) = (uint8_t *)start;
}

void *kr_pystack_alloc(size_t n_bytes) {
    size_t left = (size_t)(KR_STATE_THREAD(pystack_end) - KR_STATE_THREAD(pystack_cur));
    // Checked before rounding too, so a request near SIZE_MAX cannot wrap to a small block.
    size_t n = (n_bytes + (KR_PYSTACK_ALIGN - 1)) & ~(size_t)(KR_PYSTACK_ALIGN - 1);
    if (n_bytes > left || n > left) {
        kr_raise_type_arg(&kr_type_RuntimeError, KR_OBJ_NEW_QSTR(KR_QSTR_pystack_space_exhausted));
    }
    uint8_t *block = KR_STATE_THREAD(pystack_cur);
    KR_STATE_THREAD(pystack_cur) = block + n;
    return block;
}
