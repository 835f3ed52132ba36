# FramebufferDisplay's refresh pass over _gfxtest.MemoryFramebuffer: the
# pieces each area is drawn in (seen by a recording shape), the rows marked in
# each swapbuffers mask, the bytes written, and the bounds kept when the
# framebuffer shrinks, loses its buffer or is deinitialised.
import displayio, framebufferio, _gfxtest
from gfxcheck import attempt

FD = framebufferio.FramebufferDisplay


def mask_rows(mask):
    return [y for y in range(len(mask) * 8) if mask[y // 8] >> (y % 8) & 1]


def spans(rows):
    out = []
    for y in rows:
        if out and out[-1][1] == y:
            out[-1][1] = y + 1
        else:
            out.append([y, y + 1])
    return [tuple(s) for s in out]


def full_pass(label, w, h, depth, rotation, **kw):
    """A full refresh of a display covered by one recording shape."""
    if depth < 8:
        kw.update(grayscale=True, bytes_per_cell=1)
    fb = _gfxtest.MemoryFramebuffer(w, h, depth, **kw)
    d = FD(fb, rotation=rotation, auto_refresh=False)
    g = displayio.Group()
    s = _gfxtest.Shape(0, 0, d.width, d.height, 0xFFFFFF)
    g.append(s)
    d.root_group = g
    s.fills = []
    print(label, d.refresh(), "pieces", len(s.fills), "first", s.fills[:3], "sizes",
          sorted(set((a[2] - a[0], a[3] - a[1]) for a in s.fills)))
    print("  masks", len(fb.masks), spans(mask_rows(fb.masks[-1])), "frame bytes set",
          sum(1 for b in fb.frame() if b), "guard", fb.guard_ok())
    displayio.release_displays()


# The worked table: bands, tiles at a quarter turn, column-packed bands.
full_pass("400x240 d1 row r0", 400, 240, 1, 0, pixels_in_byte_share_row=True)
full_pass("400x240 d1 row r90", 400, 240, 1, 90, pixels_in_byte_share_row=True)
full_pass("320x240 d16 r0", 320, 240, 16, 0)
full_pass("320x240 d16 r90", 320, 240, 16, 90)
full_pass("128x64 d1 col r0", 128, 64, 1, 0)
# Wider than 512 column-packed pixels: bands of one byte's rows.
full_pass("600x20 d1 col r0", 600, 20, 1, 0)
full_pass("40x30 d32 r270", 40, 30, 32, 270)

# Partial updates: only the rows an area covers are marked and written.
fb = _gfxtest.MemoryFramebuffer(32, 24)
d = FD(fb, auto_refresh=False)
g = displayio.Group()
s = _gfxtest.Shape(2, 5, 10, 10, 0x00FF00)
g.append(s)
d.root_group = g
d.refresh()
print("full", spans(mask_rows(fb.masks[-1])))
s.fills = []
print("nothing changed", d.refresh(), len(fb.masks), s.fills)
s.y = 14
d.refresh()
print("moved", spans(mask_rows(fb.masks[-1])), "pieces", s.fills)
green = fb.frame()[(15 * 32 + 3) * 2:(15 * 32 + 3) * 2 + 2].hex()
gone = fb.frame()[(6 * 32 + 3) * 2:(6 * 32 + 3) * 2 + 2].hex()
print("pixels", green, gone)
# A quarter turn marks native rows: logical x 3..5 is native rows 3..5 at 270.
d.rotation = 270
d.refresh()
s.fills = []
s.x = 3
s.y = 0
s.fills = []
d.refresh()
print("r270 moved", spans(mask_rows(fb.masks[-1])), "mask bytes", len(fb.masks[-1]))
# No root group and a full refresh: every row written as zero and marked.
d.root_group = None
d.refresh()
print("no root", spans(mask_rows(fb.masks[-1])), any(fb.frame()))
n = len(fb.masks)
d.refresh()
print("no areas: no swap", len(fb.masks) == n)
displayio.release_displays()

# No buffer: no pass at all, the areas stay dirty for later.
fb = _gfxtest.MemoryFramebuffer(16, 8)
d = FD(fb, auto_refresh=False)
g = displayio.Group()
g.append(_gfxtest.Shape(0, 0, 2, 2, 0xFFFFFF))
d.root_group = g
fb.no_buffer = True
print("no buffer", d.refresh(), len(fb.masks))
fb.no_buffer = False
print("buffer back", d.refresh(), len(fb.masks), spans(mask_rows(fb.masks[-1])))
displayio.release_displays()

# Bounds: a 250-pixel 1-bit row widened to 256 by the clip, over rows of 31
# bytes (its width's bytes rounded down, as the display's own stride is), a
# buffer that shrinks after construction, a framebuffer deinitialised under
# the display.
fb = _gfxtest.MemoryFramebuffer(250, 12, 1, pixels_in_byte_share_row=True, grayscale=True, bytes_per_cell=1,
                                row_stride=31)
d = FD(fb, auto_refresh=False)
g = displayio.Group()
g.append(_gfxtest.Shape(0, 0, 250, 12, 0xFFFFFF))
g.append(_gfxtest.Shape(0, 0, 1, 12, 0x000000))
d.root_group = g
d.refresh()
print("250 wide", fb.guard_ok(), [fb.frame()[31 * y:31 * y + 2].hex() for y in range(12)] == ["feff"] * 12,
      fb.frame()[31 * 11 + 30])
displayio.release_displays()
fb = _gfxtest.MemoryFramebuffer(20, 20)
d = FD(fb, auto_refresh=False)
fb.shrink(20 * 2 * 7 + 5)
d.refresh()
print("shrunk", fb.guard_ok(), spans(mask_rows(fb.masks[-1])))
masks = fb.masks
fb.deinit()
n = len(masks)
print("deinitialised", d.refresh(), len(masks) == n, type(fb).__name__)
d.root_group = displayio.Group()
print("  nothing drawn", d.refresh(), len(masks) == n)
displayio.release_displays()
# Column-packed height not a multiple of 8: rows past the panel are neither
# marked nor written.
fb = _gfxtest.MemoryFramebuffer(8, 10, 1, row_stride=1)
d = FD(fb, auto_refresh=False)
d.refresh()
print("height 10", fb.guard_ok(), len(fb.masks[-1]), spans(mask_rows(fb.masks[-1])))
displayio.release_displays()
