"""The board executable as a process for the board tests: a fresh drive file,
console bytes fed through a pipe (or a pseudo-terminal), output collected by
a reader thread, files put on and taken off the drive with mtools, and a
table-driven runner where every case has its own timeout."""
import json
import os
import re
import select
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback

MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")
# A case whose running boards have sent nothing for this long (no output, no
# control reply, no radio frame) has them killed: a hang. Silence, not the
# case's whole length, so that a table of many boards or a long exchange is
# not cut short on a loaded machine, where each step takes longer.
CASE_TIMEOUT = 60.0
VERSION_PREFIX = b"Tindrel Ferrolite "
SAFE_MODE_MARKER = 0xAD0000AF


TITLE = re.compile(rb"\x1b\]0;[^\x1b]*\x1b\\")


def plain(out):
    """The console output without the status bar's title sequences."""
    return TITLE.sub(b"", out)


# When a board was last heard from; the hang watch of main() reads it.
_last_heard = [time.monotonic()]


def heard():
    """Notes that a board sent something (output, a reply, a frame)."""
    _last_heard[0] = time.monotonic()


class Failure(Exception):
    pass


def check(ok, what, detail=b""):
    if not ok:
        if isinstance(detail, bytes):
            detail = detail.decode("utf-8", "replace")
        raise Failure("%s\n--- detail ---\n%s" % (what, detail))


class Board:
    """One board process. [exe] the executable, [flash] the drive file. With
    [pty] the console is a pseudo-terminal: [before] holds its settings
    before the board started and attrs() reads them now; [err_on_console]
    puts standard error on it too."""

    def __init__(self, exe, flash, extra=(), retained=None, pty=False, paced=False, err_on_console=False,
                 hardware=None, control=False, trace=None, start=True, hold=False):
        """[hardware]: a hardware file's path or its content (a dict, written
        beside the drive file); [control]: open the control socket, reached as
        .control (started at once unless [start] is false; [hold]: the client
        holds the clock); [trace]: the trace file's path."""
        args = [exe, "--flash=" + flash] + ([] if paced else ["--no-pacing"]) + list(extra)
        if retained:
            args.append("--retained-memory=" + retained)
        here = os.path.dirname(os.path.abspath(flash))
        if isinstance(hardware, dict):
            path = os.path.join(here, "hardware.json")
            with open(path, "w") as f:
                json.dump(hardware, f)
            hardware = path
        if hardware:
            args.append("--hardware=" + hardware)
        if trace:
            args.append("--trace=" + trace)
        self.control = None
        if control:
            self.socket_path = os.path.join(here, "control.sock")
            args.append("--control=" + self.socket_path)
        self.out = bytearray()
        self.eof = False
        self.lock = threading.Condition()
        if pty:
            import pty as ptymod
            import termios
            master, slave = ptymod.openpty()
            self.tty_name = os.ttyname(slave)
            self.before = termios.tcgetattr(slave)
            self.proc = subprocess.Popen(args, stdin=slave, stdout=slave,
                                         stderr=slave if err_on_console else subprocess.PIPE)
            os.close(slave)
            self.master = master
            self.stdin_fd = master
            self.stdout_fd = master
        else:
            self.master = None
            self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE)
            self.stdin_fd = self.proc.stdin.fileno()
            self.stdout_fd = self.proc.stdout.fileno()
        self.err = bytearray()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.err_reader = threading.Thread(target=self._read_err, daemon=True)
        self.err_reader.start()
        if control:
            from control import Control
            self.control = Control(self.socket_path)
            if start:
                self.control.start(hold=hold)

    def _read(self):
        while True:
            try:
                data = os.read(self.stdout_fd, 4096)
            except OSError:
                data = b""
            heard()
            with self.lock:
                if not data:
                    self.eof = True
                    self.lock.notify_all()
                    return
                self.out += data
                self.lock.notify_all()

    def _read_err(self):
        if self.proc.stderr is None:
            return
        for chunk in iter(lambda: self.proc.stderr.read1(4096), b""):
            heard()
            self.err += chunk

    def attrs(self):
        """The pseudo-terminal's settings now (opened again by name, so that
        the end of the board still reads as the end of its output)."""
        import termios
        fd = os.open(self.tty_name, os.O_RDWR | os.O_NOCTTY)
        try:
            return termios.tcgetattr(fd)
        finally:
            os.close(fd)

    def send(self, data):
        if isinstance(data, str):
            data = data.encode()
        os.write(self.stdin_fd, data)

    def close_input(self):
        if self.master is None:
            self.proc.stdin.close()

    def expect(self, pattern, timeout=10.0, start=0):
        """Waits until [pattern] appears in the output after [start]; returns
        the position just after it."""
        if isinstance(pattern, str):
            pattern = pattern.encode()
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                i = self.out.find(pattern, start)
                if i >= 0:
                    return i + len(pattern)
                left = deadline - time.monotonic()
                if left <= 0 or self.eof:
                    break
                self.lock.wait(min(left, 0.2))
        raise Failure("timed out waiting for %r\n--- output ---\n%s\n--- stderr ---\n%s" %
                      (pattern, bytes(self.out).decode("utf-8", "replace"),
                       bytes(self.err).decode("utf-8", "replace")))

    def wait(self, timeout=10.0):
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise Failure("board did not end\n--- output ---\n%s" % bytes(self.out).decode("utf-8", "replace"))
        # Both outputs are read to their ends: standard error's last lines
        # may still be on their way when the process has ended.
        self.reader.join(2)
        self.err_reader.join(2)
        return code

    def kill(self):
        if self.control is not None:
            self.control.close()
            self.control = None
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.master is not None:
            try:
                os.close(self.master)
            except OSError:
                pass
            self.master = None

    def text(self):
        return bytes(self.out)


