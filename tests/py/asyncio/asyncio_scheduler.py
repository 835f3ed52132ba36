# _asyncio under a small scheduler: sleeping tasks wake in deadline order,
# cancellation arrives as CancelledError, awaiting finished tasks, and the
# errors of waiting and cancelling.
import supervisor
import tinysched
from tinysched import CancelledError, create_task, run, sleep_ms
from _asyncio import Task

order = []


async def sleeper(name, ms):
    await sleep_ms(ms)
    order.append((name, ms))
    return name


async def deadline_order():
    for name, ms in (("a", 30), ("b", 10), ("c", 20), ("d", 10), ("e", 0)):
        create_task(sleeper(name, ms))
    await sleep_ms(50)
    print("woke in deadline order", order)


run(deadline_order())


async def victim(log):
    try:
        await sleep_ms(100000)
        log.append("slept through")
    except CancelledError:
        log.append("cancelled")
        raise


async def cancelling():
    log = []
    start = supervisor.ticks_ms()
    t = create_task(victim(log))
    await sleep_ms(5)
    print("cancel ->", t.cancel(), "data is CancelledError:", t.data is CancelledError)
    try:
        await t
    except CancelledError:
        log.append("await saw CancelledError")
    print(log, "done:", t.done(), "in time:", tinysched.ticks_diff(supervisor.ticks_ms(), start) < 1000)
    print("cancel finished ->", t.cancel())


run(cancelling())


async def waits_on(inner, log):
    log.append(("waiter got", await inner))


async def awaiting():
    t = create_task(sleeper("x", 5))
    log = []
    w = create_task(waits_on(t, log))
    await sleep_ms(1)
    print("waiter waits on the task:", w.data is t)
    print("await running task ->", await t, log)
    print("await finished task ->", await t, "state", t.state, t.done())

    async def fails():
        raise ValueError("inside")

    f = create_task(fails())
    await sleep_ms(1)
    try:
        await f
    except ValueError as e:
        print("await failed task ->", repr(e))

    async def nothing():
        pass

    n = create_task(nothing())
    await sleep_ms(1)
    print("await task returning None ->", await n)
    # Cancelling a task that waits on another cancels the awaited one.
    s = create_task(victim([]))
    w2 = create_task(waits_on(s, []))
    await sleep_ms(1)
    print("cancel the waiter ->", w2.cancel(), "the awaited gets it:", s.data is CancelledError, w2.data is s)
    await sleep_ms(5)
    print("awaited done:", s.done(), "waiter done:", w2.done(), type(w2.data).__name__)


run(awaiting())


async def errors():
    me = tinysched.context["cur_task"]
    try:
        me.cancel()
    except RuntimeError as e:
        print("RuntimeError", e)
    t = create_task(sleeper("y", 1))
    t.state = 5
    try:
        await t
    except RuntimeError as e:
        print("RuntimeError", e, "state", t.state)
    t.state = True


run(errors())
