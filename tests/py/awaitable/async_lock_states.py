# The async Lock driven by hand, with no asyncio core loaded: grants in
# order, hand-over on release, cancellation of a queued and of a granted
# waiter, close() of an awaitable never started, the poll of a done one, the
# aexit await, and the argument check of the native async function.
import select
import _gfxtest


def step(aw):
    """One resumption: ('yield', value) or ('done', the await's value)."""
    try:
        return "yield", aw.send(None)
    except StopIteration as e:
        return "done", e.value


lock = _gfxtest.async_lock()
print(type(lock).__name__, type(lock.__aenter__()).__name__)

# A free lock is granted in the first step, with the lock as the value.
a = lock.__aenter__()
kind, value = step(a)
print("free:", kind, value is lock)
print("again after the end:", step(a))

# B and C queue behind the holder, in order; each release hands over one.
b, c = lock.__aenter__(), lock.__aenter__()
print("b queues:", step(b), "c queues:", step(c))
print("b still waits:", step(b))
lock.__aexit__(None, None, None)
print("after release 1: b", step(b), "c", step(c)[0])
lock.__aexit__(None, None, None)
print("after release 2: c", step(c)[0])

# Poll: a done awaitable is readable and never writable; a waiting one is not.
d = lock.__aenter__()
step(d)
for aw, name in ((d, "waiting"), (b, "done")):
    p = select.poll()
    p.register(aw, select.POLLIN | select.POLLOUT)
    readable = [ev for _, ev in p.poll(0)]
    p.modify(aw, select.POLLOUT)
    print(name, "poll:", readable, [ev for _, ev in p.poll(0)])

# A queued waiter cancelled leaves the queue; the next release goes past it.
e = lock.__aenter__()
step(e)
try:
    d.throw(KeyError("cancelled"))
except KeyError as err:
    print("d cancelled:", err)
lock.__aexit__(None, None, None)
print("release 3 skips d: e", step(e)[0])

# A waiter granted but not yet resumed, cancelled, passes the lock on.
f = lock.__aenter__()
step(f)
lock.__aexit__(None, None, None)  # e leaves: f is handed the lock
g = lock.__aenter__()
print("g queues behind f:", step(g)[0])
f.close()
print("f closed, g:", step(g)[0])

# close() of an awaitable never resumed touches nothing.
h = lock.__aenter__()
h.close()
print("h closed unstarted, g still holds; new waiter:", step(lock.__aenter__())[0])

# Awaiting __aexit__ gives None and releases.
x = lock.__aexit__(None, None, None)
try:
    next(x)
except StopIteration as e:
    print("aexit:", x is lock, e.value)

# Not re-entrant: the holder asking again is queued behind itself.
free = _gfxtest.async_lock()
step(free.__aenter__())
print("re-entry:", step(free.__aenter__())[0])

# The native async function checks its arguments before building anything.
try:
    type(lock).__aenter__()
except TypeError as err:
    print("TypeError", err)
try:
    lock.__aexit__(None, None)
except TypeError as err:
    print("TypeError", err)
