# terminalio.Terminal as a Python class: construction checks in order, the
# read-only cursor properties, write through the stream layer and print,
# select's poll, iteration, and a tile index the grid cannot show.
import displayio
import select
import terminalio
from termview import FONT, PAL, attempt, grid, make, show

g = grid(4, 3)
attempt("no args", lambda: terminalio.Terminal())
attempt("no font", lambda: terminalio.Terminal(g))
attempt("status positional", lambda: terminalio.Terminal(g, FONT, None))
attempt("unknown keyword", lambda: terminalio.Terminal(g, FONT, colour=1))
attempt("scroll not grid", lambda: terminalio.Terminal(FONT.bitmap, FONT))
attempt("status not grid", lambda: terminalio.Terminal(g, FONT, status_bar=3))
for f in (FONT.bitmap, "font", None, 6):
    attempt("font %s" % type(f).__name__, lambda: terminalio.Terminal(g, f))
attempt("bad font and grid", lambda: terminalio.Terminal(3, "font"))
attempt("1x1", lambda: terminalio.Terminal(grid(1, 1), FONT))
for w, h in ((2, 1), (1, 2)):
    t = terminalio.Terminal(grid(w, h), FONT)
    print("accepted", (w, h), t.write("abc"), (t.cursor_x, t.cursor_y))
attempt("status None", lambda: terminalio.Terminal(grid(3, 2), FONT, status_bar=None).cursor_x)
attempt("status empty", lambda: terminalio.Terminal(grid(3, 2), FONT, status_bar=grid(0, 1)))
attempt("status flat", lambda: terminalio.Terminal(grid(3, 2), FONT, status_bar=grid(3, 0)))

t, g, _ = make(6, 3)
show("new", t, g)
print("write abc", t.write("abc"), t.cursor_x)
print("write empty", t.write(b""), t.write(bytearray(b"de")), t.write(memoryview(b"xyz")[1:]))
print("write slice", t.write(b"0123456", 2, 3))
attempt("set cursor_x", lambda: setattr(t, "cursor_x", 0))
attempt("set cursor_y", lambda: setattr(t, "cursor_y", 0))
print("lines", [t.write("\r\n") for _ in range(4)], "cursor_y", t.cursor_y)
show("after lines", t, g)

p = select.poll()
p.register(t, select.POLLIN | select.POLLOUT)
print("poll", [(o is t, e) for o, e in p.poll(0)])
p.modify(t, select.POLLIN)
print("poll in only", p.poll(0))

t, g, _ = make(12, 3)
print("print", end=" ")
print("hi", "there", file=t)
show("after print", t, g)
attempt("print flush", lambda: print("ok", file=t, flush=True))
show("after flush", t, g)
attempt("next", lambda: next(t))
attempt("for", lambda: [x for x in t])

# A grid over a two-tile bitmap: 'A' (tile 33) cannot be shown.
small = displayio.Bitmap(12, 12, 1)
sg = displayio.TileGrid(small, pixel_shader=PAL, width=4, height=2, tile_width=6, tile_height=12)
st = terminalio.Terminal(sg, FONT)
attempt("out of bounds", lambda: st.write(" !A!"))
print("after", (st.cursor_x, st.cursor_y), [sg[x, 0] for x in range(4)])
