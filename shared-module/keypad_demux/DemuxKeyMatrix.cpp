// The DemuxKeyMatrix scan: each address in turn on the address pins (pin 0
// the least significant bit), 5 us for the demultiplexer and the keys to
// settle, then every column read. The last address stays on the pins.
#include "shared-module/keypad_demux/DemuxKeyMatrix.h"

#include "ports/zephyr-fl/common-hal/digitalio/DigitalInOut.h"
#include "ports/zephyr-fl/common-hal/microcontroller/__init__.h"
#include "shared-module/keypad/EventQueue.h"

namespace {

// Scans a demultiplexed key matrix from the supervisor tick and turns settled level changes into
// events in the scanner's queue. Construction makes the pin objects, counters and queue first,
// then claims and configures the pins, and registers the scanner last, because the tick may scan
// it from then on. The scan and the public conversions share one numbering, row x columns +
// column, in which transpose only decides whether addresses or column pins count as rows. Deinit
// runs the other way: out of the registry first, then the pins. A scan waits this settle time once
// per address, so 3 address pins cost at least 8 x 5 = 40 us.
constexpr kr_uint_t ADDRESS_SETTLE_US = 5;

keypad_demux_demuxkeymatrix_obj_t *demux_of(void *self) { return (keypad_demux_demuxkeymatrix_obj_t *)self; }

// 2^n, n the number of address pins (at most 15 by the constructor's check).
kr_uint_t output_count(keypad_demux_demuxkeymatrix_obj_t *self) {
    return (kr_uint_t)1 << keypad_tuple_len(self->row_addr_digitalinouts);
}

// The product is the same with or without transpose: 2 address pins and 3 column pins give 4 x 3
// or 3 x 4 = 12 keys. keypad_allocate_common sizes the debounce counters by it.
size_t demuxkeymatrix_get_key_count(void *self_in) {
    keypad_demux_demuxkeymatrix_obj_t *self = demux_of(self_in);
    return common_hal_keypad_demux_demuxkeymatrix_get_row_count(self) *
           common_hal_keypad_demux_demuxkeymatrix_get_column_count(self);
}

void demuxkeymatrix_scan_now(void *self_in, kr_obj_t timestamp) {
    keypad_demux_demuxkeymatrix_obj_t *self = demux_of(self_in);
    size_t n = keypad_tuple_len(self->row_addr_digitalinouts);
    size_t m = keypad_tuple_len(self->column_digitalinouts);
    for (kr_int_t a = 0; a < (kr_int_t)output_count(self); a++) {
        for (size_t i = 0; i < n; i++) {
            // Bit i of the address goes to pin i: address 6 (binary 110) on three pins sets pin 0
            // low and pins 1 and 2 high.
            common_hal_digitalio_digitalinout_set_value(keypad_tuple_item(self->row_addr_digitalinouts, i),
                                                        ((a >> i) & 1) != 0);
        }
        kr_hal_delay_us(ADDRESS_SETTLE_US);
        for (size_t c = 0; c < m; c++) {
            // The address is the row, or with transpose the column. With 2 address pins and 3
            // column pins, address 2 and column pin 1 give 2 x 3 + 1 = 7, transposed 1 x 4 + 2 =
            // 6.
            kr_uint_t key = self->transpose
                                ? common_hal_keypad_demux_demuxkeymatrix_row_column_to_key_number(self, (kr_uint_t)c,
                                                                                                  (kr_uint_t)a)
                                : common_hal_keypad_demux_demuxkeymatrix_row_column_to_key_number(self, (kr_uint_t)a,
                                                                                                  (kr_uint_t)c);
            bool level = common_hal_digitalio_digitalinout_get_value(keypad_tuple_item(self->column_digitalinouts, c));
            // The idle level is the one the pull gives: high with columns_to_anodes, so a low
            // reading is a press; otherwise the pull is down and a high reading is a press.
            bool pressed = level != self->columns_to_anodes;
            if (keypad_debounce(&self->scanner, key, pressed)) {
                keypad_eventqueue_record(self->scanner.events, key, pressed, timestamp);
            }
        }
    }
}

const keypad_scanner_funcs_t keymatrix_funcs = {demuxkeymatrix_scan_now, demuxkeymatrix_get_key_count};

// Passed to keypad_claim_pin, which runs it when a claim is refused. It walks both tuples whole,
// so it need not know how far the claiming got.
void release_pins(void *self_in) {
    keypad_demux_demuxkeymatrix_obj_t *self = demux_of(self_in);
    keypad_deinit_digitalinout_tuple(self->row_addr_digitalinouts);
    keypad_deinit_digitalinout_tuple(self->column_digitalinouts);
}

}  // namespace

