#!/usr/bin/env python3
"""Writes examples/demo/script.txt, the bundled demo's show script in the text
form that `tarn-script compile` turns into script.bin. The events follow the
demo music (128 BPM, one bar = 1.875 s; see examples/demo/music-timings.txt);
the Wave events stand in for the audio analysis of the track: a kick envelope
on every beat where the drums play, bass and hat bands after the arrangement.

Run from the repository root, then compile:
  scripts/make-demo-script.py
  build/tarn-script compile examples/demo/script.txt -o examples/demo/script.bin"""
import math
import os

BEAT = 60.0 / 128.0
BAR = 4 * BEAT
OUT = os.path.join(os.path.dirname(__file__), "..", "examples", "demo", "script.txt")

events = []  # (time, order, text)


def at(t, text):
    events.append((round(t, 4), len(events), text))


def bar(n, beat=0.0):
    return n * BAR + beat * BEAT


# Effects, loaded by the pre-pass in this order: ids 0..9.
EFFECTS = ["sunset.xml", "plasma.xml", "tunnel.xml", "rings.xml", "grid.xml",
           "stripes.xml", "slides.xml", "flash.xml", "tint.xml", "grid.xml"]
SUNSET, PLASMA, TUNNEL, RINGS, GRID, STRIPES, SLIDES, FLASH, TINT, GRID2 = range(10)
EFFECTS.append("scene.xml")  # the 3D scene (scene/demo.scn, scripts/make-demo-scene.py)
SCENE = 10
for name in EFFECTS:
    at(0, f'LoadEffect "{name}"')

# Intro (bars 0-3): the sunset fades in, rings join additively.
at(0.0, f"SetLayer 0 {SUNSET}")
at(bar(2), f"EffectBlend {RINGS} 1")
at(bar(2), f"FilterIntensity {RINGS} 0.6")
at(bar(2), f"SetLayer 3 {RINGS}")

# Kick enters (bars 4-7): cross-fade to the plasma; the tint colours it.
at(bar(4), f"SetLayer 0 {PLASMA}")
at(bar(4), f"EffectParam {TINT} -1 0 0 float:0.2")
at(bar(4), f"EffectParam {TINT} -1 0 1 float:0.05")
at(bar(4), f"EffectParam {TINT} -1 0 2 float:0.5")
at(bar(4), f"EffectBlend {TINT} 1")
at(bar(4), f"FilterIntensity {TINT} 0.5")
at(bar(4), f"SetLayer 1 {TINT}")
# The plasma ripples with the kick through our own shader filter
# (filters/wavewarp.xml: Amount = parameter 0, Split = parameter 1).
at(bar(4), f'SetFilter {PLASMA} "wavewarp.xml"')
at(bar(4), f"FilterParam {PLASMA} 0 float:0.6")
at(bar(6), f"FilterParam {PLASMA} 0 float:1.0")
at(bar(6), f"FilterParam {PLASMA} 1 float:0.8")
at(bar(6), f'FilterCommand {RINGS} "FadeOut"')
at(bar(7), f'FilterCommand {RINGS} "FadeIn"')

# Groove (bars 8-15): the tunnel, the slide show stepping every bar.
at(bar(8), f'SetFilter {TUNNEL} "kaleido.xml"')
at(bar(8), f"SetLayer 0 {TUNNEL}")
# Kaleidoscope segments (parameter 0: 0 = 4, 1 = 6, 2 = 8) and spin (1).
at(bar(10), f"FilterParam {TUNNEL} 0 int:2")
at(bar(12), f"FilterParam {TUNNEL} 1 float:-0.6")
at(bar(14), f"FilterParam {TUNNEL} 0 int:0")
at(bar(8), f"FadeOutLayer 1")
at(bar(8), f"FilterIntensity {SLIDES} 0.45")
at(bar(8), f"SetLayer 2 {SLIDES}")
for n in range(9, 16):
    at(bar(n), f'EffectCommand {SLIDES} "next"')
at(bar(12), f"EffectBlend {RINGS} 2")  # rings now cut into the picture
at(bar(14), f"EffectBlend {RINGS} 1")

