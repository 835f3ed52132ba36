// The GIF decoder over giflib: a session per operation (giflib opened over a
// read-ahead of the caller's read callback, positioned at the saved offset,
// closed again on every road out), the walk over records for the frame count
// and delays, and the frame player with its colour tables and interlacing.
// A Python exception from a callback never crosses giflib's frames: the read
// adapter catches it and ends giflib's input, the session closes giflib and
// then raises it on.
#include "lib/gifdec/gifdec.h"

#include <gif_lib.h>

#include <cstdlib>
#include <cstring>

#include "py/nlr.h"

namespace {

// One operation's hold on giflib.
struct Session {
    GIFIMAGE *gif;
    GifFileType *gf;
    uint8_t *line;      // one frame line, malloc'd for the frame being drawn
    void *pending;      // an exception caught in the read adapter
};

// --- input through the read-ahead -------------------------------------------------

int32_t logical_pos(const GIFIMAGE *gif) { return gif->GIFFile.iPos - (gif->iReadLen - gif->iReadPos); }

// Fills the read-ahead from the caller's read callback; never asks for more
// than the file holds. False at the end, on a failed read or an exception
// (kept in the session; nothing more is read after it).
bool refill(Session *s) {
    GIFIMAGE *gif = s->gif;
    if (s->pending != nullptr) {
        return false;
    }
    int32_t want = gif->GIFFile.iSize - gif->GIFFile.iPos;
    if (want > GIF_READ_AHEAD) {
        want = GIF_READ_AHEAD;
    }
    if (want <= 0) {
        return false;
    }
    nlr_buf_t nlr;
    int32_t got = 0;
    if (nlr_push(&nlr) == 0) {
        got = gif->pfnRead(&gif->GIFFile, gif->ucReadBuf, want);
        nlr_pop();
    } else {
        s->pending = nlr.ret_val;
        return false;
    }
    if (got <= 0) {
        return false;
    }
    gif->iReadLen = got > want ? want : got;
    gif->iReadPos = 0;
    return true;
}

int input(GifFileType *gf, GifByteType *buf, int len) {
    auto *s = (Session *)gf->UserData;
    GIFIMAGE *gif = s->gif;
    int done = 0;
    while (done < len) {
        if (gif->iReadPos == gif->iReadLen && !refill(s)) {
            break;
        }
        int n = gif->iReadLen - gif->iReadPos;
        if (n > len - done) {
            n = len - done;
        }
        memcpy(buf + done, gif->ucReadBuf + gif->iReadPos, (size_t)n);
        gif->iReadPos += n;
        done += n;
    }
    return done;
}

// Moves to [offset] through the caller's seek callback (which may raise).
void seek_to(GIFIMAGE *gif, int32_t offset) {
    if (offset == logical_pos(gif)) {
        return;
    }
    gif->iReadLen = gif->iReadPos = 0;
    gif->pfnSeek(&gif->GIFFile, offset);
}

// --- sessions ------------------------------------------------------------------------

void session_close(Session *s) {
    if (s->gf != nullptr) {
        int err;
        DGifCloseFile(s->gf, &err);
        s->gf = nullptr;
    }
    free(s->line);
    s->line = nullptr;
}

// Opens giflib over the file from byte 0; true with the header read.
bool session_open(Session *s) {
    GIFIMAGE *gif = s->gif;
    gif->iReadLen = gif->iReadPos = 0;
    if (gif->GIFFile.iPos != 0) {
        gif->pfnSeek(&gif->GIFFile, 0);
    }
    int err = 0;
    s->gf = DGifOpen(s, input, &err);
    return s->gf != nullptr;
}

// Runs [work] on a fresh session and closes it on every road out: a raise
// from the work or one the read adapter caught goes on after the close.
int run_session(GIFIMAGE *gif, int (*work)(Session *, void *), void *arg) {
    Session s = {gif, nullptr, nullptr, nullptr};
    nlr_buf_t nlr;
    int result;
    if (nlr_push(&nlr) == 0) {
        result = work(&s, arg);
        nlr_pop();
    } else {
        session_close(&s);
        gif->iReadLen = gif->iReadPos = 0;
        nlr_jump(nlr.ret_val);
    }
    session_close(&s);
    gif->iReadLen = gif->iReadPos = 0;
    if (s.pending != nullptr) {
        nlr_jump(s.pending);
    }
    return result;
}

// --- records ----------------------------------------------------------------------

// What a graphic control extension says of the next frame.
struct Control {
    int delay_ms;
    int transparent;  // -1: none
    int disposal;
};

// Reads an extension's sub-blocks, taking a graphic control block's fields.
bool read_extension(GifFileType *gf, Control *ctl) {
    int code;
    GifByteType *ext;
    if (DGifGetExtension(gf, &code, &ext) == GIF_ERROR) {
        return false;
    }
    if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4) {
        ctl->disposal = (ext[1] >> 2) & 7;
        ctl->delay_ms = 10 * (ext[2] | (ext[3] << 8));
        ctl->transparent = (ext[1] & 1) ? ext[4] : -1;
    }
    while (ext != nullptr) {
        if (DGifGetExtensionNext(gf, &ext) == GIF_ERROR) {
            return false;
        }
    }
    return true;
}

