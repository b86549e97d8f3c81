# A relative import in a plain top-level program has no package to start from.
print("before")
from . import x
print("not reached")
