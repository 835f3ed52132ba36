# The korrin module's const (an identity function at run time) and the
# __future__ feature names, each True, as the usual imports use them.
import korrin
from korrin import const
X = const(7)
print(korrin.__name__, korrin.const is const, const("s"), X, korrin.const([1]) == [1])
try:
    const()
except TypeError:
    print("TypeError none")
try:
    const(1, 2)
except TypeError:
    print("TypeError two")
from __future__ import annotations
from __future__ import print_function, division, absolute_import
import __future__
print(__future__.__name__, annotations, print_function, division, absolute_import)
for name in ("nested_scopes", "generators", "with_statement", "unicode_literals", "generator_stop"):
    print(name, getattr(__future__, name))
try:
    from __future__ import braces
except ImportError:
    print("ImportError braces")
help(korrin)
