# math: the constants, domain and range errors, NaN and infinity handling, the
# exact results of frexp, modf, ldexp, copysign and the rounding functions, and
# argument conversion errors.
import math

inf = float("inf")
nan = float("nan")


def attempt(label, f, *args):
    try:
        r = f(*args)
        print(label, "->", r)
    except Exception as e:
        print(label, "->", type(e).__name__, e.args)


print(math.e, math.pi, math.e == 2.7182819843292236, math.pi == 3.1415925025939941)
print(math.radians(180) == math.pi, math.degrees(1), math.radians(1))

CASES = (
    ("sqrt(-1)", math.sqrt, (-1,)),
    ("sqrt(-0.0)", math.sqrt, (-0.0,)),
    ("sqrt(nan)", math.sqrt, (nan,)),
    ("sqrt(inf)", math.sqrt, (inf,)),
    ("sqrt(-inf)", math.sqrt, (-inf,)),
    ("sqrt(4)", math.sqrt, (4,)),
    ("exp(1000)", math.exp, (1000,)),
    ("exp(inf)", math.exp, (inf,)),
    ("exp(-inf)", math.exp, (-inf,)),
    ("exp(nan)", math.exp, (nan,)),
    ("cos(inf)", math.cos, (inf,)),
    ("sin(-inf)", math.sin, (-inf,)),
    ("fmod(inf, 1)", math.fmod, (inf, 1)),
    ("fmod(1, 0)", math.fmod, (1, 0)),
    ("fmod(7, 3)", math.fmod, (7, 3)),
    ("fmod(-7, 3)", math.fmod, (-7, 3)),
    ("pow(2, nan)", math.pow, (2, nan)),
    ("pow(0, -1)", math.pow, (0, -1)),
    ("pow(10, 100)", math.pow, (10, 100)),
    ("pow(inf, 2)", math.pow, (inf, 2)),
    ("pow(-8, 1/3)", math.pow, (-8, 1 / 3)),
    ("pow(2, 10)", math.pow, (2, 10)),
    ("acos(2)", math.acos, (2,)),
    ("asin(-1.5)", math.asin, (-1.5,)),
    ("atan(inf)", math.atan, (inf,)),
    ("atan2(0, -1)", math.atan2, (0, -1)),
    ("atan2(inf, inf)", math.atan2, (inf, inf)),
    ("fabs(nan)", math.fabs, (nan,)),
    ("fabs(-inf)", math.fabs, (-inf,)),
    ("fabs(-0.0)", math.fabs, (-0.0,)),
    ("copysign(inf, -1)", math.copysign, (inf, -1)),
    ("copysign(1, -0.0)", math.copysign, (1, -0.0)),
    ("copysign(nan, 1)", math.copysign, (nan, 1)),
    ("log(0)", math.log, (0,)),
    ("log(-1)", math.log, (-1,)),
    ("log(2, 0)", math.log, (2, 0)),
    ("log(2, -3)", math.log, (2, -3)),
    ("log(2, 1)", math.log, (2, 1)),
    ("log(-1, 1)", math.log, (-1, 1)),
    ("log(nan)", math.log, (nan,)),
    ("log(inf)", math.log, (inf,)),
    ("log(1)", math.log, (1,)),
    ("log(8, 2)", math.log, (8, 2)),
    ("log(2, nan)", math.log, (2, nan)),
    ("ceil(inf)", math.ceil, (inf,)),
    ("ceil(-inf)", math.ceil, (-inf,)),
    ("floor(nan)", math.floor, (nan,)),
    ("trunc(nan)", math.trunc, (nan,)),
    ("floor(-0.5)", math.floor, (-0.5,)),
    ("trunc(-2.7)", math.trunc, (-2.7,)),
    ("ceil(2.1)", math.ceil, (2.1,)),
    # The int converts straight to the single nearest 1e20; the float literal
    # is a float word, whose two lowest mantissa bits are folded.
    ("ceil(10**20)", math.ceil, (10 ** 20,)),
    ("ceil(1e20)", math.ceil, (1e20,)),
    ("floor(-3e9)", math.floor, (-3e9,)),
    ("trunc(2**30)", math.trunc, (2.0 ** 30,)),
    ("frexp(8)", math.frexp, (8,)),
    ("frexp(0)", math.frexp, (0,)),
    ("frexp(-0.75)", math.frexp, (-0.75,)),
    ("modf(-2.5)", math.modf, (-2.5,)),
    ("modf(3)", math.modf, (3,)),
    ("ldexp(1.5, 2)", math.ldexp, (1.5, 2)),
    ("ldexp(1, 1000)", math.ldexp, (1, 1000)),
    ("ldexp(1, -1000)", math.ldexp, (1, -1000)),
    ("ldexp(1, 2**40)", math.ldexp, (1, 2 ** 40)),
    ("ldexp(a, b)", math.ldexp, ("a", "b")),
    ("ldexp(1, 2.0)", math.ldexp, (1, 2.0)),
    ("ldexp(True, True)", math.ldexp, (True, True)),
    ("isinf(-inf)", math.isinf, (-inf,)),
    ("isinf(nan)", math.isinf, (nan,)),
    ("isinf(3.4e38)", math.isinf, (3.4e38,)),
    ("isfinite(nan)", math.isfinite, (nan,)),
    ("isfinite(-inf)", math.isfinite, (-inf,)),
    ("isfinite(1)", math.isfinite, (1,)),
    ("isnan(5)", math.isnan, (5,)),
    ("isnan(nan)", math.isnan, (nan,)),
    ("sqrt(2**200)", math.sqrt, (2 ** 200,)),
    ("sqrt(str)", math.sqrt, ("4",)),
    ("sin(None)", math.sin, (None,)),
    ("pow(1, [])", math.pow, (1, [])),
)
for label, f, args in CASES:
    attempt(label, f, *args)

attempt("log()", math.log)
attempt("log(1, 2, 3)", math.log, 1, 2, 3)
try:
    math.sqrt(x=4)
except TypeError as e:
    print("keyword", type(e).__name__)
