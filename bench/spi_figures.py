#!/usr/bin/python3
"""The SPI bus's and SD card's figures on the board executable (--no-pacing,
wall time seen from outside, best of three): a 64 KiB write at 32 MHz against
its simulated wire time, in both completion modes; 1 MiB written to and read
from a file on an SD card mounted at /sd at 8 MHz, in MB/s of wall time and
as a share of the 1 MB/s wire rate in simulated time, on cards formatted
with 2 KiB and with 32 KiB clusters.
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ferrolite", default=DEFAULT_EXE)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        env = Env(os.path.abspath(args.ferrolite), tmp)
        # mkfs.fat's own choice for 16 MiB (2 KiB clusters), and the 32 KiB
        # clusters SD cards are formatted with: the FAT engine reads at most
        # a cluster with one command, so the cluster sets the commands a MiB.
        for cluster in ("2 KiB", "32 KiB"):
            image = os.path.join(tmp, "card.img")
            if os.path.exists(image):
                os.unlink(image)
            sectors = ["-s", "64"] if cluster == "32 KiB" else []
            subprocess.run(["mkfs.fat", "-C", image] + sectors + [str(16 * 1024)], check=True,
                           stdout=subprocess.DEVNULL)
            for completion in ("interrupt", "immediate"):
                env.fresh_drive()
                r = repl(env, hardware(image, completion), PROGRAM)
                if cluster == "2 KiB":
                    n = 20
                    t, out = wall(r, "print(writes(%d))" % n)
                    sim = simulated(out.split()[0])
                    print("%-9s 64 KiB SPI writes at 32 MHz: %.3f ms wall for %.1f ms simulated: %.0fx real time"
                          % (completion, t * 1e3, sim * 1e3, sim / t))
                t, out = wall(r, "print(sd_write())")
                sim = simulated(out.split()[0])
                print("%-9s SD 1 MiB write at 8 MHz, %s clusters: %.1f MB/s wall, %.0f%% of the wire rate simulated"
                      % (completion, cluster, 1.048576 / t, 100 * 1.048576 / sim))
                t, out = wall(r, "print(*sd_read())")
                sim = simulated(out.split()[0])
                print("%-9s SD 1 MiB read at 8 MHz, %s clusters: %.1f MB/s wall, %.0f%% of the wire rate simulated, "
                      "data %s" % (completion, cluster, 1.048576 / t, 100 * 1.048576 / sim, out.split()[1]))
                r.b.kill()

if __name__ == "__main__":
    main()
