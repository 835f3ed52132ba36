"""Start-up and the program cycle: the first start on a new drive file, a
code.py that fails, the search for the program file (its order of names,
directories passed over), Ctrl-C stopping a running program, the end of
console input, --port-resets, and the wait after a program."""
import re
import subprocess

from board import TITLE, VERSION_PREFIX, check, fsck_remarks, main, mdel, mmd, mput, mtype, plain

LINE_CLEAR = b"\x1b[2K\x1b[0G"
WAIT_PROMPT = b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n"
AUTORELOAD_ON = b"Auto-reload is on. Simply save files over USB to run them or enter REPL to disable.\r\n"
UID_LINE = re.compile(rb"UID:[0-9A-F]{64}\r\n")


def first_start(env):
    code, raw, err = env.run(b"")
    out = plain(raw)
    check(code == 0, "ends with status 0 at the end of input", out + err)
    # The start-up lines and the boot record.
    check(out.startswith(LINE_CLEAR + LINE_CLEAR), "two line clears open the output", out[:40])
    head = VERSION_PREFIX
    check(head in out and b"Board ID:native_nrf54lm20bsim\r\n" in out, "version and board lines", out)
    check(UID_LINE.search(out) is not None, "UID line of 64 upper-case hex digits", out)
    # The default program and the wait.
    run = LINE_CLEAR + b"code.py output:\r\nHello World!\r\n\r\nCode done running.\r\n"
    check(run in out, "default code.py runs under its heading", out)
    check(out.endswith(LINE_CLEAR + AUTORELOAD_ON + b"\r\n" + WAIT_PROMPT), "the wait prompt ends the output", out)
    check(b"soft reboot" not in out, "the first run is not announced", out)
    # The drive from outside.
    status, remarks = fsck_remarks(env.flash)
    check(status in (0, 1) and remarks == [], "fsck.fat -n finds nothing else wrong", "\n".join(remarks))
    check(mtype(env.flash, "code.py") == b'print("Hello World!")\n', "default code.py on the drive")
    check(mtype(env.flash, "settings.toml") == b"", "empty settings.toml on the drive")
    boot_out = mtype(env.flash, "boot_out.txt")
    check(boot_out is not None and boot_out.startswith(VERSION_PREFIX), "boot_out.txt written", boot_out)
    lines = boot_out.split(b"\r\n")
    check(len(lines) == 4 and lines[3] == b"" and lines[1] == b"Board ID:native_nrf54lm20bsim"
          and UID_LINE.match(lines[2] + b"\r\n"), "boot_out.txt holds the three lines", boot_out)
    check(lines[0] + b"\r\n" in out, "boot_out.txt's version line is the console's", boot_out)


def failing_program_and_title(env):
    env.fresh_drive()
    mput(env.flash, "code.py", "x = 1\nprint('before')\ny = x / 0\n")
    code, raw, err = env.run(b"")
    out = plain(raw)
    want = (b"before\r\nTraceback (most recent call last):\r\n  File \"code.py\", line 3, in <module>\r\n"
            b"ZeroDivisionError: division by zero\r\n\r\nCode done running.\r\n")
    check(want in out, "traceback names the file and line", out)
    release = re.search(rb"Tindrel Ferrolite (\S+) on ", raw).group(1)
    # The Bluetooth LE workflow advertises the board's name on a first start.
    title = rb"\x1b\]0;\xf0\x9f\x90\x8dBLE:FERROLODE[0-9a-f]{4} %s " + re.escape(release) + rb"\x1b\\"
    check(re.search(title % rb"code\.py", raw), "title while it runs", raw)
    check(re.search(title % rb"3@code\.py ZeroDivisionError", raw),
          "title with the place of the error after it", out)


# The program names in the order the search tries them; the last eight are
# the double-extension names, whose program is followed by a warning.
PROGRAM_NAMES = [b"code.txt", b"code.py", b"main.py", b"main.txt", b"code.txt.py", b"code.py.txt", b"code.txt.txt",
                 b"code.py.py", b"main.txt.py", b"main.py.txt", b"main.txt.txt", b"main.py.py"]
DOUBLE_WARNING = b"WARNING: Your code filename has two extensions\r\n"


def program_of(name):
    """A program that says which name it was run under."""
    return b"print('ran %s')\n" % name


def ran_alone(out, name):
    """Whether [out] shows [name]'s program, and only it, run as the search's choice."""
    warning = DOUBLE_WARNING if PROGRAM_NAMES.index(name) >= 4 else b""
    run = LINE_CLEAR + name + b" output:\r\nran " + name + b"\r\n" + warning + b"\r\nCode done running.\r\n"
    return run in out and out.count(b" output:") == 1


def program_name_order(env):
    # Every name present: each run takes the first name left, which is then removed.
    env.fresh_drive()
    for name in PROGRAM_NAMES:
        mput(env.flash, name.decode(), program_of(name))
    for name in PROGRAM_NAMES:
        code, raw, err = env.run(b"")
        out = plain(raw)
        check(ran_alone(out, name), "%s is the first name left" % name.decode(), out)
        mdel(env.flash, name.decode())
    code, raw, err = env.run(b"")
    out = plain(raw)
    check(b" output:" not in out and b"\r\nCode done running.\r\n" in out, "no program: no heading", out)


