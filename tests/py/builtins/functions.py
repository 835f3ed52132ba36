# Built-in functions: operators, characters, attributes, min/max, round, sum, print.
print(abs(-3), all([1,2]), all([1,0]), any([]), any([0,3]))
print(bin(5), oct(8), hex(255), bin(-5))
print(callable(print), callable(1))
print(chr(65), chr(233), ord('é'), ord(b'\xe9'), ord('A'))
for bad in (-1, 0x110000):
    try:
        chr(bad)
    except ValueError as e:
        print('ValueError', e)
for s in ('ab', b''):
    try:
        ord(s)
    except TypeError as e:
        print('TypeError', e)
print(divmod(7, 2), divmod(-7, 2))
print(max(1, 3, 3.0), min([4,2,8]), min([], default=5), max(1, 2, default=5))
try:
    min([])
except ValueError as e:
    print(e)
try:
    max([1, 2], key=None)
except TypeError:
    print('TypeError')
print(max(['aa','b','ccc'], key=len))
print(round(2.5), round(3.5), round(-2.5), round(25, -1), round(35, -1), round(-25, -1), round(15, -1), round(7, 2), round(True))
print(round(1.25, 1))
print(pow(2, 10))
try:
    pow(2, 3, 5)
except NotImplementedError as e:
    print(e)
print(sum([1,2,3]), sum(['a','b'], ''), sum([1], 10))
pass
try:
    sorted([3, 1], None)
except TypeError as e:
    print(e)
class A:
    y = 2
    def m(self): return 5
a = A()
print(getattr(1, 'x', None), getattr(a, 'y'), getattr(a, 'm')())
try:
    getattr(1, 'x')
except AttributeError:
    print('AttributeError')
setattr(a, 'z', 9); print(a.z, hasattr(a, 'z'), hasattr(a, 'q'))
delattr(a, 'z'); print(hasattr(a, 'z'))
print(hash(5), id(a) == id(a))
print(type(globals()), 'A' in globals())
def f():
    x = 1
    return locals()
print(len(dir()) > 0, 'm' in dir(a), 'y' in dir(A))
print(isinstance(a, A), issubclass(A, object))
try:
    print(1, 2, sep=None)
except TypeError:
    print('TypeError sep')
try:
    print(file=None)
except OSError as e:
    print('OSError', e)
print()
print(1,2,3,sep='-',end='!\n')
# hex() of ints at the ends of the small range and past it, and of a bool.
print(hex(0), hex(-1), hex(1 << 29), hex(-(1 << 30)), hex((1 << 30) - 1), hex(1 << 30), hex(1 << 40), hex(True), hex(-255))
