// FourWire: transactions over the SPI bus lock, the data/command line or the
// 9-bit packing, chip-select pulses and the reset pulse.
#include "shared-module/fourwire/FourWire.h"

#include <cstring>

#include "ports/zephyr-fl/common-hal/microcontroller/__init__.h"
#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOutProtocol.h"

namespace {

fourwire_fourwire_obj_t *fw(kr_obj_t obj) { return (fourwire_fourwire_obj_t *)KR_OBJ_TO_PTR(obj); }

// A DigitalInOut for [pin] (None allowed), driven high push-pull.
kr_obj_t make_line(kr_obj_t pin, qstr name, bool use_port, bool *own) {
    // Through own the helper reports whether the line object belongs to this record, which later
    // decides whether release_line may deinit and free it.
    kr_obj_t line = digitalinout_protocol_from_pin(pin, name, true, use_port, own);
    if (line != kr_const_none) {
        digitalinout_switch_to_output(line, true, DRIVE_MODE_PUSH_PULL);
    }
    return line;
}

// A line the record does not own is only forgotten. Ending with None and a cleared flag makes a
// second release of the same line do nothing.
void release_line(kr_obj_t *line, bool *own) {
    if (*line != kr_const_none && *line != KR_OBJ_NULL && *own) {
        digitalinout_deinit(*line);
        ferrolode_free_obj(*line);
    }
    *line = kr_const_none;
    *own = false;
}

// A panel without a chip-select line counts as selected, so the answer is true; false means that
// setting the line failed.
bool set_cs(fourwire_fourwire_obj_t *self, bool high) {
    return self->chip_select == kr_const_none || digitalinout_set_value(self->chip_select, high) == 0;
}

// Chip select high for 1 us, then low again.
void pulse_cs(fourwire_fourwire_obj_t *self) {
    if (self->chip_select == kr_const_none) {
        return;
    }
    digitalinout_set_value(self->chip_select, true);
    common_hal_mcu_delay_us(1);
    digitalinout_set_value(self->chip_select, false);
}

// With a data/command line the bytes go out as they are, the line telling commands from data.
// Without one, each byte becomes a 9-bit word and the chip_select mode is not consulted.
void send_bytes(fourwire_fourwire_obj_t *self, display_byte_type_t data_type,
                display_chip_select_behavior_t chip_select, const uint8_t *data, uint32_t data_length) {
    if (self->command != kr_const_none) {
        digitalinout_set_value(self->command, data_type == DISPLAY_DATA);
        if (chip_select == CHIP_SELECT_TOGGLE_EVERY_BYTE) {
            for (uint32_t i = 0; i < data_length; i++) {
                common_hal_busio_spi_write(self->bus, &data[i], 1);
                // The pulse ends with chip select low, so the panel is selected again for the next
                // byte.
                pulse_cs(self);
            }
        } else {
            common_hal_busio_spi_write(self->bus, data, data_length);
        }
        return;
    }
    // 9-bit words (data/command bit first), packed into whole bytes.
    uint8_t dc = data_type == DISPLAY_DATA ? 1 : 0;
    // buffer holds the previous data byte, and bits says how many of its low bits are still
    // unsent. The count grows by one per byte because each word is one bit longer than the byte
    // written.
    uint8_t buffer = 0;
    uint32_t bits = 0;
    for (uint32_t i = 0; i < data_length; i++) {
        uint8_t d = data[i];
        bits = (bits + 1) % 8;
        // Seven bits are waiting here, so with the new flag they fill one byte and the data byte
        // follows whole. Eight data bytes thus leave as nine, with nothing carried over.
        if (bits == 0) {
            buffer = (uint8_t)(buffer << 1 | dc);
            common_hal_busio_spi_write(self->bus, &buffer, 1);
            common_hal_busio_spi_write(self->bus, &d, 1);
        } else {
            // Unsent bits go on top, then the flag, then the high part of the new byte. For a
            // first data byte 0xFF, bits is 1 and 0xFF goes out (flag 1, seven data bits); the
            // last bit stays for later.
            buffer = (uint8_t)(buffer << (9 - bits) | dc << (8 - bits) | d >> bits);
            common_hal_busio_spi_write(self->bus, &buffer, 1);
        }
        buffer = d;
    }
    if (bits != 0) {
        // Zero fill to the byte's end; the chip-select pulse makes the panel
        // drop the partial word.
        buffer = (uint8_t)(buffer << (8 - bits));
        // In the one-byte example above, the leftover bit is sent as 0x80.
        common_hal_busio_spi_write(self->bus, &buffer, 1);
        pulse_cs(self);
    }
}

}  // namespace

void common_hal_fourwire_fourwire_construct(fourwire_fourwire_obj_t *self, busio_spi_obj_t *spi, kr_obj_t command,
                                            kr_obj_t chip_select, kr_obj_t reset, uint32_t baudrate,
                                            uint8_t polarity, uint8_t phase) {
    self->bus = spi;
    self->frequency = baudrate;
    self->polarity = polarity;
    self->phase = phase;
    // The lines read as None before the first pin can raise, so a release after a failed
    // construction touches only lines that were made.
    self->command = self->chip_select = self->reset = kr_const_none;
    self->own_command = self->own_chip_select = self->own_reset = false;
    // True when there is no collected heap or the record lies outside it; the line objects must
    // then not depend on a heap that ends with the run.
    bool use_port = !gc_alloc_possible() || !gc_ptr_on_heap(self);
    bool own = false;
    self->command = make_line(command, KR_QSTR_command, use_port, &own);
    self->own_command = own;
    self->reset = make_line(reset, KR_QSTR_reset, use_port, &own);
    self->own_reset = own;
    // The result is ignored on purpose: a panel without a reset pin gives false here, and
    // construction goes on.
    common_hal_fourwire_fourwire_reset(KR_OBJ_FROM_PTR(self));
    self->chip_select = make_line(chip_select, KR_QSTR_chip_select, use_port, &own);
    self->own_chip_select = own;
}

