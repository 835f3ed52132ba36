# Framing rules of zlib.decompress: gzip headers with optional fields, zlib
# header checks, trailers and checksums, and the errors for bad input.
import binascii, struct, zlib

PLAIN = b"hello hello hello world"
RAW = b'\xcbH\xcd\xc9\xc9W\xc8@"\xcb\xf3\x8brR\x00'
ZLIB = b"x\x9c" + RAW + b"h}\x08\xc5"
TRAILER = struct.pack("<II", binascii.crc32(PLAIN), len(PLAIN))


def gzip(flags, fields=b"", trailer=TRAILER, method=8):
    return b"\x1f\x8b" + bytes([method, flags]) + b"\x00" * 6 + fields + RAW + trailer


def attempt(data, *args):
    try:
        out = zlib.decompress(data, *args)
        print(type(out).__name__, bytes(out))
    except Exception as e:
        print(type(e).__name__, e.args)


# Optional gzip fields: FEXTRA, FNAME, FCOMMENT, FHCRC (CRC not checked), all together.
for flags, fields in ((0, b""), (4, b"\x03\x00abc"), (8, b"name.txt\x00"), (16, b"a comment\x00"),
                      (2, b"\xde\xad"), (30, b"\x01\x00x" + b"n\x00" + b"c\x00" + b"\x00\x00")):
    attempt(gzip(flags, fields), 31)
for wbits in (16, 47):
    attempt(gzip(0), wbits)
attempt(gzip(0), 15)                                  # a gzip member is not a zlib stream
attempt(gzip(0x20), 31)                               # reserved flag bit
attempt(gzip(0, method=7), 31)
attempt(gzip(4, b"\x09\x00ab"), 31)                   # extra field longer than the input left
attempt(gzip(8, b"no terminator"), 31)
attempt(gzip(0, trailer=TRAILER[:4] + b"\x00\x00\x00\x00"), 31)   # length not checked
attempt(gzip(0, trailer=b"\x00" + TRAILER[1:]), 31)              # CRC checked
attempt(gzip(0, trailer=TRAILER[:6]), 31)                        # trailer cut short
attempt(gzip(0) + gzip(0), 31)                        # only the first member

# zlib framing: any wbits 0-15, header checks, Adler-32 trailer.
for wbits in (0, 9, 15):
    attempt(ZLIB, wbits)
attempt(ZLIB)
attempt(ZLIB + b"trailing bytes")
attempt(b"x\x9d" + ZLIB[2:])                          # not a multiple of 31
attempt(b"\x78\xbb" + ZLIB[2:])                       # FDICT set
attempt(b"\x87\x9c" + ZLIB[2:])                       # window code above 7 (CM 7)
attempt(b"\x88\x98" + ZLIB[2:])                       # window code 8
attempt(ZLIB[:-1] + bytes([ZLIB[-1] ^ 1]))            # Adler-32 mismatch
attempt(ZLIB[:-4])                                    # no trailer
attempt(ZLIB[:10])                                    # data cut short

# Raw DEFLATE: no header, no checksum.
attempt(RAW, -15)
attempt(RAW, -9, "ignored")
attempt(b"\x03\x00", -15)
attempt(b"\x07\x00", -15)                             # reserved block type
attempt(b"\x01\x05\x00\xfa\xffhel", -15)              # stored block, length and complement disagree
attempt(b"\x01\x05\x00\xfa\xffhe", -15)               # stored block cut short
attempt(b"\x03\x02\x00", -15)                         # back-reference before the first byte
for wbits in (-15, 0, 31):
    attempt(b"", wbits)
attempt(RAW, 2 ** 40 - 15)                            # big wbits: low 32 bits count
out = zlib.decompress(ZLIB)
out[0] = ord("j")
print(out)
for bad in ((1,), (RAW, "x")):
    attempt(*bad)
try:
    zlib.decompress(ZLIB, wbits=0)
except TypeError as e:
    print("TypeError", e)
