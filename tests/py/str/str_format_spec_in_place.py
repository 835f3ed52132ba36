# Format specifications read where they stand in the pattern: every part of
# a specification up to its closing brace, specifications of any length, ones
# that end at a NUL byte, and nested fields, which are expanded first.
cases = [
    ("{:5d}|{:<5}|{:^7}|{:>6}", (42, "ab", "mid", "r")),
    ("{:*^9}|{:0>4}|{:+d}|{: d}|{:#x}|{:08.3f}", ("c", 7, 5, 5, 255, 3.14159)),
    ("{:_}|{:,}|{:x}|{:X}|{:o}|{:b}|{:%}", (1234567, 1234567, 255, 255, 8, 5, 0.25)),
    ("{:" + "0" * 40 + "5d}", (3,)),
    ("{:>" + "0" * 35 + "12}", ("long",)),
    ("{:.3}|{:.1s}|{:10.2}", ("abcdef", "xyz", "\u00e9t\u00e9")),
    ("{:{}{}}|{:{}}|{:{}.{}}", (3, ">", 5, "w", 4, 2.5, 8, 2)),
    ("{0:>{1}}|{2:{3}^{4}}", ("a", 3, "b", "-", 5)),
    ("{:c}|{:5c}|{!r:>8}|{!s:<4}|", (65, 97, "q", 1)),
    ("{:=+6}|{:=6}|{:06}|{:<06}", (-12, -12, -3, 4)),
    ("{:>5\x00ignored}|{:\x00}", (1, 2)),
]
for pattern, args in cases:
    try:
        print(repr(pattern[:30]), repr(pattern.format(*args)))
    except Exception as e:
        print(repr(pattern[:30]), type(e).__name__, e)
for bad in ["{:5q}", "{:>>>5}", "{:5.}x", "{:d}", "{:=5}", "{:+s}", "{:,s}", "{:99999999999999999999}", "{:.99999999999999999999}"]:
    try:
        print(repr(bad), repr(bad.format("s" if "d" in bad or "=" in bad or "s" in bad else 1)))
    except Exception as e:
        print(repr(bad), type(e).__name__, e)
print(b"{:>4}|{:5}".format(b"ab", 7) if hasattr(bytes, "format") else "no bytes.format")
class S(str):
    pass
print(S("{:>6}|{:.2}|{:^5}").format("ab", "xyz", 7))
