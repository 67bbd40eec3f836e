#!/usr/bin/env python3
"""Draws the bundled demo show's pictures (640 x 480 PNGs) without any
library beyond Python's own: gradients, rings, a tunnel, a grid and stripes.
Run from the repository root: scripts/make-demo-images.py"""
import math
import os
import struct
import zlib

W, H = 640, 480
OUT = os.path.join(os.path.dirname(__file__), "..", "examples", "demo", "images")


def png(path, width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            r, g, b, a = pixel(x, y)
            rows += bytes((r, g, b, a))
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def clamp(v):
    return max(0, min(255, int(v)))


def palette(t):
    # cosine palette: deep blue -> magenta -> orange -> pale yellow
    r = 0.5 + 0.5 * math.cos(6.2831 * (t + 0.00))
    g = 0.5 + 0.5 * math.cos(6.2831 * (t + 0.33))
    b = 0.5 + 0.5 * math.cos(6.2831 * (t + 0.67))
    return clamp(r * 255), clamp(g * 255), clamp(b * 255)


def plasma(x, y):
    u, v = x / W, y / H
    t = (math.sin(u * 7.0) + math.sin(v * 5.0 + u * 3.0) + math.sin(math.hypot(u - 0.5, v - 0.5) * 14.0)) / 6 + 0.5
    return palette(t) + (255,)


def rings(x, y):
    d = math.hypot(x - W / 2, y - H / 2)
    k = 0.5 + 0.5 * math.cos(d / 9.0)
    fall = max(0.0, 1.0 - d / 380.0)
    a = clamp(255 * k * fall)
    return (255, clamp(120 + 100 * k), 40, a)  # orange rings, transparent between them


def tunnel(x, y):
    dx, dy = x - W / 2, y - H / 2
    d = math.hypot(dx, dy) + 1.0
    ang = math.atan2(dy, dx)
    u = 600.0 / d
    v = ang * 8 / math.pi
    c = (math.floor(u * 2) + math.floor(v)) & 1
    shade = min(1.0, d / 300.0)
    base = (40, 200, 255) if c else (10, 30, 90)
    return tuple(clamp(ch * shade) for ch in base) + (255,)


def grid(x, y):
    gx = min(x % 40, 40 - x % 40)
    gy = min(y % 40, 40 - y % 40)
    line = math.exp(-min(gx, gy) / 1.5)
    glow = math.exp(-min(gx, gy) / 8.0) * 0.4
    horizon = y / H
    r = clamp(255 * (line + glow) * horizon)
    g = clamp(60 * (line + glow) * horizon)
    b = clamp(200 * (line + glow) * horizon + 40 * (1 - horizon))
    return (r, g, b, 255)


def stripes(x, y):
    t = ((x + y * 0.6) / 50.0) % 1.0
    return palette(t * 0.5 + 0.25) + (255,)


def sunset(x, y):
    v = min(1.0, y / (H * 0.62))
    top, low = (30, 8, 70), (255, 110, 50)
    sky = tuple(top[i] + (low[i] - top[i]) * v ** 1.5 for i in range(3))
    if y > H * 0.62:
        sky = (20, 10, 50)
    d = math.hypot(x - W / 2, y - H * 0.62)
    sun = max(0.0, 1.0 - d / 110.0)
    if y > H * 0.62:
        band = int((y - H * 0.62) / 8) % 2
        sun *= band
    return (clamp(sky[0] + 255 * sun), clamp(sky[1] + 160 * sun), clamp(sky[2] + 60 * sun), 255)


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    for name, fn in [("plasma", plasma), ("rings", rings), ("tunnel", tunnel),
                     ("grid", grid), ("stripes", stripes), ("sunset", sunset)]:
        png(os.path.join(OUT, name + ".png"), W, H, fn)
        print("wrote", name)
