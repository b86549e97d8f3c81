"""Generated and mutated programs (tools/fuzz.py) never take the board
down: a short fixed budget on every run of the suite. Longer runs are for
tools/fuzz.py itself."""
import os
import sys

from boardrun import main

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import fuzz  # noqa: E402

PROGRAMS = 400


def test_generated_programs_do_not_crash_the_board(sim):
    done, crashes = fuzz.fuzz(sim, seed=18, count=PROGRAMS, jobs=4)
    assert done == PROGRAMS, done
    assert not crashes, "\n----\n".join("%s\n# %s" % (src[:2000], reason) for src, reason in crashes[:3])


if __name__ == "__main__":
    main([test_generated_programs_do_not_crash_the_board])
