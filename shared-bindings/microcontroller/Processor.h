// microcontroller.Processor: the read-only processor object microcontroller.cpu
// and the ResetReason enumeration its reset_reason answers with.
#pragma once

#include "py/obj.h"

struct mcu_processor_obj_t {
    kr_obj_base_t base;
};

extern const kr_obj_type_t mcu_processor_type;
extern const mcu_processor_obj_t common_hal_mcu_processor_obj;
extern const kr_obj_type_t mcu_reset_reason_type;
