"""The control client holding the clock (start with hold): reads that report
the nets at exactly the granted times, during the start-up too; the REPL,
Ctrl-C and the end of input over the console request; standard input that
waits for the next granted interval; a board that uses no processor time
while nothing is granted; a client that leaves the board where it stopped,
also in the middle of a wait;
the earlier of two grants with the Bluetooth LE peer; and, with the clock
free, the start-up windows paced so that requests are served during them."""
import os
import select
import shutil
import time

from board import Board, check, main, mput
from control import ControlError

MS = 1_000_000
# A program whose pin shows the simulated time: P1_05 is 1 in every odd
# quarter second.
QUARTERS = """import time, digitalio, microcontroller
d = digitalio.DigitalInOut(microcontroller.pin.P1_05)
d.switch_to_output()
print('ready')
while True:
    d.value = (time.monotonic_ns() // 250_000_000) % 2 == 1
"""


def held_board(env, program, **kw):
    env.fresh_drive()
    mput(env.flash, "code.py", program)
    return env.board(control=True, hold=True, **kw)


def reads_at_the_granted_times(env):
    b = held_board(env, QUARTERS)
    c = b.control
    # During the start-up (the safe-mode and Bluetooth LE windows, boot.py),
    # every request after a wait is answered at the wait's time.
    # (Times between the host's polls, which come each millisecond.)
    for t in (300 * MS + 50, 600_123_456, 1000 * MS + 1, 1_900_777_777):
        r = c.wait(until_ns=t)
        check(r["t_ns"] == t, "the wait is answered at its time", str(r))
        for op, fields in (("read", {"net": "P1_05"}), ("hello", {}), ("read", {"net": "P1_05"})):
            r = c.call(op, **fields)
            check(r["t_ns"] == t, "%s after a wait to %d ns answers then" % (op, t), str(r))
    c.run_until_console("ready")
    start = c.read("P1_05")["t_ns"]
    # In the middle of quarter seconds: the level is the quarter's, at the
    # very time asked for, by until_ns and by for_ns.
    quarter = start // (250 * MS) + 1
    for q in range(quarter, quarter + 8):
        t = q * 250 * MS + 125 * MS + 12_345
        if q % 2:
            r = c.wait(until_ns=t)
        else:
            r = c.wait(for_ns=t - c.read("P1_05")["t_ns"])
        check(r["t_ns"] == t, "wait answered at %d" % t, str(r))
        r = c.read("P1_05")
        check(r["t_ns"] == t and r["level"] == q % 2, "P1_05 at %d ns reads %d" % (t, q % 2), str(r))
    # A wait for a time already past answers at once, granting nothing.
    now = c.read("P1_05")["t_ns"]
    check(c.wait(until_ns=1000)["t_ns"] == now and c.read("P1_05")["t_ns"] == now, "a past wait", "")


def console_session(env):
    b = held_board(env, "print('hello from code.py')\n")
    c = b.control
    pos = c.run_until_console("Press any key")
    c.console("x")
    pos = c.run_until_console(">>> ", pos)
    c.console("print(6 * 7)\r")
    pos = c.run_until_console("42\r\n>>> ", pos)
    # Ctrl-C interrupts a running loop at the time it is sent.
    c.console("while True:\r    pass\r\r")
    c.wait(for_ns=200 * MS)
    check(b"KeyboardInterrupt" not in c.console_out[pos:], "the loop runs", bytes(c.console_out[pos:]))
    c.console(b"\x03")
    pos = c.run_until_console("KeyboardInterrupt", pos)
    pos = c.run_until_console(">>> ", pos)
    # Bytes as a list; sending and taking in one request.
    taken = c.call("console", send=list(b"1 + 1\r"), take=True)
    check(taken["taken"] == [] and taken["dropped"] == 0, "nothing new before the board runs", str(taken))
    c.run_until_console("2\r\n>>> ", pos)
    # A send past the console's receive queue waits on the line, whole.
    c.console("print(len(input()))\r" + "a" * 3000 + "\r")
    pos = c.run_until_console("3000\r\n>>> ", pos)
    # What went to standard output is what the socket gave.
    c.console()
    deadline = time.monotonic() + 10
    while bytes(b.out) != bytes(c.console_out) and time.monotonic() < deadline:
        time.sleep(0.01)
    check(bytes(b.out) == bytes(c.console_out), "standard output and the takes agree",
          bytes(b.out)[-200:] + b"\n---\n" + bytes(c.console_out)[-200:])
    for fields, error in [({}, "console takes"), ({"send": [1, 256]}, "integers from 0 to 255"),
                          ({"send": 5}, "a string or a list of bytes"), ({"take": "yes"}, "take")]:
        r = c.request("console", **fields)
        check(not r["ok"] and error in r["error"], "console %r refused" % fields, str(r))


