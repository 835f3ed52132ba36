// Alpha compositing of source 2 over source 1 in 8.8 fixed point, Normal or
// Screen, on L8 bytes or the 5-6-5 fields of the RGB565 variants, reading and
// writing pixel memory row by row; without a mask, RGB565 composites come from
// per-call tables of field pairs. Factors are clamped to -8..8 (NaN is 0),
// the range in which every intermediate value fits 32 bits.
#include <algorithm>
#include <cmath>

#include "shared-bindings/bitmaptools/__init__.h"
#include "shared-module/bitmaptools/pixels.h"

namespace {

constexpr kr_float_t FACTOR_LIMIT = 8.0f;

int32_t to_fixed(kr_float_t factor) {
    if (std::isnan(factor)) {
        return 0;
    }
    return (int32_t)(std::clamp(factor, -FACTOR_LIMIT, FACTOR_LIMIT) * 256.0f);
}

inline uint16_t swap16(uint16_t v) { return (uint16_t)((v >> 8) | (v << 8)); }

// The composite of one channel from its premultiplied values.
inline int32_t blend_channel(int32_t dca, int32_t sca, int32_t a2, bool screen) {
    if (screen) {
        return sca + dca - (int32_t)(((int64_t)sca * dca) / 65536);
    }
    return sca + ((256 - a2) * dca) / 256;
}

uint8_t blend_l8(uint8_t p1, uint8_t p2, bool use1, bool use2, int32_t a1, int32_t a2, bool screen, uint8_t keep) {
    int32_t out;
    if (use1 && use2) {
        int32_t blend = blend_channel(a1 * p1, a2 * p2, a2, screen);
        int32_t denom = a1 + a2 - (a1 * a2) / 256;
        out = denom > 0 ? blend / denom : 0;
    } else if (use1) {
        out = (p1 * a1) / 256;
    } else if (use2) {
        out = (p2 * a2) / 256;
    } else {
        return keep;
    }
    return (uint8_t)std::clamp<int32_t>(out, 0, 255);
}

constexpr int32_t R_MASK = 0xF800, G_MASK = 0x07E0, B_MASK = 0x001F;

// One source scaled by its weight, field by field (plain 5-6-5 order).
uint16_t scale_565(uint16_t p, int32_t a) {
    int32_t r = std::clamp<int32_t>(((p & R_MASK) * a) / 256, 0, R_MASK) & R_MASK;
    int32_t g = std::clamp<int32_t>(((p & G_MASK) * a) / 256, 0, G_MASK) & G_MASK;
    int32_t b = std::clamp<int32_t>(((p & B_MASK) * a) / 256, 0, B_MASK) & B_MASK;
    return (uint16_t)(r | g | b);
}

enum class field_t { red, green, blue };

constexpr int32_t field_mask(field_t f) { return f == field_t::red ? R_MASK : f == field_t::green ? G_MASK : B_MASK; }

// A field as an 8-bit channel value, and a channel value back in the field's
// place (unmasked).
template <field_t F>
inline int32_t to_channel(uint16_t p) {
    return F == field_t::red ? (p & R_MASK) >> 8 : F == field_t::green ? (p & G_MASK) >> 3 : (p & B_MASK) << 3;
}
template <field_t F>
inline int32_t from_channel(int32_t v) {
    return F == field_t::red ? v * 256 : F == field_t::green ? v * 8 : v / 8;
}

// One field of the composite of both sources; [ifactor_blend] is positive.
template <field_t F>
uint16_t blend_field(uint16_t p1, uint16_t p2, int32_t a1, int32_t a2, bool screen, int32_t ifactor_blend) {
    int32_t c = blend_channel(a1 * to_channel<F>(p1), a2 * to_channel<F>(p2), a2, screen) / ifactor_blend;
    return (uint16_t)(std::clamp<int32_t>(from_channel<F>(c), 0, field_mask(F)) & field_mask(F));
}

inline int32_t blend_weight(int32_t a1, int32_t a2) { return a1 + a2 - (a1 * a2) / 256; }

// Both sources; false leaves the destination pixel as it was.
bool blend_565(uint16_t p1, uint16_t p2, int32_t a1, int32_t a2, bool screen, uint16_t *out) {
    int32_t ifactor_blend = blend_weight(a1, a2);
    if (ifactor_blend <= 0) {
        return false;
    }
    *out = (uint16_t)(blend_field<field_t::red>(p1, p2, a1, a2, screen, ifactor_blend) |
                      blend_field<field_t::green>(p1, p2, a1, a2, screen, ifactor_blend) |
                      blend_field<field_t::blue>(p1, p2, a1, a2, screen, ifactor_blend));
    return true;
}

// --- without a mask: tables of field composites --------------------------------------------

// With one pair of weights for every pixel, each field of a composite depends
// on the two sources' values of that field only: one table per field, indexed
// by both values. A bitmap of more pixels than the tables have entries has
// them filled first; a smaller one fills entries on first use, UNSET marking
// an entry not yet computed (no field's composite has every bit set).
constexpr uint16_t UNSET = 0xFFFF;
constexpr int RED_BITS = 5, GREEN_BITS = 6, BLUE_BITS = 5;

struct field_tables_t {
    uint16_t red[1 << (2 * RED_BITS)];
    uint16_t green[1 << (2 * GREEN_BITS)];
    uint16_t blue[1 << (2 * BLUE_BITS)];
};
constexpr size_t TABLE_ENTRIES = sizeof(field_tables_t) / sizeof(uint16_t);

template <field_t F>
constexpr int field_bits() {
    return F == field_t::green ? GREEN_BITS : F == field_t::red ? RED_BITS : BLUE_BITS;
}

// A field's value, and a pixel holding [v] in that field alone.
template <field_t F>
inline uint32_t field_value(uint16_t p) {
    return F == field_t::red ? p >> 11 : F == field_t::green ? (p >> 5) & 0x3F : p & 0x1F;
}
template <field_t F>
inline uint16_t field_pixel(uint32_t v) {
    return (uint16_t)(F == field_t::red ? v << 11 : F == field_t::green ? v << 5 : v);
}

template <field_t F>
void fill_table(uint16_t *table, int32_t a1, int32_t a2, bool screen, int32_t ifactor_blend) {
    constexpr int bits = field_bits<F>();
    for (uint32_t i = 0; i < (1u << (2 * bits)); i++) {
        table[i] = blend_field<F>(field_pixel<F>(i >> bits), field_pixel<F>(i & ((1u << bits) - 1)), a1, a2, screen,
                                  ifactor_blend);
    }
}

template <field_t F, bool FILLED>
inline uint16_t table_field(uint16_t *table, uint16_t p1, uint16_t p2, int32_t a1, int32_t a2, bool screen,
                            int32_t ifactor_blend) {
    uint16_t &entry = table[field_value<F>(p1) << field_bits<F>() | field_value<F>(p2)];
    if (!FILLED && entry == UNSET) {
        entry = blend_field<F>(p1, p2, a1, a2, screen, ifactor_blend);
    }
    return entry;
}

// The RGB565 blend of every pixel, as the general loop gives it without a
// mask; the byte exchange, the skip tests and the tables' filling chosen at
// compile time.
template <bool SWAP, bool SKIPS, bool FILLED>
void blend_565_rows(displayio_bitmap_t *dest, const displayio_bitmap_t *source1, const displayio_bitmap_t *source2,
                    int32_t a1, int32_t a2, bool screen, uint32_t skip1, bool skip1_none, uint32_t skip2,
                    bool skip2_none) {
    int32_t ifactor_blend = blend_weight(a1, a2);
    if (!SKIPS && ifactor_blend <= 0) {
        return;  // every pixel takes both sources and keeps its value
    }
    field_tables_t t;
    if (!FILLED) {
        std::fill_n((uint16_t *)&t, TABLE_ENTRIES, UNSET);
    } else if (ifactor_blend > 0) {
        fill_table<field_t::red>(t.red, a1, a2, screen, ifactor_blend);
        fill_table<field_t::green>(t.green, a1, a2, screen, ifactor_blend);
        fill_table<field_t::blue>(t.blue, a1, a2, screen, ifactor_blend);
    }
    int32_t w = dest->width, h = dest->height;
    for (int32_t y = 0; y < h; y++) {
        auto *drow = (uint16_t *)bitmaptools_row(dest, y);
        auto *row1 = (const uint16_t *)bitmaptools_row(source1, y), *row2 = (const uint16_t *)bitmaptools_row(source2, y);
        for (int32_t x = 0; x < w; x++) {
            uint16_t p1 = row1[x], p2 = row2[x];
            if (SWAP) {
                p1 = swap16(p1);
                p2 = swap16(p2);
            }
            bool use1 = !SKIPS || skip1_none || p1 != skip1;
            bool use2 = !SKIPS || skip2_none || p2 != skip2;
            uint16_t out;
            if (use1 && use2) {
                if (SKIPS && ifactor_blend <= 0) {
                    continue;
                }
                out = (uint16_t)(table_field<field_t::red, FILLED>(t.red, p1, p2, a1, a2, screen, ifactor_blend) |
                                 table_field<field_t::green, FILLED>(t.green, p1, p2, a1, a2, screen, ifactor_blend) |
                                 table_field<field_t::blue, FILLED>(t.blue, p1, p2, a1, a2, screen, ifactor_blend));
            } else if (use1 || use2) {
                out = use1 ? scale_565(p1, a1) : scale_565(p2, a2);
            } else {
                continue;
            }
            drow[x] = SWAP ? swap16(out) : out;
        }
    }
}

template <bool SWAP, bool SKIPS>
void blend_565_rows(displayio_bitmap_t *dest, const displayio_bitmap_t *source1, const displayio_bitmap_t *source2,
                    int32_t a1, int32_t a2, bool screen, uint32_t skip1, bool skip1_none, uint32_t skip2,
                    bool skip2_none) {
    if ((size_t)dest->width * dest->height > TABLE_ENTRIES) {
        blend_565_rows<SWAP, SKIPS, true>(dest, source1, source2, a1, a2, screen, skip1, skip1_none, skip2, skip2_none);
    } else {
        blend_565_rows<SWAP, SKIPS, false>(dest, source1, source2, a1, a2, screen, skip1, skip1_none, skip2,
                                           skip2_none);
    }
}

template <bool SWAP>
void blend_565_rows(displayio_bitmap_t *dest, const displayio_bitmap_t *source1, const displayio_bitmap_t *source2,
                    int32_t a1, int32_t a2, bool screen, uint32_t skip1, bool skip1_none, uint32_t skip2,
                    bool skip2_none) {
    if (skip1_none && skip2_none) {
        blend_565_rows<SWAP, false>(dest, source1, source2, a1, a2, screen, skip1, skip1_none, skip2, skip2_none);
    } else {
        blend_565_rows<SWAP, true>(dest, source1, source2, a1, a2, screen, skip1, skip1_none, skip2, skip2_none);
    }
}

}  // namespace

