// What every workflow shares: the lifecycle hooks the main loop calls (start
// once after boot.py, reset around every run of Python code) and the file
// operations that change a drive's namespace on a workflow's behalf.
#pragma once

#include <cstdint>

#include "supervisor/shared/filesystem.h"

void supervisor_workflow_start();
void supervisor_workflow_reset();

// Each takes the mount's writer lock for its duration. FR_NO_PATH: no
// supported mount holds the path (or a move crosses mounts);
// FR_WRITE_PROTECTED: the lock is refused; otherwise the file API's result.
supervisor_fs_err_t supervisor_workflow_move(const char *old_path, const char *new_path);
// FR_EXIST for a mount's root or a path that exists (tested before the lock).
supervisor_fs_err_t supervisor_workflow_mkdir(uint64_t mtime_ns, const char *full_path);
// A file, or a directory with everything below it, deepest first.
supervisor_fs_err_t supervisor_workflow_delete_recursive(const char *full_path);
// Everything inside the directory [path] of [mount]; FR_INT_ERR once the
// recursion reaches the interpreter's stack limit.
supervisor_fs_err_t supervisor_workflow_delete_directory_contents(supervisor_vfs_t *mount, const char *path);
