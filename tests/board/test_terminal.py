"""The console line of the board: on a terminal (a pseudo-terminal), typing
with echo, the arrow keys, Ctrl-C as a byte at the prompt and as
KeyboardInterrupt in running code, raw mode while it runs and the settings
restored however it ends (the quit key, --port-resets, a signal); through a
pipe, bytes unchanged but for LF -> CR LF, the --port-resets limit and the
command line."""
import signal
import subprocess
import termios

from board import check, main, mput

QUIT_KEY = b"\x1d"
WAIT_PROMPT = b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n"
# A loop that says once that it runs: a Ctrl-C sent before that could reach
# the REPL instead of the program.
LOOP = b"n = 0\rwhile True: n or print('loo' + 'ping'); n = 1\r\r"


def to_repl(b):
    pos = b.expect(WAIT_PROMPT)
    b.send(b"\r")
    return b.expect(b">>> ", start=pos)


def quit_and_restore(b):
    b.send(QUIT_KEY)
    code = b.wait()
    check(code == 0, "the quit key ends the board with status 0 (%s)" % code, b.text())
    check(b.attrs() == b.before, "terminal settings restored after the quit key")


def typing_on_the_terminal(env):
    env.fresh_drive()
    mput(env.flash, "code.py", "pass\n")
    b = env.board(pty=True)
    pos = to_repl(b)
    lflag = b.attrs()[3]
    check(not lflag & (termios.ECHO | termios.ICANON | termios.ISIG), "raw mode while the board runs")
    b.send(b"x = 'abc'\r")
    pos = b.expect(b"x = 'abc'\r\n>>> ", start=pos)
    # Left once, insert before the bracket, then Enter: the line is taken whole.
    b.send(b"print(x+x)\x1b[D[0]\r")
    pos = b.expect(b"\r\nabca\r\n>>> ", start=pos)
    b.send(b"\x1b[A\x1b[A\r")
    pos = b.expect(b"\r\n>>> ", start=pos)
    b.send(b"x\r")
    pos = b.expect(b"'abc'\r\n>>> ", start=pos)
    # Ctrl-C typed at the prompt is a byte for the board, not a signal.
    b.send(b"\x03")
    pos = b.expect(b">>> \r\n>>> ", start=pos - 4)
    check(b.proc.poll() is None, "Ctrl-C at the prompt leaves the board running", b.text())
    b.send(b"1+")  # bytes before the quit key reach the board
    b.expect(b"1+", start=pos)
    quit_and_restore(b)


def ctrl_c_interrupts_running_code(env):
    b = env.board(pty=True)
    pos = to_repl(b)
    b.send(LOOP)
    pos = b.expect(b"\r\nlooping\r\n", start=pos)
    b.send(b"\x03")
    pos = b.expect(b"Traceback (most recent call last):\r\n", start=pos)
    pos = b.expect(b"KeyboardInterrupt", start=pos)
    b.expect(b">>> ", start=pos)
    quit_and_restore(b)


def restored_however_it_ends(env):
    env.fresh_drive()
    b = env.board(pty=True, extra=["--port-resets=2"])
    code = b.wait()
    check(code == 0 and b.attrs() == b.before, "restored after --port-resets ends the board (status %s)" % code)
    b = env.board(pty=True)
    to_repl(b)
    check(b.attrs() != b.before, "the board changed the settings")
    b.proc.send_signal(signal.SIGTERM)
    code = b.wait()
    check(code == -signal.SIGTERM, "SIGTERM ends the board (status %s)" % code)
    check(b.attrs() == b.before, "restored after a signal ends the board")


def trace_output_keeps_its_line_starts(env):
    # Standard error on the raw terminal too: its line ends become CR LF.
    b = env.board(pty=True, err_on_console=True)
    b.expect(b"with size 523264\r\n")
    b.expect(b"Press any key to enter the REPL")
    quit_and_restore(b)


