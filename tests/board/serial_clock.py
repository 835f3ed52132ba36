"""The board clock against the wall clock with pacing on, across the wait
after code.py ("Press any key"), the REPL prompt, time.sleep and a loop of
short sleeps: each span of board time must match the wall time it took within
a few percent (the wait once let the board clock run thousands of times too
fast), also when the board process is held off the processor in the middle of
each span, as a loaded host does (the board clock once lost that time)."""
import os
import re
import signal
import time

from board import check, main, mput

STAMP = re.compile(rb"T=(\d+\.\d+)")
SPAN = 2.0        # wall seconds spent in each place
TOLERANCE = 0.08  # of the span, plus a little for the pipe's latency
SLACK = 0.15


def stamp(b, start):
    """Waits for the next "T=<monotonic>" line after [start]; returns the
    board time, the wall time it arrived at and the position after it."""
    deadline = time.monotonic() + 10
    while True:
        m = STAMP.search(b.text(), start)
        if m is not None and b.text().startswith(b"\r\n", m.end()):
            return float(m.group(1)), time.monotonic(), m.end() + 2
        check(time.monotonic() < deadline and b.proc.poll() is None, "a time stamp", b.text()[start:])
        time.sleep(0.002)


def check_span(what, board_a, wall_a, board_b, wall_b):
    board, wall = board_b - board_a, wall_b - wall_a
    check(abs(board - wall) <= TOLERANCE * wall + SLACK,
          "%s: %.3f s of board time in %.3f s of wall time" % (what, board, wall))


def held_off(b, seconds):
    """Stops the board process for [seconds] of wall time."""
    os.kill(b.proc.pid, signal.SIGSTOP)
    try:
        time.sleep(seconds)
    finally:
        os.kill(b.proc.pid, signal.SIGCONT)


def spend(b, hold_off):
    """SPAN seconds of wall time, the board held off for a quarter of it from
    a quarter in when [hold_off]."""
    if hold_off:
        time.sleep(SPAN / 4)
        held_off(b, SPAN / 4)
        time.sleep(SPAN / 2)
    else:
        time.sleep(SPAN)


def board_clock_follows_wall_clock(env, hold_off=False):
    env.fresh_drive()
    mput(env.flash, "code.py", "import time\nprint('T=%.3f' % time.monotonic())\n")
    b = env.board(paced=True)
    t0, w0, pos = stamp(b, 0)
    pos = b.expect(b"Press any key to enter the REPL", start=pos)
    spend(b, hold_off)
    b.send(b"\r")
    pos = b.expect(b">>> ", start=pos)
    b.send("import time; print('T=%.3f' % time.monotonic())\r")
    t1, w1, pos = stamp(b, pos)
    check_span("the wait after code.py", t0, w0, t1, w1)
    pos = b.expect(b">>> ", start=pos)
    spend(b, hold_off)
    b.send("print('T=%.3f' % time.monotonic())\r")
    t2, w2, pos = stamp(b, pos)
    check_span("the REPL prompt", t1, w1, t2, w2)
    pos = b.expect(b">>> ", start=pos)
    b.send("time.sleep(%s); print('T=%%.3f' %% time.monotonic())\r" % SPAN)
    if hold_off:
        time.sleep(SPAN / 4)
        held_off(b, SPAN / 4)
    t3, w3, pos = stamp(b, pos)
    check_span("time.sleep", t2, w2, t3, w3)
    pos = b.expect(b">>> ", start=pos)
    # Short sleeps: each is an idle of its own, so a late wake-up is not
    # made good by the rest of one long idle.
    b.send("print('T=%%.3f' %% time.monotonic()); _ = [time.sleep(0.01) for i in range(%d)]; "
           "print('T=%%.3f' %% time.monotonic())\r" % (SPAN * 100))
    t4, w4, pos = stamp(b, pos)
    if hold_off:
        time.sleep(SPAN / 4)
        held_off(b, SPAN / 4)
    t5, w5, pos = stamp(b, pos)
    check_span("short sleeps", t4, w4, t5, w5)
    b.close_input()
    check(b.wait() == 0, "the board ends at the end of input")


if __name__ == "__main__":
    main([("board_clock_follows_wall_clock", board_clock_follows_wall_clock),
          ("board_held_off_the_processor", lambda env: board_clock_follows_wall_clock(env, hold_off=True))])
