// The JPEG decoder over libjpeg-turbo. The header pass walks the marker
// segments itself (framing only) into the caller's pool and has libjpeg read
// them from there; the decode has a fresh decompressor read the pool and
// then the rest of the input. libjpeg's error exit jumps back here; a Python
// exception from the input function (inside libjpeg's frames) is caught in
// the source manager and carried out the same way, and one from the output
// function is caught around the call; in every case the decompressor is
// destroyed before the exception goes on.
#include "lib/jpegdec/jpegdec.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "py/nlr.h"

namespace {

// --- the header walk -------------------------------------------------------------------

// Marker codes the walk tells apart.
enum : uint8_t {
    M_SOF0 = 0xC0, M_SOF1 = 0xC1, M_DHT = 0xC4, M_DAC = 0xCC, M_RST0 = 0xD0, M_RST7 = 0xD7,
    M_SOI = 0xD8, M_EOI = 0xD9, M_SOS = 0xDA, M_APP0 = 0xE0, M_APP14 = 0xEE, M_APP15 = 0xEF,
    M_COM = 0xFE, M_TEM = 0x01,
};
// What libjpeg reads of a JFIF/JFXX APP0 and of an Adobe APP14 segment.
constexpr size_t APP0_KEPT = 14;
constexpr size_t APP14_KEPT = 12;

struct Walk {
    JDEC *jd;
    size_t used;
    size_t sof_at;  // pool offset of the SOF segment's data; 0: none yet
    size_t sof_len;
};

bool read_exact(JDEC *jd, uint8_t *buf, size_t n) { return jd->infunc(jd, buf, n) == n; }

// Appends [n] bytes of input to the pool.
JRESULT keep_input(Walk *w, size_t n) {
    if (w->used + n > w->jd->sz_pool) {
        return JDR_MEM1;
    }
    if (!read_exact(w->jd, w->jd->pool + w->used, n)) {
        return JDR_INP;
    }
    w->used += n;
    return JDR_OK;
}

JRESULT keep_bytes(Walk *w, const uint8_t *b, size_t n) {
    if (w->used + n > w->jd->sz_pool) {
        return JDR_MEM1;
    }
    memcpy(w->jd->pool + w->used, b, n);
    w->used += n;
    return JDR_OK;
}

// Keeps the marker, a length for [kept] data bytes and those bytes; passes
// over the rest of the [len] data bytes.
JRESULT keep_segment(Walk *w, uint8_t marker, size_t len, size_t kept) {
    uint8_t head[4] = {0xFF, marker, (uint8_t)((kept + 2) >> 8), (uint8_t)(kept + 2)};
    JRESULT r = keep_bytes(w, head, 4);
    if (r == JDR_OK) {
        r = keep_input(w, kept);
    }
    if (r == JDR_OK && len > kept && w->jd->infunc(w->jd, nullptr, len - kept) != len - kept) {
        r = JDR_INP;
    }
    return r;
}

bool unsupported_sof(uint8_t m) {
    // Progressive, lossless, differential and arithmetic-coded frames.
    return m >= 0xC2 && m <= 0xCF && m != M_DHT && m != 0xC8 && m != M_DAC;
}

// Reads the next marker code, passing over bytes before it as libjpeg does.
JRESULT next_marker(JDEC *jd, uint8_t *marker) {
    uint8_t b = 0;
    for (;;) {
        while (b != 0xFF) {
            if (!read_exact(jd, &b, 1)) {
                return JDR_INP;
            }
        }
        while (b == 0xFF) {
            if (!read_exact(jd, &b, 1)) {
                return JDR_INP;
            }
        }
        if (b != 0) {
            *marker = b;
            return JDR_OK;
        }
    }
}

// SOI to the end of SOS into the pool.
JRESULT walk_headers(Walk *w) {
    JDEC *jd = w->jd;
    uint8_t soi[2];
    if (!read_exact(jd, soi, 2)) {
        return JDR_INP;
    }
    if (soi[0] != 0xFF || soi[1] != M_SOI) {
        return JDR_FMT1;
    }
    JRESULT r = keep_bytes(w, soi, 2);
    while (r == JDR_OK) {
        uint8_t m;
        if ((r = next_marker(jd, &m)) != JDR_OK) {
            return r;
        }
        if (m == M_TEM || (m >= M_RST0 && m <= M_RST7)) {
            continue;
        }
        if (m == M_SOI || m == M_EOI) {
            return JDR_FMT1;
        }
        if (unsupported_sof(m) || m == M_DAC) {
            return JDR_FMT3;
        }
        uint8_t lb[2];
        if (!read_exact(jd, lb, 2)) {
            return JDR_INP;
        }
        size_t len = (size_t)(lb[0] << 8 | lb[1]);
        if (len < 2) {
            return JDR_FMT1;
        }
        len -= 2;
        if (m == M_COM || (m > M_APP0 && m <= M_APP15 && m != M_APP14)) {
            r = jd->infunc(jd, nullptr, len) == len ? JDR_OK : JDR_INP;
            continue;
        }
        size_t kept = m == M_APP0 ? APP0_KEPT : m == M_APP14 ? APP14_KEPT : len;
        kept = kept < len ? kept : len;
        if (m == M_SOF0 || m == M_SOF1) {
            w->sof_at = w->used + 4;
            w->sof_len = kept;
        }
        r = keep_segment(w, m, len, kept);
        if (r == JDR_OK && m == M_SOS) {
            break;
        }
    }
    if (r != JDR_OK) {
        return r;
    }
    // Variants refused before libjpeg sees them (it would refuse 12-bit data
    // as a format error): not 8-bit, neither grey nor three components.
    const uint8_t *pool = jd->pool;
    if (w->sof_at != 0 && w->sof_len >= 6) {
        int precision = pool[w->sof_at];
        int components = pool[w->sof_at + 5];
        if (precision != 8 || (components != 1 && components != 3)) {
            return JDR_FMT3;
        }
    }
    return JDR_OK;
}

// --- libjpeg's side --------------------------------------------------------------------

// Input read by the decode beyond the pool, per fill: enough that libjpeg's
// entropy decoder mostly finds the bytes its fast path wants at hand (512 a
// block of the MCU), rather than taking its byte-at-a-time path.
constexpr size_t FILL_BYTES = 65536;

// Everything one decompressor works with; libjpeg reaches it as client_data.
struct Context {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    jpeg_source_mgr src;
    jmp_buf escape;
    JDEC *jd;
    uint8_t *fill;     // FILL_BYTES from libjpeg's pool; null: the pool is the whole input
    bool ended;        // the input function has delivered its last byte
    bool ran_out;      // libjpeg has asked for input past the last byte
    bool truncated;    // libjpeg warned after it ran out of input
    void *pending;     // a Python exception to raise on
};

Context *context_of(j_common_ptr cinfo) { return (Context *)cinfo->client_data; }

void error_exit(j_common_ptr cinfo) { longjmp(context_of(cinfo)->escape, 1); }

// Warnings (corrupt data) do not stop decoding; one once libjpeg has run out
// of input means the data ran short.
void emit_message(j_common_ptr cinfo, int msg_level) {
    Context *ctx = context_of(cinfo);
    if (msg_level < 0 && ctx->ran_out) {
        ctx->truncated = true;
    }
}

void output_message(j_common_ptr) {}

void init_source(j_decompress_ptr) {}
void term_source(j_decompress_ptr) {}

const JOCTET FAKE_EOI[2] = {0xFF, M_EOI};

boolean fill_input_buffer(j_decompress_ptr cinfo) {
    Context *ctx = context_of((j_common_ptr)cinfo);
    size_t got = 0;
    if (ctx->fill != nullptr && !ctx->ended) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            got = ctx->jd->infunc(ctx->jd, ctx->fill, FILL_BYTES);
            nlr_pop();
        } else {
            ctx->pending = nlr.ret_val;
            longjmp(ctx->escape, 1);
        }
        if (got < FILL_BYTES) {
            ctx->ended = true;
        }
    } else {
        ctx->ended = true;
    }
    if (got == 0) {
        // An end of image lets libjpeg finish what it has.
        ctx->ran_out = true;
        ctx->src.next_input_byte = FAKE_EOI;
        ctx->src.bytes_in_buffer = 2;
    } else {
        ctx->src.next_input_byte = ctx->fill;
        ctx->src.bytes_in_buffer = got;
    }
    return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long num_bytes) {
    Context *ctx = context_of((j_common_ptr)cinfo);
    while (num_bytes > (long)ctx->src.bytes_in_buffer) {
        num_bytes -= (long)ctx->src.bytes_in_buffer;
        fill_input_buffer(cinfo);
    }
    if (num_bytes > 0) {
        ctx->src.next_input_byte += num_bytes;
        ctx->src.bytes_in_buffer -= (size_t)num_bytes;
    }
}

