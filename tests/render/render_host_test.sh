#!/usr/bin/env bash
# End-to-end checks of kestal-render: renders generated files, compares the output with the input,
# checks the JSON summary, variable block sizes, the latency trim, state and preset handling, the
# measured figures (EQ gain on a tone, loudness, true peak, gain reductions), and that every kind of
# bad input ends with one error line and a clean non-zero exit.
#
# The bit-exact comparisons rely on the processor passing audio unchanged: those renders power the
# four reorderable units off (stages that process audio by default later need settings that make them
# transparent there too, or a reference of their own); the impulse alignment check holds either way.
#
# Usage: render_host_test.sh <path-to-kestal-render> <scratch-dir>
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/render_common.sh"
render_args 2 "<path-to-kestal-render> <scratch-dir>" "$@"
CHECK="python3 $HERE/wavcheck.py"

render_scratch "$WORK"

checks=0

# run NAME ARGS...: runs the host, keeps stdout/stderr in NAME.out / NAME.err and the status in $rc.
run() {
    local name=$1; shift
    checks=$((checks + 1))
    set +e
    "$RENDER" "$@" >"$name.out" 2>"$name.err"
    rc=$?
    set -e
}

# expect_ok NAME ARGS...: the render must succeed.
expect_ok() {
    local name=$1
    run "$@"
    if [[ $rc -ne 0 ]]; then
        fail "$name: exit $rc, stderr: $(cat "$name.err")"
        return 1
    fi
    return 0
}

# check NAME WAVCHECK-COMMAND...: queues a file check; all of them run in one python3 process at the
# end (the interpreter's start-up dominates otherwise).
CHECKS="$WORK/checks.txt"
: >"$CHECKS"
check() {
    local name=$1; shift
    echo "$name|$*" >>"$CHECKS"
}

# json_number FILE KEY: one integer field of a JSON summary.
json_number() {
    grep -o "\"$2\": *[0-9-]*" "$1" | grep -o '[0-9-]*$'
}

# ---------------------------------------------------------------------------------------------
# Inputs (sox). Noise is seeded so every run renders the same file.
# ---------------------------------------------------------------------------------------------
sox -V1 -n -r 48000 -c 2 -e floating-point -b 32 sine48k.wav synth 0.5 sine 440 sine 997 gain -6
sox -V1 -R -n -r 44100 -c 2 -e floating-point -b 32 noise44k.wav synth 0.3 whitenoise gain -3
sox -V1 -n -r 48000 -c 1 -e signed-integer -b 16 mono16.wav synth 0.25 sine 1000 gain -1
sox -V1 -n -r 96000 -c 2 -e signed-integer -b 24 short24.wav synth 0.01 sine 3000 gain -2
sox -V1 -n -r 48000 -c 2 -e floating-point -b 32 empty.wav trim 0 0
sox -V1 -n -r 48000 -c 3 -e floating-point -b 32 three.wav synth 0.05 sine 100
# A 4000-frame stereo float impulse (0.5 at frame 1000): raw little-endian floats through sox.
{ head -c $((1000 * 8)) /dev/zero; printf '\x00\x00\x00\x3f\x00\x00\x00\x3f'; head -c $((2999 * 8)) /dev/zero; } >impulse.f32
sox -V1 -t f32 -r 48000 -c 2 impulse.f32 -e floating-point -b 32 impulse.wav
# A 1 kHz tone for the EQ gain, a longer one for the loudness figures, and a loud programme (pink
# noise, a different stream per channel; the hot one low-passed like a typical master).
sox -V1 -n -r 48000 -c 2 -e floating-point -b 32 tone1k.wav synth 0.6 sine 1000 gain -20
sox -V1 -n -r 48000 -c 2 -e floating-point -b 32 tone-long.wav synth 3.5 sine 1000 gain -20
sox -V1 -R -n -r 48000 -c 2 -e floating-point -b 32 loud.wav synth 1 pinknoise pinknoise norm -3
sox -V1 -R -n -r 48000 -c 2 -e floating-point -b 32 hot.wav synth 1 pinknoise pinknoise lowpass 10000 norm -3
echo "this is not audio" >not-a-wav.wav
: >zero-bytes.wav
head -c 2000 sine48k.wav >truncated.wav
head -c 30 sine48k.wav >header-only.wav
mkdir -p a-folder.wav
sine_sum=$(sha256sum <sine48k.wav)

