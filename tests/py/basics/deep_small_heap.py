# Deep and self-containing structures under a small heap.
import deep_cases

deep_cases.self_containing()
deep_cases.nested(1500)
