# vectorio shapes: hit tests at the worked points, the constructors' and
# setters' refusals (the record unchanged after each), and which changes mark
# a shape for redrawing (the areas a display refresh collects).
import displayio
import vectorio
import _gfxtest

p = displayio.Palette(4)
for i in range(4):
    p[i] = 0x111111 * (i + 1)


def attempt(label, fn):
    try:
        r = fn()
        print(label, "->", r)
    except Exception as e:
        print(label, "->", type(e).__name__, e)


def covered(shape, xs, ys):
    return [(x, y) for y in ys for x in xs if shape.contains(x, y)]


print("== coverage")
r = vectorio.Rectangle(pixel_shader=p, width=3, height=2)
print("rect 3x2", covered(r, range(-1, 5), range(-1, 4)))
c = vectorio.Circle(pixel_shader=p, radius=5)
print("circle 5 count", len(covered(c, range(-7, 8), range(-7, 8))))
print("circle 5 points", [c.contains(x, y) for x, y in ((5, 0), (-5, 0), (3, 4), (4, 4), (5, 1))])
c1 = vectorio.Circle(pixel_shader=p, radius=1)
print("circle 1", covered(c1, range(-2, 3), range(-2, 3)))
c1.radius = 0
print("circle 0", covered(c1, range(-2, 3), range(-2, 3)))
print("circle far", c.contains(-32768, 0))
sq = [(0, 0), (10, 0), (10, 10), (0, 10)]
for pts in (sq, sq[::-1]):
    q = vectorio.Polygon(pixel_shader=p, points=pts)
    cov = covered(q, range(-1, 12), range(-1, 12))
    print("square", len(cov), min(cov), max(cov))
t = vectorio.Polygon(pixel_shader=p, points=[(0, 0), (10, 0), (0, 10)])
print("triangle", [t.contains(x, y) for x, y in ((0, 0), (0, 5), (0, 9), (9, 0), (4, 5), (5, 5), (10, 0), (0, 10), (2, 8))])
star = vectorio.Polygon(pixel_shader=p, points=[(0, -50), (-29, 40), (48, -15), (-48, -15), (29, 40)])
print("star centre", star.contains(0, 0))
for pts in ([(0, 0), (5, 5), (10, 10)], [(3, 3), (3, 3), (3, 3)]):
    print("degenerate", covered(vectorio.Polygon(pixel_shader=p, points=pts), range(-1, 12), range(-1, 12)))
big = vectorio.Polygon(pixel_shader=p, points=[(-32768, -32768), (32767, -32768), (-32768, 32767)])
print("big triangle", [big.contains(x, y) for x, y in ((-1, -1), (20000, -30000), (0, 0), (0, -1), (100, 100))])
m = vectorio.Rectangle(pixel_shader=p, width=10, height=5, x=3, y=4)
print("placed", m.contains(3, 4), m.contains(13, 4), m.contains(3, 9), m.contains(12, 8))
m.hidden = True
print("hidden contains", m.contains(3, 4))

print("== colour index")
for ci in (0, 65535, -1, 65536):
    shapes = (vectorio.Rectangle(pixel_shader=p, width=2, height=2, color_index=ci),
              vectorio.Circle(pixel_shader=p, radius=2, color_index=ci),
              vectorio.Polygon(pixel_shader=p, points=sq, color_index=ci))
    print(ci, [(s.color_index, s.contains(1, 1)) for s in shapes])

