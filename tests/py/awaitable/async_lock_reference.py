# The async Lock's order of grants against CPython's asyncio.Lock: tasks
# queue first come first served, a release hands the lock to the oldest
# waiter, a queued waiter cancelled leaves the queue, and one cancelled after
# the lock was handed to it but before it ran passes the lock on. On the
# board's side the lock runs under an asyncio.core stand-in (standin_core.py).
try:
    import _gfxtest
except ImportError:
    _gfxtest = None

if _gfxtest is not None:
    import standin_core as core

    Lock, create_task, sleep0, CancelledError = _gfxtest.async_lock, core.create_task, core.sleep0, core.CancelledError

    async def join(tasks):
        while not all(t.done for t in tasks):
            await sleep0()

    def run(main):
        core.run(main)
else:
    import asyncio

    Lock, create_task, CancelledError = asyncio.Lock, asyncio.create_task, asyncio.CancelledError

    def sleep0():
        return asyncio.sleep(0)

    async def join(tasks):
        await asyncio.gather(*tasks, return_exceptions=True)

    def run(main):
        asyncio.run(main)

log = []


async def worker(lock, name, hold):
    log.append(name + " wants")
    try:
        async with lock:
            log.append(name + " has")
            for _ in range(hold):
                await sleep0()
            log.append(name + " leaves")
    except CancelledError:
        log.append(name + " cancelled")


async def first_come_first_served():
    lock = Lock()
    tasks = [create_task(worker(lock, n, h)) for n, h in (("a", 2), ("b", 0), ("c", 1), ("d", 3), ("e", 0))]
    await join(tasks)


async def cancel_queued():
    lock = Lock()
    a = create_task(worker(lock, "a", 3))
    b = create_task(worker(lock, "b", 0))
    c = create_task(worker(lock, "c", 0))
    await sleep0()
    await sleep0()
    b.cancel()
    await join([a, b, c])


async def cancel_granted():
    lock = Lock()
    a = create_task(worker(lock, "a", 1))
    b = create_task(worker(lock, "b", 0))
    c = create_task(worker(lock, "c", 0))
    # a takes the lock and holds it through one yield; b and c queue. When a
    # has left, b was handed the lock but has not run: cancel it then.
    while "a leaves" not in log:
        await sleep0()
    b.cancel()
    await join([a, b, c])


for scenario in (first_come_first_served, cancel_queued, cancel_granted):
    log.clear()
    run(scenario())
    print(scenario.__name__)
    for entry in log:
        print(" ", entry)
