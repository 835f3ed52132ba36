# Properties that native classes declare, read and written on instances of
# user subclasses, act on the native part exactly as on a plain object of the
# native class; while the native part is not built yet they refuse with
# NotImplementedError.
import _bleio
import displayio
import terminalio
import vectorio

PAL = displayio.Palette(2)
FONT = terminalio.FONT


def grid():
    return displayio.TileGrid(FONT.bitmap, pixel_shader=PAL, width=4, height=2, tile_width=6, tile_height=12)


SERVICE = _bleio.Service(_bleio.UUID(0x180F))
CHAR = _bleio.Characteristic.add_to_service(SERVICE, _bleio.UUID(0x2A19), max_length=8)

# class, constructor arguments and keywords, properties read, (property, value) stored
CASES = [
    (vectorio.Circle, (), dict(pixel_shader=PAL, radius=3, x=4, y=5, color_index=1),
     ["radius", "color_index", "x", "y", "location", "hidden"], [("radius", 7), ("x", -2), ("location", (1, 2))]),
    (vectorio.Rectangle, (), dict(pixel_shader=PAL, width=3, height=2),
     ["width", "height", "color_index", "x", "location"], [("width", 9), ("height", 4), ("hidden", True)]),
    (vectorio.Polygon, (), dict(pixel_shader=PAL, points=[(0, 0), (3, 0), (0, 3)]),
     ["points", "color_index", "y"], [("points", [(1, 1), (5, 1), (1, 5)]), ("color_index", 1)]),
    (_bleio.UUID, (0x180F,), {}, ["uuid16", "size"], []),
    (_bleio.UUID, (bytes(range(16)),), {}, ["uuid16", "uuid128", "size"], []),
    (_bleio.Address, (b"\x01\x02\x03\x04\x05\x06", 1), {}, ["address_bytes", "type"], []),
    (_bleio.Service, (_bleio.UUID(0x1234),), dict(secondary=True), ["uuid", "secondary", "remote", "characteristics"], []),
    (_bleio.CharacteristicBuffer, (CHAR,), dict(timeout=0), ["in_waiting"], []),
    (_bleio.PacketBuffer, (CHAR,), dict(buffer_size=2), ["incoming_packet_length", "outgoing_packet_length"], []),
]


def outcome(f):
    try:
        return repr(f())
    except Exception as e:
        return type(e).__name__


for T, args, kw, reads, stores in CASES:
    class Sub(T):
        pass
    s = Sub(*args, **kw)
    n = T(*args, **kw)
    differ = [name for name in reads if outcome(lambda: getattr(s, name)) != outcome(lambda: getattr(n, name))]
    for name, value in stores:
        setattr(s, name, value)
        setattr(n, name, value)
        if outcome(lambda: getattr(s, name)) != outcome(lambda: getattr(n, name)):
            differ.append(name + " stored")
    print(T.__name__, [outcome(lambda: getattr(s, name)) for name in reads], "differs:", differ)

# The terminal's cursor follows what is written through the subclass instance.
class Term(terminalio.Terminal):
    pass


t = Term(grid(), FONT)
t.write("abc\r\nd")
print("Terminal cursor", t.cursor_x, t.cursor_y)


# Before super().__init__() the native part is the placeholder.
class Early(vectorio.Rectangle):
    def __init__(self):
        print("early width:", outcome(lambda: self.width))
        print("early store:", outcome(lambda: setattr(self, "height", 3)))
        super().__init__(pixel_shader=PAL, width=2, height=1)
        print("built width:", self.width)


Early()
