# The AES object: constants, argument checks and their order, buffer checks,
# state between calls (rekey, mode switches, CTR keystream per call) and that
# a failing call leaves dest and the chaining value untouched.
import aesio

KEY = bytes(range(16))
ZERO = bytes(16)


def attempt(label, f, *args, **kw):
    try:
        r = f(*args, **kw)
        print(label, "->", r)
    except Exception as e:
        print(label, "->", type(e).__name__, e.args)


def ecb(key, block):
    out = bytearray(16)
    aesio.AES(key).encrypt_into(block, out)
    return out


def plus(counter, n):
    v = (int.from_bytes(counter, "big") + n) % (1 << 128)
    return v.to_bytes(16, "big")


print(aesio.key_size, aesio.block_size, aesio.MODE_ECB, aesio.MODE_CBC, aesio.MODE_CTR)
print(type(aesio.AES(KEY)).__name__, aesio.AES.__name__)

# Constructor checks, in order: key length before mode before IV.
for label, args, kw in (
    ("key 15", (bytes(15),), {}),
    ("key 15 mode 3", (bytes(15), 3), {}),
    ("key 33", (bytes(33),), {}),
    ("mode 3", (KEY, 3), {}),
    ("mode 0", (KEY, 0), {}),
    ("IV 8", (KEY, 2, bytes(8)), {}),
    ("key int", (5,), {}),
    ("mode str", (KEY, "2"), {}),
    ("counter str", (KEY, 6, ZERO, "x"), {}),
    ("counter None", (KEY, 6, ZERO, None), {}),
    ("segment float", (KEY,), {"segment_size": 1.5}),
    ("no key", (), {}),
    ("extra", (KEY, 1, None, None, 8, 9), {}),
    ("bad keyword", (KEY,), {"nonce": 1}),
):
    attempt(label, aesio.AES, *args, **kw)

# IV None, an int IV and no IV all mean the zero IV; the counter has no effect.
reference = bytearray(16)
aesio.AES(KEY, aesio.MODE_CBC).encrypt_into(b"A" * 16, reference)
for iv, counter in ((None, 0), (7, -1), (ZERO, 12345), (bytearray(16), 2**70)):
    out = bytearray(16)
    aesio.AES(KEY, aesio.MODE_CBC, IV=iv, counter=counter).encrypt_into(b"A" * 16, out)
    print("zero IV", iv, counter, out == reference)
print("cbc of zero IV is ecb of block", reference == ecb(KEY, b"A" * 16))

# Buffer checks: lengths, ECB and CBC block rules, read-only and missing buffers.
for mode in (aesio.MODE_ECB, aesio.MODE_CBC, aesio.MODE_CTR):
    aes = aesio.AES(KEY, mode)
    attempt("mismatch", aes.encrypt_into, bytes(16), bytearray(32))
    attempt("32 bytes", aes.encrypt_into, bytes(32), bytearray(32))
    attempt("17 bytes", aes.decrypt_into, bytes(17), bytearray(17))
    attempt("empty", aes.encrypt_into, b"", bytearray())
    attempt("bytes dest", aes.encrypt_into, bytes(16), bytes(16))
    attempt("int src", aes.encrypt_into, 5, bytearray(16))

# A refused call writes nothing and leaves the chain where it was.
aes = aesio.AES(KEY, aesio.MODE_CBC)
dest = bytearray(b"x" * 17)
attempt("cbc 17", aes.encrypt_into, bytes(17), dest)
print(dest == b"x" * 17)
out = bytearray(16)
aes.encrypt_into(b"A" * 16, out)
print("chain untouched", out == reference)

# In place, and the source left alone when it is not dest.
buf = bytearray(b"A" * 16)
aesio.AES(KEY).encrypt_into(buf, buf)
print("in place", buf == reference)
src = bytearray(b"A" * 16)
aesio.AES(KEY).encrypt_into(src, bytearray(16))
print("src kept", src == b"A" * 16)
# str and memoryview sources give their bytes.
out = bytearray(16)
aesio.AES(KEY).encrypt_into("A" * 16, out)
print("str src", out == reference)
view = memoryview(bytearray(32))
aesio.AES(KEY).encrypt_into(b"A" * 16, view[8:24])
print("view dest", bytes(view[8:24]) == reference, bytes(view[:8]) == bytes(8))

