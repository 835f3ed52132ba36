# Dicts and sets keyed by strs built at run time, interned names, small ints
# and objects with their own __eq__ and __hash__, in tables large enough that
# probes run long; the results must not depend on how a probe compares.
class Key:
    def __init__(self, h, tag):
        self.h = h
        self.tag = tag

    def __hash__(self):
        return self.h

    def __eq__(self, other):
        return isinstance(other, Key) and other.tag == self.tag


d = {}
for i in range(3000):
    d["k%d" % i] = i
for i in range(0, 3000, 7):
    d[Key(i % 251, i)] = -i
print(len(d), d["k2999"], d["k" + "0"], d.get("k3000"), d[Key(7 % 251, 7)], Key(8, 8) in d)
for i in range(0, 3000, 3):
    del d["k%d" % i]
print(len(d), "k3" in d, "k4" in d, d.get("k2998"), sum(v for k, v in d.items() if isinstance(k, str)) % 1000003)
d[1] = "one"
print(d[True], d[1.0], d.pop(True), 1 in d)

s = set()
for i in range(20000):
    s.add(i * 31 % 7919)
t = set(range(0, 7919, 3))
print(len(s), len(s & t), len(s | t), len(s - t), len(t - s), sum(1 for i in range(-50, 20000, 7) if i in s))
s.discard(0)
s.discard(-1)
print(0 in s, 31 in s, len(s), True in {1}, 1.0 in {True}, "a" in {"a" + ""}, ("x",) in {("x",)})
print(len({Key(3, "a"), Key(3, "a"), Key(3, "b"), "zz"}))
names = {"append": 1, "k1": 2}
print(names["app" + "end"], names["k" + "1"], names.get("extend"))
