# 100,000-deep structures, with a heap that holds them.
import deep_cases

deep_cases.nested(100000)
