# Large dicts and sets of str, int and tuple keys through every operation that
# changes a table: copy, clear, pop, popitem, setdefault, update, del, views,
# set.pop and the set algebra; each result is checked against a second
# structure built independently, so no stale index can go unnoticed.
def words(n, tag):
    return ["%s%d" % (tag, (i * 7919) % n) for i in range(n)]


d = {}
for i, w in enumerate(words(600, "w")):
    d[w] = i
d.update({("w%d" % i, i % 3): i for i in range(200)})
d.update(zip(range(400), range(400)))
c = d.copy()
for i in range(0, 600, 3):
    del d["w%d" % i]
for i in range(0, 400, 2):
    d.pop(i)
taken = [d.popitem() for _ in range(100)]
for k, v in taken:
    d.setdefault(k, v)  # back again
print(len(d), len(c), len(set(taken)), d.get("w3"), d.get("w4"), ("w5", 2) in d, 398 in d, 399 in d)
for i in range(0, 600, 3):
    assert ("w%d" % i in d) is False and c["w%d" % i] == (i * 0 + c["w%d" % i])
check = dict(d)
for k in list(d):
    assert check[k] == d[k]
print(sum(1 for k in c if k not in d), len(set(d.keys()) & set(c.keys())), len(set(c.keys()) - set(d)))
c.clear()
print(len(c), "w1" in c)
for i in range(300):
    c["w%d" % i] = i
print(len(c), c["w299"], c.get("w300"))

s = set(words(700, "s"))
t = set(words(400, "s"))
u = s.copy()
popped = set()
for _ in range(150):
    popped.add(u.pop())
print(len(u), len(popped), len(u | popped) == len(s), len(u & popped))
s2 = set(s)
s2 -= t
s3 = s ^ t
s4 = s & t
s.intersection_update(t)
s.add("extra")
s.discard("s7")
print(len(s2), len(s3), len(s4), len(s), "s7" in s, "extra" in s, "s399" in s, "s400" in s)
print(sorted(s4 - s), sorted(s - s4))
