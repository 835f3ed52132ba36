"""The SPI bus and SD cards seen from outside the board: busio.SPI on board.SPI()
against the loopback and register-file models (operation words, fill bytes,
the unsigned frequency, Ctrl-C during transfers) with the bus log and the
trace decoded by sigrok-cli; sdcardio.SDCard on card images made by mkfs.fat
and mcopy, read and written through storage.mount and checked with fsck.fat
and mtools; the card's command log against crcmod's CRC7; eject and swap over
the control socket; refused hardware files."""
import json
import os
import shutil
import subprocess

from board import check, main, mput

def crc7_bytes(frames):
    """The sixth byte of each command frame (its first five bytes given), from
    python3-crcmod on Debian's Python (CRC7 << 1, then the end bit)."""
    prog = ("import crcmod, sys\n"
            "f = crcmod.mkCrcFun(0x112, initCrc=0, rev=False)\n"
            "for line in sys.stdin:\n"
            "    print(f(bytes.fromhex(line.strip())) | 1)\n")
    p = subprocess.run(["/usr/bin/python3", "-c", prog], input="".join(bytes(f).hex() + "\n" for f in frames),
                       stdout=subprocess.PIPE, text=True, check=True)
    return [int(x) for x in p.stdout.split()]


def txt(b):
    return b.text().decode("utf-8", "replace")


def hardware(image=None, kind="sdhc", fault=None, completion=None):
    bus = {"kind": "spi", "name": "spi0"}
    if completion:
        bus["completion"] = completion
    # Pull-ups keep every chip select inactive until the program drives it.
    parts = [{"model": "resistor", "name": "RCS%d" % i, "pin": "P1_0%d" % i, "to": "vdd", "ohms": 10000}
             for i in range(1, 5)]
    parts += [{"model": "spi_loopback", "name": "LOOP", "bus": "spi0", "cs": "P1_01"},
             {"model": "spi_regs", "name": "REGS", "bus": "spi0", "cs": "P1_02", "mode": 3}]
    if image:
        card = {"model": "sdcard", "name": "SD", "bus": "spi0", "cs": "P1_03", "kind": kind, "image": image}
        if fault:
            card["fault"] = fault
        parts.append(card)
    return {"buses": [bus], "parts": parts}


def run(env, code, hw, wait_for="done", trace=None, **kw):
    """Runs [code] as code.py on a board with [hw]; returns the board once [wait_for] was printed."""
    env.fresh_drive()
    mput(env.flash, "code.py", code.encode())
    b = env.board(hardware=hw, control=True, trace=trace, **kw)
    b.expect(wait_for, timeout=60)
    return b


def finish(b):
    b.close_input()
    b.wait(timeout=60)


LOOPBACK = """
import board, digitalio, microcontroller
spi = board.SPI()
cs = digitalio.DigitalInOut(microcontroller.pin.P1_01)
cs.switch_to_output(True)
while not spi.try_lock():
    pass
cs.value = False
buf = bytearray(4)
spi.readinto(buf, write_value=0x1FF)
print("read", list(buf))
spi.configure(baudrate=2000000000, polarity=1, phase=1)
print("frequency", spi.frequency)
out = bytes(range(16))
inb = bytearray(16)
spi.write_readinto(out, inb)
print("echo", inb == out)
same = bytearray(b"\\x11\\x22\\x33")
spi.write_readinto(same, same)
print("same", list(same))
cs.value = True
spi.unlock()
print("done")
"""


