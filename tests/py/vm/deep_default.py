# Unbounded recursion on the board's default 2,048-byte frame stack stops
# with RuntimeError: caught, the frame stack is given back and calls work
# again; uncaught, the report lists every frame.
def count(n):
    return n if n == 0 else 1 + count(n - 1)


def unbounded(n):
    return unbounded(n + 1)


for attempt in range(2):
    try:
        unbounded(0)
    except RuntimeError as e:
        print("caught", e.args, count(10))
unbounded(0)
