"""Models of the bitmaptools arithmetic where no independent tool computes the
same thing: the 8.8 alpha blend on L8 and RGB565 pixels, the two-level
error-diffusion dither with its serpentine scan and truncating divisions, and
rotozoom's single-precision scan (which, drawing a bitmap into itself, reads
pixels it has already written). Written from the operations' description, one
pixel at a time."""
import ctypes
import ctypes.util
import functools
import struct


def tdiv(a, b):
    """Integer division truncating toward zero, as C does."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def clamp(v, lo, hi):
    return lo if v < lo else hi if v > hi else v


def fixed(factor):
    """8.8 weight of a factor: clamped to -8..8, NaN as 0, truncated."""
    if factor != factor:
        return 0
    return int(clamp(factor, -8.0, 8.0) * 256.0)


def _blend(dca, sca, a2, screen):
    if screen:
        return sca + dca - tdiv(sca * dca, 65536)
    return sca + tdiv((256 - a2) * dca, 256)


FIELDS = ((0xF800, lambda p: (p & 0xF800) >> 8, lambda q: q * 256),
          (0x07E0, lambda p: (p & 0x07E0) >> 3, lambda q: q * 8),
          (0x001F, lambda p: (p & 0x001F) << 3, lambda q: q // 8 if q >= 0 else -((-q) // 8)))


def alphablend_pixel(p1, p2, use1, use2, a1, a2, screen, l8, keep):
    """The destination value of one pixel (plain RGB565 order for 16 bits)."""
    if l8:
        if use1 and use2:
            denom = a1 + a2 - tdiv(a1 * a2, 256)
            out = tdiv(_blend(a1 * p1, a2 * p2, a2, screen), denom) if denom > 0 else 0
        elif use1:
            out = tdiv(p1 * a1, 256)
        elif use2:
            out = tdiv(p2 * a2, 256)
        else:
            return keep
        return clamp(out, 0, 255)
    if use1 and use2:
        ifactor_blend = a1 + a2 - tdiv(a1 * a2, 256)
        if ifactor_blend <= 0:
            return keep
        out = 0
        for mask, to8, back in FIELDS:
            q = tdiv(_blend(a1 * to8(p1), a2 * to8(p2), a2, screen), ifactor_blend)
            out |= clamp(back(q), 0, mask) & mask
        return out
    if use1 or use2:
        p, a = (p1, a1) if use1 else (p2, a2)
        out = 0
        for mask, _, _ in FIELDS:
            out |= clamp(tdiv((p & mask) * a, 256), 0, mask) & mask
        return out
    return keep


def swap16(v):
    return ((v >> 8) | (v << 8)) & 0xFFFF


def alphablend(dest, src1, src2, colorspace, factor1, factor2, screen=False, skip1=None, skip2=None, mask=None):
    """[dest] (a list of rows, changed in place) blended from two sources.
    colorspace: 'L8', 'RGB565', 'RGB565_SWAPPED', 'BGR565', 'BGR565_SWAPPED'."""
    l8 = colorspace == "L8"
    swap = colorspace.endswith("SWAPPED")
    a1, a2_base = fixed(factor1), fixed(factor2)
    for y, row in enumerate(dest):
        for x in range(len(row)):
            p1, p2 = src1[y][x], src2[y][x]
            if swap:
                p1, p2 = swap16(p1), swap16(p2)
            a2 = a2_base
            mask_out = False
            if mask is not None:
                m = mask[y][x]
                a2 = tdiv(m * a2_base + 127, 255)
                mask_out = m == 0
            if l8:
                use1 = skip1 is None or p1 != (skip1 & 0xFF)
                use2 = not mask_out and (skip2 is None or p2 != (skip2 & 0xFF))
            else:
                use1 = skip1 is None or p1 != skip1
                use2 = not mask_out and (skip2 is None or p2 != skip2)
            keep = swap16(row[x]) if swap else row[x]
            out = alphablend_pixel(p1, p2, use1, use2, a1, a2, screen, l8, keep)
            row[x] = swap16(out) if swap else out


TABLES = {
    "Atkinson": (2, 32, ((2, 0, 32), (-1, 1, 32), (0, 1, 32), (0, 2, 32))),
    "FloydStenberg": (1, 112, ((-1, 1, 48), (0, 1, 80), (1, 1, 16))),
}


def luminance(value, colorspace):
    if colorspace == "L8":
        return value
    if colorspace.endswith("SWAPPED"):
        value = swap16(value)
    r, g, b = (value >> 8) & 0xF8, (value >> 3) & 0xFC, (value << 3) & 0xFF
    if colorspace.startswith("BGR"):
        r, b = b, r
    return (r * 78 + g * 154 + b * 29) // 256


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def dither(src, colorspace, algorithm):
    """Rows of 0/1 for the source rows [src]."""
    h, w = len(src), len(src[0])
    mx, carried, terms = TABLES[algorithm]
    # Luminance rows with margins; every term lands on a row already loaded,
    # and what falls in a margin or below the last row is never output.
    buf = [[0] * mx + [luminance(v, colorspace) for v in row] + [0] * mx for row in src]
    buf += [[0] * (w + 2 * mx) for _ in range(2)]
    out, err = [], 0
    for y in range(h):
        d = 1 if y % 2 == 0 else -1
        row = [0] * w
        for x in (range(w) if d == 1 else range(w - 1, -1, -1)):
            pixel_in = buf[y][x + mx] + err
            row[x] = 1 if pixel_in > 127 else 0
            e = s16(pixel_in - 255 if row[x] else pixel_in)
            for dx, dy, dl in terms:
                j = x + d * dx + mx
                buf[y + dy][j] = s16(buf[y + dy][j] + tdiv(e * dl, 256))
            err = s16(tdiv(e * carried, 256))
        out.append(row)
    return out


# --- rotozoom, step by step in single precision -------------------------------------------------

@functools.lru_cache(maxsize=None)
def _libm():
    """The C library's single-precision sine and cosine, as the operation calls them."""
    lib = ctypes.CDLL(ctypes.util.find_library("m"))
    for name in ("sinf", "cosf"):
        getattr(lib, name).restype = ctypes.c_float
        getattr(lib, name).argtypes = [ctypes.c_float]
    return lib


