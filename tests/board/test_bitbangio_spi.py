"""bitbangio.SPI against register-file parts in each of the four clock modes
and a loopback on the board's pins, the parts decoding the wire themselves:
the registers written and read back in every mode, the trace decoded by
sigrok-cli with each mode's polarity and phase to exactly the bytes that
crossed, half periods from the trace's edges, the clock's idle level on a
polarity change, the refusals (a refused construction leaving every pin
free), and SPIDevice over the bus with its chip select and lock."""
import os
import subprocess

from board import check, main
from test_bitbangio_i2c import finish, last_lines, lines, run as run_i2c
from test_pins import Repl
from vcd import Trace

SCK, MOSI, MISO = "P1_10", "P1_11", "P1_12"
CS = ["P1_2%d" % i for i in range(5)]  # the register files in modes 0 to 3, then the loopback
HARDWARE = {
    "parts": [{"model": "resistor", "name": "R" + net, "pin": net, "to": "vdd", "ohms": 10000}
              for net in CS + [MISO]] +
             [{"model": "spi_regs", "name": "M%d" % m, "sck": SCK, "mosi": MOSI, "miso": MISO, "cs": CS[m],
               "mode": m} for m in range(4)] +
             [{"model": "spi_loopback", "name": "LOOP", "sck": SCK, "mosi": MOSI, "miso": MISO, "cs": CS[4]}],
}
TRACE_NETS = "--trace-nets=" + ",".join([SCK, MOSI, MISO] + CS)


def run(env, code, **kw):
    return run_i2c(env, code, hardware=HARDWARE, **kw)


MODES = """
import bitbangio, digitalio, microcontroller
p = microcontroller.pin
spi = bitbangio.SPI(p.P1_10, MOSI=p.P1_11, MISO=p.P1_12)
cs = [digitalio.DigitalInOut(getattr(p, 'P1_2%d' % i)) for i in range(5)]
for c in cs:
    c.switch_to_output(True)
spi.try_lock()
for mode in range(4):
    spi.configure(baudrate=500000, polarity=mode >> 1, phase=mode & 1)
    c = cs[mode]
    c.value = False
    spi.write(bytes([0x05, 0x10 + mode, 0x20 + mode, 0x30 + mode]))
    c.value = True
    b = bytearray([0x85, 0, 0, 0])
    c.value = False
    spi.write_readinto(b, b)
    c.value = True
    print("mode", mode, list(b))
cs[4].value = False
out = bytes(range(16))
inb = bytearray(16)
spi.write_readinto(out, inb)
r = bytearray(4)
spi.readinto(r, write_value=0x1FF)
cs[4].value = True
print("echo", inb == out, list(r))
print("done")
"""


def sigrok_spi(path, cs, mode, ann):
    p = subprocess.run(["sigrok-cli", "-I", "vcd:downsample=100:compress=1000", "-i", path, "-P",
                        "spi:clk=%s:mosi=%s:miso=%s:cs=%s:cpol=%d:cpha=%d" % (SCK, MOSI, MISO, cs, mode >> 1, mode & 1),
                        "-A", "spi=" + ann], capture_output=True, timeout=120)
    check(p.returncode == 0, "sigrok-cli runs", p.stderr)
    return [int(ln.split()[-1], 16) for ln in p.stdout.decode().splitlines() if ln.startswith("spi")]


def case_four_modes_decoded_by_sigrok(env):
    trace = os.path.join(env.tmp, "spi.vcd")
    b = run(env, MODES, trace=trace, extra=[TRACE_NETS])
    out = lines(b)
    for m in range(4):
        values = [0x10 + m, 0x20 + m, 0x30 + m]
        check("mode %d %r" % (m, [0xFF] + values) in out, "mode %d read back" % m, b.text())
        regs = b.control.call("regs", part="M%d" % m, at=5, count=3)["values"]
        check(regs == values, "mode %d registers" % m, regs)
    check("echo True [255, 255, 255, 255]" in out, "loopback", b.text())
    finish(b)
    for m in range(4):
        values = [0x10 + m, 0x20 + m, 0x30 + m]
        mosi, miso = sigrok_spi(trace, CS[m], m, "mosi-data"), sigrok_spi(trace, CS[m], m, "miso-data")
        check(mosi == [0x05] + values + [0x85, 0, 0, 0] and miso == [0xFF] * 5 + values,
              "sigrok decodes mode %d" % m, "%r %r" % (mosi, miso))
    mosi, miso = sigrok_spi(trace, CS[4], 3, "mosi-data"), sigrok_spi(trace, CS[4], 3, "miso-data")
    check(mosi == list(range(16)) + [0xFF] * 4 and miso == mosi, "sigrok decodes the loopback", "%r %r" % (mosi, miso))


