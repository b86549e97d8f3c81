# The import system's own behaviour: usys, module printing, the messages of
# failed imports, relative names, gc's statistics and the built-in tables.
import sys
import usys
import gc
import builtins
import __main__
import __future__
from __future__ import annotations, division

print(usys is sys, sys, gc, builtins, __future__)
print(__main__.__name__, __future__.__name__)


def report(code, env=None):
    try:
        exec(code, env if env is not None else {"__name__": "__main__"})
        print("no error:", code)
    except Exception as e:
        print(type(e).__name__ + ":", e, e.args)


report("import nonexistent")
report("import sys.nothing")
report("import gc.collect")
report("from sys import nothing")
report("from . import x")
report("from .. import x", {"__name__": "pkg.mod"})
report("from ...x import y", {"__name__": "a.b"})
report("__import__('sys', None, None, None, -1)")
report("__import__('')")
report("__import__('x', 5, None, None, 1)")
report("__import__(5)")


# Relative names resolve against the importing module's __name__ (one level
# less inside a package, whose globals hold __path__); the modules come from
# sys.modules here.
class Thing:
    def __init__(self, name):
        self.__name__ = name


sys.modules["pkg"] = pkg = Thing("pkg")
pkg.__path__ = "pkg"
sys.modules["pkg.sib"] = pkg.sib = Thing("pkg.sib")
sys.modules["pkg.sib.leaf"] = pkg.sib.leaf = Thing("pkg.sib.leaf")
print(__import__("sib", {"__name__": "pkg.mod"}, None, ("x",), 1).__name__)
print(__import__("", {"__name__": "pkg.mod"}, None, ("x",), 1).__name__)
print(__import__("sib.leaf", {"__name__": "pkg.mod"}, None, None, 1).__name__)
print(__import__("sib", {"__name__": "pkg", "__path__": "pkg"}, None, ("x",), 1).__name__)
print(__import__("leaf", {"__name__": "pkg.sib.mod"}, None, ("x",), 1).__name__)
report("from . import sib; print('sib', sib.__name__)", {"__name__": "pkg.mod"})
report("from .sib import leaf; print('leaf', leaf.__name__)", {"__name__": "pkg.mod"})
# A package without the attribute: its submodule is imported by full name.
del pkg.sib
report("from pkg import sib; print('sub', sib.__name__)")
report("from pkg import nosuch")

# Built-in modules are not kept in sys.modules; with an empty sys.path the
# loaded modules are ignored and only built-in modules can be imported.
print("sys" in sys.modules, "pkg" in sys.modules)
saved = sys.path
sys.path = []
report("import pkg")
report("import gc; print('gc still', gc)")
sys.path = saved
report("import pkg; print('pkg again', pkg.__name__)")
sys.modules["number"] = 42
report("from number import *")
for name in ("pkg", "pkg.sib", "pkg.sib.leaf", "number"):
    del sys.modules[name]

# gc.
print(gc.collect(), list(gc.__dict__))
print(gc.mem_free() > 0, gc.mem_alloc() > 0)
junk = [[i] for i in range(200)]
before = gc.mem_alloc()
junk = None
gc.collect()
print(gc.mem_alloc() < before)

# Module attributes.
report("gc.extra = 1", {"gc": gc})
report("del gc.collect", {"gc": gc})
report("print(sys.__dict__['__name__'])", {"sys": sys})
builtins.shared = "via builtins"
print(shared)
del builtins.shared
report("shared")


def fallback(name):
    return "computed " + name


__main__.__getattr__ = fallback
print(__main__.anything)
from __main__ import other
print(other)
del __main__.__getattr__
report("import __main__; __main__.anything")

