// On-disk fonts: construction and release, the slot cache (lookup by probing
// from the code point, narrow glyphs into never-used or unreferenced slots,
// full-width glyphs into two adjacent never-used slots) and the size queries.
#include "shared-module/lvfontio/OnDiskFont.h"

#include <cstring>

#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-module/lvfontio/LvFontReader.h"

namespace {

// A slot is in one of three states. Never used has this mark and count 0, in use has a code point
// and a count above 0, and unreferenced has a code point and count 0. An unreferenced glyph can
// still be found and shown again until its slot is taken.
constexpr uint32_t NEVER_USED = 0xFFFFFFFF;
// Bit depths of pixel data whose strip depth, 2^bpp, a Bitmap can hold.
constexpr uint8_t MAX_BITS_PER_PIXEL = 5;

bool slot_never_used(const lvfontio_ondiskfont_t *self, uint32_t slot) {
    return self->codepoints[slot] == NEVER_USED && self->reference_counts[slot] == 0;
}

// Clears the pixels of slots [first, first + count) over the strip's height.
void clear_slots(lvfontio_ondiskfont_t *self, uint32_t first, uint32_t count) {
    displayio_bitmap_t *b = self->bitmap;
    // Slots lie side by side, so slot numbers turn into pixel columns: with 8-pixel cells, first 3
    // and count 2 clear columns 24 up to but not including 40.
    uint32_t x1 = first * self->header.default_advance_width;
    uint32_t x2 = x1 + count * self->header.default_advance_width;
    // A single cell wider than the largest strip is cut to the strip's width at construction, so
    // the computed right edge can lie beyond the bitmap.
    if (x2 > b->width) {
        x2 = b->width;
    }
    for (uint32_t y = 0; y < b->height; y++) {
        for (uint32_t x = x1; x < x2; x++) {
            displayio_bitmap_write_pixel(b, (int16_t)x, (int16_t)y, 0);
        }
    }
    if (x1 < x2) {
        // The cleared area is reported even if nothing is drawn afterwards, as when forget_slot
        // drops the other half of an evicted glyph.
        displayio_area_t area = {(int16_t)x1, 0, (int16_t)x2, (int16_t)b->height, nullptr};
        displayio_bitmap_set_dirty_area(b, &area);
    }
}

// Back to never used: no code point, no uses, no pixels.
void forget_slot(lvfontio_ondiskfont_t *self, uint32_t slot) {
    self->codepoints[slot] = NEVER_USED;
    self->reference_counts[slot] = 0;
    clear_slots(self, slot, 1);
}

// Tells whether either neighbour is a still used half of the same glyph. Uses are counted per
// slot, so one half of a pair can reach 0 before the other, and taking it then would spoil a glyph
// on show.
bool slot_has_active_full_width_partner(const lvfontio_ondiskfont_t *self, uint16_t slot) {
    uint32_t cp = self->codepoints[slot];
    if (cp == NEVER_USED) {
        return false;
    }
    // Adding max_glyphs before subtracting keeps the unsigned sum from going below zero: with 8
    // slots, slot 0 gives (0 + 7) % 8 = 7.
    uint32_t prev = (slot + self->max_glyphs - 1u) % self->max_glyphs;
    uint32_t next = (slot + 1u) % self->max_glyphs;
    return (self->codepoints[prev] == cp && self->reference_counts[prev] > 0) ||
           (self->codepoints[next] == cp && self->reference_counts[next] > 0);
}

// Probes every slot from codepoint % max_glyphs and does not stop at a never-used one. Pairs are
// placed without regard to the code point and forget_slot leaves holes, so a glyph may lie beyond
// a gap.
int16_t find_codepoint_slot(const lvfontio_ondiskfont_t *self, uint32_t codepoint) {
    uint32_t offset = codepoint % self->max_glyphs;
    for (uint32_t i = 0; i < self->max_glyphs; i++) {
        uint32_t s = (offset + i) % self->max_glyphs;
        if (self->codepoints[s] == codepoint) {
            // Probing can meet the right half first: with 10 slots, code point 65 starts at 5, and
            // if its pair is in 4 and 5 the answer must be 4, the left half.
            if (s > 0 && self->codepoints[s - 1] == codepoint) {
                return (int16_t)(s - 1);
            }
            return (int16_t)s;
        }
    }
    return -1;
}

// Takes a never-used slot if there is one, and evicts an unreferenced glyph only when there is
// none, so cached glyphs last as long as possible. An evicted slot is returned with its old code
// point and pixels, which cache_glyph then replaces. 0xFFFF means that every slot is held.
uint16_t find_free_slot(lvfontio_ondiskfont_t *self, uint32_t codepoint) {
    uint32_t offset = codepoint % self->max_glyphs;
    for (uint32_t i = 0; i < self->max_glyphs; i++) {
        uint32_t s = (offset + i) % self->max_glyphs;
        if (slot_never_used(self, s)) {
            return (uint16_t)s;
        }
    }
    for (uint32_t i = 0; i < self->max_glyphs; i++) {
        uint32_t s = (offset + i) % self->max_glyphs;
        if (self->reference_counts[s] == 0 && !slot_has_active_full_width_partner(self, (uint16_t)s)) {
            // The evicted glyph's other half, if it was full width, goes too:
            // a lone half would later be found and shown as a narrow glyph.
            uint32_t old = self->codepoints[s];
            // The first pass found no never-used slot, so the old value is a real code point here
            // and a match next door is the other half of the same glyph.
            if (s > 0 && self->codepoints[s - 1] == old) {
                forget_slot(self, s - 1);
            }
            if (s + 1 < self->max_glyphs && self->codepoints[s + 1] == old) {
                forget_slot(self, s + 1);
            }
            return (uint16_t)s;
        }
    }
    return 0xFFFF;
}

// Only never-used slots count here, unreferenced ones do not. The pair is always i and i + 1 and
// never wraps from the last slot to slot 0, since the two halves must be adjacent in the strip.
int32_t find_free_pair(const lvfontio_ondiskfont_t *self) {
    for (uint32_t i = 0; i + 1 < self->max_glyphs; i++) {
        if (slot_never_used(self, i) && slot_never_used(self, i + 1)) {
            return (int32_t)i;
        }
    }
    return -1;
}

// A Python font's open, like open()'s, collects once and tries again when
// the sharing table refuses it: the fonts a program dropped hold their
// entries until their finalisers close them.
FRESULT open_font_file(lvfontio_ondiskfont_t *self, supervisor_vfs_t *vfs, const char *path) {
    // Wrapping the open in a callable lets fat_call_shared run the same attempt again; a port-heap
    // font calls it directly, once.
    auto open = [&] { return supervisor_vfs_open_file(vfs, path, SUPERVISOR_VFS_READ, 0, &self->file); };
    return self->use_gc_allocator ? fat_call_shared(&vfs->fat, open) : open();
}

[[noreturn]] void raise_invalid_file() { kr_raise_ValueError_varg(KR_ERROR_TEXT("Invalid %q"), KR_QSTR_file); }

}  // namespace

