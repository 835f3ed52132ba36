"""Bitmap packing against an independent packer: values written through
displayio.Bitmap must give exactly the rows a Python packer makes (MSB-first
sub-byte values, rows padded to 32-bit words), 1-bit rows must equal PIL's
mode "1" bytes, and reads of a read-only bitmap over known bytes must unpack
as the packer says, at every depth including 32 bits."""
import argparse
import random
import struct
import sys

from PIL import Image

from refrun import report, run_lines


def stride_words(width, bits):
    return (width * bits + 31) // 32


def pack(width, height, bits, values):
    """Bytes of a bitmap holding values[y][x], in this system's layout."""
    row_bytes = stride_words(width, bits) * 4
    out = bytearray(row_bytes * height)
    for y in range(height):
        base = y * row_bytes
        for x in range(width):
            v = values[y][x]
            if bits < 8:
                per = 8 // bits
                shift = bits * (per - 1 - x % per)
                out[base + x // per] |= v << shift
            else:
                n = bits // 8
                out[base + x * n:base + x * n + n] = v.to_bytes(n, sys.byteorder)
    return bytes(out)


def unpack(width, height, bits, data):
    row_bytes = stride_words(width, bits) * 4
    res = []
    for y in range(height):
        base = y * row_bytes
        for x in range(width):
            if bits < 8:
                per = 8 // bits
                shift = bits * (per - 1 - x % per)
                res.append((data[base + x // per] >> shift) & ((1 << bits) - 1))
            else:
                n = bits // 8
                res.append(int.from_bytes(data[base + x * n:base + x * n + n], sys.byteorder))
    return res


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    a = ap.parse_args()
    rng = random.Random(37)
    counts = {1: 2, 2: 4, 4: 16, 8: 256, 16: 65536}
    cases = []
    for bits in (1, 2, 4, 8, 16):
        for width, height in ((1, 1), (7, 3), (31, 2), (32, 2), (33, 3), (50, 4)):
            values = [[rng.randrange(1 << bits) for _ in range(width)] for _ in range(height)]
            cases.append((bits, width, height, values))
    lines = ["import displayio, _gfxtest"]
    for bits, width, height, values in cases:
        lines.append("b = displayio.Bitmap(%d, %d, %d)" % (width, height, counts[bits]))
        lines.append("for i, v in enumerate(%r): b[i] = v" % [v for row in values for v in row])
        lines.append("print(bytes(memoryview(b)).hex())")
    ro_cases = [(bits, w, h) for bits in (1, 2, 4, 8, 16, 32) for w, h in ((1, 1), (9, 2), (33, 3))]
    for bits, width, height in ro_cases:
        lines.append("r = _gfxtest.readonly_bitmap(%d, %d, %d)" % (width, height, bits))
        lines.append("print([r[x, y] for y in range(%d) for x in range(%d)])" % (height, width))
    out = run_lines(a.pyrun, lines)
    failures = []
    for (bits, width, height, values), line in zip(cases, out):
        expected = pack(width, height, bits, values)
        if line != expected.hex():
            failures.append("depth %d %dx%d: %s != %s" % (bits, width, height, line, expected.hex()))
        if bits == 1:
            img = Image.new("1", (width, height))
            img.putdata([255 * v for row in values for v in row])
            pil_rows = img.tobytes()
            pil_row = (width + 7) // 8
            ours = bytes.fromhex(line)
            ours_row = stride_words(width, 1) * 4
            for y in range(height):
                if ours[y * ours_row:y * ours_row + pil_row] != pil_rows[y * pil_row:(y + 1) * pil_row]:
                    failures.append("PIL mode 1 row %d of %dx%d differs" % (y, width, height))
    for (bits, width, height), line in zip(ro_cases, out[len(cases):]):
        size = stride_words(width, bits) * 4 * height
        data = bytes((i * 7 + 1) & 0xFF for i in range(size))
        if line != str(unpack(width, height, bits, data)):
            failures.append("read-only depth %d %dx%d: %s" % (bits, width, height, line))
    if len(out) != len(cases) + len(ro_cases):
        failures.append("expected %d lines, got %d" % (len(cases) + len(ro_cases), len(out)))
    return report("check_displayio_bitmap", failures)


if __name__ == "__main__":
    sys.exit(main())
