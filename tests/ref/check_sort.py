#!/usr/bin/python3
"""list.sort and sorted() against a Python model of the specified quicksort
(last item as pivot, the key called at every comparison, results of < taken
by identity with True or False, the smaller part first): the sorted list, the
arrangement of equal keys and the sequence of key calls, on random, in-order,
reversed, organ-pipe and equal-key lists of small ints, big ints, floats,
strs (with zero bytes, non-ASCII, shared first bytes, subclasses) and
tuples, with and without key and reverse; a key or a comparison that
raises part-way leaves the model's partial order. Lists with one sorted
result are sorted by a faster method, which these cases also reach."""
import argparse
import sys

from refrun import LARGE_HEAP_ARGS, report, run_program

# The lists, built the same way on both interpreters.
CASES = r'''
def lcg_list(n, seed, mod):
    out = []
    x = seed
    for _ in range(n):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(x % mod)
    return out

def organ(n):
    return list(range(n // 2)) + list(range(n - n // 2, 0, -1))

BIG = 1 << 70
class S(str):
    pass

# Subclasses whose < is Python code: every call they see is logged.
LOG = []
class LS(str):
    def __lt__(self, o):
        LOG.append(("S", str(self), str(o)))
        return str(self) < str(o)
    def __repr__(self):
        return "LS(%r)" % str(self)
class LI(int):
    def __lt__(self, o):
        LOG.append(("I", int(self), o))
        return int(self) < o
    def __repr__(self):
        return "LI(%d)" % int(self)
    def __str__(self):
        return str(int(self))
class LT(tuple):
    def __lt__(self, o):
        LOG.append(("T", tuple(self), o))
        return tuple(self) < o
    def __repr__(self):
        return "LT(%r)" % (tuple(self),)

def at_middle(items, x, at=None):
    items = list(items)
    items[len(items) // 2 if at is None else at] = x
    return items

def shapes(n, seed):
    r = lcg_list(n, seed, 10 * n)
    out = [
        ("random", r),
        ("random-dup", lcg_list(n, seed + 1, n // 4 + 1)),
        ("in-order", list(range(n))),
        ("reversed", list(range(n, 0, -1))),
        ("organ-pipe", organ(n)),
        ("equal", [7] * n),
        ("big", [BIG * (v - 5 * n) + v for v in r] + [3, -BIG, BIG]),
        ("int-float", [v / 4 if v % 3 else v for v in r]),
        ("int-equal-float", [v % 9 if v % 2 else float(v % 9) for v in r]),
        ("zeros", [0.0 if v % 2 else -0.0 for v in r] + [0, 1.5]),
        ("strs", ["w%d" % v for v in r]),
        ("strs-dup", ["k%d" % (v % 13) for v in r]),
        ("tuples", [("t%d" % (v % 7), v) for v in r]),
        ("nested", [(("a%d" % (v % 3), v % 5), "s%d" % v) for v in r]),
        ("tuples-eq", [(v % 4, "x") for v in r]),
        ("in-order-strs", ["%06d" % i for i in range(n)]),
        # Items told apart by the first bytes of their first text, or of
        # their first two texts, and the cases where those do not decide.
        ("pair-keys", [(("p%d" % (v % 11), "q%d" % (v % 7)), v % 3) for v in r]),
        ("pairs-long", [("common%d" % (v % 5), "s%d" % v) for v in r]),
        ("pairs-nul", [("a\x00" * (v % 3) + "b", "\x00%d" % (v % 4)) for v in r]),
        ("prefix-nul", [("k" + "\x00" * (i % 3), chr(0x61 + v % 5) + "%d" % i) for i, v in enumerate(r)]),
        ("pairs-empty", [("" if v % 4 else "e", "" if v % 3 else "f%d" % v) for v in r]),
        ("pairs-then-int", [("w%d" % v, "x") for v in r[:-1]] + [("w%d" % r[-1], 5)]),
        ("shared-8", ["abcdefgh%d" % (v % 9) + "x" * (v % 3) for v in r]),
        ("shared-12", ["abcdefghijkl"[:8 + v % 5] + "%d" % (v % 7) * (v % 2) for v in r]),
        ("pairs-long-first", [("abcdefgh" + "x" * (v % 5), "q%d" % (v % 13)) for v in r]),
        ("pairs-nul-late", [("abcdefgh" + "\x00" * (v % 3) + "z" * (v % 2), "s%d" % (v % 7)) for v in r]),
        ("nul-strs", ["k" + "\x00" * (v % 4) + chr(v % 3) for v in r]),
        ("utf8", [chr(0x3b1 + v % 40) + chr(0x61 + v % 26) + "%d" % v for v in r]),
        ("utf8-pairs", [(chr(0xe9 + v % 3) * (1 + v % 2), chr(0x4e00 + v)) for v in r]),
        ("mixed-depth", [("m%d" % v, 1) if v % 5 else (("m%d" % v,), 1) for v in r]),
        ("str-sub", [S("u%d" % v) if v % 3 == 0 else "u%d" % v for v in r]),
        ("tuple-sub-text", [(S("t%d" % v) if v % 4 == 0 else "t%d" % v, v) for v in r]),
        # Equal items that are different objects, then one that no fast
        # comparison orders, met part-way through the sort.
        ("dup-then-int", at_middle(["k%d" % (v % 13) for v in r], 5)),
        ("dup-big-float", at_middle([v % 9 if v % 2 else float(v % 9) for v in r], BIG)),
        ("dup-log-str", at_middle(["k%d" % (v % 13) for v in r], LS("k7"))),
        ("dup-log-int", at_middle([v % 9 if v % 2 else float(v % 9) for v in r], LI(4))),
        ("dup-log-tuple", at_middle([(v % 4, "x") for v in r], LT((2, "x")))),
        ("dup-words", ("%s " * n % tuple("w%d" % (v % 9) + "\u00e9" * (v % 2) for v in r)).split()),
        ("dup-pairs", [("k%d" % (v % 5), v % 3) for v in r]),
        # Keys of one shape (pairs of small ints and texts), and one item
        # that breaks it.
        ("int-pairs", [(v % 7 - 3, v % 5 - 2) for v in r]),
        ("int-pairs-big", at_middle([(v % 7, v % 5) for v in r], (3, BIG))),
        ("int-text-then-int", at_middle([(v % 4, "s%d" % (v % 3)) for v in r], (2, 7))),
        ("int-text-second-int", at_middle([(v % 4, "s%d" % (v % 3)) for v in r], (2, 7), 1)),
        ("pairs-and-triples", [("k%d" % (v % 3), v % 2) + ((v % 3,) if v % 4 == 0 else ()) for v in r]),
        ("pairs-neg-int", [("k%d" % (v % 5), v % 7 - 3 + (v % 3 - 1) * (1 << 29)) for v in r]),
        ("pairs-int-then-text", [("w%d" % (v % 4), v % 5 - 2) for v in r[:-1]] + [("w1", "x")]),
        ("pairs-long-int", [("abcdefghij"[:8 + v % 3] + "%d" % (v % 2), v % 5 - 2 + (v % 3 - 1) * (1 << 29))
                            for v in r]),
        # Tuples of texts, alone or after a small int or a text, and one
        # that holds another kind.
        ("text-tuples", [tuple("t%d" % ((v >> i) % 3) for i in range(1 + v % 3)) for v in r]),
        ("text-tuple-int", at_middle([tuple("t%d" % ((v >> i) % 3) for i in range(1 + v % 3)) for v in r], ("t1", 5))),
        ("count-bigram", [(v % 3, ("w%d" % (v % 4), "x%d" % (v % 2))) for v in r]),
        ("count-bigram-int", at_middle([(v % 3, ("w%d" % (v % 4), "x")) for v in r], (1, ("w1", 2)))),
        ("text-bigram", [("k%d" % (v % 3), ("a", "b%d" % (v % 3))[:1 + v % 2]) for v in r]),
        # Texts around the eleven bytes a prefix holds whole, with repeats.
        ("dup-long", ["abcdefghijk" + "l" * (v % 3) + "%d" % (v % 2) * (v % 4 // 2) for v in r]),
        ("nul-lengths", ["a" + "\x00" * (v % 13) for v in r]),
        # Kinds the fast orders leave to the operators.
        ("nan", [float("nan") if v % 5 == 0 else v / 4 for v in r]),
        ("floats", [(v % 7) / 4 - 0.5 for v in r] + [-0.0, 0.0, -0.0]),
        ("floats-nan-last", [v / 8 - 3 for v in r] + [float("nan")]),
        ("bool-int-pairs", [((v % 2 == 0) if v % 3 else v % 2, v % 4) for v in r]),
        ("bool-pairs", [(v % 2 == 0, "b%d" % (v % 3)) if v % 5 else (v % 2, "b%d" % (v % 3)) for v in r]),
        ("small-int-edge", [(1 << 30) * (1 if v % 2 else -1) + v % 3 - 1 for v in r]),
        ("small-int-edge-pairs", [("e", (1 << 30) * (1 if v % 2 else -1) + v % 3 - 1) for v in r]),
        ("neg-ints", [v % 37 - 18 for v in r]),
    ]
    if n == 400:
        # Small ints counted value by value (spans of 4096 values and one
        # more), and in buckets by their top bits (1100 of them, and 3000).
        spread = [(v * 7) % 4096 - 2000 for v in lcg_list(1100, seed, 1 << 20)]
        out += [("span-4096", [-2000, 2095] + spread), ("span-4097", [-2000, 2096] + spread),
                ("span-wide", [-(1 << 30), (1 << 30) - 1] + spread),
                ("span-8192", lcg_list(3000, seed, 8192))]
    return out

KEYS = [
    ("none", None),
    ("mod", lambda v: v % 5 if isinstance(v, int) else 0),
    ("first", lambda v: v[0] if isinstance(v, tuple) else str(v)[:1]),
    ("ident", lambda v: v),
]
'''

