// The layer contract's pieces below Python: the fill buffer layout of every
// depth, the refresh-area filter, and a TileGrid's table storage, placement
// under a parent transform and dirty-cell rectangles (the worked values).
#include <cstring>
#include <vector>

#include "runtime_fixture.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-bindings/displayio/TileGrid.h"
#include "shared-module/displayio/Group.h"

namespace {

// --- buffer layout -----------------------------------------------------------------------

TEST(DisplayioLayers, WritePixelLayoutPerDepth) {
    struct {
        uint8_t depth;
        bool share_row, reverse;
        int32_t width, index;
        uint32_t value;
        size_t byte;
        uint8_t expected;
    } cases[] = {
        {1, true, false, 8, 9, 1, 1, 0x02},    // byte 1, bit 1
        {1, true, true, 8, 9, 1, 1, 0x40},     // reversed: bit 6
        {2, false, false, 3, 7, 3, 1, 0x30},   // area pixel (1, 2): byte 1, bits 4-5
        {2, false, false, 3, 16, 3, 4, 0x0C},  // area pixel (1, 5): byte 4, bits 2-3
        {3, true, false, 4, 1, 7, 0, 0x38},    // second pixel of a byte: bits 3-5
        {3, true, true, 4, 1, 7, 0, 0x07},     // reversed: bits 0-2
        {5, true, false, 4, 3, 31, 3, 0x1F},   // one pixel a byte
        {8, true, false, 4, 3, 0x1AB, 3, 0xAB},
    };
    for (auto &c : cases) {
        _displayio_colorspace_t cs{};
        cs.depth = c.depth;
        cs.pixels_in_byte_share_row = c.share_row;
        cs.reverse_pixels_in_byte = c.reverse;
        uint32_t buffer[8] = {};
        displayio_write_pixel(&cs, buffer, c.index, c.value, c.width);
        const uint8_t *b = (const uint8_t *)buffer;
        for (size_t i = 0; i < sizeof(buffer); i++) {
            EXPECT_EQ(b[i], i == c.byte ? c.expected : 0) << "depth " << (int)c.depth << " index " << c.index;
        }
    }
    _displayio_colorspace_t cs{};
    cs.depth = 24;
    uint32_t buffer[4] = {};
    displayio_write_pixel(&cs, buffer, 2, 0x123456, 4);
    const uint8_t *b = (const uint8_t *)buffer;
    EXPECT_EQ(b[6], 0x56);
    EXPECT_EQ(b[7], 0x34);
    EXPECT_EQ(b[8], 0x12);
    cs.depth = 12;  // no such layout: nothing stored
    displayio_write_pixel(&cs, buffer, 0, 0xFFF, 4);
    EXPECT_EQ(buffer[0], 0u);
}

// --- the area filter -----------------------------------------------------------------------

// Links [areas] in order in front of [tail] and returns the filtered list's
// corners, head first, up to tail.
std::vector<std::vector<int>> filtered(std::vector<displayio_area_t> &areas, const displayio_area_t *tail,
                                       std::vector<const displayio_area_t *> *kept = nullptr) {
    for (size_t i = 0; i < areas.size(); i++) {
        areas[i].next = i + 1 < areas.size() ? &areas[i + 1] : tail;
    }
    displayio_area_t *head = filter_out_redundant_areas(&areas[0], tail);
    std::vector<std::vector<int>> out;
    for (const displayio_area_t *a = head; a != tail; a = a->next) {
        out.push_back({a->x1, a->y1, a->x2, a->y2});
        if (kept != nullptr) {
            kept->push_back(a);
        }
    }
    return out;
}

TEST(DisplayioLayers, FilterKeepsOnlyOutermostAreasInOrder) {
    const displayio_area_t a = {0, 0, 10, 10, nullptr}, b = {2, 2, 8, 8, nullptr}, c = {3, 3, 4, 4, nullptr};
    const displayio_area_t *orders[][3] = {{&a, &b, &c}, {&a, &c, &b}, {&b, &a, &c},
                                           {&b, &c, &a}, {&c, &a, &b}, {&c, &b, &a}};
    for (auto &order : orders) {
        std::vector<displayio_area_t> areas = {*order[0], *order[1], *order[2]};
        EXPECT_EQ(filtered(areas, nullptr), (std::vector<std::vector<int>>{{0, 0, 10, 10}}));
    }
    // Overlapping without containment: both stay, in their order.
    std::vector<displayio_area_t> overlap = {{0, 0, 5, 5, nullptr}, {3, 3, 9, 9, nullptr}, {4, 4, 5, 5, nullptr}};
    EXPECT_EQ(filtered(overlap, nullptr), (std::vector<std::vector<int>>{{0, 0, 5, 5}, {3, 3, 9, 9}}));
    // Of two equal areas the one nearer the head stays.
    std::vector<displayio_area_t> equal = {{1, 1, 4, 4, nullptr}, {1, 1, 4, 4, nullptr}};
    std::vector<const displayio_area_t *> kept;
    EXPECT_EQ(filtered(equal, nullptr, &kept).size(), 1u);
    EXPECT_EQ(kept[0], &equal[0]);
    // Nothing from the tail on is examined: an area equal to one after it stays.
    displayio_area_t after = {0, 0, 20, 20, nullptr};
    std::vector<displayio_area_t> before = {{1, 1, 2, 2, nullptr}};
    EXPECT_EQ(filtered(before, &after), (std::vector<std::vector<int>>{{1, 1, 2, 2}}));
    EXPECT_EQ(after.next, nullptr);
}

// --- TileGrid state ------------------------------------------------------------------------

// Objects live on the collected heap, below 4 GiB, as object words require.
class DisplayioTileGrid : public rt::Env {
protected:
    displayio_palette_t *palette = nullptr;
    displayio_tilegrid_t grid{};

