"""Runtime services seen from the console: exit callbacks at the end of
code.py and of the REPL, the traceback module against the board's own report
of an uncaught exception, the warnings action across runs, and the password
prompt (no echo, CR LF at the end)."""
from board import check, main, mput, plain

WAIT_PROMPT = b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n"


def atexit_after_program(env):
    env.fresh_drive()
    mput(env.flash, "code.py", "import atexit\n"
                               "def say(*a, **k):\n    print('exit', a, sorted(k.items()))\n"
                               "def boom():\n    raise OSError('in callback')\n"
                               "def gone(*a):\n    print('gone', a)\n"
                               "atexit.register(say, 'a')\natexit.register(boom)\n"
                               "atexit.register(say, 'b', k=3, m=4)\n"
                               "@atexit.register\ndef c():\n    print('exit c')\n    atexit.register(say, 'added late')\n"
                               "atexit.register(gone, 1)\natexit.register(gone, 2)\n"
                               "atexit.unregister(gone)\natexit.unregister(print)\n"
                               "print('decorated', c.__name__)\nraise ValueError('program failed')\n")
    code, raw, err = env.run(b"\x04")
    out = plain(raw)
    first = out.split(b"soft reboot")[0]
    want = (b"decorated c\r\nTraceback (most recent call last):\r\n  File \"code.py\", line 20, in <module>\r\n"
            b"ValueError: program failed\r\nexit c\r\nexit ('b',) [('k', 3), ('m', 4)]\r\n"
            b"Traceback (most recent call last):\r\n  File \"code.py\", line 5, in boom\r\n"
            b"OSError: in callback\r\nexit ('a',) []\r\n\r\nCode done running.\r\n")
    check(want in first, "callbacks run last first, after the report; a failing one is reported", out)
    check(b"added late" not in out and b"gone" not in out, "no call added while running, none unregistered", out)
    check(b"5@code.py OSError" not in raw and b"20@code.py ValueError" in raw, "the run's outcome is the program's", raw)
    second = out.split(b"soft reboot")[1]
    check(second.count(b"exit c\r\n") == 1, "the next run runs only its own registrations", out)


def atexit_when_repl_is_left(env):
    env.fresh_drive()
    code, raw, err = env.run(b"x\r\nimport atexit\r\natexit.register(print, 'bye from repl')\r\n\x04")
    out = plain(raw)
    check(b"bye from repl\r\n" in out.split(b"atexit.register(print, 'bye from repl')")[1],
          "leaving the REPL runs its callbacks", out)
    check(out.count(b"bye from repl\r\n") == 1, "once", out)


def traceback_matches_the_board(env):
    env.fresh_drive()
    # A bare raise adds no traceback entry: the board reports the very
    # traceback the module was given.
    mput(env.flash, "code.py", "import traceback\ndef f():\n    g()\ndef g():\n    raise KeyError('k')\n"
                               "try:\n    f()\nexcept KeyError as e:\n"
                               "    print('format', repr(traceback.format_exception(e)[0]))\n"
                               "    print('print:')\n    traceback.print_exception(e)\n    print('end print')\n"
                               "    raise\n")
    code, raw, err = env.run(b"")
    out = plain(raw)
    report = out.split(b"end print\r\n")[1].split(b"\r\n\r\nCode done running.")[0] + b"\r\n"
    formatted = out.split(b"format ")[1].split(b"\r\n")[0]
    printed = out.split(b"print:\r\n")[1].split(b"end print\r\n")[0]
    check(report.startswith(b"Traceback (most recent call last):\r\n") and report.endswith(b"KeyError: k\r\n"),
          "the board's report", out)
    # format_exception keeps the printer's bytes; the console turns lone LF into CR LF.
    check(eval(formatted).encode().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n") == report,
          "format_exception is the board's report", out)
    check(printed == report, "print_exception writes the board's report to the console", out)


def warnings_action_outlives_the_run(env):
    env.fresh_drive()
    mput(env.flash, "code.py", "import warnings\nwarnings.warn('first run')\nwarnings.simplefilter('ignore')\n"
                               "warnings.warn('hidden')\n")
    code, raw, err = env.run(b"\x04x\r\nimport warnings\r\nwarnings.warn('repl'); print('warned', 6 * 7)\r\n")
    out = plain(raw)
    check(out.count(b"Warning: first run\r\n") == 1 and b"hidden" not in out,
          "printed, then ignored after simplefilter", out)
    check(b"Warning: repl" not in out and b"\r\nwarned 42\r\n>>> " in out,
          "still ignored in the next run and the REPL, where the line ran", out)


def getpass_reads_without_echo(env):
    env.fresh_drive()
    mput(env.flash, "code.py", "import getpass\np = getpass.getpass()\nprint('got', repr(p))\n"
                               "p = getpass.getpass('PIN? ')\nprint('got', repr(p))\n"
                               "try:\n    getpass.getpass('')\nexcept EOFError as e:\n    print('EOFError', e.args)\n")
    b = env.board()
    b.expect(b"Password: ")
    # a, b, Backspace, c, a line feed, Ctrl-D after text, an arrow key, then CR.
    b.send(b"ab\x08c\n\x04\x1b[A\r")
    pos = b.expect(b"got 'ac[A'\r\n")
    b.expect(b"PIN? ")
    b.send("pé\x7f\x7fé\r".encode())
    b.expect("got 'pé'\r\n".encode())
    b.send(b"\x04")
    b.expect(b"EOFError ()\r\n")
    b.expect(WAIT_PROMPT)
    out = plain(b.text())
    check(b"Password: \r\ngot 'ac[A'\r\nPIN? \r\ngot 'p\xc3\xa9'\r\nEOFError ()\r\n" in out,
          "prompt, nothing echoed, CR LF at the end of the line", out)
    b.close_input()
    check(b.wait() == 0, "ends at the end of input")


if __name__ == "__main__":
    main([
        ("atexit_after_program", atexit_after_program),
        ("atexit_when_repl_is_left", atexit_when_repl_is_left),
        ("traceback_matches_the_board", traceback_matches_the_board),
        ("warnings_action_outlives_the_run", warnings_action_outlives_the_run),
        ("getpass_reads_without_echo", getpass_reads_without_echo),
    ])
