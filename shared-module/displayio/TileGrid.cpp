// The TileGrid layer: its state and placement, the compositing of its pixels
// (a general path for every configuration and a row path for 16-bit targets
// that gives the same buffer, mask and answer), and its refresh areas.
#include "shared-module/displayio/TileGrid.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "py/misc.h"
#include "py/runtime.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/OnDiskBitmap.h"
#include "shared-module/tilepalettemapper/TilePaletteMapper.h"

bool displayio_tilegrid_force_general_path = false;

namespace {

// Inline table capacity: the 4 bytes at the start of the `tiles` field.
constexpr uint32_t INLINE_TABLE_BYTES = 4;
static_assert(sizeof(void *) >= INLINE_TABLE_BYTES, "inline tile table");

const displayio_buffer_transform_t *transform_of(const displayio_tilegrid_t *self) {
    return self->absolute_transform != nullptr ? self->absolute_transform : &null_transform;
}

bool wide_entries(const displayio_tilegrid_t *self) { return self->tiles_in_bitmap > DISPLAYIO_TILEGRID_MAX_8BIT_TILES; }

// The table's storage, or null when the grid has none.
const void *table_of(const displayio_tilegrid_t *self) {
    return self->inline_tiles ? (const void *)&self->tiles : self->tiles;
}

inline uint32_t table_entry(const void *table, bool wide, uint32_t position) {
    return wide ? ((const uint16_t *)table)[position] : ((const uint8_t *)table)[position];
}

void store_entry(displayio_tilegrid_t *self, uint32_t position, uint16_t tile) {
    void *table = (void *)table_of(self);
    if (wide_entries(self)) {
        ((uint16_t *)table)[position] = tile;
    } else {
        ((uint8_t *)table)[position] = (uint8_t)tile;
    }
}

// One axis of current_area: the grid's span [pos, pos + extent) placed by the
// transform's origin and step along the display axis it runs on.
void place_span(int16_t *a1, int16_t *a2, uint16_t origin, int8_t step, int32_t pos, int32_t extent) {
    *a1 = (int16_t)((int16_t)origin + step * pos);
    *a2 = (int16_t)((int16_t)origin + step * (pos + extent));
    if (*a2 < *a1) {
        std::swap(*a1, *a2);
    }
}

void update_current_x(displayio_tilegrid_t *self) {
    const displayio_buffer_transform_t *t = transform_of(self);
    int32_t w = self->transpose_xy ? self->pixel_height : self->pixel_width;
    if (t->transpose_xy) {
        place_span(&self->current_area.y1, &self->current_area.y2, t->y, t->dy, self->x, w);
    } else {
        place_span(&self->current_area.x1, &self->current_area.x2, t->x, t->dx, self->x, w);
    }
}

void update_current_y(displayio_tilegrid_t *self) {
    const displayio_buffer_transform_t *t = transform_of(self);
    int32_t h = self->transpose_xy ? self->pixel_width : self->pixel_height;
    if (t->transpose_xy) {
        place_span(&self->current_area.x1, &self->current_area.x2, t->x, t->dx, self->y, h);
    } else {
        place_span(&self->current_area.y1, &self->current_area.y2, t->y, t->dy, self->y, h);
    }
}

bool is_mapper(kr_obj_t shader) { return kr_obj_is_exact_type(shader, &tilepalettemapper_tilepalettemapper_type); }

void bind_mapper(displayio_tilegrid_t *self) {
    if (is_mapper(self->pixel_shader)) {
        tilepalettemapper_tilepalettemapper_bind(
            (tilepalettemapper_tilepalettemapper_t *)KR_OBJ_TO_PTR(self->pixel_shader), self);
    }
}

}  // namespace

// --- state --------------------------------------------------------------------------

void common_hal_displayio_tilegrid_construct(displayio_tilegrid_t *self, kr_obj_t bitmap,
                                             uint16_t bitmap_width_in_tiles, uint16_t bitmap_height_in_tiles,
                                             kr_obj_t pixel_shader, uint16_t width, uint16_t height,
                                             uint16_t tile_width, uint16_t tile_height, uint16_t x, uint16_t y,
                                             uint16_t default_tile) {
    self->bitmap_width_in_tiles = bitmap_width_in_tiles;
    self->tiles_in_bitmap = (uint16_t)(bitmap_width_in_tiles * bitmap_height_in_tiles);
    bool wide = wide_entries(self);
    uint32_t entry_bytes = wide ? 2 : 1;
    uint32_t total_tiles = (uint32_t)width * height;
    if (total_tiles * entry_bytes > INLINE_TABLE_BYTES) {
        void *table = m_malloc_without_collect((size_t)total_tiles * entry_bytes);
        self->tiles = table;
        self->inline_tiles = false;
    } else {
        self->tiles = nullptr;
        self->inline_tiles = true;
    }
    for (uint32_t i = 0; i < total_tiles; i++) {
        store_entry(self, i, default_tile);
    }
    self->width_in_tiles = width;
    self->height_in_tiles = height;
    self->x = (int16_t)x;
    self->y = (int16_t)y;
    self->pixel_width = (uint16_t)(width * tile_width);
    self->pixel_height = (uint16_t)(height * tile_height);
    self->tile_width = tile_width;
    self->tile_height = tile_height;
    self->bitmap = bitmap;
    self->pixel_shader = pixel_shader;
    self->in_group = false;
    self->hidden = false;
    self->hidden_by_parent = false;
    self->previous_area.x1 = -1;
    self->previous_area.x2 = -1;
    self->flip_x = false;
    self->flip_y = false;
    self->transpose_xy = false;
    self->absolute_transform = nullptr;
    bind_mapper(self);  // last: binding reads the grid's size
}

bool common_hal_displayio_tilegrid_get_hidden(displayio_tilegrid_t *self) { return self->hidden; }

void common_hal_displayio_tilegrid_set_hidden(displayio_tilegrid_t *self, bool hidden) {
    self->hidden = hidden;
    self->rendered_hidden = false;
    if (!hidden) {
        self->full_change = true;
    }
}

void displayio_tilegrid_set_hidden_by_parent(displayio_tilegrid_t *self, bool hidden) {
    self->hidden_by_parent = hidden;
    self->rendered_hidden = false;
    if (!hidden) {
        self->full_change = true;
    }
}

bool displayio_tilegrid_get_rendered_hidden(displayio_tilegrid_t *self) { return self->rendered_hidden; }

kr_int_t common_hal_displayio_tilegrid_get_x(displayio_tilegrid_t *self) { return self->x; }

kr_int_t common_hal_displayio_tilegrid_get_y(displayio_tilegrid_t *self) { return self->y; }

