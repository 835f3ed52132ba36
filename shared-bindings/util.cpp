// The deinitialised-object error and the never-raising path test.
#include "shared-bindings/util.h"

#include "py/nlr.h"
#include "py/runtime.h"
#include "shared-bindings/os/__init__.h"

void raise_deinited_error(void) {
    kr_raise_ValueError(KR_ERROR_TEXT("Object has been deinitialized and can no longer be used. Create a new object."));
}

bool path_exists(const char *path) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        // The raise unlinked the region; the exception is dropped.
        return false;
    }
    common_hal_os_stat(path);
    nlr_pop();
    return true;
}
