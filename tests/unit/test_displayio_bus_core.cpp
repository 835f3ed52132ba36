// The display-bus record's window commands: every send of a window set-up
// (kind, chip-select behaviour, bytes) for one- and two-byte addresses,
// offsets, packed pixels, little-endian addresses, commands sent with their
// data, SH1107 addressing, address counters and a bus that refuses a
// transaction part way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "py/obj.h"
#include "shared-module/displayio/bus_core.h"
#include "shared-module/displayio/display_core.h"

namespace {

// One send as "C:" or "D:" (command/data), "t" when chip select toggles, then hex bytes.
std::vector<std::string> sends;
int transactions_allowed;  // begins left before the bus refuses

// Four chars hold a space, two digits and the terminator. The first byte gets no space, so the
// strings match the expected lists exactly.
std::string hex(const uint8_t *data, uint32_t n) {
    std::string s;
    for (uint32_t i = 0; i < n; i++) {
        char b[4];
        std::snprintf(b, sizeof b, "%s%02X", i ? " " : "", data[i]);
        s += b;
    }
    return s;
}

// The bytes are turned into text during the call, so the caller's buffer need not outlive it.
void fake_send(kr_obj_t, display_byte_type_t type, display_chip_select_behavior_t cs, const uint8_t *data,
               uint32_t n) {
    sends.push_back(std::string(type == DISPLAY_COMMAND ? "C" : "D") + (cs ? "t" : "") + ":" + hex(data, n));
}
// The count is tested before it drops: with 1 left the first begin succeeds and the second is
// refused. Below zero it goes on refusing.
bool fake_begin(kr_obj_t) { return transactions_allowed-- > 0; }
void fake_end(kr_obj_t) {}

// The fakes ignore their bus argument, so this object merely fills the field.
kr_obj_base_t bus_object = {&kr_type_list};

// The defaults describe a 16-bit display with two-byte addresses, no address counters and separate
// command and data sends. A RAM size of 256 selects two-byte addresses and 255 one-byte ones.
struct Window {
    uint16_t ram_width = 256, ram_height = 256;
    int16_t colstart = 0, rowstart = 0;
    uint16_t column_counter = NO_COMMAND, row_counter = NO_COMMAND;
    bool data_as_commands = false, toggle = false, sh1107 = false, little_endian = false;
    uint8_t depth = 16;
    bool share_row = false;
};

// Builds a fresh bus and core, clears the log and refills the allowance, so calls do not affect
// each other. The default of 100 begins is far more than a window needs.
std::vector<std::string> window(const Window &w, displayio_area_t area, int allowed = 100) {
    displayio_display_bus_t bus = {};
    bus.bus = KR_OBJ_FROM_PTR(&bus_object);
    bus.begin_transaction = fake_begin;
    bus.send = fake_send;
    bus.end_transaction = fake_end;
    bus.ram_width = w.ram_width;
    bus.ram_height = w.ram_height;
    bus.colstart = w.colstart;
    bus.rowstart = w.rowstart;
    bus.column_command = 0x2A;
    bus.row_command = 0x2B;
    bus.set_current_column_command = w.column_counter;
    bus.set_current_row_command = w.row_counter;
    bus.data_as_commands = w.data_as_commands;
    bus.always_toggle_chip_select = w.toggle;
    bus.SH1107_addressing = w.sh1107;
    bus.address_little_endian = w.little_endian;
    displayio_display_core_t core = {};
    core.colorspace.depth = w.depth;
    core.colorspace.bytes_per_cell = 1;
    core.colorspace.pixels_in_byte_share_row = w.share_row;
    sends.clear();
    transactions_allowed = allowed;
    displayio_display_bus_set_region_to_update(&bus, &core, &area);
    return sends;
}

using V = std::vector<std::string>;

TEST(DisplayioBusCore, WindowForms) {
    Window two_byte;
    // Areas have exclusive ends but the bus wants the last address, so x 10..20 is sent as 0A and
    // 13 (19).
    EXPECT_EQ(window(two_byte, {10, 0, 20, 5, nullptr}),
              (V{"C:2A", "D:00 0A 00 13", "C:2B", "D:00 00 00 04"}));
    Window one_byte;
    one_byte.ram_width = one_byte.ram_height = 255;
    EXPECT_EQ(window(one_byte, {10, 0, 20, 5, nullptr}), (V{"C:2A", "D:0A 13", "C:2B", "D:00 04"}));
    Window as_commands = one_byte;
    // Command and addresses now travel in a single command send, with chip select toggling.
    as_commands.data_as_commands = true;
    EXPECT_EQ(window(as_commands, {10, 0, 20, 5, nullptr}), (V{"Ct:2A 0A 13", "Ct:2B 00 04"}));
    Window offset;
    // The offset is added to both ends: columns 0..134 become 52..186 (34 to BA), and rows 0..239
    // become 40..279 (0028 to 0117).
    offset.colstart = 52;
    offset.rowstart = 40;
    EXPECT_EQ(window(offset, {0, 0, 135, 240, nullptr}),
              (V{"C:2A", "D:00 34 00 BA", "C:2B", "D:00 28 01 17"}));
    Window little = two_byte;
    little.little_endian = true;
    // Toggling shows on the data sends but not on the command sends.
    little.toggle = true;
    EXPECT_EQ(window(little, {0x102, 0, 0x104, 1, nullptr}),
              (V{"C:2A", "Dt:02 01 03 01", "C:2B", "Dt:00 00 00 00"}));
}

TEST(DisplayioBusCore, PackedPixelsCountBytes) {
    Window row_bytes;
    row_bytes.depth = 1;
    row_bytes.share_row = true;
    row_bytes.ram_width = row_bytes.ram_height = 255;
    // Eight pixels share a byte along the row, so x is divided by 8: 8..24 becomes bytes 1 to 2,
    // while y is left alone.
    EXPECT_EQ(window(row_bytes, {8, 3, 24, 4, nullptr}), (V{"C:2A", "D:01 02", "C:2B", "D:03 03"}));
    Window pages = row_bytes;
    // Pixels now share a byte down the column, so y is divided instead: 16..24 is page 2 alone.
    pages.share_row = false;
    EXPECT_EQ(window(pages, {5, 16, 6, 24, nullptr}), (V{"C:2A", "D:05 05", "C:2B", "D:02 02"}));
}

TEST(DisplayioBusCore, Sh1107ColumnAndPage) {
    // Column 0x25 is split in two: 0x10 plus its high digit gives 12, and its low digit gives 05.
    // The page goes out as 0xB0 plus 3. No end address is sent.
    Window w;
    w.depth = 1;
    w.sh1107 = true;
    w.ram_width = w.ram_height = 255;
    // Column 0x25 (pixels share a column: x is not divided); page 3 = rows 24-31.
    EXPECT_EQ(window(w, {0x25, 24, 0x30, 32, nullptr}), (V{"C:2A", "D:12 05", "C:2B", "D:B3"}));
    // The column and row command bytes drop out here, as the address bytes are commands in
    // themselves.
    w.data_as_commands = true;
    EXPECT_EQ(window(w, {0x25, 24, 0x30, 32, nullptr}), (V{"Ct:12 05", "Ct:B3"}));
}

TEST(DisplayioBusCore, AddressCountersSendTheStartAddress) {
    Window w;
    w.column_counter = 0x4E;
    w.row_counter = 0x4F;
    // Address width is chosen per axis: columns get one byte at 255, while rows keep two at the
    // default of 256. The counter then receives the start address alone.
    w.ram_width = 255;
    EXPECT_EQ(window(w, {3, 0x102, 9, 0x110, nullptr}),
              (V{"C:2A", "D:03 08", "C:4E", "D:03", "C:2B", "D:01 02 01 0F", "C:4F", "D:01 02"}));
}

TEST(DisplayioBusCore, RefusedTransactionStopsTheWindow) {
    Window w;
    // Column window sent, then the bus is taken: nothing more.
    EXPECT_EQ(window(w, {10, 0, 20, 5, nullptr}, 1), (V{"C:2A", "D:00 0A 00 13"}));
    // With the first begin refused, not even the column command goes out.
    EXPECT_EQ(window(w, {10, 0, 20, 5, nullptr}, 0), V{});
}

}  // namespace