def f32(v):
    """[v] rounded to single precision. A sum, difference, product or quotient
    of two single-precision values formed in double precision and rounded once
    is the single-precision result."""
    return struct.unpack("<f", struct.pack("<f", v))[0]


def _product(*factors):
    p = factors[0]
    for f in factors[1:]:
        p = f32(p * f)
    return p


def _to_int16(v):
    return -32768 if v <= -32768.0 else 32767 if v >= 32767.0 else int(v)


def rotozoom(dest, src, ox, oy, dclip, px, py, sclip, angle, scale, skip=None):
    """Draws the rows [src] into the rows [dest] (lists of values, which may be
    the same list), as the operation's scan does: the bounding box of the four
    transformed corners cut to [dclip] (x0, y0, x1, y1), then rows from the
    top, each pixel from the left, the source position accumulated by
    single-precision additions, each pixel read and then written before the
    next is read. [angle] and [scale] are single-precision values."""
    lib = _libm()
    sin_a, cos_a = lib.sinf(angle), lib.cosf(angle)
    sh, sw = len(src), len(src[0])
    box = [dclip[2], dclip[3], dclip[0], dclip[1]]  # minx, miny, maxx, maxy: empty
    w_px, h_py = float(sw - px), float(sh - py)
    corners = (
        (f32(ox + f32(_product(px, -cos_a, scale) + _product(py, sin_a, scale))),
         f32(oy + f32(_product(px, -sin_a, scale) - _product(py, cos_a, scale)))),
        (f32(ox + f32(_product(w_px, cos_a, scale) + _product(py, sin_a, scale))),
         f32(oy + f32(_product(w_px, sin_a, scale) - _product(py, cos_a, scale)))),
        (f32(ox + f32(_product(w_px, cos_a, scale) - _product(h_py, sin_a, scale))),
         f32(oy + f32(_product(w_px, sin_a, scale) + _product(h_py, cos_a, scale)))),
        (f32(ox + f32(_product(px, -cos_a, scale) - _product(h_py, sin_a, scale))),
         f32(oy + f32(_product(px, -sin_a, scale) + _product(h_py, cos_a, scale)))),
    )
    for dx, dy in corners:
        if box[0] > dx:
            box[0] = _to_int16(dx)
        if dx > box[2]:
            box[2] = _to_int16(dx)
        if box[1] > dy:
            box[1] = _to_int16(dy)
        if dy > box[3]:
            box[3] = _to_int16(dy)
    minx, miny = max(box[0], dclip[0]), max(box[1], dclip[1])
    maxx, maxy = min(box[2], dclip[2] - 1), min(box[3], dclip[3] - 1)
    if scale == 0.0:
        return
    dv_col, du_col = f32(cos_a / scale), f32(sin_a / scale)
    du_row, dv_row = dv_col, -du_col
    startu = f32(px - f32(f32(ox * dv_col) + f32(oy * du_col)))
    startv = f32(py - f32(f32(ox * dv_row) + f32(oy * du_row)))
    rowu, rowv = f32(f32(miny * du_col) + startu), f32(f32(miny * dv_col) + startv)
    for y in range(miny, maxy + 1):
        u, v = f32(f32(minx * du_row) + rowu), f32(f32(minx * dv_row) + rowv)
        for x in range(minx, maxx + 1):
            if sclip[0] <= u < sclip[2] and sclip[1] <= v < sclip[3]:
                c = src[int(v)][int(u)]
                if skip is None or c != skip:
                    dest[y][x] = c
            u, v = f32(u + du_row), f32(v + dv_row)
        rowu, rowv = f32(rowu + du_col), f32(rowv + dv_col)