def console_limits(env):
    # Output not taken is kept up to 1 MiB, the oldest dropped and counted;
    # input the console has not taken waits up to 1 MiB, a send past it refused.
    b = held_board(env, "for i in range(1100):\n    print('%04d' % i + 'y' * 995)\ninput('more? ')\n")
    c = b.control
    c.wait(until_ns=60_000_000_000)
    r = c.call("console", take=True)
    taken = bytes(r["taken"])
    check(len(taken) == 1 << 20 and r["dropped"] > 0 and b"more? " in taken, "1 MiB kept, %d dropped" % r["dropped"],
          taken[-100:])
    # (The reader of standard output may lag behind the board.)
    deadline = time.monotonic() + 10
    while len(b.out) < r["dropped"] + len(taken) and time.monotonic() < deadline:
        time.sleep(0.01)
    check(r["dropped"] + len(taken) == len(b.out) and bytes(b.out).endswith(taken),
          "what was dropped and kept is what the board sent", "%d %d" % (r["dropped"] + len(taken), len(b.out)))
    chunk = "z" * 60000
    sent = 0
    for _ in range(40):
        r = c.request("console", send=chunk)
        if not r["ok"]:
            break
        sent += len(chunk)
    # What the console's queues took at once does not count.
    check(sent - 2048 <= 1 << 20 < sent + len(chunk) and "would wait" in r["error"],
          "sends refused past 1 MiB waiting (%d bytes taken)" % sent, str(r))


# A program that reports when console input reaches it, with the time.
INPUT_PROGRAM = """import supervisor, sys, time
print('ready')
got = ''
while len(got) < 6:
    n = supervisor.runtime.serial_bytes_available
    if n:
        s = sys.stdin.read(n)
        got += s
        print('got', repr(s), time.monotonic_ns())
"""


def got_lines(text):
    return [(l.split()[1], int(l.split()[2])) for l in text.decode().splitlines() if l.startswith("got ")]


def standard_input_waits_for_the_next_interval(env):
    b = held_board(env, INPUT_PROGRAM)
    c = b.control
    c.run_until_console("ready\r\n")
    # Typed while the board is stopped: on the line when the next interval starts.
    b.send("abc")
    time.sleep(0.3)
    t0 = c.read("P1_01")["t_ns"]
    check(c.console() == b"", "nothing arrives while the board is stopped", "")
    c.wait(for_ns=20 * MS)
    got = got_lines(c.console())
    check([g for g, _ in got] == ["'abc'"] and t0 <= got[0][1] < t0 + 2 * MS,
          "typed bytes reach the program as the interval from %d starts" % t0, str(got))
    # Typed while an interval runs: not in its middle, but as the next one
    # starts (or as this one starts, when the bytes came before its wait
    # was served). The interval is long on the wall clock too.
    t1 = c.read("P1_01")["t_ns"]
    span = 600_000 * MS
    c.send_raw(b'{"id": "long", "op": "wait", "for_ns": %d}\n' % span)
    time.sleep(0.01)
    b.send("def")
    sent = time.monotonic()
    r = c.read_reply()
    print("     the long interval ended %.3f s after the bytes were typed" % (time.monotonic() - sent))
    check(r["id"] == "long" and r["t_ns"] == t1 + span, "the long wait", str(r))
    t2 = r["t_ns"]
    c.wait(for_ns=20 * MS)
    got = got_lines(c.console())
    check([g for g, _ in got] == ["'def'"] and any(t <= got[0][1] < t + 2 * MS for t in (t1, t2)),
          "bytes typed during an interval arrive as an interval starts (%d or %d)" % (t1, t2), str(got))
    # The end of input, too, waits for the next interval: the board waiting
    # for a key after the program ends then ends with status 0.
    c.run_until_console("Press any key")
    b.close_input()
    time.sleep(0.3)
    check(b.proc.poll() is None and c.call("hello")["hold"], "the board runs on while it is stopped", "")
    try:
        c.request("wait", for_ns=100 * MS)
    except (ControlError, OSError):
        pass  # the board ended while the wait was granted
    check(b.wait(timeout=30) == 0, "the end of input ends the board in the next interval", b.text())


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def nothing_granted_uses_no_cpu(env):
    held = held_board(env, "print('done')\n")
    held.control.run_until_console("Press any key")
    # Beside it, the same drive with the clock free: it polls the console
    # after the program, and shows that the measurement sees such a board
    # (measured over the same second, as a loaded machine slows both).
    os.mkdir(os.path.join(env.tmp, "free"))
    flash = os.path.join(env.tmp, "free", "flash.bin")
    shutil.copyfile(env.flash, flash)
    free = Board(env.exe, flash, control=True)
    env.boards.append(free)
    free.expect("Press any key")
    before = [cpu_ticks(b.proc.pid) for b in (held, free)]
    time.sleep(1.0)
    used, busy = [(cpu_ticks(b.proc.pid) - t) / os.sysconf("SC_CLK_TCK") for b, t in zip((held, free), before)]
    check(used < 0.1, "a held board with nothing granted uses no processor time (%.2f s in 1 s)" % used, "")
    check(busy > max(0.05, 3 * used), "the measurement sees a polling board (%.2f s in 1 s)" % busy, "")