# The model of the specified algorithm, run on CPython.
MODEL = r'''
def model_sort(items, key, reverse):
    expected = not reverse
    def k(i):
        if i < 0 or i >= len(items):
            raise IndexError("index out of range")
        x = items[i]
        return x if key is None else key(x)
    def less(a, b):
        return (a < b) is expected
    def qs(lo, hi):
        while hi - lo >= 2:
            v = k(hi)
            h, t = lo, hi
            while True:
                h += 1
                while h < t and less(k(h), v):
                    h += 1
                t -= 1
                while h < t and less(v, k(t)):
                    t -= 1
                if h >= t:
                    break
                items[h], items[t] = items[t], items[h]
            items[h], items[hi] = items[hi], items[h]
            if t - lo < hi - h:
                qs(lo, t)
                lo = h
            else:
                qs(h, hi)
                hi = t
    if len(items) > 1:
        qs(-1, len(items) - 1)
'''

# The driver: every shape, key and direction through list.sort (or the model),
# and sorted(); then keys and comparisons that raise part-way.
DRIVER = r'''
def logged(key, log):
    if key is None:
        return None
    def k(x):
        log.append(x)
        return key(x)
    return k

class Boom(Exception):
    pass

def raising(key, after, log):
    def k(x):
        if len(log) >= after:
            raise Boom()
        log.append(x)
        return key(x)
    return k

def run(sorter):
    for n in (9, 70, 400):
        for name, items in shapes(n, n):
            for kname, key in KEYS:
                if kname != "none" and n == 400 and name not in ("random-dup", "tuples"):
                    continue
                for rev in (False, True):
                    a = list(items)
                    log = []
                    try:
                        sorter(a, key, rev, log)
                        res = "ok"
                    except TypeError:
                        res = "TypeError"
                    print(n, name, kname, rev, res, repr(a), repr(log) if kname != "none" else "", repr(LOG))
                    del LOG[:]
    for name, items in shapes(71, 3):
        for after in (0, 5, 100):
            a = list(items)
            log = []
            try:
                sorter(a, (lambda v: str(v)), False, log, after)
                res = "ok"
            except Boom:
                res = "Boom"
            print("raise", name, after, res, repr(a), repr(log))
    mixed = [3, "a", 1, 2.5, "b", 7, (1,), 0]
    for rev in (False, True):
        a = list(mixed)
        try:
            sorter(a, None, rev, [])
            res = "ok"
        except TypeError:
            res = "TypeError"
        print("mixed", rev, res, repr(a))
'''

