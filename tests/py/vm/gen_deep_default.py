# A yield-from chain without end on the board's default 2,048-byte frame
# stack stops with RuntimeError: caught, the frame stack is given back and a
# short chain works again; uncaught, the report lists every generator level.
def chain(n):
    if n == 0:
        yield "bottom"
        return
    yield from chain(n - 1)


def endless():
    yield from endless()


for attempt in range(2):
    try:
        next(endless())
    except RuntimeError as e:
        print("caught", e.args, list(chain(3)))
print(next(chain(1000)))