void common_hal_displayio_tilegrid_set_x(displayio_tilegrid_t *self, kr_int_t x) {
    if (self->x == x) {
        return;
    }
    self->moved = true;
    self->x = (int16_t)x;
    if (self->absolute_transform != nullptr) {
        update_current_x(self);
    }
}

void common_hal_displayio_tilegrid_set_y(displayio_tilegrid_t *self, kr_int_t y) {
    if (self->y == y) {
        return;
    }
    self->moved = true;
    self->y = (int16_t)y;
    if (self->absolute_transform != nullptr) {
        update_current_y(self);
    }
}

kr_obj_t common_hal_displayio_tilegrid_get_pixel_shader(displayio_tilegrid_t *self) { return self->pixel_shader; }

void common_hal_displayio_tilegrid_set_pixel_shader(displayio_tilegrid_t *self, kr_obj_t pixel_shader) {
    self->pixel_shader = pixel_shader;
    self->full_change = true;
    bind_mapper(self);
}

kr_obj_t common_hal_displayio_tilegrid_get_bitmap(displayio_tilegrid_t *self) { return self->bitmap; }

void common_hal_displayio_tilegrid_set_bitmap(displayio_tilegrid_t *self, kr_obj_t bitmap) {
    self->bitmap = bitmap;
    self->full_change = true;
}

uint16_t common_hal_displayio_tilegrid_get_width(displayio_tilegrid_t *self) { return self->width_in_tiles; }

uint16_t common_hal_displayio_tilegrid_get_height(displayio_tilegrid_t *self) { return self->height_in_tiles; }

uint16_t common_hal_displayio_tilegrid_get_tile_width(displayio_tilegrid_t *self) { return self->tile_width; }

uint16_t common_hal_displayio_tilegrid_get_tile_height(displayio_tilegrid_t *self) { return self->tile_height; }

bool common_hal_displayio_tilegrid_get_flip_x(displayio_tilegrid_t *self) { return self->flip_x; }

bool common_hal_displayio_tilegrid_get_flip_y(displayio_tilegrid_t *self) { return self->flip_y; }

bool common_hal_displayio_tilegrid_get_transpose_xy(displayio_tilegrid_t *self) { return self->transpose_xy; }

void common_hal_displayio_tilegrid_set_flip_x(displayio_tilegrid_t *self, bool flip_x) {
    if (self->flip_x == flip_x) {
        return;
    }
    self->flip_x = flip_x;
    self->full_change = true;
}

void common_hal_displayio_tilegrid_set_flip_y(displayio_tilegrid_t *self, bool flip_y) {
    if (self->flip_y == flip_y) {
        return;
    }
    self->flip_y = flip_y;
    self->full_change = true;
}

void common_hal_displayio_tilegrid_set_transpose_xy(displayio_tilegrid_t *self, bool transpose_xy) {
    if (self->transpose_xy == transpose_xy) {
        return;
    }
    self->transpose_xy = transpose_xy;
    if (self->pixel_width == self->pixel_height) {
        self->full_change = true;
        return;
    }
    update_current_x(self);
    update_current_y(self);
    self->moved = true;
}

void common_hal_displayio_tilegrid_set_top_left(displayio_tilegrid_t *self, uint16_t x, uint16_t y) {
    self->top_left_x = x;
    self->top_left_y = y;
    self->full_change = true;
}

uint16_t common_hal_displayio_tilegrid_get_tile(displayio_tilegrid_t *self, uint16_t x, uint16_t y) {
    const void *table = table_of(self);
    if (table == nullptr) {
        return 0;
    }
    return (uint16_t)table_entry(table, wide_entries(self), x + (uint32_t)y * self->width_in_tiles);
}

void common_hal_displayio_tilegrid_set_tile(displayio_tilegrid_t *self, uint16_t x, uint16_t y,
                                            uint16_t tile_index) {
    if (tile_index >= self->tiles_in_bitmap) {
        kr_raise_ValueError(KR_ERROR_TEXT("Tile index out of bounds"));
    }
    if (table_of(self) == nullptr) {
        return;
    }
    store_entry(self, x + (uint32_t)y * self->width_in_tiles, tile_index);
    displayio_tilegrid_mark_tile_dirty(self, x, y);
}

namespace {
// (cell - origin) mod size without a division in the usual case, where both
// lie inside the grid (a terminal marks a tile for every character).
int32_t visual_index(int32_t cell, int32_t origin, int32_t size) {
    int32_t v = cell - origin;
    if (v < 0) {
        v += size;
    }
    if (v < 0 || v >= size) {
        v = (cell - origin) % size;
        if (v < 0) {
            v += size;
        }
    }
    return v;
}
}  // namespace

void displayio_tilegrid_mark_tile_dirty(displayio_tilegrid_t *self, uint16_t x, uint16_t y) {
    int32_t tx = visual_index(x, self->top_left_x, self->width_in_tiles);
    int32_t ty = visual_index(y, self->top_left_y, self->height_in_tiles);
    displayio_area_t cell;
    cell.x1 = (int16_t)(tx * self->tile_width);
    cell.x2 = (int16_t)(cell.x1 + self->tile_width);
    cell.y1 = (int16_t)(ty * self->tile_height);
    cell.y2 = (int16_t)(cell.y1 + self->tile_height);
    displayio_area_t *d = &self->dirty_area;
    if (!self->partial_change) {
        displayio_area_copy(&cell, d);
    } else if (d->x1 <= cell.x1 && cell.x2 <= d->x2 && d->y1 <= cell.y1 && cell.y2 <= d->y2) {
        // Already inside: the union would give the same rectangle.
    } else {
        displayio_area_union(d, &cell, d);
    }
    self->partial_change = true;
}

bool common_hal_displayio_tilegrid_contains(displayio_tilegrid_t *self, uint16_t x, uint16_t y) {
    int32_t left = self->x, top = self->y;
    int32_t right = left + (int32_t)self->width_in_tiles * self->tile_width;
    int32_t bottom = top + (int32_t)self->height_in_tiles * self->tile_height;
    return left <= x && x < right && top <= y && y < bottom;
}

void displayio_tilegrid_update_transform(displayio_tilegrid_t *self, const displayio_buffer_transform_t *transform) {
    self->in_group = transform != nullptr;
    self->absolute_transform = transform;
    if (transform != nullptr) {
        self->moved = true;
        update_current_x(self);
        update_current_y(self);
    }
}

bool displayio_tilegrid_get_previous_area(displayio_tilegrid_t *self, displayio_area_t *area) {
    if (self->previous_area.x1 == self->previous_area.x2) {
        return false;
    }
    displayio_area_copy(&self->previous_area, area);
    return true;
}

