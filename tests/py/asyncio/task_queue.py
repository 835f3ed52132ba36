# TaskQueue and Task without a scheduler: the order of the pairing heap
# against a reference model, the tick wrap, and the attributes.
import gc
import random
from _asyncio import Task, TaskQueue

q = TaskQueue()
print("empty peek", q.peek())
try:
    q.pop()
except IndexError as e:
    print("IndexError", e)

tasks = [Task(i) for i in range(3)]
for t, k in zip(tasks, (200, 100, 150)):
    q.push(t, k)
print("keys pop as", [q.pop().ph_key for _ in range(3)])

# Across the wrap: 2^29 - 10 lies 15 ticks before 5.
q.push(tasks[0], 5)
q.push(tasks[1], (1 << 29) - 10)
print("wrap", q.pop().ph_key, q.pop().ph_key)

# Random pushes, pops and removes against a model: smallest key first, equal
# keys in push order, keys within half the tick period of each other.
random.seed(7)
model = []
seq = 0
pool = [Task(i) for i in range(40)]
mismatch = 0
for step in range(3000):
    op = random.randrange(10)
    free = [t for t in pool if all(t is not m[2] for m in model)]
    if op < 5 and free:
        t = random.choice(free)
        key = ((1 << 29) - 500 + random.randrange(1000)) % (1 << 29)
        q.push(t, key)
        model.append(((key + 500) % (1 << 29), seq, t))
        seq += 1
    elif op < 8 and model:
        model.sort(key=lambda m: (m[0], m[1]))
        want = model.pop(0)[2]
        got = q.pop()
        mismatch += got is not want
    elif model:
        m = random.choice(model)
        model.remove(m)
        q.remove(m[2])
    peek = q.peek()
    if model:
        model.sort(key=lambda m: (m[0], m[1]))
        mismatch += peek is not model[0][2]
    else:
        mismatch += peek is not None
print("heap order mismatches", mismatch)

t = Task("coro")
print(t.coro, t.data, t.state, t.ph_key, t.done())
t.data = 5
q.push(t)
print("push sets data None:", t.data, "key is the tick:", isinstance(t.ph_key, int))
q.remove(t)
q.remove(t)
print("removed twice:", q.peek())
print("__await__ returns the task:", t.__await__() is t, type(t.state).__name__, t.done())
t.state = None
print("done with None:", t.done(), "await ->", t.__await__() is t, "state", t.state, t.done())
try:
    next(t)
except StopIteration as e:
    print("StopIteration", e.args)
t.data = OSError("outcome")
try:
    next(t)
except OSError as e:
    print("raised", repr(e))
for attr, value in (("coro", 1), ("ph_key", 1), ("done", 1)):
    try:
        setattr(t, attr, value)
    except AttributeError as e:
        print("AttributeError", e)
try:
    del t.data
except AttributeError as e:
    print("AttributeError", e)
try:
    t.nothing
except AttributeError as e:
    print("AttributeError", e)
for bad in (lambda: Task(), lambda: Task(1, 2, 3), lambda: Task(1, context={}), lambda: TaskQueue(1),
            lambda: q.push(5), lambda: q.push(Task(1), "k")):
    try:
        bad()
    except TypeError as e:
        print("TypeError", e)

# The context is held for the collector while set: a dict reachable from
# nowhere else still answers after a collection and fresh allocations.
class Cancelled(BaseException):
    pass

def make_context():
    Task(None, {"cur_task": None, "_task_queue": TaskQueue(), "CancelledError": Cancelled})

make_context()
gc.collect()
junk = [bytearray(48) for _ in range(300)]
victim = Task(None)
print("cancel through the collected context ->", victim.cancel(), victim.data is Cancelled)

# A task pushed while it is queued stays queued once, with its first key
# (a second link tied the heap into a loop: a crash in the pairing).
q = TaskQueue()
a, b = Task(1), Task(2)
q.push(a, 10)
q.push(b, 5)
for key in (1, 10, 20):
    q.push(a, key)
    q.push(b, key)
print("queued twice ->", [q.pop().coro for _ in range(2)], q.peek())

# A task in one queue is refused by another and not removed by it, also as a
# queue's lone root, which looked like a task in no queue (linked into both
# heaps, it broke them: a crash or an endless pairing).
def drain(queue):
    out = []
    while queue.peek() is not None and len(out) < 10:
        out.append(queue.pop().coro)
    return out

q1, q2 = TaskQueue(), TaskQueue()
a, b, c = Task("a"), Task("b"), Task("c")
q1.push(a, 0)
q2.push(a, 9)
q1.push(b, 1)
q2.push(c, 5)
q2.remove(a)
q2.remove(b)
print("held by one queue:", a.ph_key, drain(q1), drain(q2))
# Against a model of which queue holds each task.
random.seed(11)
queues = [TaskQueue(), TaskQueue()]
pool = [Task(i) for i in range(4)]
where = {}
mismatch = 0
for step in range(3000):
    i, t = random.randrange(2), random.choice(pool)
    op = random.randrange(10)
    if op < 5:
        queues[i].push(t, random.randrange(10))
        where.setdefault(t.coro, i)
    elif op < 8:
        if queues[i].peek() is not None:
            got = queues[i].pop()
            mismatch += where.pop(got.coro) != i
    else:
        queues[i].remove(t)
        if where.get(t.coro) == i:
            del where[t.coro]
held = [sorted(drain(q)) for q in queues]
print("two queues: mismatches", mismatch, held == [sorted(k for k in where if where[k] == i) for i in range(2)])