// Works in stages: open the file, scan the header, settle the slot count, then allocate the two
// tables and the strip. Each stage needs values from the one before. With the port heap a failure
// just returns, so callers must ask whether the font is deinited before using it.
void common_hal_lvfontio_ondiskfont_construct(lvfontio_ondiskfont_t *self, const char *file_path, uint16_t max_glyphs,
                                              bool use_gc_allocator) {
    self->use_gc_allocator = use_gc_allocator;
    self->file_path = file_path;
    self->max_glyphs = max_glyphs;
    // The pointers and the open flag are set before anything can fail, because deinit decides by
    // them what there is to free and close.
    self->cmap_ranges = nullptr;
    self->bitmap = nullptr;
    self->codepoints = nullptr;
    self->reference_counts = nullptr;
    self->file_is_open = false;
    self->volume = KR_OBJ_NULL;
    self->cmap_range_count = 0;

    const char *path_under_mount = nullptr;
    supervisor_vfs_t *vfs = filesystem_for_path(file_path, &path_under_mount);
    if (vfs == nullptr || !supervisor_vfs_supported(vfs) || open_font_file(self, vfs, path_under_mount) != FR_OK) {
        if (use_gc_allocator) {
            kr_raise_ValueError(KR_ERROR_TEXT("File not found"));
        }
        return;
    }
    self->file_is_open = true;
    self->volume = KR_OBJ_FROM_PTR(vfs);

    uint32_t max_slots = 0;
    // The scan may have stopped half way with the file open and ranges allocated, so the font is
    // de-initialised first; raising does not come back here.
    if (!lvfontio_load_font_header(self, &max_slots)) {
        common_hal_lvfontio_ondiskfont_deinit(self);
        if (use_gc_allocator) {
            raise_invalid_file();
        }
        return;
    }
    // A strip depth of 2^bpp that no Bitmap has is refused before anything
    // is allocated, with the font closed.
    if (self->header.bits_per_pixel > MAX_BITS_PER_PIXEL) {
        common_hal_lvfontio_ondiskfont_deinit(self);
        if (use_gc_allocator) {
            kr_raise_msg(&kr_type_NotImplementedError, KR_ERROR_TEXT("Invalid bits per value"));
        }
        return;
    }
    uint32_t advance = self->header.default_advance_width;
    uint32_t slots = max_glyphs < max_slots ? max_glyphs : max_slots;
    // Slot numbers are signed 16-bit and the strip's width is a Bitmap's.
    uint32_t slot_cap = advance > LVFONTIO_MAX_STRIP_WIDTH ? 1 : LVFONTIO_MAX_STRIP_WIDTH / advance;
    if (slot_cap > LVFONTIO_MAX_SLOTS) {
        slot_cap = LVFONTIO_MAX_SLOTS;
    }
    if (slots > slot_cap) {
        slots = slot_cap;
    }
    self->max_glyphs = (uint16_t)slots;

    self->codepoints = (uint32_t *)lvfontio_allocate_pointer_free_memory(self, slots * sizeof(uint32_t));
    // A null answer comes from the port heap, and the allocator has then already de-initialised
    // the font, so returning is enough.
    if (self->codepoints == nullptr) {
        return;
    }
    // Filling with 0xFF bytes makes each 32-bit entry equal to NEVER_USED.
    std::memset(self->codepoints, 0xFF, slots * sizeof(uint32_t));
    self->reference_counts = (uint16_t *)lvfontio_allocate_pointer_free_memory(self, slots * sizeof(uint16_t));
    if (self->reference_counts == nullptr) {
        return;
    }
    std::memset(self->reference_counts, 0, slots * sizeof(uint16_t));
    self->half_width_px = self->header.default_advance_width;

    auto *bitmap = (displayio_bitmap_t *)lvfontio_allocate_memory(self, sizeof(displayio_bitmap_t));
    if (bitmap == nullptr) {
        return;
    }
    bitmap->base.type = &displayio_bitmap_type;
    // The strip stores 2^bpp bits per pixel: 1 bit in the file becomes 2 here, and 4 become 16.
    uint32_t bits_per_value = 1u << self->header.bits_per_pixel;
    uint32_t width = advance * slots;
    if (width > LVFONTIO_MAX_STRIP_WIDTH) {
        width = LVFONTIO_MAX_STRIP_WIDTH;
    }
    uint32_t stride = displayio_bitmap_stride(width, bits_per_value);
    size_t buffer_size = (size_t)stride * self->header.font_size * 4;
    auto *buffer = (uint32_t *)lvfontio_allocate_pointer_free_memory(self, buffer_size);
    if (buffer == nullptr) {
        // The new bitmap is not yet in self->bitmap, so the de-initialisation done by the failed
        // allocation could not free it.
        lvfontio_free_memory(self, bitmap);
        return;
    }
    std::memset(buffer, 0, buffer_size);
    common_hal_displayio_bitmap_construct_from_buffer(bitmap, width, self->header.font_size, bits_per_value, buffer,
                                                      false);
    // Set last, since cache_glyph takes a non-null bitmap as the sign that the tables and the
    // pixels are ready.
    self->bitmap = bitmap;
}

