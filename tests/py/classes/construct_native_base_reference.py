# Instances of classes over a native base (exceptions, dict, list) and of
# classes whose __init__ is not a plain function, made again and again
# while the classes change between the calls: each call finds what the
# classes hold at that moment (the machine remembers what it found).
import gc


class AppError(Exception):
    pass


class CodeError(AppError):
    def __init__(self, code, *rest):
        super().__init__(code, *rest)
        self.code = code


class Leaf(CodeError):
    pass


def show(e):
    return (type(e).__name__, e.args, getattr(e, "code", None), str(e))


for i in range(2):
    print(show(AppError("a", i)), show(CodeError(7, "x")), show(Leaf(i)))

# __init__ given to, changed in and taken from a base after instances were made.
def app_init(self, *a):
    super(AppError, self).__init__("set", *a)


def code_init(self, *a):
    super(CodeError, self).__init__("changed", *a)


AppError.__init__ = app_init
print(show(AppError(1)), show(Leaf(2)))
CodeError.__init__ = code_init
print(show(Leaf(3)), show(CodeError(4)))
del CodeError.__init__
print(show(Leaf(5)), show(CodeError(6)))
del AppError.__init__
print(show(Leaf(7)), show(AppError(8)))


# __init__ as a static method, a class method, a native function, a callable
# object, a property, and not callable at all.
class Callable:
    def __call__(self, *a):
        print("called with", len(a), "arguments")


def static_init(*a):
    print("static init", len(a))


def class_init(cls, *a):
    print("class init", cls.__name__, a)


for name, init in (("static", staticmethod(static_init)), ("class", classmethod(class_init)),
                   ("callable", Callable()), ("native", print), ("property", property(lambda self: 1)),
                   ("int", 42)):
    class Var(ValueError):
        __init__ = init
    for k in range(2):
        try:
            v = Var("arg", k)
            print(name, v.args)
        except TypeError as e:
            print(name, "TypeError")


# __init__ that returns something else.
class BadInit(KeyError):
    def __init__(self, *a):
        return 5


for k in range(2):
    try:
        BadInit(k)
    except TypeError as e:
        print("TypeError", e)


# Native bases other than exceptions.
class D(dict):
    pass


class L(list):
    def __init__(self, n):
        super().__init__(range(n))


for n in range(3):
    print(D(a=n), L(n), len(L(n)))
def d_init(self, **kw):
    super(D, self).__init__(changed=len(kw))


D.__init__ = d_init
print(D(a=1, b=2))


# Several bases: each call walks them.
class Mixin:
    def __init__(self, *a):
        print("Mixin init", a)


class Both(Mixin, RuntimeError):
    pass


for k in range(2):
    print(show(Both(k)))
def mixed_init(self, *a):
    self.mixed = a


Mixin.__init__ = mixed_init
print(show(Both(9)), Both(10).mixed)


# __new__ given later: from then on it makes the instances.
class Made(EOFError):
    pass


print(show(Made(1)))
Made.__new__ = lambda cls, *a: "not an instance"
print(Made(2))
del Made.__new__
print(show(Made(3)))


# Classes made in a loop, each with an __init__ of its own; a collection in
# between may give a new class the record of one that is gone.
for k in range(6):
    Fresh = type("Fresh", (LookupError,), {})
    if k % 2:
        def init(self, *a, k=k, cls=Fresh):
            super(cls, self).__init__("made", k)

        Fresh.__init__ = init
    print(show(Fresh(k)))
    del Fresh
    gc.collect()


# Argument counts about the size of the arrays made for the calls of __new__,
# __init__ and the native base's constructor, with keywords taking two words.
class Many(Exception):
    def __init__(self, *a, **kw):
        super().__init__(*a)
        self.kw = sorted(kw.items())


for n in range(5, 11):
    print(n, Many(*range(n)).args, Many(*range(n - 4), x=1, y=2).kw)


class DictMany(dict):
    def __init__(self, *a, **kw):
        super().__init__(*a, **kw)


for n in range(2, 7):
    print(sorted(DictMany(**{"k%d" % i: i for i in range(n)}).items()))


class NewMany(ArithmeticError):
    def __new__(cls, *a, **kw):
        return (len(a), sorted(kw))


for n in range(5, 10):
    print(NewMany(*range(n)), NewMany(*range(n - 2), z=1))
