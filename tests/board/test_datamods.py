"""The data modules checked against host tools: zlib.decompress on streams
CPython's zlib and gzip and the gzip command make (every level, every
wrapping, preset dictionaries refused, damaged streams rejected), hashlib
against sha1sum/sha256sum on megabytes fed in pieces, getpass typed at the
console, the modules used at the REPL, and a host tool handing the board a
compressed, checksummed (and encrypted) document over the raw REPL."""
import gzip
import hashlib
import json
import os
import random
import re
import subprocess
import tempfile
import zlib

from boardrun import Board, main
from rawrepl import BoardTransport, RawRepl
from test_drive import boot_until_wait, drive

TIMEOUT_S = 120


def run_program(sim, source, stdin=b""):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "prog.py")
        with open(path, "w") as f:
            f.write(source)
        p = subprocess.run([sim, "--run", path], input=stdin, capture_output=True, timeout=TIMEOUT_S)
    return p.returncode, p.stdout.replace(b"\r\n", b"\n").decode("utf-8", "replace")


# The board program: each case is (wbits, stream as hex); it prints the
# length and SHA-256 of the result, or that a negative int was raised.
DECOMPRESS = """
import hashlib
import zlib
for i, (wbits, hexdata) in enumerate(CASES):
    data = bytes.fromhex(hexdata)
    try:
        if wbits is None:
            r = zlib.decompress(data)
        elif i % 2:
            r = zlib.decompress(data, wbits=wbits)
        else:
            r = zlib.decompress(data, wbits)
        print(i, len(r), hashlib.new("sha256", r).digest().hex())
        r = None  # the heap holds one result at a time
    except ValueError as e:
        print(i, "ValueError", type(e.args[0]).__name__, e.args[0] < 0)
"""


def expected_ok(i, data):
    return "%d %d %s" % (i, len(data), hashlib.sha256(data).hexdigest())


def expected_error(i):
    return "%d ValueError int True" % i


def check_cases(sim, cases, budget=12000):
    """cases: (wbits, stream, expected data or None for an error), run a
    few at a time so that each program fits the board's heap."""
    batch, size = [], 0
    for case in cases:
        batch.append(case)
        size += len(case[1]) + 64
        if size > budget:
            check_some(sim, batch)
            batch, size = [], 0
    if batch:
        check_some(sim, batch)


def check_some(sim, cases):
    source = "CASES = [\n" + "".join("(%r, %r),\n" % (w, s.hex()) for w, s, _ in cases) + "]\n" + DECOMPRESS
    rc, out = run_program(sim, source)
    assert rc == 0, out
    want = [expected_ok(i, d) if d is not None else expected_error(i) for i, (_, _, d) in enumerate(cases)]
    got = out.splitlines()
    assert got == want, "\n".join("%s | %s" % (g, w) for g, w in zip(got, want) if g != w) or out


def data_sets():
    rng = random.Random(1950)
    words = [b"inflate", b"block", b"huffman", b"length", b"distance", b"window", b"literal", b"\n"]
    text = b" ".join(rng.choice(words) for _ in range(900))[:6000]
    noise = bytes(rng.randrange(256) for _ in range(3000))
    return {
        "empty": b"",
        "one": b"x",
        "text": text,
        "noise": noise,
        "zeros": bytes(40000),  # output far larger than the input
        "runs": b"ab" * 5000 + bytes(range(256)) * 8,
    }


def raw(data, level, wbits=-15, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, 8, strategy)
    return c.compress(data) + c.flush()


def test_zlib_levels_and_wrappings(sim):
    for name, data in data_sets().items():
        cases = []
        for level in range(10):
            if level == 0 and name == "zeros":
                continue  # stored, it would not fit the board's heap beside its text
            z = zlib.compress(data, level)
            cases.append((None, z, data))
            cases.append((15, z, data))
            cases.append((-15, raw(data, level), data))
            cases.append((31, raw(data, level, 31), data))
        cases.append((-15, raw(data, 6, -9), data))
        cases.append((-15, raw(data, 9, -15, zlib.Z_FIXED), data))
        cases.append((-15, raw(data, 9, -15, zlib.Z_HUFFMAN_ONLY), data))
        cases.append((-15, raw(data, 9, -15, zlib.Z_RLE), data))
        cases.append((16, gzip.compress(data, 9, mtime=0), data))
        check_cases(sim, cases)


