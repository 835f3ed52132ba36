# A small JSON-like recursive-descent parser and serialiser over generated text.
class Parser:
    def __init__(self, text):
        self.s = text
        self.i = 0

    def ws(self):
        s = self.s
        i = self.i
        while i < len(s) and s[i] in " \n\t":
            i += 1
        self.i = i

    def value(self):
        self.ws()
        c = self.s[self.i]
        if c == "{":
            return self.obj()
        if c == "[":
            return self.arr()
        if c == '"':
            return self.string()
        if c == "t" and self.s.startswith("true", self.i):
            self.i += 4
            return True
        if c == "f" and self.s.startswith("false", self.i):
            self.i += 5
            return False
        if c == "n" and self.s.startswith("null", self.i):
            self.i += 4
            return None
        return self.number()

    def obj(self):
        self.i += 1
        out = {}
        self.ws()
        if self.s[self.i] == "}":
            self.i += 1
            return out
        while True:
            self.ws()
            k = self.string()
            self.ws()
            if self.s[self.i] != ":":
                raise ValueError("expected ':' at %d" % self.i)
            self.i += 1
            out[k] = self.value()
            self.ws()
            c = self.s[self.i]
            self.i += 1
            if c == "}":
                return out
            if c != ",":
                raise ValueError("expected ',' at %d" % self.i)

    def arr(self):
        self.i += 1
        out = []
        self.ws()
        if self.s[self.i] == "]":
            self.i += 1
            return out
        while True:
            out.append(self.value())
            self.ws()
            c = self.s[self.i]
            self.i += 1
            if c == "]":
                return out
            if c != ",":
                raise ValueError("expected ',' at %d" % self.i)

    def string(self):
        end = self.s.index('"', self.i + 1)
        r = self.s[self.i + 1:end]
        self.i = end + 1
        return r

    def number(self):
        j = self.i
        s = self.s
        if s[j] == "-":
            j += 1
        while j < len(s) and s[j] in "0123456789":
            j += 1
        r = int(s[self.i:j])
        self.i = j
        return r


def dump(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if v is None:
        return "null"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, str):
        return '"' + v + '"'
    if isinstance(v, list):
        return "[" + ", ".join(dump(x) for x in v) + "]"
    return "{" + ", ".join('"%s": %s' % (k, dump(v[k])) for k in sorted(v)) + "}"


def make(depth, seed):
    if depth == 0:
        m = seed % 5
        if m == 0:
            return seed * 37 - 500
        if m == 1:
            return "s%d" % seed
        if m == 2:
            return seed % 2 == 0
        if m == 3:
            return None
        return [seed, -seed]
    if seed % 2:
        return [make(depth - 1, seed * 3 + k) for k in range(4)]
    return {"key%d" % k: make(depth - 1, seed * 5 + k) for k in range(4)}


def walk(v):
    if isinstance(v, list):
        return 1 + sum(walk(x) for x in v)
    if isinstance(v, dict):
        return 1 + sum(walk(v[k]) for k in v)
    return 1

doc = dump(make(6, 2))
total = 0
for rnd in range(100):
    tree = Parser(doc).value()
    again = dump(tree)
    total += walk(tree) + (again == doc)
print(len(doc), total, doc[:60])
