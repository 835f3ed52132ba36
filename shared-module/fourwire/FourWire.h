// fourwire.FourWire: the display bus for panels on SPI with a data/command
// line (or 9-bit words without one), optional chip select and reset, living
// in a display-bus slot of the registry.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/busio/SPI.h"
#include "shared-module/displayio/bus_core.h"

struct fourwire_fourwire_obj_t {
    kr_obj_base_t base;
    busio_spi_obj_t *bus;
    busio_spi_obj_t inline_bus;  // a program's heap SPI object moved here after a run it survived
    kr_obj_t command;            // DigitalInOut or None
    kr_obj_t chip_select;
    kr_obj_t reset;
    uint32_t frequency;
    uint8_t polarity;
    uint8_t phase;
    bool own_command;
    bool own_chip_select;
    bool own_reset;
};

extern const kr_obj_type_t fourwire_fourwire_type;
// The operations the display-bus record binds for a FourWire.
extern const displayio_display_bus_kind_t fourwire_fourwire_bus_kind;

// Stores the bus and clock settings, then makes the data/command line
// (output high), the reset line (output high, then a reset pulse) and the
// chip-select line (output high), in that order; a pin error raises with the
// lines made so far kept for the release.
void common_hal_fourwire_fourwire_construct(fourwire_fourwire_obj_t *self, busio_spi_obj_t *spi, kr_obj_t command,
                                            kr_obj_t chip_select, kr_obj_t reset, uint32_t baudrate,
                                            uint8_t polarity, uint8_t phase);
// Deinits an SPI bus moved into the record and the pin objects it owns.
void common_hal_fourwire_fourwire_deinit(fourwire_fourwire_obj_t *self);
// Reset low 1 ms, then high 1 ms (busy waits); false without a reset pin.
bool common_hal_fourwire_fourwire_reset(kr_obj_t obj);
// Whether the SPI lock could be taken now (it is given back at once).
bool common_hal_fourwire_fourwire_bus_free(kr_obj_t obj);
// Takes the SPI lock without waiting, configures the bus and selects the
// panel; false (nothing held) when the bus is held or deinitialised.
bool common_hal_fourwire_fourwire_begin_transaction(kr_obj_t obj);
// Sends [data] as commands or data. An exception in an SPI write (Ctrl-C)
// ends the transaction (chip select high, lock released) and passes on.
void common_hal_fourwire_fourwire_send(kr_obj_t obj, display_byte_type_t data_type,
                                       display_chip_select_behavior_t chip_select, const uint8_t *data,
                                       uint32_t data_length);
void common_hal_fourwire_fourwire_end_transaction(kr_obj_t obj);
void common_hal_fourwire_fourwire_collect_ptrs(kr_obj_t obj);
// End of a run the bus survived: a program's SPI object on the collected
// heap moves into inline_bus.
void fourwire_fourwire_after_run(fourwire_fourwire_obj_t *self);