def client_leaves_the_board_stopped(env):
    b = held_board(env, QUARTERS)
    c = b.control
    check(c.wait(until_ns=3000 * MS)["t_ns"] == 3000 * MS, "first client's wait", "")
    c.close()
    b.control = None
    time.sleep(0.3)
    from control import Control
    c2 = Control(b.socket_path)
    b.control = c2
    r = c2.call("hello")
    check(r["t_ns"] == 3000 * MS and r["hold"] and r["started"], "the next client finds the board stopped", str(r))
    check(c2.start()["hold"], "a plain start answers the held clock", "")
    r = c2.request("start", hold=False)
    check(not r["ok"] and "first start" in r["error"], "the hold cannot be dropped", str(r))
    check(c2.wait(until_ns=3500 * MS)["t_ns"] == 3500 * MS, "the next client carries on", "")


# The longest wait there is, by either field; a client leaves while the
# board runs toward it, with a drive queued behind it.
LONGEST_NS = 2305843009213693951
LEAVING_WAITS = [(hold, field) for hold in (True, False) for field in ("for_ns", "until_ns")]


def client_leaves_during_a_wait(env):
    from control import Control
    env.fresh_drive()
    mput(env.flash, "code.py", QUARTERS)
    for hold, field in LEAVING_WAITS:
        what = "%s clock, %s" % ("held" if hold else "free", field)
        b = env.board(control=True, hold=hold)
        c = b.control
        t = c.wait(until_ns=3000 * MS)["t_ns"]
        c.send_raw(b'{"id": "w", "op": "wait", "%s": %d}\n' % (field.encode(), LONGEST_NS) +
                   b'{"id": "queued", "op": "drive", "net": "P1_06", "level": 1}\n')
        # A second client is refused at once, behind the wait.
        other = Control(b.socket_path)
        r = other.read_reply()
        check(not r["ok"] and r["error"] == "another client is connected", "%s: a second client" % what, str(r))
        other.close()
        c.close()
        b.control = c2 = Control(b.socket_path)
        # Answered (request() checks that the reply is its own), the queued
        # drive dropped with the client that sent it.
        r = c2.request("read", net="P1_06")
        check(r["ok"] and r["t_ns"] >= t and r["drivers"]["test"] is None, "%s: the next client is served" % what,
              str(r))
        if hold:
            # Where the grant ended depends on when the board saw the client
            # go; from there the board moves only in the time granted.
            time.sleep(0.2)
            check(c2.call("hello")["t_ns"] == r["t_ns"], "%s: the board stands still" % what, "")
            check(c2.wait(for_ns=MS)["t_ns"] == r["t_ns"] + MS, "%s: the next client grants time" % what, "")
        else:
            check(c2.wait(for_ns=MS)["t_ns"] >= r["t_ns"] + MS, "%s: the next client waits" % what, "")
        b.kill()


