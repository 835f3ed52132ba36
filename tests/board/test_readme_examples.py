"""The README's worked examples (its "Getting started with simulated
hardware" section) run as they are written. Every example is a run of
blocks, each after a marker line `<!-- example NAME KIND [ARG] -->`:

  FILE (a name with a dot)  the file, written to the example's folder
  board                     the board's command line, started there in the
                            background (`build/ferrolite` and `tests/` are
                            links into this tree, as the README sets up),
                            after the commands of the README's drive recipe
                            (example "*", kind drive) made a fresh drive with
                            the example's code.py
  session                   request lines and the reply lines (those that
                            start with {"id":) that the command-line control
                            client prints for them, compared byte for byte
  console                   text the board's console shows (title and
                            line-clearing sequences dropped, lines ended by
                            LF), waited for
  shell                     `$ ` command lines, each followed by its whole
                            output; a board whose input is /dev/null is
                            waited for first (it ends by itself, status 0)
  frame PATH                the frame the board wrote to PATH, pixel for
                            pixel the picture the README shows (the next
                            line's image)

so that editing the README without the board, or the board without the
README, fails here. A frame has checks of its own besides (FRAME_CHECKS)."""
import io
import os
import re
import shlex
import signal
import subprocess
import sys
import threading
import time

# PIL and python3-cryptography (Bluetooth LE pairing) are Debian's.
if os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3") and __name__ == "__main__":
    os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)

from PIL import Image  # noqa: E402

from board import Failure, check, heard, main  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
README = os.path.join(ROOT, "README.md")
MARK = re.compile(r"^<!-- example (\S+) (\S+)(?: (\S+))? -->$")
# The console's title (status bar) and line-clearing sequences.
CONSOLE_SEQUENCES = re.compile(rb"\x1b\][^\x1b]*\x1b\\|\x1b\[[0-9;]*[A-Za-z]")
WAIT_S = 60.0


def parse(text):
    """The examples of [text] in order: name -> [(kind, arg, block text)]."""
    examples = {}
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = MARK.match(lines[i])
        i += 1
        if not m:
            continue
        name, kind, arg = m.groups()
        if kind == "frame":
            image = re.match(r"^!\[[^]]*\]\(([^)]+)\)$", lines[i])
            check(image is not None, "example %s: an image line follows the frame marker" % name, lines[i])
            block = image.group(1)
        else:
            check(lines[i].startswith("```"), "example %s %s: a fenced block follows its marker" % (name, kind),
                  lines[i])
            end = lines.index("```", i + 1)
            block = "\n".join(lines[i + 1:end]) + "\n"
            i = end + 1
        examples.setdefault(name, []).append((kind, arg, block))
    return examples


def clean_console(out):
    return CONSOLE_SEQUENCES.sub(b"", bytes(out)).replace(b"\r\n", b"\n").decode("utf-8", "replace")


