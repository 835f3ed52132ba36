# rainbowio.colorwheel: the primaries, the fades, the wrap of positions outside
# one turn (fractional, negative, huge, NaN, infinite) and argument errors.
# Every whole position is checked against the three-thirds formula.
from rainbowio import colorwheel


def expected(p):
    # p in [0, 256): red -> green over the first third, green -> blue, blue -> red.
    if p < 85:
        v = int(3 * p)
        return (255 - v) << 16 | v << 8
    if p < 170:
        v = int(3 * (p - 85))
        return (255 - v) << 8 | v
    v = min(int(3 * (p - 170)), 255)
    return v << 16 | (255 - v)


bad = [p for p in range(256) if colorwheel(p) != expected(p)]
print("whole positions", bad)
print("wrapped", [p for p in range(-512, 768, 7) if colorwheel(p) != expected(p % 256)])
print("floats", [p for p in range(256) if colorwheel(p + 0.5) != expected(p + 0.5)])

for pos in (0, 85, 170, 1, 42.5, 100, 200, 254, 84.9, 169.9, 255, 255.5, 256, -1, -1e-10,
            -300, 341, 300.5, -1000.25, True, False, 2 ** 40, -2 ** 31, 3e9, 1e30, -1e30,
            float("inf"), float("-inf"), float("nan")):
    print(pos, "%06x" % colorwheel(pos))

for arg in ("red", None, [1]):
    try:
        colorwheel(arg)
    except TypeError as e:
        print("TypeError", e.args)
try:
    colorwheel()
except TypeError as e:
    print("no argument", type(e).__name__)
try:
    colorwheel(1, 2)
except TypeError as e:
    print("two arguments", type(e).__name__)
