#!/usr/bin/python3
"""The buses' figures on the board executable (--no-pacing, wall time seen
from outside, best of three): two-byte I2C reads a second from Python; a
32 KiB EEPROM read at 1 MHz against its simulated time with the trace off
and on (and the traced changes a second); a 64 KiB UART write at 1 Mbaud;
64 KiB received at 1 Mbaud with the overruns and bytes lost; bit-banged I2C
at 400 kHz and SPI at 500 kHz against parts on the pins, in simulated time
over wall time.
Run: /usr/bin/python3 bench/bus_figures.py [--ferrolite build/ferrolite]"""
import argparse
import os
import tempfile
import time

from repl_timing import DEFAULT_EXE, Env, repl, simulated, wall

HARDWARE = {
    "buses": [{"kind": "i2c", "name": "i2c0", "speed": 1000000}, {"kind": "uart", "name": "uart1"}],
    "parts": [
        {"model": "i2c_regs", "name": "S1", "bus": "i2c0", "address": 0x3C},
        {"model": "eeprom", "name": "E1", "bus": "i2c0", "address": 0x50},
        {"model": "resistor", "name": "RSCL", "pin": "P0_02", "to": "vdd", "ohms": 4700},
        {"model": "resistor", "name": "RSDA", "pin": "P0_03", "to": "vdd", "ohms": 4700},
        {"model": "i2c_regs", "name": "S2", "scl": "P0_02", "sda": "P0_03", "address": 0x3C},
        {"model": "spi_loopback", "name": "LOOP", "sck": "P1_10", "mosi": "P1_11", "miso": "P1_12", "cs": "P1_20"},
    ],
}

PROGRAM = """import board, time
i2c = board.I2C()
i2c.try_lock()
u = board.UART()
def reads(n):
    b = bytearray(2)
    for i in range(n):
        i2c.readfrom_into(0x3C, b)

big = bytearray(32768)
def eeprom(n):
    t0 = time.monotonic_ns()
    for i in range(n):
        i2c.writeto_then_readfrom(0x50, b'\\x00\\x00', big)
    return time.monotonic_ns() - t0

def write(n):
    data = bytes(65536)
    t0 = time.monotonic_ns()
    for i in range(n):
        u.write(data)
    return time.monotonic_ns() - t0

def receive(n):
    buf = bytearray(n)
    mv = memoryview(buf)
    got = 0
    while got < n:
        got += u.readinto(mv[got:])
    return buf == bytes(i & 0xFF for i in range(n))

import bitbangio, digitalio, microcontroller
p = microcontroller.pin
bb_i2c = bitbangio.I2C(p.P0_02, p.P0_03, frequency=400000)
bb_i2c.try_lock()
bb_spi = bitbangio.SPI(p.P1_10, MOSI=p.P1_11, MISO=p.P1_12)
bb_spi.try_lock()
bb_spi.configure(baudrate=500000)
cs = digitalio.DigitalInOut(p.P1_20)
cs.switch_to_output(False)
def bitbanged_i2c(n):
    b = bytearray(64)
    t0 = time.monotonic_ns()
    for i in range(n):
        bb_i2c.writeto_then_readfrom(0x3C, b'\x00', b)
    return time.monotonic_ns() - t0

def bitbanged_spi(n):
    out = bytes(range(256)) * 4
    b = bytearray(1024)
    t0 = time.monotonic_ns()
    for i in range(n):
        bb_spi.write_readinto(out, b)
    return time.monotonic_ns() - t0

"""


def board(env, **kw):
    return repl(env, HARDWARE, PROGRAM, **kw)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ferrolite", default=DEFAULT_EXE)
    a = ap.parse_args()
    exe = os.path.abspath(a.ferrolite)
    with tempfile.TemporaryDirectory() as tmp:
        env = Env(exe, tmp)
        r = board(env)
        n = 200000
        t, _ = wall(r, "reads(%d)" % n)
        print("I2C two-byte reads at 1 MHz: %.0f a second" % (n / t))
        t, out = wall(r, "print(eeprom(10))")
        sim = simulated(out)
        print("EEPROM 32 KiB read at 1 MHz, trace off: %.3f s simulated in %.4f s wall (%.0f x real time)"
              % (sim, t, sim / t))
        t, out = wall(r, "print(write(10))")
        sim = simulated(out)
        print("UART 64 KiB write at 1 Mbaud: %.1f ms wall each (%.0f ms simulated)" % (t / 10 * 1e3, sim / 10 * 1e3))
        r("u.baudrate = 1000000\ru.timeout = 1")
        data = [i & 0xFF for i in range(65536)]
        r.b.send("print(receive(65536))\r")
        t0 = time.perf_counter()
        for i in range(0, len(data), 8192):
            r.c.call("uart", send=data[i:i + 8192])
        kind, text = r._prompt()
        rx_wall = time.perf_counter() - t0
        over = r.c.call("uart")["overruns"]
        print("UART 64 KiB received at 1 Mbaud: all bytes %s, %d overruns, %.3f s wall"
              % ("received" if b"True" in text else "NOT received", over, rx_wall))
        for what, code in (("I2C 64-byte write-then-reads at 400 kHz", "print(bitbanged_i2c(20))"),
                           ("SPI 1 KiB exchanges at 500 kHz", "print(bitbanged_spi(5))")):
            t, out = wall(r, code)
            sim = simulated(out)
            print("Bit-banged %s: %.3f s simulated in %.3f s wall (%.1f x real time)" % (what, sim, t, sim / t))
        r.b.kill()
    with tempfile.TemporaryDirectory() as tmp:
        env = Env(exe, tmp)
        trace = os.path.join(tmp, "t.vcd")
        r = board(env, trace=trace, extra=["--trace-nets=i2c0.scl,i2c0.sda"])
        t, out = wall(r, "print(eeprom(4))", reps=1)
        sim = simulated(out)
        r.b.close_input()
        r.b.wait()
        with open(trace, "rb") as f:
            changes = sum(1 for ln in f if ln[:1] in (b"0", b"1"))
        print("EEPROM 32 KiB read at 1 MHz, traced: %.3f s simulated in %.3f s wall (%.1f x real time), "
              "%.1f million traced changes a second" % (sim, t, sim / t, changes / t / 1e6))


if __name__ == "__main__":
    main()
