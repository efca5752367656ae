#!/usr/bin/env bash
# Builds the test programme with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer into
# ./build-asan and runs it. Any report fails the run. KESTAL_ASAN_FILTER narrows the tests (a gtest
# filter; by default every test but the long switching renders, which the Release run covers);
# KESTAL_SKIP_ASAN=1 skips the step; KESTAL_ASAN_SHARDS sets how many processes share the suite.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${KESTAL_SKIP_ASAN:-0}" = "1" ]; then
    echo "asan: skipped (KESTAL_SKIP_ASAN=1)"
    exit 0
fi

jobs=${KESTAL_JOBS:-$(nproc 2>/dev/null || echo 2)}
# The JUCE modules compile as in the plain build (./build), so the compiler cache serves them from there.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTAL_SANITIZE=address,undefined \
    -DKESTAL_BUILD_PLUGIN=OFF -DKESTAL_BUILD_BENCH=OFF -DKESTAL_UNITY_TESTS=ON -DKESTAL_UNITY_CORE=ON >/dev/null
built=$(date +%s)
cmake --build build-asan -j"$jobs" --target kestal_tests >/dev/null
echo "asan: test programme built in $(( $(date +%s) - built )) s"

# The suite runs in KESTAL_ASAN_SHARDS processes side by side (default: one per core), each taking every
# n-th test; together they run every test of the filter once. Each process's output is printed whole
# when it ends.
shards=${KESTAL_ASAN_SHARDS:-$(nproc 2>/dev/null || echo 2)}
[ "$shards" -ge 1 ] 2>/dev/null || shards=1
. scripts/parallel-runs.sh
for (( i = 0; i < shards; ++i )); do
    run_start "shard $((i + 1)) of $shards" env GTEST_TOTAL_SHARDS="$shards" GTEST_SHARD_INDEX="$i" \
        ASAN_OPTIONS="detect_leaks=1 halt_on_error=1 exitcode=67 ${ASAN_OPTIONS:-}" \
        UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}" DISPLAY= \
        ./build-asan/tests/kestal_tests --gtest_filter="${KESTAL_ASAN_FILTER:--UnitSwitching.*:FpsProbeProcess.*:ParameterRide.*}"
done
failed=0
runs_wait asan || failed=$?
if [ "$failed" -ne 0 ]; then
    echo "asan: a shard failed (exit $failed)"
    exit "$failed"
fi
