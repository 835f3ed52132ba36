// The Bitmap pixel store: construction, pixel access by depth, dirty tracking
// with the layer refresh contract, pattern fill and the buffer view. A released
// bitmap (data null) has no pixels: reads give 0 and writes do nothing.
#include "shared-module/displayio/Bitmap.h"

#include <cstring>
#include <cwchar>

#include "py/misc.h"
#include "py/runtime.h"

// wmemset counts in wchar_t units, so on a platform with a 16-bit wchar_t the fill would cover
// half the store with half the pattern; the build stops here instead.
static_assert(sizeof(wchar_t) == sizeof(uint32_t), "fill stores 32-bit words as wide characters");

namespace {

[[noreturn]] void raise_read_only() { kr_raise_RuntimeError(KR_ERROR_TEXT("Read-only")); }

// The 16-bit width and height promote to int, so these comparisons stay signed. Rejecting
// negatives here lets the callers cast x and y to uint32_t for their offsets.
inline bool outside(const displayio_bitmap_t *self, int16_t x, int16_t y) {
    return x < 0 || y < 0 || x >= self->width || y >= self->height;
}

// Bit position of pixel [x] inside its byte (depths below 8).
inline uint32_t sub_byte_shift(const displayio_bitmap_t *self, int16_t x) {
    // With 2 bits per value a byte holds 4 pixels: x = 5 is slot 5 & 3 = 1, so the shift is 2 * (4
    // - 1 - 1) = 4 and the pixel sits in bits 5-4. Slot 0 gets the largest shift, which puts the
    // leftmost pixel on top.
    uint32_t per_byte = 8u / self->bits_per_value;
    return self->bits_per_value * (per_byte - 1 - ((uint32_t)x & self->x_mask));
}

}  // namespace

uint32_t displayio_bitmap_stride(uint32_t width, uint32_t bits_per_value) {
    // Adding 31 rounds up to a whole word: 33 pixels of 1 bit give (33 + 31) / 32 = 2 words, the
    // second mostly padding.
    return (width * bits_per_value + 31) / 32;
}

void common_hal_displayio_bitmap_construct(displayio_bitmap_t *self, uint32_t width, uint32_t height,
                                           uint32_t bits_per_value) {
    common_hal_displayio_bitmap_construct_from_buffer(self, width, height, bits_per_value, nullptr, false);
}

void common_hal_displayio_bitmap_construct_from_buffer(displayio_bitmap_t *self, uint32_t width, uint32_t height,
                                                       uint32_t bits_per_value, uint32_t *data, bool read_only) {
    self->width = (uint16_t)width;
    self->height = (uint16_t)height;
    uint32_t stride = displayio_bitmap_stride(width, bits_per_value);
    self->stride = (uint16_t)stride;
    self->data_alloc = false;
    if (data == nullptr) {
        // Sized in 64 bits: a request of 2^32 bytes or more is out of memory,
        // never a wrapped smaller block.
        uint64_t bytes = (uint64_t)stride * height * 4;
        if (bytes >= ((uint64_t)1 << 32)) {
            m_malloc_fail((size_t)bytes);
        }
        data = (uint32_t *)m_malloc_without_collect((size_t)bytes);
        self->data_alloc = true;
    }
    self->data = data;
    self->read_only = read_only;
    self->bits_per_value = (uint8_t)bits_per_value;
    // An unsupported depth has to be refused before the loop below, which divides by it; a depth
    // of 0 would otherwise be a division by zero.
    switch (bits_per_value) {
        case 1: case 2: case 4: case 8: case 16: case 32: break;
        default: kr_raise_NotImplementedError(KR_ERROR_TEXT("Invalid bits per value"));
    }
    uint8_t x_shift = 0;
    // Finds log2 of the values per byte. At 2 bits per_byte is 4, the loop stops at x_shift 2 and
    // x_mask becomes 3. From 8 bits up per_byte is 1 or 0, so both stay 0.
    for (uint32_t per_byte = 8 / bits_per_value; (1u << (x_shift + 1)) <= per_byte;) {
        x_shift++;
    }
    self->x_shift = x_shift;
    self->x_mask = ((size_t)1 << x_shift) - 1;
    // A 32-bit mask does not fit the 16-bit field, so that depth stores 0 and the code paths for
    // 32-bit values must not use the mask.
    self->bitmask = bits_per_value <= 16 ? (uint16_t)((1u << bits_per_value) - 1) : 0;
    // A new bitmap starts wholly dirty so that its first refresh covers all of it.
    self->dirty_area.x1 = 0;
    self->dirty_area.y1 = 0;
    self->dirty_area.x2 = (int16_t)width;
    self->dirty_area.y2 = (int16_t)height;
}

