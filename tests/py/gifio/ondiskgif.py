# gifio.OnDiskGif on a FAT RAM disk: the accepted file objects, header and
# width checks, both pixel modes with their colour forms, transparency over
# the previous frame, the palette following each frame's table, clipping,
# interlacing, delays, looping, dirty marking, deinit, and a device that
# fails under the player.
import io
import os
import storage
import displayio
import gifio
import _gfxtest


def attempt(label, f, *args, **kw):
    try:
        r = f(*args, **kw)
        print(label, "->", r)
    except Exception as e:
        print(label, "->", type(e).__name__, e.args)


class RamDisk:
    def __init__(self, blocks):
        self.data = bytearray(blocks * 512)
        self.fail = False
        self.hook = None  # called once by the next read

    def readblocks(self, n, buf):
        if self.fail:
            raise OSError(5)
        hook, self.hook = self.hook, None
        if hook is not None:
            hook()
        buf[:] = self.data[n * 512:n * 512 + len(buf)]

    def writeblocks(self, n, buf):
        self.data[n * 512:n * 512 + len(buf)] = buf

    def ioctl(self, op, arg):
        if op == 4:
            return len(self.data) // 512
        if op == 5:
            return 512


dev = RamDisk(512)
storage.VfsFat.mkfs(dev)
os.mkdir("/ram")
storage.mount(storage.VfsFat(dev), "/ram")


def table_bytes(colours):
    """A colour table padded to a power of two; its size field."""
    n = 2
    while n < len(colours):
        n *= 2
    out = b"".join(bytes(c) for c in colours) + bytes(3 * (n - len(colours)))
    return out, {2: 0, 4: 1, 8: 2, 16: 3, 32: 4, 64: 5, 128: 6, 256: 7}[n]


def lzw7(indices):
    """Image data with 8-bit codes: a clear code before every 126 indices."""
    codes = bytearray()
    for i in range(0, len(indices), 126):
        codes.append(128)
        codes += bytes(indices[i:i + 126])
    codes.append(129)
    out = bytearray([7])
    for i in range(0, len(codes), 255):
        chunk = codes[i:i + 255]
        out.append(len(chunk))
        out += chunk
    out.append(0)
    return bytes(out)


def gif(w, h, frames, gtable=None):
    """frames: dicts with rect (x, y, w, h), px (row-major indices < 128) and
    optional table, transparent, delay (hundredths), interlace."""
    out = bytearray(b"GIF89a") + bytes([w & 255, w >> 8, h & 255, h >> 8])
    if gtable:
        t, size = table_bytes(gtable)
        out += bytes([0x80 | size, 0, 0]) + t
    else:
        out += bytes([0, 0, 0])
    for f in frames:
        if "delay" in f or "transparent" in f:
            d = f.get("delay", 0)
            tr = f.get("transparent")
            out += bytes([0x21, 0xF9, 4, 4 | (tr is not None), d & 255, d >> 8, tr or 0, 0])
        x, y, fw, fh = f["rect"]
        flags = 0x40 if f.get("interlace") else 0
        lt = b""
        if "table" in f:
            lt, size = table_bytes(f["table"])
            flags |= 0x80 | size
        out += bytes([0x2C, x & 255, x >> 8, y & 255, y >> 8, fw & 255, fw >> 8, fh & 255, fh >> 8, flags]) + lt
        px = f["px"]
        if f.get("interlace"):
            order = []
            for start, step in ((0, 8), (4, 8), (2, 4), (1, 2)):
                order += range(start, fh, step)
            px = [px[r * fw + c] for r in order for c in range(fw)]
        out += lzw7(px)
    return bytes(out + b";")


def put(name, data):
    with open("/ram/" + name, "wb") as f:
        f.write(data)
    return "/ram/" + name


def rows(bitmap):
    return [[bitmap[x, y] for x in range(bitmap.width)] for y in range(bitmap.height)]


def hexrows(bitmap):
    return [" ".join("%04x" % v for v in r) for r in rows(bitmap)]


RGB = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (0x12, 0x34, 0x56)]
basic = put("basic.gif", gif(4, 1, [{"rect": (0, 0, 4, 1), "px": [0, 1, 2, 3], "delay": 10}], RGB))

print("--- file objects")
attempt("BytesIO", gifio.OnDiskGif, io.BytesIO(open(basic, "rb").read()))
attempt("bytes path", gifio.OnDiskGif, basic.encode())
attempt("text file", gifio.OnDiskGif, open(basic, "r"))
attempt("int", gifio.OnDiskGif, 123)
attempt("missing", gifio.OnDiskGif, "/ram/none.gif")
attempt("positional use_palette", gifio.OnDiskGif, basic, True)
attempt("no file", gifio.OnDiskGif)
with open(basic, "rb") as f:
    g = gifio.OnDiskGif(f)
    print("open file", g.width, g.height, g.frame_count)

