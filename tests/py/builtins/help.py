help()
help(1)
import gc
help(gc)
