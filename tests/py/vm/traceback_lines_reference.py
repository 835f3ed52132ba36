# The line of each traceback entry when the same instructions raise again
# and again (the machine remembers the lines it found), and when new code
# made by exec (which may take the place of code that is gone) raises from
# other lines.
import gc
import traceback


def lines(e):
    text = "".join(traceback.format_exception(type(e), e, e.__traceback__))
    return [l.split(", line ")[1] for l in text.splitlines() if l.startswith("  File")]


def two_raises(k):
    if k % 2:
        raise KeyError(k)
    raise ValueError(k)


for k in range(4):
    try:
        two_raises(k)
    except (KeyError, ValueError) as e:
        print(k, lines(e))

for k in range(8):
    source = "\n" * (k % 3) + "def f(n):\n" + "    n += 1\n" * k + "    raise IndexError(n)\n"
    space = {}
    exec(source, space)
    for _ in range(2):
        try:
            space["f"](k)
        except IndexError as e:
            print(k, e.args, lines(e)[1:])
    del space
    gc.collect()

# The same code but for its first line, made after a collection: it may take
# the very place of the last round's code, raising from another line.
for k in range(6):
    gc.collect()
    space = {}
    exec("\n" * k + "def g(n):\n    raise OSError(n)\n", space)
    try:
        space["g"](k)
    except OSError as e:
        print(k, lines(e)[1:])
    del space
