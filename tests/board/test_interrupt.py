"""Ctrl-C typed while a program runs, wherever it is: printing (several
arguments, sep and end, with and without a pause), stream and drive writes,
sleeping, select and poll, input, an exit callback that never returns and a
regular expression that backtracks without end. Each must end with the
KeyboardInterrupt report, with the board's clock paced and unpaced.
Ctrl-C typed while a for loop waits in an iterator for input that never
comes (scan results, a characteristic buffer, a UART) is caught by the
innermost handler around the loop, and the lines after the loop run. So is
Ctrl-C typed at a chosen simulated time into a native call that waits or
works long (a sleep or select bound to a name, whose call has no check after
it before the try is left; a UART read or write, a characteristic buffer's
read, a boundary fill, a big power, an I2C or bit-banged SPI write, a busy
wait, a sort by a key in Python; sum over a range and all over a map, which
run no bytecode at all; input, display buses' sends, a display's start-up
sequence, paced refresh, e-paper start-up delay and the release that waits
for its redraw, a connection attempt to nobody) or into a call waiting for
the test peer over a link (pairing, discovery, a remote read)."""
from ble_peer import start_board
from board import check, main, mput, plain
from test_ble_central import FIND, table

MARK = "print('go')\n"

# name -> the program; each prints "go" before the place Ctrl-C must reach.
PROGRAMS = [
    ("print_paused", MARK + "import time\ni = 0\nwhile True:\n    print('tick', i, sep='-', end='!\\n')\n"
                     "    i += 1\n    time.sleep(0.05)\n"),
    ("print_unpaused", MARK + "i = 0\nwhile True:\n    print('tick', i, 'x', sep=', ')\n    i += 1\n"),
    ("print_no_end", MARK + "while True:\n    print('a', 'b', end='')\n"),
    ("stdout_write", MARK + "import sys\nwhile True:\n    sys.stdout.write('w' * 40)\n    sys.stdout.write('\\n')\n"),
    ("drive_write", MARK + "f = open('/t.txt', 'w')\nwhile True:\n    f.seek(0)\n    f.write('d' * 600)\n"
                    "    f.flush()\n"),
    ("sleep", MARK + "import time\nwhile True:\n    time.sleep(0.5)\n"),
    ("select", MARK + "import select\nselect.select([], [], [], 1000)\n"),
    ("poll", MARK + "import select\np = select.poll()\np.poll(1000000)\n"),
    ("input", MARK + "input('? ')\n"),
    # Exponential backtracking at a shallow depth: the board's 24 KB stack
    # holds the matcher's recursion for this subject, so only Ctrl-C ends it.
    ("regex", MARK + "import re\nre.match('(a|a)*c', 'a' * 34)\n"),
    ("regex_search", MARK + "import re\nre.search('(x+x+)+y', 'x' * 40)\n"),
    ("atexit_spin", "import atexit\ndef spin():\n    print('go')\n    while True:\n        pass\n"
                    "atexit.register(spin)\n"),
]


def stop_with_ctrl_c(env, name, program, paced):
    env.fresh_drive()
    mput(env.flash, "code.py", program)
    b = env.board(paced=paced)
    pos = b.expect(b"go\r\n", timeout=10)
    b.send(b"\x03")
    end = b.expect(b"Code done running.\r\n", start=pos, timeout=10)
    out = plain(b.text()[pos:end])
    check(b"KeyboardInterrupt: \r\n" in out, "%s: stopped by KeyboardInterrupt" % name, out[-2000:])
    b.close_input()
    check(b.wait() == 0, "%s: the board ends at the end of input" % name)


def case(name, program, paced):
    return ("%s_%s" % (name, "paced" if paced else "unpaced"), lambda env: stop_with_ctrl_c(env, name, program, paced))


