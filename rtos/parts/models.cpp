// The table of part models the hardware file can name: one row per model.
#include "rtos/parts/part.h"

extern const hw_model hw_model_wire, hw_model_resistor, hw_model_button, hw_model_led, hw_model_touch_pad;

const hw_model *const hw_models[] = {
    &hw_model_wire, &hw_model_resistor, &hw_model_button, &hw_model_led, &hw_model_touch_pad, nullptr,
};
