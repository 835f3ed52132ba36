# A recursive-descent parser and evaluator of arithmetic expressions: tokenizer,
# one method per precedence level, variables, and expressions nested 100 deep.
import sys

if hasattr(sys, "setrecursionlimit"):
    sys.setrecursionlimit(10000)


def tokenize(text):
    toks = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == " ":
            i += 1
        elif c.isdigit():
            j = i
            while j < n and text[j].isdigit():
                j += 1
            toks.append(("num", int(text[i:j])))
            i = j
        elif c.isalpha():
            j = i
            while j < n and text[j].isalpha():
                j += 1
            toks.append(("name", text[i:j]))
            i = j
        elif c == "*" and text[i + 1 : i + 2] == "*":
            toks.append(("op", "**"))
            i += 2
        else:
            toks.append(("op", c))
            i += 1
    toks.append(("end", None))
    return toks


class Parser:
    def __init__(self, toks, env):
        self.toks = toks
        self.pos = 0
        self.env = env

    def peek(self):
        return self.toks[self.pos]

    def take(self, want):
        kind, val = self.toks[self.pos]
        if val != want:
            raise SyntaxError("expected %s at %d" % (want, self.pos))
        self.pos += 1

    def expr(self):
        v = self.term()
        while True:
            kind, op = self.peek()
            if op == "+":
                self.pos += 1
                v = v + self.term()
            elif op == "-":
                self.pos += 1
                v = v - self.term()
            else:
                return v

    def term(self):
        v = self.unary()
        while True:
            kind, op = self.peek()
            if op == "*":
                self.pos += 1
                v = v * self.unary()
            elif op == "%":
                self.pos += 1
                d = self.unary()
                v = v % d if d else v
            elif op == "/":
                self.pos += 1
                d = self.unary()
                v = v // d if d else v
            else:
                return v

    def unary(self):
        kind, op = self.peek()
        if op == "-":
            self.pos += 1
            return -self.unary()
        return self.power()

    def power(self):
        v = self.atom()
        kind, op = self.peek()
        if op == "**":
            self.pos += 1
            return v ** (self.unary() % 4)
        return v

    def atom(self):
        kind, val = self.peek()
        self.pos += 1
        if kind == "num":
            return val
        if kind == "name":
            return self.env[val]
        if val == "(":
            v = self.expr()
            self.take(")")
            return v
        raise SyntaxError("unexpected %r" % (val,))


def gen_expr(seed, depth):
    # A linear congruential generator picks operators, operands and nesting.
    parts = []
    s = seed
    for d in range(depth):
        s = (s * 1103515245 + 12345) & 0x7FFFFFFF
        a = s % 97 + 1
        op = "+-*%"[(s >> 8) % 4]
        name = "xyz"[(s >> 12) % 3]
        parts.append("(%d %s %s %s " % (a, op, name, "-" if s & 0x10000 else "+"))
    s = (s * 1103515245 + 12345) & 0x7FFFFFFF
    text = "".join(parts) + str(s % 50) + " ** 2" + ")" * depth
    return text


def evaluate(text, env):
    p = Parser(tokenize(text), env)
    v = p.expr()
    p.take(None)
    return v


def main():
    env = {"x": 3, "y": 7, "z": 11}
    total = 0
    deep = gen_expr(7, 100)
    for i in range(300):
        env["x"] = i
        total += evaluate(deep, env) % 1000003
    for seed in range(5000):
        text = gen_expr(seed, seed % 12 + 1)
        total += evaluate(text, env) % 1000003
    try:
        evaluate("(1 + 2", env)
    except SyntaxError as e:
        total += 1
    return total

print([main() for _ in range(4)])
