// SharpMemoryFramebuffer: a memory LCD's frame buffer that is also its wire
// image (command byte; per line its address, pixels and a trailing zero),
// sent over SPI with an active-high chip select, one line per write. The
// record lives in the registry's display-bus slot and answers the
// framebuffer protocol.
#pragma once

#include <cstdint>

#include "ports/zephyr-fl/common-hal/digitalio/DigitalInOut.h"
#include "py/obj.h"
#include "shared-module/busio/SPI.h"

struct sharpdisplay_framebuffer_obj_t {
    kr_obj_base_t base;
    busio_spi_obj_t *bus;  // the program's bus, or inline_bus once taken over
    busio_spi_obj_t inline_bus;
    digitalio_digitalinout_obj_t chip_select;
    kr_buffer_info_t bufinfo;  // buf from the port heap; null until allocated
    uint16_t width;
    uint16_t height;
    uint32_t baudrate;
    bool full_refresh;
    bool jdi_display;
};

extern const kr_obj_type_t sharpdisplay_framebuffer_type;

// Claims the chip select (an output, high until the first frame ends),
// stores the settings and allocates the buffer (MemoryError from the port heap).
void common_hal_sharpdisplay_framebuffer_construct(sharpdisplay_framebuffer_obj_t *self, busio_spi_obj_t *spi,
                                                   const mcu_pin_obj_t *chip_select, int baudrate, int width,
                                                   int height, bool jdi_display);
// Allocates and prepares the buffer when there is none; copies the record's
// bufinfo into [bufinfo] unless null. Nothing on a released record.
void common_hal_sharpdisplay_framebuffer_get_bufinfo(sharpdisplay_framebuffer_obj_t *self, kr_buffer_info_t *bufinfo);
// Sends one frame: the command byte with its VCOM bit flipped, the lines
// marked in [dirty_row_bitmask] (all on a full refresh), the trailer. Skipped
// when the bus cannot be had at once. An exception out of a write drops chip
// select and the lock, asks for a full refresh next, and passes on.
void common_hal_sharpdisplay_framebuffer_swapbuffers(sharpdisplay_framebuffer_obj_t *self,
                                                     const uint8_t *dirty_row_bitmask);
// Releases the bus (when taken over), the pin and the buffer, and clears the
// record leaving it typed NoneType; nothing when already released.
void common_hal_sharpdisplay_framebuffer_deinit(sharpdisplay_framebuffer_obj_t *self);
// End of a run: a bus object on the collected heap is copied into the slot.
void common_hal_sharpdisplay_framebuffer_reset(sharpdisplay_framebuffer_obj_t *self);
void common_hal_sharpdisplay_framebuffer_collect_ptrs(sharpdisplay_framebuffer_obj_t *self);
int common_hal_sharpdisplay_framebuffer_get_width(sharpdisplay_framebuffer_obj_t *self);
int common_hal_sharpdisplay_framebuffer_get_height(sharpdisplay_framebuffer_obj_t *self);
int common_hal_sharpdisplay_framebuffer_get_row_stride(sharpdisplay_framebuffer_obj_t *self);
int common_hal_sharpdisplay_framebuffer_get_first_pixel_offset(sharpdisplay_framebuffer_obj_t *self);
bool common_hal_sharpdisplay_framebuffer_get_reverse_pixels_in_byte(sharpdisplay_framebuffer_obj_t *self);
bool common_hal_sharpdisplay_framebuffer_get_pixels_in_byte_share_row(sharpdisplay_framebuffer_obj_t *self);
// [n] with its bits in reverse order.
uint8_t bitrev(uint8_t n);
