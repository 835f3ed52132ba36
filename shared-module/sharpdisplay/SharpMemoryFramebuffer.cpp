// SharpMemoryFramebuffer: the buffer's wire-image layout, frames over SPI,
// the end-of-run take-over of the bus, and release.
#include "shared-module/sharpdisplay/SharpMemoryFramebuffer.h"

#include <cstring>

#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/runtime.h"

namespace {

// Command bytes of the two panel kinds, and the VCOM bit flipped every frame.
constexpr uint8_t COMMAND_MONO = 0x80;
constexpr uint8_t COMMAND_JDI = 0x90;
constexpr uint8_t VCOM_BIT = 0x40;
// Pixels start after each line's address byte (and the command byte).
constexpr int FIRST_PIXEL_OFFSET = 2;
const uint8_t TRAILER[2] = {0, 0};

bool live(const sharpdisplay_framebuffer_obj_t *self) { return self->base.type == &sharpdisplay_framebuffer_type; }

// Bytes one line takes in the buffer: its pixels, rounded up to whole bytes, plus the address byte
// and the trailing zero. A width of 400 gives 50 + 2 = 52 at one bit per pixel, and 200 + 2 = 202
// on a JDI panel at four.
int row_stride(const sharpdisplay_framebuffer_obj_t *self) {
    return self->jdi_display ? (self->width + 1) / 2 + 2 : (self->width + 7) / 8 + 2;
}

// Drops chip select and gives the bus back.
void end_frame(sharpdisplay_framebuffer_obj_t *self) {
    // Deselect first: once unlocked, the bus may carry another device's bytes, which a selected
    // panel would take in.
    common_hal_digitalio_digitalinout_set_value(&self->chip_select, false);
    common_hal_busio_spi_unlock(self->bus);
}

}  // namespace

// Swaps nibbles, then bit pairs, then neighbouring bits: 0x01 becomes 0x10, 0x40, 0x80.
uint8_t bitrev(uint8_t n) {
    n = (uint8_t)((n & 0xF0) >> 4 | (n & 0x0F) << 4);
    n = (uint8_t)((n & 0xCC) >> 2 | (n & 0x33) << 2);
    return (uint8_t)((n & 0xAA) >> 1 | (n & 0x55) << 1);
}

int common_hal_sharpdisplay_framebuffer_get_width(sharpdisplay_framebuffer_obj_t *self) { return self->width; }
int common_hal_sharpdisplay_framebuffer_get_height(sharpdisplay_framebuffer_obj_t *self) { return self->height; }
int common_hal_sharpdisplay_framebuffer_get_row_stride(sharpdisplay_framebuffer_obj_t *self) {
    return row_stride(self);
}
int common_hal_sharpdisplay_framebuffer_get_first_pixel_offset(sharpdisplay_framebuffer_obj_t *self) {
    (void)self;
    return FIRST_PIXEL_OFFSET;
}
bool common_hal_sharpdisplay_framebuffer_get_reverse_pixels_in_byte(sharpdisplay_framebuffer_obj_t *self) {
    (void)self;
    return true;
}
bool common_hal_sharpdisplay_framebuffer_get_pixels_in_byte_share_row(sharpdisplay_framebuffer_obj_t *self) {
    (void)self;
    return true;
}

// The type must already be set and bufinfo.buf null before the first call, or nothing is
// allocated. Later calls reuse the same buffer.
void common_hal_sharpdisplay_framebuffer_get_bufinfo(sharpdisplay_framebuffer_obj_t *self, kr_buffer_info_t *bufinfo) {
    if (!live(self)) {
        return;
    }
    if (self->bufinfo.buf == nullptr) {
        int rs = row_stride(self);
        // Line y starts at 1 + y * rs, after the command byte. The last byte lies beyond the final
        // line and is not sent.
        size_t len = (size_t)rs * self->height + 2;
        auto *buf = (uint8_t *)port_malloc(len, false);
        if (buf == nullptr) {
            m_malloc_fail(len);
        }
        // This also sets each line's trailing zero; below, only the command and address bytes are
        // filled in.
        std::memset(buf, 0, len);
        buf[0] = self->jdi_display ? COMMAND_JDI : COMMAND_MONO;
        for (int y = 0; y < self->height; y++) {
            // Line addresses count from 1 and wrap in a byte: y = 0 gives 1 (0x80 once reversed
            // for a mono panel), y = 255 gives 0.
            uint8_t line = (uint8_t)((y + 1) % 256);
            buf[1 + y * rs] = self->jdi_display ? line : bitrev(line);
        }
        self->bufinfo.buf = buf;
        self->bufinfo.len = len;
        self->bufinfo.typecode = 0;
        // The panel has not seen this buffer yet, so the first frame must ignore the dirty mask.
        self->full_refresh = true;
    }
    if (bufinfo != nullptr) {
        *bufinfo = self->bufinfo;
    }
}

