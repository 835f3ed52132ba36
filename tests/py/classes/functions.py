# Function objects: printing, attributes, argument checks of built-ins, recursion limits.
def f(a, b=2):
    return a + b

print(repr(f).startswith("<function f at 0x"), str(f) == repr(f), (lambda: 0).__name__)
print(f.__name__, f.__globals__ is globals(), f(1), f(1, 5))
for act in ("set", "del"):
    try:
        if act == "set":
            f.__name__ = "g"
        else:
            del f.__name__
    except AttributeError as e:
        print("AttributeError", e)
print(repr(len) == "<function>", type(len).__name__, type(f).__name__)

for call in (lambda: len(o=1), lambda: isinstance(1, int, 3)):
    try:
        call()
    except TypeError as e:
        print("TypeError", e)

depth = 0
def down():
    global depth
    depth += 1
    down()

try:
    down()
except RuntimeError as e:
    print("RuntimeError", depth > 10)
depth = 0
print(f(3))
