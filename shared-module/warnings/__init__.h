// The warnings action (one for the whole system, kept across runs) and the
// reaction to one warning.
#pragma once

#include "py/krstate.h"
#include "py/obj.h"

// Reacts to a warning of class [category] with the text [message]: dropped
// when ignored, raised as category(message) under "error", else printed on
// the console as "<category>: <message>".
void common_hal_warnings_warn(const char *message, const kr_obj_type_t *category);
void common_hal_warnings_simplefilter(warnings_action_t action);