// Only the pointer changes: the size getters go on reporting the old dimensions, while pixel
// access, fill and the buffer view each test data for null.
void common_hal_displayio_bitmap_deinit(displayio_bitmap_t *self) {
    // The owned block is not freed here: a memoryview taken earlier may still
    // point at it, and the collector reclaims it once nothing does.
    self->data = nullptr;
}

bool common_hal_displayio_bitmap_deinited(const displayio_bitmap_t *self) { return self->data == nullptr; }

uint16_t common_hal_displayio_bitmap_get_width(const displayio_bitmap_t *self) { return self->width; }

uint16_t common_hal_displayio_bitmap_get_height(const displayio_bitmap_t *self) { return self->height; }

uint32_t common_hal_displayio_bitmap_get_bits_per_value(const displayio_bitmap_t *self) {
    return self->bits_per_value;
}

uint32_t common_hal_displayio_bitmap_get_pixel(const displayio_bitmap_t *self, int16_t x, int16_t y) {
    if (outside(self, x, y) || self->data == nullptr) {
        return 0;
    }
    // The row offset counts 32-bit words, so it must be added before the pointer is cast to a
    // narrower element type.
    const uint32_t *row = self->data + (uint32_t)y * self->stride;
    switch (self->bits_per_value) {
        case 32: return row[x];
        case 16: return ((const uint16_t *)row)[x];
        case 8: return ((const uint8_t *)row)[x];
        // Depths 1, 2 and 4. At 4 bits, x = 3 reads byte 3 >> 1 = 1 with shift 0, the low half of
        // that byte.
        default: {
            uint8_t byte = ((const uint8_t *)row)[(uint32_t)x >> self->x_shift];
            return (byte >> sub_byte_shift(self, x)) & self->bitmask;
        }
    }
}

void displayio_bitmap_write_pixel(displayio_bitmap_t *self, int16_t x, int16_t y, uint32_t value) {
    if (self->read_only) {
        raise_read_only();
    }
    if (outside(self, x, y) || self->data == nullptr) {
        return;
    }
    uint32_t *row = self->data + (uint32_t)y * self->stride;
    switch (self->bits_per_value) {
        case 32: row[x] = value; break;
        case 16: ((uint16_t *)row)[x] = (uint16_t)value; break;
        case 8: ((uint8_t *)row)[x] = (uint8_t)value; break;
        // The byte is shared with neighbouring pixels, so it is read, cleared at this pixel's bits
        // and merged. Writing 0 at x = 1 in a 2-bit row turns 0xFF into 0xCF. Masking the value
        // keeps an oversized one from spilling into the neighbours.
        default: {
            uint8_t *byte = (uint8_t *)row + ((uint32_t)x >> self->x_shift);
            uint32_t shift = sub_byte_shift(self, x);
            *byte = (uint8_t)((*byte & ~(self->bitmask << shift)) | ((value & self->bitmask) << shift));
            break;
        }
    }
}

