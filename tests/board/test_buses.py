"""I2C, SPI, the SD card and the board UART, with simulated peripherals.

Peripherals are attached with --device or through the workbench, as a
person would wire a sensor, an EEPROM or a memory card to the board. The
program side runs through the raw REPL; the host side uses the workbench,
mtools and fsck.fat on the card image, and the UART's pseudo-terminal.
"""
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import time
import tty

from boardrun import main
from test_pins import Bench

TIMEOUT = 30


def test_i2c_sensor_scan_and_errors(sim):
    """A register-file sensor the test fills, read through I2CDevice; scan
    lists exactly what is attached; the Part's errors for bad use."""
    b = Bench(sim, "--device", "i2c:eeprom@0x50")
    try:
        b.wb.command("i2c", "attach", "regs@0x48")
        b.wb.command("i2c", "set", "0x48", "0", "0c80")  # a temperature: 0x0c80
        b.wb.command("i2c", "set", "0x48", "0x10", "5a")
        out = b.run(
            "import board, busio\n"
            "from brakmoor_bus_device.i2c_device import I2CDevice\n"
            "i2c = board.I2C()\n"
            "print(i2c is board.I2C())\n"
            "dev = I2CDevice(i2c, 0x48)\n"
            "buf = bytearray(2)\n"
            "with dev:\n"
            "    dev.write_then_readinto(bytes([0]), buf)\n"
            "print(buf.hex())\n"
            "one = bytearray(3)\n"
            "with dev:\n"
            "    dev.write(bytes([0x10]))\n"
            "    dev.readinto(one, start=1, end=2)\n"
            "    dev.write(bytes([0x20, 0xaa, 0xbb]))\n"
            "print(one.hex())\n"
            "while not i2c.try_lock():\n"
            "    pass\n"
            "print(i2c.try_lock())\n"
            "print([hex(a) for a in i2c.scan()])\n"
            "i2c.unlock()\n")
        assert out.split() == ["True", "0c80", "005a00", "False", "['0x48',", "'0x50']"], out
        assert b.wb.command("i2c", "get", "0x48", "0x20", "2")["data"] == "aabb"
        # The same commands as JSON requests, numbers as JSON integers or strings.
        b.wb.request("i2c", action="set", addr="0x48", reg=0x30, data="beef")
        assert b.wb.request("i2c", action="get", addr=0x48, reg="0x30", count=2)["data"] == "beef"
        assert b.wb.request("i2c", action="list")["ok"]
        for bad, text in [({"action": "frob"}, "'i2c' has no action 'frob'"),
                          ({"action": "get", "addr": 72, "count": 2}, "needs the fields before it"),
                          ({"action": "list", "addr": 72}, "takes no field 'addr'")]:
            reply = b.wb.send_line(json.dumps(dict(cmd="i2c", **bad)))
            assert not reply["ok"] and text in reply["error"], (bad, reply)
        # The combined transfer: a write, then a read with a restart and a stop.
        events = b.wb.command("i2c", "trace")["events"]
        combined = [e for e in events if e["addr"] == 0x48 and len(e["msgs"]) == 2][0]
        assert combined["msgs"][0]["op"] == "write" and combined["msgs"][0]["data"] == "00"
        assert combined["msgs"][1] == {"op": "read", "len": 2, "data": "0c80", "restart": True, "stop": True}
        assert {e["addr"] for e in events if e["addr"] < 0x08 or e["addr"] > 0x77} == set()

        cases = [
            ("i2c.scan()", "RuntimeError: Function requires lock"),
            ("I2CDevice(i2c, 0x21)", "ValueError: No I2C device at address: 0x21"),
            ("busio.I2C(board.SCL, board.SDA)", "NotImplementedError: Use device tree to define I2C devices"),
            ("busio.UART(board.TX, board.RX)", "NotImplementedError"),
            ("i2c.try_lock(); i2c.readfrom_into(0x48, bytearray(0))", "ValueError: buffer length must be >= 1"),
            ("i2c.try_lock(); i2c.readfrom_into(0x48, 'abc')", "TypeError"),
            ("i2c.try_lock(); i2c.writeto(0x80, b'x')", "ValueError: address must be 0-127"),
            ("i2c.try_lock(); i2c.writeto(0x33, b'x')", "OSError: [Errno 5]"),
            ("i2c.try_lock(); i2c.writeto_then_readfrom(0x48, b'x', bytearray(0))",
             "ValueError: out_buffer length must be >= 1"),
        ]
        for source, message in cases:
            err = b.error("i2c.unlock()\n" + source + "\n")
            assert message in err, (source, err)
        b.run("i2c.unlock()\n")
        # Something else holds the bus: EBUSY comes through as OSError 16.
        b.wb.command("i2c", "busy", "1")
        err = b.error("i2c.try_lock(); i2c.writeto(0x48, b'x')\n")
        assert "OSError: 16" in err or "OSError: [Errno 16]" in err, err
        b.wb.command("i2c", "busy", "0")
        b.run("i2c.unlock()\n")
    finally:
        b.close()


