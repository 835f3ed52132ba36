// The display-bus record: binding by the bus object's kind, transactions
// through the bound operations, the RAM-window commands and the panel
// command sequences.
#include "shared-module/displayio/bus_core.h"

#include <initializer_list>

#include "py/runtime.h"
#include "shared-module/displayio/display_core.h"
#include "shared-module/fourwire/FourWire.h"
#include "shared-module/i2cdisplaybus/I2CDisplayBus.h"

// --- bus kinds -------------------------------------------------------------------------

namespace {
// Null until a kind is added; there is one pointer, so a later call replaces the earlier kind and
// null removes it.
const displayio_display_bus_kind_t *test_kind;
const displayio_display_bus_kind_t *const BUS_KINDS[] = {
    &fourwire_fourwire_bus_kind,
    &i2cdisplaybus_display_bus_kind,
};

// Compares the type for identity, so an instance of a subclass matches nothing. The board's kinds
// are tried before the test kind, and null tells the caller to raise.
const displayio_display_bus_kind_t *kind_of(kr_obj_t bus) {
    for (const displayio_display_bus_kind_t *kind : BUS_KINDS) {
        if (kr_obj_is_obj(bus) && kr_obj_get_type(bus) == kind->type) {
            return kind;
        }
    }
    if (test_kind != nullptr && kr_obj_is_obj(bus) && kr_obj_get_type(bus) == test_kind->type) {
        return test_kind;
    }
    return nullptr;
}
}  // namespace

void displayio_display_bus_add_test_kind(const displayio_display_bus_kind_t *kind) { test_kind = kind; }

void displayio_display_bus_validate(kr_obj_t bus) {
    // Uses the same lookup as construct and stores nothing, so a caller can reject a bus before it
    // has changed any state.
    if (kind_of(bus) == nullptr) {
        kr_raise_ValueError(KR_ERROR_TEXT("Unsupported display bus type"));
    }
}

// The settings are written before the bus is looked up, so a ValueError leaves them changed while
// the operations and the bus pointer keep their earlier values. The pointer is stored last, once
// its operations are bound.
void displayio_display_bus_construct(displayio_display_bus_t *self, kr_obj_t bus, uint16_t ram_width,
                                     uint16_t ram_height, int16_t colstart, int16_t rowstart,
                                     uint16_t column_command, uint16_t row_command,
                                     uint16_t set_current_column_command, uint16_t set_current_row_command,
                                     bool data_as_commands, bool always_toggle_chip_select,
                                     bool SH1107_addressing, bool address_little_endian) {
    self->ram_width = ram_width;
    self->ram_height = ram_height;
    self->colstart = colstart;
    self->rowstart = rowstart;
    self->column_command = column_command;
    self->row_command = row_command;
    self->set_current_column_command = set_current_column_command;
    self->set_current_row_command = set_current_row_command;
    self->data_as_commands = data_as_commands;
    self->always_toggle_chip_select = always_toggle_chip_select;
    self->SH1107_addressing = SH1107_addressing;
    self->address_little_endian = address_little_endian;
    // A bus kind carries no flush operation, so displayio_display_bus_flush does nothing unless
    // this pointer is set after construction.
    self->flush = nullptr;
    const displayio_display_bus_kind_t *kind = kind_of(bus);
    if (kind == nullptr) {
        kr_raise_ValueError(KR_ERROR_TEXT("Unsupported display bus type"));
    }
    self->bus_reset = kind->bus_reset;
    self->bus_free = kind->bus_free;
    self->begin_transaction = kind->begin_transaction;
    self->send = kind->send;
    self->end_transaction = kind->end_transaction;
    self->collect_ptrs = kind->collect_ptrs;
    self->bus = bus;
}

// --- transactions ------------------------------------------------------------------------

bool displayio_display_bus_is_free(displayio_display_bus_t *self) {
    // The null test comes first because without a bus object there may be no bound operation to
    // call.
    return self->bus == KR_OBJ_NULL || self->bus_free(self->bus);
}

bool displayio_display_bus_begin_transaction(displayio_display_bus_t *self) {
    // A released bus keeps its address but has the type NoneType, so a null test alone would let
    // the bound operation run on a dead object.
    if (self->bus == KR_OBJ_NULL || kr_obj_get_type(self->bus) == &kr_type_NoneType) {
        return false;
    }
    return self->begin_transaction(self->bus);
}

