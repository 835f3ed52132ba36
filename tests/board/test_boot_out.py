"""boot.py and boot_out.txt: the boot file's output captured up to the limit,
the file rewritten only when its bytes change, boot.py before boot.txt and
a directory of either name passed over."""
from board import VERSION_PREFIX, check, main, mdir_time, mmd, mput, mtype

LIMIT = 486
NOTE = b"[truncated due to length]\n"


def boot_text(env):
    """The capture of a boot run without a boot file: the three header lines."""
    return mtype(env.flash, "boot_out.txt")


def truncated_at_the_limit(env):
    env.fresh_drive()
    base = boot_text(env)
    heading = b"\x1b[2K\x1b[0G"  # not captured: the heading's line clear goes straight to the console
    first = len(base) + len(b"boot.py output:\r\n")
    # Exactly at the limit: captured whole.
    fill = LIMIT - first - 2  # the print adds "\r\n"
    mput(env.flash, "boot.py", "print('a' * %d)\n" % fill)
    env.run(b"")
    got = mtype(env.flash, "boot_out.txt")
    check(len(got) == LIMIT and got.endswith(b"a\r\n") and NOTE not in got, "486 bytes kept whole", got)
    # One byte more: cut at 486, the note, 512 bytes in all.
    mput(env.flash, "boot.py", "print('b' * %d)\n" % (fill + 1))
    code, out, err = env.run(b"")
    got = mtype(env.flash, "boot_out.txt")
    # The one byte over is the line feed of the print's line end.
    check(len(got) == 512 and got[:LIMIT].endswith(b"b\r") and got[LIMIT:] == NOTE and
          got.startswith(VERSION_PREFIX), "cut at 486 with the note", got)
    check(b"b" * (fill + 1) + b"\r\n" in out, "the console still gets everything", out)
    check(heading + b"boot.py output:" in out, "boot.py runs under its heading", out)


def rewritten_only_when_changed(env):
    env.fresh_drive()
    mput(env.flash, "boot.py", "print('boot says hi')\n")
    mput(env.flash, "boot.txt", "print('boot.txt must not run')\n")
    env.run(b"")
    first = mtype(env.flash, "boot_out.txt")
    check(first.endswith(b"boot.py output:\r\nboot says hi\r\n") and b"boot.txt" not in first,
          "boot.py runs, boot.txt does not", first)
    # Put the same bytes back from the host: the host's time stamp shows
    # whether the board wrote the file again.
    mput(env.flash, "boot_out.txt", first)
    stamp = mdir_time(env.flash, "boot_out.txt")
    env.run(b"")
    check(mdir_time(env.flash, "boot_out.txt") == stamp, "unchanged output: file not rewritten")
    mput(env.flash, "boot.py", "print('boot says bye')\n")
    env.run(b"")
    check(mtype(env.flash, "boot_out.txt").endswith(b"boot says bye\r\n"), "changed output rewritten")
    # Shorter output: the file is cut to it.
    header = first[:first.index(b"boot.py output:")]
    mput(env.flash, "boot.py", "print('bye')\n")
    env.run(b"")
    want = header + b"boot.py output:\r\nbye\r\n"
    check(mtype(env.flash, "boot_out.txt") == want, "shorter output: the file holds it alone",
          mtype(env.flash, "boot_out.txt"))
    # A file that only begins with the output differs from it.
    mput(env.flash, "boot_out.txt", want + b"tail")
    env.run(b"")
    check(mtype(env.flash, "boot_out.txt") == want, "a longer file that begins with the output is rewritten",
          mtype(env.flash, "boot_out.txt"))


# (what, directories made, boot files put, the name that runs or None)
BOOT_DIRECTORY_ROWS = [
    ("a directory boot.py: boot.txt runs", ["boot.py"], ["boot.txt"], b"boot.txt"),
    ("a directory boot.txt after boot.py", ["boot.txt"], ["boot.py"], b"boot.py"),
    ("directories only: no boot file runs", ["boot.py", "boot.txt"], [], None),
]


def boot_directories_passed_over(env):
    for what, dirs, files, runs in BOOT_DIRECTORY_ROWS:
        env.new_drive()
        header = boot_text(env)
        for d in dirs:
            mmd(env.flash, d)
        for f in files:
            mput(env.flash, f, "print('ran %s')\n" % f)
        code, out, err = env.run(b"")
        ran = b"" if runs is None else runs + b" output:\r\nran " + runs + b"\r\n"
        check(code == 0 and mtype(env.flash, "boot_out.txt") == header + ran, what, mtype(env.flash, "boot_out.txt"))


CASES = [
    ("truncated_at_the_limit", truncated_at_the_limit),
    ("rewritten_only_when_changed", rewritten_only_when_changed),
    ("boot_directories_passed_over", boot_directories_passed_over),
]

if __name__ == "__main__":
    main(CASES)