# Key functions passed as they are, whose calls no program can count: the
# arrangement (equal keys included) and the state a key that raises part-way
# leaves must still be those of calling the key at every comparison. Items
# that are lists, shared objects and items too short for the key come in.
PURE = r'''
def unpack_key(v):
    a, b = v
    return (b % 5, a)

PURE_KEYS = [
    ("neg-count", lambda v: (-v[1], v[0])),
    ("first", lambda v: v[0]),
    ("second", lambda v: v[1]),
    ("arith", lambda v: (v[1] % 3 + 1, -v[1] // 4, not v[0])),
    ("unpack", unpack_key),
    # Builtins and str methods called with plain arguments.
    ("len-first", lambda v: (len(v), v[0])),
    ("len", len),
    ("str-methods", lambda v: str(v[0]).upper().count("W") + len(str(v[-1]).strip("0"))),
    ("min-max", lambda v: (max(str(v[0])), min(str(v[1]), "3"), abs(len(v) - 2))),
    ("int-of-text", lambda v: int(str(v[1])[0])),
    ("zero-div", lambda v: (1000 // (len(str(v[1])) % 3), v[0])),
    ("str.lower", str.lower),
    ("neg", lambda v: -v[1]),
    ("text-neg", lambda v: (v[0], -v[1])),
    ("neg-bigram", lambda v: (-v[1], (v[0], v[0]))),
    ("bigram", lambda v: (v[0], v[0])),
    ("text-or-empty", lambda v: (v[0],) * (v[1] % 2)),
    ("half", lambda v: v[1] / 2 - 1),
]

def pure_lists(n, seed):
    r = lcg_list(n, seed, 10 * n)
    words = ["w%d" % (v % 17) for v in r]
    pairs = [(w, v % 9) for w, v in zip(words, r)]
    shared = [pairs[v % 5] for v in r]
    short = list(pairs)
    short[n // 2] = ("lone",)
    return [
        ("pairs", pairs),
        ("num-kinds", [(w, (v % 5) * BIG - v if v % 3 else v / 8) for w, v in zip(words, r)]),
        ("shared", shared),
        ("with-lists", [p if v % 4 else list(p) for p, v in zip(pairs, r)]),
        ("short", short),
        ("nested", [((w, v % 3), v % 4) for w, v in zip(words, r)]),
        # No two keys equal for most keys: one arrangement, whatever the method.
        ("distinct", [("w%d" % i, (i * 7919 + seed) % 1009) for i in range(n)]),
        ("texts", ["W%d" % ((i * 7919 + seed) % 1009) if i % 3 else "w%d" % i for i in range(n)]),
    ]

def run_pure(sort_fn):
    for n in (9, 70, 400):
        for name, items in pure_lists(n, n + 1):
            for kname, key in PURE_KEYS:
                for rev in (False, True):
                    a = list(items)
                    try:
                        sort_fn(a, key, rev)
                        res = "ok"
                    except (IndexError, TypeError, ValueError, ZeroDivisionError) as e:
                        res = type(e).__name__
                    print("pure", n, name, kname, rev, res, repr(a))
    # A global that stands in front of a builtin the key calls: every call counts.
    calls = []
    g = globals()
    g["abs"] = lambda x: calls.append(x) or x % 3
    try:
        for name, items in pure_lists(70, 9):
            a = list(items)
            sort_fn(a, lambda v: (abs(len(v)), v[0]), False)
            print("shadowed", name, repr(calls), repr(a))
            del calls[:]
    finally:
        del g["abs"]
'''