// The open flag stands for the whole font: once the file is closed this does nothing. The memory
// therefore has to be freed before finalise, which clears the flag.
void common_hal_lvfontio_ondiskfont_deinit(lvfontio_ondiskfont_t *self) {
    if (!self->file_is_open) {
        return;
    }
    if (self->bitmap != nullptr) {
        // The pixel pointer is fetched first, so that freeing it does not depend on what the
        // bitmap's own deinit leaves in the record.
        uint32_t *buffer = self->bitmap->data;
        common_hal_displayio_bitmap_deinit(self->bitmap);
        lvfontio_free_memory(self, buffer);
        lvfontio_free_memory(self, self->bitmap);
        self->bitmap = nullptr;
    }
    if (self->codepoints != nullptr) {
        lvfontio_free_memory(self, self->codepoints);
        self->codepoints = nullptr;
    }
    if (self->reference_counts != nullptr) {
        lvfontio_free_memory(self, self->reference_counts);
        self->reference_counts = nullptr;
    }
    if (self->cmap_ranges != nullptr) {
        lvfontio_free_memory(self, self->cmap_ranges);
        self->cmap_ranges = nullptr;
    }
    lvfontio_ondiskfont_finalise(self);
}

bool common_hal_lvfontio_ondiskfont_deinited(lvfontio_ondiskfont_t *self) { return !self->file_is_open; }

