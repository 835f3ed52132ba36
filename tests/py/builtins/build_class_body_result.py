# Regression: __build_class__ wrote the new class through whatever the body
# returned, taking it for the __class__ cell; only a cell is written through.
for result in (5, None, [1], "x"):
    cls = __build_class__(lambda: result, "X")
    print(cls.__name__, type(cls).__name__)
