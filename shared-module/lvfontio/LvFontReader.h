// The LVGL binary font file reader behind OnDiskFont: the section scan at
// open, code point to glyph id, the bit-packed glyph records and drawing one
// glyph into a slot of the strip, and the memory operations that take blocks
// from the collected heap or the port heap by the font's flag. Internal to
// shared-module/lvfontio.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared-module/lvfontio/OnDiskFont.h"

// Bit-reader state for one glyph record: the current byte with its consumed
// bits shifted out, its bits left, and the file position of the next byte
// with the end of the glyph data, which no read passes.
struct lvfontio_bit_reader_t {
    uint8_t byte_val;
    uint8_t remaining_bits;
    uint32_t pos;
    uint32_t end;
};

// Places [reader] on a byte boundary at [pos], bounded by [end].
inline void lvfontio_reset_bit_reader(lvfontio_bit_reader_t *reader, uint32_t pos, uint32_t end) {
    reader->byte_val = 0;
    reader->remaining_bits = 0;
    reader->pos = pos;
    reader->end = end;
}

// Scans the sections; true when head, cmap, loca and glyf were all read and
// the file is sound. *max_slots: the strip cells every glyph would need.
bool lvfontio_load_font_header(lvfontio_ondiskfont_t *font, uint32_t *max_slots);
// Glyph id of [codepoint] or -1 (the caller refuses ids of max_cid and above).
int32_t lvfontio_get_char_id(lvfontio_ondiskfont_t *font, uint32_t codepoint);
// The five header fields of the record at the reader's position.
bool lvfontio_read_glyph_dimensions(lvfontio_ondiskfont_t *font, uint32_t *advance, int32_t *bbox_x,
                                    int32_t *bbox_y, uint32_t *bbox_w, uint32_t *bbox_h,
                                    lvfontio_bit_reader_t *reader);
// [num_bits] bits, most significant first; of more than 32 the last 32 remain.
bool lvfontio_read_bits(lvfontio_ondiskfont_t *font, uint32_t num_bits, lvfontio_bit_reader_t *reader,
                        uint32_t *result);
// Claims [slot] for [codepoint] (count 1) and draws the record's pixels into it.
bool lvfontio_load_glyph_bitmap(lvfontio_ondiskfont_t *font, uint32_t codepoint, uint16_t slot, int32_t bbox_x,
                                int32_t bbox_y, uint32_t bbox_w, uint32_t bbox_h, lvfontio_bit_reader_t *reader);
bool lvfontio_read_file(lvfontio_ondiskfont_t *font, void *buf, size_t len);
bool lvfontio_seek_file(lvfontio_ondiskfont_t *font, uint32_t pos);

// Blocks by the font's heap; a failure de-initialises the font and then
// raises MemoryError (collected heap) or answers null (port heap).
void *lvfontio_allocate_memory(lvfontio_ondiskfont_t *font, size_t size);
void *lvfontio_allocate_pointer_free_memory(lvfontio_ondiskfont_t *font, size_t size);
void lvfontio_free_memory(lvfontio_ondiskfont_t *font, void *block);

// Test hook: the bytes the reader has asked of the file since the last reset.
extern uint64_t lvfontio_bytes_read;
