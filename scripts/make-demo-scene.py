#!/usr/bin/env python3
"""Builds the bundled demo show's 3D scene without any library beyond
Python's own: examples/demo/scene/demo.scn (the scene file), its materials
and three small textures.

The scene: a blob whose two morph frames go from a sphere to a spiky star
(the show drives it from the music's wave value), eight cubes circling and
spinning round it, a checkered floor, a warm and a cool point light, and
two cameras on spline paths, eight seconds a loop at 30 frames per second.

Run from the repository root: scripts/make-demo-scene.py"""
import math
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(__file__), "..", "examples", "demo", "scene")
FPS = 30
LOOP = 240  # frames


def png(path, width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows += bytes(pixel(x, y))
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def clamp(v):
    return max(0, min(255, int(v)))


def chrome(x, y):
    # A sphere map: sky above, a bright horizon, warm ground below.
    v = y / 63.0
    u = x / 63.0
    if v < 0.5:
        t = v / 0.5
        r, g, b = 40 + 180 * t, 60 + 170 * t, 140 + 115 * t
    else:
        t = (v - 0.5) / 0.5
        r, g, b = 255 - 120 * t, 190 - 140 * t, 120 - 100 * t
    glint = math.exp(-((u - 0.3) ** 2 + (v - 0.3) ** 2) * 60) * 255
    return clamp(r + glint), clamp(g + glint), clamp(b + glint), 255


def tile(x, y):
    edge = x % 16 in (0, 15) or y % 16 in (0, 15)
    return (255, 255, 255, 255) if edge else (255, 120, 40, 255)


def floor(x, y):
    on = ((x // 8) + (y // 8)) % 2 == 0
    return (70, 70, 110, 255) if on else (20, 20, 40, 255)


def name16(s):
    b = s.encode()
    assert len(b) <= 15
    return b + b"\0" * (16 - len(b))


class Obj:
    def __init__(self, name):
        self.name = name
        self.verts = []        # frame 0
        self.frames = None     # list of vertex lists, when morphing
        self.faces = []        # (i0, i1, i2, material), counter-clockwise seen from outside
        self.uvs = []          # three per face
        self.pos = [(0, (0.0, 0.0, 0.0))]
        self.rot = [(0, (0.0, 0.0, 0.0, 1.0))]
        self.scl = [(0, (1.0, 1.0, 1.0))]

    def quad(self, a, b, c, d, mat, uv=((0, 1), (1, 1), (1, 0), (0, 0))):
        # a b c d counter-clockwise seen from the front (the scene file's
        # winding; its loader reverses it for drawing).
        base = len(self.verts)
        self.verts += [a, b, c, d]
        self.faces.append((base, base + 1, base + 2, mat))
        self.uvs += [uv[0], uv[1], uv[2]]
        self.faces.append((base, base + 2, base + 3, mat))
        self.uvs += [uv[0], uv[2], uv[3]]

    def pack(self):
        frames = self.frames or [self.verts]
        out = name16(self.name) + struct.pack("<2xHHHHHHHI", len(self.faces), len(self.uvs),
                                             len(self.verts), len(frames), len(self.pos),
                                             len(self.rot), len(self.scl), 0xFFFFFFFF)
        for f in self.faces:
            out += struct.pack("<4H", *f)
        for u, v in self.uvs:
            out += struct.pack("<2f", u, v)
        times = [0] if len(frames) == 1 else [round(i * LOOP / (len(frames) - 1)) for i in range(len(frames))]
        out += struct.pack("<%dI" % len(frames), *times)
        for fr in frames:
            for p in fr:
                out += struct.pack("<3f", *p)
        for keys in (self.pos, self.rot, self.scl):
            out += struct.pack("<%dI" % len(keys), *[k[0] for k in keys])
            for k in keys:
                out += struct.pack("<%df" % len(k[1]), *k[1])
        return out


MATERIALS = ["blob.xml", "tile.png", "floor.png"]
BLOB, TILE, FLOOR = range(3)


def blob():
    o = Obj("Blob")
    rings, segs = 14, 20
    sphere, spiky = [], []
    uv_of = []
    for i in range(rings + 1):
        th = math.pi * i / rings
        for j in range(segs + 1):
            ph = 2 * math.pi * j / segs
            n = (math.sin(th) * math.cos(ph), math.cos(th), math.sin(th) * math.sin(ph))
            spike = 1.0 + 0.55 * abs(math.sin(3 * th) * math.sin(3 * ph)) ** 1.5
            sphere.append(tuple(18 * c for c in n))
            spiky.append(tuple(18 * spike * c for c in n))
            uv_of.append((j / segs, i / rings))
    for i in range(rings):
        for j in range(segs):
            a = i * (segs + 1) + j
            b, c, d = a + 1, a + segs + 2, a + segs + 1
            # Counter-clockwise seen from outside (left-handed, y up).
            for tri in ((a, d, c), (a, c, b)):
                if tri[1] == tri[2] or tri[0] == tri[1]:
                    continue
                o.faces.append(tri + (BLOB,))
                o.uvs += [uv_of[k] for k in tri]
    o.verts = sphere
    o.frames = [sphere, spiky]
    o.pos = [(0, (0.0, 22.0, 0.0))]
    return o


def cube(k):
    o = Obj("Cube%d" % k)
    h = 5.0
    corners = lambda n, u, v: [tuple(h * (n[i] - u[i] - v[i]) for i in range(3)),
                               tuple(h * (n[i] + u[i] - v[i]) for i in range(3)),
                               tuple(h * (n[i] + u[i] + v[i]) for i in range(3)),
                               tuple(h * (n[i] - u[i] + v[i]) for i in range(3))]
    for n in ((1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1)):
        u = (0, 1, 0) if n[0] else (1, 0, 0)
        v = (n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0])
        a, b, c, d = corners(n, u, v)
        # Counter-clockwise seen from outside in the file's winding: the
        # cross product of the first two edges points inward.
        e1 = tuple(b[i] - a[i] for i in range(3))
        e2 = tuple(c[i] - a[i] for i in range(3))
        cr = (e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0])
        if sum(cr[i] * n[i] for i in range(3)) > 0:
            b, d = d, b
        o.quad(a, b, c, d, TILE)
    o.pos, o.rot = [], []
    for f in range(0, LOOP + 1, 10):
        t = 2 * math.pi * f / LOOP + k * 2 * math.pi / 8
        o.pos.append((f, (46 * math.cos(t), 22 + 8 * math.sin(2 * t + k), 46 * math.sin(t))))
        ang = 2 * math.pi * f / LOOP * 2 + k
        ax = (math.sqrt(0.5), math.sqrt(0.5), 0.0)
        s = math.sin(ang / 2)
        o.rot.append((f, (ax[0] * s, ax[1] * s, ax[2] * s, math.cos(ang / 2))))
    return o


def floor_obj():
    o = Obj("Floor")
    s, y, n = 160.0, -6.0, 4
    step = 2 * s / n
    for i in range(n):
        for j in range(n):
            x0, z0 = -s + i * step, -s + j * step
            # Facing up (+y): counter-clockwise seen from above in the file.
            o.quad((x0, y, z0), (x0 + step, y, z0), (x0 + step, y, z0 + step), (x0, y, z0 + step), FLOOR,
                   uv=((0, 0), (4, 0), (4, 4), (0, 4)))
    return o


def camera(radius, height, phase, target_y, fov):
    keys_eye, keys_target = [], []
    for f in range(0, LOOP + 1, 30):
        t = 2 * math.pi * f / LOOP + phase
        keys_eye.append((f, (radius * math.cos(t), height + 12 * math.sin(2 * t), radius * math.sin(t))))
        keys_target.append((f, (0.0, target_y, 0.0)))
    out = struct.pack("<2xHHH8x", 1, len(keys_eye), len(keys_target))
    for keys in (keys_eye, keys_target):
        out += struct.pack("<%dI" % len(keys), *[k[0] for k in keys])
        for k in keys:
            out += struct.pack("<3f", *k[1])
    out += struct.pack("<I", 0) + struct.pack("<f", fov)
    return out


def light(colour, pos, rng):
    return struct.pack("<2xHfff4xf", 1, *colour, rng) + struct.pack("<I", 0) + struct.pack("<3f", *pos)


def main():
    os.makedirs(OUT, exist_ok=True)
    png(os.path.join(OUT, "chrome.png"), 64, 64, chrome)
    png(os.path.join(OUT, "tile.png"), 16, 16, tile)
    png(os.path.join(OUT, "floor.png"), 16, 16, floor)
    with open(os.path.join(OUT, "blob.xml"), "w") as f:
        f.write('<material>\n  <texture file="chrome.png" envmap="1"/>\n</material>\n')
    objects = [floor_obj(), blob()] + [cube(k) for k in range(8)]
    cameras = [camera(120, 45, 0.0, 18, 0.9), camera(70, 12, 2.0, 26, 1.1)]
    lights = [light((1.0, 0.85, 0.7), (60, 90, -60), 400), light((0.35, 0.55, 1.0), (-80, 30, 70), 300)]
    data = struct.pack("<ff8xf12xHHHH", 0, LOOP, FPS, len(MATERIALS), len(objects), len(cameras), len(lights))
    data += b"".join(name16(m) for m in MATERIALS)
    data += b"".join(o.pack() for o in objects)
    data += b"".join(cameras) + b"".join(lights)
    with open(os.path.join(OUT, "demo.scn"), "wb") as f:
        f.write(data)
    print("wrote", os.path.join(OUT, "demo.scn"), len(data), "bytes")


main()