# (what, directories made, program files put, the name that runs or None)
DIRECTORY_ROWS = [
    ("a directory code.txt is passed over", ["code.txt"], ["code.py"], b"code.py"),
    ("every plain name a directory", ["code.txt", "code.py", "main.py", "main.txt"], ["main.py.py"], b"main.py.py"),
    ("a directory of a double name is passed over", ["code.txt.py"], ["code.py.txt"], b"code.py.txt"),
    ("directories only: nothing runs", ["code.py", "main.py.py"], [], None),
]


def program_search_passes_directories(env):
    for what, dirs, files, runs in DIRECTORY_ROWS:
        env.new_drive()
        mdel(env.flash, "code.py")
        for d in dirs:
            mmd(env.flash, d)
        for f in files:
            mput(env.flash, f, program_of(f.encode()))
        code, raw, err = env.run(b"")
        out = plain(raw)
        if runs is None:
            check(code == 0 and b" output:" not in out and b"\r\nCode done running.\r\n" in out, what, out + err)
        else:
            check(code == 0 and ran_alone(out, runs), what, out + err)


def ctrl_c_stops_program(env):
    env.fresh_drive()
    mput(env.flash, "code.py", "print('looping')\nwhile True:\n    pass\n")
    b = env.board()
    b.expect(b"looping\r\n")
    b.send(b"\x03")
    pos = b.expect(b"KeyboardInterrupt")
    b.expect(b"\r\nCode done running.\r\n", start=pos)
    b.expect(WAIT_PROMPT, start=pos)
    b.close_input()
    check(b.wait() == 0, "ends at the end of input")
    # An interrupt is no error with a place: the status line says the run is done.
    titles = TITLE.findall(b.text()[pos:])
    check(titles and all(re.search(rb" Done \S+\x1b\\$", t) for t in titles), "the title after it: Done",
          b"\n".join(titles))


def keys_in_the_wait(env):
    env.fresh_drive()
    # Ctrl-D in the wait runs the program again, announced; another key opens the REPL.
    code, raw, err = env.run(b"\x04")
    out = plain(raw)
    check(out.count(b"Hello World!\r\n") == 2 and b"soft reboot\r\n" in out, "Ctrl-D reruns the program", out)
    code, raw, err = env.run(b"x")
    out = plain(raw)
    check(b">>> " in out and out.count(b"Hello World!") == 1, "any other key opens the REPL", out)


def sys_exit_goes_to_repl(env):
    env.fresh_drive()
    for prog, shown in (("import sys\nsys.exit(2048)\n", b""), ("import sys\nsys.exit('bye')\n", b"bye\r\n")):
        mput(env.flash, "code.py", prog)
        code, raw, err = env.run(b"")
        out = plain(raw)
        check(shown + b"\r\nCode done running.\r\n" in out, "exit value shown for " + prog, out)
        check(WAIT_PROMPT not in out and out.rstrip().endswith(b">>>"), "straight to the REPL, no wait", out)
        check(b"soft reboot" not in out, "an exit status is never a reload", out)


def port_resets(env):
    env.fresh_drive()
    # One reset at start-up and one per interpreter clean-up: N=1 ends after
    # boot.py's lifetime, before the program; N=2 after the first program run.
    code, raw, err = env.run(b"", extra=["--port-resets=1"])
    out = plain(raw)
    check(b"Hello World!" not in out, "N=1 ends before code.py", out)
    code, raw, err = env.run(b"", extra=["--port-resets=2"])
    out = plain(raw)
    check(b"Hello World!\r\n\r\nCode done running.\r\n" in out and WAIT_PROMPT not in out,
          "N=2 ends after the first program run", out)


def failing_report(env):
    env.fresh_drive()
    # A report that fails while being printed: printed as far as it goes, and
    # the board goes on to the wait (no restart into safe mode).
    mput(env.flash, "code.py", "class E(Exception):\n    def __str__(self):\n        raise ValueError\n"
                               "raise E()\n")
    code, raw, err = env.run(b"")
    out = plain(raw)
    check(code == 0 and b"\r\nCode done running.\r\n" in out and WAIT_PROMPT in out,
          "failing report still ends in the wait", out + err)
    check(b"safe mode" not in out, "no safe mode", out)
    mput(env.flash, "code.py", "import sys\nclass V:\n    def __str__(self):\n        raise ValueError\n"
                               "sys.exit(V())\n")
    code, raw, err = env.run(b"")
    out = plain(raw)
    check(code == 0 and b"\r\nCode done running.\r\n" in out and b">>> " in out,
          "a SystemExit value that cannot print still leads to the REPL", out + err)


CASES = [
    ("first_start", first_start),
    ("failing_program_and_title", failing_program_and_title),
    ("program_name_order", program_name_order),
    ("program_search_passes_directories", program_search_passes_directories),
    ("ctrl_c_stops_program", ctrl_c_stops_program),
    ("keys_in_the_wait", keys_in_the_wait),
    ("sys_exit_goes_to_repl", sys_exit_goes_to_repl),
    ("port_resets", port_resets),
    ("failing_report", failing_report),
]

if __name__ == "__main__":
    main(CASES)