print("== constructors")
P = dict(pixel_shader=p)
for label, fn in (
    ("rect w0", lambda: vectorio.Rectangle(pixel_shader=p, width=0, height=5)),
    ("rect w0 h0", lambda: vectorio.Rectangle(pixel_shader=p, width=0, height=0)),
    ("rect h0", lambda: vectorio.Rectangle(pixel_shader=p, width=5, height=0)),
    ("rect w32768", lambda: vectorio.Rectangle(pixel_shader=p, width=32768, height=1)),
    ("rect h32768", lambda: vectorio.Rectangle(pixel_shader=p, width=1, height=32768)),
    ("rect w32767", lambda: vectorio.Rectangle(pixel_shader=p, width=32767, height=1).width),
    ("rect positional", lambda: vectorio.Rectangle(3, 2, pixel_shader=p)),
    ("rect missing", lambda: vectorio.Rectangle(pixel_shader=p, width=3)),
    ("rect float", lambda: vectorio.Rectangle(pixel_shader=p, width=1.5, height=2)),
    ("rect keyword", lambda: vectorio.Rectangle(pixel_shader=p, width=1, height=2, z=1)),
    ("circle r0", lambda: vectorio.Circle(pixel_shader=p, radius=0)),
    ("circle r32766", lambda: vectorio.Circle(pixel_shader=p, radius=32766).radius),
    ("circle r32767", lambda: vectorio.Circle(pixel_shader=p, radius=32767)),
    ("circle positional", lambda: vectorio.Circle(5, pixel_shader=p)),
    ("shader None", lambda: vectorio.Circle(pixel_shader=None, radius=1)),
    ("shader int", lambda: vectorio.Circle(pixel_shader=3, radius=1)),
    ("shader converter", lambda: type(vectorio.Circle(pixel_shader=displayio.ColorConverter(), radius=1))),
    ("x 32768", lambda: vectorio.Circle(pixel_shader=p, radius=1, x=32768)),
    ("y -32769", lambda: vectorio.Circle(pixel_shader=p, radius=1, y=-32769)),
    ("x bounds", lambda: vectorio.Circle(pixel_shader=p, radius=1, x=-32768, y=32767).location),
    ("poly tuple", lambda: vectorio.Polygon(pixel_shader=p, points=((0, 0), (1, 0), (0, 1)))),
    ("poly two", lambda: vectorio.Polygon(pixel_shader=p, points=[(0, 0), (1, 1)])),
    ("poly list point", lambda: vectorio.Polygon(pixel_shader=p, points=[(0, 0), [1, 1], (0, 1)])),
    ("poly short point", lambda: vectorio.Polygon(pixel_shader=p, points=[(0, 0), (1, 1), (2,)])),
    ("poly float x", lambda: vectorio.Polygon(pixel_shader=p, points=[(0, 0), (1.5, 1), (0, 1)])),
    ("poly y range", lambda: vectorio.Polygon(pixel_shader=p, points=[(0, 0), (1, 32768), (0, 1)])),
    ("poly x range", lambda: vectorio.Polygon(pixel_shader=p, points=[(0, 0), (-32769, 1), (0, 1)])),
    ("poly extremes", lambda: vectorio.Polygon(pixel_shader=p, points=[(-32768, 32767), (1, 1), (0, 1)]).points),
    ("poly positional", lambda: vectorio.Polygon([(0, 0), (1, 0), (0, 1)], pixel_shader=p)),
):
    attempt(label, fn)


class SubPalette(displayio.Palette):
    pass


attempt("shader subclass", lambda: vectorio.Rectangle(pixel_shader=SubPalette(2), width=1, height=1))

print("== setters")
r = vectorio.Rectangle(pixel_shader=p, width=3, height=2, x=5, y=6)
for label, fn in (
    ("x True", lambda: setattr(r, "x", True)),
    ("x 1.5", lambda: setattr(r, "x", 1.5)),
    ("x 32768", lambda: setattr(r, "x", 32768)),
    ("y -32769", lambda: setattr(r, "y", -32769)),
    ("location float", lambda: setattr(r, "location", (1.5, 2))),
    ("location 3", lambda: setattr(r, "location", (1, 2, 3))),
    ("location 1", lambda: setattr(r, "location", (1,))),
    ("location list", lambda: setattr(r, "location", [1, 2])),
    ("location None", lambda: setattr(r, "location", None)),
    ("location y range", lambda: setattr(r, "location", (7, 40000))),
    ("shader None", lambda: setattr(r, "pixel_shader", None)),
    ("shader subclass", lambda: setattr(r, "pixel_shader", SubPalette(2))),
    ("width -4", lambda: setattr(r, "width", -4)),
    ("width 0", lambda: setattr(r, "width", 0)),
    ("width 32768", lambda: setattr(r, "width", 32768)),
    ("height -32768", lambda: setattr(r, "height", -32768)),
    ("height 32767", lambda: setattr(r, "height", 32767)),
    ("del width", lambda: delattr(r, "width")),
    ("del x", lambda: delattr(r, "x")),
    ("contains 32768", lambda: r.contains(32768, 0)),
    ("contains y", lambda: r.contains(0, -32769)),
):
    attempt(label, fn)
    print("  ", r.location, r.width, r.height, r.pixel_shader is p)