// Has no null or NoneType test: call it only after begin_transaction has returned true.
void displayio_display_bus_end_transaction(displayio_display_bus_t *self) { self->end_transaction(self->bus); }

void displayio_display_bus_flush(displayio_display_bus_t *self) {
    if (self->flush != nullptr) {
        self->flush(self->bus);
    }
}

void displayio_display_bus_collect_ptrs(displayio_display_bus_t *self) { self->collect_ptrs(self->bus); }

namespace {

// Window data: the command byte (when sent with its data) and two addresses.
struct window_t {
    // Room for the longest form: one command byte and two addresses of two bytes each.
    uint8_t data[5];
    uint32_t length;
    display_byte_type_t type;
};

// Starts a window transaction's data with [command]: sent alone at once unless
// the panel takes its parameters as commands.
void start_window(displayio_display_bus_t *self, uint16_t command, window_t *w) {
    w->data[0] = (uint8_t)command;
    w->length = 1;
    // When the command goes out alone, length returns to 0, so the addresses start at data[0] and
    // the type the caller chose stays. Otherwise the command stays in data[0], the addresses
    // follow it, and the whole window is later sent as commands.
    if (!self->data_as_commands) {
        self->send(self->bus, DISPLAY_COMMAND, CHIP_SELECT_UNTOUCHED, w->data, 1);
        w->length = 0;
    } else {
        w->type = DISPLAY_COMMAND;
    }
}

void append_addresses(displayio_display_bus_t *self, uint16_t ram_extent, uint16_t lo, uint16_t hi, window_t *w) {
    // The RAM size, not the address, picks the width, so a panel gets the same form for every
    // window. With an extent of 320, 16 and 300 go out as 00 10 01 2C, or as 10 00 2C 01 in
    // little-endian order.
    if (ram_extent <= 255) {
        w->data[w->length++] = (uint8_t)lo;
        w->data[w->length++] = (uint8_t)hi;
        return;
    }
    for (uint16_t a : {lo, hi}) {
        uint8_t high = (uint8_t)(a >> 8), low = (uint8_t)a;
        w->data[w->length++] = self->address_little_endian ? low : high;
        w->data[w->length++] = self->address_little_endian ? high : low;
    }
}

// The address counter: [command], then the first half of the window data (the start address).
bool set_counter(displayio_display_bus_t *self, uint16_t command, const window_t *w,
                 display_chip_select_behavior_t cs) {
    // A panel without this command counts as success, so the caller goes on to the row window;
    // false means only that the bus could not be taken.
    if (command == NO_COMMAND) {
        return true;
    }
    if (!displayio_display_bus_begin_transaction(self)) {
        return false;
    }
    uint8_t c = (uint8_t)command;
    self->send(self->bus, DISPLAY_COMMAND, cs, &c, 1);
    self->send(self->bus, DISPLAY_DATA, cs, w->data, w->length / 2);
    displayio_display_bus_end_transaction(self);
    return true;
}

}  // namespace

