"""Ctrl-C landing anywhere in an SD card's traffic: a program writing a file on
a card mounted at /sd is interrupted at a table of simulated times (typed on
the console through the control socket's batch, so each lands at the same
point every run), then closes the file and unmounts. The program must get
the KeyboardInterrupt (never an OSError), fsck.fat -n must pass, mtype must
read the file as a prefix of what was written, at least as long as the writes
that completed, and the files put there before must be intact. A program
reading a 2 MB file over and over gets the KeyboardInterrupt too, reads the
same file whole afterwards and leaves the image as it was; a read interrupted
mid-CMD18 must leave the card answering the next read."""
import os
import subprocess

from board import check, main, mput
from test_spi import fsck_ok, hardware, make_image, txt

CHUNK = 700  # not a whole block: writes go through the engine's window and straight to the card


def stream(n):
    return bytes((i * 31 + (i >> 9)) & 0xFF for i in range(n))


WRITE = """
import board, os, sdcardio, storage, microcontroller, time
sd = sdcardio.SDCard(board.SPI(), microcontroller.pin.P1_03)
storage.mount(storage.VfsFat(sd), "/sd")
data = bytes((i * 31 + (i >> 9)) & 0xFF for i in range(%d))
f = open("/sd/log.bin", "wb")
n = 0
input("ready")
try:
    try:
        while True:
            f.write(data[(n * %d) %% 512:][:%d])
            n += 1
            %s
    except OSError as e:
        print("write error", e.errno)
        time.sleep(0.01)  # where a Ctrl-C still pending is raised
except KeyboardInterrupt:
    print("interrupted")
for attempt in range(2):
    try:
        f.close()
        print("closed", n, os.stat("/sd/log.bin")[6])
        break
    except OSError as e:
        print("close error", e.errno)
storage.umount("/sd")
print("done")
"""


def write_program(flush=False):
    """The writer; with [flush], each write is flushed (a sync, the FSINFO
    sector written with the FAT on FAT32)."""
    return WRITE % (CHUNK + 512, CHUNK, CHUNK, "f.flush()" if flush else "pass")


def written(n):
    """What the program's first [n] writes put in the file."""
    data = stream(CHUNK + 512)
    return b"".join(data[(k * CHUNK) % 512:][:CHUNK] for k in range(n))


KEEP = [("HELLO.TXT", b"kept through it all\n"), ("OLD.BIN", bytes(range(256)) * 150)]


def interrupted_run(env, img, at_us, program=None):
    """Runs [program] (the writer) on [img]: once it waits for its go, the go
    is typed and Ctrl-C [at_us] simulated microseconds later."""
    if not os.path.exists(env.flash):
        env.fresh_drive()
    mput(env.flash, "code.py", (program or write_program()).encode())
    b = env.board(hardware=hardware(img), control=True)
    b.expect("ready", timeout=30)
    b.control.call("batch", requests=[{"op": "console", "send": "\r", "after_ns": 0},
                                      {"op": "console", "send": "\x03", "after_ns": at_us * 1000}])
    b.expect("done", timeout=30)
    text = txt(b)
    b.close_input()
    b.wait(timeout=30)
    return text


def check_card(img, text, what):
    check("interrupted" in text and "error" not in text, "%s: the program gets the KeyboardInterrupt" % what, text)
    ok, out = fsck_ok(img)
    check(ok, "%s: fsck.fat -n passes" % what, out + text.encode())
    closed = [line for line in text.splitlines() if line.startswith("closed ")]
    check(len(closed) == 1, "%s: the file closes" % what, text)
    n, size = map(int, closed[0].split()[1:])
    got = subprocess.run(["mtype", "-i", img, "::log.bin"], stdout=subprocess.PIPE, check=True).stdout
    check(len(got) == size, "%s: mtype reads the size the board saw" % what, "%d %d" % (len(got), size))
    full = written(n + 1)
    check(n * CHUNK <= size <= (n + 1) * CHUNK and got == full[:size],
          "%s: the file holds every completed write, as written" % what,
          "writes %d size %d first difference %r" % (n, size, next((i for i in range(min(len(got), len(full)))
                                                                     if got[i] != full[i]), None)))
    for name, data in KEEP:
        other = subprocess.run(["mtype", "-i", img, "::" + name], stdout=subprocess.PIPE, check=True).stdout
        check(other == data, "%s: %s intact" % (what, name))
    return n