# The place sits in a try inside another: only the inner handler may see the
# interrupt, and the program goes on after it.
NESTED = """print('go')
try:
    try:
        {place}
    except KeyboardInterrupt:
        print('inner')
    print('after')
except KeyboardInterrupt:
    print('outer')
print('end')
"""
CAUGHT_INSIDE = b"inner\r\nafter\r\nend\r\n\r\nCode done running.\r\n"
ITERATE = NESTED.format(place="for item in it:\n            print('item', item)")
UART_HARDWARE = {"buses": [{"kind": "uart", "name": "uart1"}]}

CHARACTERISTIC = ("from _bleio import UUID, Service, Characteristic as C, CharacteristicBuffer\n"
                  "s = Service(UUID(0x1800))\n"
                  "c = C.add_to_service(s, UUID(0x2A00), properties=C.READ | C.WRITE, max_length=20)\n")

# name -> (the iterator's set-up, hardware, clock modes). A UART waits at most
# 100 s for a byte, which an unpaced clock may pass before Ctrl-C arrives.
ITERATORS = [
    ("scan_results", "import _bleio\nit = _bleio.adapter.start_scan()\n", None, (False, True)),
    ("characteristic_buffer", CHARACTERISTIC + "it = CharacteristicBuffer(c, timeout=1000000)\n", None, (False, True)),
    ("uart", "import board\nit = board.UART()\nit.timeout = 100\n", UART_HARDWARE, (True,)),
]


def caught_in_the_loop(env, name, setup, hardware, paced):
    env.fresh_drive()
    mput(env.flash, "code.py", setup + ITERATE)
    b = env.board(paced=paced, hardware=hardware)
    pos = b.expect(b"go\r\n", timeout=10)
    b.send(b"\x03")
    end = b.expect(b"Code done running.\r\n", start=pos, timeout=10)
    out = plain(b.text()[pos:end])
    check(out == CAUGHT_INSIDE, "%s: the innermost handler catches it, the program goes on" % name, out[-2000:])
    b.close_input()
    check(b.wait() == 0, "%s: the board ends at the end of input" % name)


def iterator_case(name, setup, hardware, paced):
    return ("%s_%s" % (name, "paced" if paced else "unpaced"),
            lambda env: caught_in_the_loop(env, name, setup, hardware, paced))


# The call sits where ITERATE's loop does; the line after it must not run.
CALL = NESTED.format(place="{call}\n        print('not here')")
MS = 1_000_000
I2C_HARDWARE = {"buses": [{"kind": "i2c", "name": "i2c0"}],
                "parts": [{"model": "eeprom", "name": "E1", "bus": "i2c0", "address": 0x50}]}

EPAPER = ("import board, fourwire, epaperdisplay, microcontroller\nfrom displayio import Group, Palette, TileGrid, Bitmap\n"
          "from epaperdisplay import EPaperDisplay as E\npin = microcontroller.pin\n"
          "bus = fourwire.FourWire(board.SPI(), command=pin.P1_04, chip_select=pin.P1_03, reset=pin.P1_06)\n"
          "W = dict(width=64, height=48, ram_width=64, ram_height=48, set_column_window_command=0x44, "
          "set_row_window_command=0x45, set_current_column_command=0x4E, set_current_row_command=0x4F, "
          "write_black_ram_command=0x24, "
          "refresh_display_command=0x20, busy_pin=pin.P1_05, seconds_per_frame=0)\n"
          "def G():\n    g = Group()\n    p = Palette(1)\n    p[0] = 0xFFFFFF\n"
          "    g.append(TileGrid(Bitmap(4, 4, 1), pixel_shader=p))\n    return g\n")


def epaper_hardware(refresh_ms):
    return {"buses": [{"kind": "spi", "name": "spi0"}],
            "parts": [{"model": "epaper", "name": "paper", "bus": "spi0", "cs": "P1_03", "dc": "P1_04",
                       "busy": "P1_05", "reset": "P1_06", "colors": "bw", "ram": [64, 48], "size": [64, 48],
                       "refresh_ms": refresh_ms}]}


