#!/usr/bin/env python3
"""The console line of build/ferrolite: bytes through unchanged but for the
system's LF -> CR LF, raw terminal mode while it runs and restored after a
normal end, Ctrl-] and SIGTERM, Ctrl-C reaching running code as
KeyboardInterrupt, and the --port-resets limit."""
import argparse
import os
import select
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

FERROLITE = None
TIMEOUT = 20


class Board:
    """build/ferrolite on a pseudo-terminal, with a fresh flash file."""

    def __init__(self, tmp, extra=(), stderr=subprocess.PIPE):
        self.master, self.slave = os.openpty()
        self.before = termios.tcgetattr(self.slave)
        self.proc = subprocess.Popen([FERROLITE, "--flash=" + os.path.join(tmp, "flash.bin"), *extra],
                                     stdin=self.slave, stdout=self.slave,
                                     stderr=self.slave if stderr is None else stderr, cwd=tmp)
        self.out = b""

    def read_until(self, want):
        end = time.monotonic() + TIMEOUT
        while want not in self.out:
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError("no %r in %r" % (want, self.out))
            r, _, _ = select.select([self.master], [], [], left)
            if r:
                self.out += os.read(self.master, 4096)
        return self.out

    def send(self, data):
        os.write(self.master, data)

    def to_repl(self):
        """From the wait after code.py into the REPL: any key opens it."""
        self.read_until(b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n")
        self.send(b"\r")
        return self.read_until(b">>> ")

    def wait(self):
        status = self.proc.wait(timeout=TIMEOUT)
        if self.proc.stderr is not None:
            self.proc.stderr.close()
        return status

    def attrs(self):
        return termios.tcgetattr(self.slave)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)
        os.close(self.slave)


class Console(unittest.TestCase):
    def setUp(self):
        self.tmpdir = tempfile.TemporaryDirectory()
        self.tmp = self.tmpdir.name

    def tearDown(self):
        self.tmpdir.cleanup()

    def test_raw_mode_while_running_restored_after_quit_key(self):
        b = Board(self.tmp)
        try:
            b.to_repl()
            lflag = b.attrs()[3]
            self.assertFalse(lflag & (termios.ECHO | termios.ICANON | termios.ISIG))
            # Ctrl-C typed at the prompt is a byte for the board, not a signal.
            b.send(b"\x03")
            b.read_until(b">>> \r\n>>> ")
            self.assertIsNone(b.proc.poll())
            b.send(b"1+\x1d")  # Ctrl-]: quits; the bytes before it reached the board
            self.assertEqual(b.wait(), 0)
            self.assertEqual(b.attrs(), b.before)
        finally:
            b.close()

    def test_ctrl_c_interrupts_running_code(self):
        b = Board(self.tmp)
        try:
            b.to_repl()
            b.send(b"while True: pass\r\r")
            b.read_until(b"pass\r\n")
            time.sleep(0.2)
            b.send(b"\x03")
            out = b.read_until(b"KeyboardInterrupt")
            b.read_until(b">>> ")
            b.send(b"\x1d")  # the quit key ends the board
            self.assertEqual(b.wait(), 0)
            self.assertEqual(b.attrs(), b.before)
            self.assertIn(b"Traceback", out)
        finally:
            b.close()

    def test_trace_output_on_the_raw_terminal_keeps_its_line_starts(self):
        b = Board(self.tmp, stderr=None)  # standard error on the terminal too
        try:
            out = b.read_until(b"Press any key to enter the REPL")
            self.assertIn(b"with size 523264\r\n", out)
            b.send(b"\x1d")
            self.assertEqual(b.wait(), 0)
        finally:
            b.close()

    def test_terminal_restored_after_sigterm(self):
        b = Board(self.tmp)
        try:
            b.to_repl()
            self.assertNotEqual(b.attrs(), b.before)
            b.proc.send_signal(signal.SIGTERM)
            self.assertEqual(b.wait(), -signal.SIGTERM)
            self.assertEqual(b.attrs(), b.before)
        finally:
            b.close()

    def test_bytes_pass_unchanged_but_for_line_feeds(self):
        # Through a pipe: standard output is exactly what the UART sends.
        src = b"print('a\\tb\\x1b[0m\\u00e9\\r\\n' + chr(0x7f), end='\\n\\n')\n"
        p = subprocess.run([FERROLITE, "--no-pacing", "--flash=" + os.path.join(self.tmp, "f.bin")],
                           input=b"\r" + src, capture_output=True, timeout=TIMEOUT)
        self.assertEqual(p.returncode, 0)
        want = b">>> " + src.rstrip(b"\n") + b"\r\n" + b"a\tb\x1b[0m\xc3\xa9\r\n\x7f\r\n\r\n>>> "
        self.assertTrue(p.stdout.endswith(want), p.stdout)
        self.assertNotIn(b"Init heap", p.stdout)  # RTOS console output goes to standard error
        self.assertIn(b"Init heap", p.stderr)

    def test_port_resets_limit(self):
        # One reset at start-up and one at the end of every interpreter run:
        # N=1 ends after boot.py's run, N=2 after the first program run.
        cases = [  # (option value, whether code.py ran)
            (1, False),
            (2, True),
        ]
        for limit, ran in cases:
            p = subprocess.run([FERROLITE, "--no-pacing", "--port-resets=%d" % limit,
                                "--flash=" + os.path.join(self.tmp, "f.bin")],
                               input=b"\rprint(40 + 2)\n", capture_output=True, timeout=TIMEOUT)
            self.assertEqual(p.returncode, 0, limit)
            self.assertTrue(p.stderr.endswith(b"posix: exiting after %d port resets\n" % limit), p.stderr)
            self.assertEqual(b"Hello World!" in p.stdout, ran, limit)
            self.assertNotIn(b"42", p.stdout)
        # 0 never ends: the input's end does, at the REPL.
        p = subprocess.run([FERROLITE, "--no-pacing", "--port-resets=0", "--flash=" + os.path.join(self.tmp, "f.bin")],
                           input=b"\rprint(40 + 2)\n", capture_output=True, timeout=TIMEOUT)
        self.assertEqual(p.returncode, 0)
        self.assertNotIn(b"posix:", p.stderr)
        self.assertIn(b"\r\n42\r\n>>> ", p.stdout)

    def test_bad_command_lines(self):
        for args in (["--port-resets=abc"], ["--port-resets="], ["--no-such-option"], ["--no-pacing=1"]):
            p = subprocess.run([FERROLITE, *args], input=b"", capture_output=True, timeout=TIMEOUT, cwd=self.tmp)
            self.assertEqual(p.returncode, 2, args)
            self.assertIn(b"Error", p.stderr)
        p = subprocess.run([FERROLITE, "--help"], capture_output=True, timeout=TIMEOUT, cwd=self.tmp)
        self.assertEqual(p.returncode, 0)
        for text in (b"Exit native_sim after this many port_reset() calls. Example: --port-resets=2",
                     b"File used to preserve some state across the process re-exec reboot. "
                     b"Example: --retained-memory=/tmp/fl_retained.bin",
                     b"--flash=<path>", b"--no-pacing"):
            self.assertIn(text, p.stdout)


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--ferrolite", required=True)
    args, rest = ap.parse_known_args()
    FERROLITE = os.path.abspath(args.ferrolite)
    unittest.main(argv=[sys.argv[0]] + rest)
