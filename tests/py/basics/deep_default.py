# Deep and self-containing structures under the default heap.
import deep_cases

deep_cases.self_containing()
deep_cases.nested(5000)
