# Slices, joins and extensions of byte arrays and arrays with nothing to copy:
# an empty array has no storage, and its null pointer once reached memcpy
# (undefined behaviour the sanitizer build stops on).
import array

for a in (bytearray(range(10)), bytearray(), array.array('i', [1, 2]), array.array('h')):
    e = a[:0]
    print(type(e).__name__, len(e), len(a[5:2]), len(e + e), len(a + e), len(e + a))
    e.extend(a[:0])
    e.extend(b'')
    print(len(e), e == a[:0])

# Searches in an empty bytearray: its null pointer was the answer for no
# match, so an empty needle was not found at 0.
e = bytearray()
print(e.find(b""), e.rfind(b""), e.find(b"", 0, 5), e.index(b""), e.rindex(b""), e.count(b""), e.find(b"a"))
