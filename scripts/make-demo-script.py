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
# The video clip (clips/spin.mp4, made by scripts/make-demo-clip.sh): id 10.
EFFECTS.append("clip.xml")
CLIP = 10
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

# Breakdown (bars 24-27): back to the sunset, everything else leaves.
at(bar(24), f"SetLayer 0 {SUNSET}")
at(bar(24), f"FadeOutLayer 1")
at(bar(24), f"FadeOutLayer 3")
at(bar(26), f"EffectBlend {GRID2} 1")
at(bar(26), f"FilterIntensity {GRID2} 0.5")
at(bar(26), f"SetLayer 1 {GRID2}")
# The clip over the breakdown: its middle two seconds loop (Start 0.25 =
# parameter 4, End 0.75 = parameter 5), then it runs backwards for a bar.
at(bar(24), f"EffectParam {CLIP} -1 0 4 float:0.25")
at(bar(24), f"EffectParam {CLIP} -1 0 5 float:0.75")
at(bar(24), f"EffectBlend {CLIP} 1")
at(bar(24), f"FilterIntensity {CLIP} 0.7")
at(bar(24), f"SetLayer 4 {CLIP}")
at(bar(26), f"EffectSpeed {CLIP} -1")
at(bar(27), f"EffectSpeed {CLIP} 1")
at(bar(28), f"FadeOutLayer 4")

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
