#!/usr/bin/env bash
# Configures and builds everything into ./build (Release). KESTAL_BUILD_BENCH=OFF leaves the benchmark out.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${KESTAL_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTAL_BUILD_BENCH="${KESTAL_BUILD_BENCH:-ON}" \
    -DKESTAL_UNITY_TESTS=ON -DKESTAL_UNITY_CORE=ON >/dev/null
cmake --build build -j"$jobs"
