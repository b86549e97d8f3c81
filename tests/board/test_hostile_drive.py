"""Hostile drives: the host can write anything onto the drive, so the board
must survive any volume. Images are made from a freshly formatted drive with
seeded corruption (random boot-sector fields, cyclic and out-of-range
cluster chains, a directory that contains itself, random sectors of the FAT
and the root directory overwritten); each is booted with a time limit and a
code.py that lists, stats and reads everything. The board must reach its
wait (having run the program or, with a drive it cannot mount, in safe
mode): no crash, no hang, no sanitizer report."""
import os
import random
import shutil
import struct
import tempfile

from boardrun import Board, main
from test_drive import boot_until_wait, put_text

AREA = 0x181000
WALKER = r'''
import os
def walk(path, depth):
    if depth > 6:
        return
    try:
        names = os.listdir(path)
    except OSError as e:
        print("list", path, e.args[0])
        return
    for n in names[:40]:
        p = path.rstrip("/") + "/" + n
        try:
            st = os.stat(p)
        except OSError as e:
            print("stat", p, e.args[0])
            continue
        if st[0] & 0x4000:
            walk(p, depth + 1)
        else:
            try:
                with open(p, "rb") as f:
                    f.seek(st[6] // 2)
                    f.read(100000)
            except (OSError, MemoryError) as e:
                print("read", p, type(e).__name__)
walk("/", 0)
print("walk done")
'''


def layout(img):
    with open(img, "rb") as f:
        f.seek(AREA)
        bs = f.read(512)
    bps, spc, rsv, nfats, nroot, tot16, _, fsz16 = struct.unpack_from("<HBHBHHBH", bs, 11)
    fat = AREA + rsv * 512
    root = fat + nfats * fsz16 * 512
    data = root + nroot * 32
    return {"spc": spc, "fat": fat, "fatsize": fsz16 * 512, "root": root, "data": data, "nroot": nroot}


def patch(img, offset, data):
    with open(img, "r+b") as f:
        f.seek(offset)
        f.write(data)


def dir_entries(img, lay):
    with open(img, "rb") as f:
        f.seek(lay["root"])
        raw = f.read(lay["nroot"] * 32)
    out = []
    for i in range(lay["nroot"]):
        e = raw[i * 32:(i + 1) * 32]
        if e[0] in (0, 0xE5) or e[11] == 0x0F or e[11] & 0x08:
            continue
        out.append((i, e[:11], e[11], struct.unpack_from("<H", e, 26)[0]))
    return out


def fat16_set(img, lay, cluster, value):
    patch(img, lay["fat"] + cluster * 2, struct.pack("<H", value))


def make_cases(base, d, seed):
    rnd = random.Random(seed)
    lay = layout(base)
    entries = dir_entries(base, lay)
    files = [e for e in entries if not e[2] & 0x10 and e[3] >= 2]
    dirs = [e for e in entries if e[2] & 0x10 and e[3] >= 2]
    cases = []

    def case(name, fn):
        img = os.path.join(d, name + ".img")
        shutil.copy(base, img)
        fn(img)
        cases.append((name, img))

    for k in range(6):
        def bpb(img, k=k):
            fields = [(11, 2), (13, 1), (14, 2), (16, 1), (17, 2), (19, 2), (22, 2), (32, 4)]
            for off, size in rnd.sample(fields, 1 + k % 3):
                patch(img, AREA + off, bytes(rnd.choice([0, 0xFF, rnd.randrange(256)]) for _ in range(size)))
        case("bpb%d" % k, bpb)
    if files:
        f = files[0]
        case("cycle", lambda img: (fat16_set(img, lay, f[3], f[3])))
        case("out_of_range", lambda img: patch(img, lay["root"] + f[0] * 32 + 26, struct.pack("<H", 0xFFF0)))
        case("huge_size", lambda img: patch(img, lay["root"] + f[0] * 32 + 28, struct.pack("<I", 0x7FFFFFF0)))
        case("chain_to_zero", lambda img: fat16_set(img, lay, f[3], 0))
    if dirs:
        dd = dirs[0]
        cl = dd[3]
        off = lay["data"] + (cl - 2) * lay["spc"] * 512
        # Entries of the directory pointing at itself and at the root.
        selfref = b"LOOP       " + b"\x10" + bytes(14) + struct.pack("<H", cl) + bytes(4)
        case("self_dir", lambda img: patch(img, off + 64, selfref))
        case("dir_cycle", lambda img: fat16_set(img, lay, cl, cl))
    for k in range(4):
        def scribble(img, k=k):
            where = rnd.choice([lay["fat"], lay["root"]])
            patch(img, where + 512 * rnd.randrange(2), bytes(rnd.randrange(256) for _ in range(512)))
        case("scribble%d" % k, scribble)
    return cases


def test_hostile_images_never_hurt_the_board(sim):
    d = tempfile.mkdtemp(prefix="tarnwick-hostile-")
    try:
        base = os.path.join(d, "base.img")
        boot_until_wait(sim, base)
        put_text(base, d, "/code.py", WALKER)
        put_text(base, d, "/lib/mod.py", "X = 1\n" * 200)
        put_text(base, d, "/big.bin", "y" * 20000)
        failures = []
        cases = make_cases(base, d, 7)
        for name, img in cases:
            b = Board(sim, ["--flash", img, "--max-reboots", "2"])
            try:
                got = b.expect_any([b"Press any key to enter the REPL.", b"abort()"], 60)
                b.send(b"\x03")
                if b"abort()" in got or b.proc.poll() is not None:
                    failures.append((name, got[-300:]))
            except AssertionError as e:
                failures.append((name, str(e)[-300:]))
            finally:
                b.close()
            err = b.proc.stderr.read().decode(errors="replace")
            if "Sanitizer" in err or "runtime error" in err:
                failures.append((name, err[-500:]))
        print("hostile images: %d booted, %d failures" % (len(cases), len(failures)))
        assert not failures, failures
    finally:
        shutil.rmtree(d, True)


if __name__ == "__main__":
    main([test_hostile_images_never_hurt_the_board])