# ---------------------------------------------------------------------------------------------
# Pass-through renders: with the latency trimmed, output equals input (mono duplicated), bit-exact.
# The four reorderable units are powered off for them and so is the limiter (a unit that is off from the start is skipped);
# the DC cut is off.
# ---------------------------------------------------------------------------------------------
units_off=(--set eq_power=0 --set comp_power=0 --set sat_power=0 --set de_power=0 --set lim_power=0 --set dc_cut=0)
if expect_ok plain "${units_off[@]}" --trim-latency sine48k.wav plain.wav; then
    # WIDE at its neutral settings splits into mid and side and back: exact up to float rounding.
    check "stereo float pass-through" compare sine48k.wav plain.wav 1e-6
    for word in latency blocks cpu "real time"; do
        grep -qi "$word" plain.out || fail "plain: summary lacks '$word': $(cat plain.out)"
    done
fi

if expect_ok mono "${units_off[@]}" --trim-latency --block 300 mono16.wav mono.wav; then
    check "mono 16-bit input duplicated to stereo" compare mono16.wav mono.wav 0
fi

if expect_ok short24 "${units_off[@]}" --trim-latency --block 4096 short24.wav short24-out.wav; then
    check "24-bit 96 kHz input shorter than one block" compare short24.wav short24-out.wav 0
fi

if expect_ok empty empty.wav empty-out.wav --json; then
    check "empty input gives empty output" compare empty.wav empty-out.wav 0
    check "empty input summary" json empty.out frames=0 blocks=0 out_integrated_lufs=null out_lra_lu=null \
        out_max_momentary_lufs=null out_max_shortterm_lufs=null out_true_peak_dbtp=null comp_gr_max_db=null \
        limiter_gr_max_db=null
fi

# ---------------------------------------------------------------------------------------------
# JSON summary.
# ---------------------------------------------------------------------------------------------
if expect_ok json --json sine48k.wav json.wav; then
    # 0.5 s at 48 kHz = 24000 frames in ceil(24000 / 512) = 47 blocks (latency untrimmed, so no extra).
    check "json summary keys and values" json json.out frames=24000 sample_rate=48000 block_size=512 blocks=47 offline=false
    # Half a second has momentary loudness but no 3 s short-term value, so no loudness range.
    check "json summary on a short file" json json.out "out_max_momentary_lufs<0" out_max_shortterm_lufs=null out_lra_lu=null \
        "out_true_peak_dbtp<0" "comp_gr_max_db>=0" "limiter_gr_max_db>=0"
    [[ -s json.err ]] && fail "json: unexpected stderr: $(cat json.err)"
fi

if expect_ok json-offline --json --offline --block 128 noise44k.wav json-offline.wav; then
    check "json offline flag and block size" json json-offline.out sample_rate=44100 block_size=128 offline=true frames=13230
fi

# ---------------------------------------------------------------------------------------------
# Variable block sizes give the same audio as fixed blocks.
# ---------------------------------------------------------------------------------------------
for seed in 1 20251216; do
    if expect_ok fixed-$seed "${units_off[@]}" --block 256 noise44k.wav fixed-$seed.wav \
        && expect_ok vary-$seed "${units_off[@]}" --json --block 256 --vary-blocks $seed noise44k.wav vary-$seed.wav; then
        if cmp -s fixed-$seed.wav vary-$seed.wav; then
            pass "vary-blocks seed $seed matches fixed blocks"
        else
            fail "vary-blocks seed $seed: output differs from fixed blocks"
        fi
        # Sizes 1..256 average ~128, so clearly more calls than the 52 fixed ones.
        blocks=$(json_number vary-$seed.out blocks)
        (( blocks > 70 )) || fail "vary-blocks seed $seed: only $blocks blocks for 13230 frames of at most 256"
    fi
done
if expect_ok vary-again --json --block 256 --vary-blocks 1 noise44k.wav vary-again.wav; then
    a=$(json_number vary-1.out blocks)
    b=$(json_number vary-again.out blocks)
    [[ $a == "$b" ]] && pass "same seed, same block count ($a)" || fail "same seed gave $a and $b blocks"
fi
if expect_ok block1 "${units_off[@]}" --trim-latency --block 1 short24.wav block1.wav; then
    check "block size 1" compare short24.wav block1.wav 0
fi

# ---------------------------------------------------------------------------------------------
# Latency trim keeps the length and the alignment.
# ---------------------------------------------------------------------------------------------
if expect_ok trim "${units_off[@]}" --json --trim-latency --offline --block 333 noise44k.wav trim.wav; then
    check "trim-latency keeps length and alignment" compare noise44k.wav trim.wav 0
    check "trim-latency summary" json trim.out frames=13230 offline=true trim_latency=true
