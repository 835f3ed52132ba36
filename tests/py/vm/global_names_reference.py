# Global and builtin names read (and stored) by the same instruction before and
# after every way a module's globals or the builtins change: each read gives
# what a fresh lookup would. Run with more than a few dozen globals, and in
# small exec dicts, so both sizes of namespace are covered.
import builtins
import global_names_mod as gm

for i in range(40):
    globals()["filler%d" % i] = i


def read_len():
    return len("abc")


def read_k():
    try:
        return K
    except NameError:
        return "NameError"


def set_k(v):
    global K
    K = v


def del_k():
    global K
    del K


def show(label, f):
    print(label, [f() for _ in range(3)])


# A builtin shadowed and unshadowed through every kind of global store.
def set_len_global(v):
    global len
    len = v


steps = [
    ("builtin", lambda: None),
    ("global statement", lambda: set_len_global(lambda s: "global len")),
    ("globals() store", lambda: globals().__setitem__("len", lambda s: "globals() len")),
    ("globals() pop", lambda: globals().pop("len")),
    ("exec into globals", lambda: exec("len = lambda s: 'exec len'", globals())),
    ("globals() del", lambda: globals().__delitem__("len")),
    ("update", lambda: globals().update(len=lambda s: "update len")),
    ("setdefault kept", lambda: globals().setdefault("len", lambda s: "not this")),
]
for label, change in steps:
    change()
    show(label, read_len)
del len
show("module del", read_len)

# A global bound, rebound and unbound by functions and at module level.
show("unbound", read_k)
set_k(1)
show("bound", read_k)
set_k(2)
show("rebound", read_k)
del_k()
show("del in function", read_k)
K = 3
show("module store", read_k)
del K
show("module del", read_k)
exec("K = 4")
show("exec", read_k)
del globals()["K"]
show("globals() del", read_k)

# Another module's globals: attribute stores and deletes from here, and a
# function moved here keeps reading its own module.
show("mod builtin", gm.read_len)
gm.len = lambda s: "mod len"
show("mod len set", gm.read_len)
show("main unaffected", read_len)
del gm.len
show("mod len deleted", gm.read_len)
show("mod V", gm.read_v)
gm.V = "changed"
show("mod V set", gm.read_v)
del gm.V
show("mod V deleted", gm.read_v)
setattr(gm, "V", "setattr")
show("mod V setattr", gm.read_v)
moved = gm.read_v
V = "main V"
show("moved reads its module", moved)
gm.read_main = read_k
K = "main K"
gm.K = "mod K"
show("main function called from mod", gm.read_main)
del K

# The builtins changed: a remembered builtin replaced (the first store into
# the builtins module) and restored, a name added, shadowed and removed.
saved_len = builtins.len
show("builtins len", read_len)
builtins.len = lambda s: "builtins len"
show("builtins len replaced", read_len)
builtins.len = saved_len
show("builtins len restored", read_len)


def read_extra():
    try:
        return extra_builtin
    except NameError:
        return "NameError"


show("no extra", read_extra)
builtins.extra_builtin = "builtin extra"
show("extra in builtins", read_extra)
extra_builtin = "global extra"
show("extra shadowed", read_extra)
del extra_builtin
show("extra unshadowed", read_extra)
del builtins.extra_builtin
show("extra removed", read_extra)

# The same compiled instructions run with different globals.
code = compile("def f():\n    return len('ab'), g\n"
               "def put(v):\n    global g\n    g = v\n"
               "r = [f(), f()]\nput('put')\nr.append(f())\n", "<s>", "exec")
for d in [{"g": "d1"}, {"g": "d2", "len": lambda s: "d2 len"}, {}, {"g": "d4"}]:
    try:
        exec(code, d)
    except NameError:
        d["r"] = "NameError"
    print("same code, other globals", d["r"], d.get("g"))

# Class bodies look in their own namespace first.
len_outer = read_len
def make_class(tag):
    class C:
        a = len("xy")
        len = lambda s: "class len " + tag
        b = len("xy")
        del len
        c = len("xy")
        k = read_k()
    return C.a, C.b, C.c, C.k


print("class", make_class("1"))
set_len_global(lambda s: "global len")
K = 5
print("class", make_class("2"))
del len, K
print("class", make_class("3"))

# Module-level stores and loads by the same instructions while the globals
# grow, shrink and are rehashed around them.
for i in range(60):
    acc = i
    globals()["tmp%d" % i] = i
    if i % 3 == 0:
        del globals()["tmp%d" % i]
    if i % 7 == 0:
        del acc
        acc = -i
    total = acc + len("x")
print("module loop", acc, total, sorted(k for k in globals() if k.startswith("tmp"))[:5])
