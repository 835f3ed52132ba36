# FramebufferDisplay's Python face over _gfxtest's memory framebuffers: the
# constructor's checks in order, the registry slot and its errors, the
# protocol defaults, rotation (width and height follow the transposition),
# brightness, root_group, fill_row, show and the primary display.
import displayio, framebufferio, supervisor, _gfxtest
from gfxcheck import attempt

FD = framebufferio.FramebufferDisplay
fb = _gfxtest.MemoryFramebuffer(40, 30)
attempt("int", FD, 5)
attempt("int rotation 45", FD, 5, rotation=45)
attempt("positional rotation", FD, fb, 90)
# A failure after the slot was taken leaves it taken until the release.
for label, bad in (("depth 0", _gfxtest.MemoryFramebuffer(8, 8, 0, length=64)),
                   ("depth 33", _gfxtest.MemoryFramebuffer(8, 8, 33, length=512)),
                   ("fps 0", _gfxtest.MemoryFramebuffer(8, 8, native_frames_per_second=65536))):
    attempt(label, FD, bad)
    attempt("  slot", FD, fb)
    displayio.release_displays()
# Required length: offset + stride x (height - 1) + width x depth / 8.
attempt("one byte short", FD, _gfxtest.MemoryFramebuffer(40, 30, first_pixel_offset=2, length=2 + 80 * 30 - 1))
displayio.release_displays()
d = FD(_gfxtest.MemoryFramebuffer(40, 30, first_pixel_offset=2, length=2 + 80 * 30), auto_refresh=False)
print("exact length", d.width, d.height, d.rotation, d.auto_refresh)
attempt("second display", FD, fb)
displayio.release_displays()
print("released prints as", d, type(d).__name__)
d2 = FD(fb, rotation=-90)
print("same slot", d2 is d, "rotation", d2.rotation, d2.width, d2.height, d2.framebuffer is fb)
print("root is splash", d2.root_group is displayio.FERROLITE_TERMINAL)
displayio.release_displays()
print("framebuffer deinitialised with its display:", type(fb).__name__)

# A framebuffer of a class derived from a native one: the display draws into
# the instance's native part, which its framebuffer property returns; a native
# part not built yet (an instance from object.__new__) is refused.
class Derived(_gfxtest.MemoryFramebuffer):
    pass


class Unbuilt(_gfxtest.MemoryFramebuffer):
    def __new__(cls):
        return object.__new__(cls)

    def __init__(self):
        pass


derived = Derived(8, 4)
d = FD(derived, auto_refresh=False)
g = displayio.Group()
g.append(_gfxtest.Shape(0, 0, 8, 4, 0xFFFFFF))
d.root_group = g
print("derived", d.width, d.height, d.refresh(), type(d.framebuffer).__name__, d.framebuffer is derived,
      sum(1 for b in d.framebuffer.frame() if b))
displayio.release_displays()
attempt("native part not built", FD, Unbuilt())
displayio.release_displays()

# The five required slots only: depth 16, not adjustable.
m = _gfxtest.MinimalFramebuffer(6, 4)
d = FD(m)
print("minimal", d.width, d.height, d.auto_refresh)
attempt("brightness get", lambda: d.brightness)
for v in (0.5, 1.5, -0.1):
    attempt("brightness set %r" % v, setattr, d, "brightness", v)
displayio.release_displays()

fb = _gfxtest.MemoryFramebuffer(40, 30)
d = FD(fb, auto_refresh=False)
d.brightness = 0.25
print("brightness", d.brightness, fb.brightness)
# Width and height are exchanged exactly when the transposition changes.
for r in (90, 270, 180, 45, 450, -90, 0, 360):
    d.rotation = r
    print("rotation", r, "->", d.rotation, d.width, d.height)
attempt("rotation str", setattr, d, "rotation", "x")

g = displayio.Group()
d.root_group = g
print("root set", d.root_group is g)
d.root_group = g
outer = displayio.Group()
inner = displayio.Group()
outer.append(inner)
attempt("member as root", setattr, d, "root_group", inner)
print("root kept", d.root_group is g)
attempt("not a group", setattr, d, "root_group", 5)
d.root_group = None
print("root none", d.root_group)
attempt("show", d.show, g)
attempt("show no arg", d.show)
attempt("foreign receiver", FD.refresh, 5)

# fill_row: 16-bit rows of the current picture, buffer returned as given.
g = displayio.Group()
g.append(_gfxtest.Shape(1, 0, 3, 2, 0xFF0000))
d.rotation = 0
d.root_group = g
row = bytearray(80)
r = d.fill_row(1, row)
print("fill_row", r is row, row[:10].hex())
attempt("fill_row bytes", d.fill_row, 0, b"x" * 80)
import array
attempt("fill_row array", d.fill_row, 0, array.array("B", bytes(80)))
print("fill_row memoryview", d.fill_row(0, memoryview(row)) is not None)
attempt("fill_row small", d.fill_row, 0, bytearray(79))
displayio.release_displays()
d = FD(_gfxtest.MemoryFramebuffer(5, 4))
print("width 5 needs 12", d.fill_row(0, bytearray(12)) is not None)
attempt("width 5 with 10", d.fill_row, 0, bytearray(10))
displayio.release_displays()
d = FD(_gfxtest.MemoryFramebuffer(16, 4, 1, pixels_in_byte_share_row=True))
attempt("fill_row depth 1", d.fill_row, 0, bytearray(100))

# The primary display: a display in the slot, None, or a TypeError.
print("primary", supervisor.runtime.display)
supervisor.runtime.display = d
print("primary set", supervisor.runtime.display is d)
attempt("primary int", setattr, supervisor.runtime, "display", 5)
print("primary kept", supervisor.runtime.display is d)
supervisor.runtime.display = None
print("primary cleared", supervisor.runtime.display)
supervisor.runtime.display = d
displayio.release_displays()
print("after release", supervisor.runtime.display)
attempt("released display", setattr, supervisor.runtime, "display", d)
print(framebufferio.__name__, displayio.release_displays(), type(displayio.FERROLITE_TERMINAL).__name__)
attempt("splash read-only", displayio.FERROLITE_TERMINAL.append, displayio.Group())