// --- compositing --------------------------------------------------------------------
// Pixel index i of an area: mask bit i % 32 of word i / 32.

namespace {


enum class source_kind : uint8_t { none, bitmap, ondisk };
enum class shader_kind : uint8_t { none, palette, converter, mapper };

source_kind source_of(kr_obj_t o) {
    if (kr_obj_is_obj(o)) {
        if (kr_obj_is_exact_type(o, &displayio_bitmap_type)) {
            return source_kind::bitmap;
        }
        if (kr_obj_is_exact_type(o, &displayio_ondiskbitmap_type)) {
            return source_kind::ondisk;
        }
    }
    return source_kind::none;
}

shader_kind shader_of(kr_obj_t o) {
    if (kr_obj_is_obj(o)) {
        if (kr_obj_is_exact_type(o, &displayio_palette_type)) {
            return shader_kind::palette;
        }
        if (kr_obj_is_exact_type(o, &displayio_colorconverter_type)) {
            return shader_kind::converter;
        }
        if (kr_obj_is_exact_type(o, &tilepalettemapper_tilepalettemapper_type)) {
            return shader_kind::mapper;
        }
    }
    return shader_kind::none;
}

// What one call draws from: the grid's table and geometry, resolved once.
struct fill_ctx_t {
    displayio_tilegrid_t *self;
    const void *tiles;
    bool wide;
    const _displayio_colorspace_t *cs;
    uint32_t *mask;
    uint32_t *buffer;
    int32_t area_width;
    source_kind source;
    shader_kind shader;
    void *source_ptr;
    void *shader_ptr;
};

// The counters that place a row's pixels in the grid: position in the scale
// step, in the tile, and the tile's table column.
struct row_pos_t {
    uint16_t x_in_scale;
    uint16_t x_in_tile;
    uint16_t x_tile_index;
};

// General path: one grid-local row, pixel by pixel. Returns false when a pixel
// it had to draw came out transparent.
bool fill_row_general(const fill_ctx_t &c, int32_t row_start, int32_t x_stride, int32_t x_shift, uint16_t start_x,
                      uint16_t end_x, uint16_t y, uint16_t scale, row_pos_t pos, uint32_t row_tile_location,
                      uint16_t y_tile_index, uint16_t y_in_tile) {
    const displayio_tilegrid_t *self = c.self;
    bool covered = true;
    bool located = false;
    uint32_t last_tile = 0;
    uint16_t tile_base_x = 0, tile_base_y = 0;
    for (uint32_t x = start_x; x < end_x; x++) {
        if (x != start_x) {
            if (++pos.x_in_scale == scale) {
                pos.x_in_scale = 0;
                if (++pos.x_in_tile == self->tile_width) {
                    pos.x_in_tile = 0;
                    if (++pos.x_tile_index == self->width_in_tiles) {
                        pos.x_tile_index = 0;
                    }
                }
            }
        }
        int32_t offset = row_start + ((int32_t)x - start_x + x_shift) * x_stride;
        if (displayio_mask_test(c.mask, offset)) {
            continue;
        }
        uint32_t t = table_entry(c.tiles, c.wide, row_tile_location + pos.x_tile_index);
        if (!located || t != last_tile) {
            tile_base_x = (uint16_t)((t % self->bitmap_width_in_tiles) * self->tile_width);
            tile_base_y = (uint16_t)((t / self->bitmap_width_in_tiles) * self->tile_height);
            last_tile = t;
            located = true;
        }
        displayio_input_pixel_t in = {0,
                                      (uint16_t)x,
                                      y,
                                      (uint8_t)t,
                                      (uint16_t)(tile_base_x + pos.x_in_tile),
                                      (uint16_t)(tile_base_y + y_in_tile)};
        if (c.source == source_kind::bitmap) {
            in.pixel = common_hal_displayio_bitmap_get_pixel((displayio_bitmap_t *)c.source_ptr, (int16_t)in.tile_x,
                                                             (int16_t)in.tile_y);
        } else if (c.source == source_kind::ondisk) {
            in.pixel = common_hal_displayio_ondiskbitmap_get_pixel((displayio_ondiskbitmap_t *)c.source_ptr,
                                                                   (int16_t)in.tile_x, (int16_t)in.tile_y);
        }
        displayio_output_pixel_t out = {0, true};
        switch (c.shader) {
            case shader_kind::mapper:
                tilepalettemapper_tilepalettemapper_get_color((tilepalettemapper_tilepalettemapper_t *)c.shader_ptr,
                                                              c.cs, &in, &out, pos.x_tile_index, y_tile_index);
                break;
            case shader_kind::palette:
                displayio_palette_get_color((displayio_palette_t *)c.shader_ptr, c.cs, &in, &out);
                break;
            case shader_kind::converter:
                displayio_colorconverter_convert((displayio_colorconverter_t *)c.shader_ptr, c.cs, &in, &out);
                break;
            case shader_kind::none: break;
        }
        if (!out.opaque) {
            covered = false;
            continue;
        }
        displayio_mask_set(c.mask, offset);
        displayio_write_pixel(c.cs, c.buffer, offset, out.pixel, c.area_width);
    }
    return covered;
}

inline uint16_t swap_bytes(uint16_t v) { return (uint16_t)(v << 8 | v >> 8); }

// The row path's source row and the bounds a pixel must meet to lie inside it.
struct source_row_t {
    const uint32_t *row;  // null when the row lies outside the source
    int32_t width;
};

source_row_t source_row(const displayio_bitmap_t *bitmap, int16_t by) {
    if (bitmap->data == nullptr || by < 0 || by >= bitmap->height) {
        return {nullptr, 0};  // a released bitmap reads 0, as get_pixel does
    }
    return {bitmap->data + (uint32_t)by * bitmap->stride, bitmap->width};
}

// Pixels drawn from one cell through a converter: RGB565 values copied, with
// their bytes exchanged when [swap]; 32 at a time while the mask word is clear.
bool converter_run(displayio_colorconverter_t *converter, bool swap, source_row_t src, int32_t bx, uint32_t *mask,
                   uint16_t *buffer, int32_t *offset_io, int32_t x_stride, int32_t run) {
    bool covered = true;
    int32_t offset = *offset_io;
    const uint16_t *row = (const uint16_t *)src.row;
    uint32_t transparent = converter->transparent_color;
    bool blocks = x_stride == 1 && transparent > 0xFFFF && row != nullptr && bx >= 0 && bx + run <= src.width;
    int32_t i = 0;
    while (i < run) {
        while (blocks && (offset & 31) == 0 && run - i >= 32 && mask[offset >> 5] == 0) {
            uint16_t *dst = buffer + offset;
            const uint16_t *from = row + bx;
            if (swap) {
                for (int k = 0; k < 32; k++) {
                    dst[k] = swap_bytes(from[k]);
                }
            } else {
                for (int k = 0; k < 32; k++) {
                    dst[k] = from[k];
                }
            }
            mask[offset >> 5] = 0xFFFFFFFFu;
            i += 32;
            offset += 32;
            bx += 32;
        }
        if (i >= run) {
            break;
        }
        if (!displayio_mask_test(mask, offset)) {
            uint32_t v = (row != nullptr && bx >= 0 && bx < src.width) ? row[bx] : 0;
            if (v == transparent) {
                covered = false;
            } else {
                displayio_mask_set(mask, offset);
                buffer[offset] = swap ? swap_bytes((uint16_t)v) : (uint16_t)v;
            }
        }
        i++;
        offset += x_stride;
        bx++;
    }
    *offset_io = offset;
    return covered;
}

// A source value's word in the palette's row table; indexes past the palette
// are transparent (only a 16-bit source, or a palette of fewer than 256
// colours under an 8-bit one, has such values: [Bounded]).
template <bool Bounded>
inline uint32_t table_word(const uint32_t *table, uint32_t count, uint32_t index) {
    if (Bounded && index >= count) {
        return DISPLAYIO_PALETTE_ROW_TRANSPARENT;
    }
    return table[index];
}

// Pixels drawn from one cell through a palette's row table. Forward runs over
// the source take the mask a word at a time: the word's pixels of the run are
// looked up together, the undrawn ones whose words are colours stored at once
// (branch-free where the word's 32 pixels lie inside the buffer, which ends
// at [limit]), and the undrawn others one by one (an unknown word converted,
// and the entry's cache filled, as the general path's call does; a
// transparent one left). Other runs are tested and shaded pixel by pixel.
template <typename V, bool Bounded>
bool palette_run(displayio_palette_t *palette, uint32_t *table, const _displayio_colorspace_t *cs, source_row_t src,
                 int32_t bx, int16_t by, uint8_t tile, uint16_t x, uint16_t y, uint32_t *mask, uint16_t *buffer,
                 int32_t limit, int32_t *offset_io, int32_t x_stride, int32_t run) {
    bool covered = true;
    int32_t offset = *offset_io;
    const V *row = (const V *)src.row;
    bool inside = row != nullptr && bx >= 0 && bx + run <= src.width;
    uint32_t count = palette->color_count;
    // Run pixel i's table word, resolved; false when it has no colour.
    auto resolved = [&](int32_t i, uint32_t index, uint32_t *w) {
        if (*w == DISPLAYIO_PALETTE_ROW_UNKNOWN) {
            displayio_input_pixel_t at = {index, (uint16_t)(x + i), y, tile, (uint16_t)(bx + i), (uint16_t)by};
            *w = displayio_palette_row_resolve(palette, table, cs, index, &at);
        }
        return (*w & DISPLAYIO_PALETTE_ROW_MARKER) == 0;
    };
    auto value_at = [&](int32_t i) -> uint32_t {
        int32_t sx = bx + i;
        return (inside || (row != nullptr && sx >= 0 && sx < src.width)) ? row[sx] : 0;
    };
    uint32_t colour;
    if (x_stride == 1 && inside) {
        for (int32_t i = 0; i < run;) {
            uint32_t *word = &mask[offset >> 5];
            uint32_t bit = offset & 31;
            int32_t n = std::min<int32_t>(32 - (int32_t)bit, run - i);
            uint32_t m = *word;
            uint32_t span = (n == 32 ? 0xFFFFFFFFu : (1u << n) - 1) << bit;
            uint32_t undrawn = ~m & span;
            if (undrawn != 0) {
                // Lane l of the word holds the pixel at buffer index base + l.
                int32_t base = offset - (int32_t)bit;
                const V *from = row + bx + i - (int32_t)bit;
                // The colours of the word's pixels of the run, and which of
                // them have a marker for a table word. A whole clear word finds
                // the markers again only when it has any.
                uint16_t colours[32];
                uint32_t markers = 0;
                if (n == 32) {
                    uint32_t words = 0;
#pragma GCC unroll 8
                    for (int l = 0; l < 32; l++) {
                        uint32_t w = table_word<Bounded>(table, count, from[l]);
                        words |= w;
                        colours[l] = (uint16_t)w;
                    }
                    if (words & DISPLAYIO_PALETTE_ROW_MARKER) {
                        for (int l = 0; l < 32; l++) {
                            markers |= (table_word<Bounded>(table, count, from[l]) >> 31) << l;
                        }
                    }
                } else {
                    for (int32_t l = (int32_t)bit; l < (int32_t)bit + n; l++) {
                        uint32_t w = table_word<Bounded>(table, count, from[l]);
                        markers |= (w >> 31) << l;
                        colours[l] = (uint16_t)w;
                    }
                }
                uint32_t store = undrawn & ~markers;
                if (store == 0xFFFFFFFFu) {
                    std::memcpy(buffer + base, colours, sizeof colours);
                } else if (store != 0 && base + 32 <= limit) {
                    displayio_select_store(buffer + base, store, colours);
                } else {
                    for (uint32_t left = store; left != 0; left &= left - 1) {
                        int l = __builtin_ctz(left);
                        buffer[base + l] = colours[l];
                    }
                }
                for (uint32_t left = undrawn & markers; left != 0; left &= left - 1) {
                    int l = __builtin_ctz(left);
                    uint32_t index = from[l];
                    colour = table_word<Bounded>(table, count, index);
                    if (resolved(i + l - (int32_t)bit, index, &colour)) {
                        buffer[base + l] = (uint16_t)colour;
                        store |= 1u << l;
                    } else {
                        covered = false;
                    }
                }
                *word = m | store;
            }
            i += n;
            offset += n;
        }
        *offset_io = offset;
        return covered;
    }
    for (int32_t i = 0; i < run; i++, offset += x_stride) {
        if (displayio_mask_test(mask, offset)) {
            continue;
        }
        uint32_t index = value_at(i);
        colour = table_word<Bounded>(table, count, index);
        if (!resolved(i, index, &colour)) {
            covered = false;
            continue;
        }
        displayio_mask_set(mask, offset);
        buffer[offset] = (uint16_t)colour;
    }
    *offset_io = offset;
    return covered;
}

// Calls [draw](i, index) for each pixel i of a run of [run] pixels from buffer
// index [offset] on, [x_stride] apart, whose mask bit is clear, and sets the
// bit of each pixel that [draw] answers true for. Forward runs read and write
// the mask a word at a time.
template <typename Draw>
void each_undrawn(uint32_t *mask, int32_t offset, int32_t x_stride, int32_t run, Draw draw) {
    if (x_stride != 1) {
        for (int32_t i = 0; i < run; i++, offset += x_stride) {
            if (!displayio_mask_test(mask, offset) && draw(i, offset)) {
                displayio_mask_set(mask, offset);
            }
        }
        return;
    }
    for (int32_t i = 0; i < run;) {
        uint32_t *word = &mask[offset >> 5];
        uint32_t bit = offset & 31;
        int32_t n = std::min<int32_t>(32 - (int32_t)bit, run - i);
        uint32_t m = *word, drawn = 0;
        for (int32_t k = 0; k < n; k++) {
            if (!((m >> (bit + k)) & 1) && draw(i + k, offset + k)) {
                drawn |= 1u << (bit + k);
            }
        }
        *word = m | drawn;
        i += n;
        offset += n;
    }
}

// What a row path draws with, resolved once per call: the grid, its table,
// the shader (exactly one of palette, with its row table, and converter), the
// target and the fill's mask and buffer (as 16-bit elements).
struct row_shading_t {
    displayio_tilegrid_t *self;
    const void *tiles;
    displayio_palette_t *palette;
    uint32_t *table;
    displayio_colorconverter_t *converter;
    const _displayio_colorspace_t *colorspace;
    uint32_t *mask;
    uint16_t *buffer;
    int32_t limit;  // the area's pixel count: the buffer's end
};

// One grid-local row as a row path takes it: the buffer index of its first
// pixel and the step to the next (1, -1, W or -W), the grid-local position of
// the first pixel, the pixel count, and where the first pixel lies in its
// tile and the table.
struct row_t {
    int32_t offset;
    int16_t x_stride;
    uint16_t x;
    uint16_t y;
    int16_t count;
    int16_t x_in_tile;
    uint16_t x_tile_index;
    uint32_t row_tile_location;
    int16_t y_in_tile;
};

// The row paths walk one grid-local row a cell at a time: [run_fn](t, bx, by,
// run) for each cell's run of pixels, with the cell's tile number and the
// source position of the run's first pixel.
template <typename RunFn>
void each_cell_run(const row_shading_t &s, row_t r, RunFn run_fn) {
    const displayio_tilegrid_t *self = s.self;
    bool wide = wide_entries(self);
    while (r.count > 0) {
        uint32_t t = table_entry(s.tiles, wide, r.row_tile_location + r.x_tile_index);
        int16_t bx = (int16_t)((t % self->bitmap_width_in_tiles) * self->tile_width + r.x_in_tile);
        int16_t by = (int16_t)((t / self->bitmap_width_in_tiles) * self->tile_height + r.y_in_tile);
        int32_t run = std::min<int32_t>(self->tile_width - r.x_in_tile, r.count);
        run_fn(t, bx, by, run);
        r.count = (int16_t)(r.count - run);
        r.x_in_tile = 0;
        if (++r.x_tile_index == self->width_in_tiles) {
            r.x_tile_index = 0;
        }
    }
}

// Row path: one grid-local row at scale 1 on a 16-bit target, a cell's run of
// pixels at a time, straight from the bitmap's rows.
bool _fill_row_fast(const row_shading_t &s, displayio_bitmap_t *bitmap, row_t r) {
    bool covered = true;
    bool swap = false;
    if (s.converter != nullptr) {
        swap = (s.converter->input_colorspace == DISPLAYIO_COLORSPACE_RGB565_SWAPPED) !=
               s.colorspace->reverse_bytes_in_word;
    }
    int32_t offset = r.offset;
    uint16_t x = r.x;
    each_cell_run(s, r, [&](uint32_t t, int16_t bx, int16_t by, int32_t run) {
        source_row_t src = source_row(bitmap, by);
        if (s.converter != nullptr) {
            covered &= converter_run(s.converter, swap, src, bx, s.mask, s.buffer, &offset, r.x_stride, run);
        } else if (bitmap->bits_per_value == 8 && s.palette->color_count >= 256) {
            covered &= palette_run<uint8_t, false>(s.palette, s.table, s.colorspace, src, bx, by, (uint8_t)t, x, r.y,
                                                   s.mask, s.buffer, s.limit, &offset, r.x_stride, run);
        } else if (bitmap->bits_per_value == 8) {
            covered &= palette_run<uint8_t, true>(s.palette, s.table, s.colorspace, src, bx, by, (uint8_t)t, x, r.y,
                                                  s.mask, s.buffer, s.limit, &offset, r.x_stride, run);
        } else {
            covered &= palette_run<uint16_t, true>(s.palette, s.table, s.colorspace, src, bx, by, (uint8_t)t, x, r.y,
                                                   s.mask, s.buffer, s.limit, &offset, r.x_stride, run);
        }
        x = (uint16_t)(x + run);
    });
    return covered;
}

// Pixels drawn from one cell of an OnDiskBitmap of [B] bytes a pixel. A pixel
// to draw that the file's window holds is taken from it; any other goes
// through get_pixel, which refills the window on a miss (or answers 0 outside
// the image), so the file is read exactly as the general path's calls read it.
// [shade](value, i, colour) answers false for a pixel without colour.
template <uint32_t B, typename Shade>
bool ondisk_run(displayio_ondiskbitmap_t *odb, int32_t bx, int16_t by, uint32_t *mask, uint16_t *buffer,
                int32_t *offset_io, int32_t x_stride, int32_t run, Shade shade) {
    bool covered = true;
    int32_t offset = *offset_io;
    *offset_io += run * x_stride;
    auto draw = [&](int32_t i, uint32_t v, int32_t index) {
        uint32_t colour;
        if (!shade(v, i, &colour)) {
            covered = false;
            return false;
        }
        buffer[index] = (uint16_t)colour;
        return true;
    };
    bool inside = odb->file != KR_OBJ_NULL && by >= 0 && by < odb->height && bx >= 0 && bx + run <= odb->width &&
                  displayio_ondiskbitmap_offset(odb, bx + run - 1, by) + B <= DISPLAYIO_ODB_MAX_OFFSET;
    if (B == 1 || !inside) {
        // Packed pixels share bytes, and pixels outside the image read no file.
        uint64_t row = inside ? displayio_ondiskbitmap_offset(odb, 0, by) : 0;
        uint32_t per_byte = B == 1 ? 8u / odb->bits_per_pixel : 1;
        each_undrawn(mask, offset, x_stride, run, [&](int32_t i, int32_t index) {
            int32_t sx = bx + i;
            uint64_t at = row + (B == 1 ? (uint32_t)sx / per_byte : (uint32_t)sx * B);
            uint32_t v = inside && displayio_ondiskbitmap_window_holds(odb, at, B)
                             ? displayio_ondiskbitmap_decode_as<B>(odb, odb->cache + (at - odb->cache_start), sx)
                             : common_hal_displayio_ondiskbitmap_get_pixel(odb, (int16_t)sx, by);
            return draw(i, v, index);
        });
        return covered;
    }
    // Whole-byte pixels lie B bytes apart: [pos] is the window position of the
    // next pixel's bytes while the window holds them, and at least the
    // window's length when it does not (that pixel then goes to get_pixel,
    // after which the position is found again).
    uint64_t first = displayio_ondiskbitmap_offset(odb, bx, by);
    int32_t pos, len;
    auto locate = [&](int32_t i) {
        uint64_t at = first + (uint64_t)i * B;
        len = odb->cache_len;
        pos = displayio_ondiskbitmap_window_holds(odb, at, B) ? (int32_t)(at - odb->cache_start) : len;
    };
    auto value = [&](int32_t i) {
        if (pos + (int32_t)B <= len) {
            uint32_t v = displayio_ondiskbitmap_decode_as<B>(odb, odb->cache + pos, bx + i);
            pos += B;
            return v;
        }
        uint32_t v = common_hal_displayio_ondiskbitmap_get_pixel(odb, (int16_t)(bx + i), by);
        locate(i + 1);
        return v;
    };
    locate(0);
    if (x_stride != 1) {
        for (int32_t i = 0; i < run; i++, offset += x_stride) {
            if (displayio_mask_test(mask, offset)) {
                pos += B;
            } else if (draw(i, value(i), offset)) {
                displayio_mask_set(mask, offset);
            }
        }
        return covered;
    }
    for (int32_t i = 0; i < run;) {
        uint32_t *word = &mask[offset >> 5];
        uint32_t bit = offset & 31;
        int32_t n = std::min<int32_t>(32 - (int32_t)bit, run - i);
        uint32_t m = *word;
        if (m == 0) {
            // Nothing drawn in front: every pixel is drawn unless transparent,
            // those the window holds in one stretch.
            uint32_t drawn = (n == 32 ? 0xFFFFFFFFu : (1u << n) - 1) << bit;
            for (int32_t k = 0; k < n;) {
                if (pos + (int32_t)B > len) {
                    if (!draw(i + k, value(i + k), offset + k)) {
                        drawn &= ~(1u << (bit + k));
                    }
                    k++;
                    continue;
                }
                int32_t stretch = std::min<int32_t>((len - pos) / (int32_t)B, n - k);
                const uint8_t *bytes = odb->cache + pos;
                uint32_t lost = 0;  // the transparent ones
                int32_t j = k;
                if constexpr (B == 3) {
                    // A 24-bit pixel but the stretch's last is one 4-byte load,
                    // the next pixel's first byte masked off (the last one's
                    // next byte may lie past the window).
                    for (; j < k + stretch - 1; j++, bytes += B) {
                        uint32_t v;
                        std::memcpy(&v, bytes, 4);
                        lost |= (uint32_t)!draw(i + j, v & 0xFFFFFF, offset + j) << (bit + j);
                    }
                }
                for (; j < k + stretch; j++, bytes += B) {
                    lost |= (uint32_t)!draw(i + j, displayio_ondiskbitmap_decode_as<B>(odb, bytes, bx + i + j),
                                            offset + j) << (bit + j);
                }
                drawn &= ~lost;
                pos += stretch * (int32_t)B;
                k += stretch;
            }
            *word = drawn;
        } else {
            uint32_t drawn = 0;
            for (int32_t k = 0; k < n; k++) {
                uint32_t b = 1u << (bit + k);
                if (m & b) {
                    pos += B;
                } else if (draw(i + k, value(i + k), offset + k)) {
                    drawn |= b;
                }
            }
            *word = m | drawn;
        }
        i += n;
        offset += n;
    }
    return covered;
}

// Row path of an OnDiskBitmap: one grid-local row at scale 1 on a 16-bit
// target through a non-dithering palette (by its row table) or converter.
template <uint32_t B>
bool fill_row_ondisk(const row_shading_t &s, displayio_ondiskbitmap_t *odb, row_t r) {
    bool covered = true;
    int32_t offset = r.offset;
    uint16_t x = r.x;
    displayio_colorconverter_t *converter = s.converter;
    uint32_t transparent = converter != nullptr ? converter->transparent_color : 0;
    each_cell_run(s, r, [&](uint32_t t, int16_t bx, int16_t by, int32_t run) {
        if (converter != nullptr && converter->input_colorspace == DISPLAYIO_COLORSPACE_RGB888 &&
            !s.colorspace->reverse_bytes_in_word) {
            // The image's own converter on a plain RGB565 target.
            covered &= ondisk_run<B>(odb, bx, by, s.mask, s.buffer, &offset, r.x_stride, run,
                                     [&](uint32_t v, int32_t, uint32_t *colour) {
                *colour = displayio_colorconverter_compute_rgb565(v);
                return v != transparent;
            });
        } else if (converter != nullptr) {
            covered &= ondisk_run<B>(odb, bx, by, s.mask, s.buffer, &offset, r.x_stride, run,
                                     [&](uint32_t v, int32_t, uint32_t *colour) {
                *colour = displayio_colorconverter_rgb565_of(converter, s.colorspace, v);
                return v != transparent;
            });
        } else {
            covered &= ondisk_run<B>(odb, bx, by, s.mask, s.buffer, &offset, r.x_stride, run,
                                     [&](uint32_t v, int32_t i, uint32_t *colour) {
                uint32_t w = table_word<true>(s.table, s.palette->color_count, v);
                if (w == DISPLAYIO_PALETTE_ROW_UNKNOWN) {
                    displayio_input_pixel_t at = {v, (uint16_t)(x + i), r.y, (uint8_t)t, (uint16_t)(bx + i),
                                                  (uint16_t)by};
                    w = displayio_palette_row_resolve(s.palette, s.table, s.colorspace, v, &at);
                }
                *colour = w;
                return (w & DISPLAYIO_PALETTE_ROW_MARKER) == 0;
            });
        }
        x = (uint16_t)(x + run);
    });
    return covered;
}

// The row paths, chosen once per call: scale 1 and a 16-bit target, and a
// Bitmap of 8- or 16-bit values through a non-dithering palette with a row
// table or of RGB565 values (plain or swapped) through a non-dithering
// converter; or an OnDiskBitmap through a non-dithering converter, or palette
// with a row table.
enum class row_path : uint8_t { none, bitmap, ondisk };

row_path choose_row_path(const fill_ctx_t &c, uint8_t scale) {
    if (displayio_tilegrid_force_general_path || scale != 1 || c.cs->depth != 16) {
        return row_path::none;
    }
    auto *palette = c.shader == shader_kind::palette ? (const displayio_palette_t *)c.shader_ptr : nullptr;
    auto *converter = c.shader == shader_kind::converter ? (const displayio_colorconverter_t *)c.shader_ptr : nullptr;
    // A palette without a row table (a static one) is shaded pixel by pixel.
    bool palette_ok = palette != nullptr && !palette->dither && palette->row_colours != nullptr;
    bool converter_ok = converter != nullptr && !converter->dither;
    if (c.source == source_kind::ondisk) {
        return palette_ok || converter_ok ? row_path::ondisk : row_path::none;
    }
    if (c.source != source_kind::bitmap) {
        return row_path::none;
    }
    auto *bitmap = (const displayio_bitmap_t *)c.source_ptr;
    if (palette_ok && (bitmap->bits_per_value == 8 || bitmap->bits_per_value == 16)) {
        return row_path::bitmap;
    }
    if (converter_ok && bitmap->bits_per_value == 16 &&
        (converter->input_colorspace == DISPLAYIO_COLORSPACE_RGB565 ||
         converter->input_colorspace == DISPLAYIO_COLORSPACE_RGB565_SWAPPED)) {
        return row_path::bitmap;
    }
    return row_path::none;
}

}  // namespace

