# The board's JSON: its own escapes, nan/inf, dict keys, the lenient parser,
# streams and readinto sources, and the exact errors.
import io, json


def attempt(f, *args, **kw):
    try:
        print(repr(f(*args, **kw)))
    except Exception as e:
        print(type(e).__name__, e)


# Output.
print(json.dumps("\x08\x0c\x00\x1b"), json.dumps([float("nan"), float("inf"), -float("inf")]))
print(json.dumps({None: 1}), json.dumps({(1, 2): 3}), json.dumps({True: 0}), json.dumps({"a\x01": 1}))
print(json.dumps([1, 2], separators=(b"|", b"=")), json.dumps({1: 2}, separators=(",\x00x", ":")))
for bad in (b"x", {b"k": 1}, [1, {2}], bytearray(b"a"), range(2)):
    attempt(json.dumps, bad)
attempt(json.dumps, 1, separators=(",",))
attempt(json.dumps, 1, separators=",:")
attempt(json.dumps, 1, separators=(1, 2))
attempt(json.dumps, 1, 2)
attempt(json.dumps, 1, indent=2)
attempt(json.dump, 1, 5)
attempt(json.dumps, "\xff".encode(), separators=None)
attempt(json.dumps, [1, 2], separators=(b"\xff", ":"))
loop = [1]
loop.append(loop)
attempt(json.dumps, loop)
s = io.StringIO()
json.dump({"k": [1, "v"]}, s, separators=(",", ":"))
attempt(json.dump, [1, {3}], s)
print(s.getvalue())

# The lenient parser. An empty bytearray has no storage at all.
for text in ("[1 2 3]", "[1,,2,]", '{"a" 1}', ",:7", "[1, 2}", '{"a": 1]', '{"a"}', '[{"a"}, {"b": 1}]',
             "{1: 2}", "{null: 0}", "0123", "-0", "1e3", '"\\x"', '"\\u00e9"', "[1]\x0b\x0c", "1\x002"):
    attempt(json.loads, text)
for text in ("", "  ", "]", "nul", "{[1]: 2}", "+1", ".5", "1-2", "1.2.3", "[1,", '"ab', "1,", "[1] x",
             "\x0b1", "tru", "[1 true false nulx]", b'"\xff"', bytearray(), memoryview(bytearray()), 5):
    attempt(json.loads, text)

# Streams: the first value is returned, the stream left just past its look-ahead.
for text in ("[1][2]", "1 2", '"s"x', "true!"):
    f = io.StringIO(text)
    print(repr(json.load(f)), repr(f.read()))
attempt(json.load, io.BytesIO(b'{"b": [1.5]}'))
attempt(json.load, 5)
attempt(json.load, int)


class Chunks:
    # A readinto source handing out the text in pieces of [size], or a claim
    # of [claim] bytes regardless of what it wrote.
    def __init__(self, text, size=5, claim=None):
        self.text, self.size, self.claim = text, size, claim
        self.kept = None

    def readinto(self, buf):
        self.kept = buf
        piece, self.text = self.text[:self.size], self.text[self.size:]
        buf[:len(piece)] = piece
        return len(piece) if self.claim is None else self.claim


print(json.load(Chunks(b'{"list": [1, 2, 3], "s": "a long string value"}')))
src = Chunks(b"[1, 2]")
json.load(src)
print(type(src.kept).__name__, len(src.kept))
attempt(json.load, Chunks(b"", claim=0))
attempt(json.load, Chunks(b"[1]", claim=None, size=0))
attempt(json.load, Chunks(b"12", claim=1000))
attempt(json.load, Chunks(b"12", claim=-5))
attempt(json.load, Chunks(b"12", claim="x"))


class NoData:
    def readinto(self, buf):
        return None


attempt(json.load, NoData())

# Text in memory (str, bytes) and the same text from a stream: strings with
# escapes after plain runs, non-ASCII, bad UTF-8, zero bytes, and numbers at
# the very end of the input.
for text in (b'"plain"', b'"run then \\n escape \\"q\\" then run"', b'"\\u00e9\\u0041 and \xc3\xa9"', b'"caf\xc3\xa9"',
             b'["a\\\\b", "", "x"]', b'"a\x00b"', b'"abc', b'"ab\\', b'"\xff"', b'"ok\\t\xff"', b"123", b"-", b"[1.5e+3,-7",
             b"12345678901234567890", b"-999999999", b"-1000000000", b"[7\x008]", b'{"k": 1, "k": 2, "j": -0.25}'):
    results = []
    for src in (text, text.decode("utf-8", "surrogateescape") if b"\xff" not in text else None, io.BytesIO(text)):
        if src is None:
            continue
        try:
            results.append(repr((json.load if isinstance(src, io.BytesIO) else json.loads)(src)))
        except Exception as e:
            results.append(type(e).__name__ + " " + str(e))
    print(results[0], all(r == results[0] for r in results) or results)
