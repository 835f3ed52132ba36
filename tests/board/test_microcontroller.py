"""microcontroller and watchdog on the board across runs: the reset reason, a
reset into safe mode by request and by an unbalanced enable_interrupts(),
the interrupt lock a program leaves held given back at its end, and a
watchdog that never outlives the run that armed it (armed at the end, or its
expiry still queued when the next program starts at once)."""
import subprocess

from board import SAFE_MODE_MARKER, check, main, mput, plain, read_retained

PROGRAMMATIC = 10
INTERRUPT_ERROR = 5


def repl_lines(out):
    """What the REPL printed after the program: the output past the first prompt."""
    return plain(out).split(b">>> ", 1)[1] if b">>> " in out else b""


# (the board's options, the reason the program reads): every cause the board
# can be started with; `make run` passes software when it restarts the board.
REASONS = [
    ([], b"POWER_ON"),
    (["--reset-cause=power-on"], b"POWER_ON"),
    (["--reset-cause=software"], b"SOFTWARE"),
]


def reset_reasons(env):
    env.fresh_drive()
    for extra, reason in REASONS:
        code, out, err = env.run(b"ximport microcontroller\rr = microcontroller.cpu.reset_reason\r"
                                 b"print(r, r is microcontroller.ResetReason.%s)\r" % reason, extra=extra)
        check(b"\r\nmicrocontroller.ResetReason.%s True\r\n" % reason in repl_lines(out),
              "%r: the reason is %s" % (extra, reason.decode()), out + err)


# (what the program does before it resets, the reason the next start reports, its text)
RESETS = [
    ("microcontroller.on_next_reset(microcontroller.RunMode.SAFE_MODE)\nmicrocontroller.reset()\n",
     PROGRAMMATIC, b"The `microcontroller` module was used to boot into safe mode."),
    # NORMAL does not withdraw a safe-mode request made before it.
    ("microcontroller.on_next_reset(microcontroller.RunMode.SAFE_MODE)\n"
     "microcontroller.on_next_reset(microcontroller.RunMode.NORMAL)\nmicrocontroller.reset()\n",
     PROGRAMMATIC, b"The `microcontroller` module was used to boot into safe mode."),
    ("microcontroller.disable_interrupts()\nmicrocontroller.enable_interrupts()\n"
     "microcontroller.enable_interrupts()\n", INTERRUPT_ERROR, b"Interrupt error."),
]


def resets_into_safe_mode(env):
    env.fresh_drive()
    for program, reason, text in RESETS:
        mput(env.flash, "code.py", "import microcontroller\nprint('before')\n" + program + "print('after')\n")
        code, out, err = env.run(b"", retained=env.retained)
        what = program.splitlines()[-1] + ": "
        check(code == 1, what + "the board restarts (status %d)" % code, out + err)
        check(b"before" in out and b"after" not in out, what + "the call does not return", out)
        word, _ = read_retained(env.retained)
        check(word == SAFE_MODE_MARKER | (reason << 8), what + "reason %d saved (word %08X)" % (reason, word))
        code, out, err = env.run(b"", retained=env.retained)
        check(b"Running in safe mode! Not running saved code." in out and text in out,
              what + "the next start is in safe mode", out)
        check(b"before" not in out, what + "no program runs", out)


# Programs that end with the interrupt lock held: the run's end gives back the
# levels they took, and no more (the console stayed masked: the board heard
# neither the REPL's keys nor the end of its input, and hung).
HELD = [
    "microcontroller.disable_interrupts()\n",
    "microcontroller.disable_interrupts()\nmicrocontroller.disable_interrupts()\n"
    "microcontroller.enable_interrupts()\n",
    "microcontroller.disable_interrupts()\nraise ValueError('inside')\n",
]


def interrupts_held_at_the_end(env):
    env.fresh_drive()
    for program in HELD:
        mput(env.flash, "code.py", "import microcontroller\n" + program)
        what = repr(program) + ": "
        try:
            code, out, err = env.run(b"ximport microcontroller\rmicrocontroller.disable_interrupts()\r"
                                     b"microcontroller.enable_interrupts()\rprint('repl', 6 * 7)\r")
        except subprocess.TimeoutExpired:
            check(False, what + "the board ends at the end of its input")
        check(code == 0 and b"\r\nrepl 42\r\n" in repl_lines(out),
              what + "the REPL runs, its own pair balanced", out + err)


def watchdog_armed_at_the_end(env):
    env.fresh_drive()
    mput(env.flash, "code.py", "import microcontroller\nfrom watchdog import WatchDogMode\n"
                               "wdt = microcontroller.watchdog\nwdt.timeout = 0.5\nwdt.mode = WatchDogMode.RAISE\n"
                               "print('program done')\n")
    code, out, err = env.run(b"ximport time, microcontroller\rfor i in range(20): time.sleep(0.1)\r\r"
                             b"print('repl', microcontroller.watchdog.mode, microcontroller.watchdog.timeout)\r")
    check(b"program done" in out and b"WatchDogTimeout" not in out, "no timeout in the program or the REPL", out)
    check(b"\r\nrepl None 0.5\r\n" in repl_lines(out), "the REPL finds it disarmed, its timeout kept", out)


# The timer fires in an exit callback's busy wait, which runs no background
# work, and the reload starts the next program at once: the expiry, still
# queued when the run ended, must not reach the next program.
def watchdog_expiry_queued_at_the_end(env):
    env.fresh_drive()
    mput(env.flash, "code.py", "import atexit, microcontroller, supervisor\nfrom watchdog import WatchDogMode\n"
                               "wdt = microcontroller.watchdog\nwdt.timeout = 0.01\nwdt.mode = WatchDogMode.RAISE\n"
                               "supervisor.set_next_code_file('next.py')\n"
                               "atexit.register(microcontroller.delay_us, 50000)\nsupervisor.reload()\n")
    mput(env.flash, "next.py", "import time\nfor i in range(10): time.sleep(0.1)\nprint('next ran through')\n")
    code, out, err = env.run(b"")
    check(b"next.py output:\r\nnext ran through\r\n" in plain(out), "the next program runs undisturbed", out + err)
    check(b"WatchDogTimeout" not in out, "no timeout anywhere", out)


def watchdog_uncaught(env):
    env.fresh_drive()
    mput(env.flash, "code.py", "import microcontroller, time\nfrom watchdog import WatchDogMode\n"
                               "w = microcontroller.watchdog\nw.timeout = 0.2\nw.mode = WatchDogMode.RAISE\n"
                               "while True:\n    time.sleep(0.01)\n")
    code, out, err = env.run(b"")
    check(b'Traceback (most recent call last):\r\n  File "code.py", line 7, in <module>\r\n<WatchDogTimeout>\r\n'
          in plain(out), "the traceback ends with the generic form", out + err)
    check(b"Code done running." in out, "the program ends", out)


CASES = [
    ("reset_reasons", reset_reasons),
    ("resets_into_safe_mode", resets_into_safe_mode),
    ("interrupts_held_at_the_end", interrupts_held_at_the_end),
    ("watchdog_armed_at_the_end", watchdog_armed_at_the_end),
    ("watchdog_expiry_queued_at_the_end", watchdog_expiry_queued_at_the_end),
    ("watchdog_uncaught", watchdog_uncaught),
]

if __name__ == "__main__":
    main(CASES)
