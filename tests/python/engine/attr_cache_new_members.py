# Method and global lookups repeated while new objects gain members in
# between (which leaves the caches of classes and globals standing), and the
# classes, their bases and the module's globals change under them.


class Base:
    def who(self):
        return "base"

    def tag(self):
        return "t"


class Sub(Base):
    pass


def builtin_reader(seq):
    return len(seq)


log = []
keep = []
s = Sub()
for i in range(12):
    o = Sub()
    o.fresh = i                  # a new member of a new object
    setattr(o, "m%d" % i, i)     # and a new member name
    keep.append(o)
    log.append((s.who(), s.tag(), o.who(), builtin_reader("ab")))
    if i == 2:
        Sub.who = lambda self: "sub"           # shadows the base's method
    if i == 4:
        Base.tag = lambda self: "T"            # replaces it in the base
    if i == 6:
        s.who = lambda: "instance"             # an instance member shadows
    if i == 8:
        del Sub.who                            # back to the base's method
        del s.who
    if i == 9:
        len = lambda seq: -1                   # a global shadows a builtin
        globals()["len"] = len
    if i == 10:
        del globals()["len"]
for entry in log:
    print(entry)
print(sum(o.fresh for o in keep), [getattr(o, "m%d" % n) for n, o in enumerate(keep)])
