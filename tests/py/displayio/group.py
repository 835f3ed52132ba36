# displayio.Group from Python: constructor, properties and their bounds, the
# list-like methods with list index rules, item access, len/bool/in/iteration,
# the one-parent claim, cycles, a read-only group, subclasses.
import displayio
import _gfxtest
from gfxcheck import attempt, getitem, setitem, delitem

Group = displayio.Group
pal = displayio.Palette(2)
bmp = displayio.Bitmap(4, 4, 2)


def grid(x=0):
    return displayio.TileGrid(bmp, pixel_shader=pal, x=x)


def names(g):
    return [m.x for m in g]


# Constructor.
g = Group()
print(g.scale, g.x, g.y, g.hidden, len(g), bool(g), list(g))
for label, args, kw in (
    ("positional", (2,), {}),
    ("scale 0", (), {"scale": 0}),
    ("scale 32767", (), {"scale": 32767}),
    ("scale 32768", (), {"scale": 32768}),
    ("scale str", (), {"scale": "2"}),
    ("x 32768", (), {"x": 32768}),
    ("y -32769", (), {"y": -32769}),
    ("unknown", (), {"z": 1}),
):
    attempt(label, lambda *a, **k: (lambda n: (n.scale, n.x, n.y))(Group(*a, **k)), *args, **kw)

# Properties.
for name, value in (("scale", 32768), ("scale", 65535), ("scale", 65536), ("scale", 0), ("scale", -3),
                    ("scale", 1.0), ("x", 32768), ("x", 65536), ("x", "1"), ("y", -1), ("hidden", "yes"),
                    ("hidden", [])):
    attempt("set %s %r" % (name, value), setattr, g, name, value)
    attempt("  reads", getattr, g, name)
attempt("del scale", delattr, g, "scale")

# List-like methods: insert at the length appends, negative indexes count from the end.
g = Group()
a, b, c, d = grid(1), grid(2), grid(3), grid(4)
attempt("insert 0 empty", g.insert, 0, a)
attempt("insert -2 of 1", g.insert, -2, b)
attempt("insert 1 of 1", g.insert, 1, b)
attempt("insert -1", g.insert, -1, c)
print(names(g))
attempt("insert 4 of 3", g.insert, 4, d)
attempt("insert str", g.insert, "0", d)
attempt("insert kw", lambda: g.insert(0, layer=d))
attempt("append two", g.append, d, d)
attempt("append int", g.append, 5)
attempt("append member", g.append, a)
attempt("index c", g.index, c)
attempt("index d", g.index, d)
attempt("remove d", g.remove, d)
print(d in g, a in g, len(g), bool(g))
# A group hashes by identity: equal to itself, stable, usable as a key.
other = Group()
print(hash(g) == hash(g), hash(g) != hash(other), {g: 1, other: 2}[g], len({g, other, g}))
for label, index in (("-1", -1), ("3", 3), ("-4", -4), ("slice", slice(0, 2)), ("str", "a"), ("True", True)):
    attempt("get " + label, lambda i: getitem(g, i).x, index)
attempt("set slice", setitem, g, slice(0, 1), d)
attempt("del slice", delitem, g, slice(0, 1))
attempt("set 0 to its own member", setitem, g, 0, a)
print(names(g))
attempt("set 0 to d", setitem, g, 0, d)
print(names(g), a in g)
attempt("append released a elsewhere", Group().append, a)
attempt("pop", lambda: g.pop().x)
attempt("pop i=0", lambda: g.pop(i=0).x)
attempt("pop 5", g.pop, 5)
attempt("pop str", g.pop, "0")
print(names(g))
attempt("del 0", delitem, g, 0)
attempt("pop empty", g.pop)
attempt("insert -1 empty", g.insert, -1, a)

# Iteration sees members added and removed meanwhile; in works by ==.
g = Group()
for m in (grid(1), grid(2), grid(3), grid(4)):
    g.append(m)
for m in g:
    g.remove(m)
print(names(g))

# sort: keyword arguments only, the layers themselves have no order.
g = Group()
for x in (3, 1, 2):
    g.append(grid(x))
attempt("sort key", g.sort, key=lambda m: m.x)
print(names(g))
attempt("sort reverse", g.sort, key=lambda m: m.x, reverse=True)
print(names(g))
attempt("sort positional", g.sort, None)
attempt("sort no key", g.sort)


def bad_key(m):
    if m.x == 1:
        raise KeyError(m.x)
    return m.x


attempt("sort raising key", g.sort, key=bad_key)
print(sorted(names(g)))

# Groups in groups: one parent each, and never inside themselves.
outer, inner, leaf = Group(), Group(), Group()
outer.append(inner)
inner.append(leaf)
attempt("inner into leaf", leaf.append, outer)
attempt("outer into itself", outer.append, outer)
attempt("leaf into itself", leaf.append, leaf)
free = Group()
attempt("free into itself", free.append, free)
attempt("free insert itself", free.insert, 0, free)
attempt("inner again", outer.append, inner)
attempt("store outer in leaf", lambda: Group().append(Group()) or setitem(leaf, 0, outer) if len(leaf) else leaf.append(outer))
print(len(outer), len(inner), len(leaf), len(free))
popped = outer.pop()
attempt("popped into its own child", leaf.append, popped)
attempt("popped elsewhere", free.append, popped)

# A read-only group: reads and sort work, every change raises.
ro = Group(x=5)
ro.append(grid(7))
ro.append(grid(6))
_gfxtest.readonly(ro)
for label, f in (
    ("append", lambda: ro.append(grid())),
    ("insert", lambda: ro.insert(0, grid())),
    ("pop", lambda: ro.pop()),
    ("remove", lambda: ro.remove(ro[0])),
    ("store", lambda: setitem(ro, 0, grid())),
    ("delete", lambda: delitem(ro, 0)),
    ("x new", lambda: setattr(ro, "x", 6)),
    ("x same", lambda: setattr(ro, "x", 5)),
    ("scale same", lambda: setattr(ro, "scale", 1)),
    ("scale new", lambda: setattr(ro, "scale", 2)),
    ("hidden same", lambda: setattr(ro, "hidden", False)),
    ("hidden new", lambda: setattr(ro, "hidden", True)),
    ("sort", lambda: ro.sort(key=lambda m: m.x)),
):
    attempt("readonly " + label, f)
print(len(ro), names(ro), ro.x, ro.scale, ro.hidden, ro.index(ro[1]))


# Subclasses of Group, and members that are subclass instances.
class Early(Group):
    def __init__(self):
        attempt("early x", lambda: self.x)
        attempt("early append", lambda: self.append(grid()))
        super().__init__(x=3)


class SubGrid(displayio.TileGrid):
    pass


class Unmade(displayio.TileGrid):
    def __init__(self, group):
        attempt("unmade member", group.append, self)
        super().__init__(bmp, pixel_shader=pal)


e = Early()
sg = SubGrid(bmp, pixel_shader=pal, x=9)
e.append(sg)
print(e.x, len(e), e[0] is sg, e.pop() is sg)
Unmade(e)
attempt("subclass into itself", e.append, e)
attempt("method on a non-group", Group.append, 5, grid())
print(len(e))
