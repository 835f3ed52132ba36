// The TileGrid layer: its state and placement, the compositing of its pixels
// (a general path for every configuration and a row path for 16-bit targets
// that gives the same buffer, mask and answer), and its refresh areas.
#include "shared-module/displayio/TileGrid.h"

#include <algorithm>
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

// One palette index as the row path shades it: false for a transparent
// pixel; else its colour from the entry's cache, or from the palette on a miss
// (which fills the cache as the general path's calls do).
inline bool palette_colour(displayio_palette_t *palette, const _displayio_colorspace_t *cs, uint32_t index,
                           const displayio_input_pixel_t &at, uint32_t *colour) {
    if (index >= palette->color_count || palette->colors[index].transparent) {
        return false;
    }
    const _displayio_color_t *entry = &palette->colors[index];
    if (entry->cached_colorspace == cs && entry->cached_colorspace_grayscale_bit == cs->grayscale_bit &&
        entry->cached_colorspace_grayscale == cs->grayscale) {
        *colour = entry->cached_color;
        return true;
    }
    displayio_input_pixel_t in = at;
    in.pixel = index;
    displayio_output_pixel_t out = {0, true};
    displayio_palette_get_color(palette, cs, &in, &out);
    *colour = out.pixel;
    return true;
}

// Pixels drawn from one cell through a palette. Forward runs take the mask a
// word at a time; every pixel is tested and shaded as a single step would be.
template <typename V>
bool palette_run(displayio_palette_t *palette, const _displayio_colorspace_t *cs, source_row_t src, int32_t bx,
                 int16_t by, uint8_t tile, uint16_t x, uint16_t y, uint32_t *mask, uint16_t *buffer,
                 int32_t *offset_io, int32_t x_stride, int32_t run) {
    bool covered = true;
    int32_t offset = *offset_io;
    const V *row = (const V *)src.row;
    bool inside = row != nullptr && bx >= 0 && bx + run <= src.width;
    auto value_at = [&](int32_t sx) -> uint32_t {
        return (inside || (row != nullptr && sx >= 0 && sx < src.width)) ? row[sx] : 0;
    };
    displayio_input_pixel_t at = {0, x, y, tile, 0, (uint16_t)by};
    uint32_t colour;
    if (x_stride == 1) {
        int32_t i = 0;
        while (i < run) {
            uint32_t *word = &mask[offset >> 5];
            uint32_t bit = offset & 31;
            int32_t n = std::min<int32_t>(32 - (int32_t)bit, run - i);
            uint32_t m = *word, drawn = 0;
            for (int32_t k = 0; k < n; k++, bit++) {
                if ((m >> bit) & 1) {
                    continue;
                }
                at.x = (uint16_t)(x + i + k);
                at.tile_x = (uint16_t)(bx + i + k);
                if (!palette_colour(palette, cs, value_at(bx + i + k), at, &colour)) {
                    covered = false;
                    continue;
                }
                buffer[offset + k] = (uint16_t)colour;
                drawn |= 1u << bit;
            }
            *word = m | drawn;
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
        at.x = (uint16_t)(x + i);
        at.tile_x = (uint16_t)(bx + i);
        if (!palette_colour(palette, cs, value_at(bx + i), at, &colour)) {
            covered = false;
            continue;
        }
        displayio_mask_set(mask, offset);
        buffer[offset] = (uint16_t)colour;
    }
    *offset_io = offset;
    return covered;
}

// Row path: one grid-local row at scale 1 on a 16-bit target, a cell's run of
// pixels at a time, straight from the bitmap's rows.
bool _fill_row_fast(displayio_tilegrid_t *self, const void *tiles, displayio_bitmap_t *bitmap,
                    displayio_palette_t *palette, displayio_colorconverter_t *converter,
                    const _displayio_colorspace_t *colorspace, uint32_t *mask, uint16_t *buffer, int32_t offset,
                    int16_t x_stride, uint16_t x, uint16_t y, int16_t count, int16_t x_in_tile,
                    uint16_t x_tile_index, uint32_t row_tile_location, int16_t y_in_tile) {
    bool covered = true;
    bool wide = wide_entries(self);
    bool swap = false;
    if (converter != nullptr) {
        swap = (converter->input_colorspace == DISPLAYIO_COLORSPACE_RGB565_SWAPPED) !=
               colorspace->reverse_bytes_in_word;
    }
    while (count > 0) {
        uint32_t t = table_entry(tiles, wide, row_tile_location + x_tile_index);
        int16_t bx = (int16_t)((t % self->bitmap_width_in_tiles) * self->tile_width + x_in_tile);
        int16_t by = (int16_t)((t / self->bitmap_width_in_tiles) * self->tile_height + y_in_tile);
        int32_t run = self->tile_width - x_in_tile;
        if (count < run) {
            run = count;
        }
        source_row_t src = source_row(bitmap, by);
        if (converter != nullptr) {
            covered &= converter_run(converter, swap, src, bx, mask, buffer, &offset, x_stride, run);
        } else if (bitmap->bits_per_value == 8) {
            covered &= palette_run<uint8_t>(palette, colorspace, src, bx, by, (uint8_t)t, x, y, mask, buffer,
                                            &offset, x_stride, run);
        } else {
            covered &= palette_run<uint16_t>(palette, colorspace, src, bx, by, (uint8_t)t, x, y, mask, buffer,
                                             &offset, x_stride, run);
        }
        x = (uint16_t)(x + run);
        count = (int16_t)(count - run);
        x_in_tile = 0;
        if (++x_tile_index == self->width_in_tiles) {
            x_tile_index = 0;
        }
    }
    return covered;
}

// Whether this call can take the row path (chosen once per call).
bool row_path_fits(const fill_ctx_t &c, uint8_t scale) {
    if (displayio_tilegrid_force_general_path || scale != 1 || c.cs->depth != 16 || c.source != source_kind::bitmap) {
        return false;
    }
    auto *bitmap = (const displayio_bitmap_t *)c.source_ptr;
    if (c.shader == shader_kind::palette) {
        auto *palette = (const displayio_palette_t *)c.shader_ptr;
        return (bitmap->bits_per_value == 8 || bitmap->bits_per_value == 16) && !palette->dither;
    }
    if (c.shader == shader_kind::converter) {
        auto *converter = (const displayio_colorconverter_t *)c.shader_ptr;
        return bitmap->bits_per_value == 16 && !converter->dither &&
               (converter->input_colorspace == DISPLAYIO_COLORSPACE_RGB565 ||
                converter->input_colorspace == DISPLAYIO_COLORSPACE_RGB565_SWAPPED);
    }
    return false;
}

}  // namespace

