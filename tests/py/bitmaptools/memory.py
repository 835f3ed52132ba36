# Scratch memory of dither and readinto comes from the port heap (288 KB here,
# 128 KB of it the collected heap): when a call's scratch cannot be had it
# raises MemoryError before any pixel changes, and the next call that fits works.
import io
import bitmaptools as bt
import displayio
import _gfxtest

CS = displayio.Colorspace
src = displayio.Bitmap(30000, 1, 256)
src.fill(200)
dest = displayio.Bitmap(30000, 1, 65536)
dest.fill(7)
for label, f in (
    ("dither", lambda: bt.dither(dest, src, CS.L8)),
    ("readinto", lambda: bt.readinto(dest, io.BytesIO(bytes(60000)), 32, 4)),
):
    try:
        f()
        print(label, "no error")
    except MemoryError as e:
        print(label, "MemoryError", e.args)
    print(dest[0], dest[29999])
small_src = displayio.Bitmap(100, 2, 256)
small_src.fill(200)
small = displayio.Bitmap(100, 2, 2)
bt.dither(small, small_src, CS.L8)
bt.readinto(dest, io.BytesIO(bytes(range(256)) * 240), 16, 2)
print(small[0], dest[1])
