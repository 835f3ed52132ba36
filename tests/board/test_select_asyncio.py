"""select on the console stream with timeouts on the simulated clock (input
arriving, timing out), and the asyncio context forgotten between runs."""
from board import check, main, mput, plain


def select_on_console(env):
    env.fresh_drive()
    mput(env.flash, "code.py", "import select, sys, time\nt = time.monotonic()\n"
                               "r = select.select([sys.stdin], [], [], 0.5)\n"
                               "print('timeout', r, round(time.monotonic() - t, 1))\n"
                               "p = select.poll()\np.register(sys.stdin, select.POLLIN)\n"
                               "print('poll', p.poll(200))\nprint('waiting')\n"
                               "r = select.select([sys.stdin], [], [])\nprint('ready', r[0] == [sys.stdin])\n"
                               "print('polled', p.poll(0) == [(sys.stdin, select.POLLIN)])\n"
                               "print('read', repr(sys.stdin.read(1)))\nprint('poll', p.poll(100))\n")
    b = env.board()
    b.expect(b"waiting\r\n")
    b.send(b"x")
    b.expect(b"read 'x'\r\n")
    b.expect(b"Code done running.\r\n")
    out = plain(b.text())
    check(b"timeout ([], [], []) 0.5\r\npoll []\r\nwaiting\r\nready True\r\npolled True\r\nread 'x'\r\npoll []\r\n"
          in out, "times out with no input, returns when a byte arrives", out)
    b.close_input()
    check(b.wait() == 0, "ends at the end of input")


def asyncio_context_forgotten_between_runs(env):
    env.fresh_drive()
    mput(env.flash, "code.py", "from _asyncio import Task, TaskQueue\nimport gc\n"
                               "try:\n    print('cancel', Task(None).cancel())\nexcept KeyError as e:\n"
                               "    print('KeyError', e)\n"
                               "class C(BaseException):\n    pass\n"
                               "Task(None, {'cur_task': None, '_task_queue': TaskQueue(), 'CancelledError': C})\n"
                               "gc.collect()\nprint('this run', Task(None).cancel())\n")
    code, raw, err = env.run(b"\x04\x04")
    out = plain(raw)
    check(out.count(b"KeyError cur_task\r\nthis run True\r\n") == 3,
          "each run starts without the context of the run before", out + err)


if __name__ == "__main__":
    main([
        ("select_on_console", select_on_console),
        ("asyncio_context_forgotten_between_runs", asyncio_context_forgotten_between_runs),
    ])
