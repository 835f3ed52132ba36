# Title sequences (OSC n ; text ST) into a 6-cell status bar: numbers 0 and
# none draw, others are swallowed; a long title fills the bar and the rest is
# dropped; titles spread over writes; an ST split over two writes; no status
# bar; the terminal input around a title.
from termview import make, show

CASES = [
    ("osc 0", ["\x1b]0;abc\x1b\\"]),
    ("osc none", ["\x1b];abc\x1b\\"]),
    ("osc 2", ["\x1b]2;abc\x1b\\"]),
    ("replace", ["\x1b]0;abcde\x1b\\", "\x1b]0;XY\x1b\\"]),
    ("long", ["\x1b]0;0123456789\x1b\\"]),
    ("long then short", ["\x1b]0;0123456789\x1b\\\x1b]0;ab\x1b\\"]),
    ("exactly full", ["\x1b]0;012345\x1b\\"]),
    ("full then more", ["\x1b]0;012345", "6789", "\x1b\\"]),
    ("spread", ["\x1b]0;", "ab", "c", "d\x1b\\"]),
    ("split st", ["\x1b]0;ab\x1b", "\\cd\x1b\\"]),
    ("unterminated", ["\x1b]0;abc"]),
    ("text around", ["x\x1b]0;T\x1b\\y"]),
    ("controls in title", ["\x1b]0;a\r\nb\tc\x1b\\"]),
    ("five digit number", ["\x1b]12345;ab"]),
    ("four digit number", ["\x1b]1234;ab\x1b\\c"]),
    ("utf8 in title", ["\x1b]0;a\u00e9b\x1b\\"]),
]

for label, writes in CASES:
    t, g, s = make(8, 2, status_w=6)
    for w in writes:
        t.write(w)
    show(label, t, g, s)

# Without a status bar the title is swallowed and the scroll area unchanged.
t, g, _ = make(8, 2)
t.write("a\x1b]0;title\x1b\\b")
show("no status bar", t, g)
