"""Reads a board's trace (--trace=FILE, Value Change Dump) back: each net's
values with their simulated times in nanoseconds."""


class Trace:
    def __init__(self, path):
        self.timescale = None
        self.names = {}      # identifier code -> net name
        self.changes = {}    # net name -> [(t_ns, value)], value '0', '1', 'z' or 'x'
        with open(path) as f:
            tokens = f.read().split()
        t = 0
        i = 0
        while i < len(tokens):
            tok = tokens[i]
            if tok == "$timescale":
                j = tokens.index("$end", i)
                self.timescale = " ".join(tokens[i + 1:j])
                i = j
            elif tok == "$var":
                # $var wire 1 <code> <name> $end
                code, name = tokens[i + 3], tokens[i + 4]
                self.names[code] = name
                self.changes[name] = []
                i = tokens.index("$end", i)
            elif tok in ("$version", "$date", "$comment", "$scope", "$upscope", "$enddefinitions"):
                i = tokens.index("$end", i)
            elif tok.startswith("#"):
                t = int(tok[1:])
            elif tok[0] in "01xzXZ" and tok[1:] in self.names:
                self.changes[self.names[tok[1:]]].append((t, tok[0].lower()))
            i += 1

    def nets(self):
        return list(self.changes)

    def value_at(self, net, t_ns):
        """The net's value at [t_ns] (the last change at or before it)."""
        v = None
        for t, value in self.changes[net]:
            if t > t_ns:
                break
            v = value
        return v

    def edges(self, net):
        """[(t_ns, new level)] for every change between the levels 0 and 1."""
        out, last = [], None
        for t, value in self.changes[net]:
            if value in "01":
                if last is not None and value != last:
                    out.append((t, int(value)))
                last = value
        return out
