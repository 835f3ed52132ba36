// LVGL binary font files: sections (head, cmap, loca, glyf), the character
// map, bit-packed glyph records and glyph drawing, one byte per file read.
// A file is outside input: sizes, counts and offsets are checked against the
// sections that hold them, so no file makes a load run long or read past its
// glyph data.
#include "shared-module/lvfontio/LvFontReader.h"

#include <cstring>

#include "py/krport.h"
#include "py/misc.h"

// Loads an LVGL font from an open file, maps code points to glyph ids and draws glyphs into a
// strip of equal cells. The header load comes first: it fills the field widths, character ranges
// and glyph data bounds that later calls rely on. Glyph records pass through a bit reader that
// holds one byte and a position, which must stay in step with the file's own. The same reader goes
// from the dimensions to the bitmap load, which carries on at the first pixel bit. This counter
// adds up the bytes asked of the file.
uint64_t lvfontio_bytes_read;

namespace {

// A section starts with its size in 4 bytes, this header included, and then a 4-byte tag.
constexpr uint32_t SECTION_HEADER_BYTES = 8;
constexpr uint32_t HEAD_BODY_BYTES = 35;  // offsets 8 to 42 of the head section
constexpr uint32_t CMAP_RECORD_BYTES = 16;
// The count is stored in the 16-bit cmap_range_count.
constexpr uint32_t MAX_CMAP_SUBTABLES = 65535;
constexpr uint32_t MAX_PROPORTIONAL_ADVANCE = 255;

// The top byte is widened to unsigned before the shift; as a promoted int, a value of 0x80 or more
// would run into the sign bit.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

bool tag_is(const uint8_t *tag, const char *name) { return std::memcmp(tag, name, 4) == 0; }

// Fields of the head section; [body] holds its bytes from offset 8.
uint8_t head_byte(const uint8_t *body, uint32_t offset) { return body[offset - SECTION_HEADER_BYTES]; }
uint16_t head_u16(const uint8_t *body, uint32_t offset) { return le16(body + offset - SECTION_HEADER_BYTES); }

void store_head(lvfontio_header_t *h, const uint8_t *body) {
    h->font_size = head_u16(body, 14);
    h->ascent = head_u16(body, 16);
    h->default_advance_width = head_u16(body, 30);
    h->index_to_loc_format = head_byte(body, 34);
    h->bits_per_pixel = head_byte(body, 37);
    h->glyph_bbox_xy_bits = head_byte(body, 38);
    h->glyph_bbox_wh_bits = head_byte(body, 39);
    h->glyph_advance_bits = head_byte(body, 40);
    // A record holds one advance, two coordinates and two sizes. With 8 advance bits, 4 xy bits
    // and 5 wh bits that is 8 + 2 x (4 + 5) = 26 bits, rounded up to (26 + 7) / 8 = 4 bytes.
    h->glyph_header_bits = (uint8_t)(h->glyph_advance_bits + 2 * (h->glyph_bbox_xy_bits + h->glyph_bbox_wh_bits));
    h->glyph_header_bytes = (uint8_t)((h->glyph_header_bits + 7) / 8);
}

// Head values that the reader cannot draw: compressed pixels (byte 41), which
// lv_font_conv writes by default, and records of no bits at all, which would
// never end a scan. The advance-width format (byte 36) is not looked at: an
// advance is read as the whole number its bits give.
bool head_is_drawable(const uint8_t *body) {
    if (head_byte(body, 41) != 0) {
        return false;
    }
    return head_byte(body, 37) != 0 || head_byte(body, 38) != 0 || head_byte(body, 39) != 0 ||
           head_byte(body, 40) != 0;
}

// Expects the file just behind the section's 8-byte header. A count of 0 fails too, since the
// allocator refuses a request for 0 bytes.
bool read_cmap(lvfontio_ondiskfont_t *font, uint32_t section_start, uint32_t section_size) {
    uint8_t b[CMAP_RECORD_BYTES];
    if (!lvfontio_read_file(font, b, 4)) {
        return false;
    }
    uint32_t count = le32(b);
    // The 12 bytes are the section header and the count. A section of 44 bytes has room for (44 -
    // 12) / 16 = 2 records. The size is tested first so that the subtraction cannot wrap, and
    // dividing avoids an overflowing product.
    if (section_size < 12 || count > MAX_CMAP_SUBTABLES || count > (section_size - 12) / CMAP_RECORD_BYTES) {
        return false;
    }
    font->cmap_range_count = (uint16_t)count;
    auto *ranges =
        (lvfontio_cmap_range_t *)lvfontio_allocate_pointer_free_memory(font, count * sizeof(lvfontio_cmap_range_t));
    if (ranges == nullptr) {
        return false;
    }
    // Entries left unfilled, by a short read or a skipped format, stay all zero: their range is
    // empty and matches no code point.
    std::memset(ranges, 0, count * sizeof(lvfontio_cmap_range_t));
    font->cmap_ranges = ranges;
    for (uint32_t i = 0; i < count; i++) {
        if (!lvfontio_read_file(font, b, CMAP_RECORD_BYTES)) {
            break;
        }
        uint8_t format = b[14];
        if (format != 0 && format != 2 && format != 3) {
            continue;
        }
        lvfontio_cmap_range_t *r = &ranges[i];
        r->range_start = le32(b + 4);
        // The end is exclusive: start 32 and length 95 give 127, so 126 is the last code point
        // covered.
        r->range_end = r->range_start + le16(b + 8);
        r->glyph_offset = le16(b + 10);
        r->format_type = format;
        // The file counts this offset from the start of the section; stored as a file position, it
        // can be sought directly.
        r->data_offset = section_start + le32(b);
        r->entries_count = le16(b + 12);
    }
    return true;
}

// The advance scan of the glyf step: the cell width and the slots the font
// needs, from the advances of the first max_cid - 1 records.
bool scan_advances(lvfontio_ondiskfont_t *font, uint32_t pos, uint32_t end, uint32_t *max_slots) {
    lvfontio_header_t *h = &font->header;
    uint32_t advances[2] = {0, 0};
    uint32_t advance_count[2] = {0, 0};
    uint32_t max_advance = 0;
    bool proportional = false;
    if (h->default_advance_width != 0) {
        advances[0] = h->default_advance_width;
    }
    lvfontio_bit_reader_t reader;
    // No seek is needed: the caller has just read the section header, so the file already stands
    // at pos.
    lvfontio_reset_bit_reader(&reader, pos, end);
    // max_cid is at least 1, checked when the loca section was read, so the subtraction does not
    // wrap.
    for (uint32_t cid = 0; cid < font->max_cid - 1; cid++) {
        // Each record starts on a byte boundary, so the unused bits of the previous record's last
        // byte are dropped.
        reader.byte_val = 0;
        reader.remaining_bits = 0;
        uint32_t advance, w, hgt;
        int32_t x, y;
        if (!lvfontio_read_glyph_dimensions(font, &advance, &x, &y, &w, &hgt, &reader)) {
            break;
        }
        // Skip the pixels without reading them bit by bit; pixels cut short by
        // the end of the glyph data still count the record's advance.
        uint64_t pixel_bits = (uint64_t)h->bits_per_pixel * w * hgt;
        bool skipped = pixel_bits <= (uint64_t)(reader.end - reader.pos) * 8 + reader.remaining_bits;
        if (skipped) {
            // Uses up the current byte, then jumps whole bytes, then reads the rest. With 6 bits
            // left and 35 pixel bits, 6 come from the byte, 29 remain, 3 bytes are sought over and
            // 5 bits are read.
            uint32_t from_byte = pixel_bits < reader.remaining_bits ? (uint32_t)pixel_bits : reader.remaining_bits;
            pixel_bits -= from_byte;
            reader.remaining_bits = (uint8_t)(reader.remaining_bits - from_byte);
            reader.byte_val = (uint8_t)(reader.byte_val << from_byte);
            uint32_t whole = (uint32_t)(pixel_bits / 8);
            reader.pos += whole;
            skipped = (whole == 0 || lvfontio_seek_file(font, reader.pos)) &&
                      lvfontio_read_bits(font, (uint32_t)(pixel_bits % 8), &reader, nullptr);
        }
        if (advance > max_advance) {
            max_advance = advance;
        }
        if (advance != 0) {
            // Two distinct advances are counted and a further one marks the font proportional: 8,
            // 16, 8, 12 gives counts 2 and 1, then proportional at 12. An advance of 0 is left
            // out.
            if (advance == advances[0]) {
                advance_count[0]++;
            } else if (advance == advances[1]) {
                advance_count[1]++;
            } else if (advance_count[0] == 0) {
                // Also replaces a default width that no record has matched so far.
                advances[0] = advance;
                advance_count[0] = 1;
            } else if (advance_count[1] == 0) {
                advances[1] = advance;
                advance_count[1] = 1;
            } else {
                proportional = true;
            }
        }
        // Without the end of these pixels the next record cannot be found, so the scan keeps what
        // it has counted.
        if (!skipped) {
            break;
        }
    }
    uint32_t width;
    uint32_t slots;
    // A proportional font gets cells as wide as its widest glyph and one slot per glyph id.
    if (h->default_advance_width == 0 && proportional) {
        if (max_advance > MAX_PROPORTIONAL_ADVANCE) {
            return false;
        }
        width = max_advance;
        slots = font->max_cid;
    } else if (h->default_advance_width != 0) {
        width = h->default_advance_width;
        slots = font->max_cid;
    } else if (advance_count[0] != 0 && advance_count[1] != 0) {
        // Two widths: a cell is half the wider advance, and each wide glyph takes two cells. With
        // 95 advances of 8 and 100 of 16, the width is 8 and the slots are 2 x 100 + 95 = 295.
        bool first_wider = advances[0] > advances[1];
        uint32_t wide = first_wider ? 0 : 1;
        width = advances[wide] / 2;
        slots = 2 * advance_count[wide] + advance_count[1 - wide];
    } else {
        width = advance_count[0] != 0 ? advances[0] : 0;
        slots = advance_count[0];
    }
    // A font without a usable advance still gets one slot, one pixel wide.
    h->default_advance_width = (uint16_t)(width == 0 ? 1 : width);
    *max_slots = slots == 0 ? 1 : slots;
    return true;
}

}  // namespace

