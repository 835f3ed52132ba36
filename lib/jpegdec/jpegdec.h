// The baseline JPEG decoder the jpegio module drives: a header pass that
// keeps the image's marker segments in a pool the caller gives, and a decode
// that hands over the image, reduced by 1, 2, 4 or 8, as full-width bands of
// byte-exchanged RGB565 in raster order. Decoding is Debian's libjpeg-turbo;
// a decompressor lives only inside one call, so the record holds nothing that
// needs freeing.
#pragma once

#include <cstddef>
#include <cstdint>

enum JRESULT {
    JDR_OK = 0,    // succeeded
    JDR_INTR = 1,  // the output function asked to stop
    JDR_INP = 2,   // the input ended before the image did
    JDR_MEM1 = 3,  // the header segments do not fit the pool
    JDR_MEM2 = 4,  // (not given by this decoder)
    JDR_PAR = 5,   // a parameter out of range
    JDR_FMT1 = 6,  // data that libjpeg refuses
    JDR_FMT2 = 7,  // (not given by this decoder)
    JDR_FMT3 = 8,  // progressive, arithmetic, not 8-bit, not 1 or 3 components, or a partial first scan
};

// A block of the scaled image, all four edges inclusive.
struct JRECT {
    uint16_t left, right, top, bottom;
};

struct JDEC;
// Delivers up to [len] bytes into [buf], or passes over them when [buf] is
// null; fewer than asked for means that the input has ended.
typedef size_t (*jd_input_func)(JDEC *jd, uint8_t *buf, size_t len);
// Receives one block: its pixels (rows right-unpadded, top row first) and its
// rectangle. Non-zero to go on, 0 to stop.
typedef int (*jd_output_func)(JDEC *jd, void *pixels, JRECT *rect);

// Offers memory for the band [rect] about to be handed over: where its pixels
// are to be packed (rows right-unpadded, as the output function receives
// them), or null for the decoder's own buffer.
typedef uint8_t *(*jd_band_func)(JDEC *jd, const JRECT *rect);

struct JDEC {
    uint16_t width, height;  // the full-size image, valid after jd_prepare
    jd_input_func infunc;
    jd_band_func bandfunc;  // null after jd_prepare: the decoder's own buffer
    void *device;
    uint8_t *pool;
    size_t sz_pool;
    size_t header_len;  // bytes of header kept in the pool, SOI to SOS
};

// Reads the headers through [infunc] up to the start of the image data,
// keeping every segment libjpeg needs in [pool] (COM and APPn other than
// APP0 and APP14 passed over, those two cut to what libjpeg reads), then has
// libjpeg check them. JDR_INP when the input ends, JDR_MEM1 when the segments
// do not fit, JDR_FMT3 for variants not decoded, JDR_FMT1 for the rest.
JRESULT jd_prepare(JDEC *jd, jd_input_func infunc, void *pool, size_t sz_pool, void *dev);
// Decodes the image prepared by jd_prepare at 1 / 2^[scale] (JDR_PAR above 3),
// (width >> scale) x (height >> scale) pixels, reading the rest of the input.
// Corrupt data that libjpeg can read past does not stop it; an input that ends
// before the image does gives JDR_INP after the bands decoded before it. A
// Python exception from either function passes on once libjpeg is torn down.
JRESULT jd_decomp(JDEC *jd, jd_output_func outfunc, uint8_t scale);