def test_eeprom_across_soft_reboot(sim):
    """A 24-series EEPROM written by one program is read back by the next,
    after a soft reboot; page writes wrap as on the chip."""
    b = Bench(sim, "--device", "i2c:eeprom@0x50,size=4096")
    try:
        b.run(
            "import board\n"
            "from brakmoor_bus_device.i2c_device import I2CDevice\n"
            "e = I2CDevice(board.I2C(), 0x50)\n"
            "with e:\n"
            "    e.write(bytes([0x01, 0x00]) + b'tarnwick')\n")
        b.repl.soft_reboot()
        out = b.run(
            "import board\n"
            "from brakmoor_bus_device.i2c_device import I2CDevice\n"
            "e = I2CDevice(board.I2C(), 0x50)\n"
            "got = bytearray(8)\n"
            "with e:\n"
            "    e.write_then_readinto(bytes([0x01, 0x00]), got)\n"
            "print(got)\n")
        assert out.strip() == "bytearray(b'tarnwick')", out
        assert b.wb.command("i2c", "get", "0x50", "0x100", "8")["data"] == b"tarnwick".hex()
    finally:
        b.close()


def make_card(folder, name, size_mb=32):
    """A FAT image made on the host, with one file on it."""
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.truncate(size_mb * 1024 * 1024)
    fat = ["-F", "16"] if size_mb >= 16 else []
    subprocess.run(["mkfs.fat", *fat, path], check=True, stdout=subprocess.DEVNULL)
    hello = os.path.join(folder, "hello.txt")
    with open(hello, "w") as f:
        f.write("from the host\n")
    subprocess.run(["mcopy", "-i", path, hello, "::hello.txt"], check=True)
    return path


SD_PROGRAM = (
    "import board, sdcardio, storage, os\n"
    "sd = sdcardio.SDCard(board.SPI(), board.D10)\n"
    "print(sd.count())\n"
    "storage.mount(storage.VfsFat(sd), '/sd')\n"
    "print(sorted(os.listdir('/sd')))\n"
    "print(open('/sd/hello.txt').read().strip())\n"
    "os.mkdir('/sd/logs')\n"
    "with open('/sd/logs/data.csv', 'w') as f:\n"
    "    for i in range(300):\n"
    "        f.write('%d,%d\\n' % (i, i * i))\n"
    "storage.umount('/sd')\n"
    "print(sorted(os.listdir('/sd')))\n"
    "sd.deinit()\n"
)


