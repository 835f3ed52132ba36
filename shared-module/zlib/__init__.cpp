// zlib decompression: the four decompressor operations over the system's zlib
// library (raw DEFLATE only; headers, trailers and checksums are read here so
// that the statuses are exactly this module's), and the driving loop that
// collects the output.
#include "shared-module/zlib/__init__.h"

#include <cstring>

#include "py/gc.h"
#include "py/misc.h"
#include "py/objarray.h"
#include "py/objexcept.h"
#include "py/runtime.h"

namespace {

// gzip header flag bits.
enum : byte { GZ_FHCRC = 0x02, GZ_FEXTRA = 0x04, GZ_FNAME = 0x08, GZ_FCOMMENT = 0x10, GZ_FRESERVED = 0xe0 };
constexpr size_t GZIP_FIXED_HEADER = 10;
// The largest back-reference distance of DEFLATE is 32 KiB: the library keeps
// that much history, so every earlier output byte a stream can name is there.
constexpr int RAW_DEFLATE_WBITS = -15;
// Output bytes decoded per call of the library: few enough to stay in the
// processor's cache until the checksum reads them, many more than the 32 KiB
// of history the library copies out at the end of each call.
constexpr size_t DECODE_SLICE = 128 * 1024;
// The output buffer grows by at least an eighth of what it holds, within
// these two, so that a stream that goes on past every estimate still grows
// in few steps.
constexpr size_t DEST_GROW_MIN = 256;
constexpr size_t DEST_GROW_MAX = 256 * 1024;
// DEFLATE gives at most 258 bytes for a little over two bits of input.
constexpr double DEFLATE_MAX_RATIO = 1032;

size_t least_growth(size_t capacity) {
    size_t n = capacity / 8;
    return n < DEST_GROW_MIN ? DEST_GROW_MIN : n > DEST_GROW_MAX ? DEST_GROW_MAX : n;
}

// How much a full output buffer of [capacity] bytes should grow by, after
// [consumed] bytes of input gave those bytes and [left] bytes are left: what
// the input left gives at the ratio so far, half as much again (the ratio
// varies within a stream, and its start, without history to refer back to,
// compresses least), and at least least_growth.
size_t expected_growth(size_t capacity, size_t consumed, size_t left) {
    double ratio = consumed == 0 ? 0 : (double)capacity / (double)consumed;
    if (ratio > DEFLATE_MAX_RATIO) {
        ratio = DEFLATE_MAX_RATIO;
    }
    double expect = ratio * (double)left * 1.5;
    size_t least = least_growth(capacity);
    return expect > (double)least ? (expect < 0x1p40 ? (size_t)expect : (size_t)0x1p40) : least;
}

// The library allocates its state from the collected heap, so that a raise in
// the middle of a call leaves nothing but garbage behind.
voidpf decomp_zalloc(voidpf, uInt items, uInt size) {
    size_t n = (size_t)items * size;
    return m_malloc_maybe(n ? n : 1);
}
void decomp_zfree(voidpf, voidpf address) { m_free(address); }

// Adler-32 (RFC 1950) of [len] bytes at [p] continued from [adler], by the
// library's routine.
kr_uint_t adler32_update(kr_uint_t adler, const byte *p, size_t len) {
    return (kr_uint_t)adler32_z(adler, p, len);
}

size_t source_left(const decomp_t *d) { return (size_t)(d->source_end - d->source); }

// Reads the [n]-byte trailer field at the input position; false when the
// input ends first.
bool take_trailer(decomp_t *d, byte *out, size_t n) {
    if (source_left(d) < n) {
        return false;
    }
    for (size_t i = 0; i < n; i++) {
        out[i] = *d->source++;
    }
    return true;
}

int check_trailer(decomp_t *d) {
    byte t[8];
    if (d->framing == DECOMP_ZLIB) {
        if (!take_trailer(d, t, 4)) {
            return DECOMP_DATA_ERROR;
        }
        kr_uint_t adler = (kr_uint_t)t[0] << 24 | (kr_uint_t)t[1] << 16 | (kr_uint_t)t[2] << 8 | t[3];
        return adler == d->checksum ? DECOMP_DONE : DECOMP_CHKSUM_ERROR;
    }
    if (d->framing == DECOMP_GZIP) {
        // CRC-32 then the length modulo 2^32, both little-endian; the length is
        // read and not checked.
        if (!take_trailer(d, t, 8)) {
            return DECOMP_DATA_ERROR;
        }
        kr_uint_t crc = (kr_uint_t)t[3] << 24 | (kr_uint_t)t[2] << 16 | (kr_uint_t)t[1] << 8 | t[0];
        return crc == d->checksum ? DECOMP_DONE : DECOMP_CHKSUM_ERROR;
    }
    return DECOMP_DONE;
}

// Skips a zero-terminated gzip field; false when the input ends first.
bool skip_cstring(decomp_t *d) {
    while (d->source < d->source_end) {
        if (*d->source++ == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

void decomp_init(decomp_t *d, const byte *dict, size_t dict_len) {
    (void)dict;
    (void)dict_len;
    d->zs = z_stream{};
    d->zs.zalloc = decomp_zalloc;
    d->zs.zfree = decomp_zfree;
    d->framing = DECOMP_RAW;
    d->checksum = 0;
    d->started = false;
}

int decomp_zlib_header(decomp_t *d) {
    d->framing = DECOMP_ZLIB;
    d->checksum = 1;  // Adler-32 of no data
    if (source_left(d) < 2) {
        return DECOMP_DATA_ERROR;
    }
    byte cmf = d->source[0], flg = d->source[1];
    d->source += 2;
    if (((kr_uint_t)cmf * 256 + flg) % 31 != 0 || (cmf & 0x0f) != 8 || (cmf >> 4) > 7 || (flg & 0x20)) {
        return DECOMP_DATA_ERROR;
    }
    return cmf >> 4;
}

int decomp_gzip_header(decomp_t *d) {
    d->framing = DECOMP_GZIP;
    d->checksum = 0;
    if (source_left(d) < GZIP_FIXED_HEADER) {
        return DECOMP_DATA_ERROR;
    }
    const byte *h = d->source;
    if (h[0] != 0x1f || h[1] != 0x8b || h[2] != 8 || (h[3] & GZ_FRESERVED)) {
        return DECOMP_DATA_ERROR;
    }
    byte flg = h[3];
    d->source += GZIP_FIXED_HEADER;  // MTIME, XFL and OS skipped
    if (flg & GZ_FEXTRA) {
        if (source_left(d) < 2) {
            return DECOMP_DATA_ERROR;
        }
        size_t xlen = (size_t)d->source[0] | (size_t)d->source[1] << 8;
        d->source += 2;
        if (source_left(d) < xlen) {
            return DECOMP_DATA_ERROR;
        }
        d->source += xlen;
    }
    if ((flg & GZ_FNAME) && !skip_cstring(d)) {
        return DECOMP_DATA_ERROR;
    }
    if ((flg & GZ_FCOMMENT) && !skip_cstring(d)) {
        return DECOMP_DATA_ERROR;
    }
    if (flg & GZ_FHCRC) {
        if (source_left(d) < 2) {
            return DECOMP_DATA_ERROR;
        }
        d->source += 2;  // header CRC not checked
    }
    return 0;
}

int decomp_decode(decomp_t *d) {
    if (!d->started) {
        int r = inflateInit2(&d->zs, RAW_DEFLATE_WBITS);
        if (r == Z_MEM_ERROR) {
            m_malloc_fail(sizeof(z_stream));
        }
        if (r != Z_OK) {
            return DECOMP_DATA_ERROR;
        }
        d->started = true;
    }
    // The output window is decoded a slice at a time, so that the checksum
    // reads each slice while it is still in the processor's cache.
    int r;
    do {
        size_t room = (size_t)(d->dest_limit - d->dest);
        // Buffers of the board are below 4 GiB, so the library's 32-bit counts hold them.
        d->zs.next_in = (Bytef *)d->source;
        d->zs.avail_in = (uInt)source_left(d);
        d->zs.next_out = d->dest;
        d->zs.avail_out = (uInt)(room < DECODE_SLICE ? room : DECODE_SLICE);
        r = inflate(&d->zs, Z_NO_FLUSH);
        byte *produced_end = d->zs.next_out;
        size_t produced = (size_t)(produced_end - d->dest);
        if (d->framing == DECOMP_ZLIB) {
            d->checksum = adler32_update(d->checksum, d->dest, produced);
        } else if (d->framing == DECOMP_GZIP) {
            d->checksum = (kr_uint_t)crc32(d->checksum, d->dest, (uInt)produced);
        }
        d->dest = produced_end;
        d->source = d->zs.next_in;
    } while (r == Z_OK && d->zs.avail_out == 0 && d->dest < d->dest_limit);
    switch (r) {
        case Z_STREAM_END:
            inflateEnd(&d->zs);
            d->started = false;
            return check_trailer(d);
        case Z_OK:
        case Z_BUF_ERROR:
            if (d->dest == d->dest_limit) {
                return DECOMP_MORE_ROOM;
            }
            // The input ended inside the stream.
            return DECOMP_DATA_ERROR;
        case Z_MEM_ERROR:
            m_malloc_fail(sizeof(z_stream));
        default:
            return DECOMP_DATA_ERROR;
    }
}

kr_uint_t common_hal_zlib_crc32_update(const byte *buf, size_t len, kr_uint_t reg) {
    // The library's crc32 presets and complements; undo both around it.
    uLong crc = ~reg & 0xffffffffu;
    while (len > 0) {
        uInt n = len > 0x40000000u ? 0x40000000u : (uInt)len;
        crc = crc32(crc, buf, n);
        buf += n;
        len -= n;
    }
    return ~(kr_uint_t)crc;
}

kr_obj_t common_hal_zlib_decompress(kr_obj_t data, kr_int_t wbits) {
    kr_buffer_info_t bufinfo;
    kr_get_buffer_raise(data, &bufinfo, KR_BUF_READ);
    decomp_t *d = (decomp_t *)m_malloc(sizeof(decomp_t));
    decomp_init(d, nullptr, 0);
    size_t capacity = (bufinfo.len + 15) & ~(size_t)15;
    if (capacity == 0) {
        capacity = 16;
    }
    byte *buf = (byte *)m_malloc_unzeroed_without_collect(capacity);
    d->dest_start = d->dest = buf;
    d->dest_limit = buf + capacity;
    d->source = (const byte *)bufinfo.buf;
    d->source_end = d->source + bufinfo.len;
    int st = 0;
    if (wbits > 15) {
        st = decomp_gzip_header(d);
    } else if (wbits >= 0) {
        st = decomp_zlib_header(d);
    }
    if (st < 0) {
        kr_raise_type_arg(&kr_type_ValueError, KR_OBJ_NEW_SMALL_INT(st));
    }
    // The output is decoded into one buffer, so the result needs no copy.
    // Its bytes are written by the decoder before anything reads them, so
    // neither the buffer nor its growth is zeroed. It grows by what the rest
    // of the input should give at the ratio so far: in place over the free
    // blocks after it as far as they reach, else by a move to a block at
    // least twice its size (so the bytes moved stay fewer than the output),
    // or just twice its size when the heap has no room for the estimate.
    const byte *input = d->source_end - bufinfo.len;
    for (;;) {
        st = decomp_decode(d);
        if (st < 0) {
            kr_raise_type_arg(&kr_type_ValueError, KR_OBJ_NEW_SMALL_INT(st));
        }
        if (st == DECOMP_DONE) {
            break;
        }
        size_t step = expected_growth(capacity, (size_t)(d->source - input), source_left(d));
        size_t grown = gc_grow_in_place_unzeroed(buf, capacity + least_growth(capacity), capacity + step);
        if (grown != 0) {
            step = grown - capacity;
        } else {
            step = step > capacity ? step : capacity;
            auto *moved = (byte *)gc_alloc(capacity + step, GC_ALLOC_DO_NOT_COLLECT | GC_ALLOC_UNZEROED);
            if (moved == nullptr) {
                step = capacity < DEST_GROW_MIN ? DEST_GROW_MIN : capacity;
                moved = (byte *)m_malloc_unzeroed_without_collect(capacity + step);
            }
            std::memcpy(moved, buf, capacity);
            m_free(buf);
            buf = moved;
        }
        d->dest_start = buf;
        d->dest = buf + capacity;
        capacity += step;
        d->dest_limit = buf + capacity;
    }
    size_t produced = (size_t)(d->dest - buf);
    m_free(d);
    buf = (byte *)m_realloc(buf, produced);
    return kr_obj_new_bytearray_by_ref(produced, buf);
}
