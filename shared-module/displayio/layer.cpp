// The layer contract's shared pieces: the identity placement and the pixel
// store of the fill buffer layout.
#include "shared-module/displayio/layer.h"

const displayio_buffer_transform_t null_transform = {0, 0, 1, 1, 1, 0, 0, false, false, false};

void displayio_write_pixel(const _displayio_colorspace_t *colorspace, uint32_t *buffer, int32_t index, uint32_t value,
                           int32_t area_width) {
    switch (colorspace->depth) {
        case 16: ((uint16_t *)buffer)[index] = (uint16_t)value; return;
        case 32: buffer[index] = value; return;
        case 24: {
            uint8_t *b = (uint8_t *)buffer + 3 * index;
            b[0] = (uint8_t)value;
            b[1] = (uint8_t)(value >> 8);
            b[2] = (uint8_t)(value >> 16);
            return;
        }
        case 8: ((uint8_t *)buffer)[index] = (uint8_t)value; return;
        default: break;
    }
    int32_t depth = colorspace->depth;
    if (depth < 1 || depth > 7) {
        return;
    }
    int32_t per_byte = 8 / depth;
    if (!colorspace->pixels_in_byte_share_row) {
        // Each byte holds per_byte vertically adjacent pixels of one column.
        int32_t r = index / area_width, c = index % area_width;
        index = c * per_byte + (r / per_byte) * per_byte * area_width + r % per_byte;
    }
    int32_t shift = (index % per_byte) * depth;
    if (colorspace->reverse_pixels_in_byte) {
        shift = (per_byte - 1) * depth - shift;
    }
    ((uint8_t *)buffer)[index / per_byte] |= (uint8_t)(value << shift);
}
