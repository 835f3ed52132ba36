// The GIF decoder the on-disk player drives: one working record held by the
// caller, three callbacks (read, seek, draw one line) and four operations.
// Decoding is Debian's giflib; each operation opens it over the callbacks,
// works from the saved offset of the next record and closes it again, so no
// giflib memory outlives a call and everything that lasts is in GIFIMAGE.
#pragma once

#include <cstdint>

// Palette forms given to GIF_begin.
enum : uint8_t {
    GIF_PALETTE_RGB565_BE = 1,  // pPalette: RGB565 with its two bytes exchanged
    GIF_PALETTE_RGB888 = 2,     // pPalette24: red, green, blue bytes
};

// Codes left in iError by a failed GIF_init.
enum : int32_t {
    GIF_SUCCESS = 0,
    GIF_DECODE_ERROR = 1,  // giflib refused the header
    GIF_TOO_WIDE = 2,      // canvas wider than GIF_MAX_WIDTH
    GIF_READ_ERROR = 3,    // a callback raised (the exception goes on)
};

// The widest canvas the player accepts.
constexpr int GIF_MAX_WIDTH = 320;
// Colour tables are always handed over with this many entries.
constexpr int GIF_TABLE_SIZE = 256;
// Bytes read ahead of giflib: the largest sub-block and its count byte fit.
constexpr int GIF_READ_AHEAD = 256;

struct GIFFILE {
    int32_t iPos;   // byte position of the stream, kept by the callbacks
    int32_t iSize;  // the file's size, set by the caller
    uint8_t *pData;
    void *fHandle;  // the caller's file
};

struct GIFDRAW {
    int32_t iX, iY;       // the frame's top-left corner on the canvas
    int32_t y;            // the line's row within the frame, in display order
    int32_t iWidth;       // bytes in pPixels
    int32_t iHeight;
    void *pUser;          // as given to GIF_playFrame
    uint8_t *pPixels;     // the line's colour indices
    uint16_t *pPalette;   // the table in force, GIF_TABLE_SIZE RGB565_BE entries
    uint8_t *pPalette24;  // the same table as GIF_TABLE_SIZE byte triples
    uint8_t ucTransparent;
    uint8_t ucHasTransparency;
    uint8_t ucDisposalMethod;
    uint8_t ucBackground;
    uint8_t ucIsGlobalPalette;
};

struct GIFINFO {
    int32_t iFrameCount;
    int32_t iDuration;  // milliseconds, as the three below
    int32_t iMaxDelay;
    int32_t iMinDelay;
};

typedef int32_t (*GIF_READ_CALLBACK)(GIFFILE *pFile, uint8_t *pBuf, int32_t iLen);
typedef int32_t (*GIF_SEEK_CALLBACK)(GIFFILE *pFile, int32_t iPosition);
typedef void (*GIF_DRAW_CALLBACK)(GIFDRAW *pDraw);
typedef void *(*GIF_OPEN_CALLBACK)(const char *szFilename, int32_t *pFileSize);
typedef void (*GIF_CLOSE_CALLBACK)(void *pHandle);

struct GIFIMAGE {
    int32_t iCanvasWidth, iCanvasHeight;
    int32_t iError;
    GIF_READ_CALLBACK pfnRead;
    GIF_SEEK_CALLBACK pfnSeek;
    GIF_DRAW_CALLBACK pfnDraw;
    GIF_OPEN_CALLBACK pfnOpen;    // unused: the caller opens the file
    GIF_CLOSE_CALLBACK pfnClose;  // unused
    GIFFILE GIFFile;
    // The decoder's own lasting state.
    int32_t iNextOffset;  // file offset of the next frame's records; 0: the first
    int32_t iFrame;       // frames played since the first
    uint8_t ucPaletteType;
    uint16_t usPalette[GIF_TABLE_SIZE];
    uint8_t ucPalette24[3 * GIF_TABLE_SIZE];
    // Read-ahead of the adapter giflib reads through; valid for one call only.
    uint8_t ucReadBuf[GIF_READ_AHEAD];
    int32_t iReadLen, iReadPos;
};

// Resets [gif] to a fresh decoder with the palette form [ucPaletteType];
// callbacks and the file record are the caller's to set afterwards.
void GIF_begin(GIFIMAGE *gif, uint8_t ucPaletteType);
// Reads the header from byte 0 (the stream must stand there) and sets the
// canvas size. 1 when accepted; otherwise 0 with iError (GIF_TOO_WIDE above
// GIF_MAX_WIDTH). An exception of a callback passes on.
int GIF_init(GIFIMAGE *gif);
// Walks the whole file once: frames and their delays (a frame without a
// delay counts 0). The next GIF_playFrame plays the first frame. Returns 1,
// or 0 when the walk stopped at damaged data (what was counted stands).
int GIF_getInfo(GIFIMAGE *gif, GIFINFO *pInfo);
// Decodes the next frame, one pfnDraw call per line (rows in display order,
// interlacing undone), and stores its delay in ms (0 when nothing was drawn).
// 1 when more frames follow; 0 after the last frame, for a damaged frame or
// none, and the next call then plays the first frame; -1 when the file can no
// longer be read as a GIF. An exception of a callback passes on after giflib
// has been closed.
int GIF_playFrame(GIFIMAGE *gif, int *delayMilliseconds, void *pUser);
