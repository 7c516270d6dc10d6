#!/usr/bin/env python3
"""Draws Velmorant's icons: a white envelope on a deep-teal rounded square, and
the status-bar envelope (black, the picture in the alpha channel). Run it when
the artwork changes; its output under icons/ is committed."""

import math
import os
import struct
import sys
import zlib

SAMPLES = 4  # per axis, for anti-aliasing


def png(width, height, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    rows = b"".join(b"\x00" + bytes(rgba[y * width * 4:(y + 1) * width * 4]) for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def inside_rounded_rect(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and x0 <= x <= x1 and y0 <= y <= y1


def distance_to_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def envelope(x, y, stroke):
    """Coverage of an envelope outline in the unit square: body and flap."""
    x0, y0, x1, y1 = 0.18, 0.28, 0.82, 0.72
    on_edge = (x0 - stroke <= x <= x1 + stroke and y0 - stroke <= y <= y1 + stroke and
               not (x0 + stroke < x < x1 - stroke and y0 + stroke < y < y1 - stroke))
    flap = min(distance_to_segment(x, y, x0, y0, 0.5, 0.52), distance_to_segment(x, y, x1, y0, 0.5, 0.52))
    return on_edge or (flap <= stroke and y0 <= y <= y1)


def app_icon(size):
    out = []
    for py in range(size):
        for px in range(size):
            cover = body = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    if inside_rounded_rect(x, y, 0.04, 0.04, 0.96, 0.96, 0.2):
                        body += 1
                        cover += envelope(x, y, 0.035)
            n = SAMPLES * SAMPLES
            shade = py / size
            bg = (int(18 + 20 * shade), int(110 - 40 * shade), int(120 - 30 * shade))
            mix = cover / max(body, 1)
            rgb = [round(c + (250 - c) * mix) for c in bg]
            out += rgb + [round(255 * body / n)]
    return out


def status_icon(size):
    out = []
    for py in range(size):
        for px in range(size):
            cover = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    cover += envelope(x, y, 0.045)
            out += [0, 0, 0, round(255 * cover / (SAMPLES * SAMPLES))]
    return out


def icns(entries):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    directory = data = b""
    for size, blob in images:
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return header + directory + data


def main(folder):
    os.makedirs(folder, exist_ok=True)
    pngs = {size: png(size, size, app_icon(size)) for size in (32, 128, 256)}
    files = {
        "32x32.png": pngs[32],
        "128x128.png": pngs[128],
        "128x128@2x.png": pngs[256],
        "icon.icns": icns([(b"ic07", pngs[128]), (b"ic08", pngs[256])]),
        "icon.ico": ico([(32, pngs[32]), (256, pngs[256])]),
        "status-envelope.png": png(44, 44, status_icon(44)),
    }
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "icons"))
