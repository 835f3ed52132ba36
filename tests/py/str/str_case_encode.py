# Case conversion and character classes (ASCII only), encode/decode, hex and fromhex.
def err(f):
    try:
        f()
    except Exception as e:
        print(type(e).__name__, *e.args)

tests = ("isspace", "isalpha", "isdigit", "isupper", "islower")
for s in ["", "AB 1", "12", "\u00c9", "\u00c9A", "Ab", "ab c", " \t\n\r\x0b\x0c", "\x1c", "\x85", "\xa0",
          "\u3000", "09", "\u00b2", "\u0660", "\u00e9", b"", b"AB"]:
    print(repr(s), [getattr(s, t)() for t in tests])
print("ABC1".lower(), "abc1".upper(), "\u00c0\u00df".lower(), "\u00c0\u00df".upper(), "a\u00e9B".upper())
print(b"AbC".lower(), bytes(range(0xc0, 0xc4)).lower())
# Every byte value at every position of an 8-byte group: only A-Z and a-z
# change (bytes whose low seven bits are a letter, 0xC1 or 0xE1, stay).
every = bytes(range(256)) + bytes(range(255, -1, -3))
for cut in range(0, 9):
    src = every[cut:]
    for conv in (src.upper(), src.lower()):
        print(cut, len(conv), [i for i, (a, b) in enumerate(zip(src, conv)) if a != b and a ^ b != 32])
        print(bytes(b for a, b in zip(src, conv) if a != b))
# (str case changes are ASCII only too: compared through bytes, which CPython
# also changes only in ASCII)
t = "\u0441\u20ac\u0431aZ \u00c1\u00e1 mixed Text 12"
print(t.upper().encode() == t.encode().upper(), t.lower().encode() == t.encode().lower(), t.upper()[-12:])
err(lambda: str.lower(1))
err(lambda: "a".lower(1))

print(b"\xc3\xa9".decode(), repr(b"".decode()), b"abc".decode("utf-8", 42), b"abc".decode("ascii"))
for f in (lambda: b"\xff".decode(), lambda: b"\xc3\xa9".decode("ascii"), lambda: b"a".decode("latin-1"),
          lambda: b"a".decode("UTF8"), lambda: b"a".decode(b"utf-8"), lambda: b"a".decode(None),
          lambda: b"a".decode("utf-8", "strict", 1)):
    err(f)
print("\u00e9".encode(), "".encode(), "abc".encode("ascii"), "x".encode("utf8"))
err(lambda: "\u00e9".encode("ascii"))
err(lambda: "a".encode(None))
print(str(b"abc", "utf-8"), str(b"abc", "utf-8", 42), str(bytearray(b"ab"), "utf-8"), str("abc", "utf-8"))
for f in (lambda: str(b"\xff", "utf-8"), lambda: str(b"abc", "ASCII"), lambda: str(5, "utf-8"),
          lambda: str(b"a", None), lambda: str(1, 2, 3, 4), lambda: bytes("abc"), lambda: bytes(5, "utf-8"),
          lambda: bytes(-1), lambda: bytes(2 ** 30), lambda: bytes([256]), lambda: bytes([1.0])):
    err(f)
print(bytes(3), bytes([65, True]), bytes(range(3)), bytes(b"x", "no-such-encoding", 1, 2), bytes("\u00e9", "utf-8"))

print(b"\x01\xab".hex(), b"\x01\xab".hex(":"), b"\x01\xab".hex("::"), b"\x01\xab".hex(b"-"), b"\x01".hex(":"))
print(repr(b"\x01\xab".hex("")), repr(b"".hex(5)))
err(lambda: b"\x01".hex(5))
err(lambda: b"\x01".hex(None))
print(bytes.fromhex("01 ab"), bytes.fromhex(" \t01\nAb\r\x0b\x0c "), repr(bytes.fromhex("")), bytes.fromhex(b"0a"),
      b"".fromhex("ff"))
for t in ("0 1", "abc", "1", "0g"):
    err(lambda: bytes.fromhex(t))
err(lambda: bytes.fromhex(5))
class B(bytes):
    pass
v = B.fromhex("6869")
print(type(v) is bytes, v)
