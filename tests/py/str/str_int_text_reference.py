# Ints to text and back at the edges of the machine word and of the small
# range: str(), f-string fields with and without specifications, str.format,
# the % operator and int() of texts in bases 10 and 16, short plain texts
# beside ones with spaces, signs, underscores, prefixes and non-ASCII text;
# the expected output is CPython's.
edges = [0, 1, -1, 7, -7, 9, 10, -10, 99, 100, -100, 999, 1000, 12345, -40000, 99999999, 100000000,
         999999999, -999999999, 1000000000, 1073741823, -1073741824, 1073741824, -1073741825,
         2147483647, -2147483648, 2 ** 40, -(2 ** 40), 10 ** 20 + 7, -(10 ** 25)]
for v in edges:
    print(str(v), repr(v), f"{v}", f"<{v}>", "{}|{!s}|{!r}".format(v, v, v))
    print(f"{v:5d}|{v:<7}|{v:^9d}|{v:>12}|{v:+d}|{v: d}|{v:=+8}|{v:08d}|{v:010}|{v:*^11}")
    print(f"{v:x}|{v:X}|{v:08x}|{v:#x}|{v:,}|{v:_}|{v:012,d}|{v:o}|{v:b}|{v:n}|{v:#o}|{v:#b}")
    print("%d|%5d|%-6d|%+d|% d|%05d|%-05d|%.3d|%7.4d|%i|%u" % (v, v, v, v, v, v, v, v, v, v, v))
    print("%x|%X|%08x|%#x|%-9x|%+x|%.5x|%#8X" % (v, v, v, v, v, v, v, v))
    t = str(v)
    print(int(t), int(t, 16), int(" " + t + "\n"), int("+" + t) if t[0] != "-" else int(t[1:]))
    h = hex(v)[2:] if v >= 0 else "-" + hex(v)[3:]
    print(int(h, 16), int(h.upper(), 16), int(" " + h + "\n", 16), int(h, 0x10) == v)

# Bools and floats go the general way.
print(f"{True}|{False:d}|{True:5}|{True:x}", "%d %x %05d" % (True, True, False), "%d|%5d" % (3.9, -2.5))
print(f"{1.5:d}" if False else "", "{:5}|{:x}".format(True, 255), str(True), int(True), int(-3.99))

# Texts int() accepts or refuses; each either prints its value or its error type.
texts = ["0", "-0", "+0", "007", "-007", "123456789", "1234567890", "-123456789", "0x1f", "1f", "ff", "FF",
         "fFfFfFf", "fffffff", "10000000", "-7fffffff", "1_000", "", "-", "+", " ", "+-1",
         "--1", " 12 ", "\t-5\n", "1e3", "1.0", "12\u00e9", "\u00e9", "0b101", "0o17",
         "00", "0" * 12 + "42", "9" * 9, "9" * 10, "g", "12 3",
         # Past the small range: read in place, or copied without the underscores.
         "1_000_000_000_000_000_000_000", "-98765432109876543210987", " 123456789012345678901234567890 ",
         "123456789012345678901234x", "ffff_ffff_ffff_ffff_ffff", "7" * 60, "-1_" + "2" * 40]
for t in texts:
    out = []
    for base in (10, 16, 0, 2, 36):
        try:
            out.append(int(t, base) if base != 10 else int(t))
        except ValueError as e:
            out.append("ValueError")
    print(repr(t), out)

# A str subclass and bytes take the general path with the same results.
class S(str):
    pass
print(int(S("42")), int(S("-17")), int(b"123"), int(bytearray(b"-9")), str(S("5")) + "!")

# Round trips over a run of values, as text processing does them.
acc = 0
pieces = []
for i in range(3000):
    v = (i * 2654435761) % 1000000 - 500000
    s = str(v)
    acc += int(s) * 3 + len(s) + int("%x" % abs(v), 16) % 97
    pieces.append("%08d" % v + f"{i:>5}{v:+}")
print(acc, len("".join(pieces)), pieces[7], pieces[-1])