fi
# With the trim, an impulse comes out where it went in, whatever the reported latency.
if expect_ok impulse "${units_off[@]}" --trim-latency --offline --block 100 impulse.wav impulse-out.wav; then
    check "trimmed impulse stays aligned" peak impulse.wav impulse-out.wav
fi
if expect_ok trim-vary "${units_off[@]}" --trim-latency --vary-blocks 7 --block 64 mono16.wav trim-vary.wav; then
    check "trim-latency with variable blocks" compare mono16.wav trim-vary.wav 0
fi

# ---------------------------------------------------------------------------------------------
# Latency from the first block. Every setting that changes a delay, given with --set or restored with
# --state before the preparation, is in the engines when they are prepared: the latency reported at
# preparation is the delay the audio has (it never changes during the render) and the trim puts an
# impulse back at its input position within one sample. The rest of the chain stays at its defaults.
# Entries: "SETTINGS|EXTRA", EXTRA the latency added to the default chain's where the figure is fixed
# (empty where the engine's oversampler decides it).
# ---------------------------------------------------------------------------------------------
delay_cases=(
    "eq_model=1|0" "eq_model=2|0" "eq_model=3|0" "eq_model=4|1024" "eq_model=5|3072" "eq_model=6|1536"
    "eq_model=7|768" "eq_model=8|3072" "eq_model=9|1536" "eq_model=10|768" "eq_model=11|3327" "eq_model=12|3327"
    "eq_hq=1|" "eq_type1=4|" "eq_model=4 eq_bypass=1|1024" "eq_model=11 eq_power=0|0"
    "comp_hq=1|" "comp_hq=1 comp_bypass=1|" "comp_hq=1 comp_power=0|0"
    "sat_os=1|" "sat_os=2|" "sat_os=3|" "sat_os=4|" "sat_os=5|" "sat_os=3 sat_bypass=1|"
    "de_phase=2|256" "de_phase=2 de_mode=7|256" "de_phase=2 de_mode=4|0" "de_phase=0|0" "de_hq=1|" "de_phase=2 de_hq=1|"
    "de2_phase=2|256" "de2_phase=2 de2_mode=6|256" "de2_phase=2 de2_mode=8|0" "de2_hq=1|" "de2_phase=2 de2_hq=1|"
    "de_phase=2 de2_phase=2 de_bypass=1|512" "de_phase=2 de2_phase=2 de_power=0|0"
    "wide_ss_mode=0|0" "wide_ss_mode=2|0" "wide_ss_mode=3|0" "wide_ss_mode=4|0" "wide_ss_mode=5 wide_partial_add=0.5|0"
    "wide_mf_mode=1|0" "wide_mf_mode=2|0" "wide_mf_mode=3|0" "wide_safe=1|0"
    "lim_mode=0|" "lim_mode=2|" "lim_mode=3|" "lim_mode=4|" "lim_os=5 lim_quality=8|" "lim_mode=3 lim_bypass=1|"
    "eq_model=11 comp_hq=1 sat_os=3 de_phase=2 de_hq=1 de2_phase=2 de2_hq=1 lim_mode=3|"
)
# latency_steady NAME: the summary's latency at preparation equals the one at the end.
latency_steady() {
    local a b
    a=$(json_number "$1.out" latency_samples)
    b=$(json_number "$1.out" latency_samples_end)
    if [[ -n $a && $a == "$b" ]]; then
        pass "$1: latency $a from preparation on"
    else
        fail "$1: latency $a at preparation, $b at the end"
    fi
}
# latency_extra NAME EXTRA: the latency is the default chain's plus EXTRA (skipped when EXTRA is empty).
latency_extra() {
    [[ -z $2 || -z $base_latency ]] && return 0
    local a
    a=$(json_number "$1.out" latency_samples)
    if [[ $a == $((base_latency + $2)) ]]; then
        pass "$1: latency $a = $base_latency + $2"
    else
        fail "$1: latency $a, expected $base_latency + $2"
    fi
}
base_latency=
if expect_ok lat-default --json --trim-latency --offline impulse.wav lat-default.wav; then
    base_latency=$(json_number lat-default.out latency_samples)
    latency_steady lat-default
    check "default chain: trimmed impulse in place" peak impulse.wav lat-default.wav 1
