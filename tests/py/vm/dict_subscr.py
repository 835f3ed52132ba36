# Loads and stores by subscript on dicts and on classes derived from dict:
# values, KeyError for missing keys, keys of user classes and a subclass's
# own item methods.
d = {"a": 1, 2: "two", (1, "x"): [3]}
for k in ["a", 2, (1, "x"), "b", 3, (1, "y"), 2.0, True]:
    try:
        print(repr(k), "->", d[k])
    except KeyError as e:
        print(repr(k), "KeyError", repr(e.args))

d["a"] = 10
d[(1, "x")] += [4]
d[2] = None
d[1.5] = "f"
print(sorted(d.items(), key=repr))


class Key:
    def __init__(self, n):
        self.n = n

    def __hash__(self):
        return self.n % 3

    def __eq__(self, other):
        return isinstance(other, Key) and other.n == self.n


u = {}
for n in range(12):
    u[Key(n)] = n * n
total = 0
for n in range(12):
    total += u[Key(n)]
try:
    u[Key(99)]
except KeyError:
    print("missing Key")
print(total)


class Logged(dict):
    def __getitem__(self, key):
        return ("got", key)

    def __setitem__(self, key, value):
        self.log = getattr(self, "log", []) + [(key, value)]


lg = Logged()
lg["k"] = 5
lg[1] = 2
print(lg["k"], lg[7], lg.log, len(lg))