// Passes over the rest of the current image's data blocks.
bool skip_image_data(GifFileType *gf, bool started) {
    GifByteType *block;
    int code_size;
    if (!started) {
        if (DGifGetCode(gf, &code_size, &block) == GIF_ERROR) {
            return false;
        }
    } else if (DGifGetCodeNext(gf, &block) == GIF_ERROR) {
        return false;
    }
    while (block != nullptr) {
        if (DGifGetCodeNext(gf, &block) == GIF_ERROR) {
            return false;
        }
    }
    return true;
}

enum class Next { IMAGE, END, DAMAGED };

// Reads records up to the next image descriptor (read too) or the trailer.
Next next_image(GifFileType *gf, Control *ctl) {
    *ctl = {0, -1, 0};
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gf, &type) == GIF_ERROR) {
            // A file cut after its last image, or a stray byte: no more frames.
            return Next::END;
        }
        switch (type) {
            case EXTENSION_RECORD_TYPE:
                if (!read_extension(gf, ctl)) {
                    return Next::DAMAGED;
                }
                break;
            case IMAGE_DESC_RECORD_TYPE:
                return DGifGetImageDesc(gf) == GIF_ERROR ? Next::DAMAGED : Next::IMAGE;
            default:
                return Next::END;
        }
    }
}

// --- the walk for GIF_getInfo --------------------------------------------------------------

int info_work(Session *s, void *arg) {
    auto *info = (GIFINFO *)arg;
    *info = {0, 0, 0, 0};
    if (!session_open(s)) {
        return 0;
    }
    for (;;) {
        Control ctl;
        Next n = next_image(s->gf, &ctl);
        if (n != Next::IMAGE) {
            return n == Next::END;
        }
        info->iFrameCount++;
        info->iDuration += ctl.delay_ms;
        if (info->iFrameCount == 1 || ctl.delay_ms < info->iMinDelay) {
            info->iMinDelay = ctl.delay_ms;
        }
        if (ctl.delay_ms > info->iMaxDelay) {
            info->iMaxDelay = ctl.delay_ms;
        }
        if (!skip_image_data(s->gf, false)) {
            return 0;
        }
    }
}

// --- playing a frame -------------------------------------------------------------------

void load_tables(GIFIMAGE *gif, const ColorMapObject *map) {
    memset(gif->usPalette, 0, sizeof(gif->usPalette));
    memset(gif->ucPalette24, 0, sizeof(gif->ucPalette24));
    int count = map == nullptr ? 0 : map->ColorCount;
    if (count > GIF_TABLE_SIZE) {
        count = GIF_TABLE_SIZE;
    }
    for (int i = 0; i < count; i++) {
        const GifColorType &c = map->Colors[i];
        gif->ucPalette24[3 * i] = c.Red;
        gif->ucPalette24[3 * i + 1] = c.Green;
        gif->ucPalette24[3 * i + 2] = c.Blue;
        uint16_t v = (uint16_t)(((c.Red & 0xF8) << 8) | ((c.Green & 0xFC) << 3) | (c.Blue >> 3));
        gif->usPalette[i] = (uint16_t)((v >> 8) | (v << 8));
    }
}

// The display row of the [i]th line in file order of an interlaced image.
int interlaced_row(int i, int height) {
    static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; pass++) {
        int n = height > start[pass] ? (height - start[pass] + step[pass] - 1) / step[pass] : 0;
        if (i < n) {
            return start[pass] + i * step[pass];
        }
        i -= n;
    }
    return height;
}

