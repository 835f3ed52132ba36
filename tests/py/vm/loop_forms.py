# for loops over ranges, lists and tuples (stepped by the machine) and over
# other iterators; small-int operators and list/tuple subscripts, compared
# with the results the general paths give.
import gc

# Ranges: steps of both signs, empty ones, bounds near and past the small-int limit.
BIG = 2**30
for args in [(5,), (2, 9, 3), (9, 2, -3), (0,), (5, 5), (5, 0), (-3, 3), (3, -3, -1),
             (BIG - 3, BIG + 2), (-BIG - 2, -BIG + 2), (BIG - 2, BIG - 1), (-BIG + 1, -BIG - 2, -1),
             (2**31 - 3, 2**31 - 1), (-2**31 + 1, -2**31 + 4), (0, 2**31 - 1, 2**30)]:
    out = []
    for i in range(*args):
        out.append(i)
    print(args, out, out == list(range(*args)))

# A list grown and shrunk while it is iterated: the current length counts.
lst = [1, 2, 3]
seen = []
for x in lst:
    seen.append(x)
    if x < 6:
        lst.append(x + 3)
print(seen)
lst = [1, 2, 3, 4, 5, 6]
seen = []
for x in lst:
    seen.append(x)
    del lst[0]
print(seen, lst)
lst = [0, 1, 2]
seen = []
for x in lst:
    seen.append(x)
    lst.clear()
print(seen)

# The sequence stays alive while only the loop holds it, across collections.
def fresh():
    return [str(i) * 2 for i in range(50)]

acc = []
for s in fresh():
    gc.collect()
    junk = [bytearray(40) for _ in range(5)]
    acc.append(s)
print(len(acc), acc[0], acc[-1])
for t in tuple(fresh()):
    gc.collect()
print(t)

# Subclasses and other iterables take the general path.
class L(list):
    def __iter__(self):
        return iter([100, 200])

class T(tuple):
    pass

print([x for x in L([1, 2, 3])], [x for x in T((4, 5))])
for k in {"a": 1}:
    print(k)
for c in "hi":
    print(c)

# A user iterator whose __next__ raises StopIteration, or another error.
class Counter:
    def __init__(self, n, exc=StopIteration):
        self.i = 0
        self.n = n
        self.exc = exc
    def __iter__(self):
        return self
    def __next__(self):
        if self.i >= self.n:
            raise self.exc("done")
        self.i += 1
        return self.i

print([x for x in Counter(3)])
try:
    for x in Counter(2, ValueError):
        print("got", x)
except ValueError as e:
    print("ValueError", e)

# break, continue and return through try/finally inside nested loops of every form.
def nested(limit):
    log = []
    for i in range(4):
        for x in [10, 20, 30]:
            try:
                for y in (1, 2):
                    if y == 2:
                        continue
                    if x == 20:
                        break
                    log.append((i, x, y))
            finally:
                log.append("f")
            if i == limit:
                return log
    return log

print(nested(1))
print(len(nested(9)))

def raiser():
    total = 0
    for i in range(3):
        try:
            for x in [1, 2, 3]:
                if x == i:
                    raise KeyError(x)
                total += x
        except KeyError as e:
            total += 100 * e.args[0]
            try:
                for j in range(2):
                    raise IndexError(j)
            except IndexError:
                total += 1000
    return total

print(raiser())

# A generator suspended inside each loop form.
def gen():
    for i in range(3):
        for x in ["a", "b"]:
            for t in (i, x):
                yield t

g = gen()
print(next(g), next(g))
gc.collect()
print(list(g))

def gen_close():
    try:
        for i in range(10):
            yield i
    finally:
        print("closed at", i)

g = gen_close()
print(next(g), next(g))
g.close()

# Small-int operators at and past the small-int limit, mixed operands.
edge = [0, 1, -1, 7, -7, BIG - 1, -BIG, BIG // 2]
res = []
for a in edge:
    for b in edge:
        res.append((a + b, a - b, a < b, a <= b, a > b, a >= b, a == b, a != b, a & b, a | b, a ^ b))
print(len(res), res[5 * 8 + 5], res[6 * 8 + 6], res[5 * 8 + 6], res[6 * 8 + 5])
mul = []
for a in edge + [3, -3, 32768, -32768]:
    for b in edge + [3, -3, 32768, -32768]:
        r = [a * b, a >> 3, a >> 40]
        if b:
            r += [a // b, a % b]
        mul.append(r)
print(len(mul), sum(sum(r) for r in mul), mul[6 * 12 + 2], mul[6 * 12 + 11], mul[7 * 12 + 9])
m = -BIG
m //= -1
print(m, -BIG * -1, 32768 * 32768, 32768 * 32767, -32768 * 32768)
for bad in [lambda: 1 // 0, lambda: 1 % 0, lambda: 1 >> -1]:
    try:
        bad()
    except (ZeroDivisionError, ValueError) as e:
        print(type(e).__name__)
x = BIG - 1
x += 1
y = -BIG
y -= 1
print(x, y, type(x), x - 1 == BIG - 1)
print(1 + True, True + True, 3 < 3.5, 2 == 2.0, 1 - 0.5)
try:
    1 + "a"
except TypeError as e:
    print("TypeError")

# List and tuple subscripts: negative indexes, out of range, non-int indexes.
lst = [10, 20, 30]
tup = (1, 2, 3)
print(lst[0], lst[-1], lst[-3], tup[2], tup[-2], lst[True])
for bad in [3, -4, BIG - 1, -BIG]:
    for seq in (lst, tup):
        try:
            seq[bad]
        except IndexError as e:
            print("IndexError", e)
    try:
        lst[bad] = 0
    except IndexError as e:
        print("IndexError", e)
try:
    lst[1.0]
except TypeError:
    print("TypeError")
lst[-1] = 99
lst[0] = 5
del lst[1]
print(lst)
try:
    tup[0] = 1
except TypeError:
    print("TypeError")

# Truth tests of the conditional jumps and of not.
class Falsy:
    def __bool__(self):
        return False


class Empty:
    def __len__(self):
        return 0


for v in [0, 1, -1, True, False, None, [], [0], "", "x", 0.0, BIG, BIG - 1, Falsy(), Empty()]:
    print(1 if v else 0, end=" ")
    print(1 if not v else 0, not v, end=" ")
    print((v and 1) is v, (v or 2) is v, end="; ")
print()