void common_hal_sharpdisplay_framebuffer_construct(sharpdisplay_framebuffer_obj_t *self, busio_spi_obj_t *spi,
                                                   const mcu_pin_obj_t *chip_select, int baudrate, int width,
                                                   int height, bool jdi_display) {
    self->chip_select.base.type = &digitalio_digitalinout_type;
    common_hal_digitalio_digitalinout_construct(&self->chip_select, chip_select);
    common_hal_digitalio_digitalinout_switch_to_output(&self->chip_select, true, DRIVE_MODE_PUSH_PULL);
    self->bus = spi;
    self->width = (uint16_t)width;
    self->height = (uint16_t)height;
    self->baudrate = (uint32_t)baudrate;
    self->jdi_display = jdi_display;
    // Comes last because the buffer's size and command byte depend on the fields set above.
    common_hal_sharpdisplay_framebuffer_get_bufinfo(self, nullptr);
}

void common_hal_sharpdisplay_framebuffer_swapbuffers(sharpdisplay_framebuffer_obj_t *self,
                                                     const uint8_t *dirty_row_bitmask) {
    // The lock is tried last, so no early return leaves it held.
    if (!live(self) || self->bufinfo.buf == nullptr || !common_hal_busio_spi_try_lock(self->bus)) {
        return;
    }
    common_hal_busio_spi_configure(self->bus, self->baudrate, 0, 0, 8);
    common_hal_digitalio_digitalinout_set_value(&self->chip_select, true);
    auto *buf = (uint8_t *)self->bufinfo.buf;
    int rs = row_stride(self);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        // A keyboard interrupt cancelled a write: the panel has part of a
        // frame, so the next one sends every line.
        end_frame(self);
        self->full_refresh = true;
        nlr_jump(nlr.ret_val);
    }
    // The flip stays in the buffer, so frames alternate, for example 0x80 and 0xC0 on a mono
    // panel. It is sent even when no line is dirty.
    buf[0] ^= VCOM_BIT;
    common_hal_busio_spi_write(self->bus, buf, 1);
    for (int y = 0; y < self->height; y++) {
        if (self->full_refresh || (dirty_row_bitmask[y / 8] & (1u << (y % 8))) != 0) {
            common_hal_busio_spi_write(self->bus, buf + 1 + y * rs, (size_t)rs);
        }
    }
    common_hal_busio_spi_write(self->bus, TRAILER, self->jdi_display ? 2 : 1);
    nlr_pop();
    end_frame(self);
    // Cleared only after a complete frame; a skipped or interrupted one leaves the request
    // standing.
    self->full_refresh = false;
}

void common_hal_sharpdisplay_framebuffer_deinit(sharpdisplay_framebuffer_obj_t *self) {
    if (!live(self)) {
        return;
    }
    // Only a taken-over bus belongs to this record; one still owned by the program stays open.
    if (self->bus == &self->inline_bus) {
        common_hal_busio_spi_deinit(self->bus);
    }
    common_hal_digitalio_digitalinout_deinit(&self->chip_select);
    port_free(self->bufinfo.buf);
    // Cleared, but typed NoneType: a reference the program still holds reads
    // as None, and the protocol's calls on it do nothing.
    std::memset((void *)self, 0, sizeof(*self));
    self->base.type = &kr_type_NoneType;
}

void common_hal_sharpdisplay_framebuffer_reset(sharpdisplay_framebuffer_obj_t *self) {
    if (self->bus == &self->inline_bus || !gc_ptr_on_heap(self->bus)) {
        return;
    }
    // Copy before marking, or the copy would carry the deinitialised mark too. The program's
    // object is marked, not deinitialised, because the copy goes on driving the same bus.
    std::memcpy((void *)&self->inline_bus, self->bus, sizeof(busio_spi_obj_t));
    busio_spi_obj_t *program_bus = self->bus;
    self->bus = &self->inline_bus;
    common_hal_busio_spi_mark_deinit(program_bus);
}

void common_hal_sharpdisplay_framebuffer_collect_ptrs(sharpdisplay_framebuffer_obj_t *self) {
    // Keeps the program's bus object alive while the display uses it; the pixel buffer is on the
    // port heap and needs no marking.
    gc_collect_ptr(self->bus);
}
