# Absolute and relative imports side by side.
from .leaf import LEAF_VALUE as relative_value
from imppkg.leaf import LEAF_VALUE as absolute_value
from . import leaf
import impmod
total = relative_value + absolute_value + impmod.double(leaf.LEAF_VALUE)
