# Helpers of the displayio tests (not a test itself; named in helpers.txt):
# run a call and print its result or its exception, and item access as calls.


def attempt(label, f, *args, **kw):
    try:
        r = f(*args, **kw)
        print(label, "->", r)
    except Exception as e:
        print(label, "->", type(e).__name__, e.args)


def getitem(o, i):
    return o[i]


def setitem(o, i, v):
    o[i] = v


def delitem(o, i):
    del o[i]