# Full (bars 16-23): the grid with inverted stripes, a flash on every bar.
at(bar(16), f"SetLayer 0 {GRID}")
at(bar(16), f"FadeOutLayer 2")
at(bar(16), f"EffectBlend {STRIPES} 3")
at(bar(16), f"FilterIntensity {STRIPES} 0.35")
at(bar(16), f"SetLayer 1 {STRIPES}")
at(bar(16), f"EffectBlend {FLASH} 1")
for n in range(16, 24):
    at(bar(n), f"FilterIntensity {FLASH} 0.55")
    at(bar(n), f"SetLayer 8 {FLASH}")
    at(bar(n, 1), f"FadeOutLayer 8")
at(bar(20), f"SetLayer 2 {SLIDES}")
at(bar(20), f'EffectCommand {SLIDES} "rand"')
at(bar(22), f'EffectCommand {SLIDES} "rand"')
at(bar(23), f"FadeOutLayer 2")

# 3D scene over the full section (bars 16-23), on layer 4 through the
# wave-warp filter: the blob (objects group, item 1) swells with the kick
# through WaveXform (parameter 1, one byte), the cameras change every two bars.
at(bar(16), f'SetFilter {SCENE} "wavewarp.xml"')
at(bar(16), f"FilterParam {SCENE} 0 float:0.3")
at(bar(16), f"EffectParam {SCENE} 0 1 1 byte:1")
at(bar(16), f"SetLayer 4 {SCENE}")
for n in (18, 20, 22):
    at(bar(n), f'EffectCommand {SCENE} "next"')
at(bar(23, 2), f"FadeOutLayer 4")

# Breakdown (bars 24-27): back to the sunset, everything else leaves.
at(bar(24), f"SetLayer 0 {SUNSET}")
at(bar(24), f"FadeOutLayer 1")
at(bar(24), f"FadeOutLayer 3")
at(bar(26), f"EffectBlend {GRID2} 1")
at(bar(26), f"FilterIntensity {GRID2} 0.5")
at(bar(26), f"SetLayer 1 {GRID2}")

# Finale (bars 28-31): plasma, rings and slides on the beat, then out.
at(bar(28), f"FilterParam {PLASMA} 0 float:1.6")
at(bar(28), f"SetLayer 0 {PLASMA}")
at(bar(28), f"EffectBlend {RINGS} 1")
at(bar(28), f"SetLayer 3 {RINGS}")
at(bar(28), f"EffectBlend {SLIDES} 1")
at(bar(28), f"FilterIntensity {SLIDES} 0.35")
at(bar(28), f"SetLayer 2 {SLIDES}")
for b in range(28 * 4, 30 * 4):
    at(b * BEAT, f'EffectCommand {SLIDES} "prev"')
at(bar(30), f"FadeOutLayer 1")
at(bar(30), f"FadeOutLayer 2")
at(bar(31), f"FadeOutLayer 3")
at(bar(31, 2), f"FadeOutLayer 0")


# Audio analysis stand-in, 20 values a second.
def drums(t):
    n = int(t / BAR)
    return (4 <= n < 24) or n >= 28


def wave(t):
    beat_pos = (t / BEAT) % 1.0
    kick = math.exp(-beat_pos * 5.0) if drums(t) else 0.0
    pad = 0.35 + 0.15 * math.sin(t * 0.8)
    bass = kick * 0.9 if int(t / BAR) >= 8 else kick * 0.4
    hats = 0.6 * math.exp(-((t / (BEAT / 2)) % 1.0) * 8.0)
    level = min(1.0, 0.25 + 0.75 * kick + 0.1 * pad)
    fade = min(1.0, max(0.0, (60.0 - t) / 3.75))
    vals = [level, bass, pad, 0.5 * kick + 0.2 * pad, 0.3 + 0.2 * math.sin(t * 3.1), hats]
    return [int(round(255 * max(0.0, min(1.0, v * fade)))) for v in vals]


t = 0.0
while t < 60.0:
    at(t, "Wave " + " ".join(str(v) for v in wave(t)))
    t = round(t + 0.05, 4)
# The last event ends the show when the music ends.
at(60.0, "Wave 0 0 0 0 0 0")

events.sort(key=lambda e: (e[0], e[1]))
with open(OUT, "w") as f:
    f.write("# Tarn demo show: compiled to script.bin with `tarn-script compile`.\n")
    f.write("# Made by scripts/make-demo-script.py; edit that and run it again.\n")
    f.write("# Instance ids: " + ", ".join(f"{i} {n}" for i, n in enumerate(EFFECTS)) + "\n")
    for time, _, text in events:
        f.write(f"{time:<8g} {text}\n")
print("wrote", OUT, len(events), "events")
