#!/usr/bin/env bash
# Hostile and damaged files through kestal-render --preset and --state: deep nesting, a FIFO,
# /dev/zero, a 2 GiB sparse file, entity declarations, a 1 MiB name, control characters, invalid
# UTF-8, a truncated file, a file from a newer version, and preset entries out of range or not a
# number. Each ends in one clear error line and exit 1 with no output file, or (control characters,
# a newer version, a long slot name in a state) in a render of what is known. Every run has a
# generous time limit: a hang is a failure, not a stuck test.
#
# Usage: hostile_files_render.sh <path-to-kestal-render> <scratch-dir>
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/render_common.sh"
render_args 2 "<path-to-kestal-render> <scratch-dir>" "$@"
LIMIT=20

render_scratch "$WORK"

run() {
    local name=$1; shift
    set +e
    timeout --kill-after=5 "$LIMIT" "$RENDER" "$@" >"$name.out" 2>"$name.err"
    rc=$?
    set -e
}

# A short stereo input, and a state block saved by the host itself as the base of the state rows.
python3 - <<'PY'
import struct, wave
with wave.open("in.wav", "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(48000)
    w.writeframes(b"".join(struct.pack("<hh", (i * 37) % 2000 - 1000, (i * 53) % 2000 - 1000) for i in range(4800)))
PY
run base --set comp_thresh=-23 --save-state base.state in.wav base.wav
[[ $rc -eq 0 ]] || { echo "cannot save a base state: $(cat base.err)" >&2; exit 1; }

python3 - <<'PY'
import os, struct

def wrap(text):
    data = text.encode("utf-8", "surrogateescape") if isinstance(text, str) else text
    return b"VC2!" + struct.pack("<I", len(data) + 1) + data + b"\0"

def unwrap(block):
    n = struct.unpack("<I", block[4:8])[0]
    return block[8:8 + n].rstrip(b"\0")

base = unwrap(open("base.state", "rb").read())
preset = (b'<?xml version="1.0" encoding="UTF-8"?>\n<State chainOrder0="1" chainOrder1="2" chainOrder2="0"'
          b' chainOrder3="3"><PARAM id="comp_thresh" value="-23"/></State>')

def nested(root, depth, closed):
    s = b"<" + root + b">" + b"<a>" * depth
    if closed:
        s += b"</a>" * depth + b"</" + root + b">"
    return s

def entities(root):
    d = b'<!DOCTYPE ' + root + b' [<!ENTITY a "aaaaaaaaaaaaaaaa">'
    prev = b"a"
    for e in b"bcdefgh":
        e = bytes([e])
        d += b"<!ENTITY " + e + b' "' + (b"&" + prev + b";") * 16 + b'">'
        prev = e
    return b'<?xml version="1.0"?>' + d + b"]><" + root + b' x="&h;"/>'

def with_attr(text, attr):
    return text.replace(b"<State ", b"<State " + attr + b" ", 1)

def with_child(text, child):
    i = text.rindex(b"</State>")
    return text[:i] + child + text[i:]

control = b"Ctl\x01\x1b[2J\x07End"
rows = {
    "nested30k": (nested(b"State", 30000, True), nested(b"State", 30000, True)),
    "nested200k": (nested(b"State", 200000, False), nested(b"State", 200000, False)),
    "entities": (entities(b"State"), entities(b"State")),
    "name1mib": (with_attr(preset, b'name="' + b"N" * (1 << 20) + b'"'),
                 base.replace(b'slotPreset0=""', b'slotPreset0="' + b"N" * (1 << 20) + b'"')),
    "control": (with_child(preset, b'<PARAM id="' + control + b'" value="1"/>'),
                base.replace(b'slotPreset0=""', b'slotPreset0="' + control + b'"')),
    "badutf8": (with_attr(preset, b'bad="\xff\xfe\xc3"'), with_attr(base, b'bad="\xff\xfe\xc3"')),
    "truncated": (preset[: len(preset) // 2], base[: len(base) // 2]),
    "newer": (with_child(with_attr(preset, b'formatVersion="9"'), b'<PARAM id="future_knob" value="3"/><FUTURE a="1"><B/></FUTURE>'),
              with_child(with_attr(base, b'futureKey="7"'), b'<PARAM id="future_knob" value="3"/><FUTURE/>')),
    "1e30": (preset.replace(b'value="-23"', b'value="1e30"'), None),
    "nan": (preset.replace(b'value="-23"', b'value="nan"'), None),
}
for name, (p, s) in rows.items():
    open(name + ".preset", "wb").write(p)
    if s is not None:
        open(name + ".state", "wb").write(wrap(s))
assert b'slotPreset0=""' in base, "the base state has an empty slot name to replace"
PY

for kind in preset state; do
    mkfifo "fifo.$kind"
    ln -s /dev/zero "devzero.$kind"
    truncate -s 2G "sparse.$kind"
done

# kind|row|expected: "fail" (exit 1, one error line naming what is wrong, no output) or "ok"
rows=(
    "preset|nested30k|fail" "preset|nested200k|fail" "preset|fifo|fail" "preset|devzero|fail" "preset|sparse|fail"
    "preset|entities|fail" "preset|name1mib|fail" "preset|control|ok" "preset|badutf8|fail" "preset|truncated|fail"
    "preset|newer|ok" "preset|1e30|fail:comp_thresh" "preset|nan|fail:comp_thresh"
    "state|nested30k|fail" "state|nested200k|fail" "state|fifo|fail" "state|devzero|fail" "state|sparse|fail"
    "state|entities|fail" "state|name1mib|ok" "state|control|ok" "state|badutf8|fail" "state|truncated|fail"
    "state|newer|ok"
)

for entry in "${rows[@]}"; do
    IFS='|' read -r kind row want <<<"$entry"
    name="$kind-$row"
    rm -f "$name.wav" "$name.saved"
    run "$name" "--$kind" "$row.$kind" --save-state "$name.saved" in.wav "$name.wav"
    lines=$(grep -c . "$name.err" || true)
    if [[ $rc -eq 124 || $rc -eq 137 ]]; then
        fail "$name: no answer within $LIMIT s"
    elif [[ $rc -ge 128 ]]; then
        fail "$name: crashed (exit $rc): $(head -c 300 "$name.err")"
    elif [[ $want == ok ]]; then
        if [[ $rc -ne 0 ]]; then
            fail "$name: exit $rc, expected a render: $(head -c 300 "$name.err")"
        elif ! grep -qa 'id="comp_thresh" value="-23' "$name.saved"; then
            fail "$name: the known entry was not loaded"
        elif python3 - "$name.saved" <<'PY'
import re, sys
text = open(sys.argv[1], "rb").read()
for m in re.finditer(rb'slotPreset\d="([^"]*)"', text):
    name = m.group(1).decode("utf-8")
    if len(name) > 255 or any(ord(c) < 32 or 127 <= ord(c) <= 159 for c in name):
        sys.exit(0)
sys.exit(1)
PY
        then
            fail "$name: a slot name longer than 255 characters or with control characters was kept"
        else
            pass "$name -> rendered what is known"
        fi
    else
        needle=${want#fail}
        needle=${needle#:}
        if [[ $rc -ne 1 ]]; then
            fail "$name: exit $rc, expected 1: $(head -c 300 "$name.err")"
        elif [[ $lines -ne 1 ]] || ! grep -q "error" "$name.err"; then
            fail "$name: expected one error line, got $lines: $(head -c 300 "$name.err")"
        elif [[ -n $needle ]] && ! grep -q "'$needle'" "$name.err"; then
            fail "$name: the message does not name the entry '$needle': $(cat "$name.err")"
        elif [[ -e "$name.wav" || -e "$name.saved" ]]; then
            fail "$name: wrote a file"
        else
            pass "$name -> exit 1: $(head -c 200 "$name.err")"
        fi
    fi
done

if [[ $failures -ne 0 ]]; then
    echo "$failures failures"
    exit 1
fi
echo "all hostile files handled"