fi
n=0
for entry in "${delay_cases[@]}"; do
    IFS='|' read -r settings extra <<<"$entry"
    n=$((n + 1))
    sets=()
    for word in $settings; do sets+=(--set "$word"); done
    if expect_ok lat-set-$n "${sets[@]}" --json --trim-latency --offline impulse.wav lat-set-$n.wav; then
        latency_steady lat-set-$n
        latency_extra lat-set-$n "$extra"
        check "$settings (--set): trimmed impulse in place" peak impulse.wav lat-set-$n.wav 1
    fi
    # The same settings saved by one render and restored by a fresh one.
    if expect_ok lat-save-$n "${sets[@]}" --save-state lat-$n.state short24.wav lat-save-$n.wav \
        && expect_ok lat-state-$n --state lat-$n.state --json --trim-latency --offline impulse.wav lat-state-$n.wav; then
        latency_steady lat-state-$n
        latency_extra lat-state-$n "$extra"
        check "$settings (--state): trimmed impulse in place" peak impulse.wav lat-state-$n.wav 1
    fi
done

# ---------------------------------------------------------------------------------------------
# Measured figures.
# ---------------------------------------------------------------------------------------------
# Only the EQ: a +6 dB bell at 1 kHz in NATURAL raises a 1 kHz tone by 6 dB; EQ Scale 1/2 halves it.
eq_only=(--set comp_power=0 --set sat_power=0 --set de_power=0 --set wide_power=0 --set lim_power=0 --set dc_cut=0
         --set eq_power=1 --set eq_model=0 --set eq_type2=0 --set eq_freq2=1000 --set eq_gain2=6)
if expect_ok eq6 "${eq_only[@]}" --set eq_scale=0 --trim-latency tone1k.wav eq6.wav; then
    check "EQ +6 dB bell raises a 1 kHz tone by 6 dB" tone tone1k.wav eq6.wav 1000 6.0 0.1 0.2
fi
if expect_ok eq3 "${eq_only[@]}" --set eq_scale=1 --trim-latency tone1k.wav eq3.wav; then
    check "EQ Scale 1/2 gives +3 dB" tone tone1k.wav eq3.wav 1000 3.0 0.1 0.2
fi

# Units off: a -20 dBFS 1 kHz tone on both channels reads -20 LUFS (momentary, short-term and
# integrated), loudness range 0 and a true peak of -20 dBTP; nothing reduces gain.
if expect_ok loudness "${units_off[@]}" --set wide_power=0 --json tone-long.wav loudness.wav; then
    check "loudness and true peak of a steady tone" json loudness.out "out_integrated_lufs~-20,0.1" \
        "out_max_momentary_lufs~-20,0.1" "out_max_shortterm_lufs~-20,0.1" "out_lra_lu~0,0.1" \
        "out_true_peak_dbtp~-20,0.1" comp_gr_max_db=0 limiter_gr_max_db=0
fi

# The default compressor (threshold -18 dB) reduces gain on a loud programme; switched off, it shows none.
if expect_ok comp-loud --json loud.wav comp-loud.wav; then
    check "compressor gain reduction on a loud programme" json comp-loud.out "comp_gr_max_db>0.5"
fi
if expect_ok comp-off --set comp_power=0 --json loud.wav comp-off.wav; then
    check "no compressor gain reduction with the compressor off" json comp-off.out comp_gr_max_db=0
fi
if expect_ok comp-text loud.wav comp-text.wav; then
    grep -Eq '^max GR: +compressor [0-9]+\.[0-9]+ dB, limiter [0-9]+\.[0-9]+ dB' comp-text.out \
        && ! grep -q 'compressor 0.00 dB' comp-text.out && pass "text summary shows the compressor's gain reduction" \
        || fail "comp-text: summary lacks a non-zero compressor gain reduction: $(cat comp-text.out)"
    for word in "integrated" "true peak"; do
        grep -q "$word" comp-text.out || fail "comp-text: summary lacks '$word'"
    done
fi

# The limiter at -1 dB on a programme driven 12 dB into it: the reported true peak stays at the
# ceiling, the file's samples below it, and the limiter shows its reduction.
lim_only=(--set eq_power=0 --set comp_power=0 --set sat_power=0 --set de_power=0 --set in_gain=12 --set lim_ceil=-1)
for mode in 1 3; do
    if expect_ok lim-$mode "${lim_only[@]}" --set lim_mode=$mode --json hot.wav lim-$mode.wav; then
        check "limiter mode $mode at -1 dB: true peak and gain reduction" json lim-$mode.out \
            "out_true_peak_dbtp<=-0.9" "limiter_gr_max_db>3"
        check "limiter mode $mode at -1 dB: sample peak" maxpeak lim-$mode.wav -1.0
    fi
