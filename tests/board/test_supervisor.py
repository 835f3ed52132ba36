"""The supervisor module on the board: run reasons through start-up, reload
and Ctrl-D, the next-code request with its working directory and options,
the previous run's traceback, settings.toml, the status bar's console switch,
and time on the simulated clock."""
import re

from board import TITLE, check, main, mmd, mput, plain

TITLE_EMPTY = b"\x1b]0;\x1b\\"


def runs(out):
    """The lines the programs printed, in order, without the supervisor's own."""
    keep = (b"code ", b"next ", b"again ", b"prev ")
    return [l for l in plain(out).split(b"\r\n") if l.startswith(keep)]


def reload_runs_next_code_file(env):
    env.fresh_drive()
    mput(env.flash, "code.py", "import supervisor\nprint('code', supervisor.runtime.run_reason)\n"
                               "supervisor.set_next_code_file('next.py', working_directory='/sub')\n"
                               "supervisor.reload()\nprint('code not stopped')\n")
    mmd(env.flash, "sub")
    mput(env.flash, "next.py", "print('next root')\n")
    mput(env.flash, "sub/next.py", "import os, supervisor\nprint('next', os.getcwd(), supervisor.runtime.run_reason)\n")
    code, raw, err = env.run(b"\x04")
    out = plain(raw)
    check(runs(out) == [b"code supervisor.RunReason.STARTUP",
                        b"next /sub supervisor.RunReason.SUPERVISOR_RELOAD",
                        b"code supervisor.RunReason.REPL_RELOAD",
                        b"next /sub supervisor.RunReason.SUPERVISOR_RELOAD"],
          "reload runs the named file at once from its directory; Ctrl-D is a REPL reload", out + err)
    check(b"next root" not in out, "the name is looked up from the working directory when it runs", out)
    check(b"code not stopped" not in out, "reload stops the program", out)
    check(out.count(b"\r\nCode done running.\r\n") == 4 and b"auto-reload. Reloading" not in out,
          "a program's reload is no auto-reload: the run is done", out)
    check(out.count(b"next.py output:\r\n") == 2, "the named file runs under its own heading", out)


def repl_soft_reboot_reason(env):
    env.fresh_drive()
    mput(env.flash, "code.py", "import supervisor\nprint('code', supervisor.runtime.run_reason)\n")
    code, raw, err = env.run(b"x\x04")
    check(runs(raw) == [b"code supervisor.RunReason.STARTUP", b"code supervisor.RunReason.REPL_RELOAD"],
          "Ctrl-D at the REPL: a REPL reload", plain(raw))


# The first run names a directory as the next program and reloads; the
# reloaded run reports it and falls back on the standard names, looked up in
# the working directory when the request gives one.
NEXT_IS_DIRECTORY = """import os, supervisor
print('code', os.getcwd(), supervisor.runtime.run_reason)
if supervisor.runtime.run_reason == supervisor.RunReason.STARTUP:
    os.chdir(%r)
    supervisor.set_next_code_file('prog', working_directory=%r)
    supervisor.reload()
"""

# (what, the request's working directory, directories made, where the fallback code.py is)
NEXT_DIRECTORY_ROWS = [
    ("a directory in the root", None, ["prog"], "/"),
    ("a directory in the working directory", "/w", ["w", "w/prog"], "/w"),
]


def next_code_file_a_directory(env):
    for what, wd, dirs, fallback in NEXT_DIRECTORY_ROWS:
        env.new_drive()
        for d in dirs:
            mmd(env.flash, d)
        program = NEXT_IS_DIRECTORY % (wd or "/", wd)
        mput(env.flash, "code.py", program)
        if fallback != "/":
            mput(env.flash, fallback.lstrip("/") + "/code.py", program)
        code, raw, err = env.run(b"")
        out = plain(raw)
        check(runs(out) == [b"code / supervisor.RunReason.STARTUP",
                            b"code %s supervisor.RunReason.SUPERVISOR_RELOAD" % fallback.encode()],
              what + ": the standard code.py runs instead", out + err)
        check(b"\r\nprog not found.\r\n\x1b[2K\x1b[0Gcode.py output:\r\n" in out and b"prog output" not in out,
              what + ": the name is reported missing before the fallback", out)


