#!/usr/bin/env bash
# Configures a second build with the tests' public key as its support key (the command the README
# gives), builds the seal tool there and opens what its one-argument seal makes.
#   configured_key_build.sh SOURCE_DIR BUILD_DIR KEY_FILE OPEN_SEAL_PY
set -euo pipefail
src=$1 build=$2 keyfile=$3 opener=$4
public_key=$(head -n 1 "$keyfile")
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTAL_BUILD_PLUGIN=OFF \
    -DKESTAL_BUILD_BENCH=OFF -DKESTAL_SUPPORT_PUBLIC_KEY="$public_key" >/dev/null
# juce_core embeds its compile time; this folder's builds let the compiler cache ignore that, so a
# fresh folder is served from the cache.
CCACHE_SLOPPINESS=time_macros cmake --build "$build" --target kestal_seal_tool -j4 >/dev/null
python3 "$opener" --tool "$build/tests/kestal_seal_tool" --key "$keyfile" --build-key