// Creates the decompressor over the pool (then the input function when
// [more_input]) and reads the header. Call only after setjmp on ctx->escape.
void start(Context *ctx, JDEC *jd, bool more_input) {
    ctx->cinfo.err = jpeg_std_error(&ctx->err);
    ctx->err.error_exit = error_exit;
    ctx->err.emit_message = emit_message;
    ctx->err.output_message = output_message;
    jpeg_create_decompress(&ctx->cinfo);
    ctx->cinfo.client_data = ctx;
    ctx->src.init_source = init_source;
    ctx->src.fill_input_buffer = fill_input_buffer;
    ctx->src.skip_input_data = skip_input_data;
    ctx->src.resync_to_restart = jpeg_resync_to_restart;
    ctx->src.term_source = term_source;
    ctx->src.next_input_byte = jd->pool;
    ctx->src.bytes_in_buffer = jd->header_len;
    ctx->cinfo.src = &ctx->src;
    if (more_input) {
        ctx->fill = (uint8_t *)(*ctx->cinfo.mem->alloc_small)((j_common_ptr)&ctx->cinfo, JPOOL_PERMANENT, FILL_BYTES);
    }
    jpeg_read_header(&ctx->cinfo, TRUE);
}

// A first scan without every component would make libjpeg buffer the whole
// image: refused with the variants it could decode but this decoder does not.
JRESULT check_header(const jpeg_decompress_struct *c) {
    if (c->progressive_mode || c->arith_code || c->data_precision != 8 ||
        (c->num_components != 1 && c->num_components != 3) || c->comps_in_scan != c->num_components) {
        return JDR_FMT3;
    }
    return JDR_OK;
}