PANEL = ("import board, fourwire, microcontroller\nfrom busdisplay import BusDisplay\n"
         "fw = fourwire.FourWire(board.SPI(), command=microcontroller.pin.P1_04, "
         "chip_select=microcontroller.pin.P1_03)\n")
PANEL_HARDWARE = {"buses": [{"kind": "spi", "name": "spi0"}],
                  "parts": [{"model": "dcs-panel", "name": "tft", "bus": "spi0", "cs": "P1_03", "dc": "P1_04",
                             "ram": [4, 4]}]}
OLED_HARDWARE = {"buses": [{"kind": "i2c", "name": "i2c0"}],
                 "parts": [{"model": "oled", "name": "oled", "bus": "i2c0", "address": 0x3C, "ram": [128, 64],
                            "size": [128, 32]}]}

# name -> (set-up, the call, hardware). Each call lasts well past the Ctrl-C,
# sent 20 ms of simulated time after "go": 100 kHz I2C moves 20,000 bytes in
# 1.8 s, 9600 baud 20,000 in 20 s, bit-banged SPI 20,000 in 1.7 s, a busy
# wait (not cut short: raised at its end) 5 s, the power's products 1.6 s,
# the fill 30 s, a sort's key calls 0.3 s (3,000) or minutes (at every
# comparison), the sum and the map 10**9 steps.
CALLS = [
    ("sleep", "from time import sleep\n", "sleep(100)", None),
    ("select", "from select import select\n", "select([], [], [], 1000)", None),
    ("uart_read", "import board\nu = board.UART()\nu.timeout = 100\nread = u.read\n", "read(10)", UART_HARDWARE),
    ("boundary_fill", "import displayio\nfrom bitmaptools import boundary_fill\nb = displayio.Bitmap(640, 480, 2)\n",
     "boundary_fill(b, 10, 10, 1, 0)", None),
    ("power", "", "pow(3, 10**6)", None),
    ("i2c_write", "import board\ni2c = board.I2C()\ni2c.try_lock()\nbuf = bytearray(20000)\nwriteto = i2c.writeto\n",
     "writeto(0x50, buf)", I2C_HARDWARE),
    ("uart_write", "import board\nu = board.UART()\nwrite = u.write\nbuf = bytes(20000)\n", "write(buf)", UART_HARDWARE),
    ("characteristic_buffer_read", CHARACTERISTIC + "it = CharacteristicBuffer(c, timeout=1000)\nread = it.read\n",
     "read(10)", None),
    # A key that reads only builtins has its keys computed once, first; one
    # that reads a global is called at every comparison.
    ("sort_by_key_kept", "L = list(range(3000, 0, -1))\n", "sorted(L, key=lambda x: -x)", None),
    ("sort_by_key_called", "L = list(range(3000, 0, -1))\nM = -1\n", "sorted(L, key=lambda x: M * x)", None),
    ("bitbangio_spi_write",
     "import bitbangio\nfrom microcontroller import pin\nspi = bitbangio.SPI(pin.P1_10, MOSI=pin.P1_11)\n"
     "spi.try_lock()\nspi.configure(baudrate=100000)\nbuf = bytes(20000)\nwrite = spi.write\n", "write(buf)", None),
    ("delay_us", "from microcontroller import delay_us\n", "delay_us(5000000)", None),
    ("input", "", "input()", None),
    ("epaper_start_up", EPAPER + "d = E(bus, b'', b'', start_up_time=5, **W)\nd.root_group = G()\nrefresh = d.refresh\n",
     "refresh()", epaper_hardware(20)),
    ("epaper_release", EPAPER + "d = E(bus, b'', b'', **W)\nd.root_group = G()\nd.refresh()\n"
     "from displayio import release_displays\n", "release_displays()", epaper_hardware(5000)),
    ("busdisplay_init", PANEL, "BusDisplay(fw, b'\\x11\\x80\\xff' * 10, width=4, height=4)", PANEL_HARDWARE),
    ("busdisplay_paced_refresh", PANEL + "d = BusDisplay(fw, b'', width=4, height=4, auto_refresh=False)\n"
     "refresh = d.refresh\nrefresh()\nrefresh(target_frames_per_second=1)\n", "refresh(target_frames_per_second=1)", PANEL_HARDWARE),
    ("fourwire_send", PANEL.replace("P1_03)", "P1_03, baudrate=100000)") + "send = fw.send\n",
     "send(0x2C, bytes(20000))", PANEL_HARDWARE),
    ("i2cdisplaybus_send", "import board, i2cdisplaybus\n"
     "send = i2cdisplaybus.I2CDisplayBus(board.I2C(), device_address=0x3C).send\n", "send(0x40, bytes(20000))",
     OLED_HARDWARE),
    ("adapter_connect", "import _bleio\nconnect = _bleio.adapter.connect\n"
     "a = _bleio.Address(bytes(6), _bleio.Address.RANDOM_STATIC)\n", "connect(a, timeout=100)", None),
    ("sum_range", "", "sum(range(10**9))", None),
    ("all_map", "", "all(map(abs, range(1, 10**9)))", None),
]