def test_sd_card_images_from_the_host(sim):
    """Cards made with mkfs.fat and mcopy are mounted at /sd (the drive's
    placeholder is hidden meanwhile); what the program wrote is read back
    by mtools and fsck.fat finds the volume clean. High-capacity (block
    addressed) and version 1 / standard-capacity (byte addressed) cards."""
    if shutil.which("mcopy") is None or shutil.which("fsck.fat") is None:
        print("SKIP: mtools and dosfstools are needed")
        return
    folder = tempfile.mkdtemp(prefix="tarnwick-sd-")
    try:
        for kind in ["sdhc", "sdsc", "v1"]:
            image = make_card(folder, kind + ".img")
            b = Bench(sim, "--device", "spi:sd@D10,image=%s,type=%s" % (image, kind))
            try:
                out = b.run(SD_PROGRAM).splitlines()
                assert out == ["65536", "['hello.txt']", "from the host", "['placeholder.txt']"], (kind, out)
                state = b.wb.command("sd", "D10", "state")
                assert state["crc_errors"] == 0 and state["blocks_written"] > 0, state
                trace = b.wb.command("spi", "trace")["events"]
                # Start-up at 250 kHz, data at the card's 8 MHz, always mode 0,
                # and only ever the card's chip select.
                assert trace[0]["frequency"] == 250000 and trace[-1]["frequency"] == 8000000, kind
                assert {(e["mode"], e["bits"]) for e in trace} == {(0, 8)}
                assert {tuple(e["cs"]) for e in trace} <= {(), (10,)}
                # Commands carry the SD CRC (the card checks it on CMD0 and CMD8).
                sent = {e["tx"] for e in trace}
                assert "400000000095" in sent and "48000001aa87" in sent, kind
            finally:
                b.close()
            data = subprocess.run(["mtype", "-i", image, "::logs/data.csv"], check=True,
                                  capture_output=True).stdout.decode()
            assert data == "".join("%d,%d\n" % (i, i * i) for i in range(300)), kind
            fsck = subprocess.run(["fsck.fat", "-n", image], capture_output=True)
            assert fsck.returncode == 0, (kind, fsck.stdout, fsck.stderr)
    finally:
        shutil.rmtree(folder, True)


def test_sd_card_faults_give_errors_never_hangs(sim):
    """No card, a card that stops answering, one stuck busy and one that
    rejects writes: OSError each time, and the program goes on."""
    folder = tempfile.mkdtemp(prefix="tarnwick-sd-")
    try:
        image = make_card(folder, "card.img", 1)
        b = Bench(sim, "--device", "spi:sd@D10,image=%s,type=sdhc,absent" % image)
        try:
            t0 = time.monotonic()
            err = b.error("import board, sdcardio, storage, os\n"
                          "sd = sdcardio.SDCard(board.SPI(), board.D10)\n")
            assert "OSError: no SD card" in err, err
            assert time.monotonic() - t0 < 15
            b.wb.command("sd", "D10", "present", "1")
            out = b.run("sd = sdcardio.SDCard(board.SPI(), board.D10)\n"
                        "vfs = storage.VfsFat(sd)\n"
                        "storage.mount(vfs, '/sd')\n"
                        "print(os.listdir('/sd'))\n")
            assert "hello.txt" in out, out
            # Consecutive writes continue one CMD25; a read in between ends it.
            before = b.wb.command("sd", "D10", "state")["cmd25"]
            b.run("b = bytearray(b'z' * 512)\nsd.writeblocks(200, b)\nsd.writeblocks(201, b + b)\n"
                  "sd.writeblocks(203, b)\n")
            assert b.wb.command("sd", "D10", "state")["cmd25"] == before + 1
            out = b.run("r = bytearray(1024)\nsd.readblocks(202, r)\nprint(r == b + b)\nsd.writeblocks(204, b)\n")
            assert out.strip() == "True", out
            assert b.wb.command("sd", "D10", "state")["cmd25"] == before + 2
            b.wb.request("sd", cs="D10", action="silent", on=True)
            err = b.error("open('/sd/hello2.txt', 'w').write('x' * 5000)\n")
            assert "OSError" in err, err
            assert b.wb.request("sd", cs="D10", action="state")["ok"]
            b.wb.request("sd", cs="D10", action="silent", on=False)
            b.wb.command("sd", "D10", "reject", "1")
            err = b.error("b = bytearray(512)\nsd.writeblocks(100, b)\n")
            assert "OSError: [Errno 5]" in err, err
            b.wb.command("sd", "D10", "reject", "0")
            b.wb.command("sd", "D10", "stuck", "1")
            err = b.error("sd.writeblocks(101, b)\nsd.writeblocks(102, b)\n")
            assert "OSError" in err, err
            b.wb.command("sd", "D10", "stuck", "0")
            cases = [
                ("sd.readblocks(0, bytearray(100))", "ValueError: Buffer must be a multiple of 512 bytes"),
                ("board.SPI().write_readinto(bytearray(4), bytearray(5))", "RuntimeError: Function requires lock"),
                ("s = board.SPI(); s.try_lock(); s.write_readinto(bytearray(4), bytearray(5))",
                 "ValueError: buffer slices must be of equal length"),
                ("board.SPI().configure(bits=16)", "ValueError: bits must be 8-9"),
                ("board.SPI().configure(polarity=2)", "ValueError: polarity must be 0-1"),
                ("board.SPI().configure(baudrate=0)", "ValueError: baudrate must be >= 1"),
                ("import busio; busio.SPI(board.SCK)", "ValueError: Must provide MISO or MOSI pin"),
                ("import busio; busio.SPI(board.SCK, board.MOSI)",
                 "NotImplementedError: Use device tree to define SPI devices"),
                ("sdcardio.SDCard(board.SPI(), board.D9)", "OSError: no SD card"),
            ]
            for source, message in cases:
                err = b.error("board.SPI().unlock()\n" + source + "\n")
                assert message in err, (source, err)
            out = b.run("board.SPI().unlock()\nstorage.umount('/sd')\nsd.deinit()\n"
                        "try:\n    sd.count()\nexcept ValueError as e:\n    print(e)\n")
            assert "deinitialized" in out, out
        finally:
            b.close()
    finally:
        shutil.rmtree(folder, True)