void lvfontio_ondiskfont_finalise(lvfontio_ondiskfont_t *self) {
    if (!self->file_is_open) {
        return;
    }
    // The file is closed before the volume reference is dropped, because the file's record points
    // into that volume.
    supervisor_vfs_close_file(&self->file);
    self->file_is_open = false;
    self->volume = KR_OBJ_NULL;
}

kr_obj_t common_hal_lvfontio_ondiskfont_get_bitmap(lvfontio_ondiskfont_t *self) {
    return self->bitmap == nullptr ? KR_OBJ_NULL : KR_OBJ_FROM_PTR(self->bitmap);
}

kr_obj_t common_hal_lvfontio_ondiskfont_get_bounding_box(lvfontio_ondiskfont_t *self) {
    kr_obj_t items[2] = {KR_OBJ_NEW_SMALL_INT(self->header.default_advance_width),
                         KR_OBJ_NEW_SMALL_INT(self->header.font_size)};
    return kr_obj_new_tuple(2, items);
}

void common_hal_lvfontio_ondiskfont_get_dimensions(lvfontio_ondiskfont_t *self, uint16_t *width, uint16_t *height) {
    if (width != nullptr) {
        *width = self->header.default_advance_width;
    }
    if (height != nullptr) {
        *height = self->header.font_size;
    }
}

