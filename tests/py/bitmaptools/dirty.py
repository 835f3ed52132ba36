# Read-only bitmaps and dirty rectangles over every operation: what raises
# "Read-only" (and that nothing changed then), which rectangle each marks; and
# a boundary fill stopped by a pending KeyboardInterrupt.
import array
import io
import bitmaptools as bt
import displayio
import _gfxtest

Bitmap = displayio.Bitmap
CS = displayio.Colorspace


def snapshot(b):
    return bytes(memoryview(b))


src8 = Bitmap(4, 4, 256)
src8.fill(1)
src16 = Bitmap(4, 4, 65536)
# (label, depth, operation on the bitmap)
CASES = (
    ("blit", 8, lambda b: bt.blit(b, src8, 2, 1, 0, 0, 3, 2)),
    ("blit all skipped", 8, lambda b: bt.blit(b, src8, 0, 0, skip_source_index=1)),
    ("fill_region", 8, lambda b: bt.fill_region(b, 1, 2, 3, 4, 7)),
    ("fill_region empty", 8, lambda b: bt.fill_region(b, 2, 2, 2, 4, 7)),
    ("draw_line", 8, lambda b: bt.draw_line(b, 5, 1, -3, 3, 7)),
    ("draw_line outside", 8, lambda b: bt.draw_line(b, -5, -1, -3, -3, 7)),
    ("draw_polygon", 8, lambda b: bt.draw_polygon(b, b"\x01\x03\x02", b"\x01\x01\x04", 7)),
    ("draw_polygon outside", 8, lambda b: bt.draw_polygon(b, b"\xf0\xf1", b"\x01\x01", 7)),
    ("draw_circle", 8, lambda b: bt.draw_circle(b, 1, 1, 2, 7)),
    # The read-only bitmap holds no 0 but has a 1 (its first byte).
    ("replace_color 0", 8, lambda b: bt.replace_color(b, 0, 7)),
    ("replace_color 1", 8, lambda b: bt.replace_color(b, 1, 7)),
    ("boundary_fill", 8, lambda b: bt.boundary_fill(b, 0, 0, 7)),
    ("boundary_fill equal", 8, lambda b: bt.boundary_fill(b, 0, 0, 7, 7)),
    ("boundary_fill start not replaced", 8, lambda b: bt.boundary_fill(b, 1, 1, 7, 3)),
    ("rotozoom", 8, lambda b: bt.rotozoom(b, src8, angle=0.3)),
    ("alphablend", 8, lambda b: bt.alphablend(b, src8, src8, CS.L8)),
    ("dither", 16, lambda b: bt.dither(b, src16, CS.RGB565)),
    ("arrayblit", 8, lambda b: bt.arrayblit(b, bytes(4), 1, 1, 3, 3)),
    ("arrayblit all skipped", 8, lambda b: bt.arrayblit(b, bytes(4), 1, 1, 3, 3, skip_index=0)),
    ("readinto", 8, lambda b: bt.readinto(b, io.BytesIO(bytes(16)), 8)),
)
for label, bits, op in CASES:
    b = Bitmap(4, 4, 1 << bits)
    _gfxtest.dirty_area(b)
    op(b)
    r = _gfxtest.readonly_bitmap(4, 4, bits)
    before = snapshot(r)
    try:
        op(r)
        outcome = "no error"
    except RuntimeError as e:
        outcome = "RuntimeError %s" % e
    print(label, _gfxtest.dirty_area(b), outcome, snapshot(r) == before)

# A deinitialised bitmap has no pixels: every operation on it returns and
# writes nothing.
for label, bits, op in CASES:
    d = Bitmap(4, 4, 1 << bits)
    d.deinit()
    try:
        op(d)
        outcome = "no error"
    except Exception as e:
        outcome = "%s %s" % (type(e).__name__, e)
    print(label, "deinitialised:", outcome)

# A large fill stopped by a Ctrl-C after about 1000 background passes: part
# of the region holds the fill value, nothing is marked, the interrupt arrives.
b = Bitmap(200, 200, 2)
_gfxtest.dirty_area(b)
_gfxtest.interrupt_after(1000)
try:
    bt.boundary_fill(b, 100, 100, 1)
    print("not interrupted")
except KeyboardInterrupt:
    print("KeyboardInterrupt")
filled = sum(b[i] for i in range(200 * 200))
print(900 < filled < 1100, _gfxtest.dirty_area(b))
