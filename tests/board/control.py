"""Client of the board's control socket (--control=PATH): one JSON request
per line, one JSON reply per line, each reply carrying the simulated time
t_ns. request() sends one request and returns its reply; ok replies only
through call(), which raises ControlError on an error reply. With
start(hold=True) the client holds the clock: the board runs only through
the waits it sends, and console() types and reads the console at exact
simulated times.

From the command line (the repository's root as the working directory):
    python3 -m tests.board.control PATH
sends each line of standard input to the board as it is and prints each
reply line as the board sent it; from a script, `from tests.board.control
import Control`."""
import itertools
import json
import socket
import sys
import time

# In the board tests (this folder on the path) the hang watch hears replies.
if __package__:
    from .board import heard
else:
    from board import heard


class ControlError(Exception):
    pass


class Control:
    def __init__(self, path, timeout=10.0, connect_within=10.0):
        """Connects to the socket at [path], waiting up to [connect_within]
        seconds for the board to create it."""
        deadline = time.monotonic() + connect_within
        while True:
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                self.sock.connect(path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.01)
        self.sock.settimeout(timeout)
        self.buf = b""
        self.ids = itertools.count(1)
        self.console_out = bytearray()  # what console() has taken so far

    def send_raw(self, data):
        """Sends bytes as they are (for malformed lines)."""
        self.sock.sendall(data)

    def read_reply(self):
        """The next reply line, parsed."""
        return json.loads(self.read_reply_line())

    def read_reply_line(self):
        """The next reply line as the board sent it, without its newline. A
        long reply (a bus log of many frames, megabytes) comes in many
        pieces: each is looked at once and they are joined once, not copied
        and searched again at every piece."""
        pieces = [self.buf]
        end = self.buf.find(b"\n")
        while end < 0:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise ControlError("the board closed the control socket")
            heard()
            end = chunk.find(b"\n")
            if end >= 0:
                end += sum(len(p) for p in pieces)
            pieces.append(chunk)
        data = b"".join(pieces)
        line, self.buf = data[:end], data[end + 1:]
        return line

    def request(self, op, **fields):
        """Sends one request with a fresh id and returns its reply (ok or not)."""
        msg = {"id": next(self.ids), "op": op}
        msg.update(fields)
        self.sock.sendall(json.dumps(msg).encode() + b"\n")
        reply = self.read_reply()
        if reply.get("id") != msg["id"]:
            raise ControlError("reply to another request: %r" % reply)
        return reply

    def call(self, op, **fields):
        """request(), raising ControlError on an error reply."""
        reply = self.request(op, **fields)
        if not reply.get("ok"):
            raise ControlError("%s: %s" % (op, reply.get("error")))
        return reply

    # Shorthands for the common requests.
    def start(self, hold=False):
        """Boots the board; [hold]: the client holds the clock from now."""
        return self.call("start", **({"hold": True} if hold else {}))

    def console(self, send=None):
        """Puts [send] (text or bytes) on the console's receive line now and
        takes what the board sent on the console since the last take: those
        bytes, also added to console_out."""
        fields = {"take": True}
        if send is not None:
            fields["send"] = send if isinstance(send, str) else list(send)
        reply = self.call("console", **fields)
        if reply["dropped"]:
            raise ControlError("%d console bytes were dropped before they were taken" % reply["dropped"])
        taken = bytes(reply["taken"])
        self.console_out += taken
        return taken

    def run_until_console(self, pattern, start=0, step_ns=10_000_000, limit_ns=60_000_000_000):
        """On a held clock: grants time in [step_ns] steps until console_out
        holds [pattern] (bytes or str) after [start]; the position after it.
        The steps are simulated, so the answer is the same on every run."""
        if isinstance(pattern, str):
            pattern = pattern.encode()
        spent = 0
        while True:
            self.console()
            i = self.console_out.find(pattern, start)
            if i >= 0:
                return i + len(pattern)
            if spent >= limit_ns:
                raise ControlError("%r not on the console after %d simulated ms; it shows %r" %
                                   (pattern, limit_ns // 1_000_000, bytes(self.console_out[start:])))
            self.wait(for_ns=step_ns)
            spent += step_ns

    def drive(self, net, level, **kw):
        return self.call("drive", net=net, level=level, **kw)

    def release(self, net=None, part=None):
        return self.call("release", **({"net": net} if net is not None else {"part": part}))

    def read(self, net):
        return self.call("read", net=net)

    def wait(self, for_ns=None, until_ns=None):
        return self.call("wait", **({"for_ns": for_ns} if for_ns is not None else {"until_ns": until_ns}))

    def close(self):
        self.sock.close()


def main(argv):
    """The command-line client: stdin's lines to the board, its replies to
    stdout. Status 1 when there is no board or it closes the socket before
    the last reply."""
    import argparse
    ap = argparse.ArgumentParser(prog="python3 -m tests.board.control",
                                 description="Sends each line of standard input to the board's control socket "
                                             "and prints each reply line.")
    ap.add_argument("path", help="the socket the board was started with (--control=PATH)")
    ap.add_argument("--connect-within", type=float, default=10.0, metavar="S",
                    help="seconds to wait for the board to create the socket (default 10)")
    a = ap.parse_args(argv)
    try:
        # A wait of simulated time may take any wall time: no reply timeout.
        c = Control(a.path, timeout=None, connect_within=a.connect_within)
    except OSError as e:
        print("control: cannot connect to %s: %s" % (a.path, e), file=sys.stderr)
        return 1
    try:
        for line in sys.stdin.buffer:
            line = line.strip()
            if not line:
                continue
            c.send_raw(line + b"\n")
            sys.stdout.buffer.write(c.read_reply_line() + b"\n")
            sys.stdout.flush()
    except (ControlError, OSError) as e:
        print("control: %s" % e, file=sys.stderr)
        return 1
    finally:
        c.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
