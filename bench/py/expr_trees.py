# A recursive-descent expression parser and evaluator: source text to trees
# of tuples, evaluation, printing the tree back as text and parsing it again.
def tokenize(s):
    toks = []
    i = 0
    n = len(s)
    while i < n:
        c = s[i]
        if c == " ":
            i += 1
        elif c.isdigit():
            j = i
            while j < n and s[j].isdigit():
                j += 1
            toks.append(("num", int(s[i:j])))
            i = j
        elif c.isalpha():
            j = i
            while j < n and (s[j].isalpha() or s[j].isdigit()):
                j += 1
            toks.append(("name", s[i:j]))
            i = j
        else:
            toks.append(("op", c))
            i += 1
    toks.append(("end", None))
    return toks

class Parser:
    def __init__(self, text):
        self.toks = tokenize(text)
        self.pos = 0

    def peek(self):
        return self.toks[self.pos]

    def take(self):
        t = self.toks[self.pos]
        self.pos += 1
        return t

    def expr(self):
        left = self.term()
        while self.peek() in (("op", "+"), ("op", "-")):
            op = self.take()[1]
            left = (op, left, self.term())
        return left

    def term(self):
        left = self.unary()
        while self.peek() in (("op", "*"), ("op", "/"), ("op", "%")):
            op = self.take()[1]
            left = (op, left, self.unary())
        return left

    def unary(self):
        if self.peek() == ("op", "-"):
            self.take()
            return ("neg", self.unary())
        return self.atom()

    def atom(self):
        kind, val = self.take()
        if kind == "num":
            return ("num", val)
        if kind == "name":
            if self.peek() == ("op", "("):
                self.take()
                args = [self.expr()]
                while self.peek() == ("op", ","):
                    self.take()
                    args.append(self.expr())
                self.take()
                return ("call", val, tuple(args))
            return ("var", val)
        if (kind, val) == ("op", "("):
            e = self.expr()
            if self.take() != ("op", ")"):
                raise SyntaxError("expected )")
            return e
        raise SyntaxError("unexpected " + str(val))

FUNCS = {"max": max, "min": min, "abs": lambda a: abs(a), "sq": lambda a: a * a}

def evaluate(t, env):
    k = t[0]
    if k == "num":
        return t[1]
    if k == "var":
        return env[t[1]]
    if k == "neg":
        return -evaluate(t[1], env)
    if k == "call":
        return FUNCS[t[1]](*[evaluate(a, env) for a in t[2]])
    a = evaluate(t[1], env)
    b = evaluate(t[2], env)
    if k == "+":
        return a + b
    if k == "-":
        return a - b
    if k == "*":
        return a * b
    if b == 0:
        return 0
    return a // b if k == "/" else a % b

def show(t):
    k = t[0]
    if k == "num":
        return str(t[1])
    if k == "var":
        return t[1]
    if k == "neg":
        return "-(" + show(t[1]) + ")"
    if k == "call":
        return t[1] + "(" + ", ".join(show(a) for a in t[2]) + ")"
    return "(" + show(t[1]) + " " + k + " " + show(t[2]) + ")"

def gen_expr(x, depth):
    x = (x * 1103515245 + 12345) & 0x7FFFFFFF
    if depth == 0 or x % 7 == 0:
        r = x % 4
        if r == 0:
            return str(x % 1000), x
        return "abcxy"[x % 5], x
    r = x % 9
    if r < 5:
        a, x = gen_expr(x, depth - 1)
        b, x = gen_expr(x, depth - 1)
        return a + " " + "+-*/%"[r] + " " + b, x
    if r == 5:
        a, x = gen_expr(x, depth - 1)
        return "-" + a, x
    if r == 6:
        a, x = gen_expr(x, depth - 1)
        b, x = gen_expr(x, depth - 1)
        return ("max(" if x & 1 else "min(") + a + ", " + b + ")", x
    a, x = gen_expr(x, depth - 1)
    return "(" + a + ")", x

env = {"a": 3, "b": -7, "c": 11, "x": 5, "y": 2}
total = 0
chars = 0
seed = 99
for i in range(13500):
    src, seed = gen_expr(seed, 7)
    tree = Parser(src).expr()
    v = evaluate(tree, env)
    text = show(tree)
    again = Parser(text).expr()
    if again != tree:
        print("mismatch", src)
    total += v
    chars += len(text)
print(total, chars, show(tree)[:60])