namespace {

// The fill of a visible grid with a table; out of line, as a Group asks every
// member of every piece and most pieces miss most grids.
[[gnu::noinline]] bool fill_visible(displayio_tilegrid_t *self, const _displayio_colorspace_t *colorspace,
                                    const displayio_area_t *area, uint32_t *mask, uint32_t *buffer) {
    const void *tiles = table_of(self);
    displayio_area_t overlap;
    if (!displayio_area_compute_overlap(area, &self->current_area, &overlap)) {
        return false;
    }
    const displayio_buffer_transform_t *t = transform_of(self);
    uint8_t scale = t->scale;
    // Divisors the placement needs; a saturating group tree never hands out
    // scale 0, and a constructed grid always has whole tiles across its source.
    if (scale == 0 || self->bitmap_width_in_tiles == 0 || self->tile_width == 0 || self->tile_height == 0) {
        return false;
    }

    // Orientation in the area frame: which display axes run backwards.
    bool swap_axes = self->transpose_xy != t->transpose_xy;
    bool flip_x = self->flip_x, flip_y = self->flip_y;
    if (swap_axes) {
        std::swap(flip_x, flip_y);
    }
    bool reverse_x = (t->dx < 0) != flip_x;
    bool reverse_y = (t->dy < 0) != flip_y;
    int32_t w = displayio_area_width(area);
    int32_t start = 0, x_stride = 1, y_stride = w;
    if (reverse_x) {
        start += area->x2 - area->x1 - 1;
        x_stride = -1;
    }
    if (reverse_y) {
        start += (area->y2 - area->y1 - 1) * w;
        y_stride = -w;
    }

    bool full_coverage = displayio_area_equal(area, &overlap);
    displayio_area_t transformed;
    displayio_area_transform_within(reverse_x, reverse_y, swap_axes, &overlap, &self->current_area, &transformed);
    uint16_t start_x = (uint16_t)(transformed.x1 - self->current_area.x1);
    uint16_t end_x = (uint16_t)(transformed.x2 - self->current_area.x1);
    uint16_t start_y = (uint16_t)(transformed.y1 - self->current_area.y1);
    uint16_t end_y = (uint16_t)(transformed.y2 - self->current_area.y1);

    int32_t x_shift = reverse_x ? area->x2 - overlap.x2 : overlap.x1 - area->x1;
    int32_t y_shift = reverse_y ? area->y2 - overlap.y2 : overlap.y1 - area->y1;
    if (swap_axes) {
        std::swap(x_stride, y_stride);
        std::swap(x_shift, y_shift);
    }

    fill_ctx_t c = {self,
                    tiles,
                    wide_entries(self),
                    colorspace,
                    mask,
                    buffer,
                    w,
                    source_of(self->bitmap),
                    shader_of(self->pixel_shader),
                    KR_OBJ_TO_PTR(self->bitmap),
                    KR_OBJ_TO_PTR(self->pixel_shader)};
    row_path path = choose_row_path(c, scale);
    displayio_palette_t *palette =
        c.shader == shader_kind::palette ? (displayio_palette_t *)c.shader_ptr : nullptr;
    row_shading_t shading = {
        self,
        tiles,
        palette,
        path != row_path::none && palette != nullptr ? displayio_palette_row_table(palette, colorspace) : nullptr,
        c.shader == shader_kind::converter ? (displayio_colorconverter_t *)c.shader_ptr : nullptr,
        colorspace,
        mask,
        (uint16_t *)buffer,
        (int32_t)displayio_area_size(area)};
    // The OnDiskBitmap row path's reads, by the image's bytes a pixel.
    decltype(&fill_row_ondisk<1>) ondisk_row = nullptr;
    if (path == row_path::ondisk) {
        switch (displayio_ondiskbitmap_bytes_per_pixel(((displayio_ondiskbitmap_t *)c.source_ptr)->bits_per_pixel)) {
            case 1: ondisk_row = fill_row_ondisk<1>; break;
            case 2: ondisk_row = fill_row_ondisk<2>; break;
            case 3: ondisk_row = fill_row_ondisk<3>; break;
            default: ondisk_row = fill_row_ondisk<4>; break;
        }
    }

    for (uint32_t y = start_y; y < end_y; y++) {
        int32_t row_start = start + ((int32_t)y - start_y + y_shift) * y_stride;
        uint32_t local_y = y / scale;
        uint16_t y_tile_index = (uint16_t)((local_y / self->tile_height + self->top_left_y) % self->height_in_tiles);
        uint32_t row_tile_location = (uint32_t)y_tile_index * self->width_in_tiles;
        uint16_t y_in_tile = (uint16_t)(local_y % self->tile_height);
        uint32_t local_x = start_x / scale;
        row_pos_t pos = {(uint16_t)(start_x % scale), (uint16_t)(local_x % self->tile_width),
                         (uint16_t)((local_x / self->tile_width + self->top_left_x) % self->width_in_tiles)};
        row_t row = {row_start + x_shift * x_stride, (int16_t)x_stride, start_x, (uint16_t)y,
                     (int16_t)(end_x - start_x), (int16_t)pos.x_in_tile, pos.x_tile_index, row_tile_location,
                     (int16_t)y_in_tile};
        bool row_covered;
        if (path == row_path::bitmap) {
            row_covered = _fill_row_fast(shading, (displayio_bitmap_t *)c.source_ptr, row);
        } else if (path == row_path::ondisk) {
            row_covered = ondisk_row(shading, (displayio_ondiskbitmap_t *)c.source_ptr, row);
        } else {
            row_covered = fill_row_general(c, row_start, x_stride, x_shift, start_x, end_x, (uint16_t)y, scale, pos,
                                           row_tile_location, y_tile_index, y_in_tile);
        }
        if (!row_covered) {
            full_coverage = false;
        }
    }
    return full_coverage;
}

}  // namespace

