# readline(size): None or a negative size reads the whole line; an int size
# caps it; any other size is a TypeError.
import io
for f in (io.BytesIO(b'first line\nsecond\nthird'), io.StringIO('first line\nsecond\nthird')):
    print(repr(f.readline(None)))
    print(repr(f.readline(3)), repr(f.readline(-1)))
    for bad in ('2', 1.5):
        try:
            f.readline(bad)
        except TypeError:
            print('TypeError')
    print(repr(f.readline()), repr(f.readline()))
