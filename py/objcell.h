// Cells (variables shared between a function and its inner functions) and
// closures (a function with the cells it took when it was made).
#pragma once

#include "py/obj.h"

struct kr_obj_cell_t {
    kr_obj_base_t base;
    kr_obj_t obj;  // the value; KR_OBJ_NULL while unassigned
};
extern const kr_obj_type_t kr_type_cell;

// A closure: calling it passes the closed-over cells as leading positional
// arguments; the function's frame set-up puts them in their slots.
struct kr_obj_closure_t {
    kr_obj_base_t base;
    kr_obj_t fun;
    size_t n_closed;
    kr_obj_t closed[];
};
extern const kr_obj_type_t kr_type_closure;

// A new cell holding [obj] (may be KR_OBJ_NULL); raises MemoryError.
kr_obj_t kr_obj_new_cell(kr_obj_t obj);
static inline kr_obj_t kr_obj_cell_get(kr_obj_t self_in) {
    return ((kr_obj_cell_t *)(uintptr_t)self_in)->obj;
}
static inline void kr_obj_cell_set(kr_obj_t self_in, kr_obj_t obj) {
    ((kr_obj_cell_t *)(uintptr_t)self_in)->obj = obj;
}
// A new closure of [fun] over the [n_closed_over] cells at [closed] (copied).
kr_obj_t kr_obj_new_closure(kr_obj_t fun, size_t n_closed_over, const kr_obj_t *closed);
