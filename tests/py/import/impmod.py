# Helper module for the import tests: counts how often its body runs.
runs = 1
def double(x):
    return 2 * x
