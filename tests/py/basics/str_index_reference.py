# s[i] by an int on short and long texts: ASCII throughout, a multi-byte
# character before, at and after the index, negative indices, the ends, and
# indices out of range; the output is CPython's.
texts = [
    "", "a", "abc + 123 * (x - y)", "é", "aé", "éa", "abcé", "aéb€c𝄞d",
    "x" * 255 + "é", "é" + "y" * 300, "z" * 400,
    ("ab" + "c") * 30, "tok" + str(12345) + "é",
]
for s in texts:
    n = len(s)
    got = []
    for i in list(range(-n - 2, n + 2)) + [True, False]:
        try:
            got.append(s[i])
        except IndexError as e:
            got.append("IndexError")
    print(n, repr("".join(g if len(g) == 1 else "|" for g in got)))
# A tokenizer's walk over a text built at run time.
src = " ".join(["alpha", "12", "+", "bé", "(", "7", ")"]) * 3
out = []
i = 0
while i < len(src):
    c = src[i]
    if c.isdigit():
        j = i
        while j < len(src) and src[j].isdigit():
            j += 1
        out.append(int(src[i:j]))
        i = j
    else:
        if c != " ":
            out.append(c)
        i += 1
print(repr(out))
