# Forward search (find, index, count, in, replace, split, partition) with
# needles of two bytes and more at every offset around 16-byte steps, near the
# end of the text, after near misses that share the needle's first and last
# bytes, and in repetitive text; the expected output is CPython's.
def digest(vals):
    h = 0
    for v in vals:
        h = (h * 1000003 + v + 7) & 0xFFFFFFFF
    return h

base = "".join(chr(97 + (i * 7 + i // 5) % 26) for i in range(200))
needles = ["ab", "zz", "qa", base[40:42], base[40:43], base[63:80], base[17:49], base[180:200], base[150:190],
           "a" + base[100:110] + "a", "x" + "y" * 20, base[:2]]
found = []
for n in needles:
    for start in range(0, 60):
        found.append(base.find(n, start))
        found.append(base.find(n, start, start + 40))
    found.append(base.count(n))
print(digest(found), found[:12])

# A needle placed at each offset of a text of dots, and one cut by the end.
for nlen in (2, 3, 5, 16, 17, 33):
    n = "".join(chr(65 + k % 26) for k in range(nlen))
    hits = []
    for at in range(0, 70):
        t = "." * at + n + "." * (at % 19)
        hits.append(t.find(n) == at and n in t and t.index(n) == at)
        hits.append(t[:-1 - (at % 19)].find(n))
    print(nlen, all(hits[0::2]), hits[1::2][:8], digest(hits[1::2]))

# Near misses: first and last bytes match, the middle does not.
t = ("a" + "b" * 5 + "c" + "x") * 300 + "a" + "b" * 4 + "d" + "c"
print(t.find("abbbbbdc"), t.count("abbbbbc"), t.find("abbbbbcxabbbbbcy"), "abbbbdc" in t)
# Repetitive text, where nearly every position is a near miss.
r = "a" * 5000 + "b"
print(r.find("a" * 40 + "b"), r.find("aab"), r.count("aa"), r.find("a" * 41 + "c"), r.find("ba"))
# Non-ASCII text: byte positions become code-point positions.
u = "\u00e9t\u00e9 " * 40 + "caf\u00e9 fin"
print(u.find("caf\u00e9"), u.find("\u00e9 c"), u.count("t\u00e9"), u.index("fin"), u.find("\u00e9\u00e9"))
# The methods built on the search.
doc = ",".join("item%d:%s" % (i, "x" * (i % 5)) for i in range(3000))
print(len(doc.split(",")), doc.count("xx"), doc.replace("item1", "I")[:60], doc.partition("m29:")[2][:20])
print((b"\x00\x01\x02" * 30 + b"\x01\x04").find(b"\x01\x04"), (b"\x00\x01\x03" * 10 + b"\x00\x01\x04").find(b"\x00\x01\x04"))
