// OnDiskGif: the decoder's three callbacks (reads and seeks on the file
// object, one decoded line drawn into the bitmap), construction, frames and
// the stored counts. The file is never closed here: a file opened from a path
// is left to its own finaliser.
#include "shared-module/gifio/OnDiskGif.h"

#include <cstdint>

#include "py/argcheck.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-bindings/util.h"

namespace {

// A read may run Python code (a block device's readblocks), which may have
// deinitialised the object: the frame ends there, before its bitmap is drawn.
void check_still_open(const GIFFILE *pFile) {
    if (pFile->fHandle == nullptr) {
        raise_deinited_error();
    }
}

int32_t GIFReadFile(GIFFILE *pFile, uint8_t *pBuf, int32_t iLen) {
    int32_t remaining = pFile->iSize - pFile->iPos;
    // A request past the end delivers all but the last remaining byte.
    int32_t count = iLen <= remaining ? iLen : remaining - 1;
    // With ten bytes left, a request for 20 reads nine; with one left, a request for two reads
    // none and returns 0 without touching the stream.
    if (count <= 0) {
        return 0;
    }
    kr_obj_t file = (kr_obj_t)(uintptr_t)pFile->fHandle;
    int errcode = 0;
    kr_uint_t got = kr_stream_rw(file, pBuf, (kr_uint_t)count, &errcode, KR_STREAM_RW_READ | KR_STREAM_RW_ONCE);
    if (errcode != 0) {
        kr_raise_OSError(errcode);
    }
    check_still_open(pFile);
    // Advances by what the stream delivered, which may be less than count, so that iPos keeps
    // matching the file's real position.
    pFile->iPos += (int32_t)got;
    return (int32_t)got;
}

int32_t GIFSeekFile(GIFFILE *pFile, int32_t iPosition) {
    kr_obj_t file = (kr_obj_t)(uintptr_t)pFile->fHandle;
    int errcode = 0;
    // Whence 0 makes the position absolute, and iPos takes the position the stream reports, not
    // the one requested.
    kr_off_t pos = kr_stream_seek(file, iPosition, 0, &errcode);
    if (pos < 0) {
        kr_raise_OSError(errcode);
    }
    check_still_open(pFile);
    pFile->iPos = pos;
    return pos;
}

void GIFDraw(GIFDRAW *pDraw) {
    // The user pointer is the object that next_frame hands to GIF_playFrame.
    auto *self = (gifio_ondiskgif_t *)pDraw->pUser;
    displayio_bitmap_t *bitmap = self->bitmap;
    displayio_palette_t *palette = self->palette;
    if (palette != nullptr) {
        // The palette follows the table of the frame being drawn, line by line.
        for (int p = 0; p < GIF_TABLE_SIZE; p++) {
            const uint8_t *rgb = pDraw->pPalette24 + 3 * p;
            common_hal_displayio_palette_set_color(palette, (uint32_t)p, (uint32_t)(rgb[0] << 16 | rgb[1] << 8 | rgb[2]));
            // Undoes the transparency an earlier frame may have given this entry; the current
            // frame's transparent index is set after the loop.
            common_hal_displayio_palette_make_opaque(palette, (uint32_t)p);
        }
        if (pDraw->ucHasTransparency) {
            common_hal_displayio_palette_make_transparent(palette, pDraw->ucTransparent);
        }
    }
    // Clips the line at the right edge: 50 pixels starting at x = 100 on a bitmap 120 wide leave
    // 20.
    int32_t w = pDraw->iWidth;
    if (pDraw->iX + w > bitmap->width) {
        w = bitmap->width - pDraw->iX;
    }
    int32_t row = pDraw->iY + pDraw->y;
    // Lines wholly outside the bitmap, or drawn after its storage was released, are dropped. This
    // comes after the palette update, so the colours still change.
    if (row >= bitmap->height || pDraw->iX >= bitmap->width || w < 1 || bitmap->data == nullptr) {
        return;
    }
    // The stride counts 32-bit words, so the row is found first and the pointer is cast to the
    // pixel size afterwards. Adding iX before the cast would step four bytes per pixel.
    uint32_t *line = bitmap->data + (size_t)row * bitmap->stride;
    const uint8_t *src = pDraw->pPixels;
    if (palette != nullptr) {
        // With a palette the bitmap holds raw indices. The transparent one is copied like the
        // rest, since the palette entry itself carries the transparency.
        uint8_t *dst = (uint8_t *)line + pDraw->iX;
        for (int32_t x = 0; x < w; x++) {
            dst[x] = src[x];
        }
        return;
    }
    uint16_t *dst = (uint16_t *)line + pDraw->iX;
    const uint16_t *table = pDraw->pPalette;
    // Skipping the transparent index leaves the pixel of the earlier frames visible, so the bitmap
    // has to keep its contents between frames.
    if (pDraw->ucHasTransparency == 1) {
        uint8_t t = pDraw->ucTransparent;
        for (int32_t x = 0; x < w; x++) {
            if (src[x] != t) {
                dst[x] = table[src[x]];
            }
        }
    } else {
        for (int32_t x = 0; x < w; x++) {
            dst[x] = table[src[x]];
        }
    }
}

// Moves to the start (whence 0) or the end (whence 2) and returns the resulting position, which
// for the end is the file's size.
kr_off_t seek_or_raise(kr_obj_t file, int whence) {
    int errcode = 0;
    kr_off_t pos = kr_stream_seek(file, 0, whence, &errcode);
    if (pos < 0) {
        kr_raise_OSError(errcode);
    }
    return pos;
}

}  // namespace