bool displayio_tilegrid_fill_area(displayio_tilegrid_t *self, const _displayio_colorspace_t *colorspace,
                                  const displayio_area_t *area, uint32_t *mask, uint32_t *buffer) {
    const displayio_area_t *a = &self->current_area;
    // Rows first, as a test that only passes areas that may meet (the overlap decides).
    if (table_of(self) == nullptr || self->hidden || self->hidden_by_parent || area->y2 <= a->y1 ||
        a->y2 <= area->y1) {
        return false;
    }
    return fill_visible(self, colorspace, area, mask, buffer);
}

// --- refresh areas ------------------------------------------------------------------

namespace {

// The shader whose changes redraw the grid: a TilePaletteMapper's colours
// come from its target, so the target's changes count for the grid.
kr_obj_t colour_source(const displayio_tilegrid_t *self) {
    if (shader_of(self->pixel_shader) == shader_kind::mapper) {
        return ((tilepalettemapper_tilepalettemapper_t *)KR_OBJ_TO_PTR(self->pixel_shader))->pixel_shader;
    }
    return self->pixel_shader;
}

}  // namespace

displayio_area_t *displayio_tilegrid_get_refresh_areas(displayio_tilegrid_t *self, displayio_area_t *tail) {
    bool first_draw = self->previous_area.x1 == self->previous_area.x2;
    bool hidden = self->hidden || self->hidden_by_parent;
    if (hidden) {
        self->rendered_hidden = true;
        if (first_draw) {
            return tail;
        }
        self->previous_area.next = tail;
        return &self->previous_area;
    }
    if (self->moved && !first_draw) {
        displayio_area_union(&self->previous_area, &self->current_area, &self->dirty_area);
        if (displayio_area_size(&self->dirty_area) > 2u * self->pixel_width * self->pixel_height) {
            self->previous_area.next = tail;
            self->current_area.next = &self->previous_area;
            return &self->current_area;
        }
        self->dirty_area.next = tail;
        return &self->dirty_area;
    }
    if (source_of(self->bitmap) == source_kind::bitmap) {
        displayio_area_t *refresh_area = displayio_bitmap_get_refresh_areas((displayio_bitmap_t *)KR_OBJ_TO_PTR(self->bitmap), tail);
        if (refresh_area != tail) {
            // One tile shown in one cell maps onto the grid; a tile shown in
            // several cells, or a source of several tiles, redraws the grid.
            bool one_cell = (uint32_t)self->width_in_tiles * self->height_in_tiles == 1;
            if (self->tiles_in_bitmap == 1 && one_cell) {
                if (self->partial_change) {
                    displayio_area_union(&self->dirty_area, refresh_area, &self->dirty_area);
                } else {
                    displayio_area_copy(refresh_area, &self->dirty_area);
                }
                self->partial_change = true;
            } else {
                self->full_change = true;
            }
        }
    }
    kr_obj_t colours = colour_source(self);
    shader_kind shader = shader_of(colours);
    if (shader == shader_kind::palette && displayio_palette_needs_refresh((displayio_palette_t *)KR_OBJ_TO_PTR(colours))) {
        self->full_change = true;
    } else if (shader == shader_kind::converter &&
               displayio_colorconverter_needs_refresh((displayio_colorconverter_t *)KR_OBJ_TO_PTR(colours))) {
        self->full_change = true;
    }
    if (self->full_change || first_draw) {
        self->current_area.next = tail;
        return &self->current_area;
    }
    if (!self->partial_change) {
        return tail;
    }
    // The changed grid pixels, mapped through flips, transposition and the
    // parent's placement into display coordinates.
    const displayio_buffer_transform_t *t = transform_of(self);
    int32_t gx = self->x, gy = self->y;
    if (t->transpose_xy) {
        std::swap(gx, gy);
    }
    int16_t x1 = self->dirty_area.x1, x2 = self->dirty_area.x2;
    if (self->flip_x) {
        x1 = (int16_t)(self->pixel_width - x1);
        x2 = (int16_t)(self->pixel_width - x2);
    }
    int16_t y1 = self->dirty_area.y1, y2 = self->dirty_area.y2;
    if (self->flip_y) {
        y1 = (int16_t)(self->pixel_height - y1);
        y2 = (int16_t)(self->pixel_height - y2);
    }
    if (self->transpose_xy != t->transpose_xy) {
        std::swap(x1, y1);
        std::swap(x2, y2);
    }
    self->dirty_area.x1 = (int16_t)((int16_t)t->x + t->dx * (gx + x1));
    self->dirty_area.y1 = (int16_t)((int16_t)t->y + t->dy * (gy + y1));
    self->dirty_area.x2 = (int16_t)((int16_t)t->x + t->dx * (gx + x2));
    self->dirty_area.y2 = (int16_t)((int16_t)t->y + t->dy * (gy + y2));
    if (self->dirty_area.y2 < self->dirty_area.y1) {
        std::swap(self->dirty_area.y1, self->dirty_area.y2);
    }
    if (self->dirty_area.x2 < self->dirty_area.x1) {
        std::swap(self->dirty_area.x1, self->dirty_area.x2);
    }
    self->dirty_area.next = tail;
    return &self->dirty_area;
}

void displayio_tilegrid_finish_refresh(displayio_tilegrid_t *self) {
    bool first_draw = self->previous_area.x1 == self->previous_area.x2;
    bool hidden = self->hidden || self->hidden_by_parent;
    if (hidden && !first_draw) {
        self->previous_area.x2 = self->previous_area.x1;
    } else if (self->moved || first_draw) {
        displayio_area_copy(&self->current_area, &self->previous_area);
    }
    self->moved = false;
    self->full_change = false;
    self->partial_change = false;
    kr_obj_t colours = colour_source(self);
    shader_kind shader = shader_of(colours);
    if (shader == shader_kind::palette) {
        displayio_palette_finish_refresh((displayio_palette_t *)KR_OBJ_TO_PTR(colours));
    } else if (shader == shader_kind::converter) {
        displayio_colorconverter_finish_refresh((displayio_colorconverter_t *)KR_OBJ_TO_PTR(colours));
    }
    if (source_of(self->bitmap) == source_kind::bitmap) {
        displayio_bitmap_finish_refresh((displayio_bitmap_t *)KR_OBJ_TO_PTR(self->bitmap));
    }
}
