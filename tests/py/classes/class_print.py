# Printing instances: __str__, __repr__ and the generic form.
class Plain:
    pass

s = repr(Plain())
print(s.startswith("<Plain object at 0x"), s.endswith(">"), str(Plain()).startswith("<Plain object"))

class R:
    def __repr__(self):
        return "R!"

print(R(), str(R()), repr(R()), [R()])

class S:
    def __str__(self):
        return "S-str"

    def __repr__(self):
        return "S-repr"

print(S(), repr(S()), "%s %r" % (S(), S()))

class N:
    def __repr__(self):
        return 42

print(N())
