// On-disk fonts: an LVGL binary font file on a drive, read glyph by glyph into
// the cells (slots) of one strip bitmap, with use counts per slot so that a
// terminal can show the strip through a TileGrid. The file reader is
// LvFontReader; the Python class is shared-bindings/lvfontio.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/Bitmap.h"
#include "supervisor/shared/filesystem.h"

struct lvfontio_header_t {
    uint16_t font_size;  // line height: the strip's and every cell's height
    uint16_t ascent;  // rows from a cell's top down to the baseline
    uint16_t default_advance_width;  // cell width; never 0 once loaded
    uint8_t index_to_loc_format;  // 1: 32-bit loca entries, else 16-bit
    uint8_t bits_per_pixel;
    uint8_t glyph_bbox_xy_bits;
    uint8_t glyph_bbox_wh_bits;
    uint8_t glyph_advance_bits;
    uint8_t glyph_header_bits;
    uint8_t glyph_header_bytes;
};

struct lvfontio_cmap_range_t {
    uint32_t range_start;
    uint32_t range_end;  // first code point after the range
    uint16_t glyph_offset;
    uint8_t format_type;  // 0, 2 or 3 (0 also in an empty record)
    uint16_t entries_count;
    uint32_t data_offset;  // file position of the subtable's data
};

struct lvfontio_ondiskfont_t {
    kr_obj_base_t base;
    displayio_bitmap_t *bitmap;  // the glyph strip; null before construction ends and after deinit
    const char *file_path;
    uint32_t *codepoints;  // per slot; all ones: never used
    uint16_t *reference_counts;  // per slot
    uint16_t max_glyphs;
    bool use_gc_allocator;  // collected heap and exceptions, else port heap and silence
    uint16_t half_width_px;  // the cell width: a glyph whose advance is greater is full width
    supervisor_vfs_file_t file;
    bool file_is_open;
    // The file's volume while it is open. The file's record points inside
    // it, which the collector does not follow: this keeps a volume of the
    // collected heap (a mounted card) alive until the font's finaliser has
    // closed the file.
    kr_obj_t volume;
    lvfontio_header_t header;
    lvfontio_cmap_range_t *cmap_ranges;
    uint16_t cmap_range_count;
    uint32_t loca_table_offset;
    uint32_t glyf_table_offset;
    uint32_t glyf_table_end;  // end of the glyf section: no glyph read passes it
    uint32_t max_cid;  // loca entries; glyph ids at or above are refused
};

extern const kr_obj_type_t lvfontio_ondiskfont_type;

// Opens and scans the font at [file_path] and makes min(max_glyphs, what the
// font needs) slots. Failures raise with the collected heap; with the port
// heap they leave the font closed (common_hal_lvfontio_ondiskfont_deinited).
void common_hal_lvfontio_ondiskfont_construct(lvfontio_ondiskfont_t *self, const char *file_path, uint16_t max_glyphs,
                                              bool use_gc_allocator);
// Frees the tables and the strip and closes the file; nothing when closed.
void common_hal_lvfontio_ondiskfont_deinit(lvfontio_ondiskfont_t *self);
bool common_hal_lvfontio_ondiskfont_deinited(lvfontio_ondiskfont_t *self);
// The finaliser of a collected Python font: closes its file, so that its
// entry in the volume's sharing table is given back; the memory it holds goes
// with the heap (a TileGrid may still show its strip).
void lvfontio_ondiskfont_finalise(lvfontio_ondiskfont_t *self);
kr_obj_t common_hal_lvfontio_ondiskfont_get_bitmap(lvfontio_ondiskfont_t *self);
kr_obj_t common_hal_lvfontio_ondiskfont_get_bounding_box(lvfontio_ondiskfont_t *self);
// Cell width and height; a null pointer is skipped.
void common_hal_lvfontio_ondiskfont_get_dimensions(lvfontio_ondiskfont_t *self, uint16_t *width, uint16_t *height);
// The slot showing [codepoint], loading it on a miss, with one use taken (of
// both slots of a full-width glyph, then *is_full_width true); -1 when there
// is none (*is_full_width untouched). Never raises.
int16_t common_hal_lvfontio_ondiskfont_cache_glyph(lvfontio_ondiskfont_t *self, uint32_t codepoint,
                                                   bool *is_full_width);
// Drops one use of [slot]; a slot out of range or unused is left alone.
void common_hal_lvfontio_ondiskfont_release_glyph(lvfontio_ondiskfont_t *self, uint32_t slot);
// As release_glyph; true when a use was dropped.
bool lvfontio_ondiskfont_release_glyph_counted(lvfontio_ondiskfont_t *self, uint32_t slot);
// True when [slot] is in range and holds a glyph (in use or unreferenced).
bool lvfontio_ondiskfont_slot_holds_glyph(const lvfontio_ondiskfont_t *self, uint32_t slot);
// Takes one more use of a slot that holds a glyph (a use given back).
void lvfontio_ondiskfont_retain_glyph(lvfontio_ondiskfont_t *self, uint32_t slot);

// Bounds of what one font may ask for: slot numbers are signed 16-bit and the
// strip's width must fit the Bitmap's 16-bit width.
constexpr uint32_t LVFONTIO_MAX_SLOTS = 32767;
constexpr uint32_t LVFONTIO_MAX_STRIP_WIDTH = 32767;