def operation_words_and_fill(env):
    b = run(env, LOOPBACK, hardware())
    b.expect("echo True")
    check("read [255, 255, 255, 255]" in txt(b), "write_value 0x1FF clocks out 0xFF", txt(b))
    check("frequency 2000000000" in txt(b), "a frequency past the small-int range comes back whole", txt(b))
    t = b.control.call("bus_log", bus="spi0")["transactions"]
    mine = [x for x in t if x["selected"] == ["LOOP"]]
    check(len(mine) == 3, "three transfers to the loopback", str(t))
    first, second, third = mine
    check(first["operation"] == 0x0100 and first["asked_hz"] == 100000 and first["hz"] == 125000,
          "mode 0 at the default rate: operation 0x0100, 125 kHz made", str(first))
    check(first["out"] == [0xFF] * 4 and first["in"] == [0xFF] * 4, "fill bytes 0xFF", str(first))
    check(second["operation"] == 0x0106 and second["hz"] == 32000000 and second["out"] == list(range(16)),
          "mode 3 at the top rate", str(second))
    check("same [17, 34, 51]" in txt(b) and third["out"] == [0x11, 0x22, 0x33],
          "one buffer for both ways: its bytes go out and come back", txt(b) + str(third))
    finish(b)


CTRL_C = """
import board
spi = board.SPI()
spi.try_lock()
spi.configure(baudrate=125000)
big = bytearray(2000)
print("looping")
while True:
    spi.write(big)
"""


def ctrl_c_mid_transfer(env):
    b = run(env, CTRL_C, hardware(), wait_for="looping")
    b.send("\x03")
    b.expect("KeyboardInterrupt")
    b.expect("Press any key")
    t = b.control.call("bus_log", bus="spi0")["transactions"]
    check(len(t) >= 1 and all(len(x["out"]) == 2000 for x in t),
          "every transfer, the interrupted one too, ran to its end", str([len(x["out"]) for x in t]))
    b.send("x")
    b.expect(">>> ")
    b.send("import board; print(board.SPI().try_lock())\r")
    b.expect("True")  # the lock the program held was freed after the run
    finish(b)


SIGROK = """
import board, digitalio, microcontroller
spi = board.SPI()
cs = digitalio.DigitalInOut(microcontroller.pin.P1_01)
cs.switch_to_output(True)
spi.try_lock()
spi.configure(baudrate=%d, polarity=%d, phase=%d)
cs.value = False
spi.write_readinto(bytes([0x00, 0xA5, 0x5A, 0xFF, 0x12, 0x80, 0x01]), bytearray(7))
spi.write(bytes(range(40, 60)))
cs.value = True
spi.unlock()
print("done")
"""


