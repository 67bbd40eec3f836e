#!/usr/bin/env python3
"""Writes examples/demo/script.txt, the bundled demo's show script in the text
form that `tarn-script compile` turns into script.bin. The events follow the
demo music (128 BPM, one bar = 1.875 s; see examples/demo/music-timings.txt);
the Wave events are the analysis of the track by tarn-wave, merged in by
`tarn-script merge`.

Run from the repository root after a build (the tools are taken from BUILD_DIR,
default build/), then compile:
  scripts/make-demo-script.py [BUILD_DIR]
  build/tarn-script compile examples/demo/script.txt -o examples/demo/script.bin"""
import os
import subprocess
import sys
import tempfile

BEAT = 60.0 / 128.0
BAR = 4 * BEAT
OUT = os.path.join(os.path.dirname(__file__), "..", "examples", "demo", "script.txt")

events = []  # (time, order, text)


def at(t, text):
    events.append((round(t, 4), len(events), text))


def bar(n, beat=0.0):
    return n * BAR + beat * BEAT


# The Wave events come from the music itself: tarn-wave analyses it, its
# values also drive some parameters below, and tarn-script merges its events
# into the script by time at the end.
BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build")
MUSIC = os.path.join(os.path.dirname(OUT), "music.ogg")
WAVE_DIR = tempfile.TemporaryDirectory()
WAVE_TXT = os.path.join(WAVE_DIR.name, "wave.txt")
subprocess.run([os.path.join(BUILD, "tarn-wave"), MUSIC, "-o", WAVE_TXT], check=True)
WAVE_EVENTS = []  # (time, [six values])
with open(WAVE_TXT) as f:
    for line in f:
        fields = line.split()
        if len(fields) == 8 and fields[1] == "Wave":
            WAVE_EVENTS.append((float(fields[0]), [int(v) for v in fields[2:]]))


def wave(t):
    """The six analysed values in force at time t."""
    current = [0] * 6
    for time, values in WAVE_EVENTS:
        if time > t:
            break
        current = values
    return current


# Effects, loaded by the pre-pass in this order: ids 0..9.
EFFECTS = ["sunset.xml", "plasma.xml", "tunnel.xml", "rings.xml", "grid.xml",
           "stripes.xml", "slides.xml", "flash.xml", "tint.xml", "grid.xml"]
SUNSET, PLASMA, TUNNEL, RINGS, GRID, STRIPES, SLIDES, FLASH, TINT, GRID2 = range(10)
# The video clip (clips/spin.mp4, made by scripts/make-demo-clip.sh).
EFFECTS.append("clip.xml")
CLIP = len(EFFECTS) - 1
# The 3D scene (scene/demo.scn, scripts/make-demo-scene.py).
EFFECTS.append("scene.xml")
SCENE = len(EFFECTS) - 1
for name in EFFECTS:
    at(0, f'LoadEffect "{name}"')

# Intro (bars 0-3): the sunset fades in, rings join additively.
at(0.0, f"SetLayer 0 {SUNSET}")
at(bar(2), f"EffectBlend {RINGS} 1")
at(bar(2), f"FilterIntensity {RINGS} 0.6")
at(bar(2), f"SetLayer 3 {RINGS}")
# A filter with a definition: the one the rings got at load has no FadeIn/FadeOut.
at(bar(2), f'SetFilter {RINGS} "plain.xml"')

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
# The clip over the breakdown: its middle two seconds loop (Start 0.25 =
# parameter 4, End 0.75 = parameter 5), then it runs backwards for a bar.
at(bar(24), f"EffectParam {CLIP} -1 0 4 float:0.25")
at(bar(24), f"EffectParam {CLIP} -1 0 5 float:0.75")
at(bar(24), f"EffectBlend {CLIP} 1")
at(bar(24), f"FilterIntensity {CLIP} 0.7")
at(bar(24), f"SetLayer 2 {CLIP}")  # under the Flash movie on layer 4
at(bar(26), f"EffectSpeed {CLIP} -1")
at(bar(27), f"EffectSpeed {CLIP} 1")
at(bar(28), f"FadeOutLayer 2")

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


# The Flash movie (effects/movie.xml, effects/tarn.swf made by
# build/make-flash) over the breakdown and into the finale, on layer 4.
EFFECTS.append("movie.xml")
MOVIE = len(EFFECTS) - 1
at(0, f'LoadEffect "movie.xml"')
at(bar(24), f"SetLayer 4 {MOVIE}")
at(bar(29), f"FadeOutLayer 4")


# The last event ends the show when the music ends.
at(60.0, "FadeOutLayer 0")


# Post-processing: the built-in pass filters, a message box and screen
# feedback. The effects are appended to EFFECTS so their ids follow the
# others; SetFilter gives an instance a fresh filter, so intensities set
# before are set again after it.
MESSAGE = len(EFFECTS)
SCREEN = MESSAGE + 1
for name in ("message.xml", "screen.xml"):
    EFFECTS.append(name)
    at(0, f'LoadEffect "{name}"')

