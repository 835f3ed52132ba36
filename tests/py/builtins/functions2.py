# More built-ins: hasattr propagation, __dir__, next with a return value,
# globals/locals at module level, input at end of input, sys.path deletion.
class P:
    @property
    def bad(self):
        raise ValueError('getter')
try:
    hasattr(P(), 'bad')
except ValueError as e:
    print('ValueError', e)
class D:
    def __dir__(self):
        return ['only']
print(dir(D()))
def gen():
    yield 1
    return 'ret'
g = gen()
print(next(g))
try:
    next(g)
except StopIteration as e:
    print('StopIteration', e.args)
print(globals() is globals())
print(locals() is globals())
try:
    input('prompt> ')
except EOFError as e:
    print('EOFError', e.args)
import sys
saved = sys.path
del sys.path
try:
    sys.path
except AttributeError:
    print('AttributeError path')
sys.path = saved
print(sys.path == saved)
print(abs(-2.5), abs(-(2 ** 40)), hash(True), divmod(7.5, 2))
print(type(id(1)), callable(D), callable(D()))
print(round(0.5), round(1.5), round(2.675, 2) == 2.68 or round(2.675, 2) == 2.67)
