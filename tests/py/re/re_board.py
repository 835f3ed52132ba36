# The board's own regular expressions: compile limits and errors, byte-level
# matching of str subjects, its template rules, split/sub edge cases, the
# recursion guard and the UTF-8 check of str results.
import re


def attempt(f, *args):
    try:
        r = f(*args)
        print(r.span() if hasattr(r, "span") else repr(r))
    except Exception as e:
        print(type(e).__name__, e)


# Compile errors: syntax and size limits are "regex too complex", a stray ")"
# is "Error in regex".
for pat in ("*a", "a**", "a*??", "^*", "a$?", "a|*b", "(?:)*", "(?=a)", "(a", "[abc", "[a-", "\\", ")", "a)b",
            "(a))", "()" * 63, "()" * 64, "[" + "a" * 127 + "]", "[" + "a" * 128 + "]",
            "(?:" + "a" * 62 + ")*", "(?:" + "a" * 63 + ")*", "(?:" + "a" * 63 + ")+", "(?:" + "a" * 64 + ")+",
            "(?:" + "a" * 63 + ")?", "(?:" + "a" * 64 + ")?", "a*?", "a??", "a+?", "()*?", "[]", "[^]"):
    try:
        re.compile(pat, "any flags")
        print("ok", len(pat))
    except ValueError as e:
        print("ValueError", e, len(pat))
attempt(re.compile, 5)

# Differences from other engines: "." takes a line feed, braces are literal,
# "[]" matches nothing, "[^]" any byte, \b is a backspace, \0 in a template is
# the whole match, a NUL ends the pattern.
for pat, text in (("a.c", "a\nc"), ("a{2}", "aa{2}"), ("[]a]", "]a"), ("[^]", "\n"), (r"\b", "a\x08"),
                  ("[z-a]", "za"), ("ab\x00c", "abd"), (b"[\xc3\xa9]+", "\xe9"), ("[\\W]+", "a\xe9"),
                  ("[ -\xc3]", "a")):
    attempt(re.search, pat, text)

# Positions: startpos/endpos count bytes and only apply to compiled patterns;
# spans of str subjects are character indices, of bytes byte offsets.
p = re.compile("b+")
print(re.match("x", "xy", "not", "numbers").span(), p.match("abbc", 1, 3).span(), p.search("é bb", 3).span())
print(re.search("b+", b"\xc3\xa9 bb").span(), p.search("bb", 5, -1))
m = re.search("(x)?(y)", "ay")
print(m.group(1), m.groups(), m.span(1), m.start(1), m.end(2), m.group(True), m.span(False))
print(re.search("(a*)", "b").group(1) == "", re.search("(a*)", "b").span(1))
for no in (3, -1, "1"):
    attempt(m.group, no)
attempt(m.span, 5)
attempt(m.group)
print(re.search(b"a", "xa").group(0), re.search("a", b"xa").group(0))
print(str(re.match("(a)(b)", "ab")), str(re.match("a", "a")), str(re.compile("a"))[:6])
print(re.search("(é)", "aé").span(1), re.search(b"(\xc3\xa9)", "aé".encode()).span(1))

# split: capture groups are refused once a match is found, empty matches stop.
attempt(re.compile("(,)").split, "a,b")
print(re.compile("(x)").split("a,b"), re.compile("x*").split("abc"), re.compile(",").split(b""))
# sub: the subject itself when nothing is replaced or the match is empty.
s = "unchanged text"
print(re.sub("q", "Q", s) is s, re.sub("x*", "-", s) is s)
# Templates.
for tmpl in (r"\g<1>", r"\g<1x", r"\g<x>", r"\10", r"\\", r"\n", "end\\", r"<\2>", r"\g<0>"):
    attempt(re.sub, "(a)(b)?", tmpl, "za")
attempt(re.sub, "(a)", r"\5", "a")
print(re.sub("(a)", lambda m: r"[\1]", "banana"), re.sub("(a)", lambda m: str(m.span()), "aXa"))
attempt(re.sub, "a", lambda m: 5, "a")
attempt(re.sub, "a", "b", 5)
print(re.sub(b"a", "é", b"xa"), re.sub("a", b"\xc3\xa9", "xa"))
# A str result must be valid UTF-8: a bytes replacement or a match edge inside
# a character raises UnicodeError instead of making a broken str.
attempt(re.sub, "a", b"\xff", "xa")
attempt(re.sub, b"\xc3", "", "\xe9")
attempt(re.compile(b"\xc3").split, "\xe9")
attempt(lambda: re.search(b"\xc3", "\xe9").group(0))

# Recursion: every repetition keeps a level open until the native stack guard
# stops it; empty-body loops recurse until the guard stops them.
for pat, text in (("a*", "a" * 100000), ("()*", ""), ("(?:a|)*", "x"), ("(a*)+b", "b")):
    attempt(re.match, pat, text)
print(re.match("(a*)*?b", "aab").span(1), re.match("()*?", "abc").group(1))
