# format_exception and print_exception to a stream: the forms of the
# arguments, limits, chaining, and the exception left as it was.
import io
import traceback


def inner():
    raise ValueError("deep")


def middle():
    inner()


def outer():
    middle()


try:
    outer()
except ValueError as err:
    e = err

text = traceback.format_exception(e)
print(type(text).__name__, len(text))
print(text[0], end="")
s = io.StringIO()
print("print_exception to a stream returns", traceback.print_exception(e, file=s))
print("same text", s.getvalue() == text[0])
print("three-argument form", traceback.format_exception(type(e), e, e.__traceback__) == text,
      traceback.format_exception(None, e, e.__traceback__) == text)

for limit in (None, 0, 1, -1, 2, 5, -5, True):
    body = traceback.format_exception(e, limit=limit)[0]
    print("limit", limit, [l.strip() for l in body.splitlines() if l.startswith("  File")])
for limit in (0, 1):
    print("3-arg limit", limit, repr(traceback.format_exception(e, e, "any" if limit == 0 else e.__traceback__,
                                                             limit=limit)[0][:40]))
print("no traceback block:", repr(traceback.format_exception(e, e, None)[0]))

try:
    raise KeyError("other")
except KeyError as err:
    other = err
print("foreign traceback:", traceback.format_exception(e, e, other.__traceback__)[0].count("File"))
print("own traceback back", e.__traceback__ is not other.__traceback__,
      traceback.format_exception(e)[0] == text[0])

try:
    try:
        1 / 0
    except ZeroDivisionError:
        raise RuntimeError("while handling")
except RuntimeError as err:
    chained = err
full = traceback.format_exception(chained)[0]
print("chained", "ZeroDivisionError" in full, "During handling of the above exception" in full)
plain = traceback.format_exception(chained, chain=False)[0]
print("chain=False", "ZeroDivisionError" in plain, type(chained.__context__).__name__)


class MyError(Exception):
    pass


try:
    raise MyError("user")
except MyError as err:
    print(traceback.format_exception(err)[0].splitlines()[-1])


def attempt(what, f):
    try:
        r = f()
        print(what, "->", r)
    except Exception as x:
        print(what, type(x).__name__, x.args)


attempt("no argument", lambda: traceback.print_exception())
attempt("exc by keyword", lambda: traceback.print_exception(exc=e))
attempt("value only", lambda: traceback.print_exception(e, e))
attempt("tb only", lambda: traceback.print_exception(e, tb=e.__traceback__))
attempt("explicit None value", lambda: traceback.print_exception(e, None, None))
attempt("class", lambda: traceback.format_exception(ValueError))
attempt("format with file", lambda: traceback.format_exception(e, file=s))
attempt("format file by position", lambda: traceback.format_exception(e, None, None, None, s))
attempt("format 5 with file", lambda: traceback.format_exception(5, file=s))
attempt("format file None", lambda: len(traceback.format_exception(e, file=None)))
attempt("file 42", lambda: traceback.print_exception(e, file=42))
attempt("limit str", lambda: traceback.format_exception(e, limit="1"))
ctx_before = (chained.__traceback__, chained.__context__, chained.__cause__)
attempt("tb str", lambda: traceback.print_exception(chained, chained, "x", chain=False))
print("fields kept", ctx_before == (chained.__traceback__, chained.__context__, chained.__cause__))
attempt("seven positional", lambda: traceback.format_exception(e, e, None, None, None, True, 1))
