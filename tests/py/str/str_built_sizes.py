# Formatting results are built in a small buffer first and moved to the heap
# when they outgrow it: results of every size around that boundary, pieces
# written before and after the move, non-ASCII text and bytes patterns, and
# results that are already interned, through format, % and str().
for n in (0, 1, 5, 100, 118, 119, 120, 121, 127, 128, 129, 255, 256, 600):
    t = "\u00e9" * (n // 4) + "x" * (n - 2 * (n // 4))
    outs = ["{}|{:>5}|{}".format(t, n, t[:3]), "%s|%5d|%s" % (t, n, t[-3:]), "{0}{0}".format(t),
            str([t]), "%-130s!" % ("x" * (n % 7)), b"%s|%d" % (t.encode(), n), "<{:^{w}}>".format(n, w=n % 300)]
    print(n, [len(o) for o in outs], [o[-8:] for o in outs], outs[0] == t + "|" + "%5d" % n + "|" + t[:3])
print("{}".format("print") == "print", "%s" % "len" == "len", str(12345), str(-7), str(3.5), str(None), str(b"x" * 130)[-6:])
print("{}{}".format("a" * 100, "b" * 100)[95:105], ("%s" * 50) % tuple(range(50)))
