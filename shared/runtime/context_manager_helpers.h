// The __exit__ shared by hardware classes: ends a with block by calling the
// object's own deinit().
#pragma once

#include "py/obj.h"

// __exit__(self, exc_type, exc, tb): calls self.deinit() (AttributeError when
// there is none) and returns None, so an exception of the block propagates.
extern const kr_obj_fun_builtin_var_t default___exit___obj;