done
if expect_ok lim-off "${lim_only[@]}" --set lim_power=0 --set in_gain=0 --json hot.wav lim-off.wav; then
    check "no limiter gain reduction with the limiter off" json lim-off.out limiter_gr_max_db=0
fi

# ---------------------------------------------------------------------------------------------
# Parameters, state and preset.
# ---------------------------------------------------------------------------------------------
if expect_ok set --set eq_wgt0=-100 --set eq_wgt3=37 --set eq_wmode0=1 --set=eq_wmode2=1 --save-state set.state \
        short24.wav set.wav; then
    for want in 'id="eq_wgt0" value="-100' 'id="eq_wgt3" value="37' 'id="eq_wmode0" value="1' 'id="eq_wmode2" value="1'; do
        grep -qa "$want" set.state && pass "state holds $want" || fail "saved state lacks $want"
    done
    if expect_ok restore --state set.state --save-state restore.state short24.wav restore.wav; then
        cmp -s set.state restore.state && pass "state round trip" || fail "state restored and saved again differs"
    fi
    # --set after --state wins.
    if expect_ok restore-set --state set.state --set eq_wgt3=-5 --save-state restore-set.state short24.wav restore-set.wav; then
        grep -qa 'id="eq_wgt3" value="-5' restore-set.state && pass "--set applies after --state" \
            || fail "--set after --state not applied"
    fi
fi

cat >preset.xml <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<State>
  <PARAM id="eq_wgt1" value="-42"/>
  <PARAM id="eq_wmode4" value="1"/>
</State>
XML
if expect_ok preset --preset preset.xml --set eq_wgt2=12 --save-state preset.state short24.wav preset.wav; then
    for want in 'id="eq_wgt1" value="-42' 'id="eq_wmode4" value="1' 'id="eq_wgt2" value="12'; do
        grep -qa "$want" preset.state && pass "preset state holds $want" || fail "preset state lacks $want"
    done
fi

# Switches take 0 or 1. The check needs a switch parameter; eq_en0 is one once the full table exists.
run switch-probe --set eq_en0=1 short24.wav switch-probe.wav
if [[ $rc -eq 0 ]]; then
    for bad in 2 0.5 -1 on; do
        run switch-$bad --set eq_en0=$bad short24.wav switch-bad.wav
        [[ $rc -eq 2 ]] && pass "switch value $bad refused" || fail "switch value $bad: exit $rc"
    done
    expect_ok switch-off --set eq_en0=0 short24.wav switch-off.wav && pass "switch value 0 accepted"
elif grep -q "unknown parameter id" switch-probe.err; then
    echo "skip: no switch parameter eq_en0 in this build"
else
    fail "switch value 1: exit $rc: $(cat switch-probe.err)"
fi

# The ends of a float range are accepted as written, though 0.1 is no float.
if expect_ok range-ends --set comp_attack=0.1 --set comp_release=1000 --set lim_ceil=-12 short24.wav range-ends.wav; then
    pass "float range ends accepted as written"
fi

if expect_ok help --help; then
    grep -q "Usage: kestal-render" help.out && pass "--help" || fail "--help prints no usage"
fi

