// supervisor.runtime (the constant Runtime object) and the RunReason class.
#pragma once

#include "py/obj.h"

struct super_runtime_obj_t {
    kr_obj_base_t base;
};
extern const kr_obj_type_t supervisor_runtime_type;
extern const super_runtime_obj_t common_hal_supervisor_runtime_obj;
extern const kr_obj_type_t supervisor_run_reason_type;

// This board has no supervisor audio object: None.
kr_obj_t common_hal_supervisor_runtime_get_audio(void);
