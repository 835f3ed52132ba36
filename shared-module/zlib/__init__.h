// zlib: decompression of zlib, gzip and raw DEFLATE data, and the CRC-32
// update that binascii shares. The DEFLATE decoding itself is the system's
// zlib library; this layer owns the framing (headers, trailers, checksums).
#pragma once

#include <zlib.h>

#include "py/obj.h"
#include "py/unicode.h"

// Statuses of the decompressor operations; the negative ones reach Python as
// the argument of ValueError.
enum : int {
    DECOMP_DONE = 1,        // final block ended, trailer (if any) matched
    DECOMP_MORE_ROOM = 0,   // output window full; call again with more room
    DECOMP_DATA_ERROR = -3, // bad header, bad or truncated data
    DECOMP_CHKSUM_ERROR = -4,
};

// The decompressor state record: input window, output window and the library's
// raw-DEFLATE stream. Lives in the collected heap for one call.
struct decomp_t {
    z_stream zs;
    const byte *source;      // next unread input byte
    const byte *source_end;  // one past the last input byte
    byte *dest_start;        // first byte of the output chunk being filled
    byte *dest;              // next output byte
    byte *dest_limit;        // one past the room given
    kr_uint_t checksum;      // Adler-32 (zlib) or CRC-32 (gzip) of the output so far
    uint8_t framing;         // DECOMP_RAW, DECOMP_ZLIB or DECOMP_GZIP
    bool started;            // the library stream is initialised
};

enum : uint8_t { DECOMP_RAW = 0, DECOMP_ZLIB = 1, DECOMP_GZIP = 2 };

// Resets [d] (no block begun, no bits held); dictionaries are not supported,
// [dict] must be null.
void decomp_init(decomp_t *d, const byte *dict, size_t dict_len);
// Consume a zlib (RFC 1950) or gzip (RFC 1952) header from the input window:
// the window-size code (zlib) or 0, or DECOMP_DATA_ERROR.
int decomp_zlib_header(decomp_t *d);
int decomp_gzip_header(decomp_t *d);
// Decodes into the output window; at the end of the final block reads and
// checks the framing's trailer. Returns one of the statuses above.
int decomp_decode(decomp_t *d);
// The standard CRC-32 register update (reflected 0xEDB88320) without preset or
// final complement: callers supply both.
kr_uint_t common_hal_zlib_crc32_update(const byte *buf, size_t len, kr_uint_t reg);

// zlib.decompress: the decoded bytes as a bytearray; ValueError(status) on a
// negative status. [wbits] > 15 gzip, 0..15 zlib, < 0 raw.
kr_obj_t common_hal_zlib_decompress(kr_obj_t data, kr_int_t wbits);