def caught_at_the_call(env, name, setup, call, hardware):
    env.fresh_drive()
    mput(env.flash, "code.py", setup + CALL.format(call=call))
    b = env.board(control=True, hold=True, hardware=hardware)
    c = b.control
    pos = c.run_until_console("go\r\n")
    c.wait(for_ns=20 * MS)
    c.console(b"\x03")
    end = c.run_until_console("Code done running.\r\n", pos)
    out = plain(bytes(c.console_out[pos:end]))
    check(out == CAUGHT_INSIDE, "%s: the innermost handler catches it, the program goes on" % name, out[-2000:])


# Calls that wait for the test peer over a link the program made: a pairing
# it leaves unanswered (the wait ends at the Ctrl-C), and a discovery and a
# read while its GATT server keeps silent (a request cannot be withdrawn: the
# wait ends at ATT's 30 s time-out, which drops the link, and the Ctrl-C is
# raised before that loss). name -> (set-up after the link, the call, the
# server silent).
LINKED = "import _bleio\nad = _bleio.adapter\n" + FIND + "c = ad.connect(target, timeout=3)\n"
PEER_CALLS = [
    ("pair", "pair = c.pair\n", "pair()", False),
    ("discover_remote_services", "discover = c.discover_remote_services\n", "discover()", True),
    ("characteristic_read", "ch = c.discover_remote_services()[0].characteristics[0]\nread = getattr\n",
     "read(ch, 'value')", True),
]


def caught_while_the_peer_waits(env, name, setup, call, silent):
    board, peer = start_board(env, LINKED + setup + CALL.format(call=call))
    server = table()
    peer.serve(0, server)
    peer.advertise(0, b"\x02\x01\x06", interval=160)
    peer.run_until(lambda: b"go\r\n" in board.out, limit_ns=5000 * MS)
    server.silent = silent
    peer.grant(peer.now + 20 * MS)
    board.send(b"\x03")
    peer.run_until(lambda: b"Code done running.\r\n" in board.out, limit_ns=40000 * MS, step_ns=100 * MS)
    out = plain(bytes(board.out))
    out = out[out.index(b"go\r\n") + 4:out.index(b"Code done running.\r\n") + 20]
    check(out == CAUGHT_INSIDE, "%s: the innermost handler catches it, the program goes on" % name, out[-2000:])
    peer.close()
    board.kill()


if __name__ == "__main__":
    main([case(n, p, paced) for paced in (False, True) for n, p in PROGRAMS] +
         [iterator_case(n, setup, hw, paced) for n, setup, hw, modes in ITERATORS for paced in modes] +
         [(n, lambda env, n=n, s=s, c=c, hw=hw: caught_at_the_call(env, n, s, c, hw)) for n, s, c, hw in CALLS] +
         [(n, lambda env, n=n, s=s, c=c, q=q: caught_while_the_peer_waits(env, n, s, c, q))
          for n, s, c, q in PEER_CALLS])
