#!/usr/bin/python3
"""The SPI bus's and SD card's figures on the board executable (--no-pacing,
wall time seen from outside, best of three): a 64 KiB write at 32 MHz against
its simulated wire time, in both completion modes; 1 MiB written to and read
from a file on an SD card mounted at /sd at 8 MHz, in MB/s of wall time and
as a share of the 1 MB/s wire rate in simulated time, on an 8 GiB and a 32 GiB
card image (sparse files) formatted by mkfs.fat with its own cluster size
for that size, as a user formats a card (4 KiB and 16 KiB clusters).
Run: /usr/bin/python3 bench/spi_figures.py [--ferrolite build/ferrolite]"""
import argparse
import os
import subprocess
import tempfile

from repl_timing import DEFAULT_EXE, Env, repl, simulated, wall


def hardware(image, completion):
    return {"buses": [{"kind": "spi", "name": "spi0", "completion": completion}],
            "parts": [{"model": "resistor", "name": "R1", "pin": "P1_01", "to": "vdd", "ohms": 10000},
                      {"model": "resistor", "name": "R2", "pin": "P1_03", "to": "vdd", "ohms": 10000},
                      {"model": "spi_loopback", "name": "LOOP", "bus": "spi0", "cs": "P1_01"},
                      {"model": "sdcard", "name": "SD", "bus": "spi0", "cs": "P1_03", "image": image}]}


PROGRAM = """import board, os, sdcardio, storage, time, microcontroller
spi = board.SPI()
sd = sdcardio.SDCard(spi, microcontroller.pin.P1_03)
storage.mount(storage.VfsFat(sd), "/sd")
big = bytearray(65536)
chunk = bytes(range(256)) * 256
def writes(n):
    while not spi.try_lock():
        pass
    spi.configure(baudrate=32000000)
    t0 = time.monotonic_ns()
    for i in range(n):
        spi.write(big)
    spi.unlock()
    return time.monotonic_ns() - t0

def sd_write():
    t0 = time.monotonic_ns()
    with open("/sd/mib.bin", "wb") as f:
        for i in range(16):
            f.write(chunk)
    return time.monotonic_ns() - t0

def sd_read():
    t0 = time.monotonic_ns()
    ok = True
    with open("/sd/mib.bin", "rb") as f:
        for i in range(16):
            f.readinto(big)
            ok = ok and big == chunk
    return time.monotonic_ns() - t0, ok

"""


def cluster_bytes(image):
    """The cluster size in a FAT boot sector: bytes per sector times sectors per cluster."""
    with open(image, "rb") as f:
        boot = f.read(14)
    return int.from_bytes(boot[11:13], "little") * boot[13]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ferrolite", default=DEFAULT_EXE)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        env = Env(os.path.abspath(args.ferrolite), tmp)
        # The FAT engine reads and writes at most a cluster with one call, and
        # each call takes the bus lock and sends its commands anew, so the
        # cluster size mkfs.fat picks for the card's size sets the calls a MiB.
        for gib in (8, 32):
            image = os.path.join(tmp, "card.img")
            if os.path.exists(image):
                os.unlink(image)
            subprocess.run(["mkfs.fat", "-C", image, str(gib << 20)], check=True, stdout=subprocess.DEVNULL)
            cluster = "%d GiB card (%d KiB clusters)" % (gib, cluster_bytes(image) >> 10)
            for completion in ("interrupt", "immediate"):
                env.fresh_drive()
                r = repl(env, hardware(image, completion), PROGRAM)
                if gib == 8:
                    n = 20
                    t, out = wall(r, "print(writes(%d))" % n)
                    sim = simulated(out.split()[0])
                    print("%-9s 64 KiB SPI writes at 32 MHz: %.3f ms wall for %.1f ms simulated: %.0fx real time"
                          % (completion, t * 1e3, sim * 1e3, sim / t))
                t, out = wall(r, "print(sd_write())")
                sim = simulated(out.split()[0])
                print("%-9s SD 1 MiB write at 8 MHz, %s: %.1f MB/s wall, %.0f%% of the wire rate simulated"
                      % (completion, cluster, 1.048576 / t, 100 * 1.048576 / sim))
                t, out = wall(r, "print(*sd_read())")
                sim = simulated(out.split()[0])
                print("%-9s SD 1 MiB read at 8 MHz, %s: %.1f MB/s wall, %.0f%% of the wire rate simulated, "
                      "data %s" % (completion, cluster, 1.048576 / t, 100 * 1.048576 / sim, out.split()[1]))
                r.b.kill()

if __name__ == "__main__":
    main()
