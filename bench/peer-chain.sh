#!/usr/bin/env bash
# Cost of KESTAL's default chain against a like-for-like chain of open-source peers.
#
#   bash bench/peer-chain.sh [IN.wav]
#
# Renders the same stereo 48 kHz file (default: 60 s of pink-noise programme made with sox, in four
# sections at -24, -12, -18 and -6 dBFS) through `kestal-render` at 512-sample blocks and through the
# peer chain hosted by ffmpeg's lv2 filter at 512-sample frames:
#
#   LSP parametric equaliser x16 stereo in FIR mode -> LSP stereo compressor -> Calf saturator
#   -> two Calf de-essers -> Calf stereo tools -> LSP stereo limiter at 4x oversampling (Full x4)
#   -> x42 EBU R128 meter
#
# Each is run three times, alternating, together with ffmpeg decoding the file alone (the peer figure
# is net of that). The figures are CPU time (user + system) of the whole process; the medians of the
# three runs give the ratio ours/peers and our real-time factor. Nothing is installed: missing
# programs and plug-ins are named with the Debian packages that bring them.
#
# KESTAL_RENDER overrides the render host (default: build/kestal-render); PEER_RUNS the run count;
# PEER_CPU=N runs every command on processor N (taskset), so the alternating runs of both chains share
# one core: on a shared virtual machine a core's speed can change by a third from one minute to the next.
set -euo pipefail
cd "$(dirname "$0")/.."

render=${KESTAL_RENDER:-build/kestal-render}
runs=${PEER_RUNS:-3}
lv2dirs=${LV2_PATH:-/usr/lib/lv2:/usr/local/lib/lv2:/usr/lib/x86_64-linux-gnu/lv2}
pin=()
if [ -n "${PEER_CPU:-}" ]; then
    command -v taskset >/dev/null 2>&1 || { echo "peer-chain: PEER_CPU needs taskset (util-linux)" >&2; exit 2; }
    [[ $PEER_CPU =~ ^[0-9]+$ ]] || { echo "peer-chain: PEER_CPU must be a processor number" >&2; exit 2; }
    pin=(taskset -c "$PEER_CPU")
fi

#--------------------------------------------------------------------------------------------------
# What is needed, and which package brings it.
missing=()
command -v ffmpeg >/dev/null 2>&1 || missing+=("ffmpeg")
if command -v ffmpeg >/dev/null 2>&1 && ! grep -qw lv2 <<<"$(ffmpeg -hide_banner -filters 2>/dev/null)"; then
    missing+=("ffmpeg (a build with the lv2 filter)")
fi
findBundle()
{
    local IFS=:
    for d in $lv2dirs; do
        [ -d "$d/$1" ] && { echo "$d/$1"; return 0; }
    done
    return 1
}
findBundle lsp-plugins.lv2 >/dev/null || missing+=("lsp-plugins-lv2")
findBundle calf.lv2 >/dev/null || missing+=("calf-plugins")
findBundle meters.lv2 >/dev/null || missing+=("x42-plugins")
if [ $# -lt 1 ] && ! command -v sox >/dev/null 2>&1; then
    missing+=("sox (to make the test programme; or pass a WAV file)")
fi
if [ ! -x "$render" ]; then
    echo "peer-chain: $render not found: build first (bash scripts/build.sh)" >&2
    exit 2
fi
if [ ${#missing[@]} -gt 0 ]; then
    echo "peer-chain: missing, install with apt-get:" >&2
    for m in "${missing[@]}"; do echo "  $m" >&2; done
    exit 2
fi

#--------------------------------------------------------------------------------------------------
# The programme.
work=build/peer-chain
mkdir -p "$work"
if [ $# -ge 1 ]; then
    in=$1
else
    in=$work/programme.wav
    if [ ! -f "$in" ]; then
        parts=()
        for level in -24 -12 -18 -6; do
            part="$work/part$level.wav"
            sox -n -r 48000 -c 2 -b 24 "$part" synth 15 pinknoise gain "$level"
            parts+=("$part")
        done
        sox "${parts[@]}" "$in"
        rm -f "${parts[@]}"
    fi
fi

# Length of the programme in seconds, from ffprobe (part of ffmpeg).
seconds=$(ffprobe -v error -show_entries format=duration -of default=noprint_wrappers=1:nokey=1 "$in")

lv2()
{
    # ffmpeg's filter-graph syntax needs the colon in the URI escaped twice.
    local uri=${1//:/\\\\:}
    if [ $# -ge 2 ]; then
        echo "lv2=p=$uri:c=$2"
    else
        echo "lv2=p=$uri"
    fi
}
peerGraph="asetnsamples=n=512:p=0"
peerGraph+=",$(lv2 http://lsp-plug.in/plugins/lv2/para_equalizer_x16_stereo mode=1)"
peerGraph+=",$(lv2 http://lsp-plug.in/plugins/lv2/compressor_stereo)"
peerGraph+=",$(lv2 http://calf.sourceforge.net/plugins/Saturator)"
peerGraph+=",$(lv2 http://calf.sourceforge.net/plugins/Deesser)"
peerGraph+=",$(lv2 http://calf.sourceforge.net/plugins/Deesser)"
peerGraph+=",$(lv2 http://calf.sourceforge.net/plugins/StereoTools)"
peerGraph+=",$(lv2 http://lsp-plug.in/plugins/lv2/limiter_stereo ovs=15)"
peerGraph+=",$(lv2 'http://gareus.org/oss/lv2/meters#EBUr128')"

# CPU seconds (user + system) of one command; its output is discarded.
cpuOf()
{
    local t
    t=$( { TIMEFORMAT='%3U %3S'; time "${pin[@]+"${pin[@]}"}" "$@" >/dev/null 2>"$work/last-stderr.txt"; } 2>&1 ) || {
        echo "peer-chain: failed: $*" >&2
        cat "$work/last-stderr.txt" >&2
        exit 1
    }
    awk '{ printf "%.3f", $1 + $2 }' <<<"$t"
}

median()
{
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ours=() peers=() decode=()
for ((i = 1; i <= runs; ++i)); do
    o=$(cpuOf "$render" --block 512 "$in" "$work/kestal-out.wav")
    p=$(cpuOf ffmpeg -nostdin -hide_banner -loglevel error -i "$in" -af "$peerGraph" -f null -)
    d=$(cpuOf ffmpeg -nostdin -hide_banner -loglevel error -i "$in" -af "asetnsamples=n=512:p=0" -f null -)
    ours+=("$o") peers+=("$p") decode+=("$d")
    printf 'run %d: KESTAL %6.3f s   peers %6.3f s   ffmpeg decoding alone %6.3f s\n' "$i" "$o" "$p" "$d"
done

mo=$(median "${ours[@]}")
mp=$(median "${peers[@]}")
md=$(median "${decode[@]}")
awk -v o="$mo" -v p="$mp" -v d="$md" -v s="$seconds" -v n="$runs" 'BEGIN {
    net = p - d
    printf "programme:      %.1f s of stereo audio, 512-sample blocks, medians of %d runs\n", s, n
    printf "KESTAL:         %.3f s CPU (%.1fx real time)\n", o, s / o
    printf "peers:          %.3f s CPU net of decoding (%.3f s - %.3f s; %.1fx real time)\n", net, p, d, s / net
    printf "ours/peers:     %.2f\n", o / net
}'
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), load average $(cut -d' ' -f1-3 /proc/loadavg)${PEER_CPU:+, every run on processor $PEER_CPU}"
