// The traceback module's printer: the system's exception printer, with a limit.
#include "shared-module/traceback/__init__.h"

#include "py/objexcept.h"

void shared_module_traceback_print_exception(kr_obj_t exc, const kr_print_t *print, kr_int_t limit) {
    kr_obj_print_exception_with_limit(print, exc, limit);
}
