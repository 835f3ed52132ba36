// The table of part models the hardware file can name: one row per model.
#include "rtos/parts/part.h"

// The part files define these const objects with extern, since a const at namespace scope would
// otherwise be local to its file and the table below could not link to it.
extern const hw_model hw_model_wire, hw_model_resistor, hw_model_button, hw_model_led, hw_model_touch_pad;
extern const hw_model hw_model_i2c_regs, hw_model_eeprom;
extern const hw_model hw_model_key_matrix, hw_model_74hc165, hw_model_74hc138, hw_model_rotary_encoder;
extern const hw_model hw_model_spi_loopback, hw_model_spi_regs, hw_model_sdcard;
extern const hw_model hw_model_dcs_panel;
extern const hw_model hw_model_oled, hw_model_memory_lcd, hw_model_epaper;

// The null entry ends the table, so new rows go before it.
const hw_model *const hw_models[] = {
    &hw_model_wire, &hw_model_resistor, &hw_model_button, &hw_model_led, &hw_model_touch_pad,
    &hw_model_i2c_regs, &hw_model_eeprom,
    &hw_model_key_matrix, &hw_model_74hc165, &hw_model_74hc138, &hw_model_rotary_encoder,
    &hw_model_spi_loopback, &hw_model_spi_regs, &hw_model_sdcard,
    &hw_model_dcs_panel,
    &hw_model_oled, &hw_model_memory_lcd, &hw_model_epaper,
    nullptr,
};
