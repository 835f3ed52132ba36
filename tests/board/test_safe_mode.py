"""Safe mode entered from a saved reason in the retained file: the notice for
each kind of reason, no program, boot.py or repl.py run, the port reset after
the prompt, the word taken once and the next start normal; a second fault in
safe mode that stops the board instead of restarting it; a broken
FERROLODE_SAFE_MODE_DELAY reported at start-up."""
import time

from board import SAFE_MODE_MARKER, check, main, mput, mtype, plain, read_retained, write_retained

HEADER = b"\r\nYou are in safe mode because:\r\n"
CRASH = b"Ferrolite core code crashed hard. Whoops!\r\n"
CLOSING = b"\r\nPress reset to exit safe mode.\r\n"
REPORT = b"\r\nPlease file an issue with your program at "

# reason, its text, whether the notice carries the crash header
REASONS = [
    (7, b"NLR jump failed. Likely memory corruption.", True),
    (9, b"Unable to allocate to the heap.", True),
    (10, b"The `microcontroller` module was used to boot into safe mode.", False),
    (17, b"You pressed the reset button during boot.", False),
    (200, b"Unknown reason.", True),
]


def saved_reasons(env):
    env.fresh_drive()
    mput(env.flash, "boot.py", "print('boot ran')\n")
    for reason, text, crash in REASONS:
        write_retained(env.retained, SAFE_MODE_MARKER | (reason << 8))
        boot_out = mtype(env.flash, "boot_out.txt")
        code, out, err = env.run(b"", retained=env.retained)
        what = "reason %d: " % reason
        check(code == 0, what + "ends at the end of input", out + err)
        check(b"Hello World!" not in out, what + "no program runs", out)
        check(b"boot ran" not in out and mtype(env.flash, "boot_out.txt") == boot_out,
              what + "no boot.py run, boot_out.txt untouched", out)
        check(b"Auto-reload is off.\r\nRunning in safe mode! Not running saved code.\r\n" + HEADER in out,
              what + "status lines before the notice", out)
        check((CRASH + text if crash else HEADER + text) in out, what + "reason text", out)
        check((REPORT in out) == crash, what + "report request only for crashes", out)
        check(CLOSING + b"\r\nPress any key to enter the REPL. Use CTRL-D to reload.\r\n" in out,
              what + "closing line and the prompt", out)
        word, _ = read_retained(env.retained)
        check(word == SAFE_MODE_MARKER, what + "the reason is taken at once (word %08X)" % word)
        # The start after it is normal.
        code, out, err = env.run(b"", retained=env.retained)
        check(b"Hello World!" in out and b"safe mode" not in out, what + "next start normal", out)


def not_a_marker(env):
    env.fresh_drive()
    for word in (0xAE0009AF, 0xAD0009AE):
        write_retained(env.retained, word)
        code, out, err = env.run(b"", retained=env.retained)
        check(b"Hello World!" in out and b"safe mode" not in out, "%08X is no marker" % word, out)
        check(read_retained(env.retained)[0] == word, "%08X left as it was" % word)


def safe_mode_repl_and_ctrl_d(env):
    env.fresh_drive()
    write_retained(env.retained, SAFE_MODE_MARKER | (10 << 8))
    code, out, err = env.run(b"\x04x1+1\r", retained=env.retained)
    # Ctrl-D leads to another cycle without a program (the key already
    # waiting ends its wait before the prompt); the REPL is still served.
    check(b"soft reboot\r\n" in out and b"Hello World!" not in out, "Ctrl-D: no program", out)
    check(b">>> 1+1\r\n2\r\n>>> " in out, "REPL served in safe mode", out)


# (the saved word, whether repl.py runs before the REPL)
REPL_PY_ROWS = [
    (0, True),
    (SAFE_MODE_MARKER | (10 << 8), False),
]


def repl_py_outside_safe_mode(env):
    env.fresh_drive()
    mput(env.flash, "repl.py", "print('repl.py ran')\n")
    for word, runs in REPL_PY_ROWS:
        write_retained(env.retained, word)
        code, out, err = env.run(b"x", retained=env.retained)
        what = "word %08X: " % word
        check(code == 0 and b">>> " in out, what + "the REPL opens", out + err)
        check((b"repl.py output:\r\nrepl.py ran\r\n" in plain(out).split(b">>> ")[0]) == runs,
              what + "repl.py runs before the REPL: %s" % runs, out)


def port_reset_after_the_prompt(env):
    env.fresh_drive()
    # The second reset ends the board: in safe mode it follows the prompt.
    write_retained(env.retained, SAFE_MODE_MARKER | (10 << 8))
    code, out, err = env.run(b"", retained=env.retained, extra=["--port-resets=2"])
    check(code == 0 and out.count(b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n") == 1,
          "the prompt once", out + err)
    check(err.endswith(b"posix: exiting after 2 port resets\n"), "ended by the reset after it", err)


def second_fault_in_safe_mode(env):
    """A fault while in a safe mode for a crash of its own: the three lines on
    the RTOS console, no restart, the saved word left alone; the board idles."""
    env.fresh_drive()
    write_retained(env.retained, SAFE_MODE_MARKER | (10 << 8))
    b = env.board(retained=env.retained)
    b.expect(b"Press any key to enter the REPL")
    b.send(b"x")
    b.expect(b">>> ")
    b.send(b"import microcontroller\rmicrocontroller.enable_interrupts()\r")
    end = time.monotonic() + 10
    while b"Current safe mode:" not in b.err and b"Restarting" not in b.err and time.monotonic() < end:
        time.sleep(0.02)
    err, running = bytes(b.err), b.proc.poll() is None
    b.kill()
    check(b"Already in safe mode\nReason: 5\nCurrent safe mode: 10\n" in err and b"Restarting" not in err,
          "the report, no restart", err)
    check(running and read_retained(env.retained)[0] == SAFE_MODE_MARKER, "still running, the word unchanged",
          "%08X" % read_retained(env.retained)[0])


def bad_safe_mode_delay(env):
    env.fresh_drive()
    mput(env.flash, "settings.toml", 'FERROLODE_SAFE_MODE_DELAY = "two"\n')
    code, out, err = env.run(b"")
    check(b"An error occurred while retrieving 'FERROLODE_SAFE_MODE_DELAY':\r\nInvalid format\r\n" in out,
          "malformed delay reported", out)
    check(b"Hello World!" in out, "start goes on", out)


CASES = [
    ("saved_reasons", saved_reasons),
    ("not_a_marker", not_a_marker),
    ("safe_mode_repl_and_ctrl_d", safe_mode_repl_and_ctrl_d),
    ("repl_py_outside_safe_mode", repl_py_outside_safe_mode),
    ("port_reset_after_the_prompt", port_reset_after_the_prompt),
    ("second_fault_in_safe_mode", second_fault_in_safe_mode),
    ("bad_safe_mode_delay", bad_safe_mode_delay),
]

if __name__ == "__main__":
    main(CASES)