bool lvfontio_read_file(lvfontio_ondiskfont_t *font, void *buf, size_t len) {
    size_t got = 0;
    // Counts the bytes requested, even when the read then fails or comes up short; a short read is
    // reported as a failure.
    lvfontio_bytes_read += len;
    return supervisor_vfs_read_file(&font->file, buf, len, &got) == FR_OK && got >= len;
}

bool lvfontio_seek_file(lvfontio_ondiskfont_t *font, uint32_t pos) {
    return supervisor_vfs_seek_file(&font->file, pos) == FR_OK;
}

// Takes bits from the most significant end. With byte 0xB4 (10110100), reading 3 bits gives 5 and
// leaves 10100 at the top, so 5 more bits give 20. A null result skips the bits, and 0 bits give
// 0. On failure the result is untouched, but bits already taken stay consumed.
bool lvfontio_read_bits(lvfontio_ondiskfont_t *font, uint32_t num_bits, lvfontio_bit_reader_t *reader,
                        uint32_t *result) {
    uint32_t value = 0;
    while (num_bits > 0) {
        if (reader->remaining_bits == 0) {
            // The end is tested before the read, so a record cannot run on into the section behind
            // the glyph data.
            if (reader->pos >= reader->end || !lvfontio_read_file(font, &reader->byte_val, 1)) {
                return false;
            }
            reader->pos++;
            reader->remaining_bits = 8;
        }
        uint32_t t = num_bits < reader->remaining_bits ? num_bits : reader->remaining_bits;
        value = (value << t) | (uint32_t)(reader->byte_val >> (8 - t));
        reader->remaining_bits = (uint8_t)(reader->remaining_bits - t);
        reader->byte_val = (uint8_t)(reader->byte_val << t);
        num_bits -= t;
    }
    if (result != nullptr) {
        *result = value;
    }
    return true;
}

