# A small cooperative scheduler over _asyncio for the tests: the context dict
# (cur_task, _task_queue, CancelledError), sleeping by the due tick, waking
# the tasks that wait on a finished one, and cancellation by throwing.
import supervisor
import time
from _asyncio import Task, TaskQueue


class CancelledError(BaseException):
    pass


queue = TaskQueue()
context = {"cur_task": None, "_task_queue": queue, "CancelledError": CancelledError}


def ticks_add(t, delta):
    return (t + delta) % (1 << 29)


def ticks_diff(t1, t0):
    return ((t1 - t0 + (1 << 28)) % (1 << 29)) - (1 << 28)


class sleep_ms:
    # A coroutine hands the scheduler its delay by yielding it.
    def __init__(self, ms):
        self.ms = ms

    def __await__(self):
        yield self.ms


def create_task(coro):
    t = Task(coro, context)
    queue.push(t)
    return t


def _finish(t, outcome):
    waiting = t.state
    if isinstance(waiting, TaskQueue):
        while waiting.peek() is not None:
            queue.push(waiting.pop())
    t.state = None
    t.data = outcome


def run(main):
    main_task = create_task(main)
    while queue.peek() is not None:
        t = queue.peek()
        delay = ticks_diff(t.ph_key, supervisor.ticks_ms())
        if delay > 0:
            time.sleep(delay / 1000)
        t = queue.pop()
        context["cur_task"] = t
        exc = t.data
        t.data = None
        try:
            if exc is None:
                r = t.coro.send(None)
            else:
                r = t.coro.throw(exc)
            if r is not None:
                queue.push(t, ticks_add(supervisor.ticks_ms(), r))
        except StopIteration as e:
            _finish(t, e if e.value is not None else None)
        except BaseException as e:
            _finish(t, e)
        context["cur_task"] = None
    return main_task
