// keypad_demux.DemuxKeyMatrix: a key matrix whose rows are the outputs of a
// demultiplexer addressed by n pins (2^n rows), read on the column pins;
// transpose swaps the roles of rows and columns in the key numbering.
#pragma once

#include "shared-bindings/microcontroller/Pin.h"
#include "shared-module/keypad/__init__.h"

struct keypad_demux_demuxkeymatrix_obj_t {
    keypad_scanner_obj_t scanner;
    kr_obj_t row_addr_digitalinouts;  // tuple; index i carries address bit i; None after deinit
    kr_obj_t column_digitalinouts;    // tuple; None after deinit
    bool columns_to_anodes;
    bool transpose;
};

// Most address pins: 2^15 rows already reach the key number's 15 bits.
constexpr size_t KEYPAD_DEMUX_MAX_ADDRESS_PINS = 15;

// Builds and starts the scanner; a refused claim releases what was claimed
// and raises ValueError "%q in use" (Pin); with [use_gc_allocator] false the
// pin objects, tuples, counters and queue come from the port heap
// (MemoryError, before any claim, when it is exhausted).
void common_hal_keypad_demux_demuxkeymatrix_construct(keypad_demux_demuxkeymatrix_obj_t *self,
                                                      kr_uint_t num_row_addr_pins, const mcu_pin_obj_t **row_addr_pins,
                                                      kr_uint_t num_column_pins, const mcu_pin_obj_t **column_pins,
                                                      bool columns_to_anodes, bool transpose, kr_float_t interval,
                                                      size_t max_events, uint8_t debounce_threshold,
                                                      bool use_gc_allocator);
void common_hal_keypad_demux_demuxkeymatrix_deinit(keypad_demux_demuxkeymatrix_obj_t *self);
size_t common_hal_keypad_demux_demuxkeymatrix_get_row_count(keypad_demux_demuxkeymatrix_obj_t *self);
size_t common_hal_keypad_demux_demuxkeymatrix_get_column_count(keypad_demux_demuxkeymatrix_obj_t *self);
kr_uint_t common_hal_keypad_demux_demuxkeymatrix_row_column_to_key_number(keypad_demux_demuxkeymatrix_obj_t *self,
                                                                          kr_uint_t row, kr_uint_t column);
void common_hal_keypad_demux_demuxkeymatrix_key_number_to_row_column(keypad_demux_demuxkeymatrix_obj_t *self,
                                                                     kr_uint_t key_number, kr_uint_t *row,
                                                                     kr_uint_t *column);