def bytes_pass_unchanged_but_for_line_feeds(env):
    # Through a pipe: standard output is exactly what the UART sends.
    src = b"print('a\\tb\\x1b[0m\\u00e9\\r\\n' + chr(0x7f), end='\\n\\n')\n"
    code, out, err = env.run(b"\r" + src)
    check(code == 0, "ends at the end of input (%s)" % code, out + err)
    want = b">>> " + src.rstrip(b"\n") + b"\r\n" + b"a\tb\x1b[0m\xc3\xa9\r\n\x7f\r\n\r\n>>> "
    check(out.endswith(want), "the program's bytes, LF as CR LF", out)
    # RTOS console output goes to standard error.
    check(b"Init heap" not in out and b"Init heap" in err, "RTOS lines on standard error", out + err)


def port_resets_limit(env):
    # One reset at start-up and one at the end of every interpreter run:
    # N=1 ends after boot.py's run, N=2 after the first program run; 0 never
    # ends, the input's end does, at the REPL.
    cases = [  # (option value, whether code.py ran, the limit's line)
        (1, False, True),
        (2, True, True),
        (0, True, False),
    ]
    for limit, ran, limited in cases:
        code, out, err = env.run(b"\rprint(40 + 2)\n", extra=["--port-resets=%d" % limit])
        check(code == 0, "--port-resets=%d: status 0 (%s)" % (limit, code), err)
        check(err.endswith(b"posix: exiting after %d port resets\n" % limit) == limited
              and (b"posix:" in err) == limited, "--port-resets=%d: the limit's line" % limit, err)
        check((b"Hello World!" in out) == ran, "--port-resets=%d: code.py ran: %s" % (limit, ran), out)
        check((b"\r\n42\r\n>>> " in out) == (not limited), "--port-resets=%d: the REPL ran: %s" % (limit, not limited),
              out)


def bad_command_lines(env):
    for args in (["--port-resets=abc"], ["--port-resets="], ["--no-such-option"], ["--no-pacing=1"]):
        p = subprocess.run([env.exe] + args, input=b"", capture_output=True, timeout=10, cwd=env.tmp)
        check(p.returncode == 2 and b"Error" in p.stderr, "%s refused with status 2" % args, p.stderr)
    p = subprocess.run([env.exe, "--help"], capture_output=True, timeout=10, cwd=env.tmp)
    check(p.returncode == 0, "--help: status 0", p.stderr)
    for text in (b"Exit native_sim after this many port_reset() calls. Example: --port-resets=2",
                 b"File used to preserve some state across the process re-exec reboot. "
                 b"Example: --retained-memory=/tmp/fl_retained.bin",
                 b"--flash=<path>", b"--no-pacing"):
        check(text in p.stdout, "--help names %r" % text, p.stdout)


def quit_leaves_a_fresh_line_and_title(env):
    """The quit key ends the board's last line and clears the window title
    the status bar set, so the shell's prompt does not land after ">>> "."""
    b = env.board(pty=True)
    pos = to_repl(b)
    check(b"\x1b]0;" in b.text()[:pos], "the status bar set a title", b.text())
    b.send(b"1+1\r")
    pos = b.expect(b"2\r\n>>> ", start=pos)
    quit_and_restore(b)
    check(b.text()[pos:] == b"\r\n\x1b]0;\x1b\\", "the line is ended and the title cleared", b.text()[pos - 20:])


CASES = [
    ("typing_on_the_terminal", typing_on_the_terminal),
    ("quit_leaves_a_fresh_line_and_title", quit_leaves_a_fresh_line_and_title),
    ("ctrl_c_interrupts_running_code", ctrl_c_interrupts_running_code),
    ("restored_however_it_ends", restored_however_it_ends),
    ("trace_output_keeps_its_line_starts", trace_output_keeps_its_line_starts),
    ("bytes_pass_unchanged_but_for_line_feeds", bytes_pass_unchanged_but_for_line_feeds),
    ("port_resets_limit", port_resets_limit),
    ("bad_command_lines", bad_command_lines),
]

if __name__ == "__main__":
    main(CASES)
