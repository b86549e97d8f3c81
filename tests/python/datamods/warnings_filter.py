# warnings: the message printed as "Category: message", the filter actions
# and the category check.
import warnings


class MyWarning(Warning):
    pass


warnings.warn("plain")
warnings.warn("twice")
warnings.warn("twice")
warnings.warn("mine", MyWarning)
warnings.warn("future", category=FutureWarning)
warnings.warn(12345)
for bad in [ValueError, int, "Warning", Warning("x"), None]:
    try:
        warnings.warn("x", bad)
    except TypeError as e:
        print("TypeError", e)
warnings.simplefilter("ignore")
warnings.warn("silent")
warnings.simplefilter("error")
for cat in [Warning, MyWarning, FutureWarning]:
    try:
        warnings.warn("raised", cat)
    except Warning as e:
        print(type(e).__name__, e.args)
warnings.simplefilter("always")
warnings.warn("again")
for bad in ["default", "once", "", 3]:
    try:
        warnings.simplefilter(bad)
    except ValueError as e:
        print("ValueError", e.args)
warnings.warn("still always")
