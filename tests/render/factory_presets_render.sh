#!/usr/bin/env bash
# Renders every factory preset through kestal-render over 20 s of program-like material (pink noise
# at about -18 LUFS with a kick every half second) and checks the render summary: finite, non-silent
# output (integrated loudness above -40 LUFS) and a true peak at most the preset's ceiling + 0.1 dB.
# Prints one line per preset with its loudness, true peak and largest gain reductions.
#
# Usage: factory_presets_render.sh <path-to-kestal-render> <presets-folder> <scratch-dir>
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/render_common.sh"
render_args 3 "<path-to-kestal-render> <presets-folder> <scratch-dir>" "$@"
PRESETS=$(realpath "$2")
SEED=20261216

render_scratch "$WORK"

echo "material: pink noise and kicks, seed $SEED"
python3 - "$SEED" raw.wav <<'PY'
import array, math, random, struct, sys, wave

seed, path = int(sys.argv[1]), sys.argv[2]
rate, seconds = 48000, 20
n = rate * seconds
rng = random.Random(seed)

def pink(rng, n):
    # Paul Kellet's filter over white noise.
    b0 = b1 = b2 = b3 = b4 = b5 = b6 = 0.0
    out = [0.0] * n
    for i in range(n):
        w = rng.uniform(-1.0, 1.0)
        b0 = 0.99886 * b0 + w * 0.0555179
        b1 = 0.99332 * b1 + w * 0.0750759
        b2 = 0.96900 * b2 + w * 0.1538520
        b3 = 0.86650 * b3 + w * 0.3104856
        b4 = 0.55000 * b4 + w * 0.5329522
        b5 = -0.7616 * b5 - w * 0.0168980
        out[i] = (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362) * 0.11
        b6 = w * 0.115926
    return out

left, right = pink(rng, n), pink(rng, n)
# A kick every 0.5 s: a 150 ms sine falling from 110 Hz to 45 Hz with an exponential decay.
kick_len = int(0.15 * rate)
kick = []
phase = 0.0
for i in range(kick_len):
    t = i / rate
    f = 45.0 + 65.0 * math.exp(-t / 0.03)
    phase += 2.0 * math.pi * f / rate
    kick.append(0.6 * math.exp(-t / 0.05) * math.sin(phase))
for start in range(0, n, rate // 2):
    for i, k in enumerate(kick[: n - start]):
        left[start + i] += k
        right[start + i] += k

frames = array.array("i")
for l, r in zip(left, right):
    frames.append(int(max(-1.0, min(1.0, l)) * 8388607.0))
    frames.append(int(max(-1.0, min(1.0, r)) * 8388607.0))
raw = frames.tobytes()
packed = bytearray()
for i in range(0, len(raw), 4):
    packed += raw[i:i + 3]
with wave.open(path, "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(3)
    w.setframerate(rate)
    w.writeframes(bytes(packed))
PY

# Bring the material to -18 LUFS (integrated) with the renderer itself: every unit off passes audio
# unchanged, and its summary measures the loudness.
passthrough=(--set eq_power=0 --set comp_power=0 --set sat_power=0 --set de_power=0 --set wide_power=0 --set lim_power=0)
"$RENDER" --json "${passthrough[@]}" raw.wav raw_measured.wav > raw.json
gain=$(python3 -c "import json,sys; d=json.load(open('raw.json')); print(-18.0 - d['out_integrated_lufs'])")
sox -q raw.wav -b 24 material.wav gain "$gain"
"$RENDER" --json "${passthrough[@]}" material.wav material_measured.wav > material.json
python3 - <<'PY'
import json
d = json.load(open("material.json"))
print(f"material: integrated {d['out_integrated_lufs']:.2f} LUFS, true peak {d['out_true_peak_dbtp']:.2f} dBTP")
assert abs(d["out_integrated_lufs"] + 18.0) < 0.3, d["out_integrated_lufs"]
PY

count=0
for preset in "$PRESETS"/*.kestalpreset; do
    count=$((count + 1))
    name=$(basename "$preset" .kestalpreset)
    if ! "$RENDER" --json --preset "$preset" material.wav "out_$count.wav" > "out_$count.json" 2> "out_$count.err"; then
        echo "FAIL: $name: render failed: $(cat "out_$count.err")" >&2
        failures=$((failures + 1))
        continue
    fi
    if ! python3 - "$preset" "out_$count.json" "$name" <<'PY'
import json, math, re, sys
preset, summary, name = sys.argv[1], sys.argv[2], sys.argv[3]
text = open(preset, encoding="utf-8").read()
ceiling = float(re.search(r'<PARAM id="lim_ceil" value="([^"]+)"/>', text).group(1))
d = json.load(open(summary))
lufs, tp = d["out_integrated_lufs"], d["out_true_peak_dbtp"]
comp, lim = d["comp_gr_max_db"], d["limiter_gr_max_db"]
fmt = lambda v: "n/a" if v is None else f"{v:7.2f}"
print(f"{name:32s} integrated {fmt(lufs)} LUFS  true peak {fmt(tp)} dBTP (ceiling {ceiling:5.2f})  "
      f"max GR comp {fmt(comp)} dB  limiter {fmt(lim)} dB")
problems = []
if lufs is None or not math.isfinite(lufs) or lufs <= -40.0:
    problems.append(f"integrated loudness {lufs} is not above -40 LUFS")
if tp is None or not math.isfinite(tp) or tp > ceiling + 0.1:
    problems.append(f"true peak {tp} dBTP is above the ceiling {ceiling} + 0.1")
for p in problems:
    print(f"FAIL: {name}: {p}", file=sys.stderr)
sys.exit(1 if problems else 0)
PY
    then
        failures=$((failures + 1))
    fi
done

if [[ $count -ne 16 ]]; then
    echo "FAIL: expected 16 presets in $PRESETS, found $count" >&2
    failures=$((failures + 1))
fi
echo "$count presets rendered, $failures failures"
[[ $failures -eq 0 ]]
