# String building, slicing, searching and formatting.
def build(n):
    parts = []
    for i in range(n):
        parts.append("item%d:%s" % (i, "x" * (i % 5)))
    return ",".join(parts)

def scan(s):
    count = 0
    pos = 0
    while True:
        pos = s.find("xx", pos)
        if pos < 0:
            break
        count += 1
        pos += 2
    return count

def slices(s, n):
    h = 0
    for i in range(n):
        a = i % 50
        piece = s[a:a + 20]
        h = (h * 31 + len(piece.upper()) + piece.count("1")) & 0xFFFFFF
    return h

def formats(n):
    h = 0
    for i in range(n):
        t = "{}-{:>6}-{:x}".format(i, i * 3, i) + f"[{i % 10}]"
        h = (h + len(t) + ord(t[-2])) & 0xFFFFFF
    return h

for _ in range(5):
    s = build(80000)
    r = (len(s), scan(s), s.count("item1"), len(s.split(",")), slices(s, 400000), formats(120000))
print(*r)
print(s.replace("item", "I")[:40], "item39999" in s, s.rfind("item2"))
