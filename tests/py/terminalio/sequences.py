# The terminal's byte stream on a 10 x 4 grid: printable text and wrapping,
# the controls, the CSI sequences K, D, J and H, sequences it consumes without
# acting, malformed and cut sequences, UTF-8 without a glyph or cut short.
# Each case starts from a new terminal and shows the screen (top line first),
# the cursor (grid coordinates) and the scroll origin.
from termview import make, show

CASES = [
    ("new", []),
    ("text", ["abc"]),
    ("fill row", ["0123456789"]),
    ("wrap rows", ["0123456789ab"]),
    ("scroll at bottom", ["0123456789" * 4, "x"]),
    ("lf bottom col 2", ["abc\x1b[4;3H", "\n"]),
    ("lf middle", ["abc\x1b[2;4H\n", "Z"]),
    ("lf from col 10", ["\x1b[4;1H" + "q" * 9 + "\n"]),
    ("crlf bottom", ["one\r\ntwo\r\n"]),
    ("crlf lines", ["1\r\n2\r\n3\r\n4\r\n5\r\n6"]),
    ("tab", ["\tx"]),
    ("tab at 8", ["abcdefgh\tx"]),
    ("bs", ["\bab\b\bX"]),
    ("bs col 0 keeps row", ["0123456789\b\bz"]),
    ("csi 5D", ["abc\x1b[5Dz"]),
    ("csi D", ["abc\x1b[Dz"]),
    ("csi 2D", ["abcdef\x1b[2Dz"]),
    ("csi K", ["abcdefgh\x1b[4D\x1b[K"]),
    ("csi 2K", ["abcdefgh\x1b[4D\x1b[2K"]),
    ("csi K other row", ["abcdefgh\r\n\x1b[3;3H\x1b[Kz"]),
    ("csi ;H", ["a\r\nb\r\nc\r\nd\x1b[;Hz"]),
    ("csi 999;999H", ["\x1b[999;999Hz"]),
    ("csi 2;3H", ["a\r\nb\r\nc\r\nd\x1b[2;3Hz"]),
    ("csi 2J", ["a\r\nb\r\nc\x1b[2Jxy\r\nz"]),
    ("csi 2J then run", ["abc\x1b[2J", "1\r\n2\r\n3\r\n4\r\n5"]),
    ("csi J", ["abc\x1b[Jz"]),
    ("csi m and G", ["a\x1b[1;31mb\x1b[0Gc"]),
    ("esc ( B", ["\x1b(Bz"]),
    ("five digits", ["\x1b[12345Kab"]),
    ("four digits", ["\x1b[1234Dab"]),
    ("three params", ["x\x1b[1;2;3Hy"]),
    ("cut csi", ["ab\x1b[1"]),
    ("cut csi then text", ["ab\x1b[", "2Dc"]),
    ("lone esc", ["ab\x1b"]),
    ("esc split", ["ab\x1b", "[2Dc"]),
    ("private long", ["a\x1b[?25lb\x1b[?25hc"]),
    ("private short", ["a\x1b[?2"]),
    ("private params", ["a\x1b[?1049;2hb"]),
    ("private cut", ["a\x1b[?25", "b"]),
    ("no glyph", ["a\u00e9b\U0001F600c"]),
    ("del", ["a\x7fb"]),
    ("controls", ["a\x01\x07\x0b\x0c\x1fb"]),
    ("cut utf8 2", [b"a\xc3"]),
    ("cut utf8 3", [b"a\xe2\x82", b"b"]),
    ("stray continuation", [b"a\x80\xbfb"]),
    ("ascii via utf8 form", [b"\xc1\x81"]),
]

for label, writes in CASES:
    t, g, _ = make(10, 4)
    counts = [t.write(w) for w in writes]
    show(label + " " + repr(counts), t, g)