HALF_PERIODS = """
import bitbangio, microcontroller
p = microcontroller.pin
spi = bitbangio.SPI(p.P1_10, MOSI=p.P1_11)
spi.try_lock()
for baudrate in (100000, 300000, 1000000):
    spi.configure(baudrate=baudrate)
    spi.write(b'\\x55\\x55')
print("done")
"""


def case_half_periods(env):
    trace = os.path.join(env.tmp, "half.vcd")
    finish(run(env, HALF_PERIODS, trace=trace, extra=[TRACE_NETS]))
    e = Trace(trace).edges(SCK)
    check(len(e) == 3 * 32, "16 clock pulses a write", e)
    mins = []
    for k, d in enumerate((5000, 2000, 1000)):
        w = e[32 * k:32 * (k + 1)]
        high = [w[i + 1][0] - w[i][0] for i in range(0, 32, 2)]
        low = [w[i + 1][0] - w[i][0] for i in range(1, 31, 2)]
        check(min(high) >= d and min(low) >= d, "each half period lasts at least %d ns" % d, (high, low))
        mins.append((min(high), min(low)))
    check(mins[0][0] - mins[1][0] == 3000 and mins[0][1] - mins[1][1] == 3000 and
          mins[1][0] - mins[2][0] == 1000 and mins[1][1] - mins[2][1] == 1000, "half periods differ by the delays",
          mins)


# (statement, what it prints last).
REFUSALS = [
    ("bitbangio.SPI(p.P1_10, MOSI=p.P1_11, MISO=p.P1_11)", "ValueError: P1_11 in use"),
    ("bitbangio.SPI(p.P1_10, MOSI='x')", "TypeError: 'str' object does not support 'DigitalInOut'"),
    ("bitbangio.SPI(p.P1_10, p.P1_11, 5)", "TypeError: 'int' object does not support 'DigitalInOut'"),
    ("bitbangio.SPI(p.P1_10, p.P1_10)", "ValueError: P1_10 in use"),
    ("spi = bitbangio.SPI(clock=p.P1_10, MISO=p.P1_12)\rspi.configure()", "RuntimeError: Function requires lock"),
    ("spi.write(b'x')", "RuntimeError: Function requires lock"),
    ("print(spi.try_lock(), spi.try_lock(), spi)\rspi.unlock()\rspi.unlock()\rprint(spi.try_lock())",
     "True False <SPI>\r\nTrue"),
    ("spi.configure(baudrate=0)", "ValueError: baudrate must be >= 1"),
    ("spi.configure(polarity=2)", "ValueError: polarity must be 0-1"),
    ("spi.configure(phase=-1)", "ValueError: phase must be 0-1"),
    ("spi.configure(bits=7)", "ValueError: bits must be 8-9"),
    ("spi.configure(bits=9)\rspi.write(b'')\rspi.write(b'abc', start=3, end=3)\rprint('empty')", "empty"),
    ("spi.write(b'x')", "ValueError: No mosi pin"),
    ("spi.write_readinto(bytearray(4), bytearray(5))", "ValueError: buffer slices must be of equal length"),
    ("spi.write_readinto(bytearray(4), bytearray(5), in_end=4)", "ValueError: No mosi pin"),
    ("spi.readinto(5)", "TypeError: object with buffer protocol required"),
    ("spi.deinit()\rspi.deinit()\rspi.try_lock()",
     "ValueError: Object has been deinitialized and can no longer be used. Create a new object."),
    ("with bitbangio.SPI(p.P1_10, MOSI=p.P1_11) as s:\r    print(s.try_lock())\r\rs.write(b'x')",
     "True\r\nValueError: Object has been deinitialized and can no longer be used. Create a new object."),
    ("spi = bitbangio.SPI(p.P1_10, MOSI=p.P1_11)\rprint(spi.try_lock())\rspi.readinto(bytearray(1))",
     "True\r\nValueError: No miso pin"),
    ("spi.write_readinto(bytearray(1), bytearray(1))", "ValueError: No miso pin"),
]


def case_refusals_and_idle_clock(env):
    r = Repl(env, hardware=HARDWARE)
    r("import bitbangio, microcontroller\rp = microcontroller.pin")
    for code, want in REFUSALS:
        out = last_lines(r(code))
        check(out == want, code, out)
    # A new polarity drives the clock to its idle level at once; the same one leaves the pin alone.
    check(r.c.read(SCK)["level"] == 0, "clock idle low after construction")
    r("spi.configure(polarity=1)")
    check(r.c.read(SCK)["level"] == 1, "clock idle high at once")
    r.c.call("gpio_log", pins=[SCK])
    r("spi.configure(polarity=1, baudrate=250000)")
    calls = r.c.call("gpio_log", pins=[SCK])["calls"]
    check(calls == [], "an unchanged polarity does not touch the clock", calls)
    # The refused constructions left no pin claimed.
    out = r("spi.deinit()\rimport digitalio\r"
            "print([digitalio.DigitalInOut(getattr(p, n)).deinit() for n in ('P1_10', 'P1_11', 'P1_12')])")
    check(out == "[None, None, None]\r\n", "every pin free", out)


