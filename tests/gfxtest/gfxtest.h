// _gfxtest: a test-only native module that reaches the picture model's C
// interfaces from Python. Linked into build/pyrun only, never into the board.
#pragma once

#include "py/obj.h"
#include "shared-module/displayio/Palette.h"

// Enters _gfxtest into sys.modules; called once after the interpreter starts.
void gfxtest_register(void);

// --- shared between the module's units ------------------------------------------------
// The colour-space record of a Target; TypeError for anything else.
const _displayio_colorspace_t *gfxtest_target_colorspace(kr_obj_t target);
extern const kr_obj_type_t gfxtest_screen_type;
extern const kr_obj_type_t gfxtest_shape_type;
extern const kr_obj_type_t gfxtest_memfb_type;
extern const kr_obj_type_t gfxtest_minimal_memfb_type;
extern const kr_obj_type_t gfxtest_bus_type;
extern const struct displayio_display_bus_kind_t gfxtest_bus_kind;
extern const kr_obj_fun_builtin_fixed_t gfxtest_set_top_left_obj;
extern const kr_obj_fun_builtin_fixed_t gfxtest_top_left_obj;
extern const kr_obj_fun_builtin_fixed_t gfxtest_readonly_obj;