// The fields must be read in this order, as they lie in the record; afterwards the reader stands
// at the first pixel bit. On failure, fields already read keep their new values.
bool lvfontio_read_glyph_dimensions(lvfontio_ondiskfont_t *font, uint32_t *advance, int32_t *bbox_x,
                                    int32_t *bbox_y, uint32_t *bbox_w, uint32_t *bbox_h,
                                    lvfontio_bit_reader_t *reader) {
    const lvfontio_header_t *h = &font->header;
    uint32_t v;
    auto signed_field = [&](int32_t *out) {
        if (!lvfontio_read_bits(font, h->glyph_bbox_xy_bits, reader, &v)) {
            return false;
        }
        uint32_t bits = h->glyph_bbox_xy_bits;
        int64_t s = v;
        // Two's complement: a 4-bit field of 14 has its top bit set and becomes 14 - 16 = -2. The
        // tests on bits keep the shift in range; a field of no bits is 0.
        if (bits > 0 && bits <= 32 && (v >> (bits - 1)) & 1) {
            s -= (int64_t)1 << bits;
        }
        *out = (int32_t)s;
        return true;
    };
    if (!lvfontio_read_bits(font, h->glyph_advance_bits, reader, advance)) {
        return false;
    }
    if (!signed_field(bbox_x) || !signed_field(bbox_y)) {
        return false;
    }
    return lvfontio_read_bits(font, h->glyph_bbox_wh_bits, reader, bbox_w) &&
           lvfontio_read_bits(font, h->glyph_bbox_wh_bits, reader, bbox_h);
}