# The message box (layer 7) comes and goes with the sections.
at(bar(0, 2), f"SetLayer 7 {MESSAGE}")
at(bar(3, 2), f'EffectCommand {MESSAGE} "down"')
for n, text in ((8, "groove"), (16, "full power"), (28, "thank you - good night")):
    at(bar(n), f'EffectCommand {MESSAGE} "Text:{text}"')
    at(bar(n), f'EffectCommand {MESSAGE} "up"')
    at(bar(n + 2), f'EffectCommand {MESSAGE} "down"')

# The sunset ripples (Sin distortion) once the rings come in.
at(bar(2), f'SetFilter {SUNSET} "dist.xml"')
for index, value in ((0, "int:2"), (1, "float:0.35"), (2, "float:1.0"), (3, "float:0.5"),
                     (4, "float:4.0"), (5, "float:0.4"), (6, "float:3.0")):
    at(bar(2), f"FilterParam {SUNSET} {index} {value}")

# Heat shimmer on the slide show of the groove: every slide change ripples.
at(bar(8), f'SetFilter {SLIDES} "heat.xml"')
at(bar(8), f"FilterIntensity {SLIDES} 0.45")

# Glow on the beats of the full section: bright on the beat, low between.
at(bar(16), f'SetFilter {GRID} "glow.xml"')
at(bar(16), f"FilterParam {GRID} 0 int:0")
for b in range(16 * 4, 24 * 4):
    at(b * BEAT, f"FilterParam {GRID} 1 float:1.0")
    at((b + 0.5) * BEAT, f"FilterParam {GRID} 1 float:0.0")

# A wandering radial blur on the slides when they come back.
at(bar(20), f'SetFilter {SLIDES} "blur.xml"')
at(bar(20), f"FilterIntensity {SLIDES} 0.45")
at(bar(20), f"FilterParam {SLIDES} 0 int:0")
at(bar(20), f"FilterParam {SLIDES} 2 float:0.6")
at(bar(20), f"FilterParam {SLIDES} 7 float:0.6")

# Screen feedback on the last layer: the composite, glowing, laid back
# over itself.
at(bar(20), f"FilterIntensity {SCREEN} 0.5")
at(bar(20), f"EffectParam {SCREEN} -1 0 0 byte:1")
at(bar(20), f"EffectParam {SCREEN} -1 0 1 float:0.3")
at(bar(20), f"SetLayer 9 {SCREEN}")
at(bar(24), "FadeOutLayer 9")

# Breakdown: the sunset resolves from coarse blocks to sharp; the grid
# overlay shows the scanner window.
at(bar(24), f'SetFilter {SUNSET} "pixelate.xml"')
steps = 40
for i in range(steps + 1):
    at(bar(24) + i * (2 * BAR / steps), f"FilterParam {SUNSET} 1 float:{1.0 - i / steps:.3f}")
at(bar(26), f'SetFilter {GRID2} "scanner.xml"')
at(bar(26), f"FilterIntensity {GRID2} 0.5")

# Finale: the rings split into red, green and blue with the wave level;
# the feedback layer returns as a blocky ghost of the picture.
at(bar(28), f'SetFilter {RINGS} "rgb.xml"')
at(bar(28), f"FilterIntensity {RINGS} 0.6")
at(bar(28), f"FilterParam {RINGS} 2 float:0.04")
t = bar(28)
while t < bar(31, 2):
    level = wave(t)[1] / 255.0  # the bass band: it pulses with the kick
    at(t, f"FilterParam {RINGS} 0 float:{0.5 + 3.0 * level:.3f}")
    at(t, f"FilterParam {RINGS} 1 float:{1.5 * level:.3f}")
    t = round(t + 0.05, 4)
at(bar(28), f"EffectParam {SCREEN} -1 0 0 byte:0")
at(bar(28), f"EffectParam {SCREEN} -1 0 2 byte:1")
at(bar(28), f"EffectParam {SCREEN} -1 0 3 float:0.75")
at(bar(28), f"FilterIntensity {SCREEN} 0.35")
at(bar(28), f"SetLayer 9 {SCREEN}")
at(bar(31), "FadeOutLayer 9")
at(bar(31), "FadeOutLayer 7")

events.sort(key=lambda e: (e[0], e[1]))
with open(OUT, "w") as f:
    f.write("# Tarn demo show: compiled to script.bin with `tarn-script compile`.\n")
    f.write("# Made by scripts/make-demo-script.py; edit that and run it again.\n")
    f.write("# Instance ids: " + ", ".join(f"{i} {n}" for i, n in enumerate(EFFECTS)) + "\n")
    for time, _, text in events:
        f.write(f"{time:<8g} {text}\n")
print("wrote", OUT, len(events), "events")

subprocess.run([os.path.join(BUILD, "tarn-script"), "merge", OUT, WAVE_TXT, "-o", OUT], check=True)
WAVE_DIR.cleanup()
print("merged the Wave events of", MUSIC)
