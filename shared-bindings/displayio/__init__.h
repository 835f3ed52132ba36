// Shared by the displayio classes: reaching the native record behind self.
#pragma once

#include "py/obj.h"

// The native record of [type] behind [self_in]: self itself, or the native part
// of an instance of a Python subclass (NotImplementedError before its
// super().__init__()); TypeError naming `self` for any other object.
void *displayio_native_part(kr_obj_t self_in, const kr_obj_type_t *type);
