// The traceback module's printer: hands the chosen exception to the system's
// own exception printer with an entry limit.
#pragma once

#include "py/obj.h"

// Prints [exc] (the Python exception object) into [print]: chained exception,
// traceback block of the entries [limit] selects (0 all, n > 0 the n outermost,
// n < 0 the |n| innermost) and the exception line.
void shared_module_traceback_print_exception(kr_obj_t exc, const kr_print_t *print, kr_int_t limit);