def fat32_image(env):
    """A 65 MiB FAT32 card with the KEEP files: its FSINFO sector is written too."""
    path = os.path.join(env.tmp, "card32.img")
    subprocess.run(["mkfs.fat", "-F", "32", "-C", path, str(130 * 512)], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    for inner, data in KEEP:
        src = os.path.join(env.tmp, "src.bin")
        with open(src, "wb") as f:
            f.write(data)
        subprocess.run(["mcopy", "-i", path, src, "::" + inner], check=True)
    return path


def ctrl_c_table(offsets_us, fat32=False):
    def case(env):
        img = fat32_image(env) if fat32 else make_image(env, "card.img", 4096, KEEP)
        pristine = img + ".pristine"
        subprocess.run(["cp", "--sparse=always", img, pristine], check=True)
        for off in offsets_us:
            subprocess.run(["cp", "--sparse=always", pristine, img], check=True)
            text = interrupted_run(env, img, off, write_program(flush=fat32))
            check_card(img, text, "Ctrl-C %d us into the writes" % off)
    return case


# Steps of a prime number of microseconds walk the Ctrl-C over every phase of
# the traffic: the first write (FAT reads, the directory), the loop's blocks
# and the one block (command, token, data, CRC, response, busy, stop token).
FIRST_WRITE = [50 + 37 * k for k in range(20)]
WRITE_LOOP = [1000 + 1307 * k for k in range(30)]
ONE_BLOCK = [8300 + 31 * k for k in range(30)]


READ_FILE = """
import board, sdcardio, storage, microcontroller
sd = sdcardio.SDCard(board.SPI(), microcontroller.pin.P1_03)
storage.mount(storage.VfsFat(sd), "/sd")
buf = bytearray(4096)
f = open("/sd/BIG.BIN", "rb")
input("ready")
n = 0
try:
    while True:
        f.seek(0)
        while f.readinto(buf):
            n += 1
except KeyboardInterrupt:
    print("interrupted", n)
total = s = 0
f.seek(0)
while True:
    k = f.readinto(buf)
    if not k:
        break
    total += k
    s = (s + sum(buf[:k])) % 65521
print("again", total, s)
f.close()
storage.umount("/sd")
print("done")
"""

BIG = bytes((i * 7 + (i >> 9)) & 0xFF for i in range(2 << 20))


def ctrl_c_in_a_file_read_loop(env):
    # A 4 KiB read at 8 MHz takes about 5 ms: steps of a prime number of
    # microseconds land in its transfers, between them and in the bytecode
    # between two reads.
    img = make_image(env, "read.img", 8192, KEEP + [("BIG.BIN", BIG)])
    with open(img, "rb") as f:
        pristine = f.read()
    want = "again %d %d" % (len(BIG), sum(BIG) % 65521)
    for off in [100000 + 419 * k for k in range(24)] + [400000 + 7919 * k for k in range(8)]:
        text = interrupted_run(env, img, off, READ_FILE)
        what = "Ctrl-C %d us into the reads" % off
        check("interrupted" in text and "Error" not in text, what + ": the program gets the KeyboardInterrupt", text)
        check(want in text, what + ": the file reads on, whole", text)
        with open(img, "rb") as f:
            check(f.read() == pristine, what + ": the image is as it was")


# A Ctrl-C in a close (the file's last sector, its directory entry, the FAT)
# and in seeks that walk a 2 MB file's cluster chain.
CLOSE = """
import board, os, sdcardio, storage, microcontroller
sd = sdcardio.SDCard(board.SPI(), microcontroller.pin.P1_03)
storage.mount(storage.VfsFat(sd), "/sd")
g = open("/sd/new.bin", "wb")
g.write(bytes(range(256)) * 9)
input("ready")
try:
    g.close()
    print("interrupted not")
except KeyboardInterrupt:
    print("interrupted")
g.close()
storage.umount("/sd")
print("done")
"""

SEEK = """
import board, os, sdcardio, storage, microcontroller
sd = sdcardio.SDCard(board.SPI(), microcontroller.pin.P1_03)
storage.mount(storage.VfsFat(sd), "/sd")
f = open("/sd/BIG.BIN", "r+b")
input("ready")
n = 0
try:
    while True:
        f.seek(%d)
        f.seek(0)
        n += 1
except KeyboardInterrupt:
    print("interrupted", n)
f.close()
with open("/sd/BIG.BIN", "rb") as f:
    f.seek(2000000)
    print("at", list(f.read(4)))
storage.umount("/sd")
print("done")
"""


def ctrl_c_in_close_and_seek(env):
    img = make_image(env, "other.img", 8192, KEEP + [("BIG.BIN", BIG)])
    pristine = img + ".pristine"
    subprocess.run(["cp", "--sparse=always", img, pristine], check=True)
    seek = SEEK % (len(BIG) - 1)
    for program, offsets in [(CLOSE, [50 + 181 * k for k in range(16)]), (seek, [300 + 397 * k for k in range(12)])]:
        for off in offsets:
            subprocess.run(["cp", "--sparse=always", pristine, img], check=True)
            text = interrupted_run(env, img, off, program)
            what = "Ctrl-C %d us into the %s" % (off, "close" if program is CLOSE else "seeks")
            check("interrupted" in text and "Error" not in text, what + ": the program gets the KeyboardInterrupt",
                  text)
            ok, out = fsck_ok(img)
            check(ok, what + ": fsck.fat -n passes", out + text.encode())
            if program is CLOSE:
                got = subprocess.run(["mtype", "-i", img, "::new.bin"], stdout=subprocess.PIPE, check=True).stdout
                check(got == bytes(range(256)) * 9, what + ": the file closes whole", got[:64])
            else:
                check("at %r" % list(BIG[2000000:2000004]) in text, what + ": the file reads where it is sought", text)


READ = """
import board, sdcardio, microcontroller, time
sd = sdcardio.SDCard(board.SPI(), microcontroller.pin.P1_03)
buf = bytearray(512 * 16)
input("ready")
try:
    try:
        while True:
            sd.readblocks(8, buf)
    except OSError as e:
        print("read error", e.errno)
        time.sleep(0.01)
except KeyboardInterrupt:
    print("interrupted")
one = bytearray(512)
sd.readblocks(40, one)
print("block 40", one == bytes([40]) * 512)
sd.readblocks(30, buf)
print("blocks 30", all(buf[i * 512:(i + 1) * 512] == bytes([30 + i]) * 512 for i in range(16)))
sd.writeblocks(60, bytes([0xA5]) * 1024)
sd.sync()
print("done")
"""


def read_interrupted_mid_cmd18(env):
    img = os.path.join(env.tmp, "blocks.img")
    with open(img, "wb") as f:
        for k in range(2048):
            f.write(bytes([k & 0xFF]) * 512)
    # A 16-block read takes about 9 ms at 8 MHz: the offsets walk over its blocks.
    for off in [300 + 613 * k for k in range(14)]:
        text = interrupted_run(env, img, off, READ)
        what = "a read %d us in" % off
        check("interrupted" in text and "read error" not in text, what + ": the program gets the KeyboardInterrupt",
              text)
        check("block 40 True" in text and "blocks 30 True" in text, what + ": the next reads", text)
        with open(img, "rb") as f:
            f.seek(60 * 512)
            check(f.read(1024) == bytes([0xA5]) * 1024, what + ": a later write lands", text)
        with open(img, "rb") as f:
            data = f.read()
        check(all(data[k * 512:(k + 1) * 512] == bytes([k & 0xFF]) * 512 for k in range(2048) if k not in (60, 61)),
              what + ": no other block changed")


CASES = [
    ("ctrl_c_in_the_first_write", ctrl_c_table(FIRST_WRITE)),
    ("ctrl_c_across_the_write_loop", ctrl_c_table(WRITE_LOOP)),
    ("ctrl_c_across_one_block", ctrl_c_table(ONE_BLOCK)),
    ("ctrl_c_on_fat32", ctrl_c_table(FIRST_WRITE + WRITE_LOOP[:10], fat32=True)),
    ("ctrl_c_in_a_file_read_loop", ctrl_c_in_a_file_read_loop),
    ("ctrl_c_in_close_and_seek", ctrl_c_in_close_and_seek),
    ("read_interrupted_mid_cmd18", read_interrupted_mid_cmd18),
]

if __name__ == "__main__":
    main(CASES)