# ---------------------------------------------------------------------------------------------
# Bad input: one error line on stderr, a clean non-zero exit (2 usage, 1 runtime), no output file.
# ---------------------------------------------------------------------------------------------
printf 'garbage state bytes' >garbage.state
: >empty.state
printf '<Other><PARAM id="eq_wgt0" value="1"/></Other>' >other-root.xml
# JUCE's binary XML block: "VC2!", the text length (32-bit little-endian), the text, a zero byte.
other_root_text='<Other><PARAM id="eq_wgt0" value="1"/></Other>'
len=${#other_root_text}
{ printf 'VC2!'; printf "\\x$(printf %02x $((len & 255)))\\x$(printf %02x $((len >> 8 & 255)))\\x00\\x00";
  printf '%s\0' "$other_root_text"; } >other-root.state
printf '<State><PARAM id="eq_wgt0" value="loud"/></State>' >bad-value.xml
printf '<State><PARAM id=' >broken.xml

# expected-exit|description|arguments (words split on blanks; OUT is replaced by a fresh output name)
cases=(
    "2|no arguments|"
    "2|one file only|sine48k.wav"
    "2|three files|sine48k.wav OUT extra.wav"
    "2|unknown option|--loud sine48k.wav OUT"
    "2|flag given a value|--offline=yes sine48k.wav OUT"
    "2|--block without value|sine48k.wav OUT --block"
    "2|--block zero|--block 0 sine48k.wav OUT"
    "2|--block not a number|--block big sine48k.wav OUT"
    "2|--block too large|--block 99999999 sine48k.wav OUT"
    "2|--vary-blocks not a number|--vary-blocks x sine48k.wav OUT"
    "2|--set without =|--set eq_wgt0 sine48k.wav OUT"
    "2|--set without id|--set =3 sine48k.wav OUT"
    "2|--set without value|--set eq_wgt0= sine48k.wav OUT"
    "2|--set unknown id|--set comp_nonexistent=1 sine48k.wav OUT"
    "2|--set value not a number|--set eq_wgt0=loud sine48k.wav OUT"
    "2|--set value nan|--set eq_wgt0=nan sine48k.wav OUT"
    "2|--set value inf|--set eq_wgt0=inf sine48k.wav OUT"
    "2|--set float above range|--set eq_wgt0=100.5 sine48k.wav OUT"
    "2|--set float below range|--set eq_wgt0=-101 sine48k.wav OUT"
    "2|--set choice index too large|--set eq_wmode0=2 sine48k.wav OUT"
    "2|--set choice index negative|--set eq_wmode0=-1 sine48k.wav OUT"
    "2|--set choice index fractional|--set eq_wmode0=0.5 sine48k.wav OUT"
    "2|output same as input|sine48k.wav sine48k.wav"
    "1|missing input|nothere.wav OUT"
    "1|input not a WAV|not-a-wav.wav OUT"
    "1|input empty file|zero-bytes.wav OUT"
    "1|input truncated|truncated.wav OUT"
    "1|input header only|header-only.wav OUT"
    "1|input is a folder|a-folder.wav OUT"
    "1|input with three channels|three.wav OUT"
    "1|output folder missing|sine48k.wav no/such/folder/out.wav"
    "1|output is a folder|sine48k.wav a-folder.wav"
    "1|missing state|--state nothere.state sine48k.wav OUT"
    "1|garbage state|--state garbage.state sine48k.wav OUT"
    "1|empty state|--state empty.state sine48k.wav OUT"
    "1|state of another tree|--state other-root.state sine48k.wav OUT"
    "1|state that is a folder|--state a-folder.wav sine48k.wav OUT"
    "1|missing preset|--preset nothere.xml sine48k.wav OUT"
    "1|preset not XML|--preset garbage.state sine48k.wav OUT"
    "1|preset broken XML|--preset broken.xml sine48k.wav OUT"
    "1|preset with another root|--preset other-root.xml sine48k.wav OUT"
    "1|preset with a non-numeric value|--preset bad-value.xml sine48k.wav OUT"
    "1|save-state into a missing folder|--save-state no/such/folder/s.state sine48k.wav OUT"
)

n=0
for entry in "${cases[@]}"; do
    IFS='|' read -r want desc argline <<<"$entry"
    n=$((n + 1))
    out="bad-$n.wav"
    read -r -a args <<<"${argline//OUT/$out}"
    run "bad-$n" "${args[@]+"${args[@]}"}"
    lines=$(grep -c . "bad-$n.err" || true)
    if [[ $rc -ge 128 ]]; then
        fail "$desc: crashed (exit $rc): $(cat "bad-$n.err")"
    elif [[ $rc -ne $want ]]; then
        fail "$desc: exit $rc, expected $want; stderr: $(cat "bad-$n.err")"
    elif [[ $lines -ne 1 ]] || ! grep -q "error" "bad-$n.err"; then
        fail "$desc: expected one error line on stderr, got $lines: $(cat "bad-$n.err")"
    elif [[ -s "bad-$n.out" ]]; then
        fail "$desc: wrote to stdout: $(cat "bad-$n.out")"
    elif [[ -e "$out" ]]; then
        fail "$desc: left an output file"
    else
        pass "$desc -> exit $rc: $(cat "bad-$n.err")"
    fi
done

# The input given as its own output must be left untouched.
[[ $(sha256sum <sine48k.wav) == "$sine_sum" ]] || fail "input file changed after being named as the output"

echo "$checks renders, $failures failures"
$CHECK batch "$CHECKS" || failures=$((failures + 1))
if [[ $failures -ne 0 ]]; then
    exit 1
fi