void common_hal_gifio_ondiskgif_construct(gifio_ondiskgif_t *self, kr_obj_t file, bool use_palette) {
    self->file = file;
    // The palette type fixes what GIFDraw finds: 24-bit entries to copy into the palette object,
    // or ready big-endian RGB565 values to store as pixels. It has to agree with the bitmap depth
    // chosen below.
    GIF_begin(&self->gif, use_palette ? GIF_PALETTE_RGB888 : GIF_PALETTE_RGB565_BE);
    self->gif.pfnRead = GIFReadFile;
    self->gif.pfnSeek = GIFSeekFile;
    self->gif.pfnDraw = GIFDraw;
    self->gif.pfnOpen = nullptr;
    self->gif.pfnClose = nullptr;
    self->gif.GIFFile.fHandle = (void *)(uintptr_t)file;
    seek_or_raise(file, 0);
    // The size must be known before GIF_init, because GIFReadFile limits each read by iSize. The
    // seek after it returns to the start, where the GIF header is.
    self->gif.GIFFile.iSize = seek_or_raise(file, 2);
    seek_or_raise(file, 0);
    if (GIF_init(&self->gif) != 1) {
        if (self->gif.iError == GIF_TOO_WIDE) {
            kr_raise_ValueError_varg(KR_ERROR_TEXT("%q must be <= %d"), KR_QSTR_width, GIF_MAX_WIDTH);
        }
        kr_arg_error_invalid(KR_QSTR_file);
    }
    // GIFDraw writes 16-bit pixels without a palette and 8-bit indices with one; a depth that did
    // not match would make it write outside the row.
    int bits = 16;
    if (use_palette) {
        auto *palette = (displayio_palette_t *)kr_obj_malloc_helper(sizeof(displayio_palette_t), &displayio_palette_type);
        common_hal_displayio_palette_construct(palette, GIF_TABLE_SIZE, false);
        self->palette = palette;
        bits = 8;
    }
    auto *bitmap = (displayio_bitmap_t *)kr_obj_malloc_helper(sizeof(displayio_bitmap_t), &displayio_bitmap_type);
    common_hal_displayio_bitmap_construct(bitmap, (uint32_t)self->gif.iCanvasWidth, (uint32_t)self->gif.iCanvasHeight,
                                          (uint32_t)bits);
    // A non-null bitmap is what marks the object as open for deinit and deinited, so it is stored
    // only after its construction has succeeded.
    self->bitmap = bitmap;
    GIFINFO info;
    GIF_getInfo(&self->gif, &info);
    // The counts are copied once here, so the getters need neither the decoder nor the file, even
    // after deinit.
    self->duration = info.iDuration;
    self->frame_count = info.iFrameCount;
    self->min_delay = info.iMinDelay;
    self->max_delay = info.iMaxDelay;
}

// Harmless when repeated. Clearing fHandle is what lets check_still_open notice a deinit that
// happened during a read. The bitmap's storage is released even if other code still holds the
// bitmap, whereas the palette is only let go.
void common_hal_gifio_ondiskgif_deinit(gifio_ondiskgif_t *self) {
    if (self->bitmap == nullptr) {
        return;
    }
    self->file = KR_OBJ_NULL;
    self->gif.GIFFile.fHandle = nullptr;
    common_hal_displayio_bitmap_deinit(self->bitmap);
    self->bitmap = nullptr;
    self->palette = nullptr;
}

bool common_hal_gifio_ondiskgif_deinited(const gifio_ondiskgif_t *self) { return self->bitmap == nullptr; }

uint16_t common_hal_gifio_ondiskgif_get_width(const gifio_ondiskgif_t *self) {
    return (uint16_t)self->gif.iCanvasWidth;
}

uint16_t common_hal_gifio_ondiskgif_get_height(const gifio_ondiskgif_t *self) {
    return (uint16_t)self->gif.iCanvasHeight;
}

kr_obj_t common_hal_gifio_ondiskgif_get_bitmap(const gifio_ondiskgif_t *self) { return KR_OBJ_FROM_PTR(self->bitmap); }

kr_obj_t common_hal_gifio_ondiskgif_get_palette(const gifio_ondiskgif_t *self) {
    return self->palette == nullptr ? kr_const_none : KR_OBJ_FROM_PTR(self->palette);
}

int32_t common_hal_gifio_ondiskgif_get_duration(const gifio_ondiskgif_t *self) { return self->duration; }
int32_t common_hal_gifio_ondiskgif_get_frame_count(const gifio_ondiskgif_t *self) { return self->frame_count; }
int32_t common_hal_gifio_ondiskgif_get_min_delay(const gifio_ondiskgif_t *self) { return self->min_delay; }
int32_t common_hal_gifio_ondiskgif_get_max_delay(const gifio_ondiskgif_t *self) { return self->max_delay; }

uint32_t common_hal_gifio_ondiskgif_next_frame(gifio_ondiskgif_t *self, bool setDirty) {
    int delay = 0;
    // Reads and draws through the callbacks above, whose exceptions pass out through this call. If
    // a read deinitialises the object, check_still_open raises, so the code below does not meet a
    // null bitmap. A negative result skips the dirty marking and still returns the delay, which is
    // 0 unless the decoder set it.
    int result = GIF_playFrame(&self->gif, &delay, self);
    if (result >= 0 && setDirty) {
        // Areas are 16-bit signed: a canvas taller than that is marked to its limit.
        int16_t w = (int16_t)(self->bitmap->width > INT16_MAX ? INT16_MAX : self->bitmap->width);
        int16_t h = (int16_t)(self->bitmap->height > INT16_MAX ? INT16_MAX : self->bitmap->height);
        // The whole canvas is marked, even when the frame changed only part of it.
        displayio_area_t area = {0, 0, w, h, nullptr};
        displayio_bitmap_set_dirty_area(self->bitmap, &area);
    }
    return (uint32_t)delay;
}