void displayio_display_bus_set_region_to_update(displayio_display_bus_t *self, displayio_display_core_t *display,
                                                const displayio_area_t *area) {
    // The panel offsets are in pixels, so they are added before the division that turns pixels
    // into bytes.
    uint16_t x1 = (uint16_t)(area->x1 + self->colstart), x2 = (uint16_t)(area->x2 + self->colstart);
    uint16_t y1 = (uint16_t)(area->y1 + self->rowstart), y2 = (uint16_t)(area->y2 + self->rowstart);
    const _displayio_colorspace_t *cs = &display->colorspace;
    if (cs->depth < 8) {
        // Several pixels share an address at these depths. At depth 1 with one byte per cell the
        // divisor is 8, so rows 16..32 become 2..4 and, after the subtraction below, the inclusive
        // pair 2 and 3. A zero bytes_per_cell gives a divisor of 0, which must not be divided by.
        uint16_t divisor = (uint16_t)((8 / cs->depth) * cs->bytes_per_cell);
        if (divisor != 0) {
            if (cs->pixels_in_byte_share_row) {
                x1 = (uint16_t)(x1 / divisor);
                x2 = (uint16_t)(x2 / divisor);
            } else {
                y1 = (uint16_t)(y1 / divisor);
                y2 = (uint16_t)(y2 / divisor);
            }
        }
    }
    // Area ends are exclusive but the panel's window ends are inclusive: columns 0..128 are sent
    // as 0 and 127.
    x2 = (uint16_t)(x2 - 1);
    y2 = (uint16_t)(y2 - 1);
    display_chip_select_behavior_t chip_select = self->always_toggle_chip_select || self->data_as_commands
                                                     ? CHIP_SELECT_TOGGLE_EVERY_BYTE
                                                     : CHIP_SELECT_UNTOUCHED;

    window_t column = {{0}, 0, DISPLAY_DATA};
    if (!displayio_display_bus_begin_transaction(self)) {
        return;
    }
    start_window(self, self->column_command, &column);
    append_addresses(self, self->ram_width, x1, x2, &column);
    // This form replaces what was appended above and sends only the start column, split into two
    // nibbles: 0x25 becomes 0x12 and 0x05.
    if (self->SH1107_addressing) {
        column.data[0] = (uint8_t)(0x10 | ((x1 >> 4) & 0x0F));
        column.data[1] = (uint8_t)(x1 & 0x0F);
        column.length = 2;
    }
    self->send(self->bus, column.type, chip_select, column.data, column.length);
    // The transaction must end here because set_counter begins one of its own.
    displayio_display_bus_end_transaction(self);
    if (!set_counter(self, self->set_current_column_command, &column, chip_select)) {
        return;
    }

    // The row window keeps the send type the column window chose.
    window_t row = {{0}, 0, column.type};
    if (!displayio_display_bus_begin_transaction(self)) {
        return;
    }
    start_window(self, self->row_command, &row);
    append_addresses(self, self->ram_height, y1, y2, &row);
    if (self->SH1107_addressing) {
        // y1 has been divided down to a page number when pixels are stacked in a byte, so page 3
        // is sent as the single byte 0xB3.
        row.data[0] = (uint8_t)(y1 | 0xB0);
        row.length = 1;
    }
    self->send(self->bus, row.type, chip_select, row.data, row.length);
    displayio_display_bus_end_transaction(self);
    set_counter(self, self->set_current_row_command, &row, chip_select);
}

// --- command sequences -------------------------------------------------------------------

namespace {
// A delay byte of 255 stands for half a second.
constexpr uint8_t LONG_DELAY_CODE = 255;
constexpr uint16_t LONG_DELAY_MS = 500;
}  // namespace

bool displayio_sequence_entry(const uint8_t *sequence, uint32_t len, uint32_t offset, bool two_byte_length,
                              displayio_sequence_entry_t *entry) {
    uint32_t header = two_byte_length ? 3 : 2;
    // The header must fit before its length byte is read, and the whole entry is tested again
    // below once its size is known. On false the entry may be partly filled and must not be used.
    if (offset + header > len) {
        return false;
    }
    entry->command = sequence[offset];
    entry->has_delay = (sequence[offset + 1] & 0x80) != 0;
    entry->data_length = two_byte_length ? sequence[offset + 2] : (uint16_t)(sequence[offset + 1] & 0x7F);
    entry->data = sequence + offset + header;
    // For 11 81 05 0A in the one-byte form, the length byte 0x81 means one data byte and a delay,
    // so the size is 2 + 1 + 1 = 4 and the delay is 10 ms.
    entry->size = header + entry->data_length + (entry->has_delay ? 1 : 0);
    if (offset + entry->size > len) {
        return false;
    }
    entry->delay_ms = 0;
    if (entry->has_delay) {
        uint8_t code = sequence[offset + entry->size - 1];
        entry->delay_ms = code == LONG_DELAY_CODE ? LONG_DELAY_MS : code;
    }
    return true;
}

void displayio_validate_sequence(const uint8_t *sequence, uint32_t len, bool two_byte_length, qstr arg_name) {
    displayio_sequence_entry_t entry;
    // A parsed entry is at least as long as its header, so the offset moves forward on each pass;
    // an empty sequence is accepted.
    for (uint32_t i = 0; i < len; i += entry.size) {
        if (!displayio_sequence_entry(sequence, len, i, two_byte_length, &entry)) {
            kr_raise_ValueError_varg(KR_ERROR_TEXT("Invalid %q"), arg_name);
        }
    }
}