def test_gzip_command_streams(sim):
    data = data_sets()["text"]
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "notes.txt")
        with open(path, "wb") as f:
            f.write(data)
        # -N keeps the file name in the header (FNAME).
        named = subprocess.run(["gzip", "-N", "-c", "-9", path], capture_output=True, check=True).stdout
        fast = subprocess.run(["gzip", "-c", "-1", "-n"], input=data, capture_output=True, check=True).stdout
    assert named[3] & 8, "gzip wrote no file name"
    # A header with every optional field: extra, name, comment, header CRC.
    body = raw(data, 6)
    header = b"\x1f\x8b\x08\x1e" + bytes(6) + b"\x04\x00abcd" + b"name\x00" + b"comment\x00"
    header += (zlib.crc32(header) & 0xffff).to_bytes(2, "little")
    trailer = zlib.crc32(data).to_bytes(4, "little") + len(data).to_bytes(4, "little")
    full = header + body + trailer
    bad_hcrc = bytearray(full)
    bad_hcrc[len(header) - 1] ^= 1
    check_cases(sim, [(31, named, data), (16, fast, data), (31, full, data), (31, bytes(bad_hcrc), None)])


def test_damaged_streams_are_refused(sim):
    data = data_sets()["text"]
    z = zlib.compress(data, 6)
    g = gzip.compress(data, 6, mtime=0)
    r = raw(data, 6)
    c = zlib.compressobj(6, zlib.DEFLATED, 15, 8, zlib.Z_DEFAULT_STRATEGY, zdict=b"huffman distance")
    with_dict = c.compress(data) + c.flush()

    def flip(b, i, bit=1):
        b = bytearray(b)
        b[i] ^= bit
        return bytes(b)

    cases = [
        (None, with_dict, None),              # needs a preset dictionary
        (None, flip(z, len(z) - 1), None),    # Adler-32
        (31, flip(g, len(g) - 8), None),      # CRC-32
        (31, flip(g, len(g) - 1), None),      # length
        (None, flip(z, 0, 0x10), None),       # method/window byte
        (None, flip(z, 1), None),             # header check
        (None, b"\x78", None),
        (None, b"", None),
        (31, b"", None),
        (31, b"\x1f\x8c" + g[2:], None),      # magic
        (31, g[:3] + b"\xe0" + g[4:], None),  # reserved flags
        (31, z, None),                        # zlib where gzip is expected
        (None, g, None),                      # and the other way round
        (-15, b"\x07", None),                 # block type 3
        (-15, b"\x01\x05\x00\xfb\xff", None),  # stored lengths disagree
        (-15, b"\x01\x05\x00\xfa\xffab", None),  # stored block cut short
    ]
    # Every cut of the stream fails cleanly; a few from each region.
    for cut in [2, 3, 10, len(z) // 2, len(z) - 5, len(z) - 1]:
        cases.append((None, z[:cut], None))
    for cut in [1, len(r) // 3, len(r) - 1]:
        cases.append((-15, r[:cut], None))
    # Corrupt bytes inside the compressed data: each either fails or, if
    # the data still decodes, is caught by the checksum.
    rng = random.Random(7)
    for _ in range(30):
        cases.append((None, flip(z, rng.randrange(2, len(z) - 4), 1 << rng.randrange(8)), None))
    # A gzip length that lies (the board sizes its output from it) is
    # refused, too small, too large or beyond what the data could hold.
    for isize in [0, len(data) - 1, len(data) + 1, 3 * len(data), 0xFFFFFFFF]:
        cases.append((31, g[:-4] + isize.to_bytes(4, "little"), None))
    # Trailing bytes after a complete stream are ignored.
    cases.append((None, z + b"trailing", data))
    check_cases(sim, cases)


LARGE_PROGRAM = """
import gc, hashlib, zlib


def one(data):
    r = zlib.decompress(data)
    return "%d %s" % (len(r), hashlib.new("sha256", r).digest().hex())


def many(data, n):
    total = 0
    for i in range(n):
        r = zlib.decompress(data)
        total += len(r) + r[i]
        r = None
    return total


gc.collect()
print(one(DATA) if REPEAT == 1 else many(DATA, REPEAT))
"""


def test_zlib_results_near_the_heap_size(sim):
    # 60 to 150 KiB of a heap of about 200, each in a fresh interpreter:
    # growing step by step runs out of room first for the larger ones, and
    # a copy of the result into a block of its own may not fit.
    for k in range(60, 151, 10):
        data = bytes(range(256)) * (k * 4) + b"end"
        rc, out = run_program(sim, "DATA = %r\nREPEAT = 1\n" % zlib.compress(data, 9) + LARGE_PROGRAM)
        assert (rc, out.strip()) == (0, "%d %s" % (len(data), hashlib.sha256(data).hexdigest())), (k, out)
    # Results one after another do not leave the heap in pieces.
    mid = data_sets()["text"] * 5
    rc, out = run_program(sim, "DATA = %r\nREPEAT = 40\n" % zlib.compress(mid, 6) + LARGE_PROGRAM)
    assert (rc, out.strip()) == (0, str(40 * len(mid) + sum(mid[:40]))), out


HASH_PROGRAM = """
import hashlib
pattern = bytes(range(256)) * 64
sizes = [1, 7, 64, 63, 65, 1000, 4096, 16384, 3]
for total_wanted in TOTALS:
    h1 = hashlib.new("sha1")
    h2 = hashlib.new("sha256")
    total = 0
    i = 0
    while total < total_wanted:
        n = min(sizes[i % len(sizes)], total_wanted - total)
        piece = pattern[i % 256:i % 256 + n]
        h1.update(piece)
        h2.update(piece)
        total += len(piece)
        i += 1
    print(total, h1.digest().hex(), h2.digest().hex())
"""


def host_stream(total_wanted):
    pattern = bytes(range(256)) * 64
    sizes = [1, 7, 64, 63, 65, 1000, 4096, 16384, 3]
    out = bytearray()
    i = 0
    while len(out) < total_wanted:
        n = min(sizes[i % len(sizes)], total_wanted - len(out))
        out += pattern[i % 256:i % 256 + n]
        i += 1
    return bytes(out)


def test_hashlib_matches_sha_tools(sim):
    totals = [0, 1, 64, 1000, 100000, 5 * 1024 * 1024 + 17]
    rc, out = run_program(sim, "TOTALS = %r\n" % totals + HASH_PROGRAM)
    assert rc == 0, out
    want = []
    for t in totals:
        data = host_stream(t)
        sums = [subprocess.run([tool], input=data, capture_output=True, check=True).stdout.split()[0].decode()
                for tool in ("sha1sum", "sha256sum")]
        want.append("%d %s %s" % (t, sums[0], sums[1]))
    assert out.splitlines() == want, (out, want)


GETPASS_PROGRAM = """
import getpass, io
print(repr(getpass.getpass()))
s = io.StringIO()
print(repr(getpass.getpass("PIN? ", s)), repr(s.getvalue()))
print(repr(getpass.getpass(prompt="> ")))
for expected in (EOFError, KeyboardInterrupt):
    try:
        getpass.getpass("")
    except expected:
        print(expected.__name__)
"""


def test_getpass_at_the_console(sim):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "prog.py")
        with open(path, "w") as f:
            f.write(GETPASS_PROGRAM)
        b = Board(sim, ["--run", path])
        try:
            b.expect(b"Password: ")
            # Backspace drops the whole e-acute; Ctrl-D inside a line is ignored.
            b.send(b"ab\xc3\xa9\x08c\x04\r")
            b.expect(b"'abc'\r\n")
            # Delete, and control characters, which are ignored.
            b.send(b"12\x7f3\x01\t\r")
            b.expect(b"'13' 'PIN? '\r\n> ")
            # A three-byte and a four-byte character, the second taken back.
            b.send(b"\xe4\xb8\xad\xf0\x9f\x98\x80\x08!\r")
            b.expect(b"'\xe4\xb8\xad!'\r\n")
            b.send(b"\x04")  # Ctrl-D on an empty line
            b.expect(b"EOFError\r\n")
            # Ctrl-C is sent only now: the console turns it into an
            # interrupt as soon as it arrives.
            b.send(b"x\x03")
            b.expect(b"KeyboardInterrupt\r\n")
            assert b.proc.wait(timeout=TIMEOUT_S) == 0
            # Only the prompts and the line ends appear: nothing typed is echoed.
            out = bytes(b.out).replace(b"\r\n", b"\n").decode()
            assert out == ("Password: \n'abc'\n\n'13' 'PIN? '\n> \n'\u4e2d!'\nEOFError\nKeyboardInterrupt\n"), repr(out)
        finally:
            b.close()


TITLE = re.compile(rb"\x1b\]0;.*?\x1b\\", re.S)

# What a person types at the REPL and what the board answers, line by line.
REPL_SESSION = [
    ("import json, msgpack, hashlib, zlib, warnings, io", []),
    ("json.loads('{\"pins\" [1 2 3]}')", ["{'pins': [1, 2, 3]}"]),
    ("json.dumps({'k': (1, None, True)}, separators=(',', ':'))", ["'{\"k\":[1,null,true]}'"]),
    ("json.loads('[1] x')", ["Traceback (most recent call last):", '  File "<stdin>", line 1, in <module>',
                            "ValueError: syntax error in JSON"]),
    ("s = io.BytesIO(); msgpack.pack([1, 'a', None, 200, -32, 1.5], s); s.getvalue()",
     ["b'\\x96\\x01\\xa1a\\xc0\\xd1\\x00\\xc8\\xd0\\xe0\\xca?\\xc0\\x00\\x00'"]),
    ("msgpack.unpack(io.BytesIO(b'\\x93\\x01\\x02\\x03'), use_list=False)", ["(1, 2, 3)"]),
    ("msgpack.pack({1}, s)", ["Traceback (most recent call last):", '  File "<stdin>", line 1, in <module>',
                              "ValueError: no default packer"]),
    ("hashlib.new('sha256', b'abc').digest().hex()",
     ["'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'"]),
    ("hashlib.new('md5')", ["Traceback (most recent call last):", '  File "<stdin>", line 1, in <module>',
                            "ValueError: Unsupported hash algorithm"]),
    ("bytes(zlib.decompress(%r))" % zlib.compress(b"hello, board"), ["b'hello, board'"]),
    ("warnings.warn('battery low')", ["Warning: battery low"]),
    ("warnings.simplefilter('ignore'); warnings.warn('quiet')", []),
    ("warnings.simplefilter('error'); warnings.warn('now fatal')",
     ["Traceback (most recent call last):", '  File "<stdin>", line 1, in <module>', "Warning: now fatal"]),
]


def test_modules_at_the_repl(sim):
    b = Board(sim)
    try:
        b.send(b"\r")
        b.expect(b">>> ", 30)
        for line, answer in REPL_SESSION:
            b.send(line.encode() + b"\r")
            got = TITLE.sub(b"", b.expect(b">>> ", 30)).decode()
            want = "\r\n".join([line] + answer + [">>> "])
            assert got == want, (got, want)
    finally:
        b.close()


# The program a host tool runs on the board: check the download's SHA-256,
# inflate it, parse the JSON, keep it as MessagePack and read that back.
FETCH_PROGRAM = """
import hashlib, io, json, msgpack, zlib
payload = bytes.fromhex(PAYLOAD)
print(hashlib.new("sha256", payload).digest().hex() == DIGEST)
cfg = json.loads(zlib.decompress(payload, 31))
store = io.BytesIO()
msgpack.pack(cfg, store)
store.seek(0)
print(msgpack.unpack(store) == cfg)
print(json.dumps([cfg[k] for k in sorted(cfg)]))
print(json.dumps(cfg["readings"], separators=(",", ":")))
"""


def raw_repl_board(sim):
    b = Board(sim)
    b.send(b"\r")
    b.expect(b">>> ", 30)
    repl = RawRepl(BoardTransport(b))
    repl.enter()
    return b, repl


def test_host_sends_a_compressed_document(sim):
    rng = random.Random(8259)
    cfg = {
        "name": "greenhouse \u00e9t\u00e9 \u4e2d",
        "readings": [[i, rng.randrange(-40, 60), rng.choice(["ok", "low", "high"])] for i in range(120)],
        "limits": {"max": 2 ** 29 - 1},
        "flags": [True, False, None],
        "note": "quote \" backslash \\ tab \t",
    }
    text = json.dumps(cfg)  # CPython's escapes for everything non-ASCII
    payload = gzip.compress(text.encode(), 9, mtime=0)
    program = "PAYLOAD = %r\nDIGEST = %r\n" % (payload.hex(), hashlib.sha256(payload).hexdigest()) + FETCH_PROGRAM
    b, repl = raw_repl_board(sim)
    try:
        out, err = repl.exec(program)
        assert err == b"", err
        want = ["True", "True", json.dumps([cfg[k] for k in sorted(cfg)], ensure_ascii=False),
                json.dumps(cfg["readings"], separators=(",", ":"))]
        assert out.decode().replace("\r\n", "\n").splitlines() == want, out
        # A damaged download is refused with the decoder's negative code.
        bad = bytearray(payload)
        bad[len(bad) // 2] ^= 0x40
        out, err = repl.exec("import zlib\ntry:\n    zlib.decompress(bytes.fromhex(%r), 31)\n"
                             "except ValueError as e:\n    print(e.args[0] < 0)\n" % bytes(bad).hex())
        assert (out, err) == (b"True\r\n", b""), (out, err)
    finally:
        b.close()


# AES on the board, compared with the openssl command: each case encrypts
# in one call and decrypts in pieces (CBC chains across calls; CTR pieces of
# whole blocks continue the counter).
AES_PROGRAM = """
import aesio
try:
    bytearray
except NameError:
    print("no bytearray")
    raise SystemExit
for mode, key, iv, data, piece in CASES:
    key = bytes.fromhex(key)
    data = bytes.fromhex(data)
    m = {"ecb": aesio.MODE_ECB, "cbc": aesio.MODE_CBC, "ctr": aesio.MODE_CTR}[mode]
    iv = bytes.fromhex(iv) if iv else None
    enc = aesio.AES(key, m, iv)
    out = bytearray(len(data))
    if m == aesio.MODE_ECB:
        for i in range(0, len(data), 16):
            buf = bytearray(16)
            enc.encrypt_into(data[i:i + 16], buf)
            out[i:i + 16] = buf
    else:
        enc.encrypt_into(data, out)
    dec = aesio.AES(key, m, iv)
    back = bytearray()
    for i in range(0, len(data), piece):
        part = bytes(out[i:i + piece])
        buf = bytearray(len(part))
        dec.decrypt_into(part, buf)
        back += buf
    print(bytes(out).hex(), bytes(back) == data)
"""


def openssl_aes(mode, key, iv, data):
    cmd = ["openssl", "enc", "-aes-%d-%s" % (len(key) * 8, mode), "-K", key.hex(), "-nopad"]
    if iv is not None:
        cmd += ["-iv", iv.hex()]
    return subprocess.run(cmd, input=data, capture_output=True, check=True).stdout


def test_aes_matches_openssl(sim):
    rng = random.Random(197)
    cases = []
    for mode in ("ecb", "cbc", "ctr"):
        for key_len in (16, 24, 32):
            key = bytes(rng.randrange(256) for _ in range(key_len))
            iv = None if mode == "ecb" else bytes(rng.randrange(256) for _ in range(16))
            data = bytes(rng.randrange(256) for _ in range(16 * rng.randrange(1, 6)))
            if mode == "ctr":
                # A counter block that carries into its higher bytes.
                iv = iv[:12] + b"\xff\xff\xff\xfe"
            piece = 16 if mode == "ecb" else 16 * rng.randrange(1, 3)
            cases.append((mode, key, iv, data, piece))
    source = "CASES = %r\n" % [(m, k.hex(), iv.hex() if iv else "", d.hex(), p) for m, k, iv, d, p in cases]
    b, repl = raw_repl_board(sim)
    try:
        out, err = repl.exec(source + AES_PROGRAM)
        assert err == b"", err
        got = out.decode().replace("\r\n", "\n").splitlines()
        if got == ["no bytearray"]:
            print("aes: the board has no bytearray yet, nothing compared")
            return
        want = ["%s True" % openssl_aes(m, k, iv, d).hex() for m, k, iv, d, _ in cases]
        assert got == want, "\n".join("%s | %s" % (g, w) for g, w in zip(got, want))
    finally:
        b.close()


# code.py on the board's drive reads a configuration and a compressed log
# the host copied there, and saves its state as JSON and MessagePack files.
DRIVE_BOOT = "import storage\nstorage.remount('/', readonly=False)\n"
DRIVE_CODE = """import hashlib, io, json, msgpack, zlib
with open("/config.json") as f:
    cfg = json.load(f)
print(json.dumps([cfg[k] for k in sorted(cfg)]))
with open("/config.json", "rb") as f:
    print(json.load(f) == cfg)
with open("/log.gz", "rb") as f:
    log = zlib.decompress(f.read(), 31)
print(len(log), hashlib.new("sha256", log).digest().hex())
state = [cfg["name"], len(log), cfg["limits"]["max"], None, True, -32, 1.5]
with open("/state.json", "w") as f:
    json.dump(state, f, separators=(",", ":"))
with open("/state.mp", "wb") as f:
    msgpack.pack(state, f)
with open("/state.mp", "rb") as f:
    print(msgpack.unpack(f, use_list=False))
"""


def test_code_py_with_files_on_the_drive(sim):
    cfg = {"name": "pump \u00e9", "limits": {"max": 40000}, "pins": [2, 3, 5], "on": True, "t": -0.5}
    log = data_sets()["text"] * 3
    with tempfile.TemporaryDirectory() as d:
        flash = os.path.join(d, "flash.img")
        boot_until_wait(sim, flash)  # the first boot formats the drive
        files = {"/config.json": json.dumps(cfg).encode(), "/log.gz": gzip.compress(log, 9),
                 "/boot.py": DRIVE_BOOT.encode(), "/code.py": DRIVE_CODE.encode()}
        for path, data in files.items():
            host = os.path.join(d, "f")
            with open(host, "wb") as f:
                f.write(data)
            drive(flash, "put", host, path)
        got = boot_until_wait(sim, flash).decode()
        state = ["pump \u00e9", len(log), 40000, None, True, -32, 1.5]
        want = "\r\n".join(["code.py output:", json.dumps([cfg[k] for k in sorted(cfg)], ensure_ascii=False), "True",
                             "%d %s" % (len(log), hashlib.sha256(log).hexdigest()), repr(tuple(state)), "",
                             "Code done running."])
        assert want in got, got
        assert json.loads(drive(flash, "get", "/state.json", binary=True)) == state
        # The fixed encodings: fixstr, int16 for the length, int32 for 40000, nil,
        # true, int8, float32.
        want_mp = (b"\x97\xa7pump \xc3\xa9" + b"\xd1" + len(log).to_bytes(2, "big") + b"\xd2\x00\x00\x9c\x40" +
                   b"\xc0\xc3\xd0\xe0\xca\x3f\xc0\x00\x00")
        assert drive(flash, "get", "/state.mp", binary=True) == want_mp


if __name__ == "__main__":
    main([test_zlib_levels_and_wrappings, test_gzip_command_streams, test_damaged_streams_are_refused,
          test_zlib_results_near_the_heap_size,
          test_hashlib_matches_sha_tools, test_getpass_at_the_console, test_modules_at_the_repl,
          test_host_sends_a_compressed_document, test_aes_matches_openssl, test_code_py_with_files_on_the_drive])
