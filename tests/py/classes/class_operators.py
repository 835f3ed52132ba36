# Operator overloading: plain, in-place, reflected, comparisons, hash, truth, len.
class V:
    def __init__(self, a):
        self.a = a

    def __repr__(self):
        return "V(%r)" % self.a

    def __add__(self, o):
        return V(self.a + (o.a if isinstance(o, V) else o))

    def __radd__(self, o):
        return V(o + self.a)

    def __sub__(self, o):
        return V(self.a - o.a)

    def __rsub__(self, o):
        return V(o - self.a)

    def __mul__(self, o):
        return V(self.a * o)

    def __neg__(self):
        return V(-self.a)

    def __pos__(self):
        return self

    def __invert__(self):
        return V(~self.a)

    def __abs__(self):
        return V(self.a if self.a >= 0 else -self.a)

    def __eq__(self, o):
        return isinstance(o, V) and self.a == o.a

    def __lt__(self, o):
        return self.a < o.a

    def __contains__(self, x):
        return x == self.a

    def __divmod__(self, o):
        return ("divmod", self.a, o)

    def __matmul__(self, o):
        return "matmul"


x = V(3)
print(x + V(4), x + 1, 1 + x, x - V(1), 10 - x, x * 2, -x, +x, ~x, abs(V(-5)))
print(x == V(3), x != V(3), x != V(4), x < V(4), x == 3, 3 in x, 4 in x, divmod(x, 7), x @ x)
y = x
y += 1
print(y, x)
y -= V(1)
print(y)
y *= 3
print(y)
try:
    x > V(1)
except TypeError as e:
    print("TypeError", e)
try:
    hash(x)
except TypeError as e:
    print("TypeError", e)


class I:
    def __init__(self, v):
        self.v = v

    def __iadd__(self, o):
        self.v += o
        return self

    def __isub__(self, o):
        self.v -= o
        return self

    def __add__(self, o):
        return "plain add"


i = I(1)
j = i
i += 5
print(i is j, i.v)
i -= 2
print(i is j, i.v)


class H:
    def __init__(self, h):
        self.h = h

    def __hash__(self):
        return self.h

print(hash(H(7)), hash(H(2 ** 40)) == hash(2 ** 40 & 0x7fffffff) or hash(H(2 ** 40)))
plain = H(0)
del H.__hash__
print(hash(plain) == hash(plain))


class Truth:
    def __init__(self, b, n):
        self.b = b
        self.n = n

    def __len__(self):
        return self.n


class WithBool(Truth):
    def __bool__(self):
        return self.b

print(bool(Truth(True, 0)), bool(Truth(True, 2)), bool(WithBool(False, 5)), len(Truth(0, 4)))
print(bool(object()), not Truth(0, 0))
for n in (-1, "3", 1.5, 2 ** 40):
    try:
        print(len(Truth(0, n)))
    except (TypeError, ValueError, OverflowError) as e:
        print(type(e).__name__, e)


class IntLike:
    def __init__(self, v):
        self.v = v

    def __int__(self):
        return self.v

print(int(IntLike(7)))
try:
    int(IntLike(True))
except TypeError as e:
    print("TypeError", e.args)


class NI:
    def __eq__(self, o):
        return NotImplemented

n = NI()
print(n == n, n == 1, n != 1)

# No special method: unsupported operators name the method and the class.
class Bare:
    pass

for op in (lambda: -Bare(), lambda: Bare() + 1, lambda: 1 - Bare(), lambda: len(Bare())):
    try:
        op()
    except TypeError as e:
        print("TypeError", e)
