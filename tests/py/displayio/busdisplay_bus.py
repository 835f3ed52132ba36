# BusDisplay over _gfxtest.RecordingBus: the start-up sequence walk with its
# delays, data_as_commands, windows and RAM writes of a refresh, the pieces
# of the worked table, brightness by command, a held bus, and the
# constructor's checks in order.
import displayio, busdisplay, supervisor, time, _gfxtest
from gfxcheck import attempt

BD = busdisplay.BusDisplay


def sends(bus):
    """The log's sends as (kind, toggles, hex) and the ms between commands."""
    out = []
    for e in bus.log:
        if e[0] in ("C", "D"):
            out.append((e[0], e[1], e[2].hex()))
    bus.log = []
    return out


def command_times(bus):
    t = [e[3] for e in bus.log if e[0] == "C"]
    return [b - a for a, b in zip(t, t[1:])]


time.sleep(0.1)
bus = _gfxtest.RecordingBus()
seq = b"\x01\x80\x96" + b"\x11\x80\xff" + b"\x3a\x01\x55" + b"\x29\x80\x00" + b"\x13\x00"
d = BD(bus, seq, width=10, height=10, auto_refresh=False)
print("delays", command_times(bus))
print("start-up", sends(bus)[:8])
print(d.width, d.height, d.rotation, d.bus is bus, busdisplay.__name__)
displayio.release_displays()

attempt("cut sequence", BD, bus, b"\x01\x02\x00", width=10, height=10)
d = BD(bus, b"\xb0\x02\x0a\x0b", width=10, height=10, data_as_commands=True, auto_refresh=False)
print("data as commands", sends(bus))
displayio.release_displays()

# A 10 x 10 area: window (two-byte bounds, offsets added), RAM write, 200 bytes.
d = BD(bus, b"", width=10, height=10, colstart=52, rowstart=40, auto_refresh=False,
       brightness_command=0x51, brightness=0.5)
print("brightness", sends(bus), d.brightness)
g = displayio.Group()
g.append(_gfxtest.Shape(0, 0, 10, 10, 0xFF0000))
d.root_group = g
bus.log = []
print("refresh", d.refresh())
s = sends(bus)
print("  window", s[:4])
print("  write", s[4], s[5][:2], len(s[5][2]) // 2, s[5][2][:8], len(s))
d.brightness = 0.3
print("brightness 0.3", sends(bus), d.brightness)
bus.held = True
attempt("brightness held", setattr, d, "brightness", 0.7)
g[0].x = 3
print("held: refresh draws nothing", d.refresh(), sends(bus))
bus.held = False
print("then the area", d.refresh(), sends(bus)[:4])
displayio.release_displays()

d = BD(bus, b"", width=10, height=10, brightness_command=0x51, backlight_on_high=False, brightness=0.3,
       auto_refresh=False)
print("inverted 0.3", sends(bus), d.brightness)
displayio.release_displays()
d = BD(bus, b"", width=10, height=10, auto_refresh=False)
attempt("no brightness", setattr, d, "brightness", 0.5)
print("brightness read", d.brightness)
displayio.release_displays()

# The worked table: a 320 x 240 panel at rotation 90 in column strips.
d = BD(bus, b"", width=320, height=240, rotation=90, auto_refresh=False)
bus.log = []
d.refresh()
writes = [len(e[2]) for e in bus.log if e[0] == "D" and len(e[2]) > 4]
print("strips", len(writes), sorted(set(writes)))
displayio.release_displays()
# SH1107 pages: a 64 x 32 one-bit panel in 8-row pages.
d = BD(bus, b"", width=64, height=32, color_depth=1, grayscale=True, pixels_in_byte_share_row=False,
       SH1107_addressing=True, single_byte_bounds=True, auto_refresh=False)
bus.log = []
d.refresh()
s = sends(bus)
print("pages", s[:5], sum(1 for e in s if e[0] == "D" and len(e[2]) == 128))
displayio.release_displays()

# Checks in order: rotation before the bus, SH1107 depth, the bus type.
attempt("rotation", BD, 5, b"", width=1, height=1, rotation=45)
attempt("sh1107 depth", BD, bus, b"", width=1, height=1, SH1107_addressing=True)
attempt("not a bus", BD, 5, b"", width=1, height=1)
attempt("no buffer", BD, bus, 5, width=1, height=1)
attempt("fps 0", BD, bus, b"", width=1, height=1, native_frames_per_second=0)
d = BD(bus, b"", width=4, height=4)
attempt("second", BD, bus, b"", width=4, height=4)
supervisor.runtime.display = d
print("primary", supervisor.runtime.display is d, d.auto_refresh)
attempt("show", d.show, None)
print("fill_row", len(BD.fill_row(d, 0, bytearray(8))))
displayio.release_displays()
print("released", supervisor.runtime.display)
