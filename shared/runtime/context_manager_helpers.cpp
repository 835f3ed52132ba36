// The shared __exit__ of hardware classes.
#include "shared/runtime/context_manager_helpers.h"

#include "py/runtime.h"

namespace {

// Ends a with block by calling deinit on args[0]; the registration below fixes the count at four,
// so args[0] always exists.
kr_obj_t default___exit__(size_t n_args, const kr_obj_t *args) {
    (void)n_args;
    kr_obj_t dest[2];
    kr_load_method(args[0], KR_QSTR_deinit, dest);
    kr_call_method_n_kw(0, 0, dest);
    return kr_const_none;
}

}  // namespace

KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(default___exit___obj, 4, 4, default___exit__);