    void SetUp() override {
        rt::Env::SetUp();
        palette = kr_obj_malloc(displayio_palette_t, &displayio_palette_type);
        common_hal_displayio_palette_construct(palette, 2, false);
    }
    // A grid of [w] x [h] cells of tw x th pixels over a source of [across] x [down] tiles.
    void make(uint16_t across, uint16_t down, uint16_t w, uint16_t h, uint16_t tw, uint16_t th, uint16_t x = 0,
              uint16_t y = 0, uint16_t default_tile = 0) {
        auto *bitmap = kr_obj_malloc(displayio_bitmap_t, &displayio_bitmap_type);
        common_hal_displayio_bitmap_construct(bitmap, (uint32_t)across * tw, (uint32_t)down * th, 4);
        std::memset(&grid, 0, sizeof(grid));
        grid.base.type = &displayio_tilegrid_type;
        common_hal_displayio_tilegrid_construct(&grid, KR_OBJ_FROM_PTR(bitmap), across, down,
                                                KR_OBJ_FROM_PTR(palette), w, h, tw, th, x, y, default_tile);
    }
    std::vector<int> current() const {
        return {grid.current_area.x1, grid.current_area.y1, grid.current_area.x2, grid.current_area.y2};
    }
    std::vector<int> dirty() const {
        return {grid.dirty_area.x1, grid.dirty_area.y1, grid.dirty_area.x2, grid.dirty_area.y2};
    }
};

TEST_F(DisplayioTileGrid, TableInlineUpToFourBytes) {
    struct {
        uint16_t across, w;
        bool inline_tiles;
    } cases[] = {{255, 4, true}, {255, 5, false}, {256, 2, true}, {256, 3, false}};
    for (auto &c : cases) {
        make(c.across, 1, c.w, 1, 1, 1, 0, 0, 7);
        EXPECT_EQ(grid.inline_tiles, c.inline_tiles) << c.across << " " << c.w;
        EXPECT_EQ(common_hal_displayio_tilegrid_get_tile(&grid, (uint16_t)(c.w - 1), 0), 7);
    }
    make(10, 1, 1, 1, 1, 1, 0, 0, 300);  // 8-bit entries keep the low 8 bits
    EXPECT_EQ(common_hal_displayio_tilegrid_get_tile(&grid, 0, 0), 44);
    displayio_area_t out = {9, 9, 9, 9, nullptr};
    EXPECT_FALSE(displayio_tilegrid_get_previous_area(&grid, &out));
    EXPECT_FALSE(grid.partial_change || grid.full_change || grid.moved);
}

TEST_F(DisplayioTileGrid, PlacementUnderParentTransform) {
    make(1, 1, 1, 1, 16, 8, 5, 3);
    displayio_buffer_transform_t t = {10, 20, 2, 2, 2, 0, 0, false, false, false};
    displayio_tilegrid_update_transform(&grid, &t);
    EXPECT_EQ(current(), (std::vector<int>{20, 26, 52, 42}));
    EXPECT_TRUE(grid.in_group && grid.moved);
    t = {100, 0, -1, 1, 1, 0, 0, true, false, false};
    displayio_tilegrid_update_transform(&grid, &t);
    EXPECT_EQ(grid.current_area.x1, 79);
    EXPECT_EQ(grid.current_area.x2, 95);
    t = {0, 0, 1, 1, 1, 0, 0, false, false, true};
    displayio_tilegrid_update_transform(&grid, &t);
    EXPECT_EQ(current(), (std::vector<int>{3, 5, 11, 21}));
    displayio_tilegrid_update_transform(&grid, nullptr);
    EXPECT_FALSE(grid.in_group);
    EXPECT_EQ(current(), (std::vector<int>{3, 5, 11, 21}));  // kept outside a group
}

TEST_F(DisplayioTileGrid, TransposeMovesOrMarksWholeGrid) {
    make(1, 1, 1, 1, 16, 16);
    common_hal_displayio_tilegrid_set_transpose_xy(&grid, true);
    EXPECT_TRUE(grid.full_change && !grid.moved);
    make(1, 1, 1, 1, 16, 8);
    displayio_buffer_transform_t t = {0, 0, 1, 1, 1, 0, 0, false, false, false};
    displayio_tilegrid_update_transform(&grid, &t);
    grid.moved = false;
    common_hal_displayio_tilegrid_set_transpose_xy(&grid, true);
    EXPECT_TRUE(grid.moved && !grid.full_change);
    EXPECT_EQ(current(), (std::vector<int>{0, 0, 8, 16}));
}

TEST_F(DisplayioTileGrid, DirtyCellsAfterScrolling) {
    make(4, 4, 4, 4, 8, 8);
    displayio_tilegrid_mark_tile_dirty(&grid, 1, 1);
    displayio_tilegrid_mark_tile_dirty(&grid, 3, 2);
    EXPECT_EQ(dirty(), (std::vector<int>{8, 8, 32, 24}));
    make(2, 2, 10, 10, 8, 16);
    common_hal_displayio_tilegrid_set_top_left(&grid, 0, 1);
    displayio_tilegrid_mark_tile_dirty(&grid, 0, 0);
    EXPECT_EQ(dirty(), (std::vector<int>{0, 144, 8, 160}));  // shown in visual row 9
    EXPECT_TRUE(grid.partial_change);
}

}  // namespace
