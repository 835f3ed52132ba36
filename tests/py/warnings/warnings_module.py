# warn's line, the actions of simplefilter, and the argument errors.
import warnings


class MyWarning(Warning):
    pass


def attempt(what, f):
    try:
        print(what, "->", f())
    except Exception as e:
        print(what, type(e).__name__, e.args)


attempt("default", lambda: warnings.warn("x"))
attempt("twice", lambda: warnings.warn("x"))
attempt("future", lambda: warnings.warn("soon", FutureWarning))
attempt("user class", lambda: warnings.warn("mine", category=MyWarning))
attempt("bytes message", lambda: warnings.warn(b"raw"))
attempt("int message", lambda: warnings.warn(5))
for cat in (Exception, ValueError, Warning("w"), 5):
    attempt("category %r" % (cat,), lambda: warnings.warn("x", cat))
attempt("message by keyword", lambda: warnings.warn(message="x"))
attempt("three positional", lambda: warnings.warn("x", Warning, 1))
attempt("bad keyword", lambda: warnings.warn("x", stacklevel=2))

for action in ("default", "once", "module", "ERROR", 5):
    attempt("simplefilter %r" % (action,), lambda: warnings.simplefilter(action))
attempt("still printing", lambda: warnings.warn("after refused filters"))

warnings.simplefilter(b"ignore")
attempt("ignored", lambda: warnings.warn("hidden"))
warnings.simplefilter("error")
try:
    warnings.warn("raised")
except Exception as e:
    print("caught", type(e).__name__, e.args, isinstance(e, Warning))
try:
    warnings.warn("raised", FutureWarning)
except FutureWarning as e:
    print("caught", type(e).__name__, e.args)
warnings.simplefilter("always")
attempt("always", lambda: warnings.warn("shown"))
attempt("simplefilter two", lambda: warnings.simplefilter("error", 1))