void common_hal_fourwire_fourwire_deinit(fourwire_fourwire_obj_t *self) {
    // Only a bus that was moved into the record is shut down here; one that lives elsewhere is
    // left to its owner.
    if (self->bus == &self->inline_bus) {
        common_hal_busio_spi_deinit(self->bus);
    }
    release_line(&self->command, &self->own_command);
    release_line(&self->chip_select, &self->own_chip_select);
    release_line(&self->reset, &self->own_reset);
}

bool common_hal_fourwire_fourwire_reset(kr_obj_t obj) {
    fourwire_fourwire_obj_t *self = fw(obj);
    if (self->reset == kr_const_none) {
        return false;
    }
    // A nonzero result means the line could not be set; the pulse is then given up and reported as
    // false.
    if (digitalinout_set_value(self->reset, false) != 0) {
        return false;
    }
    common_hal_mcu_delay_us(1000);
    if (digitalinout_set_value(self->reset, true) != 0) {
        return false;
    }
    common_hal_mcu_delay_us(1000);
    return true;
}

// The answer holds only for the moment of the call. A caller that wants to send must still check
// what begin_transaction returns, as that is what takes the lock.
bool common_hal_fourwire_fourwire_bus_free(kr_obj_t obj) {
    fourwire_fourwire_obj_t *self = fw(obj);
    if (!common_hal_busio_spi_try_lock(self->bus)) {
        return false;
    }
    common_hal_busio_spi_unlock(self->bus);
    return true;
}

bool common_hal_fourwire_fourwire_begin_transaction(kr_obj_t obj) {
    fourwire_fourwire_obj_t *self = fw(obj);
    if (!common_hal_busio_spi_try_lock(self->bus)) {
        return false;
    }
    // Other users of the same SPI bus may have left different settings, so speed and mode are set
    // anew under each lock.
    common_hal_busio_spi_configure(self->bus, self->frequency, self->polarity, self->phase, 8);
    if (!set_cs(self, false)) {
        // The lock is given back before reporting failure, because a caller that gets false will
        // not end the transaction.
        common_hal_busio_spi_unlock(self->bus);
        return false;
    }
    return true;
}

void common_hal_fourwire_fourwire_send(kr_obj_t obj, display_byte_type_t data_type,
                                       display_chip_select_behavior_t chip_select, const uint8_t *data,
                                       uint32_t data_length) {
    // An empty send returns before the data/command line is touched.
    if (data_length == 0) {
        return;
    }
    fourwire_fourwire_obj_t *self = fw(obj);
    nlr_buf_t nlr;
    // The handler is armed around the transfer alone. The normal path pops it and leaves the
    // transaction open, so several sends can share one transaction.
    if (nlr_push(&nlr) == 0) {
        send_bytes(self, data_type, chip_select, data, data_length);
        nlr_pop();
    } else {
        // A write ended by an exception: the panel deselected and the bus
        // free for whoever comes next.
        common_hal_fourwire_fourwire_end_transaction(obj);
        // The exception is raised again after the cleanup, so a caller that catches it holds
        // neither the lock nor the panel.
        nlr_jump(nlr.ret_val);
    }
}

void common_hal_fourwire_fourwire_end_transaction(kr_obj_t obj) {
    fourwire_fourwire_obj_t *self = fw(obj);
    // The panel is deselected while the lock is still held; the other way round, the next user's
    // bytes could be clocked into it.
    set_cs(self, true);
    common_hal_busio_spi_unlock(self->bus);
}

void common_hal_fourwire_fourwire_collect_ptrs(kr_obj_t obj) { gc_collect_ptr(fw(obj)->bus); }

// Moves the SPI object out of a heap that is about to go. A bus already moved or outside the
// collected heap is left alone, so a repeated call changes nothing.
void fourwire_fourwire_after_run(fourwire_fourwire_obj_t *self) {
    if (self->bus == &self->inline_bus || !gc_alloc_possible() || !gc_ptr_on_heap(self->bus)) {
        return;
    }
    // The record holds no pointer into itself, so a byte copy is a whole
    // bus; the program's object goes with its heap without releasing it.
    std::memcpy(&self->inline_bus, self->bus, sizeof self->inline_bus);
    // Marked only after the copy, which must still show a live bus. From here the record's copy
    // alone stands for the SPI hardware.
    common_hal_busio_spi_mark_deinit(self->bus);
    self->bus = &self->inline_bus;
    // The copied lock may carry the state of the ended program, so the lock starts fresh and the
    // done flag is cleared.
    ferrolode_async_lock_init(&self->inline_bus.async_spi.lock);
    self->inline_bus.done = false;
}

// The entries are positional and must follow the field order of the kind record. Reset, bus_free
// and begin_transaction share one signature, so the compiler would not notice if two of them were
// swapped.
const displayio_display_bus_kind_t fourwire_fourwire_bus_kind = {
    &fourwire_fourwire_type,
    common_hal_fourwire_fourwire_reset,
    common_hal_fourwire_fourwire_bus_free,
    common_hal_fourwire_fourwire_begin_transaction,
    common_hal_fourwire_fourwire_send,
    common_hal_fourwire_fourwire_end_transaction,
    common_hal_fourwire_fourwire_collect_ptrs,
};
