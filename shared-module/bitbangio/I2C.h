// The software I2C bus: its record and the implementation behind
// bitbangio.I2C, driving two open-drain DigitalInOut lines with busy-waited
// half-bit delays and clock stretching polled every microsecond.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

struct bitbangio_i2c_obj_t {
    kr_obj_base_t base;
    kr_obj_t scl;          // the clock line's DigitalInOut; KR_OBJ_NULL once deinitialised
    kr_obj_t sda;          // the data line's
    uint32_t us_delay;     // half a bit period in microseconds, never 0
    uint32_t us_timeout;   // one-microsecond polls a target may hold SCL low
    volatile bool locked;
    bool own_scl;          // this object made the DigitalInOut and frees it
    bool own_sda;
};

extern const kr_obj_type_t bitbangio_i2c_type;

// Claims [scl] and [sda] (free pins: the shims' errors pass through), sets
// both lines released and sends STOP (a START then a STOP on an idle bus).
// A failed STOP raises OSError(EIO), a held clock the clock-stretch
// TimeoutError, each after the pins are given back.
void shared_module_bitbangio_i2c_construct(bitbangio_i2c_obj_t *self, kr_obj_t scl, kr_obj_t sda, uint32_t frequency,
                                           uint32_t us_timeout);
bool shared_module_bitbangio_i2c_deinited(bitbangio_i2c_obj_t *self);
// Gives the pins back; nothing when already deinitialised. The lock is kept.
void shared_module_bitbangio_i2c_deinit(bitbangio_i2c_obj_t *self);
bool shared_module_bitbangio_i2c_try_lock(bitbangio_i2c_obj_t *self);
bool shared_module_bitbangio_i2c_has_lock(bitbangio_i2c_obj_t *self);
void shared_module_bitbangio_i2c_unlock(bitbangio_i2c_obj_t *self);
// START, the address byte for a write, STOP: whether it was acknowledged.
// OSError(EIO) on a failed START or pin failure.
bool shared_module_bitbangio_i2c_probe(bitbangio_i2c_obj_t *self, uint8_t address);
// A write of [len] bytes to [address] (only address mod 128 reaches the
// wire), with STOP when [transmit_stop_bit]: 0, EIO (a data byte refused or a
// pin failure) or ENODEV (the address refused). May raise the clock-stretch
// TimeoutError mid-transaction, with no STOP.
uint8_t shared_module_bitbangio_i2c_write(bitbangio_i2c_obj_t *self, uint16_t address, const uint8_t *data,
                                          size_t len, bool transmit_stop_bit);
// A read of [len] bytes (all but the last acknowledged), always ending with STOP.
uint8_t shared_module_bitbangio_i2c_read(bitbangio_i2c_obj_t *self, uint16_t address, uint8_t *data, size_t len);
