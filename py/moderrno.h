// Error-number names and messages, and the `errno` module.
#pragma once

#include "py/obj.h"

extern const kr_obj_module_t kr_module_errno;

// The interned name of [errno_val] (ENOENT for 2), or 0 when it has none.
qstr kr_errno_to_str(kr_obj_t errno_val);
// The short message of a common number written into [buf] (when [len] has
// room for it), else the name's text, else null. Never raises.
const char *kr_common_errno_to_str(kr_obj_t errno_val, char *buf, size_t len);
