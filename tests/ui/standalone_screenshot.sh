#!/usr/bin/env bash
# Starts the Standalone under a virtual display, waits for its window, takes a screenshot and checks
# that the editor's header band fills a large part of it.
set -euo pipefail
app="$1"
out="$2"
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$out/home"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/.config"
rm -f "$out/standalone.xwd" "$out/standalone.png"

xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
    set -u
    "$0" >"$1/standalone.log" 2>&1 &
    pid=$!
    shown=0
    for i in $(seq 1 300); do
        if xwininfo -root -tree 2>/dev/null | grep -q "\"KESTAL\""; then shown=1; break; fi
        if ! kill -0 $pid 2>/dev/null; then echo "Standalone exited early"; cat "$1/standalone.log"; exit 1; fi
        sleep 0.1
    done
    [ $shown = 1 ] || { echo "no KESTAL window appeared"; kill $pid; exit 1; }
    # Let it paint: poll until the dump shows the editor.
    for i in $(seq 1 50); do
        xwd -root -silent >"$1/standalone.xwd"
        if python3 "$2/xwd_to_png.py" "$1/standalone.xwd" "$1/standalone.png" 0b0a08 >/dev/null; then break; fi
        sleep 0.1
    done
    kill $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
' "$app" "$out" "$here"

python3 "$here/xwd_to_png.py" "$out/standalone.xwd" "$out/standalone.png" 0b0a08
echo "screenshot: $out/standalone.png"
