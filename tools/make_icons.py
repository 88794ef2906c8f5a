#!/usr/bin/env python3
"""Draws the application icon (a fader strip on the near-black console) as PNG, SVG, ICO and ICNS files.

Run once when the icon changes; the files it writes are committed under resources/icons. The PNG sizes
are the ones the desktop's icon theme (hicolor) and the app itself use; the SVG is the same drawing for
any size.
"""
import struct
import sys
import zlib
from pathlib import Path

BACKGROUND = (12, 12, 14, 255)
GROOVE = (63, 63, 70, 255)
FADER = (52, 211, 153, 255)  # emerald 400
METER = (34, 211, 238, 255)  # cyan 400


PNG_SIZES = (32, 48, 64, 128, 256)


def bars():
    """The three fader columns as (groove, knob, colour) rectangles, in fractions of the icon's side."""
    for i, (top, colour) in enumerate([(0.30, METER), (0.45, FADER), (0.25, METER)]):
        left = 0.22 + i * 0.22
        yield (left + 0.06, 0.18, left + 0.10, 0.82), (left, top + 0.2, left + 0.16, top + 0.3), colour


def draw(size):
    pixels = [[(0, 0, 0, 0)] * size for _ in range(size)]
    radius = size * 0.18
    for y in range(size):
        for x in range(size):
            # Rounded square.
            dx = max(radius - x, 0, x - (size - 1 - radius))
            dy = max(radius - y, 0, y - (size - 1 - radius))
            if dx * dx + dy * dy <= radius * radius:
                pixels[y][x] = BACKGROUND
    def rect(x0, y0, x1, y1, colour):
        for y in range(int(y0 * size), int(y1 * size)):
            for x in range(int(x0 * size), int(x1 * size)):
                pixels[y][x] = colour
    for groove, knob, colour in bars():
        rect(*groove, GROOVE)
        rect(*knob, colour)
    return pixels


def svg(side=256):
    def colour(rgba):
        return "#%02x%02x%02x" % rgba[:3]
    def rect(x0, y0, x1, y1, fill):
        return '  <rect x="%g" y="%g" width="%g" height="%g" fill="%s"/>\n' % (
            round(x0 * side, 2), round(y0 * side, 2), round((x1 - x0) * side, 2), round((y1 - y0) * side, 2), colour(fill))
    body = '  <rect width="%d" height="%d" rx="%g" fill="%s"/>\n' % (side, side, round(side * 0.18, 2), colour(BACKGROUND))
    for groove, knob, fill in bars():
        body += rect(*groove, GROOVE) + rect(*knob, fill)
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n' % (side, side, side, side)
            + body + "</svg>\n")


def png(size):
    pixels = draw(size)
    raw = b"".join(b"\x00" + b"".join(struct.pack("4B", *p) for p in row) for row in pixels)
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def icns(images):
    kinds = {32: b"ic11", 128: b"ic07", 256: b"ic08"}
    body = b"".join(kinds[s] + struct.pack(">I", len(d) + 8) + d for s, d in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main(folder):
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    drawn = {s: png(s) for s in PNG_SIZES}
    for size, data in drawn.items():
        (folder / ("%dx%d.png" % (size, size))).write_bytes(data)
    (folder / "scalable.svg").write_text(svg())
    images = [(s, drawn[s]) for s in (32, 128, 256)]
    (folder / "icon.ico").write_bytes(ico(images))
    (folder / "icon.icns").write_bytes(icns(images))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "resources/icons")