// Walks the sections from the start of the file until all four kinds are found, so whatever
// follows them is not read. An early end of the file or a section size of 0 stops the walk, and
// the load fails if a kind is still wanted.
bool lvfontio_load_font_header(lvfontio_ondiskfont_t *font, uint32_t *max_slots) {
    if (!lvfontio_seek_file(font, 0)) {
        return false;
    }
    bool found_head = false, found_cmap = false, found_loca = false, found_glyf = false;
    uint32_t loca_section_size = 0;
    uint32_t current_position = 0;
    while (!(found_head && found_cmap && found_loca && found_glyf)) {
        uint8_t b[HEAD_BODY_BYTES];
        if (!lvfontio_read_file(font, b, 4)) {
            break;
        }
        uint32_t section_size = le32(b);
        if (section_size == 0) {
            break;
        }
        // A section that cannot hold its own header, or that would carry the
        // scan past 2^32 and back towards the start, makes the file unusable.
        if (section_size < SECTION_HEADER_BYTES || section_size > UINT32_MAX - current_position) {
            return false;
        }
        uint8_t tag[4];
        if (!lvfontio_read_file(font, tag, 4)) {
            break;
        }
        if (tag_is(tag, "head")) {
            if (!lvfontio_read_file(font, b, HEAD_BODY_BYTES)) {
                break;
            }
            if (!head_is_drawable(b)) {
                return false;
            }
            store_head(&font->header, b);
            found_head = true;
        } else if (tag_is(tag, "cmap")) {
            if (found_cmap) {
                // A second character map would leak the first's table.
                return false;
            }
            if (!read_cmap(font, current_position, section_size)) {
                return false;
            }
            found_cmap = true;
        } else if (tag_is(tag, "loca")) {
            if (!lvfontio_read_file(font, b, 4)) {
                break;
            }
            font->max_cid = le32(b);
            // The table of glyph offsets begins after the 8-byte header and the 4-byte count.
            font->loca_table_offset = current_position + 12;
            loca_section_size = section_size;
            if (font->max_cid == 0 || section_size < 12) {
                return false;
            }
            found_loca = true;
        } else if (tag_is(tag, "glyf")) {
            // The advance scan needs the field widths from head and the glyph count from loca, so
            // both must come before glyf in the file.
            if (!found_head || !found_loca) {
                return false;
            }
            uint32_t entry = font->header.index_to_loc_format == 1 ? 4 : 2;
            // Bounds the scan by what loca can hold: a 212-byte section with 2-byte entries has
            // room for (212 - 12) / 2 = 100 glyphs.
            if (font->max_cid > (loca_section_size - 12) / entry) {
                return false;
            }
            font->glyf_table_offset = current_position;
            // The end is exclusive, and bit readers stop there.
            font->glyf_table_end = current_position + section_size;
            if (!scan_advances(font, current_position + SECTION_HEADER_BYTES, font->glyf_table_end, max_slots)) {
                return false;
            }
            found_glyf = true;
        }
        // The next section is found from the size alone, wherever the branches left the file; this
        // also passes over unknown tags.
        current_position += section_size;
        if (!lvfontio_seek_file(font, current_position)) {
            break;
        }
    }
    return found_head && found_cmap && found_loca && found_glyf;
}

// Returns the glyph id or -1. The first range that holds the code point decides: a miss inside it
// does not go on to later ranges. Formats 0 and 3 move the file position, so a bit reader in use
// would lose its place.
int32_t lvfontio_get_char_id(lvfontio_ondiskfont_t *font, uint32_t codepoint) {
    for (uint32_t i = 0; i < font->cmap_range_count; i++) {
        const lvfontio_cmap_range_t *r = &font->cmap_ranges[i];
        if (codepoint < r->range_start || codepoint >= r->range_end) {
            continue;
        }
        uint32_t k = codepoint - r->range_start;
        switch (r->format_type) {
            case 0: {
                uint8_t id;
                // Format 0 stores one byte per code point. For the sixth code point of a range k
                // is 5; a stored byte of 3 with glyph offset 40 gives id 43.
                if (!font->file_is_open || k >= r->entries_count || !lvfontio_seek_file(font, r->data_offset + k) ||
                    !lvfontio_read_file(font, &id, 1)) {
                    return -1;
                }
                return r->glyph_offset + id;
            }
            // Format 2 needs no file access, as ids run in step with code points: start 65 and
            // offset 34 map 67 to 2 + 34 = 36.
            case 2: return (int32_t)((k + r->glyph_offset) & 0xFFFF);
            case 3: {
                if (!font->file_is_open || !lvfontio_seek_file(font, r->data_offset)) {
                    return -1;
                }
                // Format 3 lists the 16-bit distances it covers, and the position in the list
                // gives the id. With distances 0, 5, 9 and glyph offset 200, distance 5 is entry
                // 1, so id 201. A range spans at most 65535 code points, so the cast loses
                // nothing.
                uint16_t d = (uint16_t)k;
                for (uint32_t e = 0; e < r->entries_count; e++) {
                    uint8_t b[2];
                    if (!lvfontio_read_file(font, b, 2)) {
                        return -1;
                    }
                    if (le16(b) == d) {
                        return (int32_t)(r->glyph_offset + e);
                    }
                }
                return -1;
            }
            default: return -1;
        }
    }
    return -1;
}

