# io.StringIO and io.BytesIO: borrowing and copy on write, growth past the end,
# seeks, text reads by character, closing, iteration and printing into them.
import io

def err(f):
    try:
        f()
    except Exception as e:
        print(type(e).__name__, *e.args)

src = "abc"
s = io.StringIO(src)
print(s.tell(), s.read(), repr(s.read()))
s.seek(0)
print(s.write("x"), s.getvalue(), src, s.tell())
print(io.StringIO().getvalue() == "", io.StringIO(0).getvalue() == "", io.StringIO(100).getvalue() == "")
print(io.StringIO(initial_value="abc").getvalue() == "")
for a in (True, None, 1.5):
    err(lambda: io.StringIO(a))
ba = bytearray(b"xy")
b = io.BytesIO(ba)
ba[0] = 0x41
print(b.getvalue(), b.read(1), b.read())

b = io.BytesIO()
b.seek(10)
b.write(b"z")
print(b.getvalue())
b = io.BytesIO(b"12345")
print(b.seek(-3, 2), b.seek(-10, 2), b.seek(-10, 1), b.seek(5, 7), b.seek(-5, 7), b.seek(2), b.read(2), b.tell())
err(lambda: b.seek(-1))
err(lambda: b.seek(2 ** 31 - 1) and b.seek(2 ** 31 - 1, 1) and b.seek(2 ** 31 - 1, 1))

s = io.StringIO("\u00e9a")
print(s.read(2), repr(s.read()))
print(io.BytesIO("\u00e9a".encode()).read(2))
s = io.StringIO("\u00e9a")
s.seek(1)
err(s.read)
s = io.StringIO()
print(s.write(b"\xff"))
err(s.getvalue)
print(io.BytesIO().write("t\u00e9"), io.StringIO().write(b"ab"))
s = io.StringIO("one\ntwo\nthree")
print(s.readline(), s.readline(2), [line for line in s])
s = io.StringIO("a\nb\n")
s.readline()
print(list(s))
buf = bytearray(3)
print(io.BytesIO(b"hello").readinto(buf), buf)

with io.StringIO() as f:
    print("x", 1, file=f)
    print(f.getvalue(), end="")
err(f.getvalue)
err(f.read)
err(lambda: f.write("a"))
err(lambda: f.seek(0, 2))
err(f.tell)
print(f.close(), f.flush())
print(repr(f.write("")))
r = repr(io.BytesIO())
print(r.startswith("<io.BytesIO 0x"), str(io.StringIO()).startswith("<io.StringIO 0x"))
class S(io.StringIO):
    pass
d = S("q")
d.write("r")
print(d.getvalue(), d.read() == "")
