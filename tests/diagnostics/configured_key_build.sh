#!/usr/bin/env bash
# Configures a second build with the tests' public key as its support key (the command the README
# gives), builds the seal tool there and opens what its one-argument seal makes.
#   configured_key_build.sh SOURCE_DIR BUILD_DIR KEY_FILE OPEN_SEAL_PY
set -euo pipefail
src=$1 build=$2 keyfile=$3 opener=$4
public_key=$(head -n 1 "$keyfile")
# The library is configured as the test command's build configures it (a unity build), so the compiler
# cache serves every object but the one that reads the key.
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTAL_BUILD_PLUGIN=OFF \
    -DKESTAL_BUILD_BENCH=OFF -DKESTAL_UNITY_CORE=ON -DKESTAL_SUPPORT_PUBLIC_KEY="$public_key" >/dev/null
cmake --build "$build" --target kestal_seal_tool -j4 >/dev/null
python3 "$opener" --tool "$build/tests/kestal_seal_tool" --key "$keyfile" --build-key
