// Native enumerations: classes of named constant members (watchdog.WatchDogMode,
// supervisor.RunReason, ...) whose members carry an integer value. Finding the
// member of a value, checking an argument and printing a member live here; the
// classes and members themselves are constant data of their modules.
#pragma once

#include <cstdint>

#include "py/obj.h"

// A member: constant record whose type is its enumeration class. An enumeration
// class has flags 0, a print slot (a one-line call of fl_enum_obj_print_helper
// with its module's name) and a locals table that holds members only.
struct fl_enum_obj_t {
    kr_obj_base_t base;
    int16_t value;
    int16_t name; // interned-string number of the member's name
};

// The first member of [type], in the order of its locals table, whose value
// equals [value]; None when no member has it.
kr_obj_t fl_enum_find(const kr_obj_type_t *type, int value);
// The value of member [obj]; raises TypeError "%q must be of type %q, not %q"
// ([arg_name], the class name, the type name of [obj]) unless [obj]'s type is
// exactly [type].
int fl_enum_value(const kr_obj_type_t *type, kr_obj_t obj, qstr arg_name);
// Prints member [self_in] as module.Class.MEMBER; [kind] is ignored, so str and
// repr agree.
void fl_enum_obj_print_helper(uint16_t module, const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind);