print("--- headers")
attempt("not a gif", gifio.OnDiskGif, put("text.gif", b"hello, this is not a picture"))
attempt("empty", gifio.OnDiskGif, put("empty.gif", b""))
attempt("cut header", gifio.OnDiskGif, put("cut.gif", open(basic, "rb").read()[:9]))
wide = {"rect": (0, 0, 1, 1), "px": [1]}
attempt("320 wide", lambda: gifio.OnDiskGif(put("w320.gif", gif(320, 2, [wide], RGB))).width)
attempt("321 wide", gifio.OnDiskGif, put("w321.gif", gif(321, 2, [wide], RGB)))
attempt("zero frames", lambda: (lambda g: (g.frame_count, g.duration, g.next_frame(), g.next_frame()))(
    gifio.OnDiskGif(put("none.gif", gif(3, 2, [], RGB)))))

print("--- modes and colours")
g = gifio.OnDiskGif(basic)
print(g.palette, g.bitmap.bits_per_value, g.width, g.height, type(g.frame_count).__name__)
print(g.next_frame(), hexrows(g.bitmap))
p = gifio.OnDiskGif(basic, use_palette=True)
print(len(p.palette), p.bitmap.bits_per_value, p.bitmap is p.bitmap)
p.next_frame()
print(rows(p.bitmap), ["%06x" % p.palette[i] for i in range(5)])

print("--- transparency and frame tables")
tr = put("tr.gif", gif(3, 1, [
    {"rect": (0, 0, 3, 1), "px": [0, 1, 2], "delay": 5},
    {"rect": (0, 0, 3, 1), "px": [3, 3, 0], "transparent": 3, "delay": 7},
    {"rect": (1, 0, 2, 1), "px": [1, 3], "table": [(9, 9, 9), (8, 8, 8), (7, 7, 7), (6, 6, 6)]},
], RGB))
g = gifio.OnDiskGif(tr)
p = gifio.OnDiskGif(tr, use_palette=True)
for i in range(4):
    d = g.next_frame()
    p.next_frame()
    print(d, hexrows(g.bitmap), rows(p.bitmap),
          ["%06x%s" % (p.palette[i], "t" if p.palette.is_transparent(i) else "") for i in range(4)])
print(g.frame_count, g.duration, g.min_delay, g.max_delay)

print("--- clipping and interlacing")
clip = put("clip.gif", gif(4, 3, [
    {"rect": (0, 0, 4, 3), "px": [0] * 12},
    {"rect": (2, 1, 3, 3), "px": [1, 2, 3, 2, 3, 1, 3, 1, 2]},
    {"rect": (5, 0, 2, 2), "px": [1] * 4},
    {"rect": (0, 9, 2, 2), "px": [1] * 4},
    {"rect": (0, 0, 1, 11), "px": [1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3], "interlace": True},
], RGB))
g = gifio.OnDiskGif(clip)
for i in range(5):
    g.next_frame()
print("\n".join(hexrows(g.bitmap)))
tall = put("tall.gif", gif(1, 11, [
    {"rect": (0, 0, 1, 11), "px": [0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2], "interlace": True}], RGB))
g = gifio.OnDiskGif(tall)
g.next_frame()
print(" ".join(hexrows(g.bitmap)))

# A frame wholly right of the canvas still brings its table to the palette.
off = put("off.gif", gif(2, 1, [{"rect": (0, 0, 2, 1), "px": [0, 1]},
                                {"rect": (4, 0, 1, 1), "px": [1], "table": [(9, 9, 9), (8, 8, 8)]}], RGB))
p = gifio.OnDiskGif(off, use_palette=True)
p.next_frame()
p.next_frame()
print(rows(p.bitmap), "%06x" % p.palette[1])

print("--- looping and dirty marking")
g = gifio.OnDiskGif(tr)
print(_gfxtest.dirty_area(g.bitmap))
for i in range(7):
    d = g.next_frame()
    print(i, d, g.bitmap[0, 0], _gfxtest.dirty_area(g.bitmap))

print("--- deinit")
g = gifio.OnDiskGif(basic)
b = g.bitmap
g.deinit()
g.deinit()
for name in ("bitmap", "width", "height", "palette", "duration", "frame_count", "min_delay", "max_delay"):
    attempt(name, getattr, g, name)
attempt("next_frame", g.next_frame)
attempt("held bitmap", lambda: b[0, 0])
with gifio.OnDiskGif(basic) as g:
    print("in with", g.width)
attempt("after with", getattr, g, "width")

print("--- a failing device")
# Frames larger than the file's sector cache, so that playing reads the device.
big = put("big.gif", gif(60, 60, [{"rect": (0, 0, 60, 60), "px": [(i * 7 + k) % 4 for i in range(3600)],
                                  "delay": 10 + k} for k in range(3)], RGB))
g = gifio.OnDiskGif(big)
print(g.next_frame(), g.bitmap[1, 0])
dev.fail = True
attempt("next_frame", g.next_frame)
attempt("construct", gifio.OnDiskGif, big)
dev.fail = False
# The device's exception passed through the read: the file plays on, as a new one does.
attempt("same file again", g.next_frame)
g = gifio.OnDiskGif(big)
print([g.next_frame() for i in range(4)], g.bitmap[1, 0])
# The device deinitialises the player in the middle of a frame.
dev.hook = g.deinit
attempt("deinit under the player", g.next_frame)
print("hook ran", dev.hook is None)
attempt("after it", g.next_frame)
