"""The friendly REPL (line editing, continuation, history, completion, the
control keys) and the raw REPL with raw paste, byte for byte."""
from board import VERSION_PREFIX, check, main, mput

PROMPT = b">>> "
UP = b"\x1b[A"


def enter_repl(env, b):
    """From the wait after code.py into the friendly REPL; returns the position after its first prompt."""
    b.expect(b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n")
    b.send(b"\r")
    return b.expect(PROMPT)


def friendly_basics(env):
    env.fresh_drive()
    mput(env.flash, "code.py", "pass\n")
    b = env.board()
    pos = enter_repl(env, b)
    check(b.text()[:pos].endswith(b"\r\n" + VERSION_PREFIX) or VERSION_PREFIX in b.text()[:pos],
          "banner before the prompt", b.text())
    b.send(b"1+1\r")
    pos = b.expect(b"1+1\r\n2\r\n>>> ", start=pos)
    # A def over continuation lines, with auto-indent, ended by an empty line.
    b.send(b"def f(a):\r")
    pos = b.expect(b"def f(a):\r\n... " + b"    ", start=pos)
    b.send(b"return a * 3\r")
    pos = b.expect(b"return a * 3\r\n...     ", start=pos)
    b.send(b"\x7f\r")  # Backspace removes the indentation; Enter ends the statement
    pos = b.expect(PROMPT, start=pos)
    b.send(b"f(14)\r")
    pos = b.expect(b"f(14)\r\n42\r\n>>> ", start=pos)
    # Ctrl-C drops the line.
    b.send(b"nothing here\x03")
    pos = b.expect(b"nothing here\r\n>>> ", start=pos)
    # History: Up twice recalls "f(14)" before "return a * 3"... the newest
    # entry is "f(14)"; Up once brings it back and Enter runs it again.
    b.send(UP)
    pos = b.expect(b"f(14)", start=pos)
    b.send(b"\r")
    pos = b.expect(b"\r\n42\r\n>>> ", start=pos)
    # Tab completes a module attribute.
    b.send(b"import sys\r")
    pos = b.expect(PROMPT, start=pos)
    b.send(b"sys.pla\t")
    pos = b.expect(b"sys.platform", start=pos)
    b.send(b"\r")
    pos = b.expect(b"\r\n", start=pos)
    pos = b.expect(PROMPT, start=pos)
    # An error prints its traceback and prompts again.
    b.send(b"1/0\r")
    pos = b.expect(b"ZeroDivisionError: division by zero\r\n>>> ", start=pos)
    # Ctrl-D on an empty line: soft reboot, and code.py runs again.
    b.send(b"\x04")
    pos = b.expect(b"soft reboot\r\n", start=pos)
    b.expect(b"code.py output:", start=pos)
    b.close_input()
    check(b.wait() == 0, "ends at the end of input")


def names_change_between_lines(env):
    # Each line runs in the same globals: a function defined on one line and
    # a module-level read see every binding, shadowing and deletion of later
    # lines, and a soft reboot starts from empty globals.
    env.fresh_drive()
    mput(env.flash, "code.py", "pass\n")
    b = env.board()
    pos = enter_repl(env, b)

    def lines(pos, steps):  # (line, what it prints before the next prompt)
        for line, out in steps:
            b.send(line + b"\r")
            pos = b.expect(line + b"\r\n" + (b"" if out else PROMPT), start=pos)
            if out:  # a value's repr right after the line; an error's last line after its traceback
                pos = b.expect(out + b"\r\n" + PROMPT, start=pos)
        return pos

    b.send(b"def f(): return (len('ab'), k)\r\r")
    pos = b.expect(PROMPT, start=pos)
    # print(), not a bare expression: a shown value binds "_" in the builtins.
    pos = lines(pos, [
        (b"k = 1", b""),
        (b"print(f())", b"(2, 1)"),
        (b"len = lambda s: 'shadow'", b""),
        (b"print(f())", b"('shadow', 1)"),
        (b"k = 2", b""),
        (b"print(f(), len('abc'))", b"('shadow', 2) shadow"),
        (b"del len", b""),
        (b"print(f(), len('abc'))", b"(2, 2) 3"),
        (b"del k", b""),
        (b"print(f())", b"NameError: name 'k' isn't defined"),
        (b"globals()['k'] = 3", b""),
        (b"print(f())", b"(2, 3)"),
        (b"f()", b"(2, 3)"),
        (b"len = str", b""),
        (b"f()", b"('ab', 3)"),
        (b"del len", b""),
        (b"import builtins; builtins.len = lambda s: 'builtins'", b""),
        (b"f()", b"('builtins', 3)"),
        (b"len('abc')", b"'builtins'"),
    ])
    # After a soft reboot the names are gone and the builtins are the table's.
    b.send(b"\x04")
    pos = b.expect(b"soft reboot\r\n", start=pos)
    pos = b.expect(b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n", start=pos)
    b.send(b"\r")
    pos = b.expect(PROMPT, start=pos)
    b.send(b"def g(): return len('ab')\r\r")
    pos = b.expect(PROMPT, start=pos)
    lines(pos, [(b"g()", b"2"), (b"len('abc')", b"3"), (b"k", b"NameError: name 'k' isn't defined")])
    b.close_input()
    check(b.wait() == 0, "ends at the end of input")


def friendly_control_keys(env):
    env.fresh_drive()
    mput(env.flash, "code.py", "pass\n")
    b = env.board()
    pos = enter_repl(env, b)
    b.send(b"\x02")  # Ctrl-B: the banner again
    pos = b.expect(b"\r\n\r\n" + VERSION_PREFIX, start=pos)
    pos = b.expect(b"\r\n>>> ", start=pos)
    b.send(b"\x05")  # paste mode
    pos = b.expect(b"\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ", start=pos)
    b.send(b"x = 6\rprint(x * 7)\r\x04")
    pos = b.expect(b"x = 6\r\n=== print(x * 7)\r\n=== \r\n42\r\n>>> ", start=pos)
    b.send(b"if True:\r")
    pos = b.expect(b"... ", start=pos)
    b.send(b"print('in block')\r")
    pos = b.expect(b"...     ", start=pos)
    b.send(b"\x7f\r")  # the indentation taken back: an empty line ends the block
    pos = b.expect(b"in block\r\n>>> ", start=pos)
    b.send(b"raise SystemExit(3)\r")
    pos = b.expect(b"soft reboot\r\n", start=pos)
    b.close_input()
    check(b.wait() == 0, "ends at the end of input")


def raw_repl_framing(env):
    env.fresh_drive()
    mput(env.flash, "code.py", "pass\n")
    b = env.board()
    pos = enter_repl(env, b)
    b.send(b"\x01")
    pos = b.expect(b"raw REPL; CTRL-B to exit\r\n>", start=pos)
    start = pos
    b.send(b"print(1)\x04")
    pos = b.expect(b">", start=pos)
    check(b.text()[start:pos] == b"OK1\r\n\x04\x04>", "chunk that prints", b.text()[start:])
    start = pos
    b.send(b"1/0\x04")
    pos = b.expect(b"\x04>", start=pos)
    got = b.text()[start:pos]
    check(got.startswith(b"OK\x04Traceback (most recent call last):\r\n") and
          got.endswith(b"ZeroDivisionError: division by zero\r\n\x04>"), "chunk that raises", got)
    start = pos
    b.send(b"junk\x03print(2)\x04")  # Ctrl-C drops the chunk silently
    pos = b.expect(b"\x04\x04>", start=pos)
    check(b.text()[start:pos] == b"OK2\r\n\x04\x04>", "Ctrl-C empties the chunk", b.text()[start:])
    # Raw paste of 300 bytes: a window grant after the 128th and the 256th byte.
    start = pos
    b.send(b"\x05A\x01")
    pos = b.expect(b"R\x01\x80\x00\x01", start=pos)
    data = b"x = 1" + b" " * 290 + b"\nprint(x)"
    check(len(data) > 256, "paste longer than two windows")
    b.send(data[:300 - 1])
    b.send(data[299:] + b"\x04")
    pos = b.expect(b"\x04\x04>", start=pos)
    got = b.text()[start:pos]
    check(got == b"R\x01\x80\x00\x01" + b"\x01\x01" + b"\x04" + b"1\r\n\x04\x04>", "raw paste framing", got)
    # A command byte other than "A" is refused.
    start = pos
    b.send(b"\x05B\x01")
    pos = b.expect(b">", start=pos)
    check(b.text()[start:pos] == b"R\x00>", "raw paste refused", b.text()[start:])
    # Raw paste aborted with Ctrl-C.
    start = pos
    b.send(b"\x05A\x01print(1)\x03")
    pos = b.expect(b"\x04>", start=pos + 6)
    got = b.text()[start:pos]
    check(got == b"R\x01\x80\x00\x01\x04\x04KeyboardInterrupt: \r\n\x04>", "raw paste abort", got)
    # Ctrl-D on an empty chunk: soft reboot back into the raw REPL, no program.
    start = pos
    b.send(b"\x04")
    pos = b.expect(b"raw REPL; CTRL-B to exit\r\n>", start=pos)
    check(b.text()[start:pos] == b"OK\r\nsoft reboot\r\nraw REPL; CTRL-B to exit\r\n>", "raw soft reboot",
          b.text()[start:])
    # Ctrl-B: back to the friendly REPL.
    b.send(b"\x02")
    pos = b.expect(b"\r\n" + VERSION_PREFIX, start=pos)
    b.expect(PROMPT, start=pos)
    b.close_input()
    check(b.wait() == 0, "ends at the end of input")


def raw_paste_window_grants(env):
    # A grant follows the last byte of each window of 128: none for 127
    # bytes, one from 128 to 255, two at 256; the closing Ctrl-D is no byte
    # of the text.
    env.fresh_drive()
    mput(env.flash, "code.py", "pass\n")
    b = env.board()
    pos = enter_repl(env, b)
    b.send(b"\x01")
    pos = b.expect(b"raw REPL; CTRL-B to exit\r\n>", start=pos)
    for length, grants in ((1, 0), (127, 0), (128, 1), (129, 1), (255, 1), (256, 2), (257, 2)):
        start = pos
        b.send(b"\x05A\x01")
        pos = b.expect(b"R\x01\x80\x00\x01", start=pos)
        b.send(b"1" + b" " * (length - 1) + b"\x04")
        pos = b.expect(b"\x04>", start=pos)
        got = b.text()[start:pos]
        check(got == b"R\x01\x80\x00\x01" + b"\x01" * grants + b"\x04\x04\x04>", "%d bytes: %d grants" % (length, grants), got)


CASES = [
    ("friendly_basics", friendly_basics),
    ("names_change_between_lines", names_change_between_lines),
    ("friendly_control_keys", friendly_control_keys),
    ("raw_repl_framing", raw_repl_framing),
    ("raw_paste_window_grants", raw_paste_window_grants),
]

if __name__ == "__main__":
    main(CASES)