def sticky_and_reload_options(env):
    env.fresh_drive()
    mput(env.flash, "code.py", "import supervisor\nprint('prev', repr(supervisor.get_previous_traceback()))\n"
                               "print('code', supervisor.runtime.run_reason)\n"
                               "supervisor.set_next_code_file('again.py', sticky_on_success=True, "
                               "reload_on_success=True)\n")
    mput(env.flash, "again.py", "import supervisor\ntry:\n    n = int(open('/n.txt').read())\nexcept OSError:\n"
                                "    n = 0\nopen('/n.txt', 'w').write(str(n + 1))\n"
                                "print('again', n, supervisor.runtime.run_reason)\n"
                                "if n == 2:\n    raise ValueError('stop')\n")
    code, raw, err = env.run(b"\x04\x04")
    lines = runs(raw)
    check(lines[:6] == [b"prev None", b"code supervisor.RunReason.STARTUP",
                        b"again 0 supervisor.RunReason.REPL_RELOAD", b"again 1 supervisor.RunReason.REPL_RELOAD",
                        b"again 2 supervisor.RunReason.REPL_RELOAD", b"prev 'Traceback (most recent call last):\\n"
                        b"  File \"again.py\", line 9, in <module>\\nValueError: stop\\n'"],
          "set during a run: waits (no reload option at its start); then sticky and restarting until a failure",
          b"\r\n".join(lines) + b"\r\n---\r\n" + plain(raw))
    check(lines[6:] == [b"code supervisor.RunReason.REPL_RELOAD"], "a failure drops the request", plain(raw))


def previous_traceback_outlives_its_text(env):
    env.fresh_drive()
    # The run raises an exception that carries the earlier run's text; the
    # main loop frees that text while it saves the new one.
    mput(env.flash, "code.py", "import supervisor\np = supervisor.get_previous_traceback()\n"
                               "print('prev', repr(p)[:60])\nraise RuntimeError(p or 'first')\n")
    code, raw, err = env.run(b"\x04\x04")
    out = plain(raw)
    lines = runs(out)
    # The kept text has plain "\n" line ends; the console shows them as CR LF.
    first = b"Traceback (most recent call last):\\n  File \"code.py\", line 4, in <module>\\nRuntimeEr"
    check(len(lines) == 3 and lines[0] == b"prev None" and lines[1] == b"prev '" + first[:59]
          and lines[2] == lines[1], "each run reads the previous failure", out)
    tb = b"Traceback (most recent call last):\r\n  File \"code.py\", line 4, in <module>\r\nRuntimeError: "
    check(tb * 3 + b"first\r\n" in out, "the exception carrying the old text prints it intact", out)


def settings_values(env):
    env.fresh_drive()
    mput(env.flash, "settings.toml", 'NAME = "board"\nCOUNT = 5\nRATE = 1.5\nON = true\nBAD = bogus\n'
                                     '[table]\nLATER = 1\n')
    mput(env.flash, "code.py", "import supervisor\n"
                               "for k in ('NAME', 'COUNT', 'RATE', 'ON', 'MISSING', 'LATER'):\n"
                               "    print('code', k, repr(supervisor.get_setting(k)), supervisor.get_setting(k, 7))\n"
                               "try:\n    supervisor.get_setting('BAD')\nexcept ValueError as e:\n"
                               "    print('code BAD', e)\n")
    code, raw, err = env.run(b"")
    check(runs(raw) == [b"code NAME 'board' board", b"code COUNT 5 5", b"code RATE 1.5 1.5", b"code ON True True",
                        b"code MISSING None 7", b"code LATER None 7", b"code BAD Invalid value"],
          "typed values, defaults, and the error of a malformed value", plain(raw))