bool displayio_tilegrid_fill_area(displayio_tilegrid_t *self, const _displayio_colorspace_t *colorspace,
                                  const displayio_area_t *area, uint32_t *mask, uint32_t *buffer) {
    const void *tiles = table_of(self);
    if (tiles == nullptr || self->hidden || self->hidden_by_parent) {
        return false;
    }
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
    bool row_path = row_path_fits(c, scale);
    displayio_palette_t *palette =
        c.shader == shader_kind::palette ? (displayio_palette_t *)c.shader_ptr : nullptr;
    displayio_colorconverter_t *converter =
        c.shader == shader_kind::converter ? (displayio_colorconverter_t *)c.shader_ptr : nullptr;

    for (uint32_t y = start_y; y < end_y; y++) {
        int32_t row_start = start + ((int32_t)y - start_y + y_shift) * y_stride;
        uint32_t local_y = y / scale;
        uint16_t y_tile_index = (uint16_t)((local_y / self->tile_height + self->top_left_y) % self->height_in_tiles);
        uint32_t row_tile_location = (uint32_t)y_tile_index * self->width_in_tiles;
        uint16_t y_in_tile = (uint16_t)(local_y % self->tile_height);
        uint32_t local_x = start_x / scale;
        row_pos_t pos = {(uint16_t)(start_x % scale), (uint16_t)(local_x % self->tile_width),
                         (uint16_t)((local_x / self->tile_width + self->top_left_x) % self->width_in_tiles)};
        bool row_covered;
        if (row_path) {
            row_covered = _fill_row_fast(self, tiles, (displayio_bitmap_t *)c.source_ptr, palette, converter,
                                         colorspace, mask, (uint16_t *)buffer, row_start + x_shift * x_stride,
                                         (int16_t)x_stride, start_x, (uint16_t)y, (int16_t)(end_x - start_x),
                                         (int16_t)pos.x_in_tile, pos.x_tile_index, row_tile_location,
                                         (int16_t)y_in_tile);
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
