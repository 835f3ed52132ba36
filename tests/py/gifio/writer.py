# gifio.GifWriter: the byte-exact smallest file, sub-block runs, delays, the
# dither cell, both colour orders, the checks of construction and add_frame
# in their order, closing once, and a failed construction writing nothing.
import sys
import gc
import io
import displayio
import gifio
from gfxcheck import attempt

CS = displayio.Colorspace


def written(w, h, cs, frames, **kw):
    f = io.BytesIO()
    g = gifio.GifWriter(f, w, h, cs, **kw)
    for data, delay in frames:
        if delay is None:
            g.add_frame(data)
        else:
            g.add_frame(data, delay)
    g.deinit()
    return f.getvalue()


def frame_codes(data, w, h):
    """The pixel codes of the one frame of a file written with loop=False."""
    pos = 397
    if data[pos] == 0x21:
        pos += 8
    pos += 11
    codes, blocks = [], []
    while data[pos]:
        n = data[pos]
        blocks.append(n)
        codes += list(data[pos + 1:pos + 1 + n])
        pos += n + 1
    return blocks, [c for c in codes if c < 128], data[pos + 1:]


print("--- smallest file")
data = written(2, 1, CS.L8, [(bytes([0x00, 0xFF]), 0)], loop=False)
print(data[:13].hex(), len(data))
print(data[13:19].hex(), data[394:397].hex(), all(data[13 + 3 * i] == (2 * i if i < 64 else 2 * i + 1)
                                                  for i in range(128)))
print(data[397:].hex())

print("--- runs")
for n in (125, 126, 127, 252, 253):
    blocks, codes, tail = frame_codes(written(n, 1, CS.L8, [(bytes(range(n)), 0)], loop=False), n, 1)
    print(n, blocks, codes == [v >> 1 for v in range(n)], tail.hex())

print("--- delays")
for delay in (None, 0, 0.001, 0.1, 1, 655):
    data = written(1, 1, CS.L8, [(b"\x00", delay)], loop=False)
    print(delay, data[397:405].hex() if data[397] == 0x21 else "none")
g = gifio.GifWriter(io.BytesIO(), 1, 1, CS.L8)
for label, args in (
    ("655.01", (b"\x00", 655.01)), ("negative", (b"\x00", -1)), ("None", (b"\x00", None)),
    ("nan", (b"\x00", float("nan"))), ("str", (b"\x00", "1")), ("not a buffer", (5, 0)),
    ("short buffer", (b"", 0)), ("no bitmap", ()),
):
    attempt(label, g.add_frame, *args)

print("--- colours")
white = bytes([0xFF, 0xFF]) * 16
print("dither", frame_codes(written(4, 4, CS.RGB565, [(white, 0)], loop=False, dither=True), 4, 4)[1])
print("plain", frame_codes(written(4, 4, CS.RGB565, [(white, 0)], loop=False), 4, 4)[1][:2])
for cs, value in ((CS.RGB565_SWAPPED, 0x00F8), (CS.BGR565, 0x001F), (CS.BGR565, 0x07E0), (CS.RGB565, 0x07E0)):
    data = written(1, 1, cs, [(value.to_bytes(2, sys.byteorder), 0)], loop=False)
    code = frame_codes(data, 1, 1)[1][0]
    print(cs, hex(value), code, data[13 + 3 * code:16 + 3 * code].hex())

print("--- sizes")
data = written(0, 5, CS.L8, [(b"\x00", 0)], loop=False)
print(data[397:].hex())
print(len(written(3, 2, CS.RGB565, [], loop=True)), written(3, 2, CS.RGB565, [])[397:].hex())
for label, args in (
    ("width 65536", (io.BytesIO(), 65536, 1, CS.L8)),
    ("height -1", (io.BytesIO(), 1, -1, CS.L8)),
    ("colorspace int", (io.BytesIO(), 1, 1, 1)),
    ("RGB888", (io.BytesIO(), 1, 1, CS.RGB888)),
    ("RGB555", (io.BytesIO(), 1, 1, CS.RGB555)),
    ("not a stream", (5, 1, 1, CS.L8)),
    ("text stream", (io.StringIO(), 1, 1, CS.L8)),
):
    attempt(label, gifio.GifWriter, *args)

print("--- closing")
f = io.BytesIO()
g = gifio.GifWriter(f, 1, 1, CS.L8, loop=False)
g.deinit()
g.deinit()
print(f.getvalue()[397:].hex())
attempt("add after deinit", g.add_frame, b"\x00")
f = io.BytesIO()
with gifio.GifWriter(f, 1, 1, CS.L8, loop=False) as g:
    g.add_frame(b"\x80", 0)
print(f.getvalue()[397:].hex(), f.write(b"!"))
f = io.BytesIO()
attempt("failed construction", gifio.GifWriter, f, 1, 1, CS.RGB888)
gc.collect()
print(len(f.getvalue()))
