# Repetition of lists, tuples, str and bytes (and bytearray) whose result size
# leaves the machine word is refused with OverflowError before anything is
# allocated; a size that fits but exceeds the heap gives MemoryError.
CASES = [
    ("list", lambda: [1, 2, 3] * 0x7FFFFFFF),
    ("tuple", lambda: (1, 2) * 0x40000000),
    ("str", lambda: "abc" * 0x2AAAAAAB),
    ("bytes", lambda: b"ab" * 0x40000000),
    ("bytearray", lambda: bytearray(b"ab") * 0x40000000),
    ("str reflected", lambda: 0x40000000 * "ab"),
    ("list fits the word, not the heap", lambda: [0] * 0x10000000),
    ("str fits the word, not the heap", lambda: "x" * 0x10000000),
    ("repeat by zero", lambda: len([1, 2] * 0 + [3] * -5)),
]

for name, f in CASES:
    try:
        r = f()
        print(name, "ok", r)
    except (OverflowError, MemoryError) as e:
        print(name, type(e).__name__, e)

l = [1, 2]
try:
    l *= 0x7FFFFFFF
except OverflowError as e:
    print("list *=", type(e).__name__, e, l)
