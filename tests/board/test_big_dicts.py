"""Large dicts and sets typed at the REPL, as a person would: the REPL's
own globals grow past 256 names, and a dict and a set of a thousand string
keys answer lookups, deletions and re-additions; the order a dict prints
its first keys in is the table order recorded for this build.
"""
from boardrun import Board, main

TIMEOUT = 60


def repl(sim):
    b = Board(sim, (), drive=False)
    b.send(b"\r")
    b.expect(b">>> ", TIMEOUT)
    return b


def run(b, line, want):
    b.send(line + b"\r")
    got = b.expect(b">>> ", TIMEOUT)
    assert want in got and b"Traceback" not in got, (line, want, got)


def test_big_tables_at_the_repl(sim):
    b = repl(sim)
    try:
        run(b, b"ks = ['key%04d_%s' % (i, 'abcdefgh'[i % 8]) for i in range(1000)]", b"")
        run(b, b"d = {k: i for i, k in enumerate(ks)}", b"")
        run(b, b"s = set(ks)", b"")
        run(b, b"sum(d[''.join([k[:3], k[3:]])] for k in ks), len(d), len(s)", b"(499500, 1000, 1000)")
        run(b, b"sum(1 for k in ks if (k + 'x') in d or (k + 'x') in s)", b"\r\n0\r\n")
        run(b, b"for k in ks[::2]: del d[k]; s.discard(k)\r", b"")
        run(b, b"len(d), len(s), ks[0] in d, ks[1] in d, ks[0] in s, ks[1] in s",
            b"(500, 500, False, True, False, True)")
        run(b, b"for k in ks[:100]: d[k] = -1\r", b"")
        run(b, b"len(d), d[ks[0]], d[ks[1]], d[ks[101]]", b"(550, -1, -1, 101)")
        # The first keys in table order, as this build places them.
        run(b, b"list(d)[:3]", b"['key0038_g', 'key0111_h', 'key0195_d']")
        # More than 256 names in the REPL's globals.
        run(b, b"for i in range(300): globals()['name_%d' % i] = i\r", b"")
        run(b, b"name_7 + name_299, 'name_300' in globals()", b"(306, False)")
    finally:
        b.close()


if __name__ == "__main__":
    main([test_big_tables_at_the_repl])