class HostSerial:
    """The host's end of the board UART's pseudo-terminal, set up the way a
    serial program (pyserial, picocom) sets up a port."""

    SPEEDS = {9600: termios.B9600, 115200: termios.B115200}

    def __init__(self, path, baudrate):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        attrs = termios.tcgetattr(self.fd)
        attrs[4] = attrs[5] = self.SPEEDS[baudrate]
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)

    def write(self, data):
        os.write(self.fd, data)

    def read_until(self, marker, timeout=10):
        got = b""
        deadline = time.monotonic() + timeout
        while marker not in got and time.monotonic() < deadline:
            r, _, _ = select.select([self.fd], [], [], 0.1)
            if r:
                got += os.read(self.fd, 256)
        return got

    def close(self):
        os.close(self.fd)


def test_board_uart_over_a_pseudo_terminal(sim):
    """A host program talks to the board's TX/RX pins both ways at the
    board's baud rate; reads end at the timeout; a host at the wrong speed
    gets garbage."""
    b = Bench(sim, "--uart", "pty")
    try:
        path = b.wb.command("uart", "state")["path"]
        host = HostSerial(path, 115200)
        out = b.run("import board, time\n"
                    "u = board.UART()\n"
                    "print(u.baudrate, u.timeout)\n"
                    "u.timeout = 0.5\n"
                    "t = time.monotonic()\n"
                    "print(u.read(10), round(time.monotonic() - t, 1))\n")
        assert out.split() == ["115200", "None", "b''", "0.5"], out
        b.run("u.write(b'hello host\\n')\n")
        assert host.read_until(b"\n") == b"hello host\n"
        host.write(b"ping\x03 42\n")
        out = b.run("print(u.readline(), u.in_waiting)\n")
        # The interrupt character is data on this port, not Ctrl-C.
        assert out.strip() == "b'ping\\x03 42\\n' 0", out
        # Many bytes at once: none lost, though the receive queue is small.
        payload = bytes(range(256)) * 2
        b.run("u.timeout = 2\n")
        host.write(payload)
        out = b.run("got = u.read(512)\nprint(len(got), got == bytes(range(256)) * 2)\n")
        assert out.strip() == "512 True", out
        host.close()
        slow = HostSerial(path, 9600)
        slow.write(b"hello")
        out = b.run("u.timeout = 1\nprint(u.read(5) == b'hello')\n")
        assert out.strip() == "False", out
        b.run("u.baudrate = 9600\nu.reset_input_buffer()\n")
        slow.write(b"hello")
        out = b.run("print(u.read(5))\n")
        assert out.strip() == "b'hello'", out
        slow.close()
        assert "ValueError" in b.error("u.timeout = -1\n")
    finally:
        b.close()


def test_uart_loopback(sim):
    """TX wired to RX."""
    b = Bench(sim, "--uart", "loopback")
    try:
        out = b.run("import board\nu = board.UART()\nu.timeout = 0.2\n"
                    "u.write(b'abc')\nprint(u.read(3), u.read(1))\n")
        assert out.strip() == "b'abc' b''", out
    finally:
        b.close()


