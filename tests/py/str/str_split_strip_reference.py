# split() on whitespace and on a separator around the number of pieces a
# split keeps on the stack (none, one, dozens, just under, at and over fifty,
# hundreds), words of every length around eight bytes with the whitespace
# byte at each position of a word, maxsplit, non-ASCII words; strip, lstrip
# and rstrip with and without (ASCII) characters, texts stripped to nothing,
# to one character or not at all; the expected output is CPython's.
def words(n, seed):
    out = []
    x = seed
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append("abcdefghijklmnopqrstu"[: 1 + x % 19] if i % 7 else "\u00e9t\u00e9" * (1 + x % 3))
    return out

seps = [" ", "  ", "\t", "\n", " \r\n ", "\x0b", "\x0c"]
for n in (0, 1, 2, 7, 46, 47, 48, 49, 50, 51, 95, 96, 97, 300):
    ws = words(n, n + 1)
    text = "".join(w + seps[i % len(seps)] for i, w in enumerate(ws))
    for t in (text, " " + text, text.rstrip(), "\t\n" + text.rstrip() + " x"):
        parts = t.split()
        print(n, len(parts), parts == t.split(None), parts[:3], parts[-2:], repr((t.split(None, 3) or [""])[-1][:20]),
              len(t.split(None, 47)), len(t.split(None, 48)), t.split(None, 0)[:1] == [t.lstrip()][:1])
    joined = ",".join(ws)
    for sep in (",", ",a", "\u00e9", "zz"):
        parts = joined.split(sep)
        print(n, sep, len(parts), parts[:2], parts[-1:], len(joined.split(sep, 48)), joined.split(sep, 2)[-1][:15])

# A word of each length 1..20 with a whitespace byte at every position.
for length in range(1, 21):
    base = "".join(chr(0x61 + (k % 26)) for k in range(length))
    counts = []
    for at in range(length + 1):
        for ws in (" ", "\t", "\r", "\x0b"):
            t = base[:at] + ws + base[at:] + " " + base
            counts.append(len(t.split()))
            counts.append(t.split()[0])
    print(length, counts[::2] == [3 if 0 < at < length else 2 for at in range(length + 1) for _ in range(4)],
          counts[1::8][:6])

# Empty and all-whitespace texts, bytes.
for t in ("", " ", "   \t\n ", "a", " a ", "a b", "\u00e9", " \u00e9\u00e9 \u00e8 "):
    print(repr(t), t.split(), t.split(" "), t.split(None, 1), t.strip(), t.lstrip(), t.rstrip(), t.strip(" a"))
print(b"  a bb\tccc \n".split(), b"a,b,,c".split(b","), b" xx ".strip(), b"xxaxx".strip(b"x"))

# strip with characters: everything, nothing, one end, the middle kept.
for t in ("  0: kalo has 4 letters ]", "0123456789", "12ab34", "ab", "", "9", ":::a:::", "a", "  12  "):
    for chars in ("0123456789 :", "", "a", ":", " ", "0123456789abcdefghijklmnopqrstuvwxyz :]"):
        print(repr(t), repr(chars), repr(t.strip(chars)), repr(t.lstrip(chars)), repr(t.rstrip(chars)))
u = "\u00e9\u00e8 caf\u00e9 \u00e8\u00e9"
print(u.strip(" "), u.strip(" \u00e9\u00e8caf") == "", len(u.strip()), (" " + u + "  ").strip() == u)
