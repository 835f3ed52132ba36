"""The board on a terminal (a pseudo-terminal): typing with echo, the arrow
keys, Ctrl-C, and the terminal's settings restored after the board ends,
whichever way it ends (the quit key, --port-resets, a signal)."""
import os
import pty
import signal
import subprocess
import termios
import threading
import time

from board import Failure, check, main, mput

QUIT_KEY = b"\x1d"


class TerminalBoard:
    def __init__(self, env, extra=()):
        self.master, self.slave = pty.openpty()
        self.before = termios.tcgetattr(self.slave)
        self.proc = subprocess.Popen([env.exe, "--flash=" + env.flash, "--no-pacing"] + list(extra),
                                     stdin=self.slave, stdout=self.slave, stderr=subprocess.DEVNULL)
        self.out = bytearray()
        self.done = False
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            try:
                data = os.read(self.master, 4096)
            except OSError:
                break
            if not data:
                break
            self.out += data
        self.done = True

    def expect(self, pattern, start=0, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            i = self.out.find(pattern, start)
            if i >= 0:
                return i + len(pattern)
            time.sleep(0.01)
        raise Failure("timed out waiting for %r\n%s" % (pattern, bytes(self.out).decode("utf-8", "replace")))

    def send(self, data):
        os.write(self.master, data)

    def finish(self, timeout=10.0):
        code = self.proc.wait(timeout)
        after = termios.tcgetattr(self.slave)
        os.close(self.slave)
        os.close(self.master)
        return code, after


def typing_and_quit_key(env):
    env.fresh_drive()
    mput(env.flash, "code.py", "pass\n")
    t = TerminalBoard(env)
    pos = t.expect(b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n")
    t.send(b"\r")
    pos = t.expect(b">>> ", pos)
    t.send(b"x = 'abc'\r")
    pos = t.expect(b"x = 'abc'\r\n>>> ", pos)
    # Left once, insert before the bracket, then Enter: the line is taken whole.
    t.send(b"print(x+x)\x1b[D[0]\r")
    pos = t.expect(b"\r\nabca\r\n>>> ", pos)
    t.send(b"\x1b[A\x1b[A\r")
    pos = t.expect(b"\r\n>>> ", pos)
    t.send(b"x\r")
    pos = t.expect(b"'abc'\r\n>>> ", pos)
    t.send(b"while True: pass\r\r")
    time.sleep(0.2)
    t.send(b"\x03")
    pos = t.expect(b"KeyboardInterrupt", pos)
    pos = t.expect(b">>> ", pos)
    t.send(QUIT_KEY)
    code, after = t.finish()
    check(code == 0, "the quit key ends the board with status 0 (%s)" % code)
    check(after == t.before, "terminal settings restored after the quit key")


def restored_however_it_ends(env):
    env.fresh_drive()
    t = TerminalBoard(env, ["--port-resets=2"])
    code, after = t.finish()
    check(after == t.before, "restored after --port-resets ends the board (status %s)" % code)
    t = TerminalBoard(env)
    t.expect(b"Press any key")
    t.proc.send_signal(signal.SIGTERM)
    code, after = t.finish()
    check(after == t.before, "restored after a signal ends the board (status %s)" % code)


CASES = [
    ("typing_and_quit_key", typing_and_quit_key),
    ("restored_however_it_ends", restored_however_it_ends),
]

if __name__ == "__main__":
    main(CASES)
