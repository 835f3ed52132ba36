# Helpers of the terminalio tests (not a test itself; named in helpers.txt):
# terminals over TileGrids of terminalio.FONT, and the screen they show as
# text (a tile of the built-in font is its code point - 32).
import displayio
import terminalio
import _gfxtest

FONT = terminalio.FONT
PAL = displayio.Palette(2)


def grid(w, h, bitmap=None, tw=6, th=12):
    return displayio.TileGrid(bitmap or FONT.bitmap, pixel_shader=PAL, width=w, height=h, tile_width=tw,
                              tile_height=th)


def make(w, h, status_w=0):
    g = grid(w, h)
    s = grid(status_w, 1) if status_w else None
    return terminalio.Terminal(g, FONT, status_bar=s), g, s


def row_text(g, y):
    return "".join(chr(g[x, y] + 32) for x in range(g.width))


def screen(g):
    """The rows as shown, top line first."""
    top = _gfxtest.top_left(g)[1]
    return [row_text(g, (top + r) % g.height) for r in range(g.height)]


def show(label, t, g, s=None):
    print(label, "cursor", (t.cursor_x, t.cursor_y), "origin", _gfxtest.top_left(g))
    for line in screen(g):
        print("  |" + line + "|")
    if s is not None:
        print("  status |" + row_text(s, 0) + "|")


def attempt(label, fn):
    try:
        print(label, "->", fn())
    except Exception as e:
        print(label, "->", type(e).__name__, e)
