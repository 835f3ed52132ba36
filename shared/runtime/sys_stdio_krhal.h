// The standard streams sys.stdin, sys.stdout and sys.stderr over the console.
#pragma once

#include "py/obj.h"

// A standard stream: a constant record {type, file descriptor}.
struct sys_stdio_obj_t {
    kr_obj_base_t base;
    int fd;
};
extern const kr_obj_type_t stdio_obj_type;
extern const sys_stdio_obj_t kr_sys_stdin_obj;
extern const sys_stdio_obj_t kr_sys_stdout_obj;
extern const sys_stdio_obj_t kr_sys_stderr_obj;
