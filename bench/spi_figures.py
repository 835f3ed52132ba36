#!/usr/bin/python3
"""The SPI bus's and SD card's figures on the board executable (--no-pacing,
wall time seen from outside, best of three): a 64 KiB write at 32 MHz against
its simulated wire time, in both completion modes; 1 MiB written to and read
from a file on an SD card mounted at /sd at 8 MHz, in MB/s of wall time and
as a share of the 1 MB/s wire rate in simulated time, on an 8 GiB and a 32 GiB
card image (sparse files) formatted by mkfs.fat with its own cluster size
for that size, as a user formats a card (4 KiB and 16 KiB clusters); with
--breakdown, where each SD transfer's simulated time went, from the bus log.
Run: /usr/bin/python3 bench/spi_figures.py [--ferrolite build/ferrolite] [--breakdown]"""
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


# What each transfer of the card driver is for, told from its shape and from
# what came before it (the driver reads its polls one byte at a time).
STEPS = ("between calls: extra clock, lock, Python", "ready wait", "command frame", "R1 wait", "token wait", "write token",
         "data block", "block CRC", "data response", "busy wait", "stop token", "stop busy")


def classify(transactions):
    """Each transaction's step name, in order."""
    state, cmd, steps = "ready wait", None, []
    for t in transactions:
        out, n = t["out"], len(t["out"])
        got = t["in"][-1] if n else 0xFF
        if not t["selected"]:
            step = STEPS[0]
        elif n == 6 and out[0] & 0xC0 == 0x40:
            step, state, cmd = "command frame", "R1 wait", out[0] & 0x3F
        elif n == 512:
            step = "data block"
        elif n == 2 and out[0] == 0xFD:
            step, state = "stop token", "stop busy"
        elif n == 2:
            step, state = "block CRC", "token wait" if cmd == 18 else "data response" if cmd == 25 else "ready wait"
        elif n == 1 and out[0] == 0xFC:
            step = "write token"
        else:
            step = state
            if state == "R1 wait" and got & 0x80 == 0:
                state = "token wait" if cmd in (9, 17, 18) else "ready wait"
            elif state == "token wait" and got == 0xFE:
                state = "data"
            elif state == "data response" and got & 0x11 == 0x01:
                state = "busy wait"
            elif state == "busy wait" and got != 0 or state == "stop busy" and got == 0:
                state = "ready wait"
        steps.append(step)
    return steps


def breakdown(log, sim_ns):
    """Prints where the simulated time of one 1 MiB transfer went: each step's
    transfers, their wire time and their time up to the next transfer (the
    waits' background passes and tick reads), per 512-byte block."""
    ts = log["transactions"]
    blocks = sum(1 for t in ts if len(t["out"]) == 512)
    spans = {s: [0, 0, 0] for s in STEPS}
    for i, step in enumerate(classify(ts)):
        end = ts[i + 1]["t_ns"] if i + 1 < len(ts) else ts[i]["t_ns"] + ts[i]["wire_ns"]
        spans[step][0] += 1
        spans[step][1] += ts[i]["wire_ns"]
        spans[step][2] += end - ts[i]["t_ns"]
    outside = sim_ns - (ts[-1]["t_ns"] + ts[-1]["wire_ns"] - ts[0]["t_ns"])
    cmds = {}
    for c in log.get("cards", {}).get("SD", []):
        cmds[c["cmd"]] = cmds.get(c["cmd"], 0) + 1
    print("    %d blocks, %d transfers, commands %s" % (blocks, len(ts), " ".join(
        "%s x%d" % kv for kv in sorted(cmds.items()))))
    print("    %-40s %8s %10s %10s %9s" % ("step", "transfers", "wire ms", "span ms", "us/block"))
    for step in STEPS:
        n, wire, span = spans[step]
        if n:
            print("    %-40s %8d %10.1f %10.1f %9.1f" % (step, n, wire / 1e6, span / 1e6, span / 1e3 / blocks))
    print("    %-40s %8s %10s %10.1f %9.1f" % ("before the first and after the last transfer", "", "",
                                               outside / 1e6, outside / 1e3 / blocks))
    print("    %-40s %8d %10.1f %10.1f %9.1f" % ("total", len(ts), sum(t["wire_ns"] for t in ts) / 1e6, sim_ns / 1e6,
                                               sim_ns / 1e3 / blocks))


def cluster_bytes(image):
    """The cluster size in a FAT boot sector: bytes per sector times sectors per cluster."""
    with open(image, "rb") as f:
        boot = f.read(14)
    return int.from_bytes(boot[11:13], "little") * boot[13]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ferrolite", default=DEFAULT_EXE)
    ap.add_argument("--breakdown", action="store_true", help="where the SD transfers' simulated time goes")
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
                for what, code in (("write", "print(sd_write())"), ("read", "print(*sd_read())")):
                    t, out = wall(r, code)
                    sim = simulated(out.split()[0])
                    print("%-9s SD 1 MiB %s at 8 MHz, %s: %.1f MB/s wall, %.0f%% of the wire rate simulated%s"
                          % (completion, what, cluster, 1.048576 / t, 100 * 1.048576 / sim,
                             ", data " + out.split()[1] if what == "read" else ""))
                    if args.breakdown:
                        r.c.call("bus_log", bus="spi0")
                        out = r(code)
                        breakdown(r.c.call("bus_log", bus="spi0"), int(out.split()[0]))
                r.b.kill()

if __name__ == "__main__":
    main()
