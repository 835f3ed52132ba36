# hashlib.new and Hash objects: names accepted and refused, argument forms,
# repeatable digests, updates after a digest, buffers of every kind, and the
# read-only digest_size.
import hashlib


def attempt(label, f, *args, **kw):
    try:
        r = f(*args, **kw)
        print(label, "->", r)
    except Exception as e:
        print(label, "->", type(e).__name__, e.args)


h = hashlib.new("sha256")
print(h.digest_size, h.digest().hex())
h = hashlib.new("sha1", b"abc")
print(h.digest_size, h.digest().hex())
print(hashlib.new(b"sha1", b"abc").digest() == h.digest())
print(hashlib.new("sha256", data=b"abc").digest().hex())
print(hashlib.new("sha256", None).digest() == hashlib.new("sha256").digest())

for label, args, kw in (
    ("SHA256", ("SHA256",), {}),
    ("md5", ("md5",), {}),
    ("sha-256", ("sha-256",), {}),
    ("sha2", ("sha2",), {}),
    ("empty", ("",), {}),
    ("int name", (1,), {}),
    ("name by keyword", (), {"name": "sha1"}),
    ("three args", ("sha1", b"", b""), {}),
    ("other keyword", ("sha1",), {"string": b""}),
    ("int data", ("sha1", 5), {}),
):
    attempt(label, hashlib.new, *args, **kw)

# digest can be called again and update goes on after it.
h = hashlib.new("sha256", b"ab")
d1 = h.digest()
print(d1 == h.digest(), d1 == hashlib.new("sha256", b"ab").digest())
h.update(b"c")
print(h.digest() == hashlib.new("sha256", b"abc").digest())
print(h.update(b""), h.digest() == hashlib.new("sha256", b"abc").digest())

# str gives its UTF-8 bytes; bytearray, memoryview and arrays their bytes.
ref = hashlib.new("sha1", "caf\u00e9".encode("utf-8")).digest()
print(hashlib.new("sha1", "caf\u00e9").digest() == ref)
print(hashlib.new("sha1", bytearray(b"caf\xc3\xa9")).digest() == ref)
print(hashlib.new("sha1", memoryview(b"xcaf\xc3\xa9y")[1:6]).digest() == ref)
import array
print(hashlib.new("sha256", array.array("H", [0x6261, 0x63])).digest() == hashlib.new("sha256", b"abc\x00").digest())

# A refused update leaves the object as it was.
h = hashlib.new("sha1", b"abc")
attempt("update int", h.update, 5)
attempt("update None", h.update, None)
print(h.digest() == hashlib.new("sha1", b"abc").digest())

# The digest is an ordinary bytes object: equal bytes find it as a dict key.
d = {hashlib.new("sha256", b"key").digest(): "found"}
twin = bytes(list(hashlib.new("sha256", b"key").digest()))
print(d[twin], hash(twin) == hash(hashlib.new("sha256", b"key").digest()))

# digest_size is read-only; the class is not callable and not in the module.
h = hashlib.new("sha1")
attempt("set digest_size", setattr, h, "digest_size", 5)
attempt("del digest_size", delattr, h, "digest_size")
attempt("make Hash", type(h))
print(type(h).__name__, hasattr(hashlib, "Hash"), hasattr(hashlib, "sha256"))
print(h == hashlib.new("sha1"), h == h)
