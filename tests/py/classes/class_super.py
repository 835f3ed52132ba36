# super(): the zero-argument form, the two-argument form and what it finds.
class A:
    def m(self):
        return ["A"]

    def __init__(self):
        self.inited = ["A"]

    @property
    def p(self):
        return "A.p of " + type(self).__name__

    @classmethod
    def cm(cls):
        return "cm " + cls.__name__


class B(A):
    def m(self):
        return ["B"] + super().m()


class E(A):
    def m(self):
        return ["E"] + super().m()


class D(B, E):
    def m(self):
        return ["D"] + super().m()

    def __init__(self):
        super().__init__()
        self.inited += ["D"]

    @property
    def p(self):
        return "D+" + super().p

    @classmethod
    def cm(cls):
        return "D " + super().cm()


d = D()
# The search covers the bases of the class only: E is never reached from B.
print(d.m(), d.inited, d.p, D.cm())
print(super(D, d).m(), super(B, d).m(), super(E, d).m())
s = super(B, d)
print(str(s).startswith("<super: <class 'B'>, <D object at "))
try:
    s.x = 1
except AttributeError as e:
    print("AttributeError", e)
d.own = 1
try:
    super(D, d).own
except AttributeError as e:
    print("AttributeError", e)
print(super(D, D).cm(), super(object, 5).__init__ is not None)


class Desc:
    def __get__(self, obj, objtype):
        return ("desc", type(obj).__name__, objtype.__name__)


class HasDesc:
    d = Desc()


class UsesDesc(HasDesc):
    def get(self):
        return super().d

print(UsesDesc().get())


# object's entries through super(): __init__ takes only the instance.
class O:
    def __init__(self):
        super().__init__()
        try:
            super().__init__(1)
        except TypeError as e:
            print("TypeError", e)

    def __new__(cls):
        return super().__new__(cls)

print(type(O()).__name__)

# Bad forms.
for args in ((5, d), (B,), (B, d, d), (), (B, 5), (D, A())):
    try:
        super(*args)
        print("ok")
    except TypeError as e:
        print("TypeError", e.args)


# A native base's methods and initialiser through super().
class L(list):
    def __init__(self, a, b):
        super().__init__([a])
        self.extra = b

l = L(1, 2)
print(l[0], len(l), l.extra)


# super() over a class or a native object: no native part to build, so
# __init__ comes from object.
print(super(L, L).__init__ is not None, super(list, [1]).__init__ is not None)
