# Sized reads and readlines allocate what they read, not the size asked for:
# sizes far beyond the heap work on short streams, and long reads in steps
# give the same bytes as one read.
import io

print(io.BytesIO(b"ab\ncd").readline(10**6), io.StringIO("ab\ncd").readline(10**6))
print(io.BytesIO(b"abc").read(10**6), io.StringIO("h\u00e9llo").read(10**6))
data = bytes(range(256)) * 40
b = io.BytesIO(data)
print(b.read(5000) == data[:5000], len(b.read(10**7)), b.read(10))
s = io.StringIO("\u00e9" * 3000 + "tail")
print(s.read(2999) == "\u00e9" * 2999, s.read(3), s.read(10**6))
print(io.BytesIO(b"x" * 3000 + b"\n").readline(10**6) == b"x" * 3000 + b"\n")
