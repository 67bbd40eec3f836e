#!/usr/bin/env bash
# Makes the demo show's video clip, examples/demo/clips/spin.mp4, from the
# demo's own pictures with the ffmpeg tool: the tunnel picture zooming in
# under the rings turning over it, 4 seconds at 25 frames per second, small
# H.264 (about 60 KB) with a keyframe every second.
# Run from anywhere: scripts/make-demo-clip.sh
set -euo pipefail
demo="$(cd "$(dirname "$0")/../examples/demo" && pwd)"
mkdir -p "$demo/clips"
ffmpeg -nostdin -hide_banner -loglevel error -y \
  -loop 1 -framerate 25 -i "$demo/images/tunnel.png" \
  -loop 1 -framerate 25 -i "$demo/images/rings.png" \
  -filter_complex "[0:v]scale=640:480,zoompan=z='1+0.8*on/100':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=1:s=240x180:fps=25[zoom];[1:v]scale=240:180,rotate='t*1.2':fillcolor=black[turn];[zoom][turn]blend=all_mode=screen,format=yuv420p[out]" \
  -map "[out]" -t 4 -c:v libx264 -preset slow -crf 30 -g 25 -bf 2 -movflags +faststart \
  "$demo/clips/spin.mp4"
ls -l "$demo/clips/spin.mp4"