bool lvfontio_load_glyph_bitmap(lvfontio_ondiskfont_t *font, uint32_t codepoint, uint16_t slot, int32_t bbox_x,
                                int32_t bbox_y, uint32_t bbox_w, uint32_t bbox_h, lvfontio_bit_reader_t *reader) {
    // The slot is marked as taken before any pixel is read, so it holds the code point and one
    // reference even when false is returned.
    font->codepoints[slot] = codepoint;
    font->reference_counts[slot] = 1;
    const lvfontio_header_t *h = &font->header;
    int32_t x0 = (uint16_t)(h->default_advance_width * slot);
    // Top row of the glyph: ascent 20, bbox_y -3 and height 12 give 20 + 3 - 12 = 11. A top of -2
    // is kept as 65534 and turns back into -2 in the 16-bit cast below, so its first two rows are
    // clipped.
    int32_t y0 = (uint16_t)(h->ascent - bbox_y - (int32_t)bbox_h);
    int32_t strip_width = font->bitmap->width;
    // Pixels past the glyf section cannot be read: the record ends there.
    // Pixels of no bits are all 0, which the cleared slot already holds.
    uint64_t pixel_bits = (uint64_t)h->bits_per_pixel * bbox_w * bbox_h;
    if (pixel_bits > (uint64_t)(reader->end - reader->pos) * 8 + reader->remaining_bits) {
        return false;
    }
    if (pixel_bits == 0) {
        return true;
    }
    for (uint32_t row = 0; row < bbox_h; row++) {
        for (uint32_t col = 0; col < bbox_w; col++) {
            uint32_t value;
            // Pixels that end up clipped are read too, or the following ones would be taken from
            // the wrong bits.
            if (!lvfontio_read_bits(font, h->bits_per_pixel, reader, &value)) {
                return false;
            }
            int16_t x = (int16_t)(x0 + (int32_t)col + bbox_x);
            int16_t y = (int16_t)(y0 + (int32_t)row);
            // Columns are clipped to the whole strip and not to the cell, so a glyph two cells
            // wide runs on into the next one.
            if (x >= 0 && x < strip_width && y >= 0 && y < h->font_size) {
                common_hal_displayio_bitmap_set_pixel(font->bitmap, x, y, value);
            }
        }
    }
    return true;
}

// --- memory ----------------------------------------------------------------------------

namespace {

// A failed allocation deinitialises the font before it is reported: through m_malloc_fail on the
// collected heap, as null on the port heap. The flag is read after the deinit, which must
// therefore leave it unchanged.
void *check_allocation(lvfontio_ondiskfont_t *font, size_t size, void *block) {
    if (block != nullptr) {
        return block;
    }
    common_hal_lvfontio_ondiskfont_deinit(font);
    if (font->use_gc_allocator) {
        m_malloc_fail(size);
    }
    return nullptr;
}

}  // namespace

// Neither heap hands out a block of 0 bytes: such a request fails.
void *lvfontio_allocate_memory(lvfontio_ondiskfont_t *font, size_t size) {
    void *block = nullptr;
    if (size != 0) {
        block = font->use_gc_allocator ? m_malloc_maybe(size) : port_malloc(size, false);
    }
    return check_allocation(font, size, block);
}

// For blocks that hold no heap pointers, such as the character ranges; a block that refers to
// other heap objects belongs in lvfontio_allocate_memory.
void *lvfontio_allocate_pointer_free_memory(lvfontio_ondiskfont_t *font, size_t size) {
    void *block = nullptr;
    if (size != 0) {
        block = font->use_gc_allocator ? m_malloc_maybe_without_collect(size) : port_malloc(size, false);
    }
    return check_allocation(font, size, block);
}

// A block must go back to the heap it came from, so use_gc_allocator must not change while the
// font holds memory.
void lvfontio_free_memory(lvfontio_ondiskfont_t *font, void *block) {
    if (font->use_gc_allocator) {
        m_free(block);
    } else {
        port_free(block);
    }
}