# rekey: without an IV the chain restarts from zero; checks as the constructor's.
aes = aesio.AES(KEY, aesio.MODE_CBC)
first = bytearray(16)
aes.encrypt_into(b"A" * 16, first)
again = bytearray(16)
aes.encrypt_into(b"A" * 16, again)
print("chained differs", first != again)
aes.rekey(KEY)
aes.encrypt_into(b"A" * 16, again)
print("rekey restarts", first == again, aes.mode)
attempt("rekey 8", aes.rekey, bytes(8))
attempt("rekey IV 15", aes.rekey, KEY, bytes(15))
attempt("rekey none", aes.rekey)
aes.rekey(key=bytes(32), IV=b"\x01" * 16)
out = bytearray(16)
aes.encrypt_into(ZERO, out)
print("rekey 256 with IV", out == ecb(bytes(32), b"\x01" * 16))

# mode: read, assign, refuse; after CBC the last ciphertext block is the counter.
aes = aesio.AES(KEY, aesio.MODE_CBC)
last = bytearray(32)
aes.encrypt_into(bytes(32), last)
aes.mode = aesio.MODE_CTR
print("mode", aes.mode)
out = bytearray(16)
aes.encrypt_into(ZERO, out)
print("ctr from cbc chain", out == ecb(KEY, last[16:]))
attempt("mode 5", setattr, aes, "mode", 5)
attempt("mode float", setattr, aes, "mode", 6.0)
attempt("del mode", delattr, aes, "mode")
print("mode kept", aes.mode)

# CTR: every call begins a fresh keystream block; 5 + 11 bytes use K0[0:5]
# and K1[0:11], leaving the counter at C + 2.
C = bytes(range(100, 116))
K0, K1, K2 = ecb(KEY, C), ecb(KEY, plus(C, 1)), ecb(KEY, plus(C, 2))
aes = aesio.AES(KEY, aesio.MODE_CTR, C)
a = bytearray(5)
b = bytearray(11)
aes.encrypt_into(bytes(5), a)
aes.encrypt_into(bytes(11), b)
print("ctr 5+11", a == K0[:5], b == K1[:11])
c = bytearray(16)
aes.encrypt_into(ZERO, c)
print("ctr next", c == K2)
# A call of 0 bytes changes nothing.
aes = aesio.AES(KEY, aesio.MODE_CTR, C)
aes.encrypt_into(b"", bytearray())
out = bytearray(16)
aes.encrypt_into(ZERO, out)
print("ctr empty", out == K0)
# 33 bytes use three counter values; the next call starts at C + 3.
aes = aesio.AES(KEY, aesio.MODE_CTR, C)
aes.encrypt_into(bytes(33), bytearray(33))
aes.encrypt_into(ZERO, out)
print("ctr 33", out == ecb(KEY, plus(C, 3)))
# Carries through the counter block, and the all-ones block wraps to zero.
for start in (bytes(11) + b"\x00\xff\xff\xff\xff", b"\xff" * 16, bytes(15) + b"\xff"):
    aes = aesio.AES(KEY, aesio.MODE_CTR, start)
    aes.encrypt_into(ZERO, bytearray(16))
    aes.encrypt_into(ZERO, out)
    print("carry", plus(start, 1).hex(), out == ecb(KEY, plus(start, 1)))
# Deciphering is the same transform.
aes = aesio.AES(KEY, aesio.MODE_CTR, C)
msg = bytearray(b"counter mode round trip!")
aes.encrypt_into(msg, msg)
aes.rekey(KEY, C)
aes.decrypt_into(msg, msg)
print(msg)

# The object prints without its key, and is equal only to itself.
aes = aesio.AES(b"secretsecretkey!")
print(repr(aes), str(aes), aes == aesio.AES(b"secretsecretkey!"), aes == aes)
attempt("AES.encrypt_into on int", aesio.AES.encrypt_into, 5, bytes(16), bytearray(16))