void common_hal_displayio_bitmap_set_pixel(displayio_bitmap_t *self, int16_t x, int16_t y, uint32_t value) {
    if (self->read_only) {
        raise_read_only();
    }
    // A pixel inside the dirty rectangle (which lies inside the bitmap) leaves
    // it as it is: the merge would give the same rectangle.
    const displayio_area_t &d = self->dirty_area;
    // On a clean bitmap x1 equals x2, so no x passes the inner test and the first write after a
    // refresh does reach the merge.
    if (!(x >= d.x1 && x < d.x2 && y >= d.y1 && y < d.y2)) {
        displayio_area_t a = {x, y, (int16_t)(x + 1), (int16_t)(y + 1), nullptr};
        displayio_bitmap_set_dirty_area(self, &a);
    }
    displayio_bitmap_write_pixel(self, x, y, value);
}

void displayio_bitmap_set_dirty_area(displayio_bitmap_t *self, const displayio_area_t *dirty_area) {
    if (self->read_only) {
        raise_read_only();
    }
    // Works on a copy because the caller's area is const and canonicalising modifies its argument.
    displayio_area_t area = *dirty_area;
    displayio_area_canon(&area);
    displayio_area_union(&area, &self->dirty_area, &area);
    displayio_area_t whole = {0, 0, (int16_t)self->width, (int16_t)self->height, nullptr};
    // Clipping keeps the dirty rectangle inside the bitmap, which the shortcut in set_pixel relies
    // on.
    if (!displayio_area_compute_overlap(&whole, &area, &self->dirty_area)) {
        // Only a union wholly outside gets here, and then nothing was dirty.
        self->dirty_area.x1 = 0;
        self->dirty_area.x2 = 0;
    }
}

displayio_area_t *displayio_bitmap_get_refresh_areas(displayio_bitmap_t *self, displayio_area_t *tail) {
    // The constructor marks read-only bitmaps dirty too, and finish_refresh leaves them so; the
    // read_only test is what keeps them out of the refresh list.
    if (self->dirty_area.x1 == self->dirty_area.x2 || self->read_only) {
        return tail;
    }
    self->dirty_area.next = tail;
    return &self->dirty_area;
}

void displayio_bitmap_finish_refresh(displayio_bitmap_t *self) {
    if (self->read_only) {
        return;
    }
    // Equal x bounds alone mean clean, so the y bounds may keep their old values.
    self->dirty_area.x1 = 0;
    self->dirty_area.x2 = 0;
}

void common_hal_displayio_bitmap_fill(displayio_bitmap_t *self, uint32_t value) {
    if (self->read_only) {
        raise_read_only();
    }
    displayio_area_t whole = {0, 0, (int16_t)self->width, (int16_t)self->height, nullptr};
    displayio_bitmap_set_dirty_area(self, &whole);
    uint32_t word = value;
    // Repeats the masked value from the top bits down: a 4-bit 0xA is placed at shifts 28, 24 and
    // so on to 0, giving 0xAAAAAAAA. A 32-bit value must skip this, since its bitmask is 0 and
    // would erase it.
    if (self->bits_per_value < 32) {
        word = 0;
        for (uint32_t i = 0; i < 32u / self->bits_per_value; i++) {
            word |= (value & self->bitmask) << (32 - (i + 1) * self->bits_per_value);
        }
    }
    if (self->data == nullptr) {
        return;
    }
    // The C library's wide-character fill stores a 32-bit pattern with the
    // widest stores the processor has.
    wmemset((wchar_t *)self->data, (wchar_t)word, (size_t)self->stride * self->height);
}

int common_hal_displayio_bitmap_get_buffer(displayio_bitmap_t *self, kr_buffer_info_t *bufinfo, kr_uint_t flags) {
    // A refusal returns before bufinfo is touched.
    if (((flags & KR_BUF_WRITE) && self->read_only) || self->data == nullptr) {
        return 1;
    }
    bufinfo->buf = self->data;
    bufinfo->len = (size_t)self->stride * self->height * 4;
    // Depths below 8 are exposed as their packed bytes, so an index into the view is a byte
    // position and not a pixel position.
    bufinfo->typecode = self->bits_per_value == 16 ? 'H' : self->bits_per_value == 32 ? 'I' : 'B';
    return 0;
}
