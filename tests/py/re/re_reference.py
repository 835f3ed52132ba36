# search, match, sub and split over a table of patterns in the syntax the
# board supports; the expected output is CPython's re.
import re

SEARCHES = [
    ("abc", "xxabcxx"), ("a|ab", "ab"), ("(a|ab)(c|bcd)(d*)", "abcd"), ("(a)|b", "b"),
    ("a+?", "aaa"), ("a*?b", "aaab"), ("[a-c]*", "abcd"), ("[^a-c]+", "abcdef"), ("x*", "aaa"),
    (r"\d+", "abc 12345 def"), (r"\D+", "12ab34"), (r"\s+", "a \t\n b"), (r"\S+", "  word  "),
    (r"\w+", "!!hello_world9!!"), (r"\W+", "ab, cd"), (r"[\d_]+", "ab_12_c"), (r"[^\D]+", "x42y"),
    ("^ab", "abab"), ("ab$", "abab"), ("^$", ""), ("$", "abc"), ("", "abc"), ("(a)(b)?(c)", "ac"),
    ("(?:ab)+", "ababab"), ("(a(b(c)))", "abc"), ("[a-]+", "-a-b"),
    ("[--z]+", "+-.xyz"), (r"\.\*\+", "a.*+b"), (r"[\n]", "a\nb"), (r"\t", "a\tb"), ("colou?r", "color colour"),
    ("(ab|cd)+e", "xxabcdabe"), ("a(?:b|c)*d", "abcbcd"), ("([a-z]+)@([a-z]+)", "mail: joe@example now"),
    ("x", ""), ("a[bc]?d", "ad abd acd"), ("(a*)*?b", "aab"), ("()*?", "abc"),
    # Patterns that begin with one byte, found at the start, the end, after
    # false starts, inside groups, and not at all.
    ("ab", "ab"), ("b", "aaab"), ("aab", "aaaab"), ("((n)e)+d", "nenxnened"), ("n(e)", "xyz"), ("a+b", "caaab"),
    ("q", "q"), ("zy*", "xxxz"), ("(a)(b)", "aab"), ("a", ""),
    # Patterns that begin with a class, in texts long enough for the table of
    # first bytes: found at the start, the end, never.
    ("[dz]e[lt]ta", "x" * 70 + "zelta"), ("[^x]y", "x" * 70 + "zy"), (r"\d+", "12" + "ab" * 40), (r"\W", "ab" * 40),
    (r"[\s,]+(\w)", "word" * 20 + " , z"), ("[a-c]", "def" * 30),
    # Patterns that begin with several fixed bytes (groups among them), after
    # near misses, cut off by the end, or quantified after the fixed part.
    (r"needle(\d+)", "neneedl needle needle42x"), ("(ne)e(d)le", "nee need needle"), ("abc", "xxab"),
    ("ab+c", "abab abbbc"), ("abc?", "xab"), ("ab*c", "ab ac"),
    # Patterns whose first bytes come from several branches, or that can
    # match without consuming (every position tried).
    ("(?:dz|ab)c", "dzab abc"), ("a?b", "xxxb"), ("(?:a|)b", "cccb"), ("x*y|z", "...z"), ("a*", "bbb"),
    (r"(?:\d|[xy])z", "xx1z"), ("^abc", "abcabc"),
]
for pat, text in SEARCHES:
    m = re.search(pat, text)
    print(repr(pat), repr(text), m and (m.span(), m.groups(), [m.span(i) for i in range(len(m.groups()) + 1)]))
    m = re.match(pat, text)
    print("  match", m and (m.group(0), m.groups()))

p = re.compile(r"\d+")
print(p.search("ab12cd345", 4).span(), p.search("ab12cd345", 2, 3).span(), p.match("ab12", 2).group(0))
print(p.search("ab12", 10), p.search("12", -5).span(), p.search("1234", 1, 0), p.search("1234", 0, 99).span())
print(re.compile("^a").search("aa", 1), re.compile("a$").search("aaa", 0, 2).span())
q = re.compile("ba")
print(q.search("abab", 0, 2), q.search("abab", 0, 3).span(), q.search("abab", 2), re.compile("b").search("abab", 2).span())

SUBS = [
    (r"(\w+) (\w+)", r"\2 \1", "hello world, good day"), ("a", "-", "banana"), (r"(b)(a)", r"\g<2>\g<1>", "banana"),
    (r"x", r"\\", "axb"), (r"(\d)", r"<\1>", "a1b2c3"), ("(a)|(z)", r"\2", "abc"),
    ("an", "AN", "banana"),
]
for pat, repl, text in SUBS:
    print(re.sub(pat, repl, text), re.sub(pat, repl, text, 1), re.compile(pat).sub(repl, text, 0))
print(re.sub(r"\d+", lambda m: str(int(m.group(0)) * 2), "a1 b22 c333"))
print(re.sub(b"b", b"B", b"abcb"), re.sub("q", "Q", "none here"))

for pat, text, maxsplit in ((",", "a,b,,c", 0), (",", "a,b,,c", 1), (r"\s+", "one two  three", 0),
                            ("x", "", 0), (b",", b"x,y", 0), ("ab", "xxabyyabzz", 2)):
    print(re.compile(pat).split(text, maxsplit))

# Every byte below 128 against each class escape, alone, inside a class and
# inside a negated class: the members must be exactly CPython's for bytes.
ALL = bytes(range(1, 128))
for esc in (rb"\s", rb"\S", rb"\d", rb"\D", rb"\w", rb"\W"):
    for pat in (esc, b"[" + esc + b"]", b"[^" + esc + b"]", b"[" + esc + b"_-]"):
        print(pat, re.sub(pat + b"+", b"", ALL).hex())