DEVICES = """
import array, bitbangio, digitalio, microcontroller
from tindrel_bus_device.spi_device import SPIDevice
p = microcontroller.pin
spi = bitbangio.SPI(p.P1_10, MOSI=p.P1_11, MISO=p.P1_12)
cs = digitalio.DigitalInOut(p.P1_20)
dev = SPIDevice(spi, cs, baudrate=250000)
print("cs after construction", cs.value)
with dev as s:
    s.write(bytes([0x05]))
    s.write(array.array('H', [0x0102, 0x0304]), start=1)
with dev as s:
    b = bytearray([0x85, 0, 0])
    s.write_readinto(b, b)
print("read", list(b))
try:
    with dev as s:
        s.write(5)
except TypeError as e:
    print("raised", e)
print("lock free", spi.try_lock(), cs.value)
spi.unlock()
cs2 = digitalio.DigitalInOut(p.P1_21)
high = SPIDevice(spi, cs2, cs_active_value=True)
print("active-high cs after construction", cs2.value)
extra = SPIDevice(spi, digitalio.DigitalInOut(p.P1_26), extra_clocks=12)
with extra as s:
    s.write(b'\\x00')
print("done")
"""


def case_spi_device_over_bitbangio(env):
    trace = os.path.join(env.tmp, "dev.vcd")
    b = run(env, DEVICES, trace=trace, extra=["--trace-nets=%s,%s,P1_26" % (SCK, MOSI)])
    out = lines(b)
    for want in ("cs after construction True", "read [255, 4, 3]", "raised object with buffer protocol required",
                 "lock free True True", "active-high cs after construction True"):
        check(want in out, want, b.text())
    regs = b.control.call("regs", part="M0", at=5, count=2)["values"]
    check(regs == [4, 3], "the second item's bytes in memory order", regs)
    finish(b)
    # 12 extra clocks are two bytes of 0xFF after the chip select went high.
    tr = Trace(trace)
    deselect = [t for t, v in tr.edges("P1_26") if v == 1][-1]
    rises = [t for t, v in tr.edges(SCK) if v == 1 and t > deselect]
    check(len(rises) == 16 and all(tr.value_at(MOSI, t) == "1" for t in rises),
          "two bytes of 0xFF clocked with the device deselected", rises)


CARD = """
import bitbangio, digitalio, microcontroller
p = microcontroller.pin
spi = bitbangio.SPI(p.P1_10, MOSI=p.P1_11, MISO=p.P1_12)
spi.try_lock()
cs = digitalio.DigitalInOut(p.P1_25)
cs.switch_to_output(True)
spi.write(b'\\xff' * 10)
cs.value = False
def command(frame, extra):
    spi.write(frame)
    b = bytearray(1)
    for _ in range(8):
        spi.readinto(b, write_value=0xFF)
        if b[0] != 0xFF:
            break
    rest = bytearray(extra)
    spi.readinto(rest, write_value=0xFF)
    return [b[0]] + list(rest)
print("CMD0", command(b'\\x40\\x00\\x00\\x00\\x00\\x95', 0))
print("CMD8", command(b'\\x48\\x00\\x00\\x01\\xaa\\x87', 4))
cs.value = True
print("done")
"""


def case_sd_card_on_pins(env):
    image = os.path.join(env.tmp, "card.img")
    with open(image, "wb") as f:
        f.truncate(1 << 20)
    hw = {"parts": HARDWARE["parts"] + [
        {"model": "resistor", "name": "RCS", "pin": "P1_25", "to": "vdd", "ohms": 10000},
        {"model": "sdcard", "name": "SD", "sck": SCK, "mosi": MOSI, "miso": MISO, "cs": "P1_25", "image": image}]}
    b = run_i2c(env, CARD, hardware=hw)
    out = lines(b)
    check("CMD0 [1]" in out and "CMD8 [1, 0, 0, 1, 170]" in out, "the card's answers bit by bit", b.text())
    finish(b)


CASES = [
    ("four_modes_decoded_by_sigrok", case_four_modes_decoded_by_sigrok),
    ("half_periods", case_half_periods),
    ("refusals_and_idle_clock", case_refusals_and_idle_clock),
    ("spi_device_over_bitbangio", case_spi_device_over_bitbangio),
    ("sd_card_on_pins", case_sd_card_on_pins),
]

if __name__ == "__main__":
    main(CASES)
