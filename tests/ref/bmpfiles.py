"""A BMP writer for the reader's checks and the fuzz seeds: any depth, the
40-, 108- and 124-byte info headers, bit-field masks, colour tables with
their reserved byte, and every header field open to a lie."""
import struct


def row_bytes(width, bits):
    return ((width * bits + 31) // 32) * 4


def pack_rows(width, height, bits, pixels):
    """Rows bottom-up, each padded to 4 bytes; [pixels] row-major, top row first."""
    out = bytearray()
    for y in range(height - 1, -1, -1):
        row = bytearray(row_bytes(width, bits))
        for x in range(width):
            v = pixels[y * width + x]
            if bits < 8:
                per = 8 // bits
                row[x // per] |= v << (bits * (per - 1 - x % per))
            elif bits == 24:
                row[3 * x:3 * x + 3] = bytes((v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF))
            else:
                n = bits // 8
                row[n * x:n * x + n] = v.to_bytes(n, "little")
        out += row
    return bytes(out)


def write_bmp(width, height, bits, pixels, header_size=40, compression=0, masks=None, table=None,
              colors_used=None, data_offset=None, height_field=None, width_field=None, bits_field=None,
              masks_after_header=None):
    """A BMP file. [table] is a list of 32-bit entries (0xRRGGBB plus the reserved
    byte in bits 24-31); [masks] go into a 108/124-byte header, or after a 40-byte
    one when [masks_after_header] (default: compression 3 with a 40-byte header)."""
    table = table or []
    if colors_used is None:
        colors_used = len(table)
    if masks_after_header is None:
        masks_after_header = header_size == 40 and compression == 3
    masks = masks or (0, 0, 0)
    info = struct.pack("<IiiHHIIiiII", header_size, width if width_field is None else width_field,
                       height if height_field is None else height_field, 1,
                       bits if bits_field is None else bits_field, compression, 0, 2835, 2835, colors_used, 0)
    if header_size >= 108:
        info += struct.pack("<IIII", masks[0], masks[1], masks[2], 0) + b"BGRs" + bytes(36) + bytes(12)
    if header_size == 124:
        info += bytes(16)
    extra = struct.pack("<III", *masks) if masks_after_header else b""
    colour_table = b"".join(struct.pack("<I", c) for c in table)
    data = pack_rows(width, height, bits, pixels)
    offset = 14 + len(info) + len(extra) + len(colour_table)
    if data_offset is None:
        data_offset = offset
    head = b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, data_offset)
    return head + info + extra + colour_table + data
