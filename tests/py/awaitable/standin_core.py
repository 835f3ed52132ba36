# An asyncio.core stand-in for the async Lock's test, registered under that
# name: a first-in first-out run queue of tasks, the I/O queue that waiting
# awaitables register with (_io_queue._enqueue), woken by polling each one
# for reading through select.poll, and cancellation thrown in as
# CancelledError. A woken task joins the run queue before the task whose step
# woke it, as a future's callback does under CPython's event loop.
import select
import sys


class CancelledError(BaseException):
    pass


cur_task = None
_ready = []


class Task:
    def __init__(self, coro):
        self.coro = coro
        self.done = False
        self.throw = None
        self.parked = False

    def cancel(self):
        if self.done:
            return False
        self.throw = CancelledError()
        if self.parked:
            _io_queue.forget(self)
            self.parked = False
            _ready.append(self)
        return True


class _IOQueue:
    def __init__(self):
        self.entries = []  # (awaitable, task)

    def _enqueue(self, obj, index):
        self.entries.append((obj, cur_task))
        cur_task.parked = True

    def forget(self, task):
        self.entries = [e for e in self.entries if e[1] is not task]

    def wake(self):
        for obj, task in list(self.entries):
            p = select.poll()
            p.register(obj, select.POLLIN)
            if p.poll(0):
                self.forget(task)
                task.parked = False
                _ready.append(task)


_io_queue = _IOQueue()


class sleep0:
    def __await__(self):
        yield None


def create_task(coro):
    t = Task(coro)
    _ready.append(t)
    return t


def run(main):
    global cur_task
    create_task(main)
    while _ready:
        t = _ready.pop(0)
        cur_task = t
        exc, t.throw = t.throw, None
        try:
            t.coro.throw(exc) if exc is not None else t.coro.send(None)
            again = not t.parked
        except BaseException:
            t.done = True
            again = False
        cur_task = None
        _io_queue.wake()
        if again:
            _ready.append(t)


sys.modules["asyncio.core"] = sys.modules[__name__]