int16_t common_hal_lvfontio_ondiskfont_cache_glyph(lvfontio_ondiskfont_t *self, uint32_t codepoint,
                                                   bool *is_full_width) {
    // The mark of never-used slots is no code point: looked up, it would find them.
    if (self->bitmap == nullptr || codepoint == NEVER_USED) {
        return -1;
    }
    // A hit needs no file access, so glyphs already in the strip can still be served after the
    // finaliser has closed the file; a miss is refused then.
    int16_t existing = find_codepoint_slot(self, codepoint);
    if (existing >= 0) {
        self->reference_counts[existing]++;
        uint32_t next = ((uint32_t)existing + 1) % self->max_glyphs;
        // A second slot with the same code point marks the glyph as full width. The first test
        // covers a strip of one slot, where next is the slot itself and would count twice.
        bool full = next != (uint32_t)existing && self->codepoints[next] == codepoint;
        if (full) {
            self->reference_counts[next]++;
        }
        if (is_full_width != nullptr) {
            *is_full_width = full;
        }
        return existing;
    }
    if (!self->file_is_open) {
        return -1;
    }
    int32_t char_id = lvfontio_get_char_id(self, codepoint);
    if (char_id < 0 || (uint32_t)char_id >= self->max_cid) {
        return -1;
    }
    bool long_loca = self->header.index_to_loc_format == 1;
    uint8_t entry[4] = {0, 0, 0, 0};
    // Entries are 2 or 4 bytes wide: glyph id 10 is read at table offset 20 or 40.
    uint32_t entry_pos = self->loca_table_offset + (uint32_t)char_id * (long_loca ? 4 : 2);
    if (!lvfontio_seek_file(self, entry_pos) || !lvfontio_read_file(self, entry, long_loca ? 4 : 2)) {
        return -1;
    }
    // Entries are little-endian, and a short one leaves the upper two bytes at 0: bytes 34 12 give
    // 0x1234.
    uint32_t glyph_offset = entry[0] | entry[1] << 8 | entry[2] << 16 | (uint32_t)entry[3] << 24;
    // The sum is made in 64 bits so that a large offset cannot wrap round and pass the test
    // against the section's end.
    uint64_t pos = (uint64_t)self->glyf_table_offset + glyph_offset;
    if (pos >= self->glyf_table_end || !lvfontio_seek_file(self, (uint32_t)pos)) {
        return -1;
    }
    lvfontio_bit_reader_t reader;
    lvfontio_reset_bit_reader(&reader, (uint32_t)pos, self->glyf_table_end);
    uint32_t advance, bbox_w, bbox_h;
    int32_t bbox_x, bbox_y;
    if (!lvfontio_read_glyph_dimensions(self, &advance, &bbox_x, &bbox_y, &bbox_w, &bbox_h, &reader)) {
        return -1;
    }
    bool full = advance > self->half_width_px;
    int32_t slot;
    if (full) {
        slot = find_free_pair(self);
    } else {
        uint16_t s = find_free_slot(self, codepoint);
        slot = s == 0xFFFF ? -1 : s;
    }
    if (slot < 0) {
        return -1;
    }
    uint32_t count = full ? 2 : 1;
    // An evicted slot still holds the old glyph, whose pixels could show around a smaller new one.
    clear_slots(self, (uint32_t)slot, count);
    if (!lvfontio_load_glyph_bitmap(self, codepoint, (uint16_t)slot, bbox_x, bbox_y, bbox_w, bbox_h, &reader)) {
        // A glyph cut short leaves nothing behind: its slots are never used again.
        for (uint32_t k = 0; k < count; k++) {
            // Removing the code point too makes the next request a fresh miss instead of a hit on
            // a half-drawn cell.
            forget_slot(self, (uint32_t)slot + k);
        }
        return -1;
    }
    if (full) {
        // The loader claims just the first slot. The second gets the same code point and its own
        // use, by which later lookups recognise the pair.
        self->codepoints[slot + 1] = codepoint;
        self->reference_counts[slot + 1] = 1;
    }
    if (is_full_width != nullptr) {
        *is_full_width = full;
    }
    return (int16_t)slot;
}

void common_hal_lvfontio_ondiskfont_release_glyph(lvfontio_ondiskfont_t *self, uint32_t slot) {
    lvfontio_ondiskfont_release_glyph_counted(self, slot);
}

// Drops a use of this one slot, so both halves of a full-width glyph have to be released. The code
// point and pixels stay, and the glyph remains cached at count 0.
bool lvfontio_ondiskfont_release_glyph_counted(lvfontio_ondiskfont_t *self, uint32_t slot) {
    if (self->reference_counts == nullptr || slot >= self->max_glyphs || self->reference_counts[slot] == 0) {
        return false;
    }
    self->reference_counts[slot]--;
    return true;
}

bool lvfontio_ondiskfont_slot_holds_glyph(const lvfontio_ondiskfont_t *self, uint32_t slot) {
    return self->codepoints != nullptr && slot < self->max_glyphs && self->codepoints[slot] != NEVER_USED;
}

void lvfontio_ondiskfont_retain_glyph(lvfontio_ondiskfont_t *self, uint32_t slot) {
    if (lvfontio_ondiskfont_slot_holds_glyph(self, slot)) {
        self->reference_counts[slot]++;
    }
}
