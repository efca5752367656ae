#!/usr/bin/env bash
# Builds the test programme with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer into
# ./build-asan and runs it. Any report fails the run. KESTAL_ASAN_FILTER narrows the tests (a gtest
# filter; by default every test but the long switching renders, which the Release run covers);
# KESTAL_SKIP_ASAN=1 skips the step.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${KESTAL_SKIP_ASAN:-0}" = "1" ]; then
    echo "asan: skipped (KESTAL_SKIP_ASAN=1)"
    exit 0
fi

jobs=${KESTAL_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTAL_SANITIZE=address,undefined \
    -DKESTAL_BUILD_PLUGIN=OFF -DKESTAL_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs" --target kestal_tests >/dev/null
ASAN_OPTIONS="detect_leaks=1 halt_on_error=1 exitcode=67 ${ASAN_OPTIONS:-}" \
UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}" DISPLAY= \
    ./build-asan/tests/kestal_tests --gtest_filter="${KESTAL_ASAN_FILTER:--UnitSwitching.*:FpsProbeProcess.*:ParameterRide.*}"
