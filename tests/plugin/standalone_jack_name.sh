#!/usr/bin/env bash
# The Standalone on JACK registers as the client "KESTAL": under a dummy JACK server of its own, with its
# audio settings naming the JACK device type, jack_lsp lists its ports as "KESTAL:...".
# Usage: standalone_jack_name.sh STANDALONE OUT_DIR
set -euo pipefail
app="$1"
out="$2"
rm -rf "$out"
mkdir -p "$out/home/.config"
export HOME="$out/home" XDG_CONFIG_HOME="$out/home/.config"
export JACK_DEFAULT_SERVER="kestal-test-$$" JACK_NO_AUDIO_RESERVATION=1

cat >"$HOME/.config/KESTAL.settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"/>
  </VALUE>
</PROPERTIES>
XML

jackd --no-realtime -d dummy -r 48000 -p 256 >"$out/jackd.log" 2>&1 &
jack=$!
trap 'kill $jack 2>/dev/null || true; wait $jack 2>/dev/null || true' EXIT
for i in $(seq 1 100); do
    jack_lsp >/dev/null 2>&1 && break
    kill -0 $jack 2>/dev/null || { echo "the JACK server did not start"; cat "$out/jackd.log"; exit 1; }
    sleep 0.1
done

xvfb-run -a bash -c '
    set -u
    "$0" >"$1/standalone.log" 2>&1 &
    pid=$!
    found=1
    for i in $(seq 1 300); do
        jack_lsp >"$1/ports.txt" 2>/dev/null || true
        if grep -q "^KESTAL:" "$1/ports.txt"; then found=0; break; fi
        kill -0 $pid 2>/dev/null || { echo "the Standalone exited early"; cat "$1/standalone.log"; break; }
        sleep 0.1
    done
    kill $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
    exit $found
' "$app" "$out" && status=0 || status=$?

echo "jack_lsp while the Standalone ran:"
sed 's/^/    /' "$out/ports.txt"
[ $status = 0 ] || echo "no port of a client named KESTAL"
exit $status
