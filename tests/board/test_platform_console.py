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
            b.read_until(b">>> ")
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
            b.read_until(b">>> ")
            b.send(b"while True: pass\r")
            b.read_until(b"pass\r\n")
            time.sleep(0.2)
            b.send(b"\x03")
            out = b.read_until(b"KeyboardInterrupt")
            b.read_until(b">>> ")
            b.send(b"\x04")  # Ctrl-D on an empty line ends the interim loop
            self.assertEqual(b.wait(), 0)
            self.assertEqual(b.attrs(), b.before)
            self.assertIn(b"Traceback", out)
        finally:
            b.close()

    def test_trace_output_on_the_raw_terminal_keeps_its_line_starts(self):
        b = Board(self.tmp, stderr=None)  # standard error on the terminal too
        try:
            out = b.read_until(b">>> ")
            self.assertIn(b"with size 523264\r\n", out)
            b.send(b"\x1d")
            self.assertEqual(b.wait(), 0)
        finally:
            b.close()

    def test_terminal_restored_after_sigterm(self):
        b = Board(self.tmp)
        try:
            b.read_until(b">>> ")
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
                           input=src, capture_output=True, timeout=TIMEOUT)
        self.assertEqual(p.returncode, 0)
        want = b">>> " + src.rstrip(b"\n") + b"\r\n" + b"a\tb\x1b[0m\xc3\xa9\r\n\x7f\r\n\r\n>>> \r\n"
        self.assertEqual(p.stdout, want)
        self.assertNotIn(b"Init heap", p.stdout)  # RTOS console output goes to standard error
        self.assertIn(b"Init heap", p.stderr)

    def test_port_resets_limit(self):
        cases = [  # (option value, lines fed, exits after)
            (1, 5, 1),  # start-up reset, then the reset after the first line
            (2, 5, 2),
            (0, 3, None),  # 0 never ends: the input's end does
        ]
        for limit, lines, after in cases:
            p = subprocess.run([FERROLITE, "--no-pacing", "--port-resets=%d" % limit,
                                "--flash=" + os.path.join(self.tmp, "f.bin")],
                               input=b"".join(b"print(%d)\n" % i for i in range(lines)),
                               capture_output=True, timeout=TIMEOUT)
            self.assertEqual(p.returncode, 0, limit)
            trace = b"posix: exiting after %d port resets\n" % limit
            if after is None:
                self.assertNotIn(b"posix:", p.stderr)
                self.assertEqual(p.stdout.count(b"\r\n>>> "), lines)
            else:
                self.assertTrue(p.stderr.endswith(trace), p.stderr)
                ran = [i for i in range(lines) if b"\r\n%d\r\n" % i in p.stdout]
                self.assertEqual(ran, list(range(after)), limit)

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
