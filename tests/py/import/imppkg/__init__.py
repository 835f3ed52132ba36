# Helper package for the import tests.
from . import leaf
from .leaf import LEAF_VALUE
PKG_NAME = __name__
