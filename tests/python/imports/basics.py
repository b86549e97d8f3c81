# Importing the built-in modules and the names in them, __import__, and
# sys.modules as the cache the import statement consults first.
import sys
import gc
import io
from sys import path
from io import StringIO as SIO

print(path is sys.path, type(path).__name__)
print(SIO is io.StringIO, io.StringIO("abc").read())
gc.collect()
gc.disable()
print(gc.isenabled())
gc.enable()
print(gc.isenabled())

# __import__: the top-level module without a fromlist.
print(__import__("sys") is sys, __import__("io", None, None, ("StringIO",)) is io)
print(__import__("gc", globals(), locals(), None, 0) is gc)


# Anything placed in sys.modules is what importing that name gives.
class Thing:
    def __init__(self, name):
        self.name = name

    def hello(self):
        return "hello from " + self.name


a = Thing("a")
a.b = Thing("a.b")
a.b.c = Thing("a.b.c")
sys.modules["a"] = a
sys.modules["a.b"] = a.b
sys.modules["a.b.c"] = a.b.c

import a.b.c
print(a.name)
import a.b.c as abc
print(abc.name)
from a.b import c, hello
print(c.name, hello())
from a import b as bee
print(bee is a.b)
print(__import__("a.b.c").name, __import__("a.b.c", None, None, ("x",)).name)

# Removing the entry makes the name unknown again.
del sys.modules["a.b.c"]
try:
    import a.b.c
except ImportError as e:
    print("ImportError", isinstance(e, ImportError))

# from-import of a missing name.
try:
    from a import missing
except ImportError:
    print("ImportError for a missing name")

# Star import copies the public names of a module.
ns = {}
exec("from io import *", ns)
print("StringIO" in ns, "BytesIO" in ns, "__name__" in ns)

# A replacement __import__ installed in builtins sees every import.
import builtins
seen = []


def my_import(name, globals=None, locals=None, fromlist=None, level=0):
    seen.append((name, fromlist, level))
    return sys


original_import = builtins.__import__
builtins.__import__ = my_import
import anything_at_all
from elsewhere import path, argv
builtins.__import__ = original_import
print(seen)
print(anything_at_all is sys)

# A module's namespace: stores and deletes reach its globals.
import __main__
__main__.added = 12
print(added, __main__.__dict__ is globals())
del __main__.added
print("added" in globals())
