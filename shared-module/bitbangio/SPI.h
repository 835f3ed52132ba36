// The software SPI bus: its record and the implementation behind
// bitbangio.SPI, shifting bytes most significant bit first in any of the four
// clock modes with busy-waited half periods.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

struct bitbangio_spi_obj_t {
    kr_obj_base_t base;
    kr_obj_t clock;        // the clock DigitalInOut; KR_OBJ_NULL once deinitialised
    kr_obj_t mosi;         // None when the bus has no MOSI pin
    kr_obj_t miso;         // None when it has no MISO pin
    uint32_t delay_half;   // half a clock period in microseconds
    bool has_miso : 1;
    bool has_mosi : 1;
    uint8_t polarity : 1;  // the clock's idle level
    uint8_t phase : 1;     // 0: data sampled at a bit's first clock edge, 1: at its second
    volatile bool locked : 1;
    bool own_clock;
    bool own_mosi;
    bool own_miso;
};

extern const kr_obj_type_t bitbangio_spi_type;

// Claims the pins (mosi and miso may be None): clock a low push-pull output,
// MOSI a low push-pull output, MISO an input; 100 kHz timing, mode 0. A pin
// refused after an earlier one was claimed gives the earlier ones back before
// the error passes out, so a refused construction leaves no pin claimed.
void shared_module_bitbangio_spi_construct(bitbangio_spi_obj_t *self, kr_obj_t clock, kr_obj_t mosi, kr_obj_t miso);
bool shared_module_bitbangio_spi_deinited(bitbangio_spi_obj_t *self);
void shared_module_bitbangio_spi_deinit(bitbangio_spi_obj_t *self);
// Half period rounded up to whole microseconds; a new polarity drives the
// clock to its idle level at once; [bits] is accepted and not stored.
void shared_module_bitbangio_spi_configure(bitbangio_spi_obj_t *self, uint32_t baudrate, uint8_t polarity,
                                           uint8_t phase, uint8_t bits);
bool shared_module_bitbangio_spi_try_lock(bitbangio_spi_obj_t *self);
bool shared_module_bitbangio_spi_has_lock(bitbangio_spi_obj_t *self);
void shared_module_bitbangio_spi_unlock(bitbangio_spi_obj_t *self);
// The transfers: false when the first pin write fails (OSError 5 above);
// ValueError "No %q pin" for a non-empty transfer on a missing pin.
bool shared_module_bitbangio_spi_write(bitbangio_spi_obj_t *self, const uint8_t *data, size_t len);
bool shared_module_bitbangio_spi_read(bitbangio_spi_obj_t *self, uint8_t *data, size_t len, uint8_t write_data);
bool shared_module_bitbangio_spi_transfer(bitbangio_spi_obj_t *self, const uint8_t *dout, uint8_t *din, size_t len);
