# raise ... from ... prints the cause first, joined by the "direct cause"
# line; a bare raise adds no second entry for its line. Console output,
# hence the .exp file.


class ConfigError(Exception):
    pass


def load(key):
    try:
        return {"a": 1}[key]
    except KeyError as e:
        raise ConfigError("missing " + key) from e


def reraise(key):
    try:
        load(key)
    except ConfigError:
        print("re-raising")
        raise


reraise("b")
