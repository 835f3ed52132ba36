# dumps and loads against CPython's json (ensure_ascii=False): nested values,
# escapes, non-ASCII text, big ints, separators; multi-entry dicts use int keys
# in ascending order, which the board iterates in that order too.
import json, sys

if sys.implementation.name == "cpython":
    def dumps(obj, separators=None):
        return json.dumps(obj, ensure_ascii=False, separators=separators)
else:
    dumps = json.dumps

VALUES = [
    None, True, False, 0, -7, 2 ** 40, -(10 ** 30), 0.5, -1.25, 1e+20, "", "plain", 'q"uote\\back/slash',
    "tab\there\nnew\rret", "\x01\x1f\x7f", "caf\u00e9 \u4e2d\u6587 \U0001f600", [], (), {}, [1, (2, 3), {}],
    (1,), [[[]]], {"k": [None, {"x": "y"}]}, [1.5, [2 ** 70, "s"]],
]
# Filled in ascending key order, which the board iterates in the same order.
numbered = {}
for k in range(1, 12):
    numbered[k] = [k] * (k % 3)
VALUES.append(numbered)
for v in VALUES:
    print(dumps(v))
for seps in ((",", ":"), [";", "="], (", ", ": "), ("", "")):
    print(dumps([1, {2: [3, 4]}, (5,)], separators=seps))


def show(v):
    # Floats to six digits (the board parses to single precision, within a
    # few units of the last place); dicts in sorted key order.
    if isinstance(v, float):
        return "f:%.6g" % v
    if isinstance(v, list):
        return "[" + ",".join(show(x) for x in v) + "]"
    if isinstance(v, dict):
        return "{" + ",".join(show(k) + ":" + show(v[k]) for k in sorted(v)) + "}"
    return repr(v)


TEXTS = [
    "null", "true", " false ", "123", "-0", "12345678901234567890", "-98765432109876543210", "1.5", "-2.5e-3",
    "1E10", "0.1", "3.14159", '"a\\"b\\\\c\\/d\\b\\f\\n\\r\\t"', '"\\u00e9\\u00E9\\u4e2d"', '"caf\u00e9"',
    "[]", "{}", "[1, [2, [3, []]], {}]", '{"a": 1, "b": [true, null], "c": {"d": "e"}}', "\t[1 ,\n2 ]\r\n",
    # Integers at nine and ten digits and at the edges of a small int and of 32 bits.
    "999999999", "-999999999", "1000000000", "-1000000000", "1073741823", "1073741824", "-1073741824",
    "-1073741825", "2147483647", "2147483648", "-2147483649", "4294967296", "9999999999", "-9999999999",
]
for t in TEXTS:
    print(show(json.loads(t)))
print(show(json.loads(b'{"bytes": [1, 2]}')), show(json.loads(bytearray(b"[3.25]"))))
