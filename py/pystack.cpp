// The Python frame stack's set-up and its exhaustion error; allocation and
// release are inline in the header.
#include "py/pystack.h"

#include "py/objexcept.h"
#include "py/runtime.h"

void kr_pystack_init(void *start, void *end) {
    KR_STATE_THREAD(pystack_start) = (uint8_t *)start;
    KR_STATE_THREAD(pystack_end) = (uint8_t *)end;
    KR_STATE_THREAD(pystack_cur) = (uint8_t *)start;
}

void kr_pystack_exhausted() {
    kr_raise_type_arg(&kr_type_RuntimeError, KR_OBJ_NEW_QSTR(KR_QSTR_pystack_space_exhausted));
}
