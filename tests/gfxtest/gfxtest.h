// _gfxtest: a test-only native module that reaches the picture model's C
// interfaces from Python. Linked into build/pyrun only, never into the board.
#pragma once

// Enters _gfxtest into sys.modules; called once after the interpreter starts.
void gfxtest_register(void);
