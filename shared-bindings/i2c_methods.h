// The Python methods the I2C bus classes share (busio.I2C, bitbangio.I2C):
// the two guards, probe, scan and the three transfers over buffer windows,
// each over the class's own operations. The guards run before any argument is
// parsed: a deinitialised bus first, then a caller without the lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

struct i2c_methods {
    bool (*deinited)(kr_obj_t self);
    bool (*has_lock)(kr_obj_t self);
    bool (*probe)(kr_obj_t self, uint8_t address);
    // The transfers answer 0 or an error number (positive) for OSError.
    int (*write)(kr_obj_t self, uint16_t address, const uint8_t *data, size_t len);
    int (*read)(kr_obj_t self, uint16_t address, uint8_t *data, size_t len);
    int (*write_read)(kr_obj_t self, uint16_t address, const uint8_t *out, size_t out_len, uint8_t *in,
                      size_t in_len);
    // The name an empty in window of writeto_then_readfrom is refused with.
    qstr in_window_name;
};

// ValueError for a deinitialised bus (every method but deinit runs it).
void i2c_methods_check_deinit(const i2c_methods &m, kr_obj_t self);
// That, then RuntimeError "Function requires lock".
void i2c_methods_check_lock(const i2c_methods &m, kr_obj_t self);
kr_obj_t i2c_methods_probe(const i2c_methods &m, kr_obj_t self, kr_obj_t address);
// The addresses 0x08 to 0x77 that answer a probe, in rising order.
kr_obj_t i2c_methods_scan(const i2c_methods &m, kr_obj_t self);
// readfrom_into(address, buffer, *, start, end): ValueError "%q length must
// be >= %d" (buffer, 1) for an empty window before any bus activity.
kr_obj_t i2c_methods_readfrom_into(const i2c_methods &m, size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args);
// writeto(address, buffer, *, start, end): an empty window sends the address alone.
kr_obj_t i2c_methods_writeto(const i2c_methods &m, size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args);
// writeto_then_readfrom(address, out_buffer, in_buffer, *, out_start,
// out_end, in_start, in_end).
kr_obj_t i2c_methods_writeto_then_readfrom(const i2c_methods &m, size_t n_args, const kr_obj_t *pos_args,
                                           kr_map_t *kw_args);