void common_hal_keypad_demux_demuxkeymatrix_construct(keypad_demux_demuxkeymatrix_obj_t *self,
                                                      kr_uint_t num_row_addr_pins, const mcu_pin_obj_t **row_addr_pins,
                                                      kr_uint_t num_column_pins, const mcu_pin_obj_t **column_pins,
                                                      bool columns_to_anodes, bool transpose, kr_float_t interval,
                                                      size_t max_events, uint8_t debounce_threshold,
                                                      bool use_gc_allocator) {
    // Marks the record deinitialised first, so that an error raised further down leaves it in that
    // state.
    common_hal_keypad_deinit_core(self);
    self->row_addr_digitalinouts = keypad_new_digitalinout_tuple(num_row_addr_pins, use_gc_allocator);
    self->column_digitalinouts = keypad_new_digitalinout_tuple(num_column_pins, use_gc_allocator);
    self->columns_to_anodes = columns_to_anodes;
    self->transpose = transpose;
    // funcs, both tuples and transpose must be set before keypad_allocate_common, which asks
    // get_key_count for the number of counters.
    self->scanner.funcs = &keymatrix_funcs;
    keypad_eventqueue_obj_t *events =
        keypad_allocate_common(&self->scanner, interval, max_events, debounce_threshold, use_gc_allocator);
    for (kr_uint_t i = 0; i < num_row_addr_pins; i++) {
        digitalio_digitalinout_obj_t *dio = keypad_tuple_item(self->row_addr_digitalinouts, i);
        keypad_claim_pin(self, dio, row_addr_pins[i], release_pins);
        // The address pins start low, which selects address 0 until the first scan.
        common_hal_digitalio_digitalinout_switch_to_output(dio, false, DRIVE_MODE_PUSH_PULL);
    }
    for (kr_uint_t i = 0; i < num_column_pins; i++) {
        digitalio_digitalinout_obj_t *dio = keypad_tuple_item(self->column_digitalinouts, i);
        keypad_claim_pin(self, dio, column_pins[i], release_pins);
        common_hal_digitalio_digitalinout_switch_to_input(dio, columns_to_anodes ? PULL_UP : PULL_DOWN);
    }
    // Comes last because it scans at once: each pin must already be claimed and configured.
    keypad_start_common(&self->scanner, events);
}

void common_hal_keypad_demux_demuxkeymatrix_deinit(keypad_demux_demuxkeymatrix_obj_t *self) {
    // A second deinit stops here, before it could drop a tick claim again or walk tuples that are
    // already None.
    if (common_hal_keypad_deinited(self)) {
        return;
    }
    // Unregistering comes before the pins are released, so that a later tick does not scan pins
    // that are being given back.
    keypad_deregister_scanner(&self->scanner);
    keypad_deinit_digitalinout_tuple(self->row_addr_digitalinouts);
    self->row_addr_digitalinouts = kr_const_none;
    keypad_deinit_digitalinout_tuple(self->column_digitalinouts);
    self->column_digitalinouts = kr_const_none;
    common_hal_keypad_deinit_core(self);
}

size_t common_hal_keypad_demux_demuxkeymatrix_get_row_count(keypad_demux_demuxkeymatrix_obj_t *self) {
    return self->transpose ? keypad_tuple_len(self->column_digitalinouts) : output_count(self);
}

size_t common_hal_keypad_demux_demuxkeymatrix_get_column_count(keypad_demux_demuxkeymatrix_obj_t *self) {
    return self->transpose ? output_count(self) : keypad_tuple_len(self->column_digitalinouts);
}

kr_uint_t common_hal_keypad_demux_demuxkeymatrix_row_column_to_key_number(keypad_demux_demuxkeymatrix_obj_t *self,
                                                                          kr_uint_t row, kr_uint_t column) {
    return row * (kr_uint_t)common_hal_keypad_demux_demuxkeymatrix_get_column_count(self) + column;
}

// The inverse of row_column_to_key_number: with 3 columns, key 7 is row 7 / 3 = 2, column 7 % 3 =
// 1. The key number is not checked against the key count.
void common_hal_keypad_demux_demuxkeymatrix_key_number_to_row_column(keypad_demux_demuxkeymatrix_obj_t *self,
                                                                     kr_uint_t key_number, kr_uint_t *row,
                                                                     kr_uint_t *column) {
    kr_uint_t columns = (kr_uint_t)common_hal_keypad_demux_demuxkeymatrix_get_column_count(self);
    *row = key_number / columns;
    *column = key_number % columns;
}
