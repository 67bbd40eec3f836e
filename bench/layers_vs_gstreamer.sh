#!/usr/bin/env bash
# Ten 640x480 layers at alpha 0.5: tarn-player --bench against GStreamer's CPU
# `compositor` element in the same run, for (a) a show of ten still pictures
# and (b) the same show with every layer changing picture every frame.
# Each side is run REPEAT times, alternating, and every run is printed with
# frames per second (wall) and CPU time per frame (user + system, all threads:
# the figure that holds on a shared machine).
#
#   bench/layers_vs_gstreamer.sh [BUILD_DIR] [REPEAT]
#
# Needs ffmpeg (pictures) and gst-launch-1.0 with the base plugins
# (scripts/bootstrap --bench).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
REPEAT="${2:-3}"
FPS=30
SECONDS_OF_SHOW=10
FRAMES=$((FPS * SECONDS_OF_SHOW))
PLAYER="$(realpath "$BUILD/tarn-player")"
SCRIPT_TOOL="$(realpath "$BUILD/tarn-script")"
command -v gst-launch-1.0 >/dev/null || { echo "gst-launch-1.0 missing: scripts/bootstrap --bench" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

make_show() {  # DIR MOVING
  local dir="$1" moving="$2"
  mkdir -p "$dir/effects"
  for i in $(seq 0 9); do
    for k in 0 1; do
      ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=640x480:rate=1,hue=h=$((i * 36 + k * 90))" \
        -frames:v 1 "$dir/effects/l${i}_${k}.png"
    done
    printf 'l%d_0.png\nl%d_1.png\n' "$i" "$i" > "$dir/effects/l$i.nil"
    cat > "$dir/effects/l$i.xml" <<EOF
<layer><effect fxclass="FXImage"><fxfile>l$i.nil</fxfile>
<commands><command><name>next</name><command>SetNextImage</command></command></commands>
</effect></layer>
EOF
  done
  {
    for i in $(seq 0 9); do echo "0 LoadEffect \"l$i.xml\""; done
    for i in $(seq 0 9); do echo "0 SetLayer $i $i"; echo "0 FilterIntensity $i 0.5"; done
    if [ "$moving" = 1 ]; then
      for f in $(seq 1 $((FRAMES + FPS))); do
        t=$(awk -v f="$f" -v r="$FPS" 'BEGIN { printf "%.6f", (f - 0.5) / r }')
        for i in $(seq 0 9); do echo "$t EffectCommand $i \"next\""; done
      done
    fi
    echo "$((SECONDS_OF_SHOW + 5)) Wave 0 0 0 0 0 0"
  } > "$dir/script.txt"
  "$SCRIPT_TOOL" compile "$dir/script.txt" -o "$dir/script.bin"
  echo "<vjplayer><name>bench</name><script>script.bin</script></vjplayer>" > "$dir/demo.xml"
}

make_show "$work/still" 0
make_show "$work/moving" 1

gst_pipeline() {
  local p="compositor name=m"
  for i in $(seq 0 9); do p="$p sink_$i::alpha=0.5"; done
  p="$p ! video/x-raw,format=AYUV,width=640,height=480 ! fakesink sync=false"
  for i in $(seq 0 9); do
    p="$p videotestsrc num-buffers=$FRAMES pattern=$((i % 3 == 0 ? 0 : 18)) ! video/x-raw,format=AYUV,width=640,height=480,framerate=$FPS/1 ! m.sink_$i"
  done
  echo "$p"
}

# Prints "FPS CPU_MS_PER_FRAME".
run_gst() {
  local t0 t1 cpu
  t0=$(date +%s.%N)
  cpu=$( { /usr/bin/time -f "%U %S" gst-launch-1.0 -q $(gst_pipeline) >/dev/null; } 2>&1 | tail -1)
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" -v c="$cpu" -v n="$FRAMES" 'BEGIN { split(c, u, " "); printf "%.1f %.2f\n", n / (b - a), (u[1] + u[2]) * 1000 / n }'
}
run_tarn() {  # SHOW_DIR
  local out t0 t1 cpu
  t0=$(date +%s.%N)
  out=$( { /usr/bin/time -f "CPU %U %S" "$PLAYER" --bench --fps "$FPS" --duration "$SECONDS_OF_SHOW" "$1"; } 2>&1)
  t1=$(date +%s.%N)
  awk -v o="$out" -v n="$FRAMES" 'BEGIN {
    split(o, lines, "\n");
    for (i in lines) {
      if (lines[i] ~ /^frames per second/) { split(lines[i], f, " "); fps = f[4] }
      if (lines[i] ~ /^CPU [0-9]/) { split(lines[i], c, " "); cpu = (c[2] + c[3]) * 1000 / n }
    }
    printf "%.1f %.2f\n", fps, cpu }'
}

echo "layers_vs_gstreamer: 10 layers 640x480 at alpha 0.5, $FRAMES frames, $REPEAT runs each; load $(cut -d' ' -f1-3 /proc/loadavg)"
for show in still moving; do
  for r in $(seq 1 "$REPEAT"); do
    read -r gf gc < <(run_gst)
    read -r tf tc < <(run_tarn "$work/$show")
    awk -v s="$show" -v r="$r" -v gf="$gf" -v gc="$gc" -v tf="$tf" -v tc="$tc" 'BEGIN {
      printf "  (%s) run %d: tarn %7.1f frames/s %6.2f ms CPU | gstreamer %7.1f frames/s %6.2f ms CPU | ratio fps %.2f, CPU %.2f\n",
        s, r, tf, tc, gf, gc, tf / gf, gc / tc }'
  done
done
echo "  targets: (a) still >= 2x GStreamer, (b) moving >= 1x (ratio fps; CPU ratio = GStreamer CPU / tarn CPU)"
