# help: the greeting, an object whose type has no method table, a module table.
help()
help(None)
import gc
help(gc)
