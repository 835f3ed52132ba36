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