class BoardLine:
    """The README's board command line running in the example's folder."""

    def __init__(self, folder, line):
        words = shlex.split(line)
        check(words[0] == "build/ferrolite", "the board line starts the board", line)
        self.line = line
        self.alone = "</dev/null" in line.replace("< /dev/null", "</dev/null")
        self.control = next((w.split("=", 1)[1] for w in words if w.startswith("--control=")), None)
        # A session of its own: stop() ends the shell and the board alike.
        self.proc = subprocess.Popen(["bash", "-c", line], cwd=folder, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        self.out, self.err = bytearray(), bytearray()
        self.readers = [threading.Thread(target=self._read, args=(f, buf), daemon=True)
                        for f, buf in ((self.proc.stdout, self.out), (self.proc.stderr, self.err))]
        for r in self.readers:
            r.start()

    def _read(self, f, buf):
        for chunk in iter(lambda: f.read1(4096), b""):
            heard()
            buf += chunk

    def detail(self):
        return "--- console ---\n%s\n--- stderr ---\n%s" % (clean_console(self.out),
                                                            bytes(self.err).decode("utf-8", "replace"))

    def expect(self, text):
        end = time.monotonic() + WAIT_S
        while text not in clean_console(self.out):
            if time.monotonic() > end or (self.proc.poll() is not None and not any(r.is_alive() for r in self.readers)):
                raise Failure("the console shows:\n%s\n%s" % (text, self.detail()))
            time.sleep(0.05)

    def ended(self):
        """Waits for a board that ends by itself; its status."""
        try:
            status = self.proc.wait(WAIT_S)
        except subprocess.TimeoutExpired:
            raise Failure("the board (%s) ends by itself\n%s" % (self.line, self.detail()))
        for r in self.readers:
            r.join(5)
        return status

    def stop(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()
        for r in self.readers:
            r.join(5)


def run_shell(folder, block, board):
    """Runs each `$ command` of [block] in [folder]; its output must be the
    lines below it."""
    if board is not None and board.alone and board.proc.poll() is None:
        status = board.ended()
        check(status == 0, "the board ends with status 0 (%d)" % status, board.detail())
    steps = []
    for line in block.rstrip("\n").split("\n"):
        if line.startswith("$ "):
            steps.append((line[2:], []))
        else:
            check(steps, "a shell block starts with a command", block)
            steps[-1][1].append(line)
    for cmd, want in steps:
        p = subprocess.run(["bash", "-c", cmd], cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=WAIT_S * 2)
        heard()
        got = p.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
        expected = "".join(w + "\n" for w in want)
        check(got == expected, "$ %s\nprints (status %d):\n%s" % (cmd, p.returncode, expected), got)


def run_session(folder, block, board):
    check(board is not None and board.control, "a session needs a board with --control", block)
    lines = block.rstrip("\n").split("\n")
    requests = [l for l in lines if not l.startswith('{"id":')]
    replies = [l for l in lines if l.startswith('{"id":')]
    check(len(requests) == len(replies) and all(lines[2 * i] == r for i, r in enumerate(requests)),
          "the session alternates requests and replies", block)
    p = subprocess.run([sys.executable, "-m", "tests.board.control", board.control], cwd=folder,
                       input="".join(r + "\n" for r in requests).encode(), stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=WAIT_S * 2)
    heard()
    got = p.stdout.decode("utf-8", "replace").split("\n")[:-1]
    for i, request in enumerate(requests):
        reply = got[i] if i < len(got) else "(none; the client: %s)" % p.stderr.decode("utf-8", "replace")
        check(reply == replies[i], "%s\nis answered\n%s" % (request, replies[i]), reply + "\n" + board.detail())
    check(p.returncode == 0 and len(got) == len(requests), "the client ends with status 0 after the last reply",
          p.stdout + p.stderr)


def run_frame(folder, frame, picture, board):
    """The board's frame [frame] (written while it runs) and the README's
    [picture] have the same size and pixels."""
    path = os.path.join(folder, frame)
    end = time.monotonic() + WAIT_S
    while True:
        try:
            with Image.open(path) as img:
                got = img.convert("RGB")
            break
        except (OSError, SyntaxError):  # not there yet, or still being written
            if time.monotonic() > end:
                raise Failure("the board writes %s\n%s" % (frame, board.detail() if board else ""))
            time.sleep(0.05)
    with Image.open(os.path.join(ROOT, picture)) as img:
        want = img.convert("RGB")
    check(got.size == want.size and got.tobytes() == want.tobytes(),
          "%s is the README's picture %s" % (frame, picture), "%s %s" % (got.size, want.size))
    return got


# --- what some examples show, checked from the pixels -------------------------------------------

def rgb565(value):
    """An RGB888 colour as a 16-bit panel shows it: each channel cut to 5, 6
    and 5 bits, then widened again by repeating its top bits."""
    out = []
    for shift, bits in ((16, 5), (8, 6), (0, 5)):
        v = (value >> shift & 0xFF) >> (8 - bits)
        out.append((v << (8 - bits) | v >> (2 * bits - 8)) & 0xFF)
    return tuple(out)


def check_tft(frame):
    """The program's colours show true on the inverted-glass module (its
    start-up sends inversion on): the background, the circle's centre and
    rim, and the text's white; nothing of the colours inverted."""
    back, amber, white = rgb565(0x102040), rgb565(0xFFC000), rgb565(0xFFFFFF)
    check(frame.getpixel((5, 230)) == back and frame.getpixel((235, 5)) == back, "the background",
          str(frame.getpixel((5, 230))))
    check(frame.getpixel((120, 140)) == amber and frame.getpixel((120, 91)) == amber
          and frame.getpixel((120, 88)) == back, "the circle of radius 50 at (120, 140)",
          str([frame.getpixel((120, y)) for y in (140, 91, 88)]))
    text = frame.crop((12, 20, 12 + 3 * 6 * 11, 20 + 3 * 12))
    colours = {c for _, c in text.getcolors(1 << 16)}
    check(colours == {back, white}, "the text is white on the background", str(colours))
    inverted = {tuple(255 - v for v in c) for c in (back, amber, white)}
    check(not inverted & {c for _, c in frame.getcolors(1 << 16)}, "no colour shows inverted")


FRAME_CHECKS = {"tft": check_tft}


def run_example(name, blocks, drive):
    """The case of example [name]: its [blocks] in order; [drive] the
    commands that make a fresh drive with the example's code.py."""
    def case(env):
        check(any(k in ("session", "console", "shell", "frame") for k, _, _ in blocks),
              "example %s shows what comes back" % name)
        folder = env.tmp
        os.mkdir(os.path.join(folder, "build"))
        os.symlink(env.exe, os.path.join(folder, "build", "ferrolite"))
        os.symlink(os.path.join(ROOT, "tests"), os.path.join(folder, "tests"))
        board = None
        try:
            for kind, arg, text in blocks:
                if "." in kind:
                    with open(os.path.join(folder, kind), "w") as f:
                        f.write(text)
                elif kind == "board":
                    check(board is None and text.count("\n") == 1, "one board line", text)
                    for cmd in drive.strip().split("\n"):
                        p = subprocess.run(["bash", "-c", cmd], cwd=folder, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=WAIT_S)
                        check(p.returncode == 0, "the drive's recipe: %s" % cmd, p.stdout)
                    board = BoardLine(folder, text.strip())
                elif kind == "session":
                    run_session(folder, text, board)
                elif kind == "console":
                    check(board is not None, "a console block follows a board line", text)
                    board.expect(text)
                elif kind == "shell":
                    run_shell(folder, text, board)
                elif kind == "frame":
                    frame = run_frame(folder, arg, text, board)
                    if name in FRAME_CHECKS:
                        FRAME_CHECKS[name](frame)
                else:
                    raise Failure("example %s: unknown block kind %r" % (name, kind))
        finally:
            if board is not None:
                board.stop()
    return case


if __name__ == "__main__":
    with open(README) as f:
        examples = parse(f.read())
    drive = examples.pop("*")
    check(examples and [k for k, _, _ in drive] == ["drive"], "the README has examples and a drive recipe")
    main([(name, run_example(name, blocks, drive[0][2])) for name, blocks in examples.items()])