def status_bar_console_switch(env):
    env.fresh_drive()
    mput(env.flash, "code.py", "import supervisor\nsb = supervisor.status_bar\n"
                               "print('code', sb.console, sb.display)\nprint('mark-A')\nsb.console = True\nprint('mark-B')\n"
                               "sb.console = False\nprint('mark-C')\nsb.console = 0\nprint('mark-D')\n"
                               "sb.console = [1]\nprint('mark-E')\nsb.console = ''\nprint('mark-F')\n")
    code, raw, err = env.run(b"x")
    check(b"code True True\r\n" in raw, "both switches on after start-up", raw)
    # What each assignment wrote: the bytes between two markers.
    seg = {k: raw.split(b"mark-" + k + b"\r\n")[1].split(b"mark-")[0] for k in (b"A", b"B", b"C", b"D")}
    check(seg[b"A"] == b"", "switching on when on writes nothing", raw)
    check(seg[b"B"] == TITLE_EMPTY, "switching off writes the empty title only", raw)
    check(seg[b"C"] == b"", "0 is off: nothing", raw)
    check(seg[b"D"].startswith(TITLE_EMPTY) and re.match(rb"\x1b\]0;\xf0\x9f\x90\x8dBLE:FERROLODE[0-9a-f]{4} code\.py ",
                                                            seg[b"D"][len(TITLE_EMPTY):]),
          "switching on writes the empty title, then the status line", raw)
    after = raw.split(b"mark-F\r\n")[1]
    check(b">>> " in after and TITLE.sub(b"", after.replace(TITLE_EMPTY, b"")) == after.replace(TITLE_EMPTY, b"")
          and b"\xf0\x9f\x90\x8d" not in after, "switched off by the program: no status line in the REPL", raw)


def sleep_costs_no_wall_time(env):
    # An hour's sleep: paced, it would outlast the run's time-out many times
    # over, so ending at all shows the idle took no wall time.
    env.fresh_drive()
    mput(env.flash, "code.py", "import time\nt = time.monotonic()\ntime.sleep(3600)\n"
                               "print('code', round(time.monotonic() - t, 1))\n")
    code, raw, err = env.run(b"")
    check(runs(raw) == [b"code 3600.0"], "an hour's sleep advances monotonic by 3600 s", plain(raw))



def heap_setting_too_small(env):
    """A first heap too small to hold a block is a mistyped setting: it is
    reported and the default size used (it restarted the board into safe
    mode)."""
    for size in (1, 40, 69):
        env.fresh_drive()
        mput(env.flash, "settings.toml", "FERROLODE_HEAP_START_SIZE = %d\n" % size)
        mput(env.flash, "code.py", "print('code ran', len([bytearray(100) for _ in range(50)]))\n")
        code, raw, err = env.run(b"")
        out = plain(raw)
        check(code == 0 and b"code ran 50\r\n" in out and b"safe mode" not in out, "size %d: the program runs" % size,
              out + err)
        check(b"An error occurred while retrieving 'FERROLODE_HEAP_START_SIZE':\r\nInvalid format\r\n" in out,
              "size %d: the setting is reported" % size, out)


if __name__ == "__main__":
    main([
        ("reload_runs_next_code_file", reload_runs_next_code_file),
        ("repl_soft_reboot_reason", repl_soft_reboot_reason),
        ("next_code_file_a_directory", next_code_file_a_directory),
        ("sticky_and_reload_options", sticky_and_reload_options),
        ("previous_traceback_outlives_its_text", previous_traceback_outlives_its_text),
        ("settings_values", settings_values),
        ("status_bar_console_switch", status_bar_console_switch),
        ("sleep_costs_no_wall_time", sleep_costs_no_wall_time),
        ("heap_setting_too_small", heap_setting_too_small),
    ])