def waits_end_by_the_last_time(env):
    # Before the start nothing runs: a wait gets to its time at once. No
    # wait ends past 2**62 - 1 ns, so that the board's times stay in 64 bits.
    env.fresh_drive()
    c = env.board(control=True, start=False).control
    last = 2**62 - 1
    check(c.wait(for_ns=LONGEST_NS)["t_ns"] == LONGEST_NS, "the longest wait", "")
    check(c.wait(for_ns=last - 1 - LONGEST_NS)["t_ns"] == last - 1, "to the last time but one", "")
    for for_ns, t in ((2, None), (1, last), (1, None), (LONGEST_NS, None)):
        r = c.request("wait", for_ns=for_ns)
        if t is None:
            check(not r["ok"] and r["error"] == "for_ns: the wait would end past %d ns" % last and
                  r["t_ns"] == c.call("hello")["t_ns"], "for_ns %d refused" % for_ns, str(r))
        else:
            check(r["ok"] and r["t_ns"] == t, "for_ns %d to the last time" % for_ns, str(r))


def earlier_of_two_grants(env):
    from ble_peer import GRANT, start_board
    b, peer = start_board(env, "print('ready')\n", control=True, start=False)
    c = b.control
    check(c.start(hold=True)["t_ns"] == 0, "held from the start", "")

    def peer_stopped_at(ns):
        while peer.now < ns:
            peer.grant(ns)

    def control_reply_waiting():
        return bool(c.buf) or bool(select.select([c.sock], [], [], 0.3)[0])

    # The control client grants 50.2 ms, the peer 20.3 ms: the board stops
    # at 20.3 (times between the host's polls, which come each millisecond).
    c.send_raw(b'{"id": 1, "op": "wait", "until_ns": 50200000}\n')
    peer_stopped_at(20_300_000)
    check(peer.now == 20_300_000 and not control_reply_waiting(), "the peer's earlier grant stops the board",
          str(peer.now))
    # The peer grants 100.7 ms: the board stops at the control client's 50.2 ms.
    peer.send(GRANT, 0, b"", ns=100_700_000)
    r = c.read_reply()
    check(r["id"] == 1 and r["t_ns"] == 50_200_000, "the control client's grant stops the board", str(r))
    check(c.read("P1_01")["t_ns"] == 50_200_000, "requests served at its stop", "")
    # The control client grants 200.1 ms: the board runs to the peer's 100.7 ms.
    c.send_raw(b'{"id": 2, "op": "wait", "until_ns": 200100000}\n')
    while True:
        kind, ns = peer._read_frame()
        if kind == GRANT:
            peer.now = ns
            break
    peer_stopped_at(100_700_000)
    check(peer.now == 100_700_000 and not control_reply_waiting(), "the control client's wait waits for the peer",
          str(peer.now))
    peer.send(GRANT, 0, b"", ns=300 * MS)
    r = c.read_reply()
    check(r["id"] == 2 and r["t_ns"] == 200_100_000, "then it is answered at its time", str(r))


def paced_start_up_serves_the_socket(env):
    # With the clock free and paced, the start-up windows take their time on
    # the wall clock, as a real board's do: a request sent after a wait to
    # 0.3 s is served inside them, not after them (at 2 s).
    env.fresh_drive()
    b = env.board(control=True, paced=True)
    c = b.control
    check(c.wait(until_ns=300 * MS)["t_ns"] >= 300 * MS, "the wait", "")
    t = c.read("P1_01")["t_ns"]
    check(t < 1000 * MS, "a read in the start-up window is served there (at %d ns)" % t, "")


CASES = [
    ("reads_at_the_granted_times", reads_at_the_granted_times),
    ("console_session", console_session),
    ("console_limits", console_limits),
    ("standard_input_waits_for_the_next_interval", standard_input_waits_for_the_next_interval),
    ("nothing_granted_uses_no_cpu", nothing_granted_uses_no_cpu),
    ("client_leaves_the_board_stopped", client_leaves_the_board_stopped),
    ("client_leaves_during_a_wait", client_leaves_during_a_wait),
    ("waits_end_by_the_last_time", waits_end_by_the_last_time),
    ("earlier_of_two_grants", earlier_of_two_grants),
    ("paced_start_up_serves_the_socket", paced_start_up_serves_the_socket),
]

if __name__ == "__main__":
    main(CASES)