print("location tuples", r.location == r.location, r.location is r.location)
print("hidden", r.hidden)
c = vectorio.Circle(pixel_shader=p, radius=2)
for v in (-3, 32766, 32767, -32767, -40000):
    attempt("radius %d" % v, lambda: setattr(c, "radius", v))
    print("  ", c.radius)
q = vectorio.Polygon(pixel_shader=p, points=sq)
for label, v in (("two", [(0, 0), (1, 1)]), ("tuple", ((0, 0), (1, 0), (0, 1))), ("bad point", [(0, 0), (1, 1), (2,)])):
    attempt("points " + label, lambda: setattr(q, "points", v))
    print("  ", q.points, q.contains(1, 1))


class PointList(list):
    pass


q.points = PointList([(0, 0), (4, 0), (0, 4)])
print("points subclass", q.points, q.points is q.points)
attempt("points too many", lambda: setattr(q, "points", [(1, 2)] * 32768))
print("  ", q.points)



def set_colour():
    p[0] = 0x123456


print("== redraw marks")
s = _gfxtest.Screen(100, 80, _gfxtest.Target(16))
r = vectorio.Rectangle(pixel_shader=p, width=10, height=10, x=20, y=20)
s.root.append(r)
s.refresh()
for label, fn in (
    ("nothing", lambda: None),
    ("same x", lambda: setattr(r, "x", 20)),
    ("same location", lambda: setattr(r, "location", (20, 20))),
    ("same hidden", lambda: setattr(r, "hidden", False)),
    ("same shader", lambda: setattr(r, "pixel_shader", p)),
    ("same width", lambda: setattr(r, "width", 10)),
    ("same colour", lambda: setattr(r, "color_index", 0)),
    ("half step", lambda: setattr(r, "x", 25)),
    ("tie", lambda: setattr(r, "location", (35, 25))),
    ("far", lambda: setattr(r, "location", (55, 45))),
    ("twice", lambda: (setattr(r, "x", 60), setattr(r, "x", 70))),
    ("palette colour", set_colour),
    ("hide", lambda: setattr(r, "hidden", True)),
):
    fn()
    print(label, s.refresh())
try:
    s.root.append(r)
except ValueError as e:
    print("second group", e)

print("== shapes of derived classes")
# A Group draws an instance of a class derived from a shape class through its
# native part: the same areas as the plain shape, and a change through the
# instance redraws it.


class DerivedRect(vectorio.Rectangle):
    pass


class DerivedCircle(vectorio.Circle):
    pass


for label, make in (("rect", lambda cls: cls(pixel_shader=p, width=6, height=4, x=10, y=12)),
                    ("circle", lambda cls: cls(pixel_shader=p, radius=4, x=30, y=30))):
    plain_screen = _gfxtest.Screen(60, 50, _gfxtest.Target(16))
    plain_screen.root.append(make(vectorio.Rectangle if label == "rect" else vectorio.Circle))
    derived_screen = _gfxtest.Screen(60, 50, _gfxtest.Target(16))
    d = make(DerivedRect if label == "rect" else DerivedCircle)
    derived_screen.root.append(d)
    plain_screen.refresh()
    derived_screen.refresh()
    frame = derived_screen.frame()
    print(label, "same frame", plain_screen.frame() == frame, "bytes drawn", len(frame) - frame.count(b"\x00"))
    d.x += 5
    print(label, "moved", derived_screen.refresh())
    attempt(label + " second group", lambda: derived_screen.root.append(d))
