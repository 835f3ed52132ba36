// The display-bus record: the operations of a display's bus object, bound
// once from its type, and the panel's RAM-window addressing (one- or two-byte,
// offset, packed-pixel, little-endian and SH1107 forms) that bus displays and
// e-paper displays share.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/area.h"

struct displayio_display_core_t;

enum display_byte_type_t : uint8_t { DISPLAY_COMMAND = 0, DISPLAY_DATA = 1 };
enum display_chip_select_behavior_t : uint8_t { CHIP_SELECT_UNTOUCHED = 0, CHIP_SELECT_TOGGLE_EVERY_BYTE = 1 };

// Command fields a panel may lack hold this value.
constexpr uint16_t NO_COMMAND = 0x100;

typedef bool (*display_bus_bus_reset)(kr_obj_t bus);
typedef bool (*display_bus_bus_free)(kr_obj_t bus);
typedef bool (*display_bus_begin_transaction)(kr_obj_t bus);
typedef void (*display_bus_send)(kr_obj_t bus, display_byte_type_t byte_type,
                                 display_chip_select_behavior_t chip_select, const uint8_t *data,
                                 uint32_t data_length);
typedef void (*display_bus_end_transaction)(kr_obj_t bus);
typedef void (*display_bus_flush)(kr_obj_t bus);
typedef void (*display_bus_collect_ptrs)(kr_obj_t bus);

struct displayio_display_bus_t {
    kr_obj_t bus;
    display_bus_bus_reset bus_reset;
    display_bus_bus_free bus_free;
    display_bus_begin_transaction begin_transaction;
    display_bus_send send;
    display_bus_send send_async;  // bound by no bus kind
    display_bus_end_transaction end_transaction;
    display_bus_flush flush;
    display_bus_collect_ptrs collect_ptrs;
    uint16_t ram_width;  // 255 or less: one-byte column addresses
    uint16_t ram_height;
    int16_t colstart;
    int16_t rowstart;
    uint16_t column_command;
    uint16_t row_command;
    uint16_t set_current_column_command;  // NO_COMMAND: none
    uint16_t set_current_row_command;
    bool data_as_commands;
    bool always_toggle_chip_select;
    bool SH1107_addressing;
    bool address_little_endian;
};

// The operations of one kind of display bus, bound by the bus object's exact type.
struct displayio_display_bus_kind_t {
    const kr_obj_type_t *type;
    display_bus_bus_reset bus_reset;
    display_bus_bus_free bus_free;
    display_bus_begin_transaction begin_transaction;
    display_bus_send send;
    display_bus_end_transaction end_transaction;
    display_bus_collect_ptrs collect_ptrs;
};
// Adds a kind beside the board's own (test runners' recording buses); at most one.
void displayio_display_bus_add_test_kind(const displayio_display_bus_kind_t *kind);

// ValueError "Unsupported display bus type" unless [bus] is exactly of a
// display bus kind (FourWire or I2CDisplayBus).
void displayio_display_bus_validate(kr_obj_t bus);
// Stores the settings and binds the operations from [bus]'s exact type
// (ValueError "Unsupported display bus type" for any other).
void displayio_display_bus_construct(displayio_display_bus_t *self, kr_obj_t bus, uint16_t ram_width,
                                     uint16_t ram_height, int16_t colstart, int16_t rowstart,
                                     uint16_t column_command, uint16_t row_command,
                                     uint16_t set_current_column_command, uint16_t set_current_row_command,
                                     bool data_as_commands, bool always_toggle_chip_select,
                                     bool SH1107_addressing, bool address_little_endian);
// True when the underlying bus could be taken now (or there is no bus object).
bool displayio_display_bus_is_free(displayio_display_bus_t *self);
// False without a bus object, on a released one (NoneType) or when the bus is held.
bool displayio_display_bus_begin_transaction(displayio_display_bus_t *self);
void displayio_display_bus_end_transaction(displayio_display_bus_t *self);
// Sets the panel's RAM window (and address counters) to [area] (panel
// coordinates, exclusive ends), each in a transaction of its own; stops
// silently where a transaction cannot begin.
void displayio_display_bus_set_region_to_update(displayio_display_bus_t *self, displayio_display_core_t *display,
                                                const displayio_area_t *area);
void displayio_display_bus_flush(displayio_display_bus_t *self);
void displayio_display_bus_collect_ptrs(displayio_display_bus_t *self);

// --- command sequences -------------------------------------------------------------
// Panel command sequences: entries {command; length byte (bit 7: a delay byte
// follows the data; low 7 bits: the data length, or unused with the two-byte
// form, whose next byte holds the length); data; delay in ms (255: 500 ms)}.
struct displayio_sequence_entry_t {
    const uint8_t *data;
    uint32_t size;  // bytes of the whole entry
    uint16_t data_length;
    uint16_t delay_ms;
    uint8_t command;
    bool has_delay;
};
// The entry at [offset]; false when it runs past [len] (cut short).
bool displayio_sequence_entry(const uint8_t *sequence, uint32_t len, uint32_t offset, bool two_byte_length,
                              displayio_sequence_entry_t *entry);
// ValueError "Invalid %q" naming [arg_name] when an entry is cut short.
void displayio_validate_sequence(const uint8_t *sequence, uint32_t len, bool two_byte_length, qstr arg_name);