void common_hal_bitmaptools_alphablend(displayio_bitmap_t *dest, displayio_bitmap_t *source1,
                                       displayio_bitmap_t *source2, displayio_colorspace_t colorspace,
                                       kr_float_t factor1, kr_float_t factor2, bitmaptools_blendmode_t blendmode,
                                       uint32_t skip_source1_index, bool skip_source1_index_none,
                                       uint32_t skip_source2_index, bool skip_source2_index_none,
                                       displayio_bitmap_t *mask) {
    displayio_area_t whole = {0, 0, (int16_t)dest->width, (int16_t)dest->height, nullptr};
    displayio_bitmap_set_dirty_area(dest, &whole);
    // A released bitmap has no pixel memory to blend from or into.
    if (dest->data == nullptr || source1->data == nullptr || source2->data == nullptr ||
        (mask != nullptr && mask->data == nullptr)) {
        return;
    }
    int32_t a1 = to_fixed(factor1), a2_base = to_fixed(factor2);
    bool screen = blendmode == BITMAPTOOLS_BLENDMODE_SCREEN;
    bool l8 = colorspace == DISPLAYIO_COLORSPACE_L8;
    bool swap = colorspace == DISPLAYIO_COLORSPACE_RGB565_SWAPPED || colorspace == DISPLAYIO_COLORSPACE_BGR565_SWAPPED;
    if (!l8 && mask == nullptr) {
        (swap ? blend_565_rows<true> : blend_565_rows<false>)(dest, source1, source2, a1, a2_base, screen,
                                                              skip_source1_index, skip_source1_index_none,
                                                              skip_source2_index, skip_source2_index_none);
        return;
    }
    for (int32_t y = 0; y < dest->height; y++) {
        const uint8_t *mrow = mask != nullptr ? bitmaptools_row(mask, y) : nullptr;
        uint8_t *drow = bitmaptools_row(dest, y);
        const uint8_t *row1 = bitmaptools_row(source1, y), *row2 = bitmaptools_row(source2, y);
        for (int32_t x = 0; x < dest->width; x++) {
            int32_t a2 = a2_base;
            bool mask_out = false;
            if (mrow != nullptr) {
                int32_t m = mrow[x];
                a2 = (m * a2_base + 127) / 255;
                mask_out = m == 0;
            }
            if (l8) {
                uint8_t p1 = row1[x], p2 = row2[x];
                bool use1 = skip_source1_index_none || p1 != (uint8_t)skip_source1_index;
                bool use2 = !mask_out && (skip_source2_index_none || p2 != (uint8_t)skip_source2_index);
                drow[x] = blend_l8(p1, p2, use1, use2, a1, a2, screen, drow[x]);
                continue;
            }
            uint16_t p1 = ((const uint16_t *)row1)[x], p2 = ((const uint16_t *)row2)[x];
            if (swap) {
                p1 = swap16(p1);
                p2 = swap16(p2);
            }
            bool use1 = skip_source1_index_none || p1 != skip_source1_index;
            bool use2 = !mask_out && (skip_source2_index_none || p2 != skip_source2_index);
            uint16_t out;
            if (use1 && use2) {
                if (!blend_565(p1, p2, a1, a2, screen, &out)) {
                    continue;
                }
            } else if (use1 || use2) {
                out = use1 ? scale_565(p1, a1) : scale_565(p2, a2);
            } else {
                continue;
            }
            ((uint16_t *)drow)[x] = swap ? swap16(out) : out;
        }
    }
}
