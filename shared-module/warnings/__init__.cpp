// The warnings action and what a warning does under it.
#include "shared-module/warnings/__init__.h"

#include <cstring>

#include "py/krprint.h"
#include "py/nlr.h"
#include "py/objstr.h"
#include "py/runtime.h"

void common_hal_warnings_warn(const char *message, const kr_obj_type_t *category) {
    switch (KR_STATE_THREAD(warnings_action)) {
        case WARNINGS_IGNORE:
            return;
        case WARNINGS_ERROR: {
            // The category is called like a Python class with the message as its one argument, so
            // a derived category raises an exception of its own type.
            kr_obj_t exc = kr_call_function_1(KR_OBJ_FROM_PTR(category), kr_obj_new_str(message, std::strlen(message)));
            // The jump does not return, so control cannot run on into the printing case below.
            nlr_jump(KR_OBJ_TO_PTR(exc));
        }
        default:
            kr_printf(&kr_plat_print, "%q: %s\n", category->name, message);
            return;
    }
}

void common_hal_warnings_simplefilter(warnings_action_t action) { KR_STATE_THREAD(warnings_action) = action; }
