# select and poll: timeouts on the simulated clock, masks, one-shot ipoll,
# and the errors of objects that do not answer poll.
import io
import select
import sys
import time


def elapsed_ms(f):
    t = time.monotonic_ns()
    r = f()
    return r, (time.monotonic_ns() - t) // 1000000


r, ms = elapsed_ms(lambda: select.select([], [], [], 0.5))
print("empty select", r, 500 <= ms < 520)
r, ms = elapsed_ms(lambda: select.select([], [], [], 0))
print("zero timeout", r, ms < 5)
r, ms = elapsed_ms(lambda: select.select((), [], [], 0.0004))
print("0.4 ms truncates to 0", r, ms < 5)
r, ms = elapsed_ms(lambda: select.select([], [], [], 1.5))
print("1.5 s", r, 1500 <= ms < 1520)

# The test runner's console has ended: a byte (Ctrl-D) always waits on it,
# and it never reports writable. The host sees the end of input on its own
# schedule and a timeout passes in simulated time: a read waits for it
# before the zero-timeout checks. The host delivers the byte again at its
# next poll, so the select waits for that (it ends as soon as one is ready).
out = sys.stdin
print("input ended", repr(out.read(1)))
r = select.select([out, out], [out], [], 10)
print("one entry, mask 5", r[0] == [out], r[1], r[2])

p = select.poll()
print(p)
p.register(out, select.POLLOUT)
p.register(out)
print("register replaces the mask", p.poll(0) == [(out, select.POLLIN)])
p.modify(out, select.POLLOUT)
r, ms = elapsed_ms(lambda: p.poll(30))
print("poll timeout", r, 28 <= ms < 40)
p.modify(out, select.POLLIN)
first = None
for obj, ev in p.ipoll(0, 1):
    first = (obj is out, ev)
print("ipoll one-shot", first, p.poll(0))
p.modify(out, select.POLLIN)


def first(it, default):
    for v in it:
        return v
    return default


it = p.ipoll(0)
a = first(it, (None, None))
print("ipoll tuple", a[0] is out, a[1], "spent:", list(it))
it = p.ipoll(0)
b = first(it, None)
print("same tuple object", a is b)
p.unregister(out)
p.unregister(out)
print("after unregister", p.poll(0))
print("constants", select.POLLIN, select.POLLOUT, select.POLLERR, select.POLLHUP)


def attempt(what, f):
    try:
        print(what, "->", f())
    except Exception as e:
        print(what, type(e).__name__, e.args)


attempt("register int", lambda: p.register(5))
attempt("still empty", lambda: p.poll(0))
s = io.StringIO()
attempt("register StringIO", lambda: p.register(s))
attempt("poll StringIO", lambda: p.poll(0))
p.unregister(s)
attempt("bytes stream in select", lambda: select.select([io.BytesIO()], [], [], 0))
attempt("modify unregistered", lambda: p.modify(s, "bad"))
attempt("float poll timeout", lambda: p.poll(1.5))
attempt("str mask", lambda: p.register(out, "x"))
attempt("big mask", lambda: p.register(out, 1 << 40))
attempt("select set", lambda: select.select({out}, [], []))
attempt("select str timeout", lambda: select.select([], [], [], "1"))
attempt("select keyword", lambda: select.select([], [], [], timeout=1))
attempt("select two", lambda: select.select([], []))
attempt("poll args", lambda: select.poll(1))
attempt("ipoll four", lambda: p.ipoll(0, 0, 0))
attempt("poll object is its iterator", lambda: iter(p) is p)
attempt("unarmed iteration", lambda: list(select.poll()))
# NaN is no timeout at all: refused as time.sleep refuses it (it waited for ever).
attempt("select NaN timeout", lambda: select.select([], [], [], float("nan")))
