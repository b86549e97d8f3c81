# raise ... from None hides the context; a lambda and a generator
# expression show their own frame names. Console output, hence the .exp file.


def lookup(d, k):
    try:
        return d[k]
    except KeyError:
        raise AttributeError(k) from None


get = lambda k: lookup({}, k)
total = sum(len(get(x)) for x in "xy")
