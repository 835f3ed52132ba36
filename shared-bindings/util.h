// Small services of the Python-facing layer: the common error of objects used
// after deinit(), and a path test that never raises.
#pragma once

// ValueError "Object has been deinitialized and can no longer be used. Create
// a new object."; the check of every class with releasable native resources.
[[noreturn]] void raise_deinited_error(void);
// True when the path (absolute, or relative to the current directory) can be
// stat'ed through the mount table; every exception of the stat gives false.
// Needs the interpreter state and the collected heap.
bool path_exists(const char *path);
