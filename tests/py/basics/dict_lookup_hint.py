# Looking the same key up again at once in a large dict (d[k] = d.get(k, 0) + 1,
# "if k in d: d[k] += 1"): the answer is the one a full lookup gives, whatever
# happened in between, and every __eq__ that lookup would call is called.
class Key:
    # A key with a chosen hash whose __eq__ is counted and may claim any int.
    def __init__(self, h):
        self.h = h
        self.calls = 0
        self.hashes = 0
        self.claim = None

    def __hash__(self):
        self.hashes += 1
        return self.h

    def __eq__(self, other):
        self.calls += 1
        if self.peek is not None:
            self.peek()  # lookups in another large table meanwhile
        return other is self or other == self.claim

    peek = None


def table(n):
    return {i: i for i in range(n)}


# Two large dicts with the same keys: each answers with its own values.
a = table(400)
b = {i: -i for i in range(400)}
acc = []
for k in (7, 350, 7, 399):
    acc.append((a[k], b[k], a.get(k), k in b, b.get(k)))
    b[k] += 1000
    a[k] = a.get(k, 0) + 1
print(acc, a[7], b[7], a[350], b[399])

# Removal, clear and growth between two lookups of one key.
d = table(300)
print(d[250], d.pop(250), 250 in d, d.get(250))
d[250] = "back"
print(d[250], d.get(250))
del d[250]
print(d.get(250, "gone"), 250 in d)
d[299] = "x"
d.clear()
print(d.get(299), len(d))
d.update(table(300))
print(d[299], d.get(299))
for i in range(300, 2000):
    d[i] = i  # grows the table several times
print(d[299], d[1999], len(d))

# Words split from a text are new str objects: counted through get and
# store, and through "in" then +=, against a count of the sorted words.
text = " ".join("w%d" % ((i * 7919) % 997) for i in range(6000))
words = text.split()
c1 = {}
c2 = {}
for w in words:
    c1[w] = c1.get(w, 0) + 1
    if w in c2:
        c2[w] += 1
    else:
        c2[w] = 1
ref = {}
prev, run = None, 0
for w in sorted(words) + [None]:
    if w != prev and prev is not None:
        ref[prev] = run
        run = 0
    prev = w
    run += 1
print(len(c1), c1 == ref, c2 == ref, c1["w5"], c2[words[-1]])

# A key with code of its own on the walk: every lookup past it calls its
# __eq__, also once an int key was looked up just before it came in.
alloc = 389  # the table of 300 keys: int i sits in slot i
d = table(300)
far = 5 + alloc  # starts its walk at slot 5, ends in slot 300
d[far] = "far"
print(d[far], d.get(far))
del d[10]  # a deleted slot on the walk of far
f = Key(far)
found = d[far]
d[f] = "f"  # placed there, before far
f.calls = 0
found = d[far]
calls = f.calls
print(found, d[far], d.get(far), far in d, calls, f.calls)
f.claim = far
print(d[far], f.calls)
f.claim = None

# __eq__ that looks keys up in another large table while it runs.
other = table(500)
f.peek = lambda: other[450] + other.get(451, 0)
f.calls = 0
print(d[far], d[far], d.get(far), f.calls)
f.peek = None

# A key whose hash is code of its own, found at once in its home slot: its
# __hash__ runs at every lookup.
g = Key(350)  # slot 350 is free in the table of 300 int keys
d = table(300)
d[g] = "g"
g.hashes = 0
print(d[g], d.get(g), g in d, g.hashes)
