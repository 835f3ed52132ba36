# Classes, inheritance, special methods and generators.
class Shape:
    sides = 0
    def __init__(self, name):
        self.name = name
    def describe(self):
        return '%s with %d sides' % (self.name, self.sides)

class Square(Shape):
    sides = 4
    def __init__(self, size):
        super().__init__('square')
        self.size = size
    def area(self):
        return self.size * self.size

class Vec:
    def __init__(self, x, y):
        self.x, self.y = x, y
    def __add__(self, other):
        return Vec(self.x + other.x, self.y + other.y)
    def __eq__(self, other):
        return self.x == other.x and self.y == other.y
    def __len__(self):
        return 2
    def __getitem__(self, i):
        return (self.x, self.y)[i]

s = Square(3)
print(s.describe(), s.area(), isinstance(s, Shape), issubclass(Square, Shape))
v = Vec(1, 2) + Vec(3, 4)
print(v.x, v.y, v == Vec(4, 6), len(v), list(v))

def countdown(n):
    while n > 0:
        yield n
        n -= 1
    return 'done'
print(list(countdown(5)))

def evens():
    yield from (i for i in range(10) if i % 2 == 0)
print(sum(evens()), list(evens()))

def pipeline(src):
    for x in src:
        if x % 3:
            yield x * x
g = pipeline(range(10))
print(next(g), next(g), list(g))

def echo():
    got = yield 'ready'
    while True:
        got = yield 'got %s' % got
e = echo()
print(next(e), e.send(1), e.send('two'))
try:
    next(countdown(0))
except StopIteration:
    print('StopIteration')
