#!/usr/bin/env bash
# Installs what is missing, builds, makes a 30 s test programme (pink noise with level changes) and
# renders it through the plug-in's default chain with the offline render host.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh

out=build/main-job
mkdir -p "$out"
in="$out/programme.wav"
if [ ! -f "$in" ]; then
    # Four 7.5 s sections of stereo pink noise at -24, -12, -18 and -6 dBFS.
    parts=()
    for level in -24 -12 -18 -6; do
        part="$out/part$level.wav"
        sox -n -r 48000 -c 2 -b 24 "$part" synth 7.5 pinknoise gain "$level"
        parts+=("$part")
    done
    sox "${parts[@]}" "$in"
    rm -f "${parts[@]}"
fi

./build/kestal-render --offline --trim-latency "$in" "$out/rendered.wav"
echo "input:  $in"
echo "output: $out/rendered.wav"