def sigrok_decodes_the_trace(env):
    # sigrok samples the trace every 100 ns: rates up to 1 MHz. The trace runs
    # on the unpaced board clock until the board ends, the longer the more
    # loaded the machine: stretches without an edge are compressed (the
    # decoder goes by the clock's edges).
    for cpol, cpha, hz in [(0, 0, 1000000), (1, 1, 500000), (0, 1, 250000), (1, 0, 125000)]:
        trace = os.path.join(env.tmp, "spi%d%d.vcd" % (cpol, cpha))
        b = run(env, SIGROK % (hz, cpol, cpha), hardware(), trace=trace)
        t = b.control.call("bus_log", bus="spi0")["transactions"]
        finish(b)
        sent = [v for x in t for v in x["out"]]
        got_in = [v for x in t for v in x["in"]]
        decoded = {}
        for ann in ("mosi-data", "miso-data"):
            p = subprocess.run(["sigrok-cli", "-I", "vcd:downsample=100:compress=1000", "-i", trace, "-P",
                                "spi:clk=spi0.sck:mosi=spi0.mosi:miso=spi0.miso:cs=P1_01:cpol=%d:cpha=%d"
                                % (cpol, cpha), "-A", "spi=" + ann],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
            decoded[ann] = [int(line.split()[-1], 16) for line in p.stdout.decode().splitlines()
                            if line.startswith("spi")]
        mosi, miso = decoded["mosi-data"], decoded["miso-data"]
        check(mosi == sent and miso == got_in, "sigrok decodes mode %d%d to the logged bytes" % (cpol, cpha),
              ("mosi %r\nmiso %r\nlog %r %r\n" % (mosi, miso, sent, got_in)).encode() + p.stderr)


def make_image(env, name, kib, files=()):
    path = os.path.join(env.tmp, name)
    if os.path.exists(path):
        os.unlink(path)
    subprocess.run(["mkfs.fat", "-C", path, str(kib)], check=True, stdout=subprocess.DEVNULL)
    for inner, data in files:
        src = os.path.join(env.tmp, "src.bin")
        with open(src, "wb") as f:
            f.write(data)
        subprocess.run(["mcopy", "-i", path, src, "::" + inner], check=True)
    return path


def fsck_ok(path):
    p = subprocess.run(["fsck.fat", "-n", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return p.returncode == 0, p.stdout


MOUNT = """
import board, os, sdcardio, storage, microcontroller
sd = sdcardio.SDCard(board.SPI(), microcontroller.pin.P1_03)
print("blocks", sd.count())
storage.mount(storage.VfsFat(sd), "/sd")
print("hello", repr(open("/sd/HELLO.TXT").read()))
data = open("/sd/BIG.BIN", "rb").read()
print("big", len(data), sum(data) % 65521)
with open("/sd/new.txt", "w") as f:
    for i in range(300):
        f.write("line %d of the board's file\\n" % i)
os.mkdir("/sd/sub")
with open("/sd/sub/b.bin", "wb") as f:
    f.write(bytes(range(256)) * 40)
storage.umount("/sd")
sd.deinit()
print("done")
"""

BIG = bytes((i * 7 + (i >> 9)) & 0xFF for i in range(70000))


def fat_card_read_and_written(env):
    for kind, kib in [("sdhc", 4096), ("sdsc", 2000), ("v1", 1024)]:
        img = make_image(env, "card_%s.img" % kind, kib, [("HELLO.TXT", b"hi from mtools\n"), ("BIG.BIN", BIG)])
        b = run(env, MOUNT, hardware(img, kind))
        text = txt(b)
        finish(b)
        check("blocks %d" % (kib * 2) in text, "%s: count() is the image's blocks" % kind, text)
        check("hello 'hi from mtools\\n'" in text, "%s: a file mcopy put there reads back" % kind, text)
        check("big %d %d" % (len(BIG), sum(BIG) % 65521) in text, "%s: a multi-cluster file reads back" % kind, text)
        ok, out = fsck_ok(img)
        check(ok, "%s: fsck.fat -n passes after the board's writes" % kind, out)
        got = subprocess.run(["mtype", "-i", img, "::new.txt"], stdout=subprocess.PIPE, check=True).stdout
        want = "".join("line %d of the board's file\n" % i for i in range(300)).encode()
        check(got == want, "%s: mtype reads the board's file" % kind, got[:200])
        got = subprocess.run(["mtype", "-i", img, "::sub/b.bin"], stdout=subprocess.PIPE, check=True).stdout
        check(got == bytes(range(256)) * 40, "%s: a file in a new directory" % kind)


MKFS = """
import board, os, sdcardio, storage, microcontroller
sd = sdcardio.SDCard(board.SPI(), microcontroller.pin.P1_03)
storage.VfsFat.mkfs(sd)
storage.mount(storage.VfsFat(sd), "/sd")
with open("/sd/made.txt", "w") as f:
    f.write("on a volume the board made\\n")
print(os.listdir("/sd"))
storage.umount("/sd")
print("done")
"""


def mkfs_on_a_blank_card(env):
    img = os.path.join(env.tmp, "blank.img")
    with open(img, "wb") as f:
        f.truncate(8 << 20)
    b = run(env, MKFS, hardware(img))
    finish(b)
    ok, out = fsck_ok(img)
    check(ok, "fsck.fat -n passes on the board's mkfs", out)
    got = subprocess.run(["mdir", "-b", "-i", img, "::"], stdout=subprocess.PIPE, check=True).stdout
    check(b"MADE.TXT" in got.upper(), "mdir lists the file", got)


CARD_LOG = """
import board, sdcardio, microcontroller
sd = sdcardio.SDCard(board.SPI(), microcontroller.pin.P1_03)
buf = bytearray(512 * 3)
sd.readblocks(3, buf[:512])
sd.readblocks(5, buf)
sd.writeblocks(9, bytes(1024))
sd.sync()
print("done")
"""


def card_log_crcs_and_addresses(env):
    for kind, unit in [("sdhc", 1), ("sdsc", 512)]:
        img = make_image(env, "log_%s.img" % kind, 2048)
        b = run(env, CARD_LOG, hardware(img, kind))
        reply = b.control.call("bus_log", bus="spi0")
        finish(b)
        cmds = reply["cards"]["SD"]
        fixed = {"CMD0": 0x95, "CMD8": 0x87, "CMD55": 0x65}
        frames = [[0x40 | int(c["cmd"].lstrip("ACMD"))] + list(c["arg"].to_bytes(4, "big")) for c in cmds]
        for c, want in zip(cmds, crc7_bytes(frames)):
            check(c["crc_ok"] and c["crc"] == want, "%s: %s's CRC equals crcmod's" % (kind, c["cmd"]), str(c))
            if c["cmd"] in fixed:
                check(c["crc"] == fixed[c["cmd"]], "%s CRC byte" % c["cmd"], str(c))
            if c["cmd"] == "ACMD41" and c["arg"] == 0x40000000:
                check(c["crc"] == 0x77, "ACMD41 CRC byte", str(c))
        data = [(c["cmd"], c["arg"]) for c in cmds if c["cmd"] in ("CMD17", "CMD18", "CMD25")]
        check(data == [("CMD17", 3 * unit), ("CMD18", 5 * unit), ("CMD25", 9 * unit)],
              "%s: block commands address block x %d" % (kind, unit), str(data))


FAILURES = """
import board, sdcardio, microcontroller
try:
    sdcardio.SDCard(board.SPI(), microcontroller.pin.P1_03)
except OSError as e:
    print("error", e)
print("done")
"""


def construction_messages(env):
    img = make_image(env, "fail.img", 1024)
    for fault, message in [("absent", "no SD card"), ("slow_init", "timeout waiting for v2 card"),
                           ("csd_structure_2", "SD card CSD format not supported")]:
        b = run(env, FAILURES, hardware(img, fault=fault))
        text = txt(b)
        finish(b)
        check("error %s" % message in text, "fault %s: %s" % (fault, message), text)


SWAP = """
import board, sdcardio, microcontroller, supervisor, time
spi = board.SPI()
sd = sdcardio.SDCard(spi, microcontroller.pin.P1_03)
buf = bytearray(512)
sd.readblocks(0, buf)
print("first", buf[510], buf[511], sd.count())
print("eject now")
while input() != "go":
    pass
try:
    sd.readblocks(0, buf)
except OSError as e:
    print("ejected", e.errno)
try:
    sd.writeblocks(1, buf)
except OSError as e:
    print("ejected write", e.errno)
print("swap now")
while input() != "go":
    pass
sd2 = sdcardio.SDCard(spi, microcontroller.pin.P1_04)
print("second", sd2.count())
sd2.readblocks(0, buf)
print("second data", buf[0])
print("done")
"""


def eject_and_swap(env):
    first = make_image(env, "first.img", 1024)
    second = os.path.join(env.tmp, "second.img")
    with open(second, "wb") as f:
        f.write(bytes([0x42]) * (2048 * 512))
    hw = hardware(first)
    hw["parts"].append({"model": "sdcard", "name": "SD2", "bus": "spi0", "cs": "P1_04", "image": first})
    b = run(env, SWAP, hw, wait_for="eject now")
    check("first 85 170 2048" in txt(b), "the first card's boot sector", txt(b))
    b.control.call("card", part="SD", eject=True)
    b.send("go\r")
    b.expect("swap now")
    check("ejected 5" in txt(b) and "ejected write 5" in txt(b), "an ejected card gives OSError 5", txt(b))
    state = b.control.call("card", part="SD2", image=second)
    check(state["present"] and state["blocks"] == 2048, "the swapped card's state", str(state))
    b.send("go\r")
    b.expect("done")
    check("second 2048" in txt(b) and "second data 66" in txt(b), "the new card reads", txt(b))
    # A missing image, and a path with a NUL in it: that names no file, not
    # the file named by what comes before the NUL.
    for image in (os.path.join(env.tmp, "missing.img"), second + "\0.img"):
        r = b.control.request("card", part="SD", image=image)
        check(not r["ok"] and r["error"].startswith("image %s cannot be opened" % json.dumps(image)),
              "image %r is refused" % image, str(r))
    finish(b)


REFUSED = """
import board, sdcardio, microcontroller
sd = sdcardio.SDCard(board.SPI(), microcontroller.pin.P1_03)
for start in (20, 2048):
    try:
        sd.writeblocks(start, bytes([0x77]) * 1024)
        print("written", start)
    except OSError as e:
        print("refused", start, e.errno)
print("done")
"""


def refused_writes(env):
    img = make_image(env, "refuse.img", 1024)
    with open(img, "rb") as f:
        before = f.read()
    env.fresh_drive()
    mput(env.flash, "code.py", REFUSED.encode())
    b = env.board(hardware=hardware(img), control=True, start=False)
    b.control.call("bus_fault", bus="spi0", part="SD", block=21, result=-5, count=1)
    b.control.start()
    b.expect("done", timeout=60)
    text = txt(b)
    finish(b)
    check("refused 20 5" in text, "a block the card refuses gives OSError 5", text)
    check("refused 2048 5" in text, "CMD25 past the end (R1 0x40) gives OSError 5", text)
    with open(img, "rb") as f:
        after = f.read()
    check(after[21 * 512:22 * 512] == before[21 * 512:22 * 512], "the refused block is unchanged")


def refused(p):
    """The exit status of a board that ends at start, and all it wrote on standard error."""
    status = p.wait(timeout=20)
    p.err_reader.join(5)
    return status, bytes(p.err)


def refused_hardware_files(env):
    good = make_image(env, "ok.img", 1024)
    odd = os.path.join(env.tmp, "odd.img")
    with open(odd, "wb") as f:
        f.write(bytes(1000))
    big = os.path.join(env.tmp, "notcsd.img")
    with open(big, "wb") as f:
        f.truncate(1024 * 512 + 512)
    for image, words in [(os.path.join(env.tmp, "none.img"), "cannot be opened"), (odd, "whole 512-byte blocks"),
                         (big, "beyond what the CSD")]:
        env.fresh_drive()
        p = env.board(hardware=hardware(image))
        status, text = refused(p)
        check(status == 2 and b"SD" in text and words.encode() in text, "refused: %s" % words, text)
    hw = hardware(good)
    hw["parts"].append({"model": "spi_loopback", "name": "L2", "bus": "spi9", "cs": "P1_05"})
    env.fresh_drive()
    status, text = refused(env.board(hardware=hw))
    check(status == 2 and b"L2" in text, "an undeclared bus is refused", text)


CASES = [
    ("operation_words_and_fill", operation_words_and_fill),
    ("ctrl_c_mid_transfer", ctrl_c_mid_transfer),
    ("sigrok_decodes_the_trace", sigrok_decodes_the_trace),
    ("fat_card_read_and_written", fat_card_read_and_written),
    ("mkfs_on_a_blank_card", mkfs_on_a_blank_card),
    ("card_log_crcs_and_addresses", card_log_crcs_and_addresses),
    ("construction_messages", construction_messages),
    ("eject_and_swap", eject_and_swap),
    ("refused_writes", refused_writes),
    ("refused_hardware_files", refused_hardware_files),
]

if __name__ == "__main__":
    main(CASES)
