# Ordering of strs and bytes by every comparison operator, over texts that
# differ in their first byte (ASCII against two-, three- and four-byte
# characters, whose lead bytes are above 0x7f), only later, or only in
# length, and the empty text. The expected output is CPython's.
texts = ["", "a", "b", "z", "A", "~", "\x7f", "ab", "abc", "abd", "b\u00e9", "\u00e9", "\u00e9a", "\u00ff",
         "\u0100", "\u20ac", "\uffff", "\U0001d11e", "z" * 40, "z" * 39 + "\u00e9", "\u00e9" * 20]
ops = [lambda x, y: x < y, lambda x, y: x <= y, lambda x, y: x > y, lambda x, y: x >= y,
       lambda x, y: x == y, lambda x, y: x != y]
for values in (texts, [t.encode() for t in texts] + [b"\x00", b"\x80", b"\xff", b"\xff\x00"]):
    rows = []
    for x in values:
        row = 0
        for y in values:
            for op in ops:
                row = row * 2 + op(x, y)
        rows.append(row % 1000000007)
    print(rows)
    print(sorted(range(len(values)), key=lambda i: values[i]))
print(min(texts), max(texts) == "\U0001d11e", sorted(texts, reverse=True)[:4])
print(["a" <= c <= "z" for c in "aZz{\u00e9`"], [c > "\u007f" for c in "\x7f\x80\u00e9a"])
