# zivo.scipy.optimize: bisect, newton and fmin on functions with known roots
# and minima, with the number of evaluations each makes (tolerances and
# iteration limits), and the refusals in their order.
from zivo.scipy import optimize


def attempt(f, *args, **kw):
    try:
        print(f(*args, **kw))
    except Exception as e:
        print(type(e).__name__, e)


class Counted:
    """A function that records the points it is called at."""

    def __init__(self, f):
        self.f = f
        self.points = []

    def __call__(self, x):
        self.points.append(x)
        return self.f(x)


print(list(k for k in dir(optimize) if not k.startswith("_")), optimize.__name__)

# bisect: 22 halvings of [0, 1] reach a half-step below the default 2.4e-7.
f = Counted(lambda x: x * x - 0.5)
r = optimize.bisect(f, 0, 1)
print(abs(r - 0.70710677) < 3e-7, len(f.points), type(r).__name__)
print(optimize.bisect(lambda x: x * x - 0.5, 1, 0) == r)
f = Counted(lambda x: x - 0.3)
print(optimize.bisect(f, 0, 1, maxiter=5) * 32, len(f.points))
f = Counted(lambda x: x - 0.3)
print(optimize.bisect(f, 0, 1, xtol=0, maxiter=30), len(f.points))
f = Counted(lambda x: x - 0.3)
print(optimize.bisect(f, 0, 1, xtol=1e-3), len(f.points))
print(optimize.bisect(lambda x: x, 0, 1), optimize.bisect(lambda x: x - 1, 0, 1))
print(optimize.bisect(lambda x: float("nan"), 0, 1))
f = Counted(lambda x: x + 1)
attempt(optimize.bisect, f, 0, 1)
print(len(f.points))
attempt(optimize.bisect, lambda x: x, -1, 1, maxiter=0)
attempt(optimize.bisect, lambda x: x, -1, 1, maxiter=-3)
attempt(optimize.bisect, 3, "x", 1)
for fun in ([1], None, optimize):
    attempt(optimize.bisect, fun, 0, 1)
attempt(optimize.bisect, lambda x: x, "a", 1)
attempt(optimize.bisect, lambda x: x, 0, 1, 1e-3)
attempt(optimize.bisect, lambda x: x, 0)
attempt(optimize.bisect, lambda x: x, 0, 1, tol=1)
attempt(optimize.bisect, lambda x: x, 0, 1, maxiter=2.5)
attempt(optimize.bisect, lambda x: None, 0, 1)
attempt(optimize.bisect, object(), 0, 1)
attempt(optimize.bisect, lambda x: 1 / (x - 0.5), 0, 0.5)
# Any callable type serves: a class acts as a function.
print(abs(optimize.bisect(float, -1, 2)) < 1e-6)


class NotCallable:
    pass


# Every instance of a class passes the callable test and fails at its first call.
attempt(optimize.bisect, NotCallable(), 0, 1)
attempt(optimize.fmin, NotCallable(), 0)

# newton: the first secant step 1e-4 * |x|, then the last correction.
f = Counted(lambda x: x * x - 2)
r = optimize.newton(f, 1)
print(abs(r - 1.4142135) < 1e-6, len(f.points) % 2, f.points[1] == 1 + 1e-4)
f = Counted(lambda x: x * x - 4)
print(optimize.newton(f, 2.0), len(f.points))
f = Counted(lambda x: x * x - 2)
print(abs(optimize.newton(f, -3, tol=0, maxiter=7) + 1.4142135) < 1e-6, len(f.points))
print(abs(optimize.newton(lambda x: x * x * x - 8, 5, rtol=1e-3) - 2) < 2e-3)
# A start of 0 takes the first step 1e-4 instead of a zero step.
print(abs(optimize.newton(lambda x: x - 0.25, 0) - 0.25) < 1e-6)
print(optimize.newton(lambda x: 1.0, 3, maxiter=4))
f = Counted(lambda x: float("nan"))
print(optimize.newton(f, 1, maxiter=10), len(f.points))
f = Counted(lambda x: x)
attempt(optimize.newton, f, 1, maxiter=0)
print(len(f.points))
attempt(optimize.newton, "f", 1)
attempt(optimize.newton, lambda x: x, None)
attempt(optimize.newton, lambda x: x, 1, 1)
attempt(optimize.newton, lambda x: x)
attempt(optimize.newton, lambda x: x, 1, xtol=1)

# fmin: six calls for x*x from 0; the expansions from 1.0 towards 3.
f = Counted(lambda x: x * x)
print(optimize.fmin(f, 0), f.points)
f = Counted(lambda x: (x - 3) * (x - 3))
r = optimize.fmin(f, 1.0)
print(abs(r - 3) < 0.06, f.points[:6])
# Expansion points of iterations 2 to 5; the fifth keeps its reflected point instead.
print(f.points[9], f.points[13], f.points[17], f.points[21], f.points[20])
f = Counted(lambda x: (x - 3) * (x - 3))
print(abs(optimize.fmin(f, 1, xatol=1e-6, fatol=1e-10) - 3) < 2e-3, type(optimize.fmin(f, 1)).__name__)
for start in (0, -0.0, 1e-7, 2, -2):
    f = Counted(lambda x: x)
    optimize.fmin(f, start, maxiter=1)
    print(start, f.points[1], len(f.points))
f = Counted(lambda x: abs(x - 1))
optimize.fmin(f, 5, xatol=0, fatol=0, maxiter=37)
print(len(f.points) >= 2 + 4 * 37, len(f.points) <= 2 + 5 * 37)
f = Counted(lambda x: x * x)
optimize.fmin(f, 4, xatol=-1, fatol=-1, maxiter=9)
print((len(f.points) - 2) // 4)
attempt(optimize.fmin, lambda x: x, 1, maxiter=0)
attempt(optimize.fmin, lambda x: x, 1, maxiter=-5)
attempt(optimize.fmin, 5, 0, maxiter=0)
attempt(optimize.fmin, lambda x: x, 1, xatol="a")
attempt(optimize.fmin, lambda x: x, "a")
attempt(optimize.fmin, lambda x: x, 1, 2)
attempt(optimize.fmin, lambda x: x)
attempt(optimize.fmin, lambda x: x, 1, x0=2)
print(optimize.fmin(lambda x: float("nan"), 1, maxiter=3))