def test_spi_device_chip_select_and_configuration(sim):
    """SPIDevice drives its chip select around each use, configures the bus
    for the device, clocks the extra bytes, and leaves the bus unlocked;
    the workbench sees the chip-select edges and the configuration."""
    b = Bench(sim)
    try:
        b.wb.command("spi", "trace", "clear")
        b.wb.command("trace", "clear")
        out = b.run(
            "import board, digitalio\n"
            "from brakmoor_bus_device.spi_device import SPIDevice\n"
            "cs = digitalio.DigitalInOut(board.D9)\n"
            "dev = SPIDevice(board.SPI(), cs, baudrate=2000000, polarity=1, phase=1, extra_clocks=12)\n"
            "print(cs.value)\n"
            "with dev as spi:\n"
            "    spi.write(b'\\x9f\\x00')\n"
            "    print(cs.value, spi.frequency)\n"
            "print(cs.value, board.SPI().try_lock())\n"
            "board.SPI().unlock()\n")
        assert out.split() == ["True", "False", "2000000", "True", "True"], out
        levels = [e["level"] for e in b.wb.command("trace", "D9")["events"]]
        assert levels[-2:] == [0, 1], levels
        events = b.wb.command("spi", "trace")["events"]
        assert [(e["len"], e["tx"], e["mode"], e["frequency"]) for e in events] == [
            (2, "9f00", 3, 2000000), (1, "ff", 3, 2000000), (1, "ff", 3, 2000000)], events
        err = b.error("SPIDevice(board.SPI(), board.D9)\n")
        assert "TypeError" in err, err
    finally:
        b.close()


def test_sd_capacity_records(sim):
    """The block count from each kind of capacity record; a high-capacity
    record too big for a 32-bit count is clamped instead of wrapping to 0."""
    folder = tempfile.mkdtemp(prefix="tarnwick-sd-")
    try:
        program = os.path.join(folder, "count.py")
        with open(program, "w") as f:
            f.write("import board, sdcardio\nprint(sdcardio.SDCard(board.SPI(), board.D10).count())\n")
        # Sizes in KiB: SDHC counts whole 512 KiB units; a standard-capacity
        # record counts units of 2^(C_SIZE_MULT + 2) blocks.
        for size_k, opts, count in [(3076, "type=sdhc", 6144), (3076, "type=sdsc", 6152), (3076, "type=v1", 6152),
                                    (20484, "type=sdsc", 40960), (1024, "type=sdhc,c_size=4194303", 4294967295)]:
            image = os.path.join(folder, "card.img")
            with open(image, "wb") as f:
                f.truncate(size_k * 1024)
            r = subprocess.run([sim, "--device", "spi:sd@D10,image=%s,%s" % (image, opts), "--run", program],
                               capture_output=True, timeout=TIMEOUT)
            assert r.returncode == 0 and r.stdout.decode().strip() == str(count), (opts, r.stdout, r.stderr)
    finally:
        shutil.rmtree(folder, True)


def test_bad_device_options(sim):
    """Bad peripheral descriptions are refused before the board starts."""
    for desc in ["i2c:regs@0x80", "i2c:toaster@0x10", "spi:sd@D10", "spi:sd@nowhere,image=/dev/null", "usb:x@1"]:
        r = subprocess.run([sim, "--device", desc, "--run", "/dev/null"], capture_output=True, timeout=TIMEOUT)
        assert r.returncode == 2, (desc, r.returncode, r.stderr)
    r = subprocess.run([sim, "--uart", "serial"], capture_output=True, timeout=TIMEOUT)
    assert r.returncode == 2


if __name__ == "__main__":
    main([
        test_i2c_sensor_scan_and_errors,
        test_eeprom_across_soft_reboot,
        test_sd_card_images_from_the_host,
        test_sd_card_faults_give_errors_never_hangs,
        test_board_uart_over_a_pseudo_terminal,
        test_uart_loopback,
        test_spi_device_chip_select_and_configuration,
        test_sd_capacity_records,
        test_bad_device_options,
    ])