def run_board(exe, flash, stdin, extra=(), retained=None, timeout=10.0):
    """Runs a board to its end with [stdin] as the whole console input."""
    args = [exe, "--flash=" + flash, "--no-pacing"] + list(extra)
    if retained:
        args.append("--retained-memory=" + retained)
    if isinstance(stdin, str):
        stdin = stdin.encode()
    p = subprocess.run(args, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    return p.returncode, p.stdout, p.stderr


def mtype(flash, path):
    p = subprocess.run(["mtype", "-i", flash, "::" + path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=MTOOLS_ENV)
    return p.stdout if p.returncode == 0 else None


def mput(flash, path, data):
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(data.encode() if isinstance(data, str) else data)
        src = f.name
    try:
        p = subprocess.run(["mcopy", "-o", "-i", flash, src, "::" + path], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, env=MTOOLS_ENV)
        check(p.returncode == 0, "mcopy %s" % path, p.stderr)
    finally:
        os.unlink(src)


# The boot sector of a volume this system formats keeps the label "NO NAME"
# and the label set afterwards lives in the root directory only, as the
# formatter and the label operation are specified; fsck.fat notes that and
# would copy it. Every other remark counts.
FSCK_KNOWN = [r"^fsck\.fat \d", r"^Leaving filesystem unchanged\.$", r"^\S+: \d+ files, \d+/\d+ clusters$", r"^$",
              r"^There is no label in boot sector, but there is volume label '.*' stored in root directory$",
              r"^  Auto-copying volume label from root directory to boot sector\.$"]


def fsck_remarks(image, allowed=()):
    """Runs fsck.fat -n on [image]: its status and the lines of its report
    that are neither its frame, the label's remark nor [allowed] patterns."""
    p = subprocess.run(["fsck.fat", "-n", image], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    ok = FSCK_KNOWN + list(allowed)
    lines = p.stdout.decode("utf-8", "replace").splitlines()
    return p.returncode, [l for l in lines if not any(re.search(a, l) for a in ok)]


def mdel(flash, path):
    subprocess.run(["mdel", "-i", flash, "::" + path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                   env=MTOOLS_ENV)


def mmd(flash, path):
    p = subprocess.run(["mmd", "-i", flash, "::" + path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=MTOOLS_ENV)
    check(p.returncode == 0, "mmd %s" % path, p.stderr)


def mdir_time(flash, path):
    p = subprocess.run(["mdir", "-i", flash, "::" + path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=MTOOLS_ENV)
    return p.stdout


def write_retained(path, saved_word, reset_count=0):
    with open(path, "wb") as f:
        f.write(struct.pack("=II", saved_word, reset_count))


def read_retained(path):
    with open(path, "rb") as f:
        return struct.unpack("=II", f.read(8))


class Env:
    """What a case gets: the executable and a fresh directory."""

    def __init__(self, exe, tmp):
        self.exe = exe
        self.tmp = tmp
        self.flash = os.path.join(tmp, "flash.bin")
        self.retained = os.path.join(tmp, "retained.bin")
        self.boards = []

    def board(self, **kw):
        b = Board(self.exe, self.flash, **kw)
        self.boards.append(b)
        return b

    def run(self, stdin, **kw):
        return run_board(self.exe, self.flash, stdin, **kw)

    def fresh_drive(self):
        """Starts a board once on a new drive file so that mtools can put files on it."""
        code, out, err = self.run(b"")
        check(code == 0 and os.path.exists(self.flash), "first start makes the drive", out + err)

    def new_drive(self):
        """Drops the drive file, then starts on a new one (fresh_drive keeps an existing file)."""
        if os.path.exists(self.flash):
            os.unlink(self.flash)
        self.fresh_drive()


def main(cases):
    """Runs [cases] (name -> function(env)): --ferrolite PATH names the board
    executable; further arguments pick cases by name."""
    import argparse
    ap = argparse.ArgumentParser()
    ap.add_argument("--ferrolite", required=True)
    ap.add_argument("only", nargs="*")
    args = ap.parse_args()
    exe = os.path.abspath(args.ferrolite)
    only = args.only
    ran = 0
    failed = []
    for name, fn in cases:
        if only and name not in only:
            continue
        ran += 1
        with tempfile.TemporaryDirectory() as tmp:
            env = Env(exe, tmp)
            timed_out = threading.Event()
            case_over = threading.Event()

            def watch():
                while not case_over.wait(0.5):
                    alive = [b for b in env.boards if b.proc.poll() is None]
                    if alive and time.monotonic() - _last_heard[0] > CASE_TIMEOUT:
                        timed_out.set()
                        for b in alive:
                            b.kill()
            heard()
            watcher = threading.Thread(target=watch, daemon=True)
            watcher.start()
            t0 = time.monotonic()
            try:
                fn(env)
                print("ok   %-40s %.2fs" % (name, time.monotonic() - t0))
            except Exception as e:  # a failed check, a timeout, an unexpected error
                failed.append(name)
                print("FAIL %s" % name)
                if timed_out.is_set():
                    # What failed then is only the case's next step on a killed board.
                    print("the case's boards sent nothing for %.0f s and were killed" % CASE_TIMEOUT)
                if isinstance(e, Failure):
                    print(str(e))
                else:
                    traceback.print_exc()
            finally:
                case_over.set()
                watcher.join()
                for b in env.boards:
                    b.kill()
    if failed or ran == 0:
        print("%d case(s) failed: %s" % (len(failed), ", ".join(failed)) if failed else "no case ran")
        sys.exit(1)
