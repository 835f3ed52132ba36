# The refresh invariant: after every refresh of a seeded sequence of 2,000
# random changes to a layer tree (moves, hides, tile and pixel writes, palette
# and shader changes, inserts, removals, sorts, scale changes, flips, scroll
# origins, source swaps, mapper tables), the panel drawn from the reported
# areas equals a full redraw, and a refresh with nothing changed reports no
# area. Run at every rotation on RGB565 and on two packed targets.
import random
import displayio
import tilepalettemapper
import _gfxtest

Bitmap, Palette, TileGrid, Group = displayio.Bitmap, displayio.Palette, displayio.TileGrid, displayio.Group
W, H = 40, 30
OPS = 2000


class World:
    def __init__(self, target, rotation, seed):
        random.seed(seed)
        self.s = _gfxtest.Screen(W, H, target, rotation=rotation)
        self.groups = [self.s.root] + [Group(x=rnd(-4, 10), y=rnd(-4, 10)) for _ in range(3)]
        self.palettes = [self.palette() for _ in range(3)]
        self.bitmaps = [self.bitmap(12, 8) for _ in range(4)]
        self.layers = []
        for i in range(8):
            self.layers.append(self.grid(i))
        self.mapper = tilepalettemapper.TilePaletteMapper(self.palettes[0], 4)
        mapped = TileGrid(self.bitmaps[0], pixel_shader=self.mapper, width=3, height=2, tile_width=6, tile_height=4)
        self.layers.append(mapped)
        self.mapped = mapped
        self.layers += [_gfxtest.Shape(rnd(-2, 30), rnd(-2, 20), rnd(1, 9), rnd(1, 9), random.getrandbits(24))
                        for _ in range(3)]
        self.layers += self.groups[1:]
        for layer in self.layers:
            self.try_insert(layer)

    def palette(self):
        p = Palette(4)
        for i in range(4):
            p[i] = random.getrandbits(24)
        p.make_transparent(3)
        return p

    def bitmap(self, w, h):
        b = Bitmap(w, h, 4)
        for i in range(w * h):
            b[i] = random.randrange(4)
        return b

    def grid(self, i):
        b = self.bitmaps[i % len(self.bitmaps)]
        shader = displayio.ColorConverter() if i == 7 else self.palettes[i % 3]
        if i % 2:
            return TileGrid(b, pixel_shader=shader, width=rnd(1, 3), height=rnd(1, 3), tile_width=6, tile_height=4,
                            x=rnd(-6, 30), y=rnd(-6, 24), default_tile=rnd(0, 3))
        return TileGrid(b, pixel_shader=shader, x=rnd(-6, 30), y=rnd(-6, 24))

    def try_insert(self, layer):
        g = random.choice(self.groups)
        try:
            g.insert(random.randint(0, len(g)), layer)
        except ValueError:
            pass  # already in a group, or the group is inside the layer

    def grids(self):
        return [l for l in self.layers if isinstance(l, TileGrid)]

    def step(self):
        op = random.randrange(16)
        grid = random.choice(self.grids())
        group = random.choice(self.groups[1:])
        if op == 0:
            grid.x, grid.y = rnd(-8, 34), rnd(-8, 26)
        elif op == 1:
            grid.hidden = not grid.hidden
        elif op == 2:
            grid[random.randrange(grid.width * grid.height)] = random.randrange(4 if grid.tile_width == 6 else 1)
        elif op == 3:
            b = random.choice(self.bitmaps)
            b[random.randrange(b.width), random.randrange(b.height)] = random.randrange(4)
        elif op == 4:
            p = random.choice(self.palettes)
            p[random.randrange(4)] = random.getrandbits(24)
        elif op == 5:
            p = random.choice(self.palettes)
            i = random.randrange(4)
            p.make_opaque(i) if p.is_transparent(i) else p.make_transparent(i)
        elif op == 6 and grid is not self.mapped:
            grid.pixel_shader = random.choice(self.palettes)
        elif op == 7:
            self.try_insert(random.choice(self.layers))
        elif op == 8:
            g = random.choice(self.groups)
            if len(g):
                g.pop(random.randrange(len(g)))
        elif op == 9:
            random.choice(self.groups).sort(key=lambda m: random.random())
        elif op == 10:
            group.scale = random.choice((1, 1, 2, 3))
        elif op == 11:
            group.x, group.y = rnd(-6, 12), rnd(-6, 12)
            group.hidden = random.random() < 0.2
        elif op == 12:
            setattr(grid, random.choice(("flip_x", "flip_y", "transpose_xy")), random.random() < 0.5)
        elif op == 13:
            _gfxtest.set_top_left(grid, random.randrange(grid.width), random.randrange(grid.height))
        elif op == 14:
            if grid is not self.mapped:
                grid.bitmap = random.choice(self.bitmaps)
            else:
                self.mapper[random.randrange(6)] = [random.randrange(4) for _ in range(random.randint(0, 4))]
        else:
            shape = random.choice([l for l in self.layers if isinstance(l, _gfxtest.Shape)])
            shape.x, shape.y = rnd(-4, 36), rnd(-4, 26)


def rnd(a, b):
    return random.randint(a, b)


def run(label, target, rotation, seed):
    w = World(target, rotation, seed)
    w.s.refresh()
    bad = still = 0
    for i in range(OPS):
        w.step()
        if random.random() < 0.5:
            w.s.refresh()
            if w.s.frame() != w.s.render_full():
                bad += 1
            if w.s.refresh():
                still += 1
    print(label, "rotation", rotation, "mismatched frames", bad, "areas with nothing changed", still)


for rotation in (0, 90, 180, 270):
    run("rgb565", _gfxtest.Target(16), rotation, 100 + rotation)
run("grey2 columns", _gfxtest.Target(2, grayscale=True), 90, 7)
run("grey4 rows reversed", _gfxtest.Target(4, grayscale=True, pixels_in_byte_share_row=True,
                                           reverse_pixels_in_byte=True), 270, 8)
