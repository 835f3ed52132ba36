# EPaperDisplay over _gfxtest.RecordingBus: sequence forms and waits, the
# refresh cycle (reset, start-up wait, start sequence, RAM passes, refresh
# sequence, the timed redraw and its stop sequence), the minimum interval,
# the planes of the pass table, and the constructor's checks.
import displayio, epaperdisplay, time, _gfxtest
from gfxcheck import attempt

ED = epaperdisplay.EPaperDisplay


def sends(bus):
    out = [(e[0], e[2].hex()) for e in bus.log if e[0] in ("C", "D")]
    bus.log = []
    return out


time.sleep(0.1)
bus = _gfxtest.RecordingBus()
start = b"\x12\x80\xff" + b"\x22\x01\xf7"
stop = b"\x10\x01\x01"
d = ED(bus, start, stop, width=16, height=8, ram_width=16, ram_height=8, write_black_ram_command=0x24,
       refresh_display_command=0x20, refresh_time=2, seconds_per_frame=5, start_up_time=0.25,
       set_column_window_command=0x44, set_row_window_command=0x45)
print("built: nothing sent", bus.log, d.busy, d.time_to_refresh, epaperdisplay.__name__)
g = displayio.Group()
g.append(_gfxtest.Shape(0, 0, 8, 8, 0x000000))
g.append(_gfxtest.Shape(8, 0, 8, 8, 0xFFFFFF))
d.root_group = g
t0 = [e for e in bus.log]
d.refresh()
log = bus.log
reset_t = [e[1] for e in log if e[0] == "reset"][0]
cmd_t = [(e[2].hex(), e[3]) for e in log if e[0] == "C"]
print("start-up wait", cmd_t[0][1] - reset_t, "after 0x12", cmd_t[1][1] - cmd_t[0][1])
print("cycle", sends(bus))
print("busy", d.busy, round(d.time_to_refresh, 1))
attempt("again", d.refresh)
time.sleep(1)
print("redraw runs", d.busy, bus.log)
time.sleep(1.1)
print("redraw over", d.busy, sends(bus))
time.sleep(3)
print("interval over", d.time_to_refresh, d.refresh(), sends(bus))
g[0].x = 4
time.sleep(5.1)
d.refresh()
print("partial", [s for s in sends(bus) if s[0] == "C" and s[1] in ("44", "45", "24")])
displayio.release_displays()

# Two-byte sequence form; a numeric refresh command in it; a colour pass.
d = ED(bus, b"\x12\x80\x00\x05" + b"\x01\x7f\x02\xaa\xbb", b"", width=8, height=2, ram_width=8, ram_height=2,
       write_black_ram_command=0x24, write_color_ram_command=0x26, highlight_color=0xFF0000,
       refresh_display_command=0x20, two_byte_sequence_length=True)
g = displayio.Group()
g.append(_gfxtest.Shape(0, 0, 2, 2, 0xFF0000))
g.append(_gfxtest.Shape(2, 0, 2, 2, 0xFFFFFF))
d.root_group = g
bus.log = []
d.refresh()
print("three colours", sends(bus))
displayio.release_displays()

for label, kw in (("refresh None", dict(refresh_display_command=None)),
                  ("negative time", dict(refresh_display_command=1, refresh_time=-1)),
                  ("NaN interval", dict(refresh_display_command=1, seconds_per_frame=float("nan"))),
                  ("cut stop", dict(refresh_display_command=1, rotation=0)),
                  ("rotation", dict(refresh_display_command=1, rotation=45))):
    stop = b"\x10\x05\x01" if label == "cut stop" else b""
    attempt(label, ED, bus, b"", stop, width=8, height=8, ram_width=8, ram_height=8, write_black_ram_command=0x24,
            **kw)
attempt("not a bus", ED, 5, b"", b"", width=8, height=8, ram_width=8, ram_height=8, write_black_ram_command=0x24,
        refresh_display_command=1)
d = ED(bus, b"", b"", width=8, height=8, ram_width=8, ram_height=8, write_black_ram_command=0x24,
       refresh_display_command=b"\x20\x00")
inner = displayio.Group()
displayio.Group().append(inner)
attempt("group in use", setattr, d, "root_group", inner)
d.rotation = 90
print("rotation", d.rotation, d.width, d.height)
d.update_refresh_mode(b"\x01\x00", 1)
d.root_group = None
bus.log = []
print("no group: nothing sent", d.refresh(), bus.log)
displayio.release_displays()