// --- bands ----------------------------------------------------------------------------

// Pixels as libjpeg gives them: red, green, blue and a pad byte, so that a
// pixel is one 32-bit word (libjpeg's vector colour conversion writes this
// form as readily as triples).
constexpr J_COLOR_SPACE OUT_SPACE = JCS_EXT_RGBX;
constexpr unsigned OUT_BYTES = 4;

// RGBX words to RGB565 with the bytes exchanged: red and the top of green
// first. As a little-endian word the pixel is r | g << 8 | b << 16, so each
// field is a shift and a mask, and the loop vectorises.
void pack_row(const JSAMPLE *rgbx, uint8_t *out, unsigned width) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "pixels are read as little-endian words");
    for (unsigned x = 0; x < width; x++) {
        uint32_t p;
        memcpy(&p, rgbx + OUT_BYTES * x, sizeof(p));
        // Byte 0: r & 0xF8 | g >> 5; byte 1: (g & 0x1C) << 3 | b >> 3.
        uint16_t v = (uint16_t)((p & 0xF8) | ((p >> 13) & 0x07) | ((p << 3) & 0xE000) | ((p >> 11) & 0x1F00));
        memcpy(out + 2 * x, &v, sizeof(v));
    }
}

// The decode proper, after setjmp: bands of the cropped size to [outfunc].
JRESULT decode_bands(Context *ctx, jd_output_func outfunc, uint8_t scale) {
    jpeg_decompress_struct *c = &ctx->cinfo;
    JDEC *jd = ctx->jd;
    start(ctx, jd, true);
    JRESULT r = check_header(c);
    if (r != JDR_OK) {
        return r;
    }
    // libjpeg rounds scaled sizes up; the image delivered is the floor size.
    unsigned width = jd->width >> scale, height = jd->height >> scale;
    if (width == 0 || height == 0) {
        return JDR_OK;
    }
    c->out_color_space = OUT_SPACE;
    c->dct_method = JDCT_ISLOW;
    c->scale_num = 1;
    c->scale_denom = 1u << scale;
    jpeg_start_decompress(c);
    unsigned band = (unsigned)(c->max_v_samp_factor * c->min_DCT_scaled_size);
    JSAMPARRAY rows = (*c->mem->alloc_sarray)((j_common_ptr)c, JPOOL_IMAGE, c->output_width * OUT_BYTES, band);
    auto *pixels = (uint8_t *)(*c->mem->alloc_large)((j_common_ptr)c, JPOOL_IMAGE, (size_t)width * band * 2);
    for (unsigned top = 0; top < height; top += band) {
        unsigned n = height - top < band ? height - top : band;
        unsigned got = 0;
        while (got < n) {
            JDIMENSION more = jpeg_read_scanlines(c, rows + got, n - got);
            if (more == 0) {
                return JDR_FMT1;
            }
            got += more;
        }
        if (ctx->truncated) {
            return JDR_INP;
        }
        JRECT rect = {0, (uint16_t)(width - 1), (uint16_t)top, (uint16_t)(top + n - 1)};
        uint8_t *band = jd->bandfunc != nullptr ? jd->bandfunc(jd, &rect) : nullptr;
        band = band != nullptr ? band : pixels;
        for (unsigned y = 0; y < n; y++) {
            pack_row(rows[y], band + (size_t)y * width * 2, width);
        }
        nlr_buf_t nlr;
        int go_on;
        if (nlr_push(&nlr) == 0) {
            go_on = outfunc(jd, band, &rect);
            nlr_pop();
        } else {
            ctx->pending = nlr.ret_val;
            return JDR_INTR;
        }
        if (!go_on) {
            return JDR_INTR;
        }
    }
    return JDR_OK;
}

