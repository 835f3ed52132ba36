# compile_command: None while the REPL would ask for another line, else the
# code of compile(source, filename, symbol).
from codeop import compile_command

cases = [
    "x = 1",
    "if x:",
    "if x:\n    y = 2",
    "if x:\n    y = 2\n",
    "(1,\n2",
    "[1, 2]",
    "'''doc",
    "'''doc'''",
    "x = 1 + \\",
    "@decorator",
    "format(1)",
    "if(x): pass",
    "while True: pass",
    "forx = 3",
    "async def f():",
    "'a\\''",
    ")",
    "'abc",
    "{'a': (1,",
    "",
]
for src in cases:
    try:
        r = compile_command(src)
        print(repr(src), "None" if r is None else type(r).__name__)
    except SyntaxError as e:
        print(repr(src), "SyntaxError")

ns = {}
exec(compile_command("x = 1"), ns)
print("x bound", ns["x"])
print("eval", eval(compile_command("1 + 1", "<in>", "eval")))

def attempt(what, f):
    try:
        r = f()
        print(what, "->", None if r is None else type(r).__name__)
    except Exception as e:
        print(what, type(e).__name__, e.args)

attempt("bytes", lambda: compile_command(b"x = 1"))
attempt("source by keyword", lambda: compile_command(source="x = 1"))
attempt("bad mode complete", lambda: compile_command("x = 1", "f", "bogus"))
attempt("bad mode incomplete", lambda: compile_command("if x:", "f", "bogus"))
attempt("int filename", lambda: compile_command("x = 1", 5))
attempt("four positional", lambda: compile_command("x", "f", "exec", 1))
attempt("bad keyword", lambda: compile_command("x", flags=0))
