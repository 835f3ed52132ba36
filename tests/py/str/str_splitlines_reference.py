# splitlines on texts with a line end (\n, \r, \r\n, and pairs of them) at
# every position of the first 8-byte words, next to bytes that differ from a
# line end in one bit (\t, \x0e, \x0f, and \x8a, \x8d in non-ASCII characters
# or raw bytes), with and without keepends, for str and bytes. Only bytes
# that CPython also counts as line ends are used. The expected output is CPython's.
def digest(vals):
    h = 0
    for v in vals:
        for ch in repr(v) + "|":
            h = (h * 1000003 + ord(ch)) & 0xFFFFFFFF
    return h


ends = ["\n", "\r", "\r\n", "\n\r", "\r\r", "\n\n"]
fills = ["a", "\t", "\x0e", "\x0f", "\x8a", "\x8d\u20ac"]
for fill in fills:
    out = []
    for end in ends:
        for at in range(0, 26):
            s = fill * at + end + "b" * (at % 9) + end * (at % 2) + fill * (at % 5)
            out.append(s.splitlines())
            out.append(s.splitlines(True))
            b = s.encode()
            out.append(b.splitlines())
            out.append(b.splitlines(keepends=True))
    print(repr(fill), len(out), digest(out), out[-4:])
raw = bytes(range(256)) * 2 + b"\r\n" + bytes(range(255, -1, -1))
print(digest(raw.splitlines()), digest(raw.splitlines(True)), len(raw.splitlines()))
text = "\n".join("line %d %s" % (i, "x" * (i % 13)) for i in range(300)) + "\r\n\r\ntail"
lines = text.splitlines()
print(len(lines), lines[:3], lines[-4:], digest(lines), digest(text.splitlines(True)))
