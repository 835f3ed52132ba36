// The Python class displayio.Group over the layer tree of
// shared-module/displayio/Group.h (whose functions are the C interface).
#pragma once

#include "shared-module/displayio/Group.h"

extern const kr_obj_type_t displayio_group_type;

// The group record behind a Group or an instance of a subclass of it:
// ValueError "Must be a %q subclass." (Group) for anything else,
// NotImplementedError before the subclass's super().__init__().
displayio_group_t *native_group(kr_obj_t group_obj);
