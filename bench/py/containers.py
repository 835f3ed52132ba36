# List, dict and set work: append/pop, indexing, membership, updates.
def lists(n):
    a = []
    for i in range(n):
        a.append(i * 7 % 1000)
    s = 0
    for i in range(0, len(a), 3):
        s += a[i]
    while len(a) > n // 2:
        s += a.pop()
    a.extend(a[:100])
    a.insert(0, 5)
    return s + len(a) + a.index(5)

def dicts(n):
    d = {}
    for i in range(n):
        k = "k%d" % (i % 5000)
        d[k] = d.get(k, 0) + i
    t = 0
    for k in d:
        t += d[k]
    for i in range(0, 5000, 2):
        del d["k%d" % i]
    return t + len(d)

def sets(n):
    s = set()
    for i in range(n):
        s.add(i * 31 % 7919)
    t = set(range(0, 7919, 3))
    return len(s & t) + len(s | t) + len(s - t) + sum(1 for i in range(n) if i in s)

for _ in range(6):
    r = (lists(600000), dicts(300000), sets(300000))
print(r)