FERRO_MAIN = r'''
def ferro_sort(a, key, rev, log, after=None):
    k = raising(key, after, log) if after is not None else logged(key, log)
    if len(a) % 2:
        a.sort(key=k, reverse=rev)
    else:
        a[:] = sorted(a, key=k, reverse=rev)
run(ferro_sort)

def ferro_pure(a, key, rev):
    if len(a) % 2:
        a.sort(key=key, reverse=rev)
    else:
        a[:] = sorted(a, key=key, reverse=rev)
run_pure(ferro_pure)
'''

MODEL_MAIN = r'''
def model_pure(a, key, rev):
    if len(a) % 2:
        model_sort(a, key, rev)
    else:
        # sorted() sorts a copy: a raise leaves the caller's list as it was.
        b = list(a)
        model_sort(b, key, rev)
        a[:] = b

def model(a, key, rev, log, after=None):
    model_pure(a, raising(key, after, log) if after is not None else logged(key, log), rev)
run(model)
run_pure(model_pure)
'''


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pyrun", required=True)
    a = ap.parse_args()
    got = run_program(a.pyrun, CASES + DRIVER + PURE + FERRO_MAIN, LARGE_HEAP_ARGS)
    import io, contextlib
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        exec(CASES + MODEL + DRIVER + PURE + MODEL_MAIN, {"__name__": "model"})
    want = buf.getvalue().splitlines()
    failures = []
    if len(got) != len(want):
        failures.append("%d lines printed, the model printed %d" % (len(got), len(want)))
    for g, w in zip(got, want):
        if g != w:
            failures.append("pyrun: %s\n     model: %s" % (g[:400], w[:400]))
    return report("sort", failures)


if __name__ == "__main__":
    sys.exit(main())
