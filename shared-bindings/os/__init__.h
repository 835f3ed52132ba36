// The C interface of the os module: path operations made absolute against the
// current directory and routed through the mount table. Other parts of the
// system (storage, the supervisor, the binding utilities) call these too.
#pragma once

#include "py/obj.h"

// [path] made absolute against the current directory ("/" when none is set
// yet), with "." and ".." resolved when it holds a ".." component; a new
// string on the collected heap.
const char *common_hal_os_path_abspath(const char *path);
// The stat result of [path]: a 10-tuple (mode 0x4000, then zeros) for "/",
// OSError ENODEV when no mount holds the path, else what the volume's stat
// method returns or raises.
kr_obj_t common_hal_os_stat(const char *path);
// Enters the directory [path]; on success records it as the current directory
// and its mount as the current mount. The volume's error otherwise, and the
// current directory is left as it was.
void common_hal_os_chdir(const char *path);
// The current directory as a str ("/" until one is set).
kr_obj_t common_hal_os_getcwd(void);
// The names in the directory [path] as a list of str.
kr_obj_t common_hal_os_listdir(const char *path);
// EEXIST for "/" and for a mount point itself; else the volume's mkdir.
void common_hal_os_mkdir(const char *path);
void common_hal_os_remove(const char *path);
void common_hal_os_rmdir(const char *path);
// Both paths as given (relative ones go to the current mount); EPERM when
// they lie on different mounts.
void common_hal_os_rename(const char *old_path, const char *new_path);
// The volume's statvfs 10-tuple; the root mount's for "/".
kr_obj_t common_hal_os_statvfs(const char *path);
// Forwards [times] unchecked to the volume's utime.
void common_hal_os_utime(const char *path, kr_obj_t times);
// Asks every mounted volume's block device to write what it holds back.
void common_hal_os_sync(void);