// Runs [step] on a fresh context, tears libjpeg down on every road out and
// raises on an exception that a function of the caller's raised.
JRESULT with_decompressor(JDEC *jd, JRESULT (*step)(Context *, jd_output_func, uint8_t), jd_output_func outfunc,
                          uint8_t scale, JRESULT on_error) {
    Context ctx;
    memset(&ctx, 0, sizeof(ctx));
    ctx.jd = jd;
    volatile JRESULT r = on_error;
    if (setjmp(ctx.escape) == 0) {
        r = step(&ctx, outfunc, scale);
    } else if (ctx.ran_out && ctx.fill != nullptr) {
        // libjpeg gave up on data that had run short.
        r = JDR_INP;
    }
    jpeg_destroy_decompress(&ctx.cinfo);
    if (ctx.pending != nullptr) {
        nlr_jump(ctx.pending);
    }
    return r;
}

JRESULT header_step(Context *ctx, jd_output_func, uint8_t) {
    start(ctx, ctx->jd, false);
    ctx->jd->width = (uint16_t)ctx->cinfo.image_width;
    ctx->jd->height = (uint16_t)ctx->cinfo.image_height;
    return check_header(&ctx->cinfo);
}

}  // namespace

JRESULT jd_prepare(JDEC *jd, jd_input_func infunc, void *pool, size_t sz_pool, void *dev) {
    memset(jd, 0, sizeof(*jd));
    jd->infunc = infunc;
    jd->device = dev;
    jd->pool = (uint8_t *)pool;
    jd->sz_pool = sz_pool;
    Walk w = {jd, 0, 0, 0};
    JRESULT r = walk_headers(&w);
    if (r != JDR_OK) {
        return r;
    }
    jd->header_len = w.used;
    r = with_decompressor(jd, header_step, nullptr, 0, JDR_FMT1);
    if (r != JDR_OK) {
        jd->width = jd->height = 0;
    }
    return r;
}

JRESULT jd_decomp(JDEC *jd, jd_output_func outfunc, uint8_t scale) {
    if (scale > 3) {
        return JDR_PAR;
    }
    return with_decompressor(jd, decode_bands, outfunc, scale, JDR_FMT1);
}