// Decodes the image whose descriptor giflib has just read; false for damaged data.
bool draw_image(Session *s, const Control *ctl, void *pUser) {
    GIFIMAGE *gif = s->gif;
    GifFileType *gf = s->gf;
    const GifImageDesc &d = gf->Image;
    bool local = d.ColorMap != nullptr;
    load_tables(gif, local ? d.ColorMap : gf->SColorMap);
    int width = d.Width, height = d.Height;
    GIFDRAW draw;
    draw.iX = d.Left;
    draw.iY = d.Top;
    draw.iWidth = width;
    draw.iHeight = height;
    draw.pUser = pUser;
    draw.pPalette = gif->usPalette;
    draw.pPalette24 = gif->ucPalette24;
    draw.ucTransparent = (uint8_t)(ctl->transparent < 0 ? 0 : ctl->transparent);
    draw.ucHasTransparency = ctl->transparent >= 0;
    draw.ucDisposalMethod = (uint8_t)ctl->disposal;
    draw.ucBackground = (uint8_t)gf->SBackGroundColor;
    draw.ucIsGlobalPalette = !local;
    // Lines below or right of the canvas would be clipped away: not decoded.
    // One draw call still goes out, which the caller clips away, so that a
    // caller following each frame's colour table sees this frame's table.
    bool visible = width > 0 && height > 0 && d.Left < gif->iCanvasWidth && d.Top < gif->iCanvasHeight;
    if (!visible) {
        if (height > 0) {
            uint8_t none = 0;
            draw.pPixels = &none;
            draw.iWidth = 0;
            draw.y = 0;
            gif->pfnDraw(&draw);
        }
        return skip_image_data(gf, false);
    }
    s->line = (uint8_t *)malloc((size_t)width);
    if (s->line == nullptr) {
        return skip_image_data(gf, false);
    }
    draw.pPixels = s->line;
    for (int i = 0; i < height; i++) {
        int row = d.Interlace ? interlaced_row(i, height) : i;
        if (!d.Interlace && d.Top + row >= gif->iCanvasHeight) {
            return skip_image_data(gf, true);
        }
        if (DGifGetLine(gf, s->line, width) == GIF_ERROR) {
            return false;
        }
        draw.y = row;
        gif->pfnDraw(&draw);
    }
    return true;
}

struct PlayArgs {
    int *delay;
    void *pUser;
};

int play_work(Session *s, void *arg) {
    auto *play = (PlayArgs *)arg;
    GIFIMAGE *gif = s->gif;
    if (!session_open(s)) {
        return -1;
    }
    if (gif->iNextOffset != 0) {
        seek_to(gif, gif->iNextOffset);
    }
    Control ctl;
    bool ok = next_image(s->gf, &ctl) == Next::IMAGE;
    if (ok) {
        *play->delay = ctl.delay_ms;
        ok = draw_image(s, &ctl, play->pUser);
    }
    if (!ok) {
        gif->iNextOffset = 0;
        gif->iFrame = 0;
        return 0;
    }
    // More frames follow when another image descriptor can be read.
    gif->iNextOffset = logical_pos(gif);
    gif->iFrame++;
    Control next;
    if (next_image(s->gf, &next) != Next::IMAGE) {
        gif->iNextOffset = 0;
        gif->iFrame = 0;
        return 0;
    }
    return 1;
}

int init_work(Session *s, void *) {
    GIFIMAGE *gif = s->gif;
    if (!session_open(s)) {
        gif->iError = s->pending != nullptr ? GIF_READ_ERROR : GIF_DECODE_ERROR;
        return 0;
    }
    gif->iCanvasWidth = s->gf->SWidth;
    gif->iCanvasHeight = s->gf->SHeight;
    if (gif->iCanvasWidth > GIF_MAX_WIDTH) {
        gif->iError = GIF_TOO_WIDE;
        return 0;
    }
    gif->iError = GIF_SUCCESS;
    return 1;
}

}  // namespace

void GIF_begin(GIFIMAGE *gif, uint8_t ucPaletteType) {
    memset(gif, 0, sizeof(*gif));
    gif->ucPaletteType = ucPaletteType;
}

int GIF_init(GIFIMAGE *gif) {
    gif->iNextOffset = 0;
    gif->iFrame = 0;
    return run_session(gif, init_work, nullptr);
}

int GIF_getInfo(GIFIMAGE *gif, GIFINFO *pInfo) {
    int result = run_session(gif, info_work, pInfo);
    gif->iNextOffset = 0;
    gif->iFrame = 0;
    return result;
}

int GIF_playFrame(GIFIMAGE *gif, int *delayMilliseconds, void *pUser) {
    *delayMilliseconds = 0;
    PlayArgs args = {delayMilliseconds, pUser};
    return run_session(gif, play_work, &args);
}
